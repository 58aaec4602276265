#include "host/notification.h"

#include "host/errors.h"
#include "host/identity.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>

#include <qcoro/qcorodbuspendingcall.h>

namespace menvo::host {

namespace {
const QString kService = QStringLiteral("notification");
}

Notification::Notification(QDBusConnection bus)
    : bus_(std::move(bus))
{
}

std::optional<bool> Notification::isPermissionGranted() const
{
    if (!bus_.isConnected() || !bus_.interface())
        return std::nullopt;
    return bus_.interface()->isServiceRegistered(serviceName).value();
}

QString Notification::requestPermission() const
{
    return isPermissionGranted().value_or(false) ? QStringLiteral("granted") : QStringLiteral("denied");
}

QCoro::Task<void> Notification::notify(QString title, QString body)
{
    if (!bus_.isConnected())
        throw ServiceError(kService, QStringLiteral("no session bus"));
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName,
                                                       QStringLiteral("Notify"));
    call << Identity::productName << 0u << Identity::bundleId << title << body << QStringList{}
         << QVariantMap{} << -1;
    const QDBusPendingCall pending = bus_.asyncCall(call);
    co_await pending;
    const QDBusPendingReply<uint> reply = pending;
    if (reply.isError())
        throw ServiceError(kService, reply.error().message());
}

} // namespace menvo::host
