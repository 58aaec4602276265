// The sync status entry and drawer over a real local database and a scripted engine: the
// entry's text, icon and accessible name per state, its periodic refresh, the drawer's sections,
// "Retry all" only for several groups, the discard confirmation, copying the details, and the
// sign-out question with, without and with an unreadable count of unsent changes.

#include "host/dialog.h"
#include "i18n/translator.h"
#include "stores/sync_store.h"
#include "support/fake_connectivity.h"
#include "support/idle_sync_service.h"
#include "support/temp_database.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/shell/sync_status.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace menvo;
using menvo::test::runTask;

namespace {

// Only subject "c1" resolves to a name and any other id gives nullopt; the drawer expectations
// read such groups as "Unknown patient", as with the measurement row a1 and the foods row f1.
std::optional<QString> lookupName(const QString &subjectId)
{
    if (subjectId == QLatin1String("c1"))
        return QStringLiteral("Ana Ruiz");
    return std::nullopt;
}

// Gathers the text of every descendant label with this object name, skipping hidden ones, in
// findChildren order; the drawer assertions compare whole lists, so they rely on that order
// matching the order of the groups.
QStringList labelTexts(QWidget *root, const QString &objectName)
{
    QStringList out;
    for (QLabel *label : root->findChildren<QLabel *>(objectName))
        if (!label->isHidden())
            out << label->text();
    return out;
}

} // namespace

// init builds a new temporary database, idle engine, fake connectivity and shown window for each
// test, but the store is only built later by makeStore, so a test can seed rows and set
// connectivity first.
class TestSyncStatus : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::TempDatabase> db;
    // Row failures are held in the fixture rather than the database, so they survive from one test
    // to the next unless cleanup clears them; without that, the foods failure recorded in
    // drawerSections would show up in later drawers.
    sync::RowFailureList rowFailures;
    std::unique_ptr<test::IdleSyncService> engine;
    std::unique_ptr<test::FakeConnectivity> connectivity;
    std::unique_ptr<stores::SyncStore> store;
    std::unique_ptr<QWidget> window;
    // Parented to the window, so it is destroyed whenever cleanup resets the window.
    ui::ToastStack *toasts = nullptr;

    // Adds one meal plan for professional 'pro' with pending_sync = 1; with givenUp it also
    // dead-letters the row, so it counts as set aside instead of waiting.
    void insertPlan(const QString &id, const QString &clientId, bool givenUp)
    {
        db->exec(QStringLiteral(
                     "INSERT INTO meal_plans (id, professional_id, client_id, name, created_at, updated_at, "
                     "pending_sync) VALUES (?, 'pro', ?, 'Plan', 1, 1, 1)"),
                 { id, clientId });
        if (givenUp)
            giveUp(QStringLiteral("meal_plans"), id);
    }
    // Works for any table; attempts 5 and the error 'refused' are what the drawer and the copied
    // details show as "5 attempts" and "refused".
    void giveUp(const QString &table, const QString &id)
    {
        db->exec(QStringLiteral(
                     "INSERT INTO sync_dead_letters (table_name, row_id, attempts, last_error, dead_at) "
                     "VALUES (?, ?, 5, 'refused', 5000)"),
                 { table, id });
    }
    // Must run after the rows, connectivity and engine state are set up, because the store is
    // bound to this test's database, engine, connectivity, clock and row failure list from the
    // moment it is built.
    void makeStore()
    {
        store = std::make_unique<stores::SyncStore>(
            stores::SyncStore::Services { db->local(), *engine, *connectivity, db->clock, rowFailures });
    }
    // Set only by openDrawer and parented to the window, so it goes away with the window in
    // cleanup.
    ui::SyncDrawer *drawer = nullptr;

    // Waits up to five seconds for the store's dead-letter count to equal the rows with dead_at
    // set, so the drawer is built from loaded state and not from the empty starting one;
    // drawerSections, for example, seeds p1, p2 and a1 and waits until the count is 3.
    void openDrawer()
    {
        makeStore();
        QTRY_VERIFY_WITH_TIMEOUT(
            store->state().deadLetterCount
                == int(db->scalar(QStringLiteral(
                                      "SELECT COUNT(*) FROM sync_dead_letters WHERE dead_at IS NOT NULL"))
                           .toLongLong()),
            5000);
        drawer = new ui::SyncDrawer(*store, *toasts, lookupName, window.get());
        drawer->open();
    }
    // Finds a named descendant of the window, QPushButton by default; it yields null when no child
    // of that name and type exists.
    template<typename T = QPushButton> T *find(const QString &name) { return window->findChild<T *>(name); }

private Q_SLOTS:
    // English is set once, so every expected string in this class is English text.
    void initTestCase() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }
    void init()
    {
        db = std::make_unique<test::TempDatabase>();
        QVERIFY(db->initialize());
        engine = std::make_unique<test::IdleSyncService>();
        connectivity = std::make_unique<test::FakeConnectivity>();
        window = std::make_unique<QWidget>();
        // A shown window lets the isVisible checks on drawer children come out true.
        window->resize(1000, 700);
        toasts = new ui::ToastStack(window.get());
        window->show();
    }
    // The window goes first, then the store, then the engine and database, so no widget outlives
    // the store it refers to, and the store outlives neither its engine nor its database.
    void cleanup()
    {
        window.reset();
        store.reset();
        rowFailures.clearRowFailures();
        engine.reset();
        db.reset();
    }

    // Each row picks one derived state: nothing pending while online reads Synced with the
    // relative time, pending while online reads Waiting, pending while offline reads Offline, and
    // any given-up row outranks offline as Needs attention.
    void entryText_data()
    {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("givenUp");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::newRow("synced") << 0 << true << 0 << "Synced · 5 minutes ago"
                                << "check";
        QTest::newRow("waiting") << 2 << true << 0 << "Waiting · 2 waiting"
                                 << "clock";
        QTest::newRow("offline with three waiting") << 3 << false << 0 << "Offline · 3 waiting"
                                                    << "cloud-off";
        QTest::newRow("set aside while offline") << 1 << false << 2 << "Needs attention · 1 not sent"
                                                 << "triangle-alert";
    }
    void entryText()
    {
        QFETCH(int, waiting);
        QFETCH(bool, online);
        QFETCH(int, givenUp);
        QFETCH(QString, text);
        QFETCH(QString, icon);
        // The first `waiting` rows stay pending and the rest are dead-lettered; with waiting 1 and
        // givenUp 2, p0 is pending while p1 and p2 are given up.
        for (int i = 0; i < waiting + givenUp; ++i)
            insertPlan(QStringLiteral("p%1").arg(i), QStringLiteral("c1"), i >= waiting);
        connectivity->online = online;
        sync::SyncState state;
        // The last sync is placed five minutes before the fake clock's now, which the synced row
        // shows as "5 minutes ago".
        state.lastSyncAt = db->clock.now().addSecs(-5 * 60);
        engine->current = state;
        makeStore();

        ui::SyncStatusButton button(*store, lookupName, window.get());
        QSignalSpy opened(&button, &ui::SyncStatusButton::openRequested);
        button.show();
        // Polled, because the text may only settle after the store's first read of the database.
        QTRY_COMPARE(button.text(), text);
        // The accessible name is the visible text with a fixed prefix, and the tooltip repeats the
        // text unchanged.
        QCOMPARE(button.accessibleName(), QStringLiteral("Open sync status: ") + text);
        QCOMPARE(button.toolTip(), text);
        QCOMPARE(button.iconName(), icon);
        // A click must emit openRequested exactly once.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(opened.size(), 1);
    }

    // Shown, the entry reads the count at once and then every five seconds; hidden, it stops.
    void entryRefreshesWhileShown()
    {
        makeStore();
        ui::SyncStatusButton button(*store, lookupName, window.get());
        button.show();
        QTRY_COMPARE(button.text(), QStringLiteral("Synced"));
        QVERIFY(button.refreshTimer().isActive());
        QCOMPARE(button.refreshTimer().interval(), ui::SyncStatusButton::kRefreshMs);
        // The row goes straight into the database, past the store, so only a timer-driven re-read
        // can make it show up.
        insertPlan(QStringLiteral("p1"), QStringLiteral("c1"), false);
        button.refreshTimer().setInterval(1); // the next tick at once
        QTRY_COMPARE(button.text(), QStringLiteral("Waiting · 1 waiting"));
        button.hide();
        QVERIFY(!button.refreshTimer().isActive());
    }

    void drawerSections()
    {
        // Two given-up plans for c1 merge into one group counted ×2, the measurement a1 forms a
        // second group, and the in-memory foods failure goes to the retrying section instead of
        // the not-sent one.
        insertPlan(QStringLiteral("p1"), QStringLiteral("c1"), true);
        insertPlan(QStringLiteral("p2"), QStringLiteral("c1"), true);
        giveUp(QStringLiteral("anthropometry"), QStringLiteral("a1"));
        rowFailures.recordRowFailure(QStringLiteral("foods"),
                                     QJsonObject { { QStringLiteral("id"), QStringLiteral("f1") } },
                                     std::make_exception_ptr(std::runtime_error("bad")));
        openDrawer();

        QCOMPARE(find<QLabel>(QStringLiteral("drawerTitleLabel"))->text(), QStringLiteral("Sync status"));
        QCOMPARE(find<QLabel>(QStringLiteral("syncStateLabel"))->text(), QStringLiteral("Needs attention"));
        QCOMPARE(find<QLabel>(QStringLiteral("syncExplanationLabel"))->text(),
                 QStringLiteral("Some changes could not be sent. They are safe on this computer."));
        QCOMPARE(find<QLabel>(QStringLiteral("syncGivenUpLabel"))->text(),
                 QStringLiteral(
                     "2 changes were given up on after repeated failures. They are still on this device and "
                     "will not be sent again on their own."));
        // "never" because the engine's state was never given a last sync time.
        QCOMPARE(find<QLabel>(QStringLiteral("lastSyncLabel"))->text(), QStringLiteral("Last sync: never"));
        QVERIFY(find<QWidget>(QStringLiteral("notSentSection"))->isVisible());
        QVERIFY(find(QStringLiteral("retryAllButton"))->isVisible());
        QCOMPARE(labelTexts(window.get(), QStringLiteral("syncGroupTitleLabel")),
                 (QStringList { QStringLiteral("Meal plan · Ana Ruiz ×2"),
                                QStringLiteral("Measurement · Unknown patient") }));
        QCOMPARE(labelTexts(window.get(), QStringLiteral("syncGroupAttemptsLabel")).first(),
                 QStringLiteral("Not sent · 5 attempts · last tried 00:00"));
        QCOMPARE(labelTexts(window.get(), QStringLiteral("retryingGroupLabel")),
                 QStringList { QStringLiteral("Food · Unknown patient") });

        // Retry all hides the not-sent section and the given-up label and runs one engine cycle,
        // while the row failure stays in the retrying section.
        QTest::mouseClick(find(QStringLiteral("retryAllButton")), Qt::LeftButton);
        QTRY_VERIFY(find<QWidget>(QStringLiteral("notSentSection"))->isHidden());
        QTRY_COMPARE(engine->cycles, 1);
        QVERIFY(find<QWidget>(QStringLiteral("syncGivenUpLabel"))->isHidden());
        QVERIFY(find<QWidget>(QStringLiteral("retryingSection"))->isVisible());
    }

    void oneGroupHasNoRetryAll()
    {
        // With a single group there is no Retry all, and with no row failure the retrying section
        // stays hidden.
        insertPlan(QStringLiteral("p1"), QStringLiteral("c1"), true);
        openDrawer();
        QVERIFY(find<QWidget>(QStringLiteral("notSentSection"))->isVisible());
        QVERIFY(find(QStringLiteral("retryAllButton"))->isHidden());
        QVERIFY(find<QWidget>(QStringLiteral("retryingSection"))->isHidden());

        QTest::mouseClick(find(QStringLiteral("retryGroupButton")), Qt::LeftButton);
        QTRY_VERIFY(find<QWidget>(QStringLiteral("notSentSection"))->isHidden());
        QTRY_COMPARE(engine->cycles, 1);
        // After the retry the plan still has pending_sync set, so the state reads Waiting and not
        // Synced.
        QCOMPARE(find<QLabel>(QStringLiteral("syncStateLabel"))->text(), QStringLiteral("Waiting"));
    }

    void discardAsksFirst()
    {
        insertPlan(QStringLiteral("p1"), QStringLiteral("c1"), true);
        openDrawer();
        QSignalSpy discarded(store.get(), &stores::SyncStore::recordsDiscarded);

        // The first round cancels: the drawer must stay open and the plan row must still be in the
        // database.
        QTest::mouseClick(find(QStringLiteral("discardGroupButton")), Qt::LeftButton);
        auto *dialog = find<ui::ConfirmDialog>(QStringLiteral("discardConfirmDialog"));
        QVERIFY(dialog && dialog->isOpen());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("confirmDescriptionLabel"))->text(),
                 QStringLiteral(
                     "The unsent change is removed from this computer only. Nothing is deleted from your "
                     "account, and this cannot be undone."));
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Discard"));
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QVERIFY(drawer->isOpen());
        QCOMPARE(db->scalar(QStringLiteral("SELECT COUNT(*) FROM meal_plans")).toInt(), 1);

        QTest::mouseClick(find(QStringLiteral("discardGroupButton")), Qt::LeftButton);
        // The dialog is looked up again and polled, so the test does not depend on the object from
        // the first click being the one shown again.
        QTRY_VERIFY((dialog = find<ui::ConfirmDialog>(QStringLiteral("discardConfirmDialog")))
                    && dialog->isOpen());
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY(find<QWidget>(QStringLiteral("notSentSection"))->isHidden());
        QCOMPARE(db->scalar(QStringLiteral("SELECT COUNT(*) FROM meal_plans")).toInt(),
                 0); // never reached the server
        // The signal follows the recount of what is pending, which ends after the section hides.
        QTRY_COMPARE(discarded.size(), 1);
        // Synced, because after the discard nothing is pending or dead-lettered any more.
        QCOMPARE(find<QLabel>(QStringLiteral("syncStateLabel"))->text(), QStringLiteral("Synced"));
    }

    void copyDetailsShowsAToast()
    {
        insertPlan(QStringLiteral("p1"), QStringLiteral("c1"), true);
        openDrawer();
        QTest::mouseClick(find(QStringLiteral("copyDetailsButton")), Qt::LeftButton);
        QTRY_COMPARE(toasts->toasts().size(), 1);
        QCOMPARE(toasts->toasts().first()->message(), QStringLiteral("Details copied"));
        QCOMPARE(toasts->toasts().first()->variant(), ui::ToastVariant::Success);
        // The copied text lists the state, the last sync and then each not-sent group, with its
        // row ids and the last error from the dead-letter row.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral(
                     "Sync status: attention\nLast sync: never\n\nNot sent:\n- Meal plan · Ana Ruiz ×1\n"
                     "  ids: p1\n  refused"));
    }

    void syncNowIsBusyDuringTheCycle()
    {
        openDrawer();
        auto *syncNow = find<ui::Button>(QStringLiteral("syncNowButton"));
        QVERIFY(!syncNow->isBusy());
        sync::SyncState syncing;
        syncing.isSyncing = true;
        // Checked without waiting, so the busy state has to follow the engine state as soon as
        // setState returns.
        engine->setState(syncing);
        QVERIFY(syncNow->isBusy());
        QCOMPARE(find<QLabel>(QStringLiteral("syncExplanationLabel"))->text(),
                 QStringLiteral("Sending your changes now."));
        engine->setState(sync::SyncState {});
        QVERIFY(!syncNow->isBusy());
        QTest::mouseClick(syncNow, Qt::LeftButton);
        QTRY_COMPARE(engine->cycles, 1);
        QTRY_VERIFY(!syncNow->isBusy());
        QCOMPARE(engine->fullCycles, 0); // the changes since the last sync only
    }

    // The button is turned off while a cycle runs; Space on the focused button starts it, and the
    // full cycle also counts as one cycle.
    void downloadEverythingAgainRunsAFullCycle()
    {
        openDrawer();
        auto *again = find<ui::Button>(QStringLiteral("fullResyncButton"));
        QCOMPARE(again->text(), QStringLiteral("Download everything again"));
        sync::SyncState syncing;
        syncing.isSyncing = true;
        engine->setState(syncing);
        QVERIFY(!again->isEnabled()); // not while a cycle runs
        engine->setState(sync::SyncState {});
        QVERIFY(again->isEnabled());
        again->setFocus();
        QTest::keyClick(again, Qt::Key_Space);
        QTRY_COMPARE(engine->fullCycles, 1);
        QCOMPARE(engine->cycles, 1);
        QTRY_VERIFY(again->isEnabled());
    }

    void signOutQuestion_data()
    {
        QTest::addColumn<int>("unpushed"); // -1: the count cannot be read
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("confirmed");
        // Rows cover several unsent changes, one change with the plural dropped and cancelled,
        // none at all with a plain question, and an unreadable count with a hedged question.
        QTest::newRow("two unsent changes")
            << 2 << "Log Out"
            << "2 changes have not reached your account yet and will be permanently "
               "lost when you log out. Are you sure?"
            << true;
        QTest::newRow("one unsent change, cancelled")
            << 1 << "Cancel"
            << "1 change has not reached your account yet and will be "
               "permanently lost when you log out. Are you sure?"
            << false;
        QTest::newRow("nothing unsent") << 0 << "Log Out"
                                        << "Are you sure you want to log out?" << true;
        QTest::newRow("count unreadable")
            << -1 << "Log Out"
            << "Some changes may not have reached your account yet and would be "
               "permanently lost when you log out. Are you sure?"
            << true;
    }
    void signOutQuestion()
    {
        QFETCH(int, unpushed);
        QFETCH(QString, answer);
        QFETCH(QString, question);
        QFETCH(bool, confirmed);
        for (int i = 0; i < unpushed; ++i)
            insertPlan(QStringLiteral("p%1").arg(i), QStringLiteral("c1"), i == 0); // set aside still counts
        // Dropping sync_rpc_queue is how the -1 row makes the count unreadable.
        if (unpushed < 0)
            db->exec(QStringLiteral("DROP TABLE sync_rpc_queue"));

        makeStore();
        host::Dialog dialog;
        dialog.answerNextMessage(answer);
        QCOMPARE(runTask(ui::confirmSignOut(*store, dialog)), confirmed);
        // Exactly one engine cycle runs in every row, whether the answer confirms or cancels.
        QCOMPARE(engine->cycles, 1);
        QCOMPARE(dialog.askedMessages(), QStringList { question });
        // signOutQuestion is given the raw count, -1 included, and only zero yields an Info
        // message; any other value, the unreadable case too, yields a Warning.
        const host::MessageKind kind = ui::signOutQuestion(unpushed).kind;
        QCOMPARE(kind, unpushed == 0 ? host::MessageKind::Info : host::MessageKind::Warning);
    }
};

QTEST_MAIN(TestSyncStatus)
#include "tst_sync_status.moc"
