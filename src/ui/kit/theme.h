#pragma once

#include "stores/settings_store.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

namespace menvo::host {
class WindowTheme;
}

namespace menvo::ui {

// The colours every kit widget draws with, one set per theme.
struct ThemeTokens
{
    QColor background, surface, surfaceRaised, border, text, mutedText;
    QColor primary, primaryText, primaryHover;
    QColor danger, dangerText, dangerSoft;
    QColor success, successSoft, warning, warningSoft, neutralSoft, info;
    QColor focusRing, backdrop, skeleton;
};

const ThemeTokens &themeTokens(bool dark);
QPalette themePalette(bool dark);
QString themeStyleSheet(bool dark);

// Applies the chosen theme to the whole application (palette and kit style sheet) and to the
// native window frame through the host's window theme ("system" lets the frame follow the
// desktop).
class ThemeController : public QObject, public stores::ThemeApplier
{
    Q_OBJECT
public:
    explicit ThemeController(host::WindowTheme *windowTheme = nullptr, QObject *parent = nullptr);

    void applyTheme(bool darkMode, stores::ThemeChoice theme) override;

    // The theme in force, for widgets that paint themselves.
    static bool isDark();
    static const ThemeTokens &tokens() { return themeTokens(isDark()); }

Q_SIGNALS:
    void themeChanged(bool dark);

private:
    host::WindowTheme *windowTheme_;
};

// Inter as the application font when the system has it (Debian: fonts-inter).
bool installInterFont();

} // namespace menvo::ui
