#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::host {

// Desktop notifications through the freedesktop notification service on the session bus. The
// desktop has no per-application permission: permission is granted exactly when the service is
// there to show the notification, running or startable by the bus (a daemon the bus activates
// on the first Notify). A missing service makes notify throw a ServiceError, which callers may
// ignore. Nothing here blocks on the bus.
class Notification
{
public:
    explicit Notification(QDBusConnection bus = QDBusConnection::sessionBus());

    // The last answer of requestPermission: true, false, or nothing when none was asked yet or
    // there is no session bus at all. Never a round trip on the bus.
    std::optional<bool> isPermissionGranted() const;
    // Asks the bus whether the service runs or can be started: "granted" or "denied".
    QCoro::Task<QString> requestPermission();
    QCoro::Task<void> notify(QString title, QString body);

    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

private:
    QCoro::Task<QVariant> askBus(QString method, QVariantList args);

    QDBusConnection bus_;
    std::optional<bool> granted_;
};

} // namespace menvo::host
