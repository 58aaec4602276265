// InboxStore against a real local database: merging live, backfilled and persisted entries, the
// cap, the owner, read state, the cursor, and undoing what an operation persisted after it went
// stale (a reset at sign-out, another owner, an ended listener).

#include "stores/inbox_store.h"
#include "support/temp_database.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <atomic>

using namespace menvo;
using menvo::test::runTask;
using stores::InboxItem;
using stores::InboxStore;

namespace {

const QString kAna = QStringLiteral("user-ana");
const QString kBo = QStringLiteral("user-bo");
const QDateTime kBase(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());

InboxItem item(const QString &id, int minutesAfterBase)
{
    return InboxItem { id, QStringLiteral("patient_logged_meal"),
                       QJsonObject { { QStringLiteral("patientName"), QStringLiteral("Ana") },
                                     { QStringLiteral("mealType"), QStringLiteral("lunch") } },
                       kBase.addSecs(minutesAfterBase * 60), std::nullopt };
}

InboxStore::Identity identity(const QString &id, int minutesAfterBase)
{
    return InboxStore::Identity { id, kBase.addSecs(minutesAfterBase * 60) };
}

// Holds the database thread until release(): whatever is queued meanwhile waits behind the hold,
// so an operation started now is still writing when the test changes something under it (without
// the hold, a quick database thread can finish the write before the operation even suspends).
// Counts the inbox inserts that ran, so a test can tell a write taken back from one never made.
class HeldDatabase
{
public:
    explicit HeldDatabase(std::shared_ptr<db::Database> database) : database_(std::move(database))
    {
        database_->setStatementHook([this](const QString &sql) {
            if (sql.startsWith(QLatin1String("INSERT OR IGNORE INTO notification_inbox")))
                ++inboxInserts_;
        });
        holding_ = database_->run([this](db::Connection &) { open_.acquire(); });
    }
    HeldDatabase(const HeldDatabase &) = delete;
    HeldDatabase &operator=(const HeldDatabase &) = delete;
    ~HeldDatabase()
    {
        try {
            release();
        } catch (const std::exception &) {
            // A failed test may leave the hold behind; the database is torn down after this.
        }
        database_->setStatementHook({});
    }

    void release()
    {
        if (released_)
            return;
        released_ = true;
        open_.release();
        runTask(std::move(holding_));
    }
    int inboxInserts() const { return inboxInserts_; }

private:
    std::shared_ptr<db::Database> database_;
    QSemaphore open_;
    std::atomic<int> inboxInserts_ { 0 };
    QCoro::Task<void> holding_;
    bool released_ = false;
};

QStringList idsOf(const QList<InboxItem> &entries)
{
    QStringList ids;
    for (const InboxItem &e : entries)
        ids << e.id;
    return ids;
}

} // namespace

class TestInboxStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> db_;
    std::unique_ptr<InboxStore> inbox_;

    int count(const QString &sql, const QVariantList &params = {})
    {
        return db_->scalar(sql, params).toInt();
    }
    int inboxRows(const QString &userId)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM notification_inbox WHERE user_id = ?"), { userId });
    }
    std::optional<QDateTime> cursor(const QString &userId)
    {
        return runTask(db_->local().getBackfillCursor(userId));
    }
    const InboxItem *entry(const QString &id) const
    {
        for (const InboxItem &e : inbox_->state().entries)
            if (e.id == id)
                return &e;
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        db_ = std::make_unique<test::TempDatabase>();
        QVERIFY(db_->initialize());
        db_->clock.set(kBase.addDays(1));
        inbox_ = std::make_unique<InboxStore>(db_->local(), db_->clock);
    }
    void cleanup()
    {
        inbox_.reset();
        db_.reset();
    }

    void liveThenBackfilledSameIdIsOneEntryKeepingItsReadState()
    {
        runTask(inbox_->receive(kAna, QStringLiteral("patient_logged_meal"),
                                item(QStringLiteral("n1"), 1).data, {}, identity(QStringLiteral("n1"), 1)));
        runTask(inbox_->markRead(kAna, QStringLiteral("n1")));
        QCOMPARE(inbox_->state().unreadCount, 0);

        runTask(inbox_->backfill(kAna, { item(QStringLiteral("n1"), 1), item(QStringLiteral("n2"), 2) }, {},
                                 kBase.addSecs(120)));
        QCOMPARE(idsOf(inbox_->state().entries),
                 (QStringList { QStringLiteral("n2"), QStringLiteral("n1") }));
        QVERIFY(!entry(QStringLiteral("n1"))->isUnread());
        QVERIFY(entry(QStringLiteral("n2"))->isUnread());
        QCOMPARE(inbox_->state().unreadCount, 1);
        QCOMPARE(inboxRows(kAna), 2);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM notification_inbox WHERE read_at IS NULL")), 1);
        QCOMPARE(cursor(kAna), kBase.addSecs(120));

        // The next launch reads the same state back.
        InboxStore relaunched(db_->local(), db_->clock);
        runTask(relaunched.load(kAna));
        QCOMPARE(idsOf(relaunched.state().entries), idsOf(inbox_->state().entries));
        QCOMPARE(relaunched.state().unreadCount, 1);
    }

    void liveWithoutIdentityGetsAFreshIdAndTheArrivalTime()
    {
        runTask(inbox_->receive(kAna, QStringLiteral("weekly_nutrition_report"), {}, {}));
        QCOMPARE(inbox_->state().entries.size(), 1);
        const InboxItem &e = inbox_->state().entries.first();
        QCOMPARE(e.receivedAt, db_->clock.now());
        QVERIFY(!e.id.isEmpty());
        QCOMPARE(
            db_->scalar(QStringLiteral("SELECT received_at FROM notification_inbox WHERE id = ?"), { e.id })
                .toLongLong(),
            db_->clock.nowMs());
    }

    void keepsTheNewestTwoHundred()
    {
        QList<InboxItem> entries;
        for (int i = 0; i < 250; ++i)
            entries << item(QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')), i);
        runTask(inbox_->backfill(kAna, entries, {}, kBase.addSecs(249 * 60)));
        QCOMPARE(inbox_->state().entries.size(), InboxStore::kCap);
        QCOMPARE(inbox_->state().entries.first().id, QStringLiteral("n249"));
        QCOMPARE(inbox_->state().entries.last().id, QStringLiteral("n050"));
        QCOMPARE(inbox_->state().unreadCount, InboxStore::kCap);
        QCOMPARE(inboxRows(kAna), InboxStore::kCap);
        QCOMPARE(
            count(QStringLiteral("SELECT COUNT(*) FROM notification_inbox WHERE id IN ('n049', 'n050')")), 1);
    }

    void ownerRules()
    {
        runTask(inbox_->receive(kAna, QStringLiteral("weekly_nutrition_report"), {}, {},
                                identity(QStringLiteral("a1"), 1)));
        QCOMPARE(inbox_->state().ownerId, kAna);
        // Another user's notification does not enter a store that belongs to Ana.
        runTask(inbox_->receive(kBo, QStringLiteral("weekly_nutrition_report"), {}, {},
                                identity(QStringLiteral("b1"), 2)));
        runTask(inbox_->backfill(kBo, { item(QStringLiteral("b2"), 3) }, {}, kBase));
        QCOMPARE(idsOf(inbox_->state().entries), QStringList { QStringLiteral("a1") });
        QCOMPARE(inboxRows(kBo), 0);
        QCOMPARE(cursor(kBo), std::nullopt);

        // Loading for Bo switches the owner and shows only Bo's persisted entries.
        QVERIFY(
            runTask(db_->local().insertBackfilledInboxNotifications(
                        kBo,
                        { db::NewInboxEntry {
                            QStringLiteral("b0"), kBo, QStringLiteral("patient_water_goal"), {}, kBase } }))
                .size()
            == 1);
        runTask(inbox_->load(kBo));
        QCOMPARE(inbox_->state().ownerId, kBo);
        QCOMPARE(idsOf(inbox_->state().entries), QStringList { QStringLiteral("b0") });
        QCOMPARE(inbox_->state().unreadCount, 1);
    }

    void markReadAndMarkAllRead()
    {
        runTask(inbox_->backfill(
            kAna,
            { item(QStringLiteral("n1"), 1), item(QStringLiteral("n2"), 2), item(QStringLiteral("n3"), 3) },
            {}, std::nullopt));
        QCOMPARE(inbox_->state().unreadCount, 3);
        const QDateTime firstRead = db_->clock.now();
        runTask(inbox_->markRead(kAna, QStringLiteral("n2")));
        QCOMPARE(inbox_->state().unreadCount, 2);
        QCOMPARE(entry(QStringLiteral("n2"))->readAt, firstRead);

        db_->clock.advanceSeconds(60);
        runTask(inbox_->markAllRead(kAna));
        QCOMPARE(inbox_->state().unreadCount, 0);
        // The first read time is kept, in memory and on disk.
        QCOMPARE(entry(QStringLiteral("n2"))->readAt, firstRead);
        QCOMPARE(entry(QStringLiteral("n1"))->readAt, db_->clock.now());
        QCOMPARE(db_->scalar(QStringLiteral("SELECT read_at FROM notification_inbox WHERE id = 'n2'"))
                     .toLongLong(),
                 firstRead.toMSecsSinceEpoch());
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM notification_inbox WHERE read_at IS NULL")), 0);
        // No backfill entry made unread again what was read.
        runTask(inbox_->backfill(kAna, { item(QStringLiteral("n1"), 1) }, {}, std::nullopt));
        QCOMPARE(inbox_->state().unreadCount, 0);
    }

    void cursorOnlyMovesForward()
    {
        runTask(inbox_->backfill(kAna, { item(QStringLiteral("n1"), 1) }, {}, kBase.addSecs(600)));
        QCOMPARE(runTask(inbox_->backfillCursor(kAna)), kBase.addSecs(600));
        // A slower run with an older cursor, and a run of unknown kinds only (no entries).
        runTask(inbox_->backfill(kAna, { item(QStringLiteral("n0"), 0) }, {}, kBase.addSecs(60)));
        QCOMPARE(runTask(inbox_->backfillCursor(kAna)), kBase.addSecs(600));
        runTask(inbox_->backfill(kAna, {}, {}, kBase.addSecs(900)));
        QCOMPARE(runTask(inbox_->backfillCursor(kAna)), kBase.addSecs(900));
    }

    // An operation that goes stale while its rows are being written takes them out again.
    void staleWhilePersistingLeavesNothing_data()
    {
        QTest::addColumn<bool>("live"); // receive, else backfill
        QTest::addColumn<QString>("cause"); // "reset", "reset+wipe", "listener ended"
        for (bool live : { true, false }) {
            const char *op = live ? "receive" : "backfill";
            for (const char *cause : { "reset", "reset+wipe", "listener ended" })
                QTest::addRow("%s, %s", op, cause) << live << QString::fromLatin1(cause);
        }
    }
    void staleWhilePersistingLeavesNothing()
    {
        QFETCH(bool, live);
        QFETCH(QString, cause);
        bool current = true;
        InboxStore::StillCurrent stillCurrent = [&current] { return current; };
        HeldDatabase held(db_->database());
        QCoro::Task<void> running = live
            ? inbox_->receive(kAna, QStringLiteral("patient_logged_meal"), item(QStringLiteral("n1"), 1).data,
                              stillCurrent, identity(QStringLiteral("n1"), 1))
            : inbox_->backfill(kAna, { item(QStringLiteral("n1"), 1), item(QStringLiteral("n2"), 2) },
                               stillCurrent, kBase.addSecs(120));
        // The rows wait on the database thread behind the hold.
        QVERIFY(!running.isReady());
        QCOMPARE(inbox_->state().ownerId, kAna);
        QCoro::Task<void> wiping;
        if (cause == QLatin1String("listener ended")) {
            current = false;
        } else {
            inbox_->reset();
            if (cause == QLatin1String("reset+wipe"))
                wiping = db_->local().clearAllLocalData();
        }
        held.release();
        runTask(std::move(running));
        if (cause == QLatin1String("reset+wipe"))
            runTask(std::move(wiping));

        // The rows were written, and then taken out again.
        QCOMPARE(held.inboxInserts(), live ? 1 : 2);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM notification_inbox")), 0);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM notification_backfill_cursor")), 0);
        QVERIFY(inbox_->state().entries.isEmpty());
        QCOMPARE(inbox_->state().unreadCount, 0);
    }

    // The undo of a stale operation only removes rows that operation created.
    void undoNeverRemovesWhatANewerOperationOwns()
    {
        bool firstCurrent = true;
        auto held = std::make_unique<HeldDatabase>(db_->database());
        QCoro::Task<void> stale = inbox_->receive(
            kAna, QStringLiteral("patient_logged_meal"), item(QStringLiteral("n1"), 1).data,
            [&firstCurrent] { return firstCurrent; }, identity(QStringLiteral("n1"), 1));
        firstCurrent = false; // its listener ended while the row was being written
        QCoro::Task<void> newer =
            inbox_->backfill(kAna, { item(QStringLiteral("n1"), 1) }, {}, kBase.addSecs(60));
        held->release();
        runTask(std::move(stale));
        runTask(std::move(newer));
        QCOMPARE(idsOf(inbox_->state().entries), QStringList { QStringLiteral("n1") });
        QCOMPARE(inboxRows(kAna), 1);
        QCOMPARE(cursor(kAna), kBase.addSecs(60));
        QCOMPARE(held->inboxInserts(), 2);

        // An existing row is not this operation's to remove either.
        bool current = true;
        held.reset();
        held = std::make_unique<HeldDatabase>(db_->database());
        QCoro::Task<void> late = inbox_->receive(
            kAna, QStringLiteral("patient_logged_meal"), item(QStringLiteral("n1"), 1).data,
            [&current] { return current; }, identity(QStringLiteral("n1"), 1));
        current = false;
        held->release();
        runTask(std::move(late));
        QCOMPARE(held->inboxInserts(), 1);
        QCOMPARE(inboxRows(kAna), 1);
    }

    // A run that goes stale only after its cursor write takes that write back, unless the cursor
    // had already moved further.
    void lateCursorWriteIsTakenBackUnlessMovedOn_data()
    {
        QTest::addColumn<int>("storedMinutes"); // 0: no cursor before
        QTest::addColumn<bool>("kept");
        QTest::newRow("no cursor before") << 0 << false;
        QTest::newRow("older cursor before") << 1 << false;
        QTest::newRow("newer cursor before") << 30 << true;
    }
    void lateCursorWriteIsTakenBackUnlessMovedOn()
    {
        QFETCH(int, storedMinutes);
        QFETCH(bool, kept);
        if (storedMinutes)
            runTask(db_->local().advanceBackfillCursor(kAna, kBase.addSecs(storedMinutes * 60)));
        // Current for the start, after its turn and after persisting; ended during the cursor write.
        int checks = 0;
        InboxStore::StillCurrent stillCurrent = [&checks] { return ++checks <= 3; };
        runTask(
            inbox_->backfill(kAna, { item(QStringLiteral("n1"), 1) }, stillCurrent, kBase.addSecs(10 * 60)));
        QCOMPARE(checks, 4);
        if (kept)
            QCOMPARE(cursor(kAna), kBase.addSecs(storedMinutes * 60));
        else
            QCOMPARE(cursor(kAna), std::nullopt);
    }

    void loadMergesPersistedWithMemoryAndDropsAStaleResult()
    {
        runTask(db_->local().insertBackfilledInboxNotifications(
            kAna,
            { db::NewInboxEntry {
                QStringLiteral("p1"), kAna, QStringLiteral("patient_water_goal"), {}, kBase } }));
        runTask(db_->local().markInboxNotificationRead(kAna, QStringLiteral("p1"), kBase.addSecs(5)));
        runTask(inbox_->receive(kAna, QStringLiteral("weekly_nutrition_report"), {}, {},
                                identity(QStringLiteral("m1"), 9)));
        runTask(inbox_->load(kAna));
        QCOMPARE(idsOf(inbox_->state().entries),
                 (QStringList { QStringLiteral("m1"), QStringLiteral("p1") }));
        QCOMPARE(entry(QStringLiteral("p1"))->readAt, kBase.addSecs(5));
        QCOMPARE(inbox_->state().unreadCount, 1);

        HeldDatabase held(db_->database());
        QCoro::Task<void> loading = inbox_->load(kAna);
        inbox_->reset();
        held.release();
        runTask(std::move(loading));
        QVERIFY(inbox_->state().entries.isEmpty());
        QCOMPARE(inbox_->state().ownerId, std::nullopt);
    }

    void resetEmptiesAndRaisesTheGeneration()
    {
        runTask(inbox_->receive(kAna, QStringLiteral("weekly_nutrition_report"), {}, {}));
        QSignalSpy changed(inbox_.get(), &InboxStore::changed);
        const quint64 before = inbox_->generation();
        inbox_->reset();
        QCOMPARE(inbox_->generation(), before + 1);
        QVERIFY(inbox_->state().entries.isEmpty());
        QCOMPARE(inbox_->state().ownerId, std::nullopt);
        QCOMPARE(changed.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestInboxStore)
#include "tst_inbox_store.moc"
