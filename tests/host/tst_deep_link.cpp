#include "host/deep_link.h"
#include "host/identity.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace menvo::host;

namespace {
QString uniqueSocket()
{
    return QStringLiteral("menvo-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(std::rand());
}

// A start in `configDir` whose backend address is refused, so the program ends at once.
QProcessEnvironment refusedConfiguration(const QString &configDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MENVO_CONFIG_DIR"), configDir);
    env.insert(QStringLiteral("MENVO_INSTANCE_SOCKET"), uniqueSocket());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MENVO_BACKEND_URL"), QStringLiteral("ftp://backend.example.org"));
    return env;
}
} // namespace

class TestDeepLink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void onlyOurSchemeIsTaken()
    {
        DeepLink link(Identity::bundleId, uniqueSocket());
        const QString callback =
            QStringLiteral("com.tarnwick.zorvane.menvo.desktop://auth/callback?code=abc");
        QCOMPARE(
            link.addressesIn({ QStringLiteral("--flag"), callback, QStringLiteral("https://example.org") }),
            QStringList { callback });
    }

    void handOverToTheRunningInstance()
    {
        const QString name = uniqueSocket();
        DeepLink first(Identity::bundleId, name);
        QVERIFY(first.listen());
        QSignalSpy received(&first, &DeepLink::newUrls);

        const QString callback =
            QStringLiteral("com.tarnwick.zorvane.menvo.desktop://auth/callback?code=xyz");
        DeepLink second(Identity::bundleId, name);
        QVERIFY(!second.listen()); // the name is taken by a live instance
        // The peer's list is filtered: only addresses of our scheme are announced.
        QVERIFY(second.forwardToRunningInstance({ callback, QStringLiteral("file:///etc/passwd") }));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toStringList(), QStringList { callback });
    }

    // With a private runtime folder the socket lives there, out of other users' reach.
    void socketInTheUsersRuntimeFolder()
    {
        QTemporaryDir runtime;
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        const QString name = DeepLink::defaultServerName(Identity::bundleId);
        qputenv("XDG_RUNTIME_DIR", saved);
        QCOMPARE(QFileInfo(name).absolutePath(), QFileInfo(runtime.path()).absoluteFilePath());

        DeepLink first(Identity::bundleId, name);
        QVERIFY(first.listen());
        QSignalSpy received(&first, &DeepLink::newUrls);
        QVERIFY(DeepLink(Identity::bundleId, name)
                    .forwardToRunningInstance({ QStringLiteral("com.tarnwick.zorvane.menvo.desktop://x") }));
        QTRY_COMPARE(received.size(), 1);
    }

    void nobodyListening()
    {
        DeepLink lone(Identity::bundleId, uniqueSocket());
        QVERIFY(!lone.forwardToRunningInstance({ QStringLiteral("com.tarnwick.zorvane.menvo.desktop://x") },
                                               200));
    }

    // The real program: a second start with an address hands it to the first and exits at once.
    void secondStartOfTheProgram()
    {
        QTemporaryDir config;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MENVO_CONFIG_DIR"), config.path());
        env.insert(QStringLiteral("MENVO_INSTANCE_SOCKET"), uniqueSocket());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::SeparateChannels);
        first.start(QStringLiteral(MENVO_BINARY), {});
        QVERIFY(first.waitForStarted());

        // Wait until the first instance answers on its socket, as a user's second click would.
        const QString socket = env.value(QStringLiteral("MENVO_INSTANCE_SOCKET"));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&socket] {
                QLocalSocket probe;
                probe.connectToServer(socket);
                return probe.waitForConnected(100);
            }(),
            20000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(MENVO_BINARY),
                     { QStringLiteral("com.tarnwick.zorvane.menvo.desktop://auth/callback?code=secret") });
        QVERIFY(second.waitForFinished(20000));
        const int exitCode = second.exitCode();
        QByteArray firstErr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (firstErr += first.readAllStandardError()).contains("[deepLink] 1 address(es) received"), 10000);
        QCOMPARE(exitCode, 0);
        QVERIFY2(firstErr.contains("[deepLink] 1 address(es) received"), firstErr.constData());
        QVERIFY(!firstErr.contains("secret")); // the sign-in code never reaches the log
        QCOMPARE(first.state(), QProcess::Running);
        // Start-up alone never creates the database file.
        QVERIFY(!QFile::exists(config.filePath(QStringLiteral("quillane.db"))));
        first.kill();
        first.waitForFinished();
    }

    // A version started by the updater waits for the old process before it goes on (it would
    // otherwise open the local database beside it).
    void restartedVersionWaitsForTheOldOne()
    {
        QProcess old;
        old.start(QStringLiteral("sleep"), { QStringLiteral("60") });
        QVERIFY(old.waitForStarted());
        QTemporaryDir config;
        // A configuration it refuses, so that going on is seen as ending with that error.
        const QProcessEnvironment env = refusedConfiguration(config.path());
        QProcess next;
        next.setProcessEnvironment(env);
        next.start(QStringLiteral(MENVO_BINARY),
                   { QStringLiteral("--wait-for-pid"), QString::number(old.processId()) });
        QVERIFY(next.waitForStarted());
        QVERIFY(!next.waitForFinished(700)); // still waiting
        old.kill();
        old.waitForFinished();
        QVERIFY(next.waitForFinished(10000));
        QVERIFY(next.readAllStandardError().contains("could not start: backend/url"));
    }

    void badConfigurationEndsStartUp()
    {
        QTemporaryDir config;
        const QProcessEnvironment env = refusedConfiguration(config.path());
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(MENVO_BINARY), {});
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        QVERIFY(app.readAllStandardError().contains("could not start: backend/url"));
        QVERIFY(QDir(config.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDeepLink)
#include "tst_deep_link.moc"
