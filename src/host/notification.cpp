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

Notification::Notification(QDBusConnection bus) : bus_(std::move(bus)) { }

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
    // Servers that render body markup would read a patient's "<b>" as a tag: such a body is sent
    // escaped. Only a server that says it has no markup gets the text as it is.
    QDBusMessage capabilities = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName,
                                                               QStringLiteral("GetCapabilities"));
    const QDBusPendingCall asking = bus_.asyncCall(capabilities);
    co_await asking;
    const QDBusPendingReply<QStringList> answer = asking;
    if (answer.isError() || answer.value().contains(QStringLiteral("body-markup")))
        body = body.toHtmlEscaped();

    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, QStringLiteral("Notify"));
    call << Identity::productName << 0u << Identity::bundleId << title << body << QStringList {}
         << QVariantMap {} << -1;
    const QDBusPendingCall pending = bus_.asyncCall(call);
    co_await pending;
    const QDBusPendingReply<uint> reply = pending;
    if (reply.isError())
        throw ServiceError(kService, reply.error().message());
}

} // namespace menvo::host
