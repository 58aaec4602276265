// The row push (batch, per-row fallback, tombstones, the settle after a push, failure
// accounting) and the replay of queued calls.

#include "support/run_task.h"
#include "support/sync/sync_harness.h"

#include <QTest>

using namespace menvo::sync;
using namespace menvo::test;
using namespace menvo::test::sync;

namespace {

// Table that most tests push; tests that call h.make() without a config still expect meals rows to
// go out, so the default harness config must push this table.
const QString kMeals = QStringLiteral("meals");
const QString kM1 = QStringLiteral("m1");
const QString kM2 = QStringLiteral("m2");
const QString kM3 = QStringLiteral("m3");

// A tombstone is a meal row with deleted_at set; a pending tombstone makes the engine send a
// delete instead of an upsert and then drop the row from the local store.
QJsonObject tombstone(const QString &id)
{
    QJsonObject row = mealRow(id);
    row.insert(QStringLiteral("deleted_at"), 1772443800);
    return row;
}

} // namespace

// Each slot builds its own SyncHarness, runs one or more syncOnce cycles to completion through
// runTask, then checks the fake backend, the fake local store, the emitted events and the logged
// lines.
class TestSyncPush : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row pairs an HTTP status and a backend error code with the two verdicts expected of it.
    // The code is trimmed and compared without regard to case, as the padded lower-case row shows.
    // Four-character codes, punctuated codes and REST-layer codes count as neither permanent nor
    // denied.
    void classification_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<bool>("denied");
        QTest::newRow("data exception") << 400 << "22P02" << true << false;
        QTest::newRow("lower case, padded") << 400 << " 22p02 " << true << false;
        QTest::newRow("string too long") << 400 << "22001" << true << false;
        QTest::newRow("not-null violation") << 400 << "23502" << true << false;
        QTest::newRow("unique violation") << 409 << "23505" << false << false;
        QTest::newRow("insufficient privilege") << 403 << "42501" << false << true;
        QTest::newRow("REST layer code") << 406 << "PGRST116" << false << false;
        QTest::newRow("four characters") << 400 << "2200" << false << false;
        QTest::newRow("punctuation") << 400 << "22-01" << false << false;
        QTest::newRow("no code") << 500 << "" << false << false;
        QTest::newRow("network") << 0 << "   " << false << false;
    }
    // The error is wrapped in an exception_ptr because that is the form in which the engine hands
    // failures to both predicates.
    void classification()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(bool, permanent);
        QFETCH(bool, denied);
        const auto error = std::make_exception_ptr(BackendError(status, code, QStringLiteral("refused")));
        QCOMPARE(isPermanentRejection(error), permanent);
        QCOMPARE(isPermissionDenied(error), denied);
    }

    // Only a BackendError is classified, so a runtime_error whose text merely looks like a code is
    // neither permanent nor denied. errorMessage still returns its text.
    void classificationIgnoresOtherErrors()
    {
        const auto error = std::make_exception_ptr(std::runtime_error("22P02"));
        QVERIFY(!isPermanentRejection(error));
        QVERIFY(!isPermissionDenied(error));
        QCOMPARE(errorMessage(error), QStringLiteral("22P02"));
    }

    // Three pending rows must go out as one upsert request, and the request's onConflict must be
    // the table's conflictTarget copied verbatim.
    void batchPushSendsOneRequestAndSettles()
    {
        SyncHarness h;
        PushTable table = plainTable(kMeals);
        table.conflictTarget = QStringLiteral("professional_id,client_id");
        SyncEngine &engine = h.make(h.config({ table }));
        for (const QString &id : { kM1, kM2, kM3 })
            h.store.addPending(kMeals, mealRow(id));

        runTask(engine.syncOnce());

        QCOMPARE(h.backend.upsertCalls.size(), 1);
        QCOMPARE(h.backend.upsertCalls[0].rows, 3);
        QCOMPARE(h.backend.upsertCalls[0].onConflict, QStringLiteral("professional_id,client_id"));
        // The remote row is compared whole, so any extra field sent with the push would make this
        // check fail.
        QCOMPARE(h.backend.row(kMeals, kM2),
                 (QJsonObject { { QStringLiteral("id"), kM2 },
                                { QStringLiteral("meal_type"), QStringLiteral("Breakfast") } }));
        QCOMPARE(h.store.pendingCount(), 0);
        QVERIFY(h.events.contains(QStringLiteral("pushed meals 3")));
        QVERIFY(h.logger.has(QStringLiteral("[sync] pushed 3 meals records")));
    }

    // A mapRow that returns nullopt skips that row only. The row is not sent, stays pending and is
    // left out of the pushed count, which is why the event below reports 1 rather than 2.
    void unmappedRowStaysPending()
    {
        SyncHarness h;
        PushTable table = plainTable(kMeals);
        table.mapRow = [](const QJsonObject &row) -> std::optional<QJsonObject> {
            if (row.value(QLatin1String("id")).toString() == QLatin1String("m2"))
                return std::nullopt;
            return row;
        };
        SyncEngine &engine = h.make(h.config({ table }));
        h.store.addPending(kMeals, mealRow(kM1));
        h.store.addPending(kMeals, mealRow(kM2));
        runTask(engine.syncOnce());
        QVERIFY(!h.store.isPending(kMeals, kM1));
        QVERIFY(h.store.isPending(kMeals, kM2));
        QVERIFY(!h.backend.hasRow(kMeals, kM2));
        QVERIFY(h.events.contains(QStringLiteral("pushed meals 1")));
    }

    // Tables are read in config order, and a table with no pending rows still emits a pushed event
    // with a count of 0.
    void tablesPushInOrderAndAnEmptyTableReportsZero()
    {
        SyncHarness h;
        SyncEngine &engine =
            h.make(h.config({ plainTable(QStringLiteral("meal_plans")), plainTable(kMeals) }));
        h.store.addPending(kMeals, mealRow(kM1));
        h.store.failEveryCall = QString(); // both tables read
        runTask(engine.syncOnce());
        QCOMPARE(h.store.calls.filter(QStringLiteral("getPendingSync")),
                 (QStringList { QStringLiteral("getPendingSync meal_plans"),
                                QStringLiteral("getPendingSync meals") }));
        QVERIFY(h.events.contains(QStringLiteral("pushed meal_plans 0")));
    }

    // A throwing mapRow fails only its own table. The exception text is logged as the line's
    // value, the table's row stays pending, the next table still pushes, and the engine's
    // lastError stays unset.
    void tableFailureDoesNotStopOtherTables()
    {
        SyncHarness h;
        PushTable broken = plainTable(QStringLiteral("meal_plans"));
        broken.mapRow = [](const QJsonObject &) -> std::optional<QJsonObject> {
            throw std::runtime_error("bad row");
        };
        SyncEngine &engine = h.make(h.config({ broken, plainTable(kMeals) }));
        h.store.addPending(QStringLiteral("meal_plans"), mealRow(QStringLiteral("p1")));
        h.store.addPending(kMeals, mealRow(kM1));
        runTask(engine.syncOnce());
        const auto *line = h.logger.find(QStringLiteral("[sync] error pushing meal_plans:"));
        QVERIFY(line);
        QCOMPARE(line->values, QStringList { QStringLiteral("bad row") });
        QVERIFY(!h.store.isPending(kMeals, kM1));
        QVERIFY(h.store.isPending(QStringLiteral("meal_plans"), QStringLiteral("p1")));
        QVERIFY(!engine.getState().lastError);
    }

    // Deletes for all tombstones are sent before the upsert of live rows. Here m1 and m3 give two
    // delete requests, then m2 gives one upsert. The m3 tombstone still disappears locally even
    // though its row was never on the server.
    void tombstonesGoFirstAndDisappearLocally()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        QStringList order;
        // Records only deletes and upserts, in the order the backend receives them.
        h.backend.onRequest = [&](FakeBackend::Op op, QString) {
            if (op == FakeBackend::Op::Delete)
                order << QStringLiteral("delete");
            else if (op == FakeBackend::Op::Upsert)
                order << QStringLiteral("upsert");
        };
        h.backend.tables[kMeals].insert(kM1, mealRow(kM1));
        h.store.addPending(kMeals, mealRow(kM2));
        h.store.addPending(kMeals, tombstone(kM1));
        h.store.addPending(kMeals, tombstone(kM3)); // never reached the server
        runTask(engine.syncOnce());
        QCOMPARE(
            order,
            (QStringList { QStringLiteral("delete"), QStringLiteral("delete"), QStringLiteral("upsert") }));
        QVERIFY(!h.backend.hasRow(kMeals, kM1));
        QVERIFY(!h.store.hasRow(kMeals, kM1));
        QVERIFY(!h.store.hasRow(kMeals, kM3));
        QVERIFY(h.events.contains(QStringLiteral("pushed meals 2")));
        QVERIFY(h.logger.has(QStringLiteral("[sync] pushed 2 meals deletes")));
        QVERIFY(h.logger.has(QStringLiteral("[sync] pushed 1 meals records")));
    }

    // Two separate harnesses cover two cases. In the first, hardDeleteRow is unavailable, so the
    // tombstone is skipped, no delete request is made and the row stays pending. In the second, a
    // tombstone with no id is skipped with its own log line.
    void tombstonesNeedHardDeleteAndAnId()
    {
        SyncHarness h;
        h.store.featureSet.hardDeleteRow = false;
        SyncEngine &engine = h.make();
        h.store.addPending(kMeals, tombstone(kM1));
        runTask(engine.syncOnce());
        QVERIFY(h.logger.has(QStringLiteral("[sync] meals has isDelete() but localStore.hardDeleteRow is "
                                            "missing — skipping tombstone push")));
        QCOMPARE(h.backend.deleteRequests, 0);
        QVERIFY(h.store.isPending(kMeals, kM1));

        SyncHarness h2;
        SyncEngine &engine2 = h2.make();
        QJsonObject noId = tombstone(QString());
        noId.remove(QStringLiteral("id"));
        // The row is put straight into the fake store's table under a key and marked pending_sync
        // by hand, so it is pending even though it carries no id.
        h2.store.tables[kMeals].insert(QStringLiteral("x"), noId);
        h2.store.tables[kMeals][QStringLiteral("x")].insert(QStringLiteral("pending_sync"), 1);
        runTask(engine2.syncOnce());
        QVERIFY(h2.logger.has(QStringLiteral("[sync] meals tombstone missing id, skipping")));
        QCOMPARE(h2.backend.deleteRequests, 0);
    }

    // Rejecting m2 makes the batch request fail, so the engine retries each row alone. That is 1
    // batch plus 3 single upserts, 4 in total. m1 and m3 settle; m2 stays pending because a 409
    // unique violation is not counted. No pushed event follows a fallback.
    void batchFailureFallsBackToPerRow()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        for (const QString &id : { kM1, kM2, kM3 })
            h.store.addPending(kMeals, mealRow(id));
        h.backend.rejectRow(kMeals, kM2,
                            BackendError(409, QStringLiteral("23505"), QStringLiteral("duplicate key")));
        runTask(engine.syncOnce());
        QCOMPARE(h.backend.upsertCalls.size(), 4);
        const auto *line =
            h.logger.find(QStringLiteral("[sync] batch upsert meals failed, falling back to per-row:"));
        QVERIFY(line);
        QCOMPARE(line->values, QStringList { QStringLiteral("duplicate key") });
        QVERIFY(!h.store.isPending(kMeals, kM1));
        QVERIFY(h.store.isPending(kMeals, kM2));
        QVERIFY(!h.store.isPending(kMeals, kM3));
        QVERIFY(h.logger.has(QStringLiteral("[sync] meals record m2 failed (not counted, will retry):")));
        QVERIFY(h.events.contains(QStringLiteral("pushError meals m2")));
        QVERIFY(!h.events.filter(QStringLiteral("pushed meals")).size());
    }

    // Rejections are counted only for data errors and permission denials, until the cap.
    void failureAccounting_data()
    {
        // Data errors are capped at 10 attempts and permission denials at 5, for tombstones as for
        // records. Conflicts, network failures and server errors are never counted.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("tombstoneRow");
        QTest::addColumn<int>("cap"); // 0: never counted
        QTest::newRow("data exception") << 400 << "22P02" << false << 10;
        QTest::newRow("not-null") << 400 << "23502" << false << 10;
        QTest::newRow("permission denied") << 403 << "42501" << false << 5;
        QTest::newRow("permission denied tombstone") << 403 << "42501" << true << 5;
        QTest::newRow("unique violation") << 409 << "23505" << false << 0;
        QTest::newRow("network") << 0 << "" << false << 0;
        QTest::newRow("server error") << 500 << "XX000" << true << 0;
    }
    // Twelve cycles run with m1 rejected every time and m2 pushed alongside it, so every cap is
    // reached within the loop.
    void failureAccounting()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(bool, tombstoneRow);
        QFETCH(int, cap);
        SyncHarness h;
        SyncEngine &engine = h.make();
        h.store.addPending(kMeals, tombstoneRow ? tombstone(kM1) : mealRow(kM1));
        h.store.addPending(kMeals, mealRow(kM2));
        h.backend.rejectRow(kMeals, kM1, BackendError(status, code, QStringLiteral("refused")));
        const QString kind = tombstoneRow ? QStringLiteral("tombstone") : QStringLiteral("record");

        for (int cycle = 1; cycle <= 12; ++cycle) {
            runTask(engine.syncOnce());
            // With cap 5, cycles 1 to 4 record attempts 1 to 4. Cycle 5 dead-letters the row, and
            // it stays dead through cycle 12.
            const bool deadNow = cap > 0 && cycle >= cap;
            QCOMPARE(h.store.deadRows.contains(FakeLocalStore::key(kMeals, kM1)), deadNow);
            if (cap > 0 && cycle < cap) {
                // The attempt count equals the cycle number, so each cycle counts exactly one
                // failure for m1.
                QCOMPARE(h.store.rowAttempts.value(FakeLocalStore::key(kMeals, kM1)), cycle);
                QVERIFY(h.logger.has(QStringLiteral("[sync] meals %1 m1 rejected (attempt %2/%3):")
                                         .arg(kind)
                                         .arg(cycle)
                                         .arg(cap)));
            }
        }
        // The row is never deleted and never cleared; other rows are unaffected.
        QVERIFY(h.store.isPending(kMeals, kM1));
        QVERIFY(!h.store.isPending(kMeals, kM2));
        if (cap > 0) {
            QCOMPARE(h.count(QStringLiteral("deadLetter meals m1")), 1);
            QCOMPARE(
                h.logger.count(QStringLiteral("[sync] meals %1 m1 exhausted %2 attempts, dead-lettering:")
                                   .arg(kind)
                                   .arg(cap)),
                1);
            QCOMPARE(h.store.deadRows.value(FakeLocalStore::key(kMeals, kM1)), QStringLiteral("refused"));
            // Set aside: no longer sent. Pushes of m1: the failed attempts only.
            QCOMPARE(h.count(QStringLiteral("pushError meals m1")), cap - 1);
        } else {
            // Uncounted failures never touch rowAttempts, and each of the 12 cycles emits both a
            // pushError and a not-counted log line.
            QVERIFY(h.store.rowAttempts.isEmpty());
            QCOMPARE(h.count(QStringLiteral("pushError meals m1")), 12);
            QCOMPARE(h.logger.count(
                         QStringLiteral("[sync] meals %1 m1 failed (not counted, will retry):").arg(kind)),
                     12);
        }
    }

    // A table an older server lacks: its rows wait uncounted, the other tables go on, and the log
    // says it once; a table that must exist is treated as any failure.
    void missingTableOnTheServer_data()
    {
        QTest::addColumn<bool>("mayBeMissing");
        QTest::addColumn<QString>("code");
        QTest::newRow("optional, undefined table") << true << QStringLiteral("42P01");
        QTest::newRow("optional, not in the schema cache") << true << QStringLiteral("PGRST205");
        QTest::newRow("required table") << false << QStringLiteral("42P01");
    }
    // Upserts to readings alone are refused with a 404 and the row's code. An optional table logs
    // once over three cycles and emits no pushError. A required table emits a pushError on every
    // cycle.
    void missingTableOnTheServer()
    {
        QFETCH(bool, mayBeMissing);
        QFETCH(QString, code);
        const QString readings = QStringLiteral("readings");
        PushTable optional = plainTable(readings);
        optional.mayBeMissing = mayBeMissing;
        SyncHarness h;
        SyncEngine &engine = h.make(h.config({ plainTable(kMeals), optional }));
        h.store.addPending(kMeals, mealRow(kM1));
        h.store.addPending(readings, mealRow(kM2));
        FakeBackend::Fault missing =
            FakeBackend::Fault::reject(404, code, QStringLiteral("relation does not exist"));
        // Targeting the fault at readings leaves the meals upsert unaffected in the same cycle.
        missing.target = readings;
        h.backend.setFault(FakeBackend::Op::Upsert, missing);

        for (int cycle = 1; cycle <= 3; ++cycle)
            runTask(engine.syncOnce());
        QVERIFY(!h.store.isPending(kMeals, kM1));
        QVERIFY(h.store.isPending(readings, kM2));
        const QString told = QStringLiteral(
            "[sync] the server has no readings table; its rows stay on this device until it does");
        QCOMPARE(h.logger.count(told), mayBeMissing ? 1 : 0);
        QCOMPARE(h.count(QStringLiteral("pushError readings m2")), mayBeMissing ? 0 : 3);

        // Once the server has the table, the waiting rows go.
        h.backend.clearFaults();
        runTask(engine.syncOnce());
        QVERIFY(!h.store.isPending(readings, kM2));
        QVERIFY(h.backend.hasRow(readings, kM2));
    }

    void accountingNeedsCountersAndSurvivesTheirFailure_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("line");
        QTest::newRow("no counters") << "noCounters"
                                     << "[sync] meals record m1 failed:";
        QTest::newRow("counting fails") << "countFails"
                                        << "[sync] failed to record push attempt for meals m1:";
        QTest::newRow("dead-letter fails") << "deadLetterFails"
                                           << "[sync] failed to dead-letter meals m1:";
    }
    // noCounters turns off markRowAttempt, and countFails makes markRowAttempt throw.
    // deadLetterFails makes dead-lettering throw after preloading attempts so that this failure
    // reaches the cap. In every setup the row stays pending, one pushError is emitted, no
    // deadLetter event follows and lastError stays unset.
    void accountingNeedsCountersAndSurvivesTheirFailure()
    {
        QFETCH(QString, setup);
        QFETCH(QString, line);
        SyncHarness h;
        if (setup == QLatin1String("noCounters"))
            h.store.featureSet.markRowAttempt = false;
        else if (setup == QLatin1String("countFails"))
            h.store.failEveryCall = QStringLiteral("markRowAttempt");
        else {
            h.store.failEveryCall = QStringLiteral("deadLetterRow");
            // Nine prior attempts plus this 22P02 rejection reach the data-error cap of 10, so the
            // dead-letter call is made and fails.
            h.store.rowAttempts.insert(FakeLocalStore::key(kMeals, kM1), 9);
        }
        SyncEngine &engine = h.make();
        h.store.addPending(kMeals, mealRow(kM1));
        h.backend.rejectRow(kMeals, kM1,
                            BackendError(400, QStringLiteral("22P02"), QStringLiteral("refused")));
        runTask(engine.syncOnce());
        // On failure the whole log is printed, to show which line came out instead.
        QVERIFY2(h.logger.has(line), qPrintable(h.logger.messages().join(u'\n')));
        QCOMPARE(h.count(QStringLiteral("pushError meals m1")), 1);
        QCOMPARE(h.count(QStringLiteral("deadLetter meals m1")), 0);
        QVERIFY(h.store.deadRows.isEmpty());
        QVERIFY(h.store.isPending(kMeals, kM1));
        QVERIFY(!engine.getState().lastError);
    }

    // A local edit that lands after the row was read for the push keeps the row pending: the
    // first version is confirmed remotely and the edit goes out next cycle.
    void editDuringPushStaysPending_data()
    {
        // atomicSettle chooses between the store's clearPendingSyncIfUnchanged and the fallback
        // that re-reads the row with readRow and compares it.
        QTest::addColumn<bool>("atomicSettle");
        QTest::addColumn<QString>("editAt"); // backend request or store operation
        QTest::newRow("atomic, edit while the request is in flight") << true << "upsert";
        QTest::newRow("atomic, edit as the settle begins") << true << "clearPendingSyncIfUnchanged";
        QTest::newRow("re-read, edit while the request is in flight") << false << "upsert";
        QTest::newRow("re-read, edit as the re-read begins") << false << "readRow";
    }
    void editDuringPushStaysPending()
    {
        QFETCH(bool, atomicSettle);
        QFETCH(QString, editAt);
        SyncHarness h;
        h.store.featureSet.clearPendingSyncIfUnchanged = atomicSettle;
        SyncEngine &engine = h.make();
        h.store.addPending(kMeals, mealRow(kM1, QStringLiteral("Breakfast")));
        h.store.addPending(kMeals, mealRow(kM2));
        bool edited = false;
        // The guard makes the edit happen once, even though the hooks can fire on every matching
        // request or call.
        auto edit = [&] {
            if (!edited)
                h.store.edit(kMeals, kM1, QStringLiteral("meal_type"), QStringLiteral("Lunch"));
            edited = true;
        };
        if (editAt == QLatin1String("upsert")) {
            h.backend.onRequest = [&](FakeBackend::Op op, QString) {
                if (op == FakeBackend::Op::Upsert)
                    edit();
            };
        } else {
            // Fires just before the named store operation runs for m1, so the edit lands between
            // the push and the settle.
            h.store.beforeCall = [&, editAt](const QString &op, const QString &, const QString &id) {
                if (op == editAt && id == kM1)
                    edit();
            };
        }

        runTask(engine.syncOnce());
        QVERIFY(edited);
        // The server holds the version that was read for the push, not the edit.
        QCOMPARE(h.backend.row(kMeals, kM1).value(QLatin1String("meal_type")).toString(),
                 QStringLiteral("Breakfast"));
        QVERIFY(h.store.isPending(kMeals, kM1));
        QVERIFY(!h.store.isPending(kMeals, kM2));
        QVERIFY(h.logger.has(
            QStringLiteral("[sync] meals m1 changed while its push was in flight; staying pending")));
        // With an atomic settle, the engine neither re-reads the row nor calls the plain
        // clearPendingSync.
        if (atomicSettle) {
            QCOMPARE(h.store.calls.filter(QStringLiteral("readRow")).size(), 0);
            QCOMPARE(h.store.calls.filter(QStringLiteral("clearPendingSync meals")).size(), 0);
        }

        // The next cycle sends the edited row and, with nothing changed this time, clears the
        // pending flag.
        runTask(engine.syncOnce());
        QCOMPARE(h.backend.row(kMeals, kM1).value(QLatin1String("meal_type")).toString(),
                 QStringLiteral("Lunch"));
        QVERIFY(!h.store.isPending(kMeals, kM1));
    }

    // Timestamps compare by the instant they name: 09:30 Z equals 10:30 at +01:00, while a
    // one-second gap does not match. A string never equals a number, and null differs from
    // undefined. rowsMatch overlooks a difference in pending_sync and synced_at only, and a
    // missing row never matches.
    void timesCompareByInstant()
    {
        QVERIFY(valuesMatch(QStringLiteral("2026-03-02T09:30:00Z"),
                            QStringLiteral("2026-03-02T10:30:00.000+01:00")));
        QVERIFY(!valuesMatch(QStringLiteral("2026-03-02T09:30:00Z"), QStringLiteral("2026-03-02T09:30:01Z")));
        QVERIFY(!valuesMatch(QStringLiteral("2026-03-02T09:30:00Z"), 1772443800));
        QVERIFY(!valuesMatch(QJsonValue(QJsonValue::Null), QJsonValue(QJsonValue::Undefined)));
        const QJsonObject pushed { { QStringLiteral("id"), kM1 },
                                   { QStringLiteral("pending_sync"), 1 },
                                   { QStringLiteral("synced_at"), QJsonValue::Null } };
        const QJsonObject settled { { QStringLiteral("id"), kM1 },
                                    { QStringLiteral("pending_sync"), 0 },
                                    { QStringLiteral("synced_at"), 12 } };
        QVERIFY(rowsMatch(pushed, settled));
        QVERIFY(!rowsMatch(pushed, std::nullopt));
    }

    // Without the atomic operation, a failed re-read is logged and the row is cleared anyway.
    void failedReReadSettlesAnyway()
    {
        SyncHarness h;
        h.store.featureSet.clearPendingSyncIfUnchanged = false;
        h.store.failEveryCall = QStringLiteral("readRow");
        SyncEngine &engine = h.make();
        h.store.addPending(kMeals, mealRow(kM1));
        runTask(engine.syncOnce());
        QVERIFY(h.logger.has(QStringLiteral("[sync] failed to re-read meals m1 after push:")));
        QVERIFY(!h.store.isPending(kMeals, kM1));
    }

    // A failed atomic settle leaves the row pending even though the server already has it; the log
    // line is the same as for a failed re-read.
    void failedAtomicSettleLeavesRowPending()
    {
        SyncHarness h;
        h.store.failEveryCall = QStringLiteral("clearPendingSyncIfUnchanged");
        SyncEngine &engine = h.make();
        h.store.addPending(kMeals, mealRow(kM1));
        runTask(engine.syncOnce());
        QVERIFY(h.logger.has(QStringLiteral("[sync] failed to re-read meals m1 after push:")));
        QVERIFY(h.store.isPending(kMeals, kM1));
        QVERIFY(h.backend.hasRow(kMeals, kM1));
    }

    // --- Replay of queued calls ---

    void failureBeforePushCountsNothingAfterPushCountsOne()
    {
        // The queued call is tried before the row push, where failure is deferred and not counted,
        // and again after it, where failure is counted. That makes 2 requests and a retry count of
        // 1 out of 5.
        SyncHarness h;
        SyncEngine &engine = h.make();
        h.store.enqueue(QStringLiteral("c1"), QStringLiteral("set_patient_goal"),
                        QStringLiteral("2026-03-01T10:00:00Z"));
        h.backend.rejectRpc(QStringLiteral("set_patient_goal"),
                            BackendError(400, QStringLiteral("P0001"), QStringLiteral("no such link")));
        runTask(engine.syncOnce());
        QCOMPARE(h.backend.rpcRequests, 2);
        const auto *deferred = h.logger.find(
            QStringLiteral("[sync] RPC set_patient_goal (c1) not ready before the push, deferring:"));
        QVERIFY(deferred);
        QCOMPARE(deferred->values, QStringList { QStringLiteral("no such link") });
        QVERIFY(h.logger.has(
            QStringLiteral("[sync] RPC set_patient_goal (c1) failed (attempt 1/5), halting drain:")));
        QCOMPARE(h.store.queued(QStringLiteral("c1"))->retries, 1);
        QCOMPARE(h.count(QStringLiteral("rpcError c1")), 1);
    }

    void replayKeepsOrderHaltsAndSetsAside()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        // Stored out of order; equal times keep the store's order.
        h.store.enqueue(QStringLiteral("c3"), QStringLiteral("set_patient_demographics"),
                        QStringLiteral("2026-03-01T10:00:02Z"));
        h.store.enqueue(QStringLiteral("c1"), QStringLiteral("set_patient_goal"),
                        QStringLiteral("2026-03-01T10:00:00Z"));
        h.store.enqueue(QStringLiteral("c2"), QStringLiteral("delete_nutrition_patient"),
                        QStringLiteral("2026-03-01T10:00:01Z"));
        h.backend.rejectRpc(QStringLiteral("delete_nutrition_patient"),
                            BackendError(400, QStringLiteral("P0001"), QStringLiteral("refused")));

        // Calls are replayed by time, so c1 succeeds, then c2 fails. The deferral before the push
        // is uncounted; c2's failure after the push is counted and halts the drain before c3.
        // rpcCalls lists only accepted calls.
        runTask(engine.syncOnce());
        QCOMPARE(h.backend.rpcCalls.size(), 1);
        QCOMPARE(h.backend.rpcCalls[0].first, QStringLiteral("set_patient_goal"));
        QCOMPARE(h.store.queuedIds(), (QStringList { QStringLiteral("c3"), QStringLiteral("c2") }));
        QCOMPARE(h.store.queued(QStringLiteral("c2"))->retries, 1);
        QCOMPARE(h.backend.rpcRequests, 3); // c1, c2 before the push, c2 after; c3 waits

        // Each cycle adds one counted failure to c2, so after cycles 2 to 4 it reaches 4, and c3
        // stays blocked behind it.
        for (int cycle = 2; cycle <= 4; ++cycle)
            runTask(engine.syncOnce());
        QCOMPARE(h.store.queued(QStringLiteral("c2"))->retries, 4);
        QCOMPARE(h.backend.rpcCalls.size(), 1);

        runTask(engine.syncOnce()); // the fifth counted failure sets c2 aside; c3 runs at once
        QVERIFY(h.logger.has(
            QStringLiteral("[sync] RPC delete_nutrition_patient (c2) exhausted 5 retries, dead-lettering:")));
        QVERIFY(h.store.queued(QStringLiteral("c2"))->dead);
        QCOMPARE(h.store.queued(QStringLiteral("c2"))->error, QStringLiteral("refused"));
        QCOMPARE(h.count(QStringLiteral("rpcDeadLetter c2")), 1);
        QCOMPARE(h.backend.rpcCalls.size(), 2);
        QCOMPARE(h.backend.rpcCalls[1].first, QStringLiteral("set_patient_demographics"));
        QCOMPARE(h.store.queuedIds(), QStringList());
        // Passing true includes dead-lettered entries; without it only live entries are listed.
        QCOMPARE(h.store.queuedIds(true), QStringList { QStringLiteral("c2") });
        QVERIFY(h.logger.has(QStringLiteral("[sync] replayed RPC set_patient_demographics (c3)")));
    }

    void replayNeedsItsOperations_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("line");
        // rpcRequests is 0 when the drain is skipped or the queue cannot be read. It is 2
        // otherwise: c1 before and after the push, with c2 never reached after the halt.
        QTest::addColumn<int>("rpcRequests");
        QTest::newRow("no removeQueuedRpc")
            << "noRemove"
            << "[sync] getQueuedRpcs is implemented but removeQueuedRpc is missing — skipping RPC drain" << 0;
        QTest::newRow("queue unreadable") << "readFails"
                                          << "[sync] failed to read RPC queue:" << 0;
        QTest::newRow("no counters") << "noCounters"
                                     << "[sync] RPC set_patient_goal (c1) failed, halting drain:" << 2;
        QTest::newRow("counting fails") << "countFails"
                                        << "[sync] failed to record RPC attempt for c1:" << 2;
        QTest::newRow("dead-letter fails") << "deadLetterFails"
                                           << "[sync] failed to dead-letter RPC c1:" << 2;
    }
    void replayNeedsItsOperations()
    {
        QFETCH(QString, setup);
        QFETCH(QString, line);
        QFETCH(int, rpcRequests);
        SyncHarness h;
        if (setup == QLatin1String("noRemove"))
            h.store.featureSet.removeQueuedRpc = false;
        else if (setup == QLatin1String("readFails"))
            h.store.failEveryCall = QStringLiteral("getQueuedRpcs");
        else if (setup == QLatin1String("noCounters"))
            h.store.featureSet.deadLetterRpc = false;
        else if (setup == QLatin1String("countFails"))
            h.store.failEveryCall = QStringLiteral("markRpcAttempt");
        else
            h.store.failEveryCall = QStringLiteral("deadLetterRpc");
        SyncEngine &engine = h.make();
        h.store.enqueue(QStringLiteral("c1"), QStringLiteral("set_patient_goal"),
                        QStringLiteral("2026-03-01T10:00:00Z"));
        h.store.enqueue(QStringLiteral("c2"), QStringLiteral("set_patient_goal"),
                        QStringLiteral("2026-03-01T10:00:01Z"));
        // c1 starts at 4 retries, so this failure is the fifth and the failing dead-letter call is
        // reached.
        if (setup == QLatin1String("deadLetterFails"))
            h.store.queue[0].retries = 4;
        h.store.addPending(kMeals, mealRow(kM1));
        // A 500 with no code still counts as an RPC attempt here, unlike a row push, or the cap
        // would not be reached.
        h.backend.rejectRpc(QStringLiteral("set_patient_goal"),
                            BackendError(500, {}, QStringLiteral("down")));

        runTask(engine.syncOnce());
        QVERIFY2(h.logger.has(line), qPrintable(h.logger.messages().join(u'\n')));
        QCOMPARE(h.backend.rpcRequests, rpcRequests);
        QVERIFY(!h.store.queued(QStringLiteral("c1"))->dead);
        QVERIFY(!h.store.isPending(kMeals, kM1)); // the push still ran
        // Queue problems never set lastError and never stop the row push.
        QVERIFY(!engine.getState().lastError);
    }
};

// Only a core application object is created, since these tests do no painting.
QTEST_GUILESS_MAIN(TestSyncPush)
#include "tst_sync_push.moc"
