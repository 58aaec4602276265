// Zorvane Menvo: parse the command line, build the application, run it.

#include "anthropometry/self_test.h"
#include "app/application.h"
#include "app/screenshot_tour.h"
#include "host/config.h"
#include "host/identity.h"
#include "ui/kit/error_boundary.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <iostream>

using namespace menvo;

namespace {

void applyIdentity()
{
    QApplication::setApplicationName(host::Identity::bundleId);
    QApplication::setApplicationDisplayName(host::Identity::productName);
    QApplication::setApplicationVersion(host::Identity::version);
    QApplication::setDesktopFileName(host::Identity::bundleId);
    // Read as PNG by name: letting QIcon probe the files' format would load every image-format
    // plugin before the first frame.
    QIcon icon;
    for (const char *size : { "32x32", "128x128", "128x128@2x" }) {
        QImageReader reader(QStringLiteral(":/icons/%1.png").arg(QString::fromLatin1(size)), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    QApplication::setWindowIcon(icon);
}

// Waits (at most a minute) until no process has the id `pid`.
bool waitForProcessEnd(qint64 pid)
{
    if (pid <= 0)
        return true;
    QElapsedTimer waited;
    waited.start();
    while (::kill(pid_t(pid), 0) == 0 || errno == EPERM) {
        if (waited.elapsed() > 60000)
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Exceptions escaping an event handler or slot reach the error boundary around their screen.
    ui::GuardedApplication qtApp(argc, argv);
    app::startupMark("application object made");
    applyIdentity();

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Render the first screen to a PNG file and quit."),
                                        QStringLiteral("file"));
    parser.addOption(screenshot);
    // Given by the version that installed this one: that process must be gone before this one
    // opens the local database.
    const QCommandLineOption waitForPid(QStringLiteral("wait-for-pid"),
                                        QStringLiteral("Start once the process with this id has ended."),
                                        QStringLiteral("pid"));
    parser.addOption(waitForPid);
    const QCommandLineOption selfTest(
        QStringLiteral("self-test"),
        QStringLiteral("Check the body composition calculations against worked examples and quit."));
    parser.addOption(selfTest);
    parser.addPositionalArgument(QStringLiteral("address"),
                                 QStringLiteral("A sign-in address of the app's scheme."));
    parser.process(qtApp);
    if (parser.isSet(selfTest)) {
        QString report;
        const bool passed = anthropometry::printSelfTest(anthropometry::runSelfTest(), report);
        std::cout << report.toStdString() << std::flush;
        return passed ? 0 : 1;
    }
    if (parser.isSet(waitForPid) && !waitForProcessEnd(parser.value(waitForPid).toLongLong())) {
        std::cerr << "Zorvane Menvo could not start: the previous version is still running" << std::endl;
        return 1;
    }

    try {
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        app::Application::Options options;
        options.configDir = host::defaultConfigDir(env);
        // MENVO_INSTANCE_SOCKET names the hand-off socket instead of the per-user default (tests).
        options.instanceSocket = env.value(QStringLiteral("MENVO_INSTANCE_SOCKET"),
                                           host::DeepLink::defaultServerName(host::Identity::bundleId));
        options.screenshotPath = parser.value(screenshot);
        app::Application application(options);
        // A later start with an address of our scheme hands it to the running instance and ends.
        if (application.forwardToRunningInstance(parser.positionalArguments()))
            return 0;
        return application.run();
    } catch (const std::exception &e) {
        std::cerr << "Zorvane Menvo could not start: " << e.what() << std::endl;
        return 1;
    }
}
