#pragma once

#include "paint/charts.h"

#include <QWidget>

// The charts on screen: the painted charts in the colours of the theme in force.
namespace menvo::ui::charts {

// The colours of the theme in force.
paint::ChartColors themeColors();

// The weight-trend drawing as a widget in the theme's colours. Its size hint is the drawing's size:
// the caller puts it in a scroll area when it can be wider than the room it has. The caller sets
// the accessible name.
class WeightTrendChart : public QWidget
{
    Q_OBJECT
public:
    explicit WeightTrendChart(QWidget *parent = nullptr);

    void setBars(QList<paint::TrendBar> bars);
    const QList<paint::TrendBar> &bars() const { return bars_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QList<paint::TrendBar> bars_;
};

} // namespace menvo::ui::charts
