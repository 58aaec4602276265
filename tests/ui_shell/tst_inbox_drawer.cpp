// The bell and the notification drawer over a real inbox: the badge and its "99+", the filter and
// the Today/Earlier groups, the empty texts, "Mark all read", and entries opening their screen.

#include "i18n/translator.h"
#include "stores/inbox_store.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "ui/kit/segmented_choice.h"
#include "ui/shell/inbox_drawer.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using namespace menvo;
using stores::InboxStore;

namespace {

// Every notification is received and read under this user, and the drawer's user callback returns
// it unless a test clears `user`.
const QString kUser = QStringLiteral("me");

// Data with a patient name and a meal type of lunch. For a logged meal the body reads "<name>
// logged lunch", as filterAndGroups checks.
QJsonObject meal(const QString &name)
{
    return { { QStringLiteral("patientName"), name },
             { QStringLiteral("mealType"), QStringLiteral("lunch") } };
}

} // namespace

// init gives each test a new database, inbox and window, and cleanup tears them down, so no
// notification carries over between tests.
class TstInboxDrawer : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::TempDatabase> db;
    std::unique_ptr<InboxStore> inbox;
    std::unique_ptr<QWidget> window;
    ui::NotificationBell *bell = nullptr;
    ui::InboxDrawer *drawer = nullptr;
    QStringList opened;
    // Optional so markAllNeedsASignedInUser can model no signed-in user by resetting it.
    std::optional<QString> user = kUser;

    // A live notification received `minutesAgo` before now.
    void receive(const QString &id, const QString &kind, const QJsonObject &data, int minutesAgo = 0)
    {
        // The received time counts back from the fake clock. For example, `minutesAgo` 1440 gives
        // -86400 seconds, 15:00 on the previous day, which falls under "EARLIER".
        test::runTask(inbox->receive(
            kUser, kind, data, [] { return true; },
            InboxStore::Identity { id, db->clock.now().addSecs(-60 * minutesAgo) }));
    }
    QStringList shownTitles() const
    {
        QStringList out;
        // Collects the visible entry titles and group headers in findChildren order, which the
        // comparisons expect to match the drawer's top-to-bottom order. Entries hidden by the
        // filter are skipped.
        for (auto *label : drawer->findChildren<QLabel *>())
            if ((label->objectName() == QLatin1String("entryTitleLabel")
                 || label->objectName() == QLatin1String("inboxGroupLabel"))
                && label->isVisible())
                out << label->text();
        return out;
    }
    QList<QPushButton *> entries() const
    {
        QList<QPushButton *> shown;
        // Only visible entry buttons, so an entry hidden by the filter is never clicked.
        for (auto *entry : drawer->findChildren<QPushButton *>(QStringLiteral("inboxEntryButton")))
            if (entry->isVisible())
                shown << entry;
        return shown;
    }

private Q_SLOTS:
    void init()
    {
        i18n::Translator::instance().setLanguage(QStringLiteral("en"));
        db = std::make_unique<test::TempDatabase>();
        // The database must be ready before the inbox store is built on it.
        QVERIFY(db->initialize());
        // Mid-afternoon, so "an hour ago" is still today and "a day ago" is not.
        db->clock.set(QDateTime(QDate(2026, 3, 4), QTime(15, 0), db->clock.timeZone()));
        inbox = std::make_unique<InboxStore>(db->local(), db->clock);
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        auto *layout = new QVBoxLayout(window.get());
        bell = new ui::NotificationBell(*inbox, window.get());
        layout->addWidget(bell);
        layout->addStretch(1);
        opened.clear();
        user = kUser;
        // The user callback reads the member at call time, so clearing `user` later takes effect.
        // The opener records each requested path in `opened`.
        drawer = new ui::InboxDrawer(
            { *inbox, db->clock, [this] { return user; }, [this](const QString &path) { opened << path; } },
            window.get());
        // Clicking the bell opens the drawer, as bellFollowsTheInbox checks.
        connect(bell, &ui::NotificationBell::openRequested, drawer, &ui::InboxDrawer::openDrawer);
        window->show();
        // Waiting for exposure makes the isVisible checks on the drawer's labels meaningful.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup()
    {
        // The window goes first because the bell and drawer use the inbox and clock. The inbox
        // goes next, then the database it uses.
        window.reset();
        inbox.reset();
        db.reset();
    }

    // Up to 99 the badge is the number itself, 100 and above is "99+", and 0 gives no badge.
    void badgeText_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<QString>("badge");
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("one") << 1 << QStringLiteral("1");
        QTest::newRow("99") << 99 << QStringLiteral("99");
        QTest::newRow("100") << 100 << QStringLiteral("99+");
        QTest::newRow("120") << 120 << QStringLiteral("99+");
    }
    void badgeText()
    {
        QFETCH(int, unread);
        QFETCH(QString, badge);
        QCOMPARE(ui::NotificationBell::badgeText(unread), badge);
    }

    void bellFollowsTheInbox()
    {
        QCOMPARE(bell->badge(), QString());
        QCOMPARE(bell->accessibleName(), QStringLiteral("Open notifications"));
        QList<stores::InboxItem> many;
        // 120 notifications, each one second older than the last, loaded in one backfill.
        for (int i = 0; i < 120; ++i)
            many.append({ QStringLiteral("n%1").arg(i), QStringLiteral("patient_water_goal"),
                          meal(QStringLiteral("Ana")), db->clock.now().addSecs(-i), std::nullopt });
        test::runTask(inbox->backfill(
            kUser, many, [] { return true; }, db->clock.now()));
        QCOMPARE(inbox->state().unreadCount, 120);
        QCOMPARE(bell->badge(), QStringLiteral("99+"));
        // The badge caps at "99+", but the accessible name and tooltip carry the exact count of
        // 120.
        QCOMPARE(bell->accessibleName(), QStringLiteral("Open notifications, 120 unread"));
        QCOMPARE(bell->toolTip(), bell->accessibleName());
        QTest::mouseClick(bell, Qt::LeftButton);
        QTRY_VERIFY(drawer->isOpen());
    }

    void filterAndGroups()
    {
        // Four notifications: "old" a day ago, "read" 30 minutes ago, "new" 5 minutes ago and
        // "odd" with an unknown kind 1 minute ago. Only "read" is then marked read.
        receive(QStringLiteral("old"), QStringLiteral("patient_accepted_invite"), meal(QStringLiteral("Bea")),
                60 * 24);
        receive(QStringLiteral("read"), QStringLiteral("patient_water_goal"), meal(QStringLiteral("Cid")),
                30);
        receive(QStringLiteral("new"), QStringLiteral("patient_logged_meal"),
                meal(QStringLiteral("<b>Ana</b>")), 5);
        receive(QStringLiteral("odd"), QStringLiteral("patient_sent_postcard"), meal(QStringLiteral("Dan")),
                1);
        test::runTask(inbox->markRead(kUser, QStringLiteral("read")));
        drawer->openDrawer();

        QCOMPARE(drawer->filter(), QStringLiteral("all"));
        // Newest first within Today, so "Meal logged" (5 minutes) comes before "Hydration goal
        // met" (30 minutes). The "odd" kind is not listed at all.
        QTRY_COMPARE(shownTitles(),
                     (QStringList { QStringLiteral("TODAY"), QStringLiteral("Meal logged"),
                                    QStringLiteral("Hydration goal met"), QStringLiteral("EARLIER"),
                                    QStringLiteral("New patient") }));
        // The patient's name is shown as typed, markup and all.
        QTRY_VERIFY(!entries().isEmpty());
        QCOMPARE(entries().first()->findChild<QLabel *>(QStringLiteral("entryBodyLabel"))->text(),
                 QStringLiteral("<b>Ana</b> logged lunch"));
        QCOMPARE(entries().first()->findChild<QLabel *>(QStringLiteral("entryBodyLabel"))->textFormat(),
                 Qt::PlainText);
        QVERIFY(entries().first()->accessibleName().endsWith(QStringLiteral(", Unread")));
        // 3 unread = "old", "new" and "odd": the unlisted kind still counts toward the unread
        // total.
        QCOMPARE(drawer->findChild<QLabel *>(QStringLiteral("inboxUnreadLabel"))->text(),
                 QStringLiteral("3 unread"));

        // The Unread filter drops the read hydration entry but keeps both groups.
        QTest::mouseClick(drawer->findChild<ui::SegmentedChoice *>()->button(QStringLiteral("unread")),
                          Qt::LeftButton);
        QTRY_COMPARE(shownTitles(),
                     (QStringList { QStringLiteral("TODAY"), QStringLiteral("Meal logged"),
                                    QStringLiteral("EARLIER"), QStringLiteral("New patient") }));

        // Opening again starts from "All".
        drawer->close();
        // Reopening after close resets the filter to "all".
        drawer->openDrawer();
        QCOMPARE(drawer->filter(), QStringLiteral("all"));
    }

    void emptyTexts()
    {
        drawer->openDrawer();
        auto *empty = drawer->findChild<QLabel *>(QStringLiteral("inboxEmptyLabel"));
        QTRY_VERIFY(empty->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("No notifications yet. Patient activity will show up here."));
        receive(QStringLiteral("a"), QStringLiteral("patient_water_goal"), meal(QStringLiteral("Ana")));
        // With one notification all read, the Unread filter shows the caught-up text rather than
        // the no-notifications text.
        test::runTask(inbox->markAllRead(kUser));
        QTest::mouseClick(drawer->findChild<ui::SegmentedChoice *>()->button(QStringLiteral("unread")),
                          Qt::LeftButton);
        QTRY_VERIFY(empty->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("You're all caught up. Nothing unread."));
    }

    void markAllRead()
    {
        receive(QStringLiteral("a"), QStringLiteral("patient_water_goal"), meal(QStringLiteral("Ana")));
        receive(QStringLiteral("b"), QStringLiteral("patient_logged_meal"), meal(QStringLiteral("Bea")));
        drawer->openDrawer();
        auto *markAll = drawer->findChild<QPushButton *>(QStringLiteral("markAllReadButton"));
        QVERIFY(markAll->isEnabled());
        QTest::mouseClick(markAll, Qt::LeftButton);
        QTRY_COMPARE(inbox->state().unreadCount, 0);
        QCOMPARE(bell->badge(), QString());
        // With nothing unread the button disables itself.
        QVERIFY(!markAll->isEnabled());
        // Persisted: a reload of the inbox keeps them read.
        InboxStore again(db->local(), db->clock);
        test::runTask(again.load(kUser));
        QCOMPARE(again.state().unreadCount, 0);
    }

    void markAllNeedsASignedInUser()
    {
        receive(QStringLiteral("a"), QStringLiteral("patient_water_goal"), meal(QStringLiteral("Ana")));
        // With no user, Mark all read stays disabled even though an unread entry exists.
        user.reset();
        drawer->openDrawer();
        QVERIFY(!drawer->findChild<QPushButton *>(QStringLiteral("markAllReadButton"))->isEnabled());
    }

    void pressingAnEntry_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("route");
        // Each kind maps to the route the opener must receive.
        QTest::newRow("patient") << QStringLiteral("patient_missed_meals") << QStringLiteral("/patients");
        QTest::newRow("weekly report") << QStringLiteral("weekly_nutrition_report") << QStringLiteral("/");
    }
    void pressingAnEntry()
    {
        QFETCH(QString, kind);
        QFETCH(QString, route);
        receive(QStringLiteral("x"), kind,
                { { QStringLiteral("patientName"), QStringLiteral("Ana") }, { QStringLiteral("days"), 3 } });
        drawer->openDrawer();
        QTRY_VERIFY(!entries().isEmpty());
        QTest::mouseClick(entries().first(), Qt::LeftButton);
        // The press sends only the kind's route, closes the drawer and marks the entry read,
        // taking the unread count from 1 to 0.
        QCOMPARE(opened, QStringList { route });
        QVERIFY(!drawer->isOpen());
        QTRY_COMPARE(inbox->state().unreadCount, 0);
    }
};

QTEST_MAIN(TstInboxDrawer)
#include "tst_inbox_drawer.moc"
