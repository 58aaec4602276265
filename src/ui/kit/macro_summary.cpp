/*
 * Draws one nutrient's progress as a small upper-case label, a value line and a rounded track, and
 * exposes each bar to assistive technology through an accessible factory installed by the first
 * bar constructed. MacroSummary creates the four bars in enum order so `bars_` can be indexed by
 * the nutrient's numeric value, and its setValues hands each current/target pair to the matching
 * bar. A bar repaints and announces a value change only when its current value or target differs
 * from what it holds.
 */
#include "ui/kit/macro_summary.h"

#include "i18n/metric_format.h"
#include "i18n/translator.h"
#include "ui/kit/theme.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace menvo::ui {

namespace {

// Fat is returned after the switch, so any value that matches none of the first three cases yields
// the fat colour.
QColor colourOf(MacroBar::Nutrient nutrient)
{
    const ThemeTokens &t = ThemeController::tokens();
    switch (nutrient) {
    case MacroBar::Nutrient::Calories:
        return t.macroCalories;
    case MacroBar::Nutrient::Protein:
        return t.macroProtein;
    case MacroBar::Nutrient::Carbs:
        return t.macroCarbs;
    case MacroBar::Nutrient::Fat:
        break;
    }
    return t.macroFat;
}

// Same shape as colourOf: anything but calories, protein or carbs gets the fat key.
QString keyOf(MacroBar::Nutrient nutrient)
{
    switch (nutrient) {
    case MacroBar::Nutrient::Calories:
        return QStringLiteral("macros.calories");
    case MacroBar::Nutrient::Protein:
        return QStringLiteral("macros.protein");
    case MacroBar::Nutrient::Carbs:
        return QStringLiteral("macros.carbs");
    case MacroBar::Nutrient::Fat:
        break;
    }
    return QStringLiteral("macros.fat");
}

// Track height in pixels; the corner radius is half of it, which gives the track and fill fully
// round ends.
constexpr int kTrackHeight = 8;

// The bar as assistive technology sees it: a progress bar with the true value.
class AccessibleMacroBar : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit AccessibleMacroBar(MacroBar *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) { }

    // Handing out the value interface is what lets screen readers query current, minimum and
    // maximum.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return bar()->label();
        if (t == QAccessible::Value)
            return bar()->valueText();
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return bar()->current(); }
    // The bar is read-only, so a value set from assistive technology is ignored.
    void setCurrentValue(const QVariant &) override { }
    QVariant maximumValue() const override
    {
        // Without a target the maximum is an invalid QVariant rather than 0.
        return bar()->target() ? QVariant(*bar()->target()) : QVariant();
    }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 0; }

private:
    MacroBar *bar() const { return static_cast<MacroBar *>(widget()); }
};

QAccessibleInterface *macroBarAccessible(const QString &className, QObject *object)
{
    // The factory receives the meta-object class name, which includes the namespace; returning
    // nullptr for every other class leaves them to Qt's default interfaces.
    if (className == QLatin1String("menvo::ui::MacroBar") && object && object->isWidgetType())
        return new AccessibleMacroBar(static_cast<MacroBar *>(object));
    return nullptr;
}

} // namespace

MacroBar::MacroBar(Nutrient nutrient, QWidget *parent) : QWidget(parent), nutrient_(nutrient)
{
    // A function-local static runs the lambda once per process, so the factory is installed only
    // on the first construction however many bars exist.
    static const bool installed = [] {
        QAccessible::installFactory(macroBarAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MacroBar::setValues(double current, std::optional<double> target)
{
    // Exact comparison; the optionals compare equal when both are empty or both hold the same
    // value.
    if (current == current_ && target == target_)
        return;
    current_ = current;
    target_ = target;
    update();
    // The change is announced with the new current value after the repaint is scheduled.
    QAccessibleValueChangeEvent event(this, current_);
    QAccessible::updateAccessibility(&event);
}

int MacroBar::percent() const
{
    // No target, a zero or negative target, or a NaN target gives 0; `!(x > 0)` is true for NaN as
    // well.
    if (!target_ || !(*target_ > 0))
        return 0;
    // Rounds half up, then caps at 100: 1850 of 2000 is 92.5, plus 0.5 floors to 93; 2500 of 2000
    // is 125 and becomes 100. A negative current gives a negative result, which paintEvent treats
    // as no fill.
    return int(std::min<double>(std::floor(current_ / *target_ * 100 + 0.5), 100));
}

QString MacroBar::label() const
{
    return i18n::tr(keyOf(nutrient_));
}

QString MacroBar::valueText() const
{
    const QString language = i18n::currentLanguage();
    // Calories are shown without decimals and grams with one; the lambda below drops the decimal
    // for whole numbers, so 12.0 g reads "12" and 12.34 g reads "12.3" in the current language's
    // format.
    const int decimals = nutrient_ == Nutrient::Calories ? 0 : 1;
    const auto number = [&](double v) {
        // Whole numbers without a trailing ",0".
        return i18n::formatFixed(v, std::floor(v) == v ? 0 : decimals, language);
    };
    const QString unit = i18n::tr(nutrient_ == Nutrient::Calories ? QStringLiteral("macros.kcal")
                                                                  : QStringLiteral("macros.grams"));
    QString text = number(current_);
    if (target_)
        text += QStringLiteral(" / ") + number(*target_);
    return text + QLatin1Char(' ') + unit;
}

QSize MacroBar::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Both text lines are budgeted at the widget font's height, which leaves at least the room
    // paintEvent uses with its smaller label font, its 2 and 4 pixel gaps and the track.
    return { 160, metrics.height() * 2 + 6 + kTrackHeight + 4 };
}

QSize MacroBar::minimumSizeHint() const
{
    return { 100, sizeHint().height() };
}

void MacroBar::paintEvent(QPaintEvent *)
{
    const ThemeTokens &t = ThemeController::tokens();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    small.setPixelSize(11);
    small.setWeight(QFont::DemiBold);
    const QFontMetrics smallMetrics(small);
    const QFontMetrics metrics(font());
    painter.setFont(small);
    painter.setPen(colourOf(nutrient_));
    // The label is elided at the widget's width so a narrow bar cuts it with an ellipsis instead
    // of clipping.
    painter.drawText(QRect(0, 0, width(), smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     smallMetrics.elidedText(label().toUpper(), Qt::ElideRight, width()));
    painter.setFont(font());
    painter.setPen(t.text);
    const int valueTop = smallMetrics.height() + 2;
    painter.drawText(QRect(0, valueTop, width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(valueText(), Qt::ElideRight, width()));
    const QRectF track(0, valueTop + metrics.height() + 4, width(), kTrackHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(t.surfaceRaised);
    painter.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    // The fill is never narrower than the track height, so a tiny share still shows a round cap:
    // 1% of a 160 px track is 1.6 px, drawn as 8 px.
    if (const int p = percent(); p > 0) {
        QRectF fill = track;
        fill.setWidth(std::max<double>(kTrackHeight, track.width() * p / 100.0));
        painter.setBrush(colourOf(nutrient_));
        painter.drawRoundedRect(fill, kTrackHeight / 2.0, kTrackHeight / 2.0);
    }
}

void MacroBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Language changes alter the label and unit; palette and style changes alter the theme
    // colours, which are read at paint time.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::StyleChange)
        update();
}

MacroSummary::MacroSummary(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("macroSummary"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    for (MacroBar::Nutrient n : { MacroBar::Nutrient::Calories, MacroBar::Nutrient::Protein,
                                  MacroBar::Nutrient::Carbs, MacroBar::Nutrient::Fat }) {
        auto *bar = new MacroBar(n, this);
        // Indexing by the enum's value puts calories at 0 and fat at 3, the order the object names
        // below and setValues rely on.
        bars_[std::size_t(n)] = bar;
        row->addWidget(bar, 1);
    }
    bars_[0]->setObjectName(QStringLiteral("caloriesBar"));
    bars_[1]->setObjectName(QStringLiteral("proteinBar"));
    bars_[2]->setObjectName(QStringLiteral("carbsBar"));
    bars_[3]->setObjectName(QStringLiteral("fatBar"));
}

void MacroSummary::setValues(const Values &current, const Targets &targets)
{
    bars_[0]->setValues(current.calories, targets.calories);
    bars_[1]->setValues(current.protein, targets.protein);
    bars_[2]->setValues(current.carbs, targets.carbs);
    bars_[3]->setValues(current.fat, targets.fat);
}

} // namespace menvo::ui
