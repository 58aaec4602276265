#pragma once

#include "paint/charts.h"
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
    // The boundary of a control a user must find (fields, check boxes): at least 3:1 against the
    // surfaces it sits on, unlike `border`, which only separates areas.
    QColor controlBorder;
    // The four nutrients' colours (their labels and bars).
    QColor macroCalories, macroProtein, macroCarbs, macroFat;
};

// A foreground/background pair of tokens the kit draws, with the WCAG 2.1 AA minimum it must
// meet: 4.5 for text, 3 for large text and for the boundaries of controls and indicators.
struct ContrastPair
{
    const char *name;
    QColor ThemeTokens::*foreground;
    QColor ThemeTokens::*background;
    double minimum;
};
const QList<ContrastPair> &themeContrastPairs();
using paint::contrastRatio;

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
