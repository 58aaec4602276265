/*
 * Tests the local store behind offline sync. Each test gets a fresh TempDatabase that init
 * migrates and seeds with the client profile u1, and cleanup destroys it. Tests insert rows with
 * raw SQL through the helpers below, call the store's methods through runTask, and check the
 * outcome with raw counts and selects. They cover statement caching and binding, the check on
 * table names, pending flags and given-up rows, the queue of calls, pending counts, discard and
 * retry, patient purge, the sign-out wipe, the notification inbox and the backfill cursor. The
 * test clock on TempDatabase supplies every time the store writes, so tests advance it to order or
 * date entries.
 */
#include "db/migration_runner.h"
#include "db/pull_store.h"
#include "host/migrations.h"
#include "support/temp_database.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace menvo;
using menvo::test::runTask;
using menvo::test::TempDatabase;

namespace {

// A meal-plan tree: plan p, day d, meal m, item i; synced or created offline.
void insertPlanTree(TempDatabase &db, const QString &suffix, bool synced,
                    const QString &clientId = QStringLiteral("c1"))
{
    // A non-null synced_at marks the tree as known to the server, and null marks it as created
    // offline. Every row is pending either way.
    const QVariant syncedAt = synced ? QVariant(1700000000) : QVariant();
    // Ids are a table letter plus the suffix, so tests can match a whole tree with LIKE '%suffix'.
    // Each row points at its parent by that id.
    db.exec(QStringLiteral(
                "INSERT INTO meal_plans (id, professional_id, client_id, name, created_at, updated_at, "
                "synced_at, pending_sync) VALUES (?, 'pro', ?, 'Plan', 1, 1, ?, 1)"),
            { QStringLiteral("p") + suffix, clientId, syncedAt });
    db.exec(QStringLiteral("INSERT INTO meal_plan_days (id, meal_plan_id, day_name, synced_at, pending_sync) "
                           "VALUES (?, ?, 'Monday', ?, 1)"),
            { QStringLiteral("d") + suffix, QStringLiteral("p") + suffix, syncedAt });
    db.exec(QStringLiteral("INSERT INTO meals (id, meal_plan_day_id, meal_type, synced_at, pending_sync) "
                           "VALUES (?, ?, 'breakfast', ?, 1)"),
            { QStringLiteral("m") + suffix, QStringLiteral("d") + suffix, syncedAt });
    db.exec(QStringLiteral("INSERT INTO meal_items (id, meal_id, food_id, synced_at, pending_sync) VALUES "
                           "(?, ?, 'f', ?, 1)"),
            { QStringLiteral("i") + suffix, QStringLiteral("m") + suffix, syncedAt });
}

// The dead_at value marks an entry as given up. Entries inserted directly without it stand for
// rows that are still being retried.
void giveUp(TempDatabase &db, const QString &table, const QString &id, int attempts = 10)
{
    db.exec(
        QStringLiteral(
            "INSERT OR REPLACE INTO sync_dead_letters (table_name, row_id, attempts, last_error, dead_at) "
            "VALUES (?, ?, ?, 'refused', 5000)"),
        { table, id, attempts });
}

int count(TempDatabase &db, const QString &table, const QString &where = QStringLiteral("1"))
{
    // The table and condition are spliced into the SQL text. Only test literals reach here, and
    // the default "1" counts every row.
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM \"%1\" WHERE %2").arg(table, where)).toInt();
}

QStringList pendingIds(TempDatabase &db, const QString &table)
{
    QStringList ids;
    for (const QJsonObject &row : runTask(db.local().getPendingSync(table)))
        ids << row.value(QStringLiteral("id")).toString();
    // Sorting keeps comparisons independent of the order getPendingSync returns.
    ids.sort();
    return ids;
}

db::NewInboxEntry entry(const QString &id, const QString &user, qint64 receivedMs)
{
    // The data object repeats the id under "n", so tests can check data survives the round trip.
    // The receive time is in UTC milliseconds.
    return { id, user, QStringLiteral("patient_joined"), QJsonObject { { QStringLiteral("n"), id } },
             QDateTime::fromMSecsSinceEpoch(receivedMs, QTimeZone::utc()) };
}

} // namespace

class TestLocalDatabase : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempDatabase> db;

private Q_SLOTS:
    void init()
    {
        db = std::make_unique<TempDatabase>();
        QVERIFY(db->initialize());
        // Most tests use u1: a client profile with no synced_at, so never synced.
        db->exec(QStringLiteral(
            "INSERT INTO profiles (id, email, role, created_at) VALUES ('u1', 'a@b.c', 'client', 1)"));
    }
    void cleanup() { db.reset(); }

    // Texts are bound without a copy and statements come from a cache that starts over past its
    // size: every value must still arrive as sent, short and long, before and after the cache
    // starts over, and a statement used last keeps working once it was evicted.
    void boundTextsAndCachedStatements()
    {
        QVariantList texts;
        QStringList placeholders;
        for (int i = 0; i < 24; ++i) {
            // Even i gives 200+i copies of one letter, for example 200 'a' at i=0 and 202 'c' at
            // i=2. Odd i gives "short i". That makes 24 values in all.
            texts << (i % 2 ? QStringLiteral("short %1").arg(i) : QString(200 + i, QChar(u'a' + i % 26)));
            placeholders << QStringLiteral("?");
        }
        // One statement echoes all 24 parameters back as a single row.
        const QString echo = QStringLiteral("SELECT ") + placeholders.join(QLatin1Char(','));
        const auto check = [&] {
            const QVariantList row = db->select(echo, texts).values.value(0);
            QCOMPARE(row, texts);
        };
        check();
        // Three hundred statement texts that differ only in their literal are each a separate
        // cache entry, which churns the cache between the two checks.
        for (int i = 0; i < 300; ++i)
            QCOMPARE(
                db->scalar(QStringLiteral("SELECT ? || '-%1'").arg(i), { QStringLiteral("x") }).toString(),
                QStringLiteral("x-%1").arg(i));
        check();
        check(); // the same text again, now the last statement used
    }

    // Table names reach SQL text only from the fixed list, checked before any statement runs.
    void onlySyncTablesAreSpliced_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("pull-only table") << QStringLiteral("food_logs");
        QTest::newRow("injection attempt") << QStringLiteral("profiles; DROP TABLE profiles");
        QTest::newRow("local-only table") << QStringLiteral("sync_dead_letters");
    }
    void onlySyncTablesAreSpliced()
    {
        QFETCH(QString, table);
        int statements = 0;
        // The hook counts every statement run, so the test can prove none ran.
        db->database()->setStatementHook([&statements](const QString &) { ++statements; });
        const QString expected = QStringLiteral("Invalid sync table: ") + table;
        auto check = [&](auto call) {
            try {
                call();
                QFAIL("expected a refusal");
            } catch (const db::DbError &e) {
                // The exact message names the refused table as given, so the error shows which
                // name was bad.
                QCOMPARE(QString::fromUtf8(e.what()), expected);
            }
        };
        check([&] { runTask(db->local().markPendingSync(table, QStringLiteral("x"))); });
        check([&] { runTask(db->local().getPendingSync(table)); });
        check([&] { runTask(db->local().readRow(table, QStringLiteral("x"))); });
        check([&] { runTask(db->local().markRowAttempt(table, QStringLiteral("x"))); });
        // A batch with one bad name is refused as a whole, before its good references are touched.
        check([&] {
            runTask(db->local().discardDeadLetteredRows(
                { { QStringLiteral("meal_plans"), QStringLiteral("p") }, { table, QStringLiteral("x") } }));
        });
        // Zero statements shows the name check runs before any SQL, even in the batch whose first
        // pair was valid.
        QCOMPARE(statements, 0);
        // The hook must be cleared here because it captures a local by reference that dies at
        // return.
        db->database()->setStatementHook({});
    }

    void pendingFlagsAndGivenUpRows()
    {
        auto &local = db->local();
        const QString profiles = QStringLiteral("profiles");
        runTask(local.markPendingSync(profiles, QStringLiteral("u1")));
        QCOMPARE(pendingIds(*db, profiles), QStringList { QStringLiteral("u1") });

        // markRowAttempt returns the running attempt count, which reads 1, 2, 3 here.
        for (qint64 expected = 1; expected <= 3; ++expected)
            QCOMPARE(runTask(local.markRowAttempt(profiles, QStringLiteral("u1"))), expected);
        // The advance gives the give-up a time distinct from earlier steps, and deadAt must equal
        // it.
        db->clock.advanceMs(1234);
        runTask(local.deadLetterRow(profiles, QStringLiteral("u1"), QStringLiteral("row refused")));
        QVERIFY(pendingIds(*db, profiles).isEmpty()); // given up: no longer pushed
        const QList<db::DeadLetteredRow> dead = runTask(local.getDeadLetteredRows());
        QCOMPARE(dead.size(), 1);
        // The three attempts made before the give-up are carried into the dead-letter entry.
        QCOMPARE(dead.first().attempts, 3);
        QCOMPARE(dead.first().lastError, std::optional<QString>(QStringLiteral("row refused")));
        QCOMPARE(dead.first().deadAt->toMSecsSinceEpoch(), db->clock.nowMs());

        // A cascade mark re-sends the row but keeps counting its attempts.
        runTask(local.markPendingSyncCascade(profiles, QStringLiteral("u1")));
        QCOMPARE(pendingIds(*db, profiles), QStringList { QStringLiteral("u1") });
        QCOMPARE(runTask(local.markRowAttempt(profiles, QStringLiteral("u1"))), 4);

        // A real edit lifts the mark and starts the count afresh.
        runTask(local.deadLetterRow(profiles, QStringLiteral("u1"), QString()));
        runTask(local.markPendingSync(profiles, QStringLiteral("u1")));
        QCOMPARE(pendingIds(*db, profiles), QStringList { QStringLiteral("u1") });
        QCOMPARE(runTask(local.markRowAttempt(profiles, QStringLiteral("u1"))), 1);

        runTask(local.clearPendingSync(profiles, QStringLiteral("u1")));
        QVERIFY(pendingIds(*db, profiles).isEmpty());
        // Clearing pending stamps synced_at with the clock's time in milliseconds and removes the
        // row's dead-letter entry.
        QCOMPARE(db->scalar(QStringLiteral("SELECT synced_at FROM profiles WHERE id = 'u1'")).toLongLong(),
                 db->clock.nowMs());
        QCOMPARE(count(*db, QStringLiteral("sync_dead_letters")), 0);
    }

    void brokenBookkeepingLooksEmptyAndIsLogged()
    {
        db->exec(QStringLiteral("DROP TABLE sync_dead_letters"));
        // ignoreMessage must come before each call. Each expected log starts with "[db]", the
        // method with its arguments, and "failed:".
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral(
                                 "^\\[db\\] markPendingSyncCascade\\(profiles, u1\\) failed: ")));
        runTask(db->local().markPendingSyncCascade(QStringLiteral("profiles"), QStringLiteral("u1")));
        QTest::ignoreMessage(
            QtCriticalMsg,
            QRegularExpression(QStringLiteral("^\\[db\\] getPendingSync\\(profiles\\) failed: no such "
                                              "table: sync_dead_letters")));
        // A failed read returns an empty list instead of throwing.
        QVERIFY(runTask(db->local().getPendingSync(QStringLiteral("profiles"))).isEmpty());
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^\\[db\\] countPendingRows failed: ")));
        // A failed count returns nullopt instead of a number.
        QCOMPARE(runTask(db->local().countPendingRows()), std::nullopt);
        // Counters that drive give-up decisions must fail loudly instead.
        QVERIFY_THROWS_EXCEPTION(
            db::DbError,
            runTask(db->local().markRowAttempt(QStringLiteral("profiles"), QStringLiteral("u1"))));
    }

    void queuedCalls()
    {
        auto &local = db->local();
        const QString first =
            runTask(local.enqueueRpc(QStringLiteral("set_patient_goal"),
                                     QJsonObject { { QStringLiteral("p_goal"), QStringLiteral("lose") } }));
        // The 10 ms gap orders the two calls by time.
        db->clock.advanceMs(10);
        const QString second = runTask(local.enqueueRpc(QStringLiteral("delete_nutrition_patient"), {}));
        // This raw row has an enqueued_at of 1, older than both real calls, and an array as its
        // arguments.
        db->exec(QStringLiteral(
            "INSERT INTO sync_rpc_queue (id, fn, args, enqueued_at) VALUES ('bad', 'f', '[1]', 1)"));
        // Ids are lowercase version-4 UUIDs.
        QVERIFY(QRegularExpression(
                    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(first)
                    .hasMatch());

        QList<db::QueuedRpc> queue = runTask(local.getQueuedRpcs());
        QCOMPARE(queue.size(), 3);
        // The list is oldest first, so the raw row leads.
        QCOMPARE(queue.at(0).id, QStringLiteral("bad"));
        QVERIFY(queue.at(0).args.isEmpty()); // an array is not an argument object
        QCOMPARE(queue.at(1).id, first);
        QCOMPARE(queue.at(1).args.value(QStringLiteral("p_goal")).toString(), QStringLiteral("lose"));
        // The enqueue time comes from the test clock, stored as ISO-8601 UTC text with
        // milliseconds.
        QCOMPARE(queue.at(1).enqueuedAt, QStringLiteral("2026-03-02T09:30:00.000Z"));
        QCOMPARE(queue.at(2).id, second);

        QCOMPARE(runTask(local.markRpcAttempt(first)), 1);
        QCOMPARE(runTask(local.markRpcAttempt(first)), 2);
        // An unknown id updates nothing and returns 0.
        QCOMPARE(runTask(local.markRpcAttempt(QStringLiteral("missing"))), 0);
        runTask(local.deadLetterRpc(first, QStringLiteral("P0001 not allowed")));
        runTask(local.removeQueuedRpc(QStringLiteral("bad")));
        // The dead-lettered first call and the removed raw row both drop out, leaving only second.
        queue = runTask(local.getQueuedRpcs());
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().id, second);
    }

    void pendingCounts()
    {
        auto &local = db->local();
        insertPlanTree(*db, QStringLiteral("1"), true); // four pending rows
        giveUp(*db, QStringLiteral("meal_items"), QStringLiteral("i1")); // one of them given up
        runTask(local.enqueueRpc(QStringLiteral("set_patient_goal"), {})); // one queued call
        const QString dead = runTask(local.enqueueRpc(QStringLiteral("x"), {}));
        runTask(local.deadLetterRpc(dead, QStringLiteral("gone"))); // waits for no cycle, but is unsent
        // A catalogue food marked pending is never sent (the catalogue is the server's): not
        // counted; the user's own food is.
        db->exec(QStringLiteral("INSERT INTO foods (id, name, source, pending_sync) VALUES "
                                "('f-cat', 'Apple', 'usda', 1), ('f-own', 'Stew', 'custom', 1)"));
        // Pending counts 5: three plan rows (four minus the given-up i1), one queued call and the
        // user's own food. The given-up call and the catalogue food are left out.
        QCOMPARE(runTask(local.countPendingRows()), std::optional<qint64>(5));
        // Unpushed counts 7: all four plan rows including i1, both calls including the given-up
        // one, and the user's own food.
        QCOMPARE(runTask(local.countUnpushedRows()), qint64(7));
    }

    void discardGivenUpRows()
    {
        auto &local = db->local();
        insertPlanTree(*db, QStringLiteral("Off"), false);
        insertPlanTree(*db, QStringLiteral("On"), true);
        // pOn is known to the server and carries a pending deletion.
        db->exec(QStringLiteral("UPDATE meal_plans SET deleted_at = 1700000100 WHERE id = 'pOn'"));
        giveUp(*db, QStringLiteral("meal_plans"), QStringLiteral("pOff"));
        giveUp(*db, QStringLiteral("meal_items"), QStringLiteral("iOff"));
        giveUp(*db, QStringLiteral("meal_plans"), QStringLiteral("pOn"));
        // This meal's entry has no dead_at, so it is still being retried and not given up.
        db->exec(QStringLiteral(
            "INSERT INTO sync_dead_letters (table_name, row_id, attempts) VALUES ('meals', 'mOn', 2)"));

        // The batch includes an id, "gone", that has no row, which must not fail the call.
        runTask(local.discardDeadLetteredRows({ { QStringLiteral("meal_plans"), QStringLiteral("pOff") },
                                                { QStringLiteral("meal_plans"), QStringLiteral("pOn") },
                                                { QStringLiteral("meals"), QStringLiteral("mOn") },
                                                { QStringLiteral("meal_plans"), QStringLiteral("gone") } }));

        // Created offline: the whole tree and its entries are gone.
        for (const char *table : { "meal_plans", "meal_plan_days", "meals", "meal_items" })
            QCOMPARE(count(*db, QString::fromLatin1(table), QStringLiteral("id LIKE '%Off'")), 0);
        QCOMPARE(count(*db, QStringLiteral("sync_dead_letters"), QStringLiteral("row_id LIKE '%Off'")), 0);
        // Known to the server: kept, local change and pending deletion given up.
        const db::Rows plan =
            db->select(QStringLiteral("SELECT pending_sync, deleted_at FROM meal_plans WHERE id = 'pOn'"));
        // pOn is no longer pending and its deletion is cancelled, so the server copy wins.
        QCOMPARE(plan.values.first().at(0).toInt(), 0);
        QVERIFY(plan.values.first().at(1).isNull());
        QCOMPARE(count(*db, QStringLiteral("meals"), QStringLiteral("id = 'mOn' AND pending_sync = 1")), 1);
        // Only given-up entries are discarded: the still-retried meal keeps its count.
        QCOMPARE(
            db->scalar(QStringLiteral("SELECT attempts FROM sync_dead_letters WHERE row_id = 'mOn'")).toInt(),
            2);
        QCOMPARE(count(*db, QStringLiteral("sync_dead_letters"), QStringLiteral("row_id = 'pOn'")), 0);
    }

    void discardKeepsAnUnsyncedProfile()
    {
        db->exec(QStringLiteral("UPDATE profiles SET pending_sync = 1 WHERE id = 'u1'"));
        giveUp(*db, QStringLiteral("profiles"), QStringLiteral("u1"));
        runTask(
            db->local().discardDeadLetteredRows({ { QStringLiteral("profiles"), QStringLiteral("u1") } }));
        // u1 was never synced, yet unlike an offline plan tree the profile row stays and only its
        // pending flag is cleared.
        QCOMPARE(count(*db, QStringLiteral("profiles"), QStringLiteral("id = 'u1' AND pending_sync = 0")), 1);
    }

    void retryGivenUpRows()
    {
        giveUp(*db, QStringLiteral("profiles"), QStringLiteral("u1"));
        db->exec(QStringLiteral(
            "INSERT INTO sync_dead_letters (table_name, row_id, attempts) VALUES ('meals', 'm', 3)"));
        // Only the given-up profile entry is removed. The meal entry without dead_at keeps its
        // attempts.
        runTask(db->local().retryDeadLetteredRows({ { QStringLiteral("profiles"), QStringLiteral("u1") },
                                                    { QStringLiteral("meals"), QStringLiteral("m") } }));
        QCOMPARE(count(*db, QStringLiteral("sync_dead_letters")), 1); // the live counter stays
        giveUp(*db, QStringLiteral("profiles"), QStringLiteral("u1"));
        // retryDeadLetters retries every given-up entry without taking a list.
        runTask(db->local().retryDeadLetters());
        QCOMPARE(count(*db, QStringLiteral("sync_dead_letters"), QStringLiteral("dead_at IS NOT NULL")), 0);
    }

    void purgeKeepsOtherRelationships_data()
    {
        QTest::addColumn<bool>("hasTraining");
        QTest::newRow("nutrition only") << false;
        QTest::newRow("also a training relationship") << true;
    }
    void purgeKeepsOtherRelationships()
    {
        QFETCH(bool, hasTraining);
        // The A tree belongs to u1 and the B tree to another client, which must survive the purge.
        insertPlanTree(*db, QStringLiteral("A"), true, QStringLiteral("u1"));
        insertPlanTree(*db, QStringLiteral("B"), true, QStringLiteral("other"));
        giveUp(*db, QStringLiteral("meal_items"), QStringLiteral("iA"));
        const QString pc =
            QStringLiteral("INSERT INTO professional_clients (id, professional_id, client_id, service_type, "
                           "invited_at) VALUES (?, 'pro', 'u1', ?, 1)");
        db->exec(pc, { QStringLiteral("n"), QStringLiteral("nutrition") });
        if (hasTraining)
            db->exec(pc, { QStringLiteral("t"), QStringLiteral("training") });
        db->exec(
            QStringLiteral("INSERT INTO anthropometry (id, client_id, measured_at) VALUES ('a', 'u1', 1)"));
        db->exec(QStringLiteral(
            "INSERT INTO food_logs (id, client_id, meal_type, logged_at) VALUES ('fl', 'u1', 'lunch', 1)"));
        db->exec(QStringLiteral(
            "INSERT INTO water_logs (id, client_id, amount_ml, logged_at) VALUES ('w', 'u1', 250, 1)"));

        // The purge removes u1's plans, measurements and logs, along with dead-letter entries like
        // the one for iA.
        runTask(db->local().purgePatientData(QStringLiteral("u1")));

        for (const char *table : { "meal_plans", "meal_plan_days", "meals", "meal_items" }) {
            QCOMPARE(count(*db, QString::fromLatin1(table), QStringLiteral("id LIKE '%A'")), 0);
            QCOMPARE(count(*db, QString::fromLatin1(table), QStringLiteral("id LIKE '%B'")), 1);
        }
        for (const char *table : { "anthropometry", "food_logs", "water_logs", "sync_dead_letters" })
            QCOMPARE(count(*db, QString::fromLatin1(table)), 0);
        // Only the nutrition relationship is purged. A training relationship keeps itself and the
        // profile.
        QCOMPARE(count(*db, QStringLiteral("professional_clients")), hasTraining ? 1 : 0);
        QCOMPARE(count(*db, QStringLiteral("profiles")), hasTraining ? 1 : 0);
    }

    void signOutWipe()
    {
        insertPlanTree(*db, QStringLiteral("A"), false);
        giveUp(*db, QStringLiteral("meal_plans"), QStringLiteral("pA"));
        runTask(db->local().enqueueRpc(QStringLiteral("f"), {}));
        runTask(db->local().insertInboxNotification(entry(QStringLiteral("n1"), QStringLiteral("u1"), 1)));
        runTask(db->local().advanceBackfillCursor(QStringLiteral("u1"), QDateTime::fromMSecsSinceEpoch(5)));
        runTask(db->local().setLocalOwner(QStringLiteral("u1")));
        db::PullStore pulls(db->local(), db->clock);
        // The feed state belongs to PullStore, and the wipe must clear its table too.
        runTask(pulls.saveFeedState(QStringLiteral("u1"), db::FeedState { 1, QStringLiteral("816"), 5 }));
        runTask(db->local().clearAllLocalData());
        for (const char *table :
             { "profiles", "meal_plans", "meal_items", "sync_rpc_queue", "notification_inbox",
               "notification_backfill_cursor", "sync_dead_letters", "sync_feed_state" })
            QCOMPARE(count(*db, QString::fromLatin1(table)), 0);
        // The schema and its ledger stay.
        QCOMPARE(count(*db, db::kMigrationLedger), int(host::databaseMigrations().size()));
        // The owner outlives the wipe: the next account compares itself with it.
        QCOMPARE(runTask(db->local().getLocalOwner()), std::optional<QString>(QStringLiteral("u1")));
    }

    void inboxKeepsTheNewestPerUser()
    {
        auto &local = db->local();
        // u2's entry is older than all of u1's. It stays after u1 fills up, which shows the cap is
        // per user.
        runTask(local.insertInboxNotification(entry(QStringLiteral("other"), QStringLiteral("u2"), 0)));
        // The times 1000+i make n0 the oldest of u1's entries.
        for (int i = 0; i < db::kInboxCap; ++i)
            runTask(local.insertInboxNotification(
                entry(QStringLiteral("n%1").arg(i), QStringLiteral("u1"), 1000 + i)));
        QCOMPARE(runTask(local.listInboxNotifications(QStringLiteral("u1"))).size(), db::kInboxCap);

        // One entry over the cap, with the newest time, pushes out the oldest, n0.
        runTask(local.insertInboxNotification(entry(QStringLiteral("n200"), QStringLiteral("u1"), 5000)));
        const QList<db::InboxEntry> list = runTask(local.listInboxNotifications(QStringLiteral("u1")));
        QCOMPARE(list.size(), db::kInboxCap);
        QCOMPARE(list.first().id, QStringLiteral("n200"));
        QCOMPARE(list.last().id, QStringLiteral("n1")); // n0, the oldest, was trimmed
        QCOMPARE(list.first().data.value(QStringLiteral("n")).toString(), QStringLiteral("n200"));
        QCOMPARE(runTask(local.listInboxNotifications(QStringLiteral("u2"))).size(), 1);
    }

    void inboxInsertsAreIdempotent()
    {
        auto &local = db->local();
        const QString user = QStringLiteral("u1");
        runTask(local.insertInboxNotification(entry(QStringLiteral("a"), user, 100)));
        // The second read time, 999, is ignored because the entry is already read.
        runTask(
            local.markInboxNotificationRead(user, QStringLiteral("a"), QDateTime::fromMSecsSinceEpoch(150)));
        runTask(
            local.markInboxNotificationRead(user, QStringLiteral("a"), QDateTime::fromMSecsSinceEpoch(999)));
        // Inserting the same id again keeps the existing row and its receive time of 100.
        runTask(local.insertInboxNotification(entry(QStringLiteral("a"), user, 200)));

        QList<db::InboxEntry> list = runTask(local.listInboxNotifications(user));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().receivedAt.toMSecsSinceEpoch(), 100); // the first copy stays
        QCOMPARE(list.first().readAt->toMSecsSinceEpoch(), 150); // with its first read time

        // Only ids not yet stored are inserted and returned: a exists, so b and c come back.
        const QStringList fresh = runTask(local.insertBackfilledInboxNotifications(
            user,
            { entry(QStringLiteral("a"), user, 300), entry(QStringLiteral("b"), user, 300),
              entry(QStringLiteral("c"), user, 300) }));
        QCOMPARE(fresh, (QStringList { QStringLiteral("b"), QStringLiteral("c") }));
        QVERIFY(
            runTask(local.insertBackfilledInboxNotifications(user, { entry(QStringLiteral("b"), user, 1) }))
                .isEmpty());
        // Equal times: the later insert lists first.
        list = runTask(local.listInboxNotifications(user));
        QCOMPARE(list.at(0).id, QStringLiteral("c"));
        QCOMPARE(list.at(1).id, QStringLiteral("b"));

        // Only unread entries take the new time. a keeps its 150, and c is then deleted.
        runTask(local.markAllInboxNotificationsRead(user, QDateTime::fromMSecsSinceEpoch(400)));
        runTask(local.deleteInboxNotification(user, QStringLiteral("c")));
        list = runTask(local.listInboxNotifications(user));
        QCOMPARE(list.size(), 2);
        // b at 300 lists before a at 100, newest first.
        QCOMPARE(list.at(0).readAt->toMSecsSinceEpoch(), 400);
        QCOMPARE(list.at(1).readAt->toMSecsSinceEpoch(), 150);
    }

    void inboxDataThatIsNotAnObjectReadsEmpty_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("array") << QVariant(QStringLiteral("[1,2]"));
        QTest::newRow("not json") << QVariant(QStringLiteral("{oops"));
        QTest::newRow("number") << QVariant(42);
    }
    void inboxDataThatIsNotAnObjectReadsEmpty()
    {
        QFETCH(QVariant, stored);
        // The data column gets a value that is not a JSON object, such as an array, broken text or
        // a number.
        db->exec(QStringLiteral("INSERT INTO notification_inbox (id, user_id, type, data, received_at) "
                                "VALUES ('x', 'u1', 't', ?, 1)"),
                 { stored });
        const QList<db::InboxEntry> list = runTask(db->local().listInboxNotifications(QStringLiteral("u1")));
        QCOMPARE(list.size(), 1);
        // The entry is still listed, with empty data instead of an error.
        QVERIFY(list.first().data.isEmpty());
    }

    void backfillCursorNeverMovesBack()
    {
        auto &local = db->local();
        const QString user = QStringLiteral("u1");
        QCOMPARE(runTask(local.getBackfillCursor(user)), std::nullopt);
        // 3000 and 6999 lie behind the cursor at that point and are ignored, leaving 7000.
        for (qint64 at : { 5000, 3000, 7000, 6999 })
            runTask(local.advanceBackfillCursor(user, QDateTime::fromMSecsSinceEpoch(at)));
        QCOMPARE(runTask(local.getBackfillCursor(user))->toMSecsSinceEpoch(), 7000);
        // Clearing returns the cursor to unset, not to zero.
        runTask(local.clearBackfillCursor(user));
        QCOMPARE(runTask(local.getBackfillCursor(user)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestLocalDatabase)
#include "tst_local_database.moc"
