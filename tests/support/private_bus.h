#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace menvo::test {

// A D-Bus daemon of the test's own, so services (notifications, the settings portal) can be
// faked without touching the desktop's session bus.
class PrivateBus
{
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus &) = delete;
    ~PrivateBus()
    {
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            daemon_.waitForFinished();
        }
    }

    // False when dbus-daemon is not installed or does not come up; the caller skips then. With a
    // service folder, the bus lists the services described there as activatable.
    bool start(const QString &serviceDir = {})
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return false;
        QStringList args { QStringLiteral("--session") };
        if (!serviceDir.isEmpty()) {
            QFile config(serviceDir + QStringLiteral("/bus.conf"));
            if (!config.open(QIODevice::WriteOnly))
                return false;
            config.write(
                QStringLiteral(
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                    "<servicedir>%1</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
                    "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n")
                    .arg(serviceDir)
                    .toUtf8());
            config.close();
            args = { QStringLiteral("--config-file=") + config.fileName() };
        }
        daemon_.start(program,
                      args + QStringList { QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(10000))
            return false;
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(1000)) { }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        return !address_.isEmpty();
    }

    const QString &address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

} // namespace menvo::test
