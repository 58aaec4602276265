#pragma once

#include "db/records.h"
#include "stores/body_metrics.h"
#include "stores/measurement_error.h"
#include "stores/triage.h"
#include "ui/kit/widgets.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace menvo::paint {
struct TrendBar;
}

namespace menvo::ui {

namespace charts {
class WeightTrendChart;
} // namespace charts

class Select;

// What one metric card says, worked out apart from the widget so the rules read (and test) on
// their own. Texts are in the interface language in force when built.
struct MetricCardView
{
    QString name; // "weight", "bodyFat", "leanMass", "muscle", "sumSkinfolds"
    QString titleKey;
    QString value; // formatted with its unit, or "—" alone
    QString subtitle; // "(12.3 kg)" under body fat, "54.1 kg" under lean mass; empty otherwise
    struct Change
    {
        QString arrow; // "↑", "↓", "→"
        QString text; // "No change", "+0.4 kg · Up", or "+0.2 kg" within measurement error
        TrendChip::Tone tone = TrendChip::Tone::Neutral;
        std::optional<stores::GoalDirection> goal; // toward/away/neutral label after the chip
        // No larger than the smallest real difference: "≈", neutral, and "within measurement error"
        // after "vs last month".
        bool withinError = false;
    };
    std::optional<Change> change; // nothing without a session a month back (or a side missing)
};

// The cards of the newest session: none without one or without its weight; four, or five when
// the muscle % is known. A change equal to zero at the metric's decimals reads "No change" in
// the neutral tone, whatever the goal; one no larger than the metric's band (its smallest real
// difference, when known) reads "within measurement error", neutral too.
QList<MetricCardView> metricCardViews(const std::optional<stores::MonthlyMetrics> &metrics,
                                      std::optional<stores::Goal> goal,
                                      const stores::ChangeBands &bands = {});

// Each anthropometrist's running TEM as lines for the screen ("You · 8 sessions with repeats",
// then the skinfold and other-site relative TEMs with the ISAK level each meets); without any,
// the one line that says how to get them.
QStringList measurerTemLines(const QList<stores::MeasurerTem> &tems);

// The weight-trend bars of the chart for a period ending now (in the display zone).
QList<paint::TrendBar> weightTrendBars(const QList<db::Anthropometry> &sessions, int periodDays,
                                       const QDateTime &now);

// The row of metric cards. Each card is named "<name>MetricCard" and holds metricValueLabel,
// metricSubtitleLabel, and with a change metricTrendChip and metricSinceLabel ("vs last month",
// and the goal direction; its accessible name is the plain text).
// "Measurement error (TEM)": the running TEM of each anthropometrist of the signed-in
// nutritionist's sessions (measurerTemLines, one label each, named "temLine").
class MeasurerTemPanel : public QWidget
{
    Q_OBJECT
public:
    explicit MeasurerTemPanel(QWidget *parent = nullptr);
    void setTems(const QList<stores::MeasurerTem> &tems);

private:
    void render();

    QList<stores::MeasurerTem> tems_;
    QLabel *title_;
    QVBoxLayout *lines_;
};

class MetricCards : public QWidget
{
    Q_OBJECT
public:
    explicit MetricCards(QWidget *parent = nullptr);

    void setMetrics(const std::optional<stores::MonthlyMetrics> &metrics, std::optional<stores::Goal> goal,
                    const stores::ChangeBands &bands = {});
    const QList<MetricCardView> &views() const { return views_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();

    QHBoxLayout *row_;
    std::optional<stores::MonthlyMetrics> metrics_;
    std::optional<stores::Goal> goal_;
    stores::ChangeBands bands_;
    QList<MetricCardView> views_;
};

// "Derived metrics" of the latest session: BMI with its band, BSA, WHR (its risk only when the
// patient's sex is known, with the reference it is read against) and the stored BMR. Hidden
// when none of the four is known.
class DerivedMetricsCard : public Card
{
    Q_OBJECT
public:
    explicit DerivedMetricsCard(QWidget *parent = nullptr);

    // `session` may be nullptr; `profileSex` is the patient profile's ("male", "female" or none).
    void setSession(const db::Anthropometry *session, const std::optional<QString> &profileSex);

private:
    void render();

    std::optional<db::Anthropometry> session_;
    std::optional<QString> sex_;
    QLabel *bmi_;
    QLabel *bmiBand_;
    QLabel *bsa_;
    QLabel *whr_;
    QLabel *whrRisk_;
    QLabel *whrNote_;
    QLabel *bmr_;
};

// "Weight trend" with its period choice (3 months at first), the bar chart and, for an empty
// period, "No measurements in this period". Hidden unless a session has a weight.
class WeightTrendCard : public Card
{
    Q_OBJECT
public:
    static constexpr int kInitialPeriodDays = 90;

    explicit WeightTrendCard(QWidget *parent = nullptr);

    // `weightBand`: the smallest real change of body mass, when known; the period's change no
    // larger than it reads "within measurement error".
    void setSessions(const QList<db::Anthropometry> &sessions, const QDateTime &now,
                     std::optional<double> weightBand = std::nullopt);
    charts::WeightTrendChart *chart() const { return chart_; }
    Select *periodSelect() const { return period_; }
    int periodDays() const;

private:
    void render();

    QList<db::Anthropometry> sessions_;
    QDateTime now_;
    std::optional<double> band_;
    Select *period_;
    QScrollArea *scroll_;
    charts::WeightTrendChart *chart_;
    QLabel *change_;
    QLabel *empty_;
};

} // namespace menvo::ui
