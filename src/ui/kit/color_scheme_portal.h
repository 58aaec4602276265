#pragma once

#include "stores/settings_store.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <functional>
#include <optional>

namespace menvo::ui {

// The desktop's colour-scheme preference from the freedesktop settings portal
// (org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light), following its
// SettingChanged signal. When no portal answers, or it states no preference, the platform
// palette decides.
class PortalColorScheme : public stores::SystemColorScheme
{
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

    explicit PortalColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(),
                               std::function<std::optional<bool>()> paletteFallback = {},
                               QObject *parent = nullptr);

    std::optional<bool> prefersDark() const override;
    // What the portal last said: 0 no preference, 1 dark, 2 light; nothing when it never answered.
    std::optional<uint> portalValue() const { return value_; }

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    QDBusConnection bus_;
    std::function<std::optional<bool>()> fallback_;
    std::optional<uint> value_;
};

// Light or dark from the platform palette's window colour.
std::optional<bool> paletteLooksDark();

} // namespace menvo::ui
