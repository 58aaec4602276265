// The sync service end to end against the local backend seeded with the demo data, signed in as
// the demo nutritionist: the first cycle mirrors the server, local edits win until pushed and then
// the server's version wins, a cancelled invitation goes on both sides, a catalogue food never
// leaves the device, a refused row is given up after its cap, and calls set aside keep protecting
// a deleted patient and a goal from the pull.

#include "backend/realtime.h"
#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "stores/anthropometry_store.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "support/test_backend.h"
#include "sync/pull.h"
#include "sync/sync_service.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

using namespace menvo;

namespace {

struct Rig
{
    // Each Rig finishes construction having run one full sync cycle, so every test starts from a
    // mirror already pulled from the seeded backend.
    Rig()
        : backend(test::TestBackend::fromFixture()), client(options(backend), storage, db.clock),
          service(client, db.local(), connectivity, db.clock, rowFailures)
    {
        // The test clock is pinned to the real current UTC time before the database, the sign-in
        // and the first cycle read it.
        db.clock.set(QDateTime::currentDateTimeUtc());
        // qFatal aborts the whole test run here, because every later step needs the local
        // database.
        if (!db.initialize())
            qFatal("the local database did not initialise");
        // runTask blocks until the sign-in finishes, so the session exists on the next line; the
        // credentials come from the backend's own variables.
        test::runTask(client.auth().signInWithPassword(backend.var(QStringLiteral("MENVO_DEMO_EMAIL")),
                                                       backend.var(QStringLiteral("MENVO_DEMO_PASSWORD"))));
        // This id replaces every ':me' in the server queries below. Dereferencing currentSession()
        // assumes the sign-in above succeeded.
        userId = client.auth().currentSession()->user.id;
        // The service is initialised before its first cycle. The cycle that follows is the full
        // first pull every test relies on.
        test::runTask(service.initialize());
        cycle();
    }
    // Stopping the service first keeps any cycle from running on after the fields it uses are
    // gone; those fields are then destroyed in reverse order, service first.
    ~Rig() { test::runTask(service.stop()); }

    // This is static so that a second client, such as the invited patient's, can be built with the
    // same options outside a Rig.
    static backend::ClientOptions options(const test::TestBackend &backend)
    {
        return backend.clientOptions();
    }

    // A cycle runs against the real backend, so runTask is given a bound of 120000 here instead of
    // its default.
    void cycle() { test::runTask(service.sync(), 120000); }

    // QVariant::toInt turns a NULL or non-numeric result into 0.
    int local(const QString &sql, const QVariantList &params = {}) { return db.scalar(sql, params).toInt(); }
    // The text is copied first because QString::replace edits in place and sql is const; every
    // ':me' becomes the signed-in user's id.
    QString server(const QString &sql) const
    {
        return backend.sql(QString(sql).replace(QStringLiteral(":me"), userId));
    }
    int serverCount(const QString &sql) const { return server(sql).toInt(); }
    // A count as the nutritionist sees it: under the row-level security of that account.
    int visibleCount(const QString &sql) const
    {
        // The ':me' substitution happens before the query reaches the backend, and the count is
        // taken as userId.
        return backend.visibleCount(userId, QString(sql).replace(QStringLiteral(":me"), userId));
    }
    // A clean local row with a pending flag, as the stores write one.
    void markPending(const QString &table, const QString &id)
    {
        // The column alone is not enough: markPendingSync records the row the way a store write
        // would, which direct SQL edits below skip.
        test::runTask(db.local().markPendingSync(table, id));
    }

    // Fields are built in declaration order: backend, db and storage exist before client takes
    // them, and client exists before service. Reordering the fields would hand the constructors
    // unbuilt objects.
    test::TestBackend backend;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    test::FakeConnectivity connectivity;
    sync::RowFailureList rowFailures;
    sync::EngineSyncService service;
    QString userId;
};

// Patient ids of any status, nutrition links only. The ':me' inside is replaced by whichever
// helper finally receives the text, so it must be spliced in with arg before that call.
const QString kPatients = QStringLiteral("(SELECT client_id FROM public.professional_clients WHERE "
                                         "professional_id = ':me' AND service_type = 'nutrition')");

} // namespace

class TstSyncService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstCycleMirrorsTheServer()
    {
        Rig rig;
        // A non-zero count guards the table-by-table comparison below. Otherwise it could pass
        // with both sides empty.
        QVERIFY(rig.local(QStringLiteral("SELECT count(*) FROM professional_clients")) > 0);
        QVERIFY(rig.local(QStringLiteral("SELECT count(*) FROM food_logs")) > 0);
        // Each table against the nutritionist's scope as the server's access rules show it.
        const QString plans =
            QStringLiteral("(SELECT id FROM public.meal_plans WHERE professional_id = ':me')");
        // Days, meals and items have no professional column, so each scope is nested through its
        // parent: items via meals, meals via days, days via plans.
        const QString days =
            QStringLiteral("(SELECT id FROM public.meal_plan_days WHERE meal_plan_id IN %1)").arg(plans);
        const QString meals =
            QStringLiteral("(SELECT id FROM public.meals WHERE meal_plan_day_id IN %1)").arg(days);
        const QList<QPair<QString, QString>> scopes = {
            { QStringLiteral("professional_clients"),
              QStringLiteral("professional_id = ':me' AND service_type = 'nutrition'") },
            { QStringLiteral("meal_plans"), QStringLiteral("professional_id = ':me'") },
            { QStringLiteral("meal_plan_days"), QStringLiteral("meal_plan_id IN %1").arg(plans) },
            { QStringLiteral("meals"), QStringLiteral("meal_plan_day_id IN %1").arg(days) },
            { QStringLiteral("meal_items"), QStringLiteral("meal_id IN %1").arg(meals) },
            { QStringLiteral("anthropometry"), QStringLiteral("client_id IN %1").arg(kPatients) },
            { QStringLiteral("food_logs"), QStringLiteral("client_id IN %1").arg(kPatients) },
            { QStringLiteral("water_logs"), QStringLiteral("client_id IN %1").arg(kPatients) },
        };
        // Local table names carry no schema prefix; the server side adds public. and the scope
        // condition.
        for (const auto &[table, scope] : scopes)
            QCOMPARE(rig.local(QStringLiteral("SELECT count(*) FROM %1").arg(table)),
                     rig.visibleCount(
                         QStringLiteral("SELECT count(*) FROM public.%1 WHERE %2").arg(table, scope)));
        // Own profile and every patient's: in full once they accepted, from the pending view before.
        QCOMPARE(rig.local(QStringLiteral("SELECT count(*) FROM profiles")),
                 rig.visibleCount(
                     QStringLiteral("SELECT count(*) FROM public.profiles WHERE id = ':me' OR id IN %1")
                         .arg(kPatients))
                     + rig.visibleCount(
                         QStringLiteral("SELECT count(*) FROM public.pending_patient_profiles WHERE id IN %1")
                             .arg(kPatients)));
        // Rows that arrived by pull must not come back as pending, or the next cycle would push
        // them straight back.
        QCOMPARE(rig.local(QStringLiteral("SELECT count(*) FROM profiles WHERE pending_sync = 1")), 0);
        // A second cycle changes nothing.
        const int items = rig.local(QStringLiteral("SELECT count(*) FROM meal_items"));
        // A repeat pull must upsert rather than insert, or the item count would grow.
        rig.cycle();
        QCOMPARE(rig.local(QStringLiteral("SELECT count(*) FROM meal_items")), items);
    }

    void localEditWinsUntilPushedThenTheServerWins()
    {
        Rig rig;
        // ORDER BY id makes the chosen plan the same on every run.
        const QString plan =
            rig.db.scalar(QStringLiteral("SELECT id FROM meal_plans ORDER BY id LIMIT 1")).toString();
        // An empty id would mean the first cycle pulled no plans and the test would edit nothing.
        QVERIFY(!plan.isEmpty());
        rig.db.exec(
            QStringLiteral("UPDATE meal_plans SET name = 'Edited here', pending_sync = 1 WHERE id = ?"),
            { plan });
        // The edit bypasses the stores, so the pending mark is written both in the column and
        // through markPendingSync.
        rig.markPending(QStringLiteral("meal_plans"), plan);
        rig.cycle();
        QCOMPARE(rig.server(QStringLiteral("SELECT name FROM public.meal_plans WHERE id = '%1'").arg(plan)),
                 QStringLiteral("Edited here"));
        // A successful push clears the local flag. Without that, the next pull would treat the row
        // as a local edit and keep it.
        QCOMPARE(rig.local(QStringLiteral("SELECT pending_sync FROM meal_plans WHERE id = ?"), { plan }), 0);

        // The server is changed directly, with nothing pending locally. The next pull should
        // therefore take the server's name.
        rig.server(
            QStringLiteral("UPDATE public.meal_plans SET name = 'Edited there' WHERE id = '%1'").arg(plan));
        rig.cycle();
        QCOMPARE(
            rig.db.scalar(QStringLiteral("SELECT name FROM meal_plans WHERE id = ?"), { plan }).toString(),
            QStringLiteral("Edited there"));
    }

    void cancelledInvitationGoesOnBothSides()
    {
        Rig rig;
        // A new patient account, invited by the nutritionist, pulled down first.
        backend::MemorySessionStorage patientStorage;
        // This client has separate session storage, so signing up the patient leaves the
        // nutritionist's session in rig.client untouched. It shares the rig's clock.
        backend::SupabaseClient patient(Rig::options(rig.backend), patientStorage, rig.db.clock);
        // Ten characters of a fresh UUID keep the address unique when the test runs again against
        // the same backend.
        const QString email =
            QStringLiteral("invited-%1@menvo.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
        // The metadata marks the new account as a client. signUp yields an empty optional when no
        // session comes back, which the next check catches.
        const std::optional<backend::Session> account = test::runTask(patient.auth().signUp(
            email, QStringLiteral("patient password 1"),
            QJsonObject { { QStringLiteral("role"), QStringLiteral("client") },
                          { QStringLiteral("full_name"), QStringLiteral("Invited") } }));
        QVERIFY(account);
        // RETURNING id makes the server helper return the new link's id as text. The link starts
        // as pending.
        const QString link = rig.server(
            QStringLiteral(
                "INSERT INTO public.professional_clients (professional_id, client_id, status, service_type) "
                "VALUES (':me', '%1', 'pending', 'nutrition') RETURNING id")
                .arg(account->user.id));
        QVERIFY(!link.isEmpty());
        // This pull must bring the pending link down before the local cancellation is tried.
        rig.cycle();
        QCOMPARE(
            rig.local(QStringLiteral(
                          "SELECT count(*) FROM professional_clients WHERE id = ? AND status = 'pending'"),
                      { link }),
            1);
        // A soft delete: any non-null deleted_at marks the row deleted, and the flag queues it for
        // the push.
        rig.db.exec(
            QStringLiteral("UPDATE professional_clients SET deleted_at = 1, pending_sync = 1 WHERE id = ?"),
            { link });
        rig.markPending(QStringLiteral("professional_clients"), link);
        rig.cycle();
        // The server row must be gone entirely, not just flagged. A cancelled invitation is
        // removed on the server.
        QCOMPARE(
            rig.serverCount(
                QStringLiteral("SELECT count(*) FROM public.professional_clients WHERE id = '%1'").arg(link)),
            0);
        // Locally the row is not kept as a tombstone either once the push succeeded.
        QCOMPARE(
            rig.local(QStringLiteral("SELECT count(*) FROM professional_clients WHERE id = ?"), { link }), 0);
    }

    void catalogueFoodNeverLeaves()
    {
        Rig rig;
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // A catalogue food flagged pending, exactly as a local edit would leave it.
        rig.db.exec(QStringLiteral("INSERT INTO foods (id, name, source, pending_sync) VALUES (?, 'Local "
                                   "only', 'catalogue', 1)"),
                    { id });
        rig.cycle();
        // The push must skip catalogue rows even though they are flagged.
        QCOMPARE(rig.serverCount(QStringLiteral("SELECT count(*) FROM public.foods WHERE id = '%1'").arg(id)),
                 0);
        // The flag stays at 1: the row is skipped, not treated as pushed.
        QCOMPARE(rig.local(QStringLiteral("SELECT pending_sync FROM foods WHERE id = ?"), { id }), 1);
    }

    // Row-level security refuses a measurement of someone who is not a patient: after its cap of
    // attempts the row is set aside and listed as given up.
    void refusedRowIsGivenUp()
    {
        Rig rig;
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The client_id is a fresh random UUID, so it is nobody's patient and the server's
        // row-level security refuses the insert.
        rig.db.exec(
            QStringLiteral("INSERT INTO anthropometry (id, client_id, measured_at, weight_kg, pending_sync) "
                           "VALUES (?, ?, 1700000000, 70, 1)"),
            { id, QUuid::createUuid().toString(QUuid::WithoutBraces) });
        rig.markPending(QStringLiteral("anthropometry"), id);
        // Cycles repeat until the row shows up dead-lettered with dead_at set. The limit of 12
        // ends the loop if the cap is never reached; the checks below then fail.
        for (int i = 0; i < 12
             && rig.local(
                    QStringLiteral(
                        "SELECT count(*) FROM sync_dead_letters WHERE row_id = ? AND dead_at IS NOT NULL"),
                    { id })
                 == 0;
             ++i)
            rig.cycle();
        // getDeadLetteredRows is how the given-up rows are listed to the app.
        const QList<db::DeadLetteredRow> given = test::runTask(rig.db.local().getDeadLetteredRows());
        QVERIFY(std::any_of(given.begin(), given.end(),
                            [&](const db::DeadLetteredRow &r) { return r.rowId == id; }));
        // Being given up must not mean the row got through.
        QCOMPARE(rig.serverCount(
                     QStringLiteral("SELECT count(*) FROM public.anthropometry WHERE id = '%1'").arg(id)),
                 0);
    }

    // A patient's delete call that was set aside (it could not run) keeps the patient out of the
    // mirror however often the pull reads it from the server; a set-aside goal call keeps the
    // goal the nutritionist chose.
    void setAsideCallsKeepProtecting()
    {
        Rig rig;
        // backend.sql returns one row per line, hence the split. ORDER BY client_id makes the two
        // choices repeatable.
        const QStringList active =
            rig.server(
                   QStringLiteral("SELECT client_id FROM public.professional_clients WHERE "
                                  "professional_id = ':me' AND status = 'active' ORDER BY client_id LIMIT 2"))
                .split(QLatin1Char('\n'));
        // Fewer than two active patients in the seed would leave one of the two cases untested.
        QCOMPARE(active.size(), 2);
        const QString deleted = active.at(0), goalPatient = active.at(1);

        // purgePatientData removes the patient locally, as a delete would, before the call that
        // would do it on the server is queued.
        test::runTask(rig.db.local().purgePatientData(deleted));
        const QString deleteCall = test::runTask(
            rig.db.local().enqueueRpc(QStringLiteral("delete_nutrition_patient"),
                                      QJsonObject { { QStringLiteral("p_client_id"), deleted } }));
        // The call is dead-lettered straight away, so it never runs and the server keeps the
        // patient linked.
        test::runTask(rig.db.local().deadLetterRpc(deleteCall, QStringLiteral("could not run")));

        // coalesce turns a NULL goal into '', so the comparison below never meets a NULL.
        const QString serverGoal =
            rig.server(QStringLiteral("SELECT coalesce(goal, '') FROM public.professional_clients "
                                      "WHERE professional_id = ':me' AND client_id = '%1'")
                           .arg(goalPatient));
        // The new goal always differs from the server's: 'gain' becomes 'lose', and anything else,
        // including '', becomes 'gain'. A pull that overwrote the local value would therefore fail
        // the check.
        const QString newGoal =
            serverGoal == QLatin1String("gain") ? QStringLiteral("lose") : QStringLiteral("gain");
        const QString goalCall = test::runTask(
            rig.db.local().enqueueRpc(QStringLiteral("set_patient_goal"),
                                      QJsonObject { { QStringLiteral("p_client_id"), goalPatient },
                                                    { QStringLiteral("p_goal"), newGoal } }));
        test::runTask(rig.db.local().deadLetterRpc(goalCall, QStringLiteral("could not run")));
        // The local row is given the goal the set-aside call carries, as the app would show it.
        rig.db.exec(QStringLiteral("UPDATE professional_clients SET goal = ? WHERE client_id = ?"),
                    { newGoal, goalPatient });

        rig.cycle();
        // A second cycle shows the protection holds on every pull, not only on the first one after
        // the call was set aside.
        rig.cycle();
        // Every mirrored table keyed by client_id must stay empty for the deleted patient.
        for (const char *table : { "professional_clients", "anthropometry", "food_logs", "water_logs" })
            QCOMPARE(rig.local(QStringLiteral("SELECT count(*) FROM %1 WHERE client_id = ?")
                                   .arg(QString::fromLatin1(table)),
                               { deleted }),
                     0);
        QCOMPARE(rig.local(QStringLiteral("SELECT count(*) FROM profiles WHERE id = ?"), { deleted }), 0);
        QCOMPARE(rig.db
                     .scalar(QStringLiteral("SELECT goal FROM professional_clients WHERE client_id = ?"),
                             { goalPatient })
                     .toString(),
                 newGoal);
        // The server still has both as they were: the calls never ran.
        QCOMPARE(rig.serverCount(
                     QStringLiteral(
                         "SELECT count(*) FROM public.professional_clients WHERE professional_id = ':me' "
                         "AND client_id = '%1'")
                         .arg(deleted)),
                 1);
    }

    // After stop() nothing a cycle still in flight does reaches the database.
    void stopFencesTheCycleInFlight()
    {
        Rig rig;
        // The mirror starts empty, so any row found afterwards can only have come from the fenced
        // cycle.
        test::runTask(rig.db.local().clearAllLocalData());
        // The task is started but not awaited, so stop() meets a cycle that is already in flight.
        auto running = rig.service.sync();
        test::runTask(rig.service.stop());
        // The abandoned cycle is then allowed to run to its end. Its writes, if any, happen after
        // stop().
        test::runTask(std::move(running), 120000);
        QCOMPARE(rig.local(QStringLiteral("SELECT count(*) FROM professional_clients")), 0);
        QCOMPARE(rig.local(QStringLiteral("SELECT count(*) FROM meal_plans")), 0);
    }

    // A patient's new log is hinted on the nutritionist's realtime topic; the hint starts a cycle
    // (no five-minute wait), which is incremental and brings the log down.
    // A session measured with repeats reaches the server with its readings, and another device
    // (a second local database, signed in afresh) pulls both back as they were written.
    void repeatsRoundTripToAnotherDevice()
    {
        Rig first;
        // One active nutrition patient, with the first by client_id taken for repeatability.
        const QString patient = first.server(QStringLiteral(
            "SELECT client_id FROM public.professional_clients WHERE professional_id = ':me' AND status = "
            "'active' AND service_type = 'nutrition' ORDER BY client_id LIMIT 1"));
        QVERIFY(!patient.isEmpty());
        // The store writes to the first device's database with its clock, as the app would.
        stores::AnthropometryStore store(
            stores::AnthropometryStore::Services { first.db.local(), first.db.clock });
        db::Anthropometry session;
        session.clientId = patient;
        session.measuredBy = first.userId;
        // One hour before the pinned clock.
        session.measuredAt = first.db.clock.now().addSecs(-3600);
        session.sex = QStringLiteral("female");
        session.ageYears = 34;
        session.weightKg = 61.3;
        session.heightCm = 165;
        session.tricepsMm = 12.2;
        session.subscapularMm = 12.4;
        session.temMm = 0.31;
        session.formulaUsed = QStringLiteral("basic");
        session.anthropometristName = QStringLiteral("Ana Ruiz");
        QList<db::AnthropometryReadings> readings;
        // The sites have two, three and one readings, so reading2 and reading3 are each exercised
        // both set and unset.
        for (const auto &[site, values] :
             { std::pair { "triceps_mm", QList<double> { 12.0, 12.4 } },
               std::pair { "subscapular_mm", QList<double> { 12.0, 13.0, 12.4 } },
               std::pair { "weight_kg", QList<double> { 61.3 } } }) {
            db::AnthropometryReadings row;
            row.site = QString::fromLatin1(site);
            // Every list here has at least one value. values.value(0) would give 0.0 for an empty
            // list.
            row.reading1 = values.value(0);
            if (values.size() > 1)
                row.reading2 = values.at(1);
            if (values.size() > 2)
                row.reading3 = values.at(2);
            readings << row;
        }
        // addMeasurement returns the session's id. The readings are stored under that id and
        // marked for push.
        const QString id = test::runTask(store.addMeasurement(session, readings));
        first.cycle();
        QCOMPARE(
            first.local(QStringLiteral("SELECT count(*) FROM anthropometry_readings WHERE pending_sync = 1")),
            0);
        // Three readings, one per site, must arrive under the session's id.
        QCOMPARE(first.serverCount(
                     QStringLiteral(
                         "SELECT count(*) FROM public.anthropometry_readings WHERE anthropometry_id = '%1'")
                         .arg(id)),
                 3);

        // The second rig stands for another device: its own temporary database, a new sign-in and
        // a full first pull.
        Rig second; // its own database, a fresh sign-in and a first (full) pull
        const QString sessionColumns = QStringLiteral(
            "SELECT client_id, measured_by, measured_at, weight_kg, triceps_mm, subscapular_mm, tem_mm, "
            "anthropometrist_name FROM anthropometry WHERE id = ?");
        const QString readingColumns = QStringLiteral(
            "SELECT id, anthropometry_id, client_id, measured_by, site, reading_1, reading_2, reading_3, "
            "created_at FROM anthropometry_readings WHERE anthropometry_id = ? ORDER BY site");
        // The same query runs on both databases. ORDER BY site makes the row order match for the
        // comparison.
        const db::Rows written = first.db.select(readingColumns, { id });
        const db::Rows pulled = second.db.select(readingColumns, { id });
        QCOMPARE(pulled.size(), 3);
        // Whole rows are compared, including id and created_at. The pull must keep the written ids
        // and timestamps, not make new ones.
        QCOMPARE(pulled.values, written.values);
        QCOMPARE(second.db.select(sessionColumns, { id }).values,
                 first.db.select(sessionColumns, { id }).values);
        QCOMPARE(second.local(
                     QStringLiteral("SELECT count(*) FROM anthropometry_readings WHERE pending_sync = 1")),
                 0);
    }

    void aHintedLogArrivesWithoutWaitingForTheTimer()
    {
        Rig rig;
        // An incremental cycle needs a watermark from an earlier pull. Without one the hinted
        // cycle below could not be incremental.
        QVERIFY(rig.service.lastPullReport().watermarkSaved); // the first cycle left a watermark
        const QString patient = rig.server(QStringLiteral(
            "select client_id from public.professional_clients where professional_id = ':me' and status = "
            "'active' order by client_id limit 1"));
        // The realtime connection gets the current access token before the private channel is
        // joined.
        rig.client.realtime().setAuth(test::runTask(rig.client.auth().accessToken()));
        backend::RealtimeChannel *channel =
            rig.client.realtime().channel(QStringLiteral("user:") + rig.userId, /*isPrivate=*/true);
        QString hintedFor;
        // The handler records which patient the hint names and asks the service for a cycle, with
        // no wait for the periodic timer.
        channel->onBroadcast(QStringLiteral("rows_changed"), [&](const QJsonObject &payload) {
            hintedFor = payload.value(QLatin1String("client_id")).toString();
            rig.service.hintChanged();
        });
        bool joined = false;
        // joined latches: once Subscribed has been seen, a later status cannot turn it back to
        // false.
        channel->subscribe([&joined](backend::ChannelStatus status, const QString &) {
            joined = joined || status == backend::ChannelStatus::Subscribed;
        });
        QTRY_VERIFY_WITH_TIMEOUT(joined, 20000);

        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The guard deletes the inserted log on every exit, including a failed QTRY that returns
        // early. The server seed is left as it was.
        const auto cleanUp = qScopeGuard(
            [&] { rig.server(QStringLiteral("delete from public.food_logs where id = '%1'").arg(id)); });
        QElapsedTimer latency;
        latency.start();
        // The log is written on the server, outside this device. Only the hint can make it arrive
        // quickly.
        rig.server(
            QStringLiteral("insert into public.food_logs (id, client_id, meal_type) values ('%1', '%2', "
                           "'breakfast')")
                .arg(id, patient));
        QTRY_COMPARE_WITH_TIMEOUT(hintedFor, patient, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.local(QStringLiteral("SELECT count(*) FROM food_logs WHERE id = ?"), { id }), 1, 30000);
        // Elapsed time is logged, not asserted; the 30000 bound above is the only limit.
        qInfo("the log reached the mirror %lld ms after it was written",
              static_cast<long long>(latency.elapsed()));
        // The cycle the hint started must be incremental, not a fresh full pull.
        QVERIFY(!rig.service.lastPullReport().full);
        channel->unsubscribe();
    }
};

// Q_OBJECT in a .cpp file needs its moc output included at the end. The GUI-less main runs the
// tests without a GUI application.
QTEST_GUILESS_MAIN(TstSyncService)
#include "tst_sync_service.moc"
