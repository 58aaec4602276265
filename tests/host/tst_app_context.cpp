/*
 * Tests AppContext with fake services. ProcessLog turns the process service into a recorder, so
 * exit and spawn requests can be checked without leaving the test runner. services() builds a full
 * Services set around that recorder, and each test builds its own context from it. The checks
 * cover three things: set-up hooks keep running after one throws; a restart spawns the running
 * executable and then exits with 0, but leaves the process alone when the spawn fails; and the
 * main-window pointer is cleared once the window is destroyed.
 */
#include "host/app_context.h"
#include "host/errors.h"
#include "host/main_window.h"
#include "support/memory_key_value_store.h"

#include <QRegularExpression>
#include <QTest>

using namespace menvo::host;

namespace {

// Records what the process service was asked to do instead of doing it.
struct ProcessLog
{
    // Exit codes in call order; a successful restart appends 0 here.
    QList<int> exits;
    QStringList spawned;
    // Set to false to make every later spawn report failure, which the restart test uses to check
    // that the running copy stays.
    bool spawnWorks = true;

    // Both lambdas capture this, so the log must outlive the returned Process and any context
    // holding it.
    Process process()
    {
        return Process([this](int code) { exits << code; },
                       [this](const QString &program, const QStringList &) {
                           spawned << program;
                           return spawnWorks;
                       });
    }
};

// The context takes ownership of each service; the opener reports every URL as opened, and only
// the process service can be observed, through log.
AppContext::Services services(ProcessLog &log)
{
    AppContext::Services s;
    s.deepLink = std::make_unique<DeepLink>(QStringLiteral("scheme"), QStringLiteral("menvo-ctx-test"));
    s.opener = std::make_unique<Opener>([](const QUrl &) { return true; });
    s.notification = std::make_unique<Notification>();
    s.dialog = std::make_unique<Dialog>();
    s.process = std::make_unique<Process>(log.process());
    s.windowTheme = std::make_unique<WindowTheme>();
    s.keyValueStore = std::make_unique<menvo::test::MemoryKeyValueStore>();
    return s;
}

} // namespace

class TestAppContext : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A set-up step that fails (no tray on this desktop, say) is logged; the next one still runs.
    void failingSetupStepDoesNotStopStartUp()
    {
        ProcessLog log;
        AppContext context(Config {}, QStringLiteral("/tmp"), services(log));
        QStringList ran;
        context.addSetupHook([&](AppContext &) {
            ran << QStringLiteral("tray");
            // Recording the step before throwing proves the hook ran before its failure was
            // caught.
            throw ServiceError(QStringLiteral("tray"), QStringLiteral("no system tray on this desktop"));
        });
        context.addSetupHook([&](AppContext &) { ran << QStringLiteral("next"); });
        // Registered before the hooks run so the logged failure is matched; if the message never
        // appears QTest fails the test.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^\\[host\\] set-up step failed, "
                                                               "continuing: no system tray")));
        context.runSetupHooks();
        QCOMPARE(ran, (QStringList { QStringLiteral("tray"), QStringLiteral("next") }));
    }

    void restartStartsAFreshCopyThenExits()
    {
        ProcessLog log;
        AppContext context(Config {}, QStringLiteral("/tmp"), services(log));
        context.process().restart();
        // Restart relaunches the test binary itself, since applicationFilePath is the running
        // executable.
        QCOMPARE(log.spawned, QStringList { QCoreApplication::applicationFilePath() });
        QCOMPARE(log.exits, QList<int> { 0 });

        // When the new copy cannot start, the running one stays.
        log.spawnWorks = false;
        QVERIFY_THROWS_EXCEPTION(ServiceError, context.process().restart());
        // exits still holds only the first 0, so a failed spawn throws before any exit is
        // requested.
        QCOMPARE(log.exits, QList<int> { 0 });
        // exit passes its code straight through to the recorder.
        context.process().exit(3);
        QCOMPARE(log.exits, (QList<int> { 0, 3 }));
    }

    void dialogsBelongToTheMainWindow()
    {
        ProcessLog log;
        AppContext context(Config {}, QStringLiteral("/tmp"), services(log));
        {
            MainWindow window;
            context.setMainWindow(&window);
            QCOMPARE(context.mainWindow(), &window);
        }
        // The window was destroyed at the end of the inner scope, so the context must not keep a
        // dangling pointer to it.
        QCOMPARE(context.mainWindow(), nullptr); // a closed window is not addressed any more
    }
};

QTEST_MAIN(TestAppContext)
#include "tst_app_context.moc"
