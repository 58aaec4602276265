/*
 * Implements desktop notifications over the session bus: requestPermission asks the bus daemon
 * whether the notification service is running or startable and caches that answer, and notify asks
 * the service for its capabilities before sending. Failures of a send surface as ServiceError
 * tagged "notification".
 */
#include "host/notification.h"

#include "host/errors.h"
#include "host/identity.h"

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
    // Without a connected bus there is no answer, even after an earlier request.
    if (!bus_.isConnected())
        return std::nullopt;
    return granted_;
}

// One asynchronous call to the bus itself: the answer's first value, nothing when it failed.
QCoro::Task<QVariant> Notification::askBus(QString method, QVariantList args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(args);
    const QDBusPendingCall pending = bus_.asyncCall(call);
    co_await pending;
    const QDBusMessage reply = pending.reply();
    // An error reply or one without arguments gives an invalid QVariant, which reads as false or
    // as an empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return QVariant();
    co_return reply.arguments().first();
}

QCoro::Task<QString> Notification::requestPermission()
{
    bool available = false;
    if (bus_.isConnected()) {
        const QVariantList name { serviceName };
        // The running service is asked for first; the list of startable names only when it is not
        // running.
        const QVariant owned = co_await askBus(QStringLiteral("NameHasOwner"), name);
        available = owned.toBool();
        if (!available) {
            const QVariant startable =
                co_await askBus(QStringLiteral("ListActivatableNames"), QVariantList());
            available = startable.toStringList().contains(serviceName);
        }
        // Only set when a bus exists; without one nothing is cached and the answer is "denied".
        granted_ = available;
    }
    co_return available ? QStringLiteral("granted") : QStringLiteral("denied");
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
    // Arguments in the Notify order of the freedesktop standard: application name, 0 to make a new
    // notification instead of replacing one, the bundle id as icon name, summary, body, no
    // actions, no hints, and -1 to leave the timeout to the server.
    call << Identity::productName << 0u << Identity::bundleId << title << body << QStringList {}
         << QVariantMap {} << -1;
    const QDBusPendingCall pending = bus_.asyncCall(call);
    co_await pending;
    const QDBusPendingReply<uint> reply = pending;
    if (reply.isError())
        throw ServiceError(kService, reply.error().message());
}

} // namespace menvo::host
