/*
 * Tracks the desktop colour-scheme setting through the freedesktop settings portal on D-Bus. The
 * constructor subscribes to SettingChanged and sends an asynchronous Read. Both the reply and
 * later signals store the unwrapped number in value_ and emit changed(). prefersDark maps 1 to
 * dark and 2 to light. Any other value, no answer yet, or no bus connection leaves the decision to
 * the fallback, which defaults to judging the application palette.
 */
#include "ui/kit/color_scheme_portal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPalette>

namespace menvo::ui {

namespace {

const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read answers a variant holding a variant; unwrap until the number.
std::optional<uint> unwrap(QVariant value)
{
    // Peels off at most three nested QDBusVariant layers; the typeId check stops at a plain value
    // that merely converts to QDBusVariant.
    for (int depth = 0;
         depth < 3 && value.canConvert<QDBusVariant>() && value.typeId() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // A value that does not convert to an unsigned number becomes nullopt, so prefersDark falls
    // back to the palette.
    return ok ? std::optional(number) : std::nullopt;
}

} // namespace

std::optional<bool> paletteLooksDark()
{
    if (!qGuiApp)
        return std::nullopt;
    // Lightness runs from 0 to 255; a window colour below the midpoint counts as dark, so
    // lightness 40 gives true and 200 gives false.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

PortalColorScheme::PortalColorScheme(QDBusConnection bus,
                                     std::function<std::optional<bool>()> paletteFallback, QObject *parent)
    : stores::SystemColorScheme(parent), bus_(std::move(bus)), fallback_(std::move(paletteFallback))
{
    // An empty function would throw when called from prefersDark, so it is replaced with the
    // palette check.
    if (!fallback_)
        fallback_ = paletteLooksDark;
    // Without a connection there is no subscription and no Read; value_ stays empty, so the
    // fallback decides.
    if (!bus_.isConnected())
        return;
    bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kNamespace << kKey;
    // Asked without blocking start-up: until the answer comes the palette decides, and the answer
    // is announced like any later change.
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // An error reply or one with no arguments leaves value_ as it was and emits nothing.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        value_ = unwrap(reply.arguments().constFirst());
        Q_EMIT changed();
    });
}

std::optional<bool> PortalColorScheme::prefersDark() const
{
    if (value_ == 1u)
        return true;
    if (value_ == 2u)
        return false;
    return fallback_();
}

void PortalColorScheme::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    // SettingChanged carries namespace, key and value; changes to any other setting on the same
    // signal are ignored.
    if (args.size() < 3 || args.at(0).toString() != kNamespace || args.at(1).toString() != kKey)
        return;
    value_ = unwrap(args.at(2));
    Q_EMIT changed();
}

} // namespace menvo::ui
