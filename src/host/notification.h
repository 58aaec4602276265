#pragma once

#include <QDBusConnection>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::host {

// Desktop notifications through the freedesktop notification service on the session bus. The
// desktop has no per-application permission: permission is granted exactly when the service is
// there to show the notification. A missing service makes notify throw a ServiceError, which
// callers may ignore.
class Notification
{
public:
    explicit Notification(QDBusConnection bus = QDBusConnection::sessionBus());

    // true, false, or nothing when it cannot be told (no session bus at all).
    std::optional<bool> isPermissionGranted() const;
    // "granted" or "denied".
    QString requestPermission() const;
    QCoro::Task<void> notify(QString title, QString body);

    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

private:
    QDBusConnection bus_;
};

} // namespace menvo::host
