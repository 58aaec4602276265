/*
 * Drives Tray against a real MainWindow, giving it a route callback and a quit callback that only
 * record what they were asked to do. init rebuilds the window and the tray for every test, so no
 * shown or minimised state leaks between rows. routeThrows lets a row make the route callback
 * fail. The tests cover the menu's fixed items, what each item calls, which icon activations
 * restore the window, and that the menu still works where no system tray exists.
 */
#include "host/main_window.h"
#include "host/tray.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <memory>
#include <stdexcept>

using namespace menvo::host;

class TstTray : public QObject
{
    Q_OBJECT
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Tray> tray;
    // Each route request, in call order. The callback records the path before it may throw, so a
    // failing route still shows up here.
    QStringList routes;
    int quits = 0;
    bool routeThrows = false;

    // Looks an item up by object name among the menu's children; findChild returns null when no
    // child has that name.
    QAction *action(const char *name) const
    {
        return tray->menu()->findChild<QAction *>(QString::fromLatin1(name));
    }

private Q_SLOTS:
    void init()
    {
        routes.clear();
        quits = 0;
        routeThrows = false;
        window = std::make_unique<MainWindow>();
        tray = std::make_unique<Tray>(
            *window,
            [this](const QString &path) {
                routes << path;
                if (routeThrows)
                    throw std::runtime_error("no route");
            },
            [this] { ++quits; });
    }
    // Tray was built from a reference to window, so it is destroyed first, while that window still
    // exists.
    void cleanup()
    {
        tray.reset();
        window.reset();
    }

    // Expects exactly three enabled items, with no separators or shortcuts, and labels and object
    // names in this order. The object names are what the other tests use to find items.
    void menuItemsInOrder()
    {
        QStringList labels, names;
        for (QAction *a : tray->menu()->actions()) {
            labels << a->text();
            names << a->objectName();
            QVERIFY(a->isEnabled());
            QVERIFY(!a->isSeparator());
            QVERIFY(a->shortcut().isEmpty());
        }
        QCOMPARE(labels,
                 (QStringList { QStringLiteral("New Meal Plan"), QStringLiteral("Patients"),
                                QStringLiteral("Quit") }));
        QCOMPARE(names,
                 (QStringList { QStringLiteral("trayNewPlanAction"), QStringLiteral("trayPatientsAction"),
                                QStringLiteral("trayQuitAction") }));
    }

    void navigationItemsRequestARouteAndRestoreTheWindow_data()
    {
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("routeThrows");
        QTest::newRow("new plan") << QStringLiteral("trayNewPlanAction") << QStringLiteral("/meal-plans/new")
                                  << false;
        QTest::newRow("patients") << QStringLiteral("trayPatientsAction") << QStringLiteral("/patients")
                                  << false;
        QTest::newRow("failing route")
            << QStringLiteral("trayPatientsAction") << QStringLiteral("/patients") << true;
    }
    void navigationItemsRequestARouteAndRestoreTheWindow()
    {
        QFETCH(QString, actionName);
        QFETCH(QString, route);
        QFETCH(bool, routeThrows);
        this->routeThrows = routeThrows;
        window->showMinimized();
        QVERIFY(window->isMinimized());
        // The failing-route row passes only if the callback's exception does not escape trigger().
        // The window must be restored even then.
        tray->menu()->findChild<QAction *>(actionName)->trigger();
        QCOMPARE(routes, QStringList { route });
        QVERIFY(window->isVisible());
        QVERIFY(!window->isMinimized());
        QCOMPARE(quits, 0);
        // The same item again is a new request.
        tray->menu()->findChild<QAction *>(actionName)->trigger();
        QCOMPARE(routes, (QStringList { route, route }));
    }

    void quitCallsQuitOnly()
    {
        window->show();
        action("trayQuitAction")->trigger();
        QCOMPARE(quits, 1);
        QVERIFY(routes.isEmpty());
    }

    void leftClickShowsTheWindowWithoutNavigating_data()
    {
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<bool>("shown");
        QTest::newRow("left click") << QSystemTrayIcon::Trigger << true;
        QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << false;
        QTest::newRow("context") << QSystemTrayIcon::Context << false;
        QTest::newRow("middle") << QSystemTrayIcon::MiddleClick << false;
    }
    void leftClickShowsTheWindowWithoutNavigating()
    {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(bool, shown);
        // init left the window unshown, so only an activation that shows it can make it visible.
        // Of these four reasons, only a single left click (Trigger) does.
        QVERIFY(!window->isVisible());
        tray->handleActivation(reason);
        QCOMPARE(window->isVisible(), shown);
        QVERIFY(routes.isEmpty());
        QCOMPARE(quits, 0);
    }

    // Offscreen there is no tray: no icon, the menu still works and nothing crashes.
    void noIconWithoutATray()
    {
        // Confirms the premise: where a tray is offered, the no-icon expectation would not hold.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(!tray->hasIcon());
        QVERIFY(tray->menu());
    }
};

QTEST_MAIN(TstTray)
#include "tst_tray.moc"
