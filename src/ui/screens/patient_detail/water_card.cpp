/*
 * Draws a patient's water intake. WaterCard shows a placeholder while loading, only an error when
 * one is passed, or else the selected day's total against the target, a percentage bar or a
 * no-target note, a no-logs note, a day count and a WaterDaysChart. setLoading and setWater set
 * the state and call render, which hands the days and target on to the chart. The chart paints one
 * rounded bar per day against a shared peak, a label under each, and a dashed target line, and
 * names the hovered day in a tooltip.
 */
#include "ui/screens/patient_detail/water_card.h"

#include "i18n/translator.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace menvo::ui {

namespace {

constexpr int kChartHeight = 120;
constexpr int kLabelHeight = 18;

QString ml(double value)
{
    // Whole millilitres with no decimals, for example 1499.6 becomes "1500".
    return QString::number(std::round(value), 'f', 0);
}

// "03-07": the month and day of a yyyy-mm-dd date.
QString monthDay(const QString &date)
{
    // Takes characters 6 to 10, which assumes the date string is laid out exactly as yyyy-mm-dd.
    return date.mid(5, 5);
}

QString barName(const stores::WaterDay &day)
{
    return i18n::tr(QStringLiteral("quillane.waterDayLabel"),
                    { { QStringLiteral("date"), day.date }, { QStringLiteral("total"), ml(day.totalMl) } });
}

} // namespace

WaterDaysChart::WaterDaysChart(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("waterDaysChart"));
    // The chart's height plus the strip of day labels under it.
    setMinimumHeight(kChartHeight + kLabelHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

double WaterDaysChart::barFraction(double total, double peak)
{
    // Written as !(x > 0) so zero, negative and NaN totals or peaks all draw no bar.
    if (!(total > 0) || !(peak > 0))
        return 0;
    // Clamping from below keeps a small intake visible: 50 against a peak of 2500 is 0.02 and is
    // drawn at 0.04.
    return std::clamp(total / peak, 0.04, 1.0);
}

void WaterDaysChart::setDays(const QList<stores::WaterDay> &days, std::optional<double> target)
{
    days_ = days;
    target_ = target;
    QStringList names;
    for (const stores::WaterDay &day : days_)
        names << barName(day);
    // The same per-day names the tooltips show, joined with "; ", for screen readers.
    setAccessibleDescription(names.join(QStringLiteral("; ")));
    update();
}

QSize WaterDaysChart::sizeHint() const
{
    return { 360, kChartHeight + kLabelHeight };
}

bool WaterDaysChart::event(QEvent *event)
{
    // Hovering a bar names its day and total, as the screen reader text does.
    if (event->type() == QEvent::ToolTip && !days_.isEmpty()) {
        auto *help = static_cast<QHelpEvent *>(event);
        // Slots are equal widths: with width 350 and 7 days, x = 120 gives 120 * 7 / 350 = 2, the
        // third bar; max(1, width) keeps a zero width from dividing by zero.
        const int slot =
            std::clamp(int(help->pos().x() * days_.size() / std::max(1, width())), 0, int(days_.size()) - 1);
        QToolTip::showText(help->globalPos(), barName(days_.at(slot)), this);
        return true;
    }
    if (event->type() == QEvent::LanguageChange)
        setDays(days_, target_);
    return QWidget::event(event);
}

void WaterDaysChart::paintEvent(QPaintEvent *)
{
    if (days_.isEmpty())
        return;
    const ThemeTokens &t = ThemeController::tokens();
    // The peak is at least 1, the target and every day's total, so no bar and no target line
    // leaves the chart.
    double peak = std::max(1.0, target_.value_or(0));
    for (const stores::WaterDay &day : days_)
        peak = std::max(peak, day.totalMl);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Each day gets an equal slot; its bar is 60 % of the slot, capped at 28 px and centred: width
    // 360 with 7 days gives a slot of about 51.4 and a 28 px bar inset about 11.7.
    const double slot = double(width()) / double(days_.size());
    const double barWidth = std::min(28.0, slot * 0.6);
    QFont small = font();
    small.setPixelSize(11);
    painter.setFont(small);
    for (int i = 0; i < days_.size(); ++i) {
        const double x = slot * i + (slot - barWidth) / 2;
        // A full-height track is drawn behind each bar, so a day with no water still shows an
        // empty track.
        const QRectF track(x, 0, barWidth, kChartHeight);
        QPainterPath trackPath;
        trackPath.addRoundedRect(track, 4, 4);
        painter.fillPath(trackPath, t.neutralSoft);
        const double height = barFraction(days_.at(i).totalMl, peak) * kChartHeight;
        if (height > 0) {
            QPainterPath bar;
            // Bars grow up from the bottom, so their top is the chart height minus the bar's
            // height.
            bar.addRoundedRect(QRectF(x, kChartHeight - height, barWidth, height), 4, 4);
            painter.fillPath(bar, t.info);
        }
        painter.setPen(t.mutedText);
        painter.drawText(QRectF(slot * i, kChartHeight + 2, slot, kLabelHeight - 2), Qt::AlignCenter,
                         monthDay(days_.at(i).date));
    }
    // The target as a dashed line across the bars.
    if (target_ && *target_ > 0) {
        // Because the peak is at least the target, y stays within the chart: a target of 2000
        // against a peak of 2500 gives y = 120 - 96 = 24.
        const double y = kChartHeight - (*target_ / peak) * kChartHeight;
        painter.setPen(QPen(t.mutedText, 1, Qt::DashLine));
        painter.drawLine(QPointF(0, y), QPointF(width(), y));
    }
}

WaterCard::WaterCard(QWidget *parent) : Card(QStringLiteral("quillane.waterIntake"), {}, parent)
{
    setObjectName(QStringLiteral("waterCard"));
    auto *content = contentLayout();
    placeholder_ = new PlaceholderBar(14, this);
    content->addWidget(placeholder_);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("waterErrorLabel"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setProperty("variant", QStringLiteral("danger"));
    content->addWidget(error_);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("waterSummaryLabel"));
    summary_->setProperty("kitRole", QStringLiteral("title"));
    content->addWidget(summary_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("waterProgress"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(true);
    content->addWidget(progress_);
    noTarget_ = new QLabel(this);
    noTarget_->setObjectName(QStringLiteral("waterNoTargetLabel"));
    noTarget_->setProperty("kitRole", QStringLiteral("muted"));
    content->addWidget(noTarget_);
    noLogs_ = new QLabel(this);
    noLogs_->setObjectName(QStringLiteral("waterNoLogsLabel"));
    noLogs_->setProperty("kitRole", QStringLiteral("muted"));
    content->addWidget(noLogs_);
    lastDays_ = new QLabel(this);
    lastDays_->setObjectName(QStringLiteral("waterLastDaysLabel"));
    lastDays_->setProperty("kitRole", QStringLiteral("muted"));
    content->addWidget(lastDays_);
    chart_ = new WaterDaysChart(this);
    content->addWidget(chart_);
    onLanguageChange(this, [this] { render(); });
}

void WaterCard::setLoading()
{
    // The days stay as they were; only the placeholder shows until setWater clears the flag.
    loading_ = true;
    render();
}

void WaterCard::setWater(const QList<stores::WaterDay> &days, std::optional<double> target,
                         const std::optional<QString> &error)
{
    loading_ = false;
    days_ = days;
    target_ = target;
    errorText_ = error;
    render();
}

void WaterCard::render()
{
    placeholder_->setVisible(loading_);
    // An error only shows once loading is over, and it hides every other part.
    const bool failed = !loading_ && errorText_.has_value();
    const bool shown = !loading_ && !failed;
    error_->setVisible(failed);
    error_->setText(errorText_.value_or(QString()));
    for (QWidget *part :
         std::initializer_list<QWidget *> { summary_, progress_, noTarget_, noLogs_, lastDays_, chart_ })
        part->setVisible(shown);
    if (!shown)
        return;
    // The days end on the selected day, so its total is the last one; no days gives 0.
    const double total = days_.isEmpty() ? 0 : days_.last().totalMl;
    const bool hasTarget = target_ && *target_ > 0;
    // The summary checks only that a target exists, so a zero target still appears in the text
    // while the bar is replaced by the no-target note.
    summary_->setText(target_ ? i18n::tr(QStringLiteral("quillane.waterProgress"),
                                         { { QStringLiteral("total"), ml(total) },
                                           { QStringLiteral("target"), ml(*target_) } })
                              : i18n::tr(QStringLiteral("quillane.waterTotalOnly"),
                                         { { QStringLiteral("total"), ml(total) } }));
    progress_->setVisible(hasTarget);
    noTarget_->setVisible(!hasTarget);
    noTarget_->setText(i18n::tr(QStringLiteral("quillane.waterNoTarget")));
    if (hasTarget) {
        // QProgressBar ignores values past its maximum: the bar is drawn full and its text carries
        // the true percentage.
        const int percent = int(std::lround(total / *target_ * 100));
        progress_->setValue(std::clamp(percent, 0, 100));
        progress_->setFormat(QStringLiteral("%1%").arg(percent));
        progress_->setAccessibleName(i18n::tr(QStringLiteral("quillane.waterIntake")));
        progress_->setAccessibleDescription(progress_->format());
    }
    // Shown whenever the selected day's total is 0, including when no days were passed.
    noLogs_->setVisible(total == 0);
    noLogs_->setText(i18n::tr(QStringLiteral("quillane.waterNoLogs")));
    // Counts the days passed in, not only the days with water.
    lastDays_->setText(
        i18n::tr(QStringLiteral("quillane.waterLastDays"), { { QStringLiteral("count"), days_.size() } }));
    chart_->setDays(days_, target_);
}

} // namespace menvo::ui
