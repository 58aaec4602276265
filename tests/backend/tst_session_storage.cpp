// Where the session survives restarts: the private files, the keychain and its fallback to
// those files when no secret service answers, and the in-memory storage.

#include "backend/session_storage.h"
#include "support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace menvo;
using namespace menvo::backend;
using test::runTask;

namespace {

QStringList g_messages;

void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        g_messages.append(message);
}

int modeOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

class SessionStorageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // No secret service in reach, as on CI: the keychain storage must fall back by itself.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/menvo-test-bus");
    }

    void init() { g_messages.clear(); }

    void filesArePrivateAndRoundTrip()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("auth/sessions"));
        FileSessionStorage storage(folder);
        const QString key = QStringLiteral("sb-abcd-auth-token");

        QVERIFY(!runTask(storage.getItem(key)));
        runTask(storage.setItem(key, QStringLiteral("secret-1")));
        QCOMPARE(runTask(storage.getItem(key)), std::optional<QString>(QStringLiteral("secret-1")));
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(storage.filePath(key)), 0600);

        // Replacing a file that somebody widened narrows it again.
        QVERIFY(QFile::setPermissions(storage.filePath(key),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(folder,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::ExeOther));
        runTask(storage.setItem(key, QStringLiteral("secret-2")));
        QCOMPARE(modeOf(storage.filePath(key)), 0600);
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(runTask(storage.getItem(key)), std::optional<QString>(QStringLiteral("secret-2")));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left

        runTask(storage.removeItem(key));
        QVERIFY(!runTask(storage.getItem(key)));
        runTask(storage.removeItem(key)); // removing nothing is fine
    }

    void keysBecomeSafeFileNames_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << QStringLiteral("sb-abcd-auth-token");
        QTest::newRow("climbs out") << QStringLiteral("../../etc/passwd");
        QTest::newRow("dot file") << QStringLiteral(".hidden");
        QTest::newRow("slashes and spaces") << QStringLiteral("a/b c");
        QTest::newRow("empty") << QString();
    }

    void keysBecomeSafeFileNames()
    {
        QFETCH(QString, key);
        QTemporaryDir dir;
        FileSessionStorage storage(dir.path());
        const QFileInfo file(storage.filePath(key));
        QCOMPARE(file.absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
        QVERIFY(!file.fileName().startsWith(QLatin1Char('.')));
        QVERIFY(!file.fileName().isEmpty());

        runTask(storage.setItem(key, QStringLiteral("v")));
        QCOMPARE(runTask(storage.getItem(key)), std::optional<QString>(QStringLiteral("v")));
        // Two keys that clean to the same name do not share a file.
        QVERIFY(storage.filePath(QStringLiteral("a/b")) != storage.filePath(QStringLiteral("a_b")));
    }

    void keychainFallsBackToFilesWithOneWarning()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("fallback"));
        const QString secret = QStringLiteral("eyJ-not-a-real-token-value");
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        {
            KeychainSessionStorage storage(QStringLiteral("com.tarnwick.zorvane.menvo.desktop.test"), folder);
            QVERIFY(!runTask(storage.getItem(QStringLiteral("k1"))));
            runTask(storage.setItem(QStringLiteral("k1"), secret));
            runTask(storage.setItem(QStringLiteral("k2"), QStringLiteral("other")));
            QCOMPARE(runTask(storage.getItem(QStringLiteral("k1"))), std::optional<QString>(secret));
            runTask(storage.removeItem(QStringLiteral("k2")));
            QVERIFY(!runTask(storage.getItem(QStringLiteral("k2"))));
        }
        qInstallMessageHandler(previous);

        // The value went to a private file of the fallback folder.
        FileSessionStorage files(folder);
        QCOMPARE(runTask(files.getItem(QStringLiteral("k1"))), std::optional<QString>(secret));
        QCOMPARE(modeOf(files.filePath(QStringLiteral("k1"))), 0600);

        QStringList ours;
        for (const QString &message : std::as_const(g_messages)) {
            QVERIFY2(!message.contains(secret), qPrintable(message));
            if (message.contains(QLatin1String("keychain")) && message.startsWith(QLatin1String("[auth]")))
                ours.append(message);
        }
        QCOMPARE(ours.size(), 1);
    }

    void memoryStorageRoundTrips()
    {
        MemorySessionStorage storage;
        QVERIFY(!runTask(storage.getItem(QStringLiteral("k"))));
        runTask(storage.setItem(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(runTask(storage.getItem(QStringLiteral("k"))), std::optional<QString>(QStringLiteral("v")));
        runTask(storage.removeItem(QStringLiteral("k")));
        QVERIFY(!runTask(storage.getItem(QStringLiteral("k"))));
    }
};

QTEST_GUILESS_MAIN(SessionStorageTest)
#include "tst_session_storage.moc"
