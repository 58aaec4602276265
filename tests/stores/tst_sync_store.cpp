// SyncStore: the display state and its text, grouping by table and patient, given-up queued
// calls among the set-aside changes, the copied details, the pending count's last request
// winning, lists read again after a failed retry or discard, and the reset between accounts.

#include "i18n/translator.h"
#include "stores/sync_store.h"
#include "support/fake_connectivity.h"
#include "support/idle_sync_service.h"
#include "support/temp_database.h"

#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorofuture.h>

using namespace menvo;
using menvo::test::runTask;
using stores::SyncEntry;
using stores::SyncStore;

namespace {

// Maps c1 to a full name and c2 to an email, and gives nullopt for every other id. This covers
// both kinds of display name and a patient that is not loaded.
std::optional<QString> lookupName(const QString &subjectId)
{
    if (subjectId == QLatin1String("c1"))
        return QStringLiteral("Ana Ruiz");
    if (subjectId == QLatin1String("c2"))
        return QStringLiteral("bo@example.com");
    return std::nullopt;
}

// A zero deadAtMs gives no time (nullopt). Any other value is read as milliseconds since the epoch
// in UTC.
SyncEntry setAside(const QString &table, const QString &id, const std::optional<QString> &subject,
                   const QString &error = QStringLiteral("refused"), qint64 attempts = 5, qint64 deadAtMs = 0)
{
    return SyncEntry {
        table,
        id,
        error,
        subject,
        attempts,
        deadAtMs ? std::optional(QDateTime::fromMSecsSinceEpoch(deadAtMs, QTimeZone::utc())) : std::nullopt,
        {}
    };
}

// Builds a row failure with an invalid QDateTime and an optional patient id.
sync::RowFailure rejected(const QString &table, const QString &id, const QString &message,
                          const std::optional<QString> &subject = std::nullopt)
{
    return sync::RowFailure { table, id, message, QDateTime(), false, subject };
}

// Suspends until gate finishes, then returns value. This lets a test decide when each count
// request answers.
QCoro::Task<std::optional<qint64>> answerWhen(QFuture<void> gate, std::optional<qint64> value)
{
    co_await gate;
    co_return value;
}

// A fixed now keeps relative texts such as "5 minutes ago" the same on every run.
const QDateTime kNow(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc());

} // namespace

class TestSyncStore : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::TempDatabase> db;
    // A member shared across tests, so cleanup() must clear it.
    sync::RowFailureList rowFailures;
    std::unique_ptr<test::IdleSyncService> engine;
    std::unique_ptr<test::FakeConnectivity> connectivity;
    std::unique_ptr<SyncStore> store;

    // The default {} passes an empty PendingCounter. Only theLastCountRequestWins passes its own
    // counter.
    void makeStore(SyncStore::PendingCounter counter = {})
    {
        store = std::make_unique<SyncStore>(SyncStore::Services {
            db->local(), *engine, *connectivity, db->clock, rowFailures, std::move(counter) });
    }
    // Writes the dead letter straight into the table, bypassing the store, so the store sees it
    // only after reading again.
    void giveUpRow(const QString &table, const QString &id, qint64 deadAt = 5000)
    {
        db->exec(QStringLiteral(
                     "INSERT INTO sync_dead_letters (table_name, row_id, attempts, last_error, dead_at) "
                     "VALUES (?, ?, 5, 'refused', ?)"),
                 { table, id, deadAt });
    }
    // pending_sync = 1 makes the plan count as waiting unless it is also set aside.
    void insertPlan(const QString &id, const QString &clientId)
    {
        db->exec(QStringLiteral(
                     "INSERT INTO meal_plans (id, professional_id, client_id, name, created_at, updated_at, "
                     "pending_sync) VALUES (?, 'pro', ?, 'Plan', 1, 1, 1)"),
                 { id, clientId });
    }

private Q_SLOTS:
    void initTestCase() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }
    // Each test gets a fresh database, engine and connectivity, so the store's startup load sees
    // only that test's rows.
    void init()
    {
        db = std::make_unique<test::TempDatabase>();
        QVERIFY(db->initialize());
        engine = std::make_unique<test::IdleSyncService>();
        connectivity = std::make_unique<test::FakeConnectivity>();
    }
    // The store goes first, while the engine it listens to still exists. The last test checks that
    // its listener is gone after destruction.
    void cleanup()
    {
        store.reset();
        rowFailures.clearRowFailures();
        engine.reset();
        db.reset();
    }

    void displayState_data()
    {
        QTest::addColumn<QList<SyncEntry>>("deadLettered");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<std::optional<qint64>>("pending");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");

        const QList<SyncEntry> none;
        const QList<SyncEntry> onePlan { setAside(QStringLiteral("meal_plans"), QStringLiteral("p1"),
                                                  QStringLiteral("c1")) };
        // The rows fix the precedence. Set-aside changes give "attention" even offline. Row
        // failures alone do not outrank offline. An unknown pending count drops the " · n waiting"
        // suffix. The synced row shows time relative to lastSyncAt.
        QTest::newRow("offline with three waiting")
            << none << false << 0 << false << std::optional<qint64>(3) << "offline"
            << "Offline · 3 waiting";
        QTest::newRow("set aside outranks offline")
            << onePlan << false << 0 << false << std::optional<qint64>(3) << "attention"
            << "Needs attention · 1 not sent";
        QTest::newRow("rejected while offline")
            << none << false << 1 << false << std::optional<qint64>(0) << "offline"
            << "Offline";
        QTest::newRow("rejected online")
            << none << true << 1 << true << std::optional<qint64>(0) << "attention"
            << "Needs attention";
        QTest::newRow("syncing") << none << true << 0 << true << std::optional<qint64>(2) << "syncing"
                                 << "Syncing";
        QTest::newRow("pending, count unknown")
            << none << true << 0 << false << std::optional<qint64>() << "pending"
            << "Waiting";
        QTest::newRow("pending") << none << true << 0 << false << std::optional<qint64>(1) << "pending"
                                 << "Waiting · 1 waiting";
        QTest::newRow("synced") << none << true << 0 << false << std::optional<qint64>(0) << "synced"
                                << "Synced · 5 minutes ago";
    }
    void displayState()
    {
        QFETCH(QList<SyncEntry>, deadLettered);
        QFETCH(bool, online);
        QFETCH(int, failures);
        QFETCH(bool, syncing);
        QFETCH(std::optional<qint64>, pending);
        QFETCH(QString, state);
        QFETCH(QString, text);

        SyncStore::State s;
        s.deadLettered = deadLettered;
        // displayState and statusText read only State, so the count is set by hand to match the
        // list.
        s.deadLetterCount = int(deadLettered.size());
        s.isOnline = online;
        for (int i = 0; i < failures; ++i)
            s.failures << rejected(QStringLiteral("foods"), QStringLiteral("f%1").arg(i),
                                   QStringLiteral("bad"));
        s.isSyncing = syncing;
        s.pendingCount = pending;
        // Five minutes before kNow, which gives "5 minutes ago" in the synced row.
        s.lastSyncAt = kNow.addSecs(-5 * 60);
        QCOMPARE(stores::displayStateName(stores::displayState(s)), state);
        QCOMPARE(stores::statusText(s, lookupName, kNow, QTimeZone::utc()), text);
    }

    void grouping()
    {
        // p2 and p1 share a table and a patient and form one group. Groups keep first-appearance
        // order, and row ids keep entry order. maxAttempts (7) and lastTriedAt (9000) take the
        // largest values, and the identical "late" reasons collapse to one.
        const QList<SyncEntry> entries {
            setAside(QStringLiteral("meal_plans"), QStringLiteral("p2"), QStringLiteral("c1"),
                     QStringLiteral("late"), 7, 9000),
            setAside(QStringLiteral("anthropometry"), QStringLiteral("a1"), QStringLiteral("c9")),
            setAside(QStringLiteral("meal_plans"), QStringLiteral("p1"), QStringLiteral("c1"),
                     QStringLiteral("late"), 5, 4000),
            setAside(QStringLiteral("meal_plans"), QStringLiteral("p3"), QStringLiteral("c2")),
        };
        const QList<stores::SyncGroup> groups = stores::groupEntries(entries, lookupName);
        QCOMPARE(groups.size(), 3);
        QCOMPARE(stores::recordLabel(groups.at(0).table), QStringLiteral("Meal plan"));
        QCOMPARE(groups.at(0).name, std::optional<QString>(QStringLiteral("Ana Ruiz")));
        QCOMPARE(groups.at(0).rowIds, (QStringList { QStringLiteral("p2"), QStringLiteral("p1") }));
        QCOMPARE(groups.at(0).maxAttempts, 7);
        QCOMPARE(groups.at(0).lastTriedAt->toMSecsSinceEpoch(), 9000);
        QCOMPARE(groups.at(0).reasons, QStringList { QStringLiteral("late") });
        QCOMPARE(stores::recordLabel(groups.at(1).table), QStringLiteral("Measurement"));
        QCOMPARE(groups.at(1).name, std::nullopt); // the patient is not among the loaded ones
        QCOMPARE(groups.at(2).name, std::optional<QString>(QStringLiteral("bo@example.com")));

        // Two rows of one patient's plans count as one change not sent.
        SyncStore::State s;
        // Two rows of one group: the count in the text is groups, not rows.
        s.deadLettered = { entries.at(0), entries.at(2) };
        QCOMPARE(stores::statusText(s, lookupName, kNow), QStringLiteral("Needs attention · 1 not sent"));
    }

    void recordLabels_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("fn");
        QTest::addColumn<QString>("label");
        // For ordinary tables fn is empty. For queued calls (sync_rpc_queue) the label comes from
        // the function name, and an unknown one falls back to "Record".
        QTest::newRow("patient link") << "professional_clients"
                                      << ""
                                      << "Patient link";
        QTest::newRow("plan food") << "meal_items"
                                   << ""
                                   << "Plan food";
        QTest::newRow("other table") << "food_logs"
                                     << ""
                                     << "Record";
        QTest::newRow("goal call") << "sync_rpc_queue"
                                   << "set_patient_goal"
                                   << "Patient link";
        QTest::newRow("demographics call") << "sync_rpc_queue"
                                           << "set_patient_demographics"
                                           << "Profile";
        QTest::newRow("unknown call") << "sync_rpc_queue"
                                      << "something_else"
                                      << "Record";
    }
    void recordLabels()
    {
        QFETCH(QString, table);
        QFETCH(QString, fn);
        QFETCH(QString, label);
        QCOMPARE(stores::recordLabel(table, fn), label);
    }

    void copyDetails()
    {
        SyncStore::State s;
        // 08:15:04.120 at UTC+1 must appear as 07:15:04.120Z: converted to UTC with milliseconds
        // kept.
        s.lastSyncAt = QDateTime(QDate(2026, 3, 2), QTime(8, 15, 4, 120), QTimeZone(3600));
        s.deadLettered = {
            setAside(QStringLiteral("meal_plans"), QStringLiteral("p2"), QStringLiteral("c1"),
                     QStringLiteral("too long")),
            setAside(QStringLiteral("meal_plans"), QStringLiteral("p1"), QStringLiteral("c1"),
                     QStringLiteral("too long")),
            setAside(QStringLiteral("meal_plans"), QStringLiteral("p4"), QStringLiteral("c1"),
                     QStringLiteral("bad day")),
            setAside(QStringLiteral("foods"), QStringLiteral("f1"), std::nullopt, QString()),
        };
        s.failures = { rejected(QStringLiteral("anthropometry"), QStringLiteral("a1"),
                                QStringLiteral("check violated"), QStringLiteral("c2")) };
        // Set-aside groups go under "Not sent" and row failures under "Retrying automatically".
        // Each group shows its row count, its ids, and its distinct reasons joined by " | ". The
        // food entry has neither a patient nor an error, so it has no name and no reason line.
        const QString expected = QStringLiteral("Sync status: attention\n"
                                                "Last sync: 2026-03-02T07:15:04.120Z\n"
                                                "\n"
                                                "Not sent:\n"
                                                "- Meal plan · Ana Ruiz ×3\n"
                                                "  ids: p2, p1, p4\n"
                                                "  too long | bad day\n"
                                                "- Food ×1\n"
                                                "  ids: f1\n"
                                                "\n"
                                                "Retrying automatically:\n"
                                                "- Measurement · bo@example.com ×1\n"
                                                "  ids: a1\n"
                                                "  check violated");
        QCOMPARE(stores::copyDetailsText(s, lookupName), expected);

        // An empty state prints only the status and "never", with no sections.
        QCOMPARE(stores::copyDetailsText(SyncStore::State {}, lookupName),
                 QStringLiteral("Sync status: synced\nLast sync: never"));
    }

    // A queued call the engine gave up on needs attention, and can be retried or discarded.
    void givenUpQueuedCallNeedsAttention()
    {
        // enqueueRpc returns the queued call's id. deadLetterRpc then sets that call aside with an
        // error.
        const QString call = runTask(
            db->local().enqueueRpc(QStringLiteral("set_patient_goal"),
                                   QJsonObject { { QStringLiteral("p_client_id"), QStringLiteral("c1") } }));
        runTask(db->local().deadLetterRpc(call, QStringLiteral("P0001 not allowed")));
        makeStore();
        // QTRY is needed because the store reads the set-aside list asynchronously after
        // construction.
        QTRY_COMPARE(store->state().deadLetterCount, 1);

        const QList<stores::SyncGroup> groups = stores::groupEntries(store->state().deadLettered, lookupName);
        QCOMPARE(groups.size(), 1);
        QCOMPARE(stores::recordLabel(groups.first().table, groups.first().fn),
                 QStringLiteral("Patient link"));
        // The patient comes from the call's p_client_id payload and resolves through lookupName.
        QCOMPARE(groups.first().name, std::optional<QString>(QStringLiteral("Ana Ruiz")));
        QCOMPARE(stores::statusText(store->state(), lookupName, kNow),
                 QStringLiteral("Needs attention · 1 not sent"));

        // Retrying moves the call back to the queue: nothing set aside, one call waiting, and
        // exactly one engine cycle requested.
        runTask(store->retryRecords(groups.first().refs));
        QCOMPARE(store->state().deadLetterCount, 0);
        QCOMPARE(store->state().pendingCount, std::optional<qint64>(1));
        QCOMPARE(engine->cycles, 1);

        runTask(db->local().deadLetterRpc(call, QStringLiteral("P0001 not allowed")));
        // The refresh lets the store see the second set-aside before its entries are grouped for
        // discard.
        runTask(store->refreshDeadLetterCount());
        QSignalSpy discarded(store.get(), &SyncStore::recordsDiscarded);
        runTask(store->discardRecords(
            stores::groupEntries(store->state().deadLettered, lookupName).first().refs));
        QCOMPARE(store->state().deadLetterCount, 0);
        QCOMPARE(store->state().pendingCount, std::optional<qint64>(0));
        // Discarding deletes the queued call itself and emits recordsDiscarded once.
        QCOMPARE(db->scalar(QStringLiteral("SELECT COUNT(*) FROM sync_rpc_queue")).toInt(), 0);
        QCOMPARE(discarded.size(), 1);
    }

    // An earlier refresh answering after a later one does not overwrite it.
    void theLastCountRequestWins()
    {
        // slow stays open until released, while fast is finished up front. So request 1 answers 5
        // late and request 2 answers 7 at once.
        QPromise<void> slow;
        slow.start();
        QPromise<void> fast;
        fast.start();
        fast.finish();
        int requests = 0;
        makeStore([&]() -> QCoro::Task<std::optional<qint64>> {
            ++requests;
            return requests == 1 ? answerWhen(slow.future(), 5) : answerWhen(fast.future(), 7);
        });
        // The first refresh is kept un-awaited while the second runs to completion.
        QCoro::Task<void> first = store->refreshPendingCount();
        runTask(store->refreshPendingCount());
        QCOMPARE(store->state().pendingCount, std::optional<qint64>(7));
        slow.finish();
        runTask(std::move(first));
        QCOMPARE(requests, 2);
        // The late answer 5 comes from an older request and must not replace 7.
        QCOMPARE(store->state().pendingCount, std::optional<qint64>(7));
    }

    // Retry and discard read the lists again even when the local operation failed.
    void listsReadAgainAfterAFailure_data()
    {
        QTest::addColumn<bool>("discard");
        QTest::newRow("retry") << false;
        QTest::newRow("discard") << true;
    }
    void listsReadAgainAfterAFailure()
    {
        QFETCH(bool, discard);
        makeStore();
        QTRY_COMPARE(store->state().deadLetterCount, 0);
        // Set aside behind the store's back: only a fresh read shows it.
        insertPlan(QStringLiteral("p1"), QStringLiteral("c1"));
        giveUpRow(QStringLiteral("meal_plans"), QStringLiteral("p1"));
        QSignalSpy discarded(store.get(), &SyncStore::recordsDiscarded);
        // An unknown table makes the local operation throw DbError.
        const QList<db::RowRef> invalid { { QStringLiteral("no_such_table"), QStringLiteral("x") } };

        QVERIFY_THROWS_EXCEPTION(
            db::DbError, runTask(discard ? store->discardRecords(invalid) : store->retryRecords(invalid)));
        // Despite the throw, the lists were read again, which is the only way the row set aside
        // behind the store's back could appear.
        QCOMPARE(store->state().deadLetterCount, 1);
        QCOMPARE(store->state().deadLettered.first().rowId, QStringLiteral("p1"));
        QCOMPARE(engine->cycles, 0); // a failed retry requests no cycle
        // A failed discard still emits recordsDiscarded, while a failed retry requests no cycle.
        QCOMPARE(discarded.size(), discard ? 1 : 0);
    }

    // Engine state is mirrored; a new last sync reads the set-aside rows again; the reset between
    // accounts hides the previous account's last sync and error until the engine has new ones.
    void followsTheEngineAndForgetsThePreviousAccount()
    {
        makeStore();
        QTRY_COMPARE(store->state().deadLetterCount, 0);
        insertPlan(QStringLiteral("p1"), QStringLiteral("c1"));
        giveUpRow(QStringLiteral("meal_plans"), QStringLiteral("p1"));
        insertPlan(QStringLiteral("p2"), QStringLiteral("c1"));

        sync::SyncState running;
        running.isRunning = true;
        running.lastSyncAt = kNow;
        running.lastError = std::make_exception_ptr(std::runtime_error("offline"));
        // isRunning and lastSyncAt are mirrored within setState and are checked directly. The
        // set-aside list and the pending count are read again asynchronously, hence QTRY.
        engine->setState(running);
        QVERIFY(store->state().isRunning);
        QCOMPARE(store->state().lastSyncAt, std::optional(kNow));
        QTRY_COMPARE(store->state().deadLetterCount, 1);
        QTRY_COMPARE(store->state().pendingCount,
                     std::optional<qint64>(1)); // the set-aside plan is not waiting

        // reset clears the set-aside count and the last sync. The engine state that follows still
        // carries the old lastSyncAt and error, and both must stay hidden.
        store->reset();
        QCOMPARE(store->state().deadLetterCount, 0);
        QCOMPARE(store->state().lastSyncAt, std::nullopt);
        sync::SyncState syncing = running;
        syncing.isSyncing = true;
        engine->setState(syncing);
        QCOMPARE(store->state().lastSyncAt, std::nullopt);
        QVERIFY(!store->state().lastError);
        QVERIFY(store->state().isSyncing);

        sync::SyncState next;
        next.isRunning = true;
        next.lastSyncAt = kNow.addSecs(60);
        // Once the engine reports a different last sync, it shows again.
        engine->setState(next);
        QCOMPARE(store->state().lastSyncAt, std::optional(kNow.addSecs(60)));

        connectivity->online = false;
        // Connectivity is followed through its changed signal.
        Q_EMIT connectivity->changed(false);
        QVERIFY(!store->state().isOnline);
        // The failure is recorded on the shared list, and the store's failures reflect it without
        // any refresh.
        rowFailures.recordRowFailure(QStringLiteral("foods"),
                                     QJsonObject { { QStringLiteral("id"), QStringLiteral("f1") } },
                                     std::make_exception_ptr(std::runtime_error("bad")));
        QCOMPARE(store->state().failures.size(), 1);

        store.reset();
        // Destroying the store must remove its listener from the engine.
        QCOMPARE(engine->listenerCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSyncStore)
#include "tst_sync_store.moc"
