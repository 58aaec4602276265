/*
 * Defines the light and dark colour token sets and derives all other theming from them: a
 * QPalette, a Qt style sheet, a list of foreground–background token pairs with minimum contrast
 * ratios, and a proxy style that draws check boxes from the tokens. ThemeController::applyTheme
 * records the dark flag, sets the window frame's theme, installs the style on first use, applies
 * the palette and sheet to the application, and emits themeChanged. The palette and style sheet
 * are built from the flag passed to them, while the check-box style and tokens() read the current
 * theme at paint time. installInterFont sets the application font separately.
 */
#include "ui/kit/theme.h"

#include "host/window_theme.h"
#include "ui/kit/icons.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <cmath>

namespace menvo::ui {

namespace {

// The process-wide flag that ThemeController::isDark returns; it starts dark and changes only in
// applyTheme.
bool gDark = true;

// Both builders fill the same fields, so any code reading tokens works under either scheme without
// checks. Each is called once, from the statics in themeTokens.
ThemeTokens lightTokens()
{
    ThemeTokens t;
    t.background = QColor(0xf8, 0xfa, 0xfc);
    t.surface = QColor(0xff, 0xff, 0xff);
    t.surfaceRaised = QColor(0xf1, 0xf5, 0xf9);
    t.border = QColor(0xe2, 0xe8, 0xf0);
    t.text = QColor(0x0f, 0x17, 0x2a);
    t.mutedText = QColor(0x52, 0x60, 0x77);
    t.primary = QColor(0x04, 0x78, 0x57);
    t.primaryText = QColor(0xff, 0xff, 0xff);
    t.primaryHover = QColor(0x06, 0x5f, 0x46);
    t.danger = QColor(0xb9, 0x1c, 0x1c);
    t.dangerText = QColor(0xff, 0xff, 0xff);
    t.dangerSoft = QColor(0xfe, 0xe2, 0xe2);
    t.success = QColor(0x16, 0x65, 0x34);
    t.successSoft = QColor(0xdc, 0xfc, 0xe7);
    t.warning = QColor(0xb4, 0x53, 0x09);
    t.warningSoft = QColor(0xfe, 0xf3, 0xc7);
    t.neutralSoft = QColor(0xf1, 0xf5, 0xf9);
    t.info = QColor(0x25, 0x63, 0xeb);
    t.focusRing = QColor(0x05, 0x96, 0x69);
    t.backdrop = QColor(0x0f, 0x17, 0x2a, 0x73);
    t.skeleton = QColor(0xe2, 0xe8, 0xf0);
    t.controlBorder = QColor(0x7b, 0x87, 0x98);
    t.macroCalories = QColor(0xc2, 0x41, 0x0c);
    t.macroProtein = QColor(0x1d, 0x4e, 0xd8);
    t.macroCarbs = QColor(0x8a, 0x55, 0x05);
    t.macroFat = QColor(0x7e, 0x22, 0xce);
    return t;
}

// Field for field the dark counterpart of lightTokens. Several tokens here share values, which the
// contrast list below checks pair by pair like any other.
ThemeTokens darkTokens()
{
    ThemeTokens t;
    t.background = QColor(0x0b, 0x11, 0x1a);
    t.surface = QColor(0x11, 0x18, 0x27);
    t.surfaceRaised = QColor(0x1f, 0x29, 0x37);
    t.border = QColor(0x2b, 0x36, 0x48);
    t.text = QColor(0xe5, 0xe7, 0xeb);
    t.mutedText = QColor(0x94, 0xa3, 0xb8);
    t.primary = QColor(0x10, 0xb9, 0x81);
    t.primaryText = QColor(0x02, 0x2c, 0x22);
    t.primaryHover = QColor(0x34, 0xd3, 0x99);
    t.danger = QColor(0xf8, 0x71, 0x71);
    t.dangerText = QColor(0x45, 0x0a, 0x0a);
    t.dangerSoft = QColor(0x45, 0x0a, 0x0a);
    t.success = QColor(0x4a, 0xde, 0x80);
    t.successSoft = QColor(0x05, 0x2e, 0x16);
    t.warning = QColor(0xfb, 0xbf, 0x24);
    t.warningSoft = QColor(0x42, 0x20, 0x06);
    t.neutralSoft = QColor(0x1f, 0x29, 0x37);
    t.info = QColor(0x60, 0xa5, 0xfa);
    t.focusRing = QColor(0x34, 0xd3, 0x99);
    t.backdrop = QColor(0x00, 0x00, 0x00, 0x99);
    t.skeleton = QColor(0x1f, 0x29, 0x37);
    t.controlBorder = QColor(0x6b, 0x7a, 0x90);
    t.macroCalories = QColor(0xfb, 0x92, 0x3c);
    t.macroProtein = QColor(0x60, 0xa5, 0xfa);
    t.macroCarbs = QColor(0xfa, 0xcc, 0x15);
    t.macroFat = QColor(0xc0, 0x84, 0xfc);
    return t;
}

// Qt style sheets accept rgba() with a 0–255 alpha, so a token's alpha carries through to the
// sheet unchanged.
QString rgba(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

// Each set is built on the first call and then returned by reference, so callers can keep the
// reference for the life of the program.
const ThemeTokens &themeTokens(bool dark)
{
    // Function-local statics are initialised once even with several threads calling.
    static const ThemeTokens light = lightTokens();
    static const ThemeTokens darkSet = darkTokens();
    return dark ? darkSet : light;
}

QPalette themePalette(bool dark)
{
    const ThemeTokens &t = themeTokens(dark);
    // Starts from a default QPalette and sets each role for all colour groups, then overrides the
    // disabled group below.
    QPalette p;
    p.setColor(QPalette::Window, t.background);
    p.setColor(QPalette::WindowText, t.text);
    p.setColor(QPalette::Base, t.surface);
    p.setColor(QPalette::AlternateBase, t.surfaceRaised);
    p.setColor(QPalette::ToolTipBase, t.surfaceRaised);
    p.setColor(QPalette::ToolTipText, t.text);
    p.setColor(QPalette::Text, t.text);
    p.setColor(QPalette::Button, t.surface);
    p.setColor(QPalette::ButtonText, t.text);
    p.setColor(QPalette::BrightText, t.primaryText);
    p.setColor(QPalette::Highlight, t.primary);
    p.setColor(QPalette::HighlightedText, t.primaryText);
    p.setColor(QPalette::PlaceholderText, t.mutedText);
    p.setColor(QPalette::Link, t.primary);
    p.setColor(QPalette::LinkVisited, t.primary);
    p.setColor(QPalette::Mid, t.border);
    // Only the three text roles get the muted colour when disabled, so disabled controls fade
    // their text but keep their background.
    for (auto role : { QPalette::Text, QPalette::ButtonText, QPalette::WindowText })
        p.setColor(QPalette::Disabled, role, t.mutedText);
    return p;
}

// Returns a full style sheet with every placeholder replaced by the chosen scheme's colours;
// calling it again rebuilds the text from scratch.
QString themeStyleSheet(bool dark)
{
    const ThemeTokens &t = themeTokens(dark);
    // Rules keyed on dynamic properties, such as kitButton, variant, kitRole or kitToast, style
    // only widgets that set them, so ordinary widgets keep the class-wide rules. Every @name is a
    // placeholder replaced below.
    QString css = QStringLiteral(R"(
QWidget { color: @text; }
QToolTip { background: @raised; color: @text; border: 1px solid @border; }
QPushButton[kitButton="true"] { border-radius: 8px; padding: 7px 14px; font-weight: 600; border: 1px solid @border; background: @surface; color: @text; }
QPushButton[kitButton="true"]:hover { background: @raised; }
QPushButton[kitButton="true"]:focus { border: 2px solid @focus; }
QPushButton[kitButton="true"]:disabled { color: @muted; }
QPushButton[variant="primary"] { background: @primary; color: @primaryText; border-color: @primary; }
QPushButton[variant="primary"]:hover { background: @primaryHover; }
QPushButton[variant="danger"] { background: @danger; color: @dangerText; border-color: @danger; }
QPushButton[variant="primary"]:disabled, QPushButton[variant="danger"]:disabled { background: @raised; color: @muted; border-color: @border; }
QPushButton[variant="ghost"] { background: transparent; border-color: transparent; }
QToolButton[kitIconButton="true"] { border: none; border-radius: 6px; padding: 4px; background: transparent; }
QToolButton[kitIconButton="true"]:hover { background: @raised; }
QToolButton[kitSectionToggle="true"] { border: 2px solid transparent; border-radius: 6px; padding: 4px 6px; background: transparent; font-size: 15px; font-weight: 600; }
QToolButton[kitSectionToggle="true"]:checked { background: transparent; }
QToolButton[kitSectionToggle="true"]:hover { background: @raised; }
QToolButton[kitSectionToggle="true"]:focus { border-color: @focus; }
QLabel[kitBadge="true"] { border-radius: 9px; padding: 2px 8px; font-size: 11px; font-weight: 600; }
QLabel[variant="success"] { background: @successSoft; color: @success; }
QLabel[variant="warning"] { background: @warningSoft; color: @warning; }
QLabel[variant="neutral"] { background: @neutralSoft; color: @muted; }
QLabel[variant="danger"] { background: @dangerSoft; color: @danger; }
QFrame[kitCard="true"] { background: @surface; border: 1px solid @border; border-radius: 12px; }
QFrame[kitCard="true"][tone="danger"] { border-color: @danger; }
QLabel[kitRole="title"] { font-size: 15px; font-weight: 600; }
QFrame[kitListRow="true"] { border: 2px solid transparent; border-radius: 8px; background: transparent; }
QFrame[kitListRow="true"]:hover { background: @raised; }
QFrame[kitListRow="true"]:focus { border-color: @focus; }
QLabel[kitRole="muted"] { color: @muted; }
QMenuBar { background: @surface; border-bottom: 1px solid @border; }
QMenuBar::item { background: transparent; padding: 4px 8px; }
QMenuBar::item:selected { background: @raised; border-radius: 4px; }
QMenu { background: @raised; border: 1px solid @border; padding: 4px; }
QMenu::item { padding: 5px 24px 5px 12px; border-radius: 4px; }
QMenu::item:selected { background: @primary; color: @primaryText; }
QMenu::item:disabled { color: @muted; }
QLabel[kitRole="heading"] { font-size: 22px; font-weight: 700; }
QFrame[kitSidebar="true"] { background: @surface; border-right: 1px solid @border; }
QPushButton[kitNav="true"] { text-align: left; border: none; border-radius: 8px; padding: 8px 10px; background: transparent; color: @text; }
QPushButton[kitNav="true"]:hover { background: @raised; }
QPushButton[kitNav="true"]:focus { border: 2px solid @focus; }
QPushButton[kitNav="true"]:checked { background: @primary; color: @primaryText; font-weight: 600; }
QFrame[kitPanel="true"] { background: @surface; border: 1px solid @border; border-radius: 12px; }
QFrame[kitDrawer="true"] { background: @surface; border-left: 1px solid @border; }
QFrame[kitToast="true"] { background: @raised; border: 1px solid @border; border-left: 4px solid @info; border-radius: 10px; }
QFrame[kitToast="true"][variant="success"] { border-left-color: @success; }
QFrame[kitToast="true"][variant="error"] { border-left-color: @danger; }
QFrame[kitToast="true"][variant="warning"] { border-left-color: @warning; }
QLineEdit, QDateEdit, QComboBox { background: @surface; border: 1px solid @control; border-radius: 8px; padding: 6px 8px; }
QLineEdit:focus, QDateEdit:focus, QComboBox:focus { border: 1px solid @focus; }
QComboBox { padding-right: 28px; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 26px; border: none; background: transparent; }
QComboBox::down-arrow { image: url(:/kit/icons/select-arrow-@scheme.svg); width: 14px; height: 14px; }
QScrollBar:vertical { background: transparent; width: 12px; margin: 0; border: none; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: @control; border-radius: 4px; min-height: 32px; margin: 2px 2px 2px 2px; }
QScrollBar::handle:horizontal { background: @control; border-radius: 4px; min-width: 32px; margin: 2px 2px 2px 2px; }
QScrollBar::handle:hover { background: @muted; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QPushButton[kitSegment="true"] { border: 1px solid @control; padding: 6px 12px; background: @surface; border-radius: 0px; }
QPushButton[kitSegment="true"]:checked { background: @primary; color: @primaryText; border-color: @primary; }
QPushButton[kitSegment="true"]:focus { border: 2px solid @focus; }
QTableView { background: @surface; border: 1px solid @border; border-radius: 8px; gridline-color: @border; }
QHeaderView::section { background: @raised; color: @muted; border: none; border-bottom: 1px solid @border; padding: 6px 8px; font-weight: 600; }
QTabWidget::pane { background: @surface; border: 1px solid @border; border-radius: 8px; top: -1px; }
QTabBar::tab { background: transparent; color: @muted; border: none; border-bottom: 2px solid transparent; padding: 7px 14px; font-weight: 600; }
QTabBar::tab:hover { color: @text; }
QTabBar::tab:selected { color: @text; border-bottom: 2px solid @primary; }
QTabBar::tab:focus { color: @text; }
QProgressBar { background: @raised; border: none; border-radius: 4px; height: 8px; text-align: center; }
QProgressBar::chunk { background: @primary; border-radius: 4px; }
)");
    // @scheme selects which of the two arrow SVG resources the combo box uses, so it goes before
    // the colour names.
    css.replace(QStringLiteral("@scheme"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
    // Order matters, because replacement is plain substring replacement: each longer name must
    // come before any name that is its prefix. @primaryHover and @primaryText precede @primary,
    // @successSoft precedes @success, and @dangerSoft and @dangerText precede @danger; otherwise
    // @primaryHover would become the primary colour followed by "Hover".
    const QList<QPair<QString, QColor>> values {
        { QStringLiteral("@primaryHover"), t.primaryHover },
        { QStringLiteral("@primaryText"), t.primaryText },
        { QStringLiteral("@successSoft"), t.successSoft },
        { QStringLiteral("@warningSoft"), t.warningSoft },
        { QStringLiteral("@neutralSoft"), t.neutralSoft },
        { QStringLiteral("@dangerSoft"), t.dangerSoft },
        { QStringLiteral("@dangerText"), t.dangerText },
        { QStringLiteral("@primary"), t.primary },
        { QStringLiteral("@success"), t.success },
        { QStringLiteral("@warning"), t.warning },
        { QStringLiteral("@danger"), t.danger },
        { QStringLiteral("@surface"), t.surface },
        { QStringLiteral("@raised"), t.surfaceRaised },
        { QStringLiteral("@border"), t.border },
        { QStringLiteral("@control"), t.controlBorder },
        { QStringLiteral("@muted"), t.mutedText },
        { QStringLiteral("@focus"), t.focusRing },
        { QStringLiteral("@info"), t.info },
        { QStringLiteral("@text"), t.text },
    };
    // Each name is replaced everywhere in the sheet in one pass, in list order.
    for (const auto &[name, colour] : values)
        css.replace(name, rgba(colour));
    return css;
}

const QList<ContrastPair> &themeContrastPairs()
{
    using T = ThemeTokens;
    // Each entry pairs a label with a foreground token, a background token and the lowest contrast
    // ratio they must reach. Text pairs ask for 4.5, while boundaries, focus rings, accents and
    // bars ask for 3.0. The members are pointers into ThemeTokens, so one list serves both token
    // sets.
    static const QList<ContrastPair> pairs {
        { "text on background", &T::text, &T::background, 4.5 },
        { "text on surface", &T::text, &T::surface, 4.5 },
        { "text on raised surface (menus, toasts, hover)", &T::text, &T::surfaceRaised, 4.5 },
        { "muted text on background", &T::mutedText, &T::background, 4.5 },
        { "muted text on surface (hints, chart labels)", &T::mutedText, &T::surface, 4.5 },
        { "muted text on raised surface (table headers)", &T::mutedText, &T::surfaceRaised, 4.5 },
        { "neutral badge", &T::mutedText, &T::neutralSoft, 4.5 },
        { "primary button, active navigation, segment", &T::primaryText, &T::primary, 4.5 },
        { "primary button hovered", &T::primaryText, &T::primaryHover, 4.5 },
        { "danger button", &T::dangerText, &T::danger, 4.5 },
        { "success badge", &T::success, &T::successSoft, 4.5 },
        { "warning badge", &T::warning, &T::warningSoft, 4.5 },
        { "danger badge", &T::danger, &T::dangerSoft, 4.5 },
        { "error text on surface", &T::danger, &T::surface, 4.5 },
        { "link on surface", &T::primary, &T::surface, 4.5 },
        { "field and check box boundary on surface", &T::controlBorder, &T::surface, 3.0 },
        { "field boundary on background", &T::controlBorder, &T::background, 3.0 },
        { "checked box on surface", &T::primary, &T::surface, 3.0 },
        { "focus ring on surface", &T::focusRing, &T::surface, 3.0 },
        { "toast accent (info)", &T::info, &T::surfaceRaised, 3.0 },
        { "toast accent (success)", &T::success, &T::surfaceRaised, 3.0 },
        { "toast accent (warning)", &T::warning, &T::surfaceRaised, 3.0 },
        { "toast accent (error)", &T::danger, &T::surfaceRaised, 3.0 },
        { "calories label on surface", &T::macroCalories, &T::surface, 4.5 },
        { "protein label on surface", &T::macroProtein, &T::surface, 4.5 },
        { "carbs label on surface", &T::macroCarbs, &T::surface, 4.5 },
        { "fat label on surface", &T::macroFat, &T::surface, 4.5 },
        { "calories bar on its track", &T::macroCalories, &T::surfaceRaised, 3.0 },
        { "protein bar on its track", &T::macroProtein, &T::surfaceRaised, 3.0 },
        { "carbs bar on its track", &T::macroCarbs, &T::surfaceRaised, 3.0 },
        { "fat bar on its track", &T::macroFat, &T::surfaceRaised, 3.0 },
    };
    return pairs;
}

// Check boxes drawn from the theme's tokens: the platform's outline is too faint to find (about
// 1.7:1 in light, invisible in dark).
class KitStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    // The menu bar asks for its overflow arrow when it is made, before the first frame. The
    // platform's arrow is an image file whose format Qt finds by loading every image plugin
    // installed (TIFF, WebP, MNG …); the kit's own arrow is drawn from its SVG and loads none.
    QIcon standardIcon(StandardPixmap pixmap, const QStyleOption *option,
                       const QWidget *widget) const override
    {
        // Only the two extension arrows are replaced. They take the widget's button text colour,
        // or the current tokens' text colour when no widget is given.
        if (pixmap == SP_ToolBarHorizontalExtensionButton || pixmap == SP_ToolBarVerticalExtensionButton)
            return icon(pixmap == SP_ToolBarHorizontalExtensionButton ? QStringLiteral("chevron-right")
                                                                      : QStringLiteral("chevron-down"),
                        widget ? widget->palette().color(QPalette::ButtonText)
                               : ThemeController::tokens().text);
        return QProxyStyle::standardIcon(pixmap, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // Every other primitive is drawn by the wrapped base style unchanged.
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorItemViewItemCheck) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const ThemeTokens &t = ThemeController::tokens();
        const bool on = option->state & State_On;
        const bool partial = option->state & State_NoChange;
        const bool enabled = option->state & State_Enabled;
        // The box is inset 1.5 px on each side so the 1.2 px outline stays inside the indicator
        // rectangle when antialiased.
        const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A disabled box is drawn at half opacity in its usual colours rather than in separate
        // disabled colours.
        painter->setOpacity(enabled ? 1.0 : 0.5);
        // Checked and partly checked boxes are filled and outlined in the primary colour;
        // unchecked ones show the control border on the surface colour.
        painter->setPen(QPen(on || partial ? t.primary : t.controlBorder, 1.2));
        painter->setBrush(on || partial ? t.primary : t.surface);
        painter->drawRoundedRect(box, 3, 3);
        // The mark scales with the box but is at least 1.6 px wide: a 16 px box gives a width of
        // 2.
        QPen mark(t.primaryText, std::max(1.6, box.width() / 8));
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        painter->setPen(mark);
        // The tick is a polyline through three points set as fractions of the box, so it keeps its
        // shape at any indicator size.
        if (on) {
            const QPointF a(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
            const QPointF b(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
            const QPointF c(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
            painter->drawPolyline(QPolygonF({ a, b, c }));
        } else if (partial) {
            painter->drawLine(QPointF(box.left() + box.width() * 0.25, box.center().y()),
                              QPointF(box.right() - box.width() * 0.25, box.center().y()));
        }
        painter->restore();
    }
};

// windowTheme may be null; applyTheme then skips the window frame and still themes the
// application.
ThemeController::ThemeController(host::WindowTheme *windowTheme, QObject *parent)
    : QObject(parent), windowTheme_(windowTheme)
{ }

bool ThemeController::isDark()
{
    return gDark;
}

void ThemeController::applyTheme(bool darkMode, stores::ThemeChoice theme)
{
    // Set first, so isDark already returns the new scheme during the style, palette and sheet
    // changes below and for every themeChanged listener.
    gDark = darkMode;
    // For a fixed choice the frame is told light or dark explicitly; nullopt leaves it to the
    // desktop.
    if (windowTheme_) {
        // The frame follows the desktop by itself for "system".
        windowTheme_->setTheme(theme == stores::ThemeChoice::System
                                   ? std::nullopt
                                   : std::optional(darkMode ? host::Theme::Dark : host::Theme::Light));
    }
    // Styling needs a QApplication. Under a bare QCoreApplication this block is skipped, but the
    // flag and the signal still change.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // The KitStyle check wraps Fusion only once, so repeated theme switches do not stack proxy
        // styles; the application takes ownership of the new style.
        if (!dynamic_cast<KitStyle *>(app->style()))
            app->setStyle(new KitStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
        // The palette goes on before the sheet, so rules that set no colour fall back to palette
        // colours of the new scheme.
        app->setPalette(themePalette(darkMode));
        app->setStyleSheet(themeStyleSheet(darkMode));
    }
    Q_EMIT themeChanged(darkMode);
}

// Returns true once Inter is available and set as the application font, and false only when it was
// neither known nor loadable from the directory below.
bool installInterFont()
{
    // Installed system-wide (fonts-inter), Inter is in the font configuration already: registering
    // its files again would parse four fonts before the first frame.
    if (!QFontDatabase::hasFamily(QStringLiteral("Inter"))) {
        const QDir dir(QStringLiteral("/usr/share/fonts/opentype/inter"));
        bool any = false;
        // Four weights are tried, and a missing file just fails for that weight.
        for (const char *weight : { "Regular", "Medium", "SemiBold", "Bold" }) {
            const QString path = dir.filePath(QStringLiteral("Inter-%1.otf").arg(QLatin1String(weight)));
            // The call comes before the || so every weight is registered even after one has
            // succeeded.
            any = QFontDatabase::addApplicationFont(path) >= 0 || any;
        }
        // With no file registered the application font is left untouched.
        if (!any)
            return false;
    }
    // A 10 pt Inter becomes the default for every widget that sets no font of its own.
    QFont font(QStringLiteral("Inter"));
    font.setPointSizeF(10);
    QApplication::setFont(font);
    return true;
}

} // namespace menvo::ui
