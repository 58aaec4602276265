#include "ui/kit/color_scheme_portal.h"

#include <QDBusMessage>
#include <QGuiApplication>
#include <QPalette>

namespace menvo::ui {

namespace {

const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read answers a variant holding a variant; unwrap until the number.
std::optional<uint> unwrap(QVariant value)
{
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.typeId() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

} // namespace

std::optional<bool> paletteLooksDark()
{
    if (!qGuiApp)
        return std::nullopt;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

PortalColorScheme::PortalColorScheme(QDBusConnection bus, std::function<std::optional<bool>()> paletteFallback,
                                     QObject *parent)
    : stores::SystemColorScheme(parent), bus_(std::move(bus)), fallback_(std::move(paletteFallback))
{
    if (!fallback_)
        fallback_ = paletteLooksDark;
    if (!bus_.isConnected())
        return;
    bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kNamespace << kKey;
    // Read once at start so the first screen already has the right theme; a silent bus costs at
    // most this long.
    const QDBusMessage reply = bus_.call(call, QDBus::Block, 1000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        value_ = unwrap(reply.arguments().constFirst());
}

std::optional<bool> PortalColorScheme::prefersDark() const
{
    if (value_ == 1u)
        return true;
    if (value_ == 2u)
        return false;
    return fallback_();
}

void PortalColorScheme::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    if (ns != kNamespace || key != kKey)
        return;
    value_ = unwrap(value.variant());
    Q_EMIT changed();
}

} // namespace menvo::ui
