// The pull against the throwaway local backend with the demo data: signed in as the demo
// nutritionist, the local mirror ends up holding what the server shows that nutritionist; a
// second pull changes nothing; a plan deleted on the server leaves the mirror at the next pull.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "support/test_backend.h"
#include "sync/pull.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>
#include <QUuid>

using namespace menvo;
using test::runTask;

namespace {

// Passed to runTask as the wait limit for one pull, in milliseconds (120000 is two minutes).
constexpr int kPullTimeoutMs = 120000;

// Renders a timestamp column as whole seconds since 1970, with floor dropping any fraction, so the
// server's times print the same as the mirror's integer times. A null column stays null and prints
// empty, like a NULL cell in localLines.
QString epoch(const QString &column)
{
    return QStringLiteral("floor(extract(epoch from %1))::bigint").arg(column);
}

// One table as the local mirror and the server (under the nutritionist's row-level security)
// show it: the same columns, rendered the same way.
struct Sample
{
    // Names the data row. The local query and the server query select the same columns in the same
    // order, so their joined lines can be compared as text.
    QString table;
    QString local;
    QString server;
};

} // namespace

// One sign-in and one first pull, both in initTestCase, serve every test. QtTest runs the slots in
// declared order, so secondPullChangesNothing works on the mirror left by the tests before it.
// planDeletedOnTheServerLeavesTheMirror then adds and removes a plan of its own.
class TestPullIntegration : public QObject
{
    Q_OBJECT

private:
    test::TestBackend backend_ = test::TestBackend::fromFixture();
    test::FakeClock clock_ { QDateTime::currentDateTimeUtc() };
    backend::MemorySessionStorage storage_;
    std::unique_ptr<backend::SupabaseClient> client_;
    // The one local mirror, made and first filled in initTestCase and kept across all tests.
    std::unique_ptr<test::TempDatabase> db_;
    QString userId_;

    // Builds a new Pull for each call over the same mirror and its clock. The stop callback always
    // answers false, so the pull runs to its end. No mode is passed here.
    void pull()
    {
        sync::Pull pull(*client_, db_->local(), db_->clock);
        QElapsedTimer timer;
        timer.start();
        runTask(pull.run(userId_, [] { return false; }), kPullTimeoutMs);
        qInfo("pull took %lld ms", static_cast<long long>(timer.elapsed()));
    }

    // Joins each row's cells with '|', writing NULL as an empty string to match psql, which prints
    // NULL empty. The lines are sorted, so the row order of either database does not matter.
    QStringList localLines(const QString &sql)
    {
        QStringList lines;
        for (const QVariantList &row : db_->select(sql).values) {
            QStringList cells;
            for (const QVariant &v : row)
                cells << (v.isNull() ? QString() : v.toString());
            lines << cells.join(QLatin1Char('|'));
        }
        lines.sort();
        return lines;
    }

    // Rows as psql prints them (NULL empty), read with the nutritionist's claims.
    QStringList serverLines(const QString &select)
    {
        // Setting the role to authenticated and the JWT claims, with sub as the user's id, makes
        // the row-level security policies see the nutritionist, as requests through the API would.
        const QString claims = QStringLiteral("{\"sub\":\"%1\",\"role\":\"authenticated\"}").arg(userId_);
        const QString out = backend_.sql(
            QStringLiteral("set role authenticated; set request.jwt.claims = '%1'; %2").arg(claims, select));
        // An empty answer means no rows. Splitting an empty string would give one empty line and
        // look like a single row.
        QStringList lines = out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
        lines.sort();
        return lines;
    }

    // The server side casts booleans to int and dates to text, and passes timestamps through
    // epoch. This way each server line reads like the matching mirror line. Each server query is
    // limited to the nutritionist's own links and plan tree.
    QList<Sample> samples() const
    {
        // Clients linked to this nutritionist for the nutrition service, whatever the link's
        // status.
        const QString links =
            QStringLiteral("(select client_id from professional_clients where professional_id = '%1' "
                           "and service_type = 'nutrition')")
                .arg(userId_);
        // Plans, then their days, then their meals. Each level is nested in the one before it, so
        // the plan tree stays scoped to this nutritionist.
        const QString plans =
            QStringLiteral("(select id from meal_plans where professional_id = '%1')").arg(userId_);
        const QString days =
            QStringLiteral("(select id from meal_plan_days where meal_plan_id in %1)").arg(plans);
        const QString meals = QStringLiteral("(select id from meals where meal_plan_day_id in %1)").arg(days);
        return {
            { QStringLiteral("profiles"),
              // Invited patients who have not accepted come from the pending view (checked below).
              QStringLiteral(
                  "SELECT id, full_name, role, sex, birth_date, default_anthro_formula, created_at FROM "
                  "profiles "
                  "WHERE id NOT IN (SELECT client_id FROM professional_clients WHERE status = 'pending')"),
              QStringLiteral("select id, full_name, role, sex, birth_date::text, default_anthro_formula, %1 "
                             "from profiles "
                             "where id = '%2' or id in %3")
                  .arg(epoch(QStringLiteral("created_at")), userId_, links) },
            { QStringLiteral("professional_clients"),
              QStringLiteral(
                  "SELECT id, client_id, status, goal, gym_id, share_cross_data, invited_at, accepted_at "
                  "FROM professional_clients"),
              QStringLiteral(
                  "select id, client_id, status, goal, gym_id, share_cross_data::int, %1, %2 from "
                  "professional_clients where professional_id = '%3' and service_type = 'nutrition'")
                  .arg(epoch(QStringLiteral("invited_at")), epoch(QStringLiteral("accepted_at")), userId_) },
            { QStringLiteral("meal_plans"),
              QStringLiteral(
                  "SELECT id, client_id, name, is_active, target_calories, water_target_ml, end_date, "
                  "created_at, updated_at FROM meal_plans"),
              QStringLiteral("select id, client_id, name, is_active::int, target_calories, water_target_ml, "
                             "end_date::text, %1, %2 from meal_plans where id in %3")
                  .arg(epoch(QStringLiteral("created_at")), epoch(QStringLiteral("updated_at")), plans) },
            { QStringLiteral("meal_plan_days"),
              QStringLiteral("SELECT id, meal_plan_id, day_name, \"order\" FROM meal_plan_days"),
              QStringLiteral(
                  "select id, meal_plan_id, day_name, \"order\" from meal_plan_days where id in %1")
                  .arg(days) },
            { QStringLiteral("meals"),
              QStringLiteral("SELECT id, meal_plan_day_id, meal_type, notes, \"order\" FROM meals"),
              QStringLiteral(
                  "select id, meal_plan_day_id, meal_type, notes, \"order\" from meals where id in %1")
                  .arg(meals) },
            { QStringLiteral("meal_items"),
              QStringLiteral("SELECT id, meal_id, food_id, quantity, calories, \"order\" FROM meal_items"),
              QStringLiteral("select id, meal_id, food_id, quantity, calories, \"order\" from meal_items "
                             "where meal_id in %1")
                  .arg(meals) },
            { QStringLiteral("anthropometry"),
              QStringLiteral("SELECT id, client_id, measured_by, measured_at, weight_kg, triceps_mm, sex "
                             "FROM anthropometry"),
              QStringLiteral(
                  "select id, client_id, measured_by, %1, weight_kg, triceps_mm, sex from anthropometry "
                  "where client_id in %2")
                  .arg(epoch(QStringLiteral("measured_at")), links) },
            { QStringLiteral("food_logs"),
              QStringLiteral("SELECT id, client_id, food_id, meal_type, logged_at, logged_date, calories "
                             "FROM food_logs"),
              QStringLiteral(
                  "select id, client_id, food_id, meal_type, %1, logged_date::text, calories from food_logs "
                  "where client_id in %2")
                  .arg(epoch(QStringLiteral("logged_at")), links) },
            { QStringLiteral("water_logs"),
              QStringLiteral(
                  "SELECT id, client_id, amount_ml, logged_at, logged_date, deleted_at FROM water_logs"),
              QStringLiteral("select id, client_id, amount_ml, %1, logged_date::text, %2 from water_logs "
                             "where client_id in %3")
                  .arg(epoch(QStringLiteral("logged_at")), epoch(QStringLiteral("deleted_at")), links) },
        };
    }

    // Every column of every mirrored table, foods included. Each table name is followed by its
    // sorted rows, so two equal dumps mean no row was added, removed or changed.
    QString dump()
    {
        QStringList out;
        for (const QString &table :
             { QStringLiteral("profiles"), QStringLiteral("professional_clients"),
               QStringLiteral("meal_plans"), QStringLiteral("meal_plan_days"), QStringLiteral("meals"),
               QStringLiteral("meal_items"), QStringLiteral("anthropometry"), QStringLiteral("food_logs"),
               QStringLiteral("water_logs"), QStringLiteral("foods") })
            out << table << localLines(QStringLiteral("SELECT * FROM %1").arg(table));
        return out.join(QLatin1Char('\n'));
    }

    // 1 if the id is in the mirror's table, 0 if not.
    int localCount(const QString &table, const QString &id)
    {
        return db_->scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id = ?").arg(table), { id }).toInt();
    }

private Q_SLOTS:
    // Signs in with the demo credentials kept by the backend fixture and remembers the user's id.
    // It then builds an empty mirror and runs the first pull that every later test reads.
    void initTestCase()
    {
        client_ = std::make_unique<backend::SupabaseClient>(
            backend::ClientOptions { backend_.url(), backend_.anonKey() }, storage_, clock_);
        const backend::Session session =
            runTask(client_->auth().signInWithPassword(backend_.var(QStringLiteral("MENVO_DEMO_EMAIL")),
                                                       backend_.var(QStringLiteral("MENVO_DEMO_PASSWORD"))));
        userId_ = session.user.id;
        db_ = std::make_unique<test::TempDatabase>();
        QVERIFY(db_->initialize());
        pull();
    }

    // One data row per Sample, named after its table, so a failure names the table that differs.
    void mirrorsWhatTheServerShowsTheNutritionist_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("server");
        for (const Sample &sample : samples())
            QTest::newRow(qPrintable(sample.table)) << sample.local << sample.server;
    }

    void mirrorsWhatTheServerShowsTheNutritionist()
    {
        QFETCH(QString, local);
        QFETCH(QString, server);
        const QStringList expected = serverLines(server);
        // Guards against a pass where both sides are empty, for example when the claims let
        // nothing be seen.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(localLines(local), expected);
    }

    // An invited patient who has not accepted is known by what the pending list shows, no more.
    void pendingPatientsKeepTheirNames()
    {
        const QStringList expected = serverLines(
            QStringLiteral("select id, email, full_name from pending_patient_profiles where id in (select "
                           "client_id from "
                           "professional_clients where professional_id = '%1' and status = 'pending')")
                .arg(userId_));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(localLines(
                     QStringLiteral("SELECT id, email, full_name FROM profiles WHERE id IN (SELECT client_id "
                                    "FROM professional_clients WHERE status = 'pending')")),
                 expected);
        // Checks that no pending patient's profile carries a sex. The pending view shows only id,
        // email and full name, so a mirror holding a sex would show more than it does.
        QCOMPARE(
            localLines(QStringLiteral("SELECT count(*) FROM profiles WHERE sex IS NOT NULL AND id IN (SELECT "
                                      "client_id FROM professional_clients WHERE status = 'pending')")),
            QStringList { QStringLiteral("0") });
    }

    // At most 500 foods, each as the server has it.
    void foodsAreABoundedSampleOfTheVisibleCatalogue()
    {
        // The visible catalogue is every public food plus the ones this user created. is_public is
        // cast to int to match the mirror.
        const QStringList server = serverLines(
            QStringLiteral(
                "select id, name, name_es, serving_size, calories, source, is_public::int from foods "
                "where is_public or created_by = '%1'")
                .arg(userId_));
        const QStringList local = localLines(
            QStringLiteral("SELECT id, name, name_es, serving_size, calories, source, is_public FROM foods"));
        // Worked example: 1200 visible foods allow exactly 500 local rows, while 30 visible foods
        // need all 30.
        QCOMPARE(local.size(), std::min<qsizetype>(500, server.size()));
        // Each local food must match some server line exactly. Which ones were taken is not
        // checked.
        const QSet<QString> known(server.cbegin(), server.cend());
        for (const QString &line : local)
            QVERIFY2(known.contains(line), qPrintable(line));
    }

    // Compares the full text dump from before and after a second pull on the already filled
    // mirror. Any added, removed or rewritten row makes them differ.
    void secondPullChangesNothing()
    {
        const QString before = dump();
        pull();
        QCOMPARE(dump(), before);
    }

    // Creates a plan and one day through the signed-in client, so row-level security applies as in
    // the app. The ids are fresh random UUIDs, so no earlier run's rows collide with them.
    void planDeletedOnTheServerLeavesTheMirror()
    {
        const QString planId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString dayId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        backend::QueryBuilder insertPlan = client_->from(QStringLiteral("meal_plans"));
        insertPlan.insert(
            QJsonArray { QJsonObject { { QStringLiteral("id"), planId },
                                       { QStringLiteral("professional_id"), userId_ },
                                       { QStringLiteral("name"), QStringLiteral("Short-lived plan") } } });
        runTask(insertPlan.execute());
        backend::QueryBuilder insertDay = client_->from(QStringLiteral("meal_plan_days"));
        insertDay.insert(
            QJsonArray { QJsonObject { { QStringLiteral("id"), dayId },
                                       { QStringLiteral("meal_plan_id"), planId },
                                       { QStringLiteral("day_name"), QStringLiteral("Monday") } } });
        runTask(insertDay.execute());
        pull();
        QCOMPARE(localCount(QStringLiteral("meal_plans"), planId), 1);
        QCOMPARE(localCount(QStringLiteral("meal_plan_days"), dayId), 1);
        // Counted after the pull that brought the new plan in, so it includes it. For example, 5
        // here must become 4 after the delete, which shows the pull removed no other plan.
        const int plansBefore = db_->scalar(QStringLiteral("SELECT COUNT(*) FROM meal_plans")).toInt();

        backend::QueryBuilder remove = client_->from(QStringLiteral("meal_plans"));
        // Only the plan is deleted on the server. The day's disappearance from the mirror is
        // checked below.
        remove.remove().eq(QStringLiteral("id"), planId);
        runTask(remove.execute());
        pull();
        QCOMPARE(localCount(QStringLiteral("meal_plans"), planId), 0);
        QCOMPARE(localCount(QStringLiteral("meal_plan_days"), dayId), 0);
        QCOMPARE(db_->scalar(QStringLiteral("SELECT COUNT(*) FROM meal_plans")).toInt(), plansBefore - 1);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestPullIntegration)
#include "tst_pull_integration.moc"
