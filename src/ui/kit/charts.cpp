/*
 * Wraps the paint-layer weight-trend drawing in a widget. setBars stores the bars, asks the layout
 * to query the size again and schedules a repaint. paintEvent hands the bars, the current theme
 * colours and the widget width to paint::paintWeightTrend at the origin. The size hint depends
 * only on the bar count and also serves as the minimum. Palette and style changes trigger a
 * repaint so the colours follow the theme.
 */
#include "ui/kit/charts.h"

#include "ui/kit/theme.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

namespace menvo::ui::charts {

paint::ChartColors themeColors()
{
    const ThemeTokens &t = ThemeController::tokens();
    return { t.text, t.mutedText, t.border, t.primary, t.surface };
}

WeightTrendChart::WeightTrendChart(QWidget *parent) : QWidget(parent)
{
    // As wide as its place allows (never narrower than its bars need), one height.
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
}

void WeightTrendChart::setBars(QList<paint::TrendBar> bars)
{
    bars_ = std::move(bars);
    // The size hint is derived from the bar count, so a new bar list must make the layout re-read
    // it, or the widget keeps its old width.
    updateGeometry();
    update();
}

QSize WeightTrendChart::sizeHint() const
{
    return paint::weightTrendSize(int(bars_.size())).toSize();
}

QSize WeightTrendChart::minimumSizeHint() const
{
    return sizeHint();
}

void WeightTrendChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint::paintWeightTrend(painter, QPointF(0, 0), bars_, themeColors(), width());
}

void WeightTrendChart::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::StyleChange:
        update();
        break;
    default:
        break;
    }
}

} // namespace menvo::ui::charts
