// The incremental pull leaves the mirror a full pull would. A nutritionist of their own (made for
// this test, removed after) gets a seeded random history of server edits: logs, measurements and
// plan trees inserted, changed and deleted, links ended, removed and made again, invitations
// accepted, patients' profiles changed and accounts deleted, some written by transactions that
// stay open across a pull; and local edits in the mirror (measurements made, changed, deleted; plans
// renamed) that no pull may touch. Incremental pulls run in between. At the end the local edits
// must stand and the rest of the mirror is compared, table by table, with a fresh full pull of the
// same account.
//
// MENVO_DIFF_SEED and MENVO_DIFF_STEPS change the history (default: seed 20261216, 240 steps). The
// seed decides every choice; ids are new in each run, and choices among rows follow the order
// the rows were made in.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "support/test_backend.h"
#include "sync/pull.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QUuid>

using namespace menvo;
using test::runTask;

namespace {

constexpr int kPullTimeoutMs = 120000;

} // namespace

class TestPullDifferential : public QObject
{
    Q_OBJECT

private:
    test::TestBackend backend_ = test::TestBackend::fromFixture();
    test::FakeClock clock_ { QDateTime::currentDateTimeUtc() };
    backend::MemorySessionStorage storage_;
    std::unique_ptr<backend::SupabaseClient> client_;
    QRandomGenerator rng_;
    QString nut_;
    QStringList users_; // every account made here, removed at the end
    std::vector<std::unique_ptr<QProcess>> openTransactions_;
    // Local work made in the kept mirror (never pushed here): the row's id and the condition it
    // must still meet at the end, by table.
    QHash<QString, QHash<QString, QString>> localWork_;
    QHash<QString, qsizetype> born_; // every id made here, with the order it was made in

    QString sql(const QString &statement) { return backend_.sql(statement); }
    QStringList lines(const QString &statement)
    {
        return sql(statement).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // A new id, fresh in every run (the backend may keep rows of an earlier run), remembered in
    // the order it was made.
    QString uuid()
    {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        born_.insert(id, born_.size());
        return id;
    }
    // One of the ids a query answers, or nothing. Taken in the order the ids were made, not by
    // their (random) text, so the seed alone decides the history.
    QString pick(const QString &statement) { return pickFrom(lines(statement)); }
    QString pickFrom(QStringList ids)
    {
        std::stable_sort(ids.begin(), ids.end(), [this](const QString &a, const QString &b) {
            return born_.value(a, born_.size()) < born_.value(b, born_.size());
        });
        return ids.isEmpty() ? QString() : ids.at(int(rng_.bounded(quint32(ids.size()))));
    }

    QString newUser(const QString &role, const QString &name, const QString &email)
    {
        const QString id =
            sql(QStringLiteral("insert into auth.users (id, email, encrypted_password, "
                               "raw_user_meta_data, email_confirmed_at) values ('%1', '%2', "
                               "extensions.crypt('diff-password', extensions.gen_salt('bf', 4)), "
                               "jsonb_build_object('role', '%3', 'full_name', '%4'), now()) "
                               "returning id")
                    .arg(uuid(), email, role, name));
        users_ << id;
        return id;
    }
    QString newPatient()
    {
        const QString id = uuid();
        return newUser(QStringLiteral("client"), QStringLiteral("Patient ") + id.left(4),
                       QStringLiteral("diff-%1@test.local").arg(id));
    }
    void link(const QString &patient, const QString &status)
    {
        sql(QStringLiteral("insert into public.professional_clients (id, professional_id, client_id, status, "
                           "accepted_at) values ('%5', '%1', '%2', '%3', %4)")
                .arg(nut_, patient, status,
                     status == QLatin1String("active") ? QStringLiteral("now()") : QStringLiteral("null"),
                     uuid()));
    }
    void newPlan()
    {
        const QString plan = uuid(), day = uuid(), meal = uuid();
        const QString patient = pick(activePatients());
        sql(QStringLiteral(
                "insert into public.meal_plans (id, professional_id, client_id, name) values "
                "('%1', '%2', %3, 'Plan %4'); "
                "insert into public.meal_plan_days (id, meal_plan_id, day_name) values ('%5', '%1', "
                "'day-0'); insert into public.meals (id, meal_plan_day_id, meal_type) values ('%6', "
                "'%5', 'lunch'); insert into public.meal_items (id, meal_id, food_id, quantity) values "
                "('%7', '%6', gen_random_uuid(), 2)")
                .arg(plan, nut_,
                     patient.isEmpty() ? QStringLiteral("null") : QStringLiteral("'%1'").arg(patient),
                     plan.left(4), day, meal, uuid()));
    }
    QString activePatients() const
    {
        return QStringLiteral(
                   "select client_id from public.professional_clients where professional_id = '%1' "
                   "and status = 'active' order by client_id")
            .arg(nut_);
    }
    QString ofActive(const QString &table) const
    {
        return QStringLiteral("select id from public.%1 where client_id in (%2) order by id")
            .arg(table, activePatients());
    }
    QString ofPlans(const QString &table) const
    {
        const QString plans =
            QStringLiteral("select id from public.meal_plans where professional_id = '%1'").arg(nut_);
        const QString days =
            QStringLiteral("select id from public.meal_plan_days where meal_plan_id in (%1)").arg(plans);
        const QString meals =
            QStringLiteral("select id from public.meals where meal_plan_day_id in (%1)").arg(days);
        if (table == QLatin1String("meal_plans"))
            return plans + QStringLiteral(" order by id");
        if (table == QLatin1String("meals"))
            return meals + QStringLiteral(" order by id");
        return QStringLiteral("select id from public.meal_items where meal_id in (%1) order by id")
            .arg(meals);
    }

    // One random edit of the server's data.
    void edit()
    {
        // Long histories end links faster than they make them: keep two active patients at least,
        // so there is always something to compare.
        if (lines(activePatients()).size() < 2)
            link(newPatient(), QStringLiteral("active"));
        const QString patient = pick(activePatients());
        QString id;
        switch (rng_.bounded(22)) {
        case 0:
        case 1:
            if (!patient.isEmpty())
                sql(QStringLiteral("insert into public.food_logs (id, client_id, meal_type, calories) values "
                                   "('%3', '%1', 'lunch', %2)")
                        .arg(patient)
                        .arg(rng_.bounded(900))
                        .arg(uuid()));
            break;
        case 2:
            if (!(id = pick(ofActive(QStringLiteral("food_logs")))).isEmpty())
                sql(QStringLiteral("update public.food_logs set calories = %1 where id = '%2'")
                        .arg(rng_.bounded(900))
                        .arg(id));
            break;
        case 3:
            if (!(id = pick(ofActive(QStringLiteral("food_logs")))).isEmpty())
                sql(QStringLiteral("delete from public.food_logs where id = '%1'").arg(id));
            break;
        case 4:
            if (!patient.isEmpty())
                sql(QStringLiteral(
                        "insert into public.water_logs (id, client_id, amount_ml) values ('%3', '%1', "
                        "%2)")
                        .arg(patient)
                        .arg(100 + rng_.bounded(400))
                        .arg(uuid()));
            break;
        case 5:
            if (!(id = pick(ofActive(QStringLiteral("water_logs")))).isEmpty()
                && sql(QStringLiteral("select deleted_at is null from public.water_logs where id = '%1'")
                           .arg(id))
                    == QLatin1String("t"))
                sql(QStringLiteral("update public.water_logs set deleted_at = now() where id = '%1'")
                        .arg(id));
            break;
        case 6:
            if (!(id = pick(ofActive(QStringLiteral("water_logs")))).isEmpty())
                sql(QStringLiteral("delete from public.water_logs where id = '%1'").arg(id));
            break;
        case 7:
            if (!patient.isEmpty())
                sql(QStringLiteral(
                        "insert into public.anthropometry (id, client_id, measured_by, weight_kg) values "
                        "('%4', '%1', '%2', %3)")
                        .arg(patient, nut_)
                        .arg(50 + rng_.bounded(50))
                        .arg(uuid()));
            break;
        case 8:
            if (!(id = pick(ofActive(QStringLiteral("anthropometry")))).isEmpty())
                sql(QStringLiteral(
                        "update public.anthropometry set weight_kg = %1, notes = 'n%1' where id = '%2'")
                        .arg(50 + rng_.bounded(50))
                        .arg(id));
            break;
        case 9:
            if (!(id = pick(ofActive(QStringLiteral("anthropometry")))).isEmpty())
                sql(QStringLiteral("delete from public.anthropometry where id = '%1'").arg(id));
            break;
        case 10:
            if (!(id = pick(ofPlans(QStringLiteral("meals")))).isEmpty())
                sql(QStringLiteral("insert into public.meal_items (id, meal_id, food_id, quantity) values "
                                   "('%3', '%1', gen_random_uuid(), %2)")
                        .arg(id)
                        .arg(1 + rng_.bounded(5))
                        .arg(uuid()));
            break;
        case 11:
            if (!(id = pick(ofPlans(QStringLiteral("meal_items")))).isEmpty())
                sql(QStringLiteral("update public.meal_items set quantity = %1 where id = '%2'")
                        .arg(1 + rng_.bounded(9))
                        .arg(id));
            break;
        case 12:
            if (!(id = pick(ofPlans(QStringLiteral("meal_items")))).isEmpty())
                sql(QStringLiteral("delete from public.meal_items where id = '%1'").arg(id));
            break;
        case 13:
            if (!(id = pick(ofPlans(QStringLiteral("meals")))).isEmpty())
                sql(QStringLiteral("delete from public.meals where id = '%1'").arg(id));
            break;
        case 14:
            if (!(id = pick(ofPlans(QStringLiteral("meal_plans")))).isEmpty())
                sql(QStringLiteral("delete from public.meal_plans where id = '%1'").arg(id));
            break;
        case 15:
            newPlan();
            break;
        case 16:
            if (!(id = pick(ofPlans(QStringLiteral("meal_plans")))).isEmpty())
                sql(QStringLiteral("update public.meal_plans set name = 'Renamed %1' where id = '%2'")
                        .arg(rng_.bounded(100))
                        .arg(id));
            break;
        case 17: // a link ends, or is removed, or a patient without one is invited again
            switch (rng_.bounded(3)) {
            case 0:
                if (!patient.isEmpty())
                    sql(QStringLiteral("update public.professional_clients set status = 'inactive' where "
                                       "professional_id = '%1' and client_id = '%2'")
                            .arg(nut_, patient));
                break;
            case 1:
                if (!(id = pick(QStringLiteral("select client_id from public.professional_clients where "
                                               "professional_id = '%1' order by client_id")
                                    .arg(nut_)))
                         .isEmpty())
                    sql(QStringLiteral("delete from public.professional_clients where professional_id = '%1' "
                                       "and client_id = '%2'")
                            .arg(nut_, id));
                break;
            default:
                if (!(id = pick(
                          QStringLiteral("select id from public.profiles where id in ('%1') and id not in "
                                         "(select client_id from public.professional_clients where "
                                         "professional_id = '%2') and role = 'client' order by id")
                              .arg(users_.join(QStringLiteral("','")), nut_)))
                         .isEmpty())
                    link(id, QStringLiteral("pending"));
            }
            break;
        case 18:
            if (!(id = pick(QStringLiteral("select client_id from public.professional_clients where "
                                           "professional_id = '%1' and status = 'pending' order by client_id")
                                .arg(nut_)))
                     .isEmpty())
                sql(QStringLiteral(
                        "update public.professional_clients set status = 'active', accepted_at = now() "
                        "where professional_id = '%1' and client_id = '%2'")
                        .arg(nut_, id));
            break;
        case 19:
            if (!patient.isEmpty())
                sql(QStringLiteral("update public.profiles set full_name = 'Renamed %1', sex = 'female' "
                                   "where id = '%2'")
                        .arg(rng_.bounded(1000))
                        .arg(patient));
            break;
        case 20: // a patient's account goes; another joins
            if (rng_.bounded(3) == 0 && !patient.isEmpty()) {
                sql(QStringLiteral("delete from auth.users where id = '%1'").arg(patient));
                link(newPatient(), QStringLiteral("active"));
            }
            break;
        default: // a transaction that writes, then stays open across the next pull
            if (!patient.isEmpty()) {
                auto process = std::make_unique<QProcess>();
                process->start(
                    QStringLiteral("psql"),
                    { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                      QStringLiteral("ON_ERROR_STOP=1"), backend_.var(QStringLiteral("MENVO_DB_ADMIN_URL")),
                      QStringLiteral("-c"),
                      QStringLiteral("begin; insert into public.food_logs (id, client_id, meal_type) values "
                                     "('%2', '%1', 'late'); select pg_sleep(1.5); commit;")
                          .arg(patient, uuid()) });
                QVERIFY(process->waitForStarted());
                openTransactions_.push_back(std::move(process));
            }
        }
    }

    // One random edit in the kept mirror, as the screens make them: a new measurement, a
    // measurement changed or deleted, a plan renamed. Every pull must leave it as it is.
    void localEdit(test::TempDatabase &kept)
    {
        const auto pickLocal = [this, &kept](const QString &statement) {
            QStringList ids;
            for (const QVariantList &row : kept.select(statement).values)
                ids << row.first().toString();
            return pickFrom(ids);
        };
        const QString clean = QStringLiteral(" WHERE pending_sync = 0 AND deleted_at IS NULL ORDER BY id");
        const int weight = 40 + int(rng_.bounded(60));
        QString id;
        switch (rng_.bounded(4)) {
        case 0: {
            const QString patient = pickLocal(QStringLiteral(
                "SELECT client_id FROM professional_clients WHERE status = 'active' ORDER BY client_id"));
            if (patient.isEmpty())
                return;
            id = uuid();
            kept.exec(QStringLiteral("INSERT INTO anthropometry (id, client_id, measured_at, weight_kg, "
                                     "pending_sync) VALUES (?, ?, 1, ?, 1)"),
                      { id, patient, weight });
            localWork_[QStringLiteral("anthropometry")].insert(
                id, QStringLiteral("weight_kg = %1 AND deleted_at IS NULL").arg(weight));
            return;
        }
        case 1:
            if ((id = pickLocal(QStringLiteral("SELECT id FROM anthropometry") + clean)).isEmpty())
                return;
            kept.exec(QStringLiteral("UPDATE anthropometry SET weight_kg = ?, pending_sync = 1 WHERE id = ?"),
                      { weight, id });
            localWork_[QStringLiteral("anthropometry")].insert(
                id, QStringLiteral("weight_kg = %1 AND deleted_at IS NULL").arg(weight));
            return;
        case 2:
            if ((id = pickLocal(QStringLiteral("SELECT id FROM anthropometry") + clean)).isEmpty())
                return;
            kept.exec(
                QStringLiteral("UPDATE anthropometry SET deleted_at = 7, pending_sync = 1 WHERE id = ?"),
                { id });
            localWork_[QStringLiteral("anthropometry")].insert(id, QStringLiteral("deleted_at = 7"));
            return;
        default:
            if ((id = pickLocal(QStringLiteral("SELECT id FROM meal_plans") + clean)).isEmpty())
                return;
            kept.exec(
                QStringLiteral("UPDATE meal_plans SET name = 'Local edit', pending_sync = 1 WHERE id = ?"),
                { id });
            localWork_[QStringLiteral("meal_plans")].insert(id, QStringLiteral("name = 'Local edit'"));
        }
    }

    // A table's rows outside the local work (a plan with local work keeps its whole tree).
    QString withoutLocalWork(const QString &table) const
    {
        const QString ids = QStringLiteral("('%1')").arg(
            QStringList(localWork_.value(table).keys()).join(QStringLiteral("','")));
        const QString plans = QStringLiteral("('%1')").arg(
            QStringList(localWork_.value(QStringLiteral("meal_plans")).keys()).join(QStringLiteral("','")));
        const QString days =
            QStringLiteral("(SELECT id FROM meal_plan_days WHERE meal_plan_id IN %1)").arg(plans);
        const QString meals = QStringLiteral("(SELECT id FROM meals WHERE meal_plan_day_id IN %1)").arg(days);
        if (table == QLatin1String("meal_plan_days"))
            return QStringLiteral("meal_plan_id NOT IN ") + plans;
        if (table == QLatin1String("meals"))
            return QStringLiteral("meal_plan_day_id NOT IN ") + days;
        if (table == QLatin1String("meal_items"))
            return QStringLiteral("meal_id NOT IN ") + meals;
        return QStringLiteral("id NOT IN ") + ids;
    }

    void waitForOpenTransactions()
    {
        for (const auto &process : openTransactions_) {
            // waitForFinished answers false for a process that has already ended.
            QVERIFY(process->state() == QProcess::NotRunning || process->waitForFinished(30000));
            QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                     process->readAllStandardError().constData());
        }
        openTransactions_.clear();
    }

    sync::PullReport pull(test::TempDatabase &db, sync::PullMode mode)
    {
        sync::Pull pull(*client_, db.local(), db.clock);
        runTask(pull.run(
                    nut_, [] { return false; }, mode),
                kPullTimeoutMs);
        return pull.lastReport();
    }

    // A local table's rows (every column but the merge time, or the ones named), sorted.
    QStringList rows(test::TempDatabase &db, const QString &table, const QString &where,
                     QStringList columns = {})
    {
        if (columns.isEmpty())
            columns = db.columnsOf(table);
        columns.removeAll(QStringLiteral("synced_at"));
        QStringList out;
        const db::Rows read = db.select(QStringLiteral("SELECT \"%1\" FROM %2 WHERE %3")
                                            .arg(columns.join(QStringLiteral("\",\"")), table, where));
        for (const QVariantList &row : read.values) {
            QStringList cells;
            for (const QVariant &v : row)
                cells << (v.isNull() ? QStringLiteral("NULL") : v.toString());
            out << cells.join(QLatin1Char('|'));
        }
        out.sort();
        return out;
    }

    // The rows only one of the two mirrors holds, named for a failure message.
    static QByteArray difference(const QString &table, const QStringList &kept, const QStringList &fresh)
    {
        QStringList out;
        for (const QString &row : kept) {
            if (!fresh.contains(row))
                out << QStringLiteral("only kept: ") + row;
        }
        for (const QString &row : fresh) {
            if (!kept.contains(row))
                out << QStringLiteral("only fresh: ") + row;
        }
        return (table + QLatin1Char('\n') + out.join(QLatin1Char('\n'))).toUtf8();
    }

private Q_SLOTS:
    void initTestCase()
    {
        const quint32 seed = qEnvironmentVariableIsSet("MENVO_DIFF_SEED")
            ? quint32(qEnvironmentVariableIntValue("MENVO_DIFF_SEED"))
            : 20261216u;
        rng_.seed(seed);
        qInfo("seed %u", seed);
        const QString email = QStringLiteral("diff-nut-%1@test.local").arg(uuid());
        nut_ = newUser(QStringLiteral("nutritionist"), QStringLiteral("Diff Nutritionist"), email);
        for (int i = 0; i < 6; ++i)
            link(newPatient(),
                 i < 4        ? QStringLiteral("active")
                     : i == 4 ? QStringLiteral("pending")
                              : QStringLiteral("inactive"));
        for (int i = 0; i < 4; ++i)
            newPlan();
        client_ = std::make_unique<backend::SupabaseClient>(backend_.clientOptions(), storage_, clock_);
        runTask(client_->auth().signInWithPassword(email, QStringLiteral("diff-password")));
    }

    void cleanupTestCase()
    {
        waitForOpenTransactions();
        if (!users_.isEmpty())
            sql(QStringLiteral("delete from auth.users where id in ('%1')")
                    .arg(users_.join(QStringLiteral("','"))));
    }

    void incrementalPullsMirrorWhatAFullPullDoes()
    {
        const int steps = qEnvironmentVariableIsSet("MENVO_DIFF_STEPS")
            ? qEnvironmentVariableIntValue("MENVO_DIFF_STEPS")
            : 240;
        test::TempDatabase kept;
        QVERIFY(kept.initialize());
        const sync::PullReport first = pull(kept, sync::PullMode::Auto);
        QVERIFY(first.feed);
        QVERIFY(first.full); // the account's first pull
        QVERIFY(first.watermarkSaved);
        for (int step = 1; step <= steps; ++step) {
            edit();
            if (rng_.bounded(6) == 0)
                localEdit(kept);
            if (step % 8 == 0) {
                const sync::PullReport report = pull(kept, sync::PullMode::Auto);
                QVERIFY2(!report.full, "every later pull reads only the changes");
                QVERIFY(report.watermarkSaved);
            }
            if (step % 40 == 0)
                waitForOpenTransactions();
        }
        waitForOpenTransactions();
        pull(kept, sync::PullMode::Auto);

        test::TempDatabase fresh;
        QVERIFY(fresh.initialize());
        QVERIFY(pull(fresh, sync::PullMode::Full).full);

        // The local work outlived every pull as it was made.
        for (auto table = localWork_.cbegin(); table != localWork_.cend(); ++table) {
            for (auto row = table->cbegin(); row != table->cend(); ++row)
                QVERIFY2(
                    kept.scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id = ? AND pending_sync = 1 "
                                               "AND %2")
                                    .arg(table.key(), row.value()),
                                { row.key() })
                            .toInt()
                        == 1,
                    qPrintable(table.key() + QLatin1Char(' ') + row.key()));
        }
        QVERIFY(!localWork_.isEmpty());

        // Logs and measurements of patients whose link ended stay as history in a kept mirror;
        // a fresh one cannot have them. Everything else must match row for row.
        const QString active = QStringLiteral(
            "client_id IN (SELECT client_id FROM professional_clients WHERE status = 'active')");
        // An invited patient shows only what the invitation list shows; a kept mirror may still
        // hold more of one who was a patient before and was invited again.
        const QString pending =
            QStringLiteral("id IN (SELECT client_id FROM professional_clients WHERE status = 'pending')");
        const QStringList invitationColumns { QStringLiteral("id"), QStringLiteral("email"),
                                              QStringLiteral("full_name"), QStringLiteral("avatar_url"),
                                              QStringLiteral("role") };
        // A profile first seen through an invitation carries no creation time and keeps the one
        // it was stored with, in full pulls as in incremental ones.
        QStringList profileColumns = kept.columnsOf(QStringLiteral("profiles"));
        profileColumns.removeAll(QStringLiteral("created_at"));
        QCOMPARE(rows(kept, QStringLiteral("profiles"), QStringLiteral("NOT ") + pending, profileColumns),
                 rows(fresh, QStringLiteral("profiles"), QStringLiteral("NOT ") + pending, profileColumns));
        QCOMPARE(rows(kept, QStringLiteral("profiles"), pending, invitationColumns),
                 rows(fresh, QStringLiteral("profiles"), pending, invitationColumns));
        for (const QString &table :
             { QStringLiteral("professional_clients"), QStringLiteral("meal_plans"),
               QStringLiteral("meal_plan_days"), QStringLiteral("meals"), QStringLiteral("meal_items") }) {
            const QStringList keptRows = rows(kept, table, withoutLocalWork(table));
            const QStringList freshRows = rows(fresh, table, withoutLocalWork(table));
            QVERIFY2(keptRows == freshRows, difference(table, keptRows, freshRows).constData());
        }
        // A water log the patient took back arrives with its deletion time and is kept from then
        // on, even once the server deletes it for good: the kept mirror holds the fresh one's.
        const QString live = active + QStringLiteral(" AND deleted_at IS NULL");
        const QString takenBack = active + QStringLiteral(" AND deleted_at IS NOT NULL");
        const QString activeUntouched =
            active + QStringLiteral(" AND ") + withoutLocalWork(QStringLiteral("anthropometry"));
        for (const auto &[table, where] : { std::pair { QStringLiteral("anthropometry"), activeUntouched },
                                            std::pair { QStringLiteral("food_logs"), active },
                                            std::pair { QStringLiteral("water_logs"), live } }) {
            const QStringList keptRows = rows(kept, table, where), freshRows = rows(fresh, table, where);
            QVERIFY2(keptRows == freshRows, difference(table, keptRows, freshRows).constData());
        }
        const QStringList keptTakenBack = rows(kept, QStringLiteral("water_logs"), takenBack);
        for (const QString &row : rows(fresh, QStringLiteral("water_logs"), takenBack))
            QVERIFY2(keptTakenBack.contains(row), qPrintable(row));
        // Foods are read up to a cap and never pruned: what the fresh mirror has, the kept one has.
        const QStringList keptFoods = rows(kept, QStringLiteral("foods"), QStringLiteral("1"));
        for (const QString &food : rows(fresh, QStringLiteral("foods"), QStringLiteral("1")))
            QVERIFY2(keptFoods.contains(food), qPrintable(food));
        // What was compared, for the log (the same seed gives the same counts).
        QStringList compared;
        for (const QString &table : { QStringLiteral("professional_clients"), QStringLiteral("meal_plans"),
                                      QStringLiteral("meal_items"), QStringLiteral("anthropometry"),
                                      QStringLiteral("food_logs"), QStringLiteral("water_logs") })
            compared << QStringLiteral("%1 %2").arg(table).arg(
                rows(fresh, table, QStringLiteral("1")).size());
        qInfo("compared: %s; local edits %lld", qPrintable(compared.join(QStringLiteral(", "))),
              static_cast<long long>(localWork_.value(QStringLiteral("anthropometry")).size()
                                     + localWork_.value(QStringLiteral("meal_plans")).size()));
        QVERIFY(!rows(fresh, QStringLiteral("food_logs"), active).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPullDifferential)
#include "tst_pull_differential.moc"
