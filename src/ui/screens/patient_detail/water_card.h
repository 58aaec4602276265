#pragma once

#include "stores/water_store.h"
#include "ui/kit/widgets.h"

#include <QList>
#include <QString>
#include <optional>

class QLabel;
class QProgressBar;

namespace menvo::ui {

// The last days' water as bars: one per day, its height the day's total against the peak (the
// target, the days' totals and 1, whichever is largest), at least 4 % when anything was drunk.
class WaterDaysChart : public QWidget
{
    Q_OBJECT
public:
    explicit WaterDaysChart(QWidget *parent = nullptr);
    void setDays(const QList<stores::WaterDay> &days, std::optional<double> target);
    // A bar's height as a fraction of the chart's.
    static double barFraction(double total, double peak);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QList<stores::WaterDay> days_;
    std::optional<double> target_;
};

// "Water Intake": the selected day's total against the active plan's target, a bar of the
// percentage (full from 100 % on; the true percentage in its text), and the last days' chart.
class WaterCard : public Card
{
    Q_OBJECT
public:
    explicit WaterCard(QWidget *parent = nullptr);
    // `days` ends on the selected day; an error replaces everything else.
    void setWater(const QList<stores::WaterDay> &days, std::optional<double> target,
                  const std::optional<QString> &error);
    void setLoading();
    QProgressBar *progress() const { return progress_; }
    WaterDaysChart *chart() const { return chart_; }
    QLabel *summary() const { return summary_; }

private:
    void render();

    QLabel *summary_;
    QProgressBar *progress_;
    QLabel *noTarget_;
    QLabel *noLogs_;
    QLabel *error_;
    QLabel *lastDays_;
    WaterDaysChart *chart_;
    PlaceholderBar *placeholder_;
    QList<stores::WaterDay> days_;
    std::optional<double> target_;
    std::optional<QString> errorText_;
    bool loading_ = true;
};

} // namespace menvo::ui
