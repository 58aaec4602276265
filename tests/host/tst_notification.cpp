/*
 * Tests the desktop Notification service against fake notification daemons on a private D-Bus.
 * Each test opens named connections to the shared bus address. It registers a fake server object
 * and service name on one connection and drives Notification through another, then disconnects by
 * name so later tests start from fresh connections. Permission is granted when the notification
 * service is on the bus, whether running or only activatable; without it, permission is denied and
 * notify throws ServiceError. The body is HTML-escaped unless the server's capabilities show it
 * lacks body markup, and the summary is sent as given.
 */
#include "host/errors.h"
#include "host/notification.h"
#include "support/private_bus.h"
#include "support/run_task.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QTemporaryDir>
#include <QTest>

using namespace menvo::host;
using menvo::test::runTask;

// Stands in for the desktop's notification daemon on a private bus.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Each Notify call appends here, so the tests can check exactly what arrived.
    QStringList summaries, bodies;

public Q_SLOTS:
    // Takes the argument list of the freedesktop Notify method; only summary and body are
    // recorded.
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        summaries << summary;
        bodies << body;
        // Returns the call count as the notification id, so ids start at 1 and differ on each
        // call.
        return uint(summaries.size());
    }
};

// A daemon that also tells its capabilities, with or without body markup.
class FakeCapableServer : public FakeNotificationServer
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Set by the test before registration; a list without body-markup tells the client not to send
    // markup.
    QStringList capabilities;

public Q_SLOTS:
    // Exported only by this subclass, so a query for capabilities against the plain server gets no
    // answer.
    QStringList GetCapabilities() { return capabilities; }
};

class TestNotification : public QObject
{
    Q_OBJECT
    menvo::test::PrivateBus bus_;
    // Bus address shared by all tests, filled in by initTestCase.
    QString address;

private Q_SLOTS:
    void initTestCase()
    {
        // Skips every test in the class when no private bus daemon can be started.
        if (!bus_.start())
            QSKIP("no private D-Bus daemon (dbus-daemon is not installed)");
        address = bus_.address();
    }

    void withoutTheServiceNotifyFailsAndPermissionIsDenied()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("client-alone"));
        QVERIFY(bus.isConnected());
        Notification notification(bus);
        // nullopt means permission has never been requested.
        QCOMPARE(notification.isPermissionGranted(), std::nullopt); // not asked yet
        // With no notification service on the bus, the request resolves to denied and is
        // remembered as false.
        QCOMPARE(runTask(notification.requestPermission()), QStringLiteral("denied"));
        QCOMPARE(notification.isPermissionGranted(), std::optional<bool>(false));
        QVERIFY_THROWS_EXCEPTION(ServiceError,
                                 runTask(notification.notify(QStringLiteral("t"), QStringLiteral("b"))));
        // Named connections persist until they are disconnected, so each test closes its own
        // names.
        QDBusConnection::disconnectFromBus(QStringLiteral("client-alone"));
    }

    void deliversTitleAndBody()
    {
        QDBusConnection serverBus = QDBusConnection::connectToBus(address, QStringLiteral("server"));
        FakeNotificationServer server;
        // The object is exported at the expected path with its slots before the service name is
        // claimed.
        QVERIFY(serverBus.registerObject(Notification::objectPath, &server, QDBusConnection::ExportAllSlots));
        QVERIFY(serverBus.registerService(Notification::serviceName));

        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("client"));
        Notification notification(bus);
        QCOMPARE(runTask(notification.requestPermission()), QStringLiteral("granted"));
        QCOMPARE(notification.isPermissionGranted(), std::optional<bool>(true));
        // runTask waits until the call completes, so the fake server has already recorded it.
        runTask(notification.notify(QStringLiteral("Ana logged lunch"), QStringLiteral("620 kcal")));
        QCOMPARE(server.summaries, QStringList { QStringLiteral("Ana logged lunch") });
        QCOMPARE(server.bodies, QStringList { QStringLiteral("620 kcal") });
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    // Each row chooses whether the daemon answers the capabilities query, what it lists, and which
    // body is expected to arrive.
    void bodyMarkupIsEscapedUnlessTheServerHasNone_data()
    {
        QTest::addColumn<bool>("tellsCapabilities");
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("delivered");
        const QString escaped = QStringLiteral("&lt;b&gt;Bo&lt;/b&gt; &amp; Ana logged lunch");
        QTest::newRow("markup") << true
                                << QStringList { QStringLiteral("body"), QStringLiteral("body-markup") }
                                << escaped;
        // A daemon that lists body but not body-markup gets the raw text, since it will not
        // interpret tags.
        QTest::newRow("plain text only") << true << QStringList { QStringLiteral("body") }
                                         << QStringLiteral("<b>Bo</b> & Ana logged lunch");
        // When capabilities cannot be read, the body is escaped just as for a markup daemon.
        QTest::newRow("capabilities unknown") << false << QStringList {} << escaped;
    }

    void bodyMarkupIsEscapedUnlessTheServerHasNone()
    {
        QFETCH(bool, tellsCapabilities);
        QFETCH(QStringList, capabilities);
        QFETCH(QString, delivered);
        QDBusConnection serverBus = QDBusConnection::connectToBus(address, QStringLiteral("server-markup"));
        FakeNotificationServer plain;
        FakeCapableServer capable;
        capable.capabilities = capabilities;
        // Both servers are built, but only the selected one is registered.
        FakeNotificationServer &server = tellsCapabilities ? capable : plain;
        QVERIFY(serverBus.registerObject(Notification::objectPath, &server, QDBusConnection::ExportAllSlots));
        QVERIFY(serverBus.registerService(Notification::serviceName));

        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("client-markup"));
        Notification notification(bus);
        runTask(notification.notify(QStringLiteral("<i>Meal</i> logged"),
                                    QStringLiteral("<b>Bo</b> & Ana logged lunch")));
        QCOMPARE(server.bodies, QStringList { delivered });
        QCOMPARE(server.summaries,
                 QStringList { QStringLiteral("<i>Meal</i> logged") }); // a summary is never markup
        // Releasing the service and object lets the next data row register them again on a fresh
        // connection.
        serverBus.unregisterService(Notification::serviceName);
        serverBus.unregisterObject(Notification::objectPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("client-markup"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server-markup"));
    }

    // A daemon the bus starts on demand is not running before the first notification: it is
    // there all the same.
    void aDaemonTheBusStartsOnDemandCounts()
    {
        QTemporaryDir services;
        QFile file(services.filePath(QStringLiteral("org.freedesktop.Notifications.service")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The service file makes the name activatable without a running daemon; Exec names a
        // program that exits at once.
        file.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
        file.close();
        menvo::test::PrivateBus activating;
        // Passing a folder of service files lets this bus offer the name for activation.
        QVERIFY(activating.start(services.path()));
        QDBusConnection bus =
            QDBusConnection::connectToBus(activating.address(), QStringLiteral("client-activatable"));
        QVERIFY(bus.isConnected());
        Notification notification(bus);
        // An activatable name counts as present, so permission is granted without any daemon being
        // started.
        QCOMPARE(runTask(notification.requestPermission()), QStringLiteral("granted"));
        QCOMPARE(notification.isPermissionGranted(), std::optional<bool>(true));
        QDBusConnection::disconnectFromBus(QStringLiteral("client-activatable"));
    }

    void noBusAtAll()
    {
        // Connecting to a missing socket yields a connection that is not connected, which
        // Notification has to cope with.
        Notification notification(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                QStringLiteral("nowhere")));
        // On an unusable bus nothing has been asked yet, so permission stays unknown.
        QCOMPARE(notification.isPermissionGranted(), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(ServiceError,
                                 runTask(notification.notify(QStringLiteral("t"), QStringLiteral("b"))));
    }
};

QTEST_GUILESS_MAIN(TestNotification)
#include "tst_notification.moc"
