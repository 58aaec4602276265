#pragma once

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

    // False when dbus-daemon is not installed or does not come up; the caller skips then.
    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return false;
        daemon_.start(
            program,
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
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
