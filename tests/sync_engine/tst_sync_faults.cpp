// The fault matrix: whatever the backend answers, in whichever phase, and whichever local-store
// call fails, every cycle ends, no pending work is lost or cleared without confirmation, and
// the next clean cycle converges.

#include "support/run_task.h"
#include "support/sync/sync_harness.h"

#include <QTest>

using namespace menvo::sync;
using namespace menvo::test;
using namespace menvo::test::sync;

namespace {

// Builds one fixed world per test row, then makes one sync cycle fail. The world holds an edited
// meal row, a tombstoned meal the backend still holds, and a queued function call. The failure is
// either a backend fault in one operation or in the pull callback, or a failure of the i-th
// local-store call. After the failed cycle, checkNothingLost asserts the world is still
// consistent. The fault is then cleared, a clean cycle runs and checkConverged asserts it reached
// the end state. World owns the harness and the pull fault switch, and its two check methods are
// the assertions both test functions share.
const QString kMeals = QStringLiteral("meals");
const QString kEdited = QStringLiteral("m1");
const QString kDeleted = QStringLiteral("t1");
const QString kCall = QStringLiteral("c1");
const QString kFn = QStringLiteral("set_patient_goal");

// The part of the cycle a fault targets; backendFaults maps the first four to a FakeBackend::Op
// and routes Pull to World::pull instead.
enum class Phase
{
    User,
    Replay,
    Delete,
    Upsert,
    Pull
};

// One fresh engine, store and backend with the same pending work, rebuilt for every row or loop
// iteration so no state leaks between them.
struct World
{
    SyncHarness h;
    FakeBackend::Fault pullFault;
    // When false, pull() only counts and returns; backendFaults sets it for the Pull phase and
    // clears it before the clean cycle.
    bool pullFaulty = false;
    // A hang-kind pull waits on this gate; backendFaults fires it only after the clean cycle, so
    // the abandoned pull finishes late.
    OneShot pullGate;
    int pulls = 0;

    explicit World(bool atomicSettle)
    {
        // Selects whether the store offers clearPendingSyncIfUnchanged; localStoreFailsItsIthCall
        // runs both settings, backendFaults only the atomic one.
        h.store.featureSet.clearPendingSyncIfUnchanged = atomicSettle;
        SyncEngineConfig c = h.config();
        // Replaces the harness pull with World::pull, so pull-phase faults are driven from here
        // rather than by FakeBackend.
        c.pull = [this](QString) -> QCoro::Task<void> { return pull(); };
        h.make(c);
        h.store.addPending(kMeals, mealRow(kEdited, QStringLiteral("Dinner")));
        // The tombstone is the same row shape with deleted_at set, and the backend still holds the
        // row, so the delete must reach it.
        QJsonObject tomb = mealRow(kDeleted);
        tomb.insert(QStringLiteral("deleted_at"), 1772443800);
        h.store.addPending(kMeals, tomb);
        h.backend.tables[kMeals].insert(kDeleted, mealRow(kDeleted));
        h.store.enqueue(kCall, kFn, QStringLiteral("2026-03-01T10:00:00Z"),
                        { { QStringLiteral("p_goal"), QStringLiteral("lose") } });
    }

    QCoro::Task<void> pull()
    {
        ++pulls;
        if (!pullFaulty)
            co_return;
        switch (pullFault.kind) {
        case FakeBackend::Fault::Kind::Reject:
            throw BackendError(pullFault.httpStatus, pullFault.code, pullFault.message);
        case FakeBackend::Fault::Kind::Malformed:
            throw std::runtime_error("unreadable response body");
        case FakeBackend::Fault::Kind::Hang: {
            // A hang suspends the pull here until the gate fires; no other kind waits.
            OneShot gate = pullGate;
            co_await gate;
        }
        }
    }

    // Nothing is cleared without confirmation and nothing pending is lost.
    void checkNothingLost() const
    {
        const FakeLocalStore &s = h.store;
        const FakeBackend &b = h.backend;
        QVERIFY(s.hasRow(kMeals, kEdited));
        // An edited row that is no longer pending must have reached the backend with its edited
        // value.
        if (!s.isPending(kMeals, kEdited))
            QCOMPARE(b.row(kMeals, kEdited).value(QLatin1String("meal_type")).toString(),
                     QStringLiteral("Dinner"));
        // The tombstone may only vanish locally once the backend row is gone too; while it remains
        // locally it must still be pending.
        if (!s.hasRow(kMeals, kDeleted))
            QVERIFY(!b.hasRow(kMeals, kDeleted));
        else
            QVERIFY(s.isPending(kMeals, kDeleted));
        // Queued calls are replayed at least once (they are safe to repeat): a call whose
        // answer was lost, or whose removal failed, runs again.
        if (!s.queued(kCall))
            QVERIFY(!b.rpcCalls.isEmpty());
        // Every replayed call must be the queued function, however often it ran.
        for (const auto &call : b.rpcCalls)
            QCOMPARE(call.first, kFn);
        // A fault must never dead-letter a row or the queued call; both must stay retryable.
        QVERIFY(s.deadRows.isEmpty());
        QVERIFY(s.queued(kCall) == nullptr || !s.queued(kCall)->dead);
    }

    void checkConverged() const
    {
        // After a clean cycle: no error, a recorded sync time, nothing pending, the tombstone gone
        // on both sides, the edit on the backend, the queue drained and at least one call made.
        QVERIFY(!h.engine->getState().lastError);
        QVERIFY(h.engine->getState().lastSyncAt);
        QCOMPARE(h.store.pendingCount(), 0);
        QVERIFY(!h.store.hasRow(kMeals, kDeleted));
        QVERIFY(!h.backend.hasRow(kMeals, kDeleted));
        QCOMPARE(h.backend.row(kMeals, kEdited).value(QLatin1String("meal_type")).toString(),
                 QStringLiteral("Dinner"));
        QVERIFY(h.store.queue.isEmpty());
        QVERIFY(!h.backend.rpcCalls.isEmpty());
    }
};

} // namespace

class TestSyncFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Builds the cross product of five phases and ten answers, 50 rows named like "upsert 409".
    void backendFaults_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");

        const QList<QPair<const char *, Phase>> phases { { "user", Phase::User },
                                                         { "replay", Phase::Replay },
                                                         { "delete", Phase::Delete },
                                                         { "upsert", Phase::Upsert },
                                                         { "pull", Phase::Pull } };
        struct Answer
        {
            const char *name;
            FakeBackend::Fault::Kind kind;
            int status;
            const char *code;
        };
        using K = FakeBackend::Fault::Kind;
        // Eight HTTP rejections with error codes, a 200 whose body cannot be read, and a hang with
        // status 0.
        const QList<Answer> answers {
            { "400", K::Reject, 400, "22P02" },          { "401", K::Reject, 401, "PGRST301" },
            { "403", K::Reject, 403, "42501" },          { "404", K::Reject, 404, "PGRST205" },
            { "409", K::Reject, 409, "23505" },          { "429", K::Reject, 429, "" },
            { "500", K::Reject, 500, "XX000" },          { "503", K::Reject, 503, "" },
            { "malformed body", K::Malformed, 200, "" }, { "hang", K::Hang, 0, "" }
        };
        for (const auto &phase : phases) {
            for (const Answer &a : answers) {
                QTest::addRow("%s %s", phase.first, a.name)
                    << int(phase.second) << int(a.kind) << a.status << QString::fromLatin1(a.code);
            }
        }
    }
    void backendFaults()
    {
        QFETCH(int, phase);
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, code);
        World w(true);
        FakeBackend::Fault fault;
        fault.kind = FakeBackend::Fault::Kind(kind);
        fault.httpStatus = status;
        fault.code = code;
        fault.message = QStringLiteral("answered %1").arg(status);

        switch (Phase(phase)) {
        case Phase::User:
            w.h.backend.setFault(FakeBackend::Op::User, fault);
            break;
        case Phase::Replay:
            w.h.backend.setFault(FakeBackend::Op::Rpc, fault);
            break;
        case Phase::Delete:
            w.h.backend.setFault(FakeBackend::Op::Delete, fault);
            break;
        case Phase::Upsert:
            w.h.backend.setFault(FakeBackend::Op::Upsert, fault);
            break;
        case Phase::Pull:
            w.pullFault = fault;
            w.pullFaulty = true;
            break;
        }

        // done is checked only after the clock jump, so even with a hung request the cycle must
        // end on its own time bounds.
        auto done = watch(w.h.engine->syncOnce());
        w.h.clock.advance(120000); // past every bound
        QVERIFY(*done);
        QVERIFY(!w.h.engine->getState().isSyncing);
        w.checkNothingLost();
        // QVERIFY inside World only returns from the check method, so the test stops here itself
        // once a check failed.
        if (QTest::currentTestFailed())
            return;

        // Removes every fault and the pull switch before a cycle that must converge.
        w.h.backend.clearFaults();
        w.pullFaulty = false;
        runTask(w.h.engine->syncOnce());
        w.checkConverged();
        if (QTest::currentTestFailed())
            return;

        // Abandoned requests that finish late change nothing that matters.
        w.h.backend.releaseHung();
        // Lets a hung pull from the first cycle resume after convergence; the converged state must
        // hold and no error may surface.
        w.pullGate.fire();
        w.checkNothingLost();
        QVERIFY(!w.h.engine->getState().lastError);
    }

    // Fails the i-th local-store call of a cycle, for every i the cycle reaches.
    void localStoreFailsItsIthCall_data()
    {
        // Both settle strategies face every failure point.
        QTest::addColumn<bool>("atomicSettle");
        QTest::newRow("atomic settle") << true;
        QTest::newRow("re-read then clear") << false;
    }
    void localStoreFailsItsIthCall()
    {
        QFETCH(bool, atomicSettle);
        // Highest call index that the cycle reached and that was failed.
        int reached = 0;
        // Open-ended: each iteration builds a fresh World and fails call i, stopping once a cycle
        // makes fewer than i calls.
        for (int i = 1;; ++i) {
            World w(atomicSettle);
            w.h.store.failAtCall = i;
            runTask(w.h.engine->syncOnce());
            QVERIFY(!w.h.engine->getState().isSyncing);
            if (w.h.store.callCount < i)
                break; // the cycle makes fewer calls: every one has been failed once
            reached = i;
            w.checkNothingLost();
            // calls lists the store calls in order, so index i - 1 names the one that was failed.
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(
                    QStringLiteral("after failing call %1 (%2)").arg(i).arg(w.h.store.calls.value(i - 1))));

            // Same world with failures off: the next cycle must converge from whatever the failed
            // cycle left.
            w.h.store.failAtCall = 0;
            runTask(w.h.engine->syncOnce());
            w.checkConverged();
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("no convergence after failing call %1 (%2)")
                                     .arg(i)
                                     .arg(w.h.store.calls.value(i - 1))));
        }
        // Queue read, call removal, pending read, tombstone delete, settle, ...
        QVERIFY(reached >= 5);
    }
};

// Runs the tests under a core application without a GUI.
QTEST_GUILESS_MAIN(TestSyncFaults)
#include "tst_sync_faults.moc"
