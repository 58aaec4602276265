// The cycle and its scheduling: configuration checks, phase order, the no-user path, the
// deadline, follow-up requests, stop, connectivity and the periodic timer.

#include "support/run_task.h"
#include "support/sync/sync_harness.h"

#include <QTest>
#include <cmath>
#include <limits>

using namespace menvo::sync;
using namespace menvo::test;
using namespace menvo::test::sync;

namespace {

// This row id and table name are shared by the tests that push one pending meal.
const QString kM1 = QStringLiteral("m1");
const QString kMeals = QStringLiteral("meals");

// errorMessage reduces the state's lastError to the text the tests compare.
QString lastErrorText(const SyncEngine &engine)
{
    return errorMessage(engine.getState().lastError);
}

} // namespace

class TestSyncEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void configValidation_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("label");
        // An empty expected value means make must not throw, so thrown stays empty and the
        // comparison holds.
        QTest::addColumn<QString>("expected"); // empty: accepted

        // NaN and infinity check both the range tests and how those values are printed in the
        // message: "NaN" and "Infinity".
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("interval zero") << "intervalMs" << 0.0 << "sync"
                                       << "[sync] intervalMs must be a positive number (got 0)";
        QTest::newRow("interval NaN") << "intervalMs" << nan << "sync"
                                      << "[sync] intervalMs must be a positive number (got NaN)";
        // 0.5 is accepted, so the check is for a positive value, not a whole one.
        QTest::newRow("interval fraction ok") << "intervalMs" << 0.5 << "sync"
                                              << "";
        // The label sets the bracketed prefix of the message.
        QTest::newRow("user fetch negative")
            << "userFetchTimeoutMs" << -5.0 << "quillane-desktop-sync"
            << "[quillane-desktop-sync] userFetchTimeoutMs must be a positive number (got -5)";
        // Debounce alone may be zero, hence ">= 0" in its message, while the other fields must be
        // positive.
        QTest::newRow("debounce negative") << "connectivityDebounceMs" << -1.0 << "sync"
                                           << "[sync] connectivityDebounceMs must be >= 0 (got -1)";
        QTest::newRow("debounce zero ok") << "connectivityDebounceMs" << 0.0 << "sync"
                                          << "";
        // Infinity is not below zero, yet it is still rejected with the ">= 0" message.
        QTest::newRow("debounce infinite") << "connectivityDebounceMs" << inf << "sync"
                                           << "[sync] connectivityDebounceMs must be >= 0 (got Infinity)";
        QTest::newRow("cycle timeout infinite")
            << "cycleTimeoutMs" << inf << "sync"
            << "[sync] cycleTimeoutMs must be a positive number (got Infinity)";
        // A negative fraction fails like any other negative value, and is printed as -0.25.
        QTest::newRow("cycle timeout fraction")
            << "cycleTimeoutMs" << -0.25 << "sync"
            << "[sync] cycleTimeoutMs must be a positive number (got -0.25)";
    }
    void configValidation()
    {
        QFETCH(QString, field);
        QFETCH(double, value);
        QFETCH(QString, label);
        QFETCH(QString, expected);
        SyncHarness h;
        SyncEngineConfig c = h.config();
        c.label = label;
        // Any field name not matched falls through to cycleTimeoutMs.
        if (field == QLatin1String("intervalMs"))
            c.intervalMs = value;
        else if (field == QLatin1String("userFetchTimeoutMs"))
            c.userFetchTimeoutMs = value;
        else if (field == QLatin1String("connectivityDebounceMs"))
            c.connectivityDebounceMs = value;
        else
            c.cycleTimeoutMs = value;
        QString thrown;
        try {
            h.make(c);
        } catch (const SyncConfigError &e) {
            thrown = QString::fromUtf8(e.what());
        }
        QCOMPARE(thrown, expected);
    }

    void configNeedsTablesOrPull()
    {
        SyncHarness h;
        // config({}) gives no push tables and no pull, the one combination make must refuse.
        SyncEngineConfig c = h.config({});
        QVERIFY_THROWS_EXCEPTION(SyncConfigError, h.make(c));
        // The exception is raised again to read its message, which QVERIFY_THROWS_EXCEPTION does
        // not expose.
        try {
            h.make(c);
        } catch (const SyncConfigError &e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("[sync] config must provide at least one pushTable or a pull handler"));
        }
        // A config with no push tables is accepted once a pull handler exists.
        c.pull = [](QString) -> QCoro::Task<void> { co_return; };
        h.make(c); // a pull alone is enough
    }

    void cycleRunsPhasesInOrder()
    {
        SyncHarness h;
        QStringList order;
        // The user lookup is left out of the order, so only the three phases are recorded.
        h.backend.onRequest = [&](FakeBackend::Op op, QString target) {
            if (op != FakeBackend::Op::User)
                order << target;
        };
        SyncEngineConfig c = h.config();
        // The pull receives the id of the user the cycle found, "user-1" here.
        c.pull = [&order](QString user) -> QCoro::Task<void> {
            order << QStringLiteral("pull:") + user;
            co_return;
        };
        SyncEngine &engine = h.make(c);
        QList<SyncState> seen;
        engine.subscribe([&](const SyncState &s) { seen << s; });
        h.store.addPending(kMeals, mealRow(kM1));
        h.store.enqueue(QStringLiteral("c1"), QStringLiteral("set_patient_goal"),
                        QStringLiteral("2026-03-01T10:00:00Z"));

        runTask(engine.syncOnce());

        // Queued calls are replayed before any table is pushed, and the pull runs last, after
        // both.
        QCOMPARE(order,
                 (QStringList { QStringLiteral("set_patient_goal"), kMeals, QStringLiteral("pull:user-1") }));
        QCOMPARE(h.events.first(), QStringLiteral("start"));
        QCOMPARE(h.events.last(), QStringLiteral("success"));
        // Exactly two states reach listeners: one as the cycle begins, one as it ends.
        QCOMPARE(seen.size(), 2);
        QVERIFY(seen[0].isSyncing);
        // The first state of the first cycle has no previous sync time.
        QVERIFY(!seen[0].lastSyncAt);
        QVERIFY(!seen[1].isSyncing);
        // lastSyncAt is stamped at the end of the cycle from the injected clock.
        QCOMPARE(seen[1].lastSyncAt, h.clock.now());
        QVERIFY(!seen[1].lastError);
        QVERIFY(h.logger.has(QStringLiteral("[sync] sync completed")));
        QVERIFY(!h.store.isPending(kMeals, kM1));
        // Everything replayed at once: the queue is read once, no second replay.
        QCOMPARE(h.store.calls.count(QStringLiteral("getQueuedRpcs")), 1);
    }

    void noUserSkipsWithoutTouchingHistory()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        runTask(engine.syncOnce());
        const auto firstSync = engine.getState().lastSyncAt;
        QVERIFY(firstSync);

        // With no current user, the next cycle takes the no-user path.
        h.backend.user.reset();
        h.store.addPending(kMeals, mealRow(kM1));
        // The clock moves on 60000 so that any rewrite of lastSyncAt would show as a different
        // value.
        h.clock.advance(60000);
        runTask(engine.syncOnce());

        QCOMPARE(engine.getState().lastSyncAt, firstSync);
        QVERIFY(!engine.getState().lastError);
        QVERIFY(h.logger.has(QStringLiteral("[sync] no user logged in, skipping sync")));
        QCOMPARE(h.count(QStringLiteral("noUser")), 1);
        // The skipped cycle reports noUser instead of success, so the only success is the first
        // cycle's.
        QCOMPARE(h.count(QStringLiteral("success")), 1);
        QVERIFY(h.store.isPending(kMeals, kM1)); // nothing was pushed
        QVERIFY(h.backend.upsertCalls.isEmpty());
    }

    // A hung request ends the cycle at its bound; the cycle after it runs normally, and the
    // abandoned request finishing late changes nothing.
    void hungCallEndsCycleAtDeadline_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<qint64>("boundMs");
        QTest::addColumn<QString>("message");
        // The user lookup has its own 5000 bound, while replay and push each time out at 120000.
        QTest::newRow("current user") << int(FakeBackend::Op::User) << qint64(5000)
                                      << "[sync] supabase.auth.getUser timed out after 5000ms";
        QTest::newRow("replay") << int(FakeBackend::Op::Rpc) << qint64(120000)
                                << "[sync] rpc drain timed out after 120000ms";
        QTest::newRow("push") << int(FakeBackend::Op::Upsert) << qint64(120000)
                              << "[sync] push timed out after 120000ms";
    }
    void hungCallEndsCycleAtDeadline()
    {
        QFETCH(int, op);
        QFETCH(qint64, boundMs);
        QFETCH(QString, message);
        SyncHarness h;
        SyncEngine &engine = h.make();
        h.store.addPending(kMeals, mealRow(kM1));
        h.store.enqueue(QStringLiteral("c1"), QStringLiteral("set_patient_goal"),
                        QStringLiteral("2026-03-01T10:00:00Z"));
        // The chosen operation never answers until releaseHung is called.
        h.backend.setFault(FakeBackend::Op(op), FakeBackend::Fault::hang());

        // watch flips its shared bool once the cycle's task completes.
        auto done = watch(engine.syncOnce());
        // One millisecond short of the bound, the cycle is still running.
        h.clock.advance(boundMs - 1);
        QVERIFY(!*done);
        QVERIFY(engine.getState().isSyncing);
        h.clock.advance(1);
        QVERIFY(*done);
        QVERIFY(!engine.getState().isSyncing);
        QCOMPARE(lastErrorText(engine), message);
        const auto *failed = h.logger.find(QStringLiteral("[sync] sync failed:"));
        QVERIFY(failed);
        QCOMPARE(failed->values, QStringList { message });
        QCOMPARE(h.count(QStringLiteral("error")), 1);
        // A timed-out cycle leaves the row pending for the next one.
        QVERIFY(h.store.isPending(kMeals, kM1));

        // The next cycle runs while the abandoned request still hangs.
        h.backend.clearFaults();
        runTask(engine.syncOnce());
        QVERIFY(!engine.getState().lastError);
        QVERIFY(!h.store.isPending(kMeals, kM1));
        QVERIFY(h.store.queuedIds().isEmpty());
        // The abandoned request is still outstanding while the new cycle completes.
        QCOMPARE(h.backend.hungRequests(), 1);

        // The late answer from the abandoned request must not reopen the cycle, set an error or
        // touch the pushed row.
        h.backend.releaseHung();
        QCOMPARE(h.backend.hungRequests(), 0);
        QVERIFY(!engine.getState().isSyncing);
        QVERIFY(!engine.getState().lastError);
        QVERIFY(!h.store.isPending(kMeals, kM1));
        // Releasing the hung request starts no extra cycle.
        QCOMPARE(h.count(QStringLiteral("start")), 2);
    }

    void hungPullEndsCycleAtDeadline()
    {
        SyncHarness h;
        SyncEngineConfig c = h.config();
        // A shorter cycle bound, so the pull's deadline is the one reached.
        c.cycleTimeoutMs = 30000;
        OneShot gate;
        c.pull = [gate](QString) -> QCoro::Task<void> {
            // The gate is copied into the coroutine frame: a coroutine lambda's captures belong to
            // the lambda object, which may be gone by the time the co_await resumes.
            OneShot g = gate;
            co_await g;
        };
        SyncEngine &engine = h.make(c);
        // A zero advance runs anything already due before the cycle starts.
        h.clock.advance(0);
        auto done = watch(engine.syncOnce());
        h.clock.advance(29999);
        QVERIFY(!*done);
        h.clock.advance(1);
        QVERIFY(*done);
        QCOMPARE(lastErrorText(engine), QStringLiteral("[sync] pull timed out after 30000ms"));
        // A timed-out pull records no successful sync time.
        QVERIFY(!engine.getState().lastSyncAt);
        // The pull is released only after its deadline. Its late end must still not count as a
        // sync.
        gate.fire();
        QVERIFY(!engine.getState().lastSyncAt);
    }

    void tenRequestsDuringCycleMakeOneFollowUp()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        // Only one user request hangs, so the follow-up cycle can finish.
        h.backend.setFault(FakeBackend::Op::User, FakeBackend::Fault::hang(1));
        auto first = watch(engine.syncOnce());
        QList<std::shared_ptr<bool>> requests;
        // Ten requests arrive while the first cycle is blocked, and none of them starts a cycle.
        for (int i = 0; i < 10; ++i)
            requests << watch(engine.syncOnce());
        QCOMPARE(h.count(QStringLiteral("start")), 1);

        h.backend.releaseHung();
        QVERIFY(*first);
        for (const auto &r : requests)
            QVERIFY(*r);
        // All ten are answered by a single follow-up, one cycle after the first: two starts, two
        // user lookups.
        QCOMPARE(h.count(QStringLiteral("start")), 2);
        QCOMPARE(h.count(QStringLiteral("success")), 2);
        QCOMPARE(h.backend.userRequests, 2);
    }

    void stopInvalidatesQueuedFollowUp()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        engine.start();
        QCOMPARE(h.count(QStringLiteral("start")), 1);
        h.backend.setFault(FakeBackend::Op::User, FakeBackend::Fault::hang(1));
        // Running counts from the initial cycle: one start before this call, two after.
        auto cycle = watch(engine.syncOnce()); // queued behind nothing: runs and hangs
        QCOMPARE(h.count(QStringLiteral("start")), 2);
        auto followUp = watch(engine.syncOnce());
        engine.stop();
        // stop() does not release a waiting request early. It completes only when the cycle in
        // flight ends.
        QVERIFY(!*followUp); // it completes when the cycle in flight ends, not before

        h.backend.releaseHung();
        QVERIFY(*cycle);
        QVERIFY(*followUp);
        // The follow-up was dropped by stop(), so no third cycle starts.
        QCOMPARE(h.count(QStringLiteral("start")), 2);
        QVERIFY(!engine.getState().isRunning);
    }

    // A cycle in flight at stop() belongs to the stopped run (the signed-out account): the next
    // run does not join it, and its end counts neither as a sync nor as an error of the new run.
    void aNewRunGetsItsOwnFirstCycle()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        h.backend.setFault(FakeBackend::Op::User, FakeBackend::Fault::hang(1));
        // start() runs an initial cycle at once, and here that cycle hangs.
        engine.start(); // its first cycle hangs
        QCOMPARE(h.count(QStringLiteral("start")), 1);
        engine.stop();
        engine.start();
        // The restarted run's first cycle waits behind the old one rather than joining it, so no
        // new start yet.
        QCOMPARE(h.count(QStringLiteral("start")), 1); // waits behind the old cycle, not in it
        auto requested = watch(engine.syncOnce());

        h.backend.releaseHung();
        QVERIFY(*requested);
        QCOMPARE(h.count(QStringLiteral("start")), 2);
        // The old cycle's end is not counted; the one success is the new run's own cycle.
        QCOMPARE(h.count(QStringLiteral("success")), 1); // the new run's cycle only
        QVERIFY(engine.getState().lastSyncAt);
        // Two lookups: one by the old cycle, one by the new run's cycle.
        QCOMPARE(h.backend.userRequests, 2);
        engine.stop();
    }

    void joinsCycleInFlight()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        h.backend.setFault(FakeBackend::Op::User, FakeBackend::Fault::hang(1));
        auto first = watch(engine.syncOnce());
        // syncIfConnected joins the cycle in flight instead of queueing another; a single start
        // shows this.
        auto joined = watch(engine.syncIfConnected());
        h.backend.releaseHung();
        QVERIFY(*first);
        QVERIFY(*joined);
        QCOMPARE(h.count(QStringLiteral("start")), 1);
    }

    void connectivityFlappingYieldsOneCycle()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        engine.start();
        QCOMPARE(h.count(QStringLiteral("start")), 1); // the initial cycle
        // Each loop takes 300 ms, so the last online report comes at 1000 and the loop ends at
        // 1200.
        for (int i = 0; i < 4; ++i) {
            h.connectivity.goOffline();
            h.clock.advance(100);
            h.connectivity.goOnline();
            h.clock.advance(200);
        }
        // Going offline does not cancel the wait that the last online report started.
        h.connectivity.goOffline();
        // At 1999 it is 999 ms after the last online report, one short of the 1000 debounce.
        h.clock.advance(799);
        QCOMPARE(h.count(QStringLiteral("start")), 1);
        h.clock.advance(1);
        QCOMPARE(h.count(QStringLiteral("start")), 2);
        QCOMPARE(h.logger.count(QStringLiteral("[sync] connectivity restored (debounced 1000ms), syncing")),
                 1);
        // No further cycle follows within 10000, well inside the periodic interval.
        h.clock.advance(10000);
        QCOMPARE(h.count(QStringLiteral("start")), 2);
    }

    void connectivityWithoutDebounceSyncsAtOnce()
    {
        SyncHarness h;
        SyncEngineConfig c = h.config();
        // With a debounce of zero, a connectivity report syncs at once, with no timer.
        c.connectivityDebounceMs = 0;
        SyncEngine &engine = h.make(c);
        engine.start();
        h.connectivity.goOnline();
        QCOMPARE(h.count(QStringLiteral("start")), 2);
        QVERIFY(h.logger.has(QStringLiteral("[sync] connectivity restored, syncing")));
    }

    void periodicTimerSyncsOnlyWhenOnline()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        engine.start();
        // The periodic interval is 300000: nothing at 299999, a cycle at 300000.
        h.clock.advance(299999);
        QCOMPARE(h.count(QStringLiteral("start")), 1);
        h.clock.advance(1);
        QCOMPARE(h.count(QStringLiteral("start")), 2);
        // This changes only the polled state, with no change event. The timer tick must find out
        // on its own that there is no internet.
        h.connectivity.state = { true, false }; // connected, no internet; no change event
        h.clock.advance(300000);
        QCOMPARE(h.count(QStringLiteral("start")), 2);
        QCOMPARE(h.logger.count(QStringLiteral("[sync] offline, skipping sync")), 1);
    }

    void startIsIdempotentAndStopDetaches()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        QList<bool> running;
        engine.subscribe([&](const SyncState &s) { running << s.isRunning; });
        engine.start();
        // A second start() adds no cycle and no second connectivity listener.
        engine.start();
        QCOMPARE(h.count(QStringLiteral("start")), 1);
        QCOMPARE(h.connectivity.listenerCount(), 1);
        QVERIFY(engine.getState().isRunning);

        engine.stop();
        QVERIFY(!engine.getState().isRunning);
        QCOMPARE(running.last(), false);
        QCOMPARE(h.connectivity.listenerCount(), 0);
        // stop() removes the listener and cancels every timer, so neither a connectivity report
        // nor an hour of clock time starts a cycle.
        QCOMPARE(h.clock.activeTimers(), 0);
        h.connectivity.goOnline();
        h.clock.advance(3600000);
        QCOMPARE(h.count(QStringLiteral("start")), 1);

        // A new start() runs its initial cycle at once; lastSyncAt from before the stop is kept.
        engine.start(); // resumes
        QCOMPARE(h.count(QStringLiteral("start")), 2);
        QVERIFY(engine.getState().lastSyncAt);
    }

    void initialSyncFailureIsLogged()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        // The connectivity query made by the initial sync fails.
        h.connectivity.failFetch = true;
        engine.start();
        const auto *line = h.logger.find(QStringLiteral("[sync] initial sync failed:"));
        QVERIFY(line);
        QCOMPARE(line->values, QStringList { QStringLiteral("connectivity query failed") });
        // The failure is logged with its message, and the engine stays running.
        QVERIFY(engine.getState().isRunning);
    }

    void throwingListenerDoesNotStopOthers()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        // This listener throws on every notification. The engine must log it and go on to the next
        // listener.
        engine.subscribe([](const SyncState &) { throw std::runtime_error("listener bug"); });
        int calls = 0;
        auto remove = engine.subscribe([&](const SyncState &) { ++calls; });
        runTask(engine.syncOnce());
        // Two notifications per cycle, as the order test shows, both reach the second listener
        // despite the first.
        QCOMPARE(calls, 2);
        QCOMPARE(h.logger.count(QStringLiteral("[sync] state listener threw")), 2);
        // The function that subscribe returns removes that listener, so the next cycle reaches it
        // no more.
        remove();
        runTask(engine.syncOnce());
        QCOMPARE(calls, 2);
    }

    void resetForgetsListenersAndHistory()
    {
        SyncHarness h;
        SyncEngine &engine = h.make();
        int calls = 0;
        engine.subscribe([&](const SyncState &) { ++calls; });
        // The user lookup is rejected with status 503, so the first cycle ends with lastError set.
        h.backend.setFault(FakeBackend::Op::User,
                           FakeBackend::Fault::reject(503, {}, QStringLiteral("down")));
        runTask(engine.syncOnce());
        QVERIFY(engine.getState().lastError);
        h.backend.clearFaults();
        runTask(engine.syncOnce());
        QVERIFY(engine.getState().lastSyncAt);
        const int before = calls;
        // reset clears both lastSyncAt and lastError and drops every listener.
        engine.reset();
        QVERIFY(!engine.getState().lastSyncAt);
        QVERIFY(!engine.getState().lastError);
        runTask(engine.syncOnce());
        // Listeners subscribed before reset get nothing from later cycles.
        QCOMPARE(calls, before);
    }
};

// Q_OBJECT in this file needs its moc output included at the end.
QTEST_GUILESS_MAIN(TestSyncEngine)
#include "tst_sync_engine.moc"
