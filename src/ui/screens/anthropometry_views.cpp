/*
 * Turns monthly body summaries, stored sessions and measurer error summaries into the widgets of
 * the anthropometry screen. The free functions build plain view data (card views, trend bars, TEM
 * lines), and the widget classes keep their last inputs and rebuild their child labels in
 * render(), which each setter and each language change calls. The metric cards are driven by a
 * CardSpec table whose member pointers pick the summary value shown, the value its change is
 * judged on, the diff field and the change band. MetricCards also recolours its goal captions when
 * the palette changes, because the theme colours are read only while the caption is built.
 */
#include "ui/screens/anthropometry_views.h"

#include "anthropometry/indices.h"
#include "anthropometry/measurement_quality.h"
#include "anthropometry/types.h"
#include "i18n/metric_format.h"
#include "i18n/translator.h"
#include "ui/kit/charts.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace menvo::ui {

namespace {

using i18n::MetricKind;
using stores::BodyDiff;
using stores::BodySummary;
using Value = std::optional<double>;

// One card's rule: what it shows of a summary, which change it follows, and the goal metric
// that change is read against.
struct CardSpec
{
    // Becomes the card's object name with "MetricCard" appended, so it must stay unique among the
    // cards.
    const char *name;
    const char *titleKey;
    // Formats the shown value; changeKind and changeUnit format the chip's change, so the two may
    // differ.
    MetricKind kind;
    const char *unit;
    stores::Metric metric;
    // Member pointer into BodySummary for the figure printed on the card.
    Value BodySummary::*value;
    Value BodySummary::*changed; // the summary value the change is the difference of
    // Member pointer into BodyDiff read by changeOf for the chip's signed change.
    Value BodyDiff::*change;
    MetricKind changeKind;
    const char *changeUnit;
    Value stores::ChangeBands::*band; // the smallest real change of what the chip follows
};

// clang-format off
const CardSpec kWeight{"weight", "anthropometry.weight", MetricKind::Weight, " kg", stores::Metric::Weight,
                       &BodySummary::weightKg, &BodySummary::weightKg, &BodyDiff::weightKg, MetricKind::Weight, " kg",
                       &stores::ChangeBands::weightKg};
const CardSpec kBodyFat{"bodyFat", "anthropometry.bodyFat", MetricKind::Percent, "%", stores::Metric::BodyFat,
                        &BodySummary::bodyFatPct, &BodySummary::bodyFatPct, &BodyDiff::bodyFatPct,
                        MetricKind::Percent, "%", &stores::ChangeBands::bodyFatPct};
// Lean mass shows its share of the body but follows the change of its kilograms.
const CardSpec kLeanMass{"leanMass", "anthropometry.leanMass", MetricKind::Percent, "%", stores::Metric::LeanMass,
                         &BodySummary::leanMassPct, &BodySummary::leanMassKg, &BodyDiff::leanMassKg,
                         MetricKind::Mass, " kg", &stores::ChangeBands::leanMassKg};
const CardSpec kMuscle{"muscle", "anthropometry.muscleMass", MetricKind::Percent, "%", stores::Metric::Muscle,
                       &BodySummary::musclePct, &BodySummary::musclePct, &BodyDiff::musclePct, MetricKind::Percent,
                       "%", &stores::ChangeBands::musclePct};
// The skinfold card is always added when weight is known; a missing sum then shows only the dash.
const CardSpec kSkinfolds{"sumSkinfolds", "anthropometry.sumSkinfolds", MetricKind::SkinfoldSum, " mm",
                          stores::Metric::SumSkinfolds, &BodySummary::sumSkinfolds, &BodySummary::sumSkinfolds,
                          &BodyDiff::sumSkinfolds, MetricKind::SkinfoldSum, " mm",
                          &stores::ChangeBands::sumSkinfolds};
// clang-format on

QString language()
{
    // Read on every call, so text formatted after a language change uses the new language.
    return i18n::currentLanguage();
}

// A value with its unit; the dash of a missing value stands alone.
QString withUnit(Value value, MetricKind kind, const char *unit)
{
    // Missing and non-finite values (NaN, infinity) both format as the dash, with no unit after
    // it.
    if (!value || !std::isfinite(*value))
        return i18n::formatMetric(std::nullopt, kind, language());
    return i18n::formatMetric(value, kind, language()) + QString::fromUtf8(unit);
}

// Decides the chip in order: no diff or no direction gives no chip, then "No change", then a
// change inside the band, and only then a real change with its goal tone.
std::optional<MetricCardView::Change> changeOf(const CardSpec &spec, const stores::MonthlyMetrics &metrics,
                                               std::optional<stores::Goal> goal,
                                               const stores::ChangeBands &bands)
{
    if (!metrics.diff)
        return std::nullopt;
    // Applies the spec's member pointer to the diff, so lean mass reads leanMassKg here even
    // though its card shows a percentage.
    const Value delta = (*metrics.diff).*spec.change;
    // The chip's direction is the change as shown: one that rounds to nothing is "No change", never
    // a fall, so equal values cannot read as "Down".
    const std::optional<i18n::TrendDirection> direction = i18n::trendDirection(delta, spec.changeKind, false);
    if (!direction)
        return std::nullopt;
    MetricCardView::Change change;
    change.arrow = i18n::trendArrow(*direction);
    if (*direction == i18n::TrendDirection::Flat) {
        change.text = i18n::tr(QStringLiteral("trend.flat"));
        return change;
    }
    // A change inside measurement error is neither up nor down, nor toward or away from a goal.
    const Value band = bands.*spec.band;
    // Without a band for this metric the within-error test is skipped and the change counts as
    // real.
    if (band && !anthropometry::isRealChange(*delta, *band)) {
        // The chip keeps the figure; the words go on the line under it, where they can wrap.
        change.arrow = QStringLiteral("≈");
        change.text =
            i18n::formatMetricSigned(delta, spec.changeKind, language()) + QString::fromUtf8(spec.changeUnit);
        change.withinError = true;
        return change;
    }
    // Signed figure with its unit, a middle dot, then the translated up or down word.
    change.text = i18n::formatMetricSigned(delta, spec.changeKind, language())
        + QString::fromUtf8(spec.changeUnit) + QStringLiteral(" · ")
        + i18n::tr(*direction == i18n::TrendDirection::Up ? QStringLiteral("trend.up")
                                                          : QStringLiteral("trend.down"));
    // The verdict compares this month and last month on the `changed` field, so lean mass is
    // judged by kilograms, not by its shown share.
    const std::optional<stores::Verdict> verdict =
        stores::trendVerdict(spec.metric, metrics.current.*spec.changed, metrics.lastMonth.*spec.changed);
    // Only Toward and Away recolour the chip; any other goal result keeps the chip's default tone.
    change.goal = stores::goalTrendView(goal, spec.metric, delta, verdict);
    if (change.goal == stores::GoalDirection::Toward)
        change.tone = TrendChip::Tone::Toward;
    else if (change.goal == stores::GoalDirection::Away)
        change.tone = TrendChip::Tone::Away;
    return change;
}

// The subtitle is left empty here; metricCardViews adds one for fat and lean mass.
MetricCardView cardView(const CardSpec &spec, const stores::MonthlyMetrics &metrics,
                        std::optional<stores::Goal> goal, const stores::ChangeBands &bands)
{
    MetricCardView view;
    view.name = QString::fromLatin1(spec.name);
    view.titleKey = QString::fromLatin1(spec.titleKey);
    view.value = withUnit(metrics.current.*spec.value, spec.kind, spec.unit);
    view.change = changeOf(spec, metrics, goal, bands);
    return view;
}

// A value counts as known only when it is present and finite.
bool known(Value value)
{
    return value && std::isfinite(*value);
}

// Plain text, so translated strings and names are shown literally, never read as markup.
QLabel *mutedLabel(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setProperty("kitRole", QStringLiteral("muted"));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// "vs last month", then after a middle dot "Toward goal" in the success colour or "Away from goal"
// in the warning colour of the theme in force (the label's "goal" property holds its key).
void showSince(QLabel *label)
{
    const QString words = i18n::tr(QStringLiteral("anthropometry.vsLastMonth"));
    // MetricCards::render sets the "goal" property; without it the label reads just "vs last
    // month".
    const QString goalKey = label->property("goal").toString();
    if (goalKey.isEmpty()) {
        label->setTextFormat(Qt::PlainText);
        label->setText(words);
        label->setAccessibleName(words);
        return;
    }
    const QString goal = i18n::tr(goalKey);
    if (goalKey == QLatin1String("anthropometry.withinError")) {
        // Neutral: in the label's own muted colour.
        label->setTextFormat(Qt::PlainText);
        label->setText(words + QStringLiteral(" · ") + goal);
        label->setAccessibleName(label->text());
        return;
    }
    // Colours come from the theme at call time, which is why MetricCards calls this again on a
    // palette change.
    const ThemeTokens &tokens = ThemeController::tokens();
    const QColor colour = goalKey == QLatin1String("goal.towardGoal") ? tokens.success : tokens.warning;
    // Rich text is needed for the coloured span; both parts are HTML-escaped so characters such as
    // "<" in a translation show as typed.
    label->setTextFormat(Qt::RichText);
    label->setText(
        words.toHtmlEscaped()
        + QStringLiteral(" · <span style=\"color:%1\">%2</span>").arg(colour.name(), goal.toHtmlEscaped()));
    // The accessible name holds the same words without the span markup.
    label->setAccessibleName(words + QStringLiteral(" · ") + goal);
}

// A card heading with room for controls on its right.
QHBoxLayout *cardHeader(Card *card, const QString &titleKey, const QString &objectName)
{
    // The title gets stretch 1, pushing any widget the caller adds afterwards to the right edge.
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(card);
    title->setObjectName(objectName);
    title->setProperty("kitRole", QStringLiteral("title"));
    header->addWidget(title, 1);
    card->contentLayout()->addLayout(header);
    // The callback sets both the title and the card's accessible name, so both follow the
    // language.
    onLanguageChange(title, [card, title, titleKey] {
        title->setText(i18n::tr(titleKey));
        card->setAccessibleName(title->text());
    });
    return header;
}

// Copies the stored measurement fields the derived indices are computed from.
anthropometry::StoredSessionValues storedValues(const db::Anthropometry &s)
{
    anthropometry::StoredSessionValues v;
    v.weightKg = s.weightKg;
    v.heightCm = s.heightCm;
    v.waistCm = s.waistCm;
    v.hipCm = s.hipCm;
    v.bmi = s.bmi;
    v.bsaM2 = s.bsaM2;
    v.whr = s.whr;
    v.ponderalIndex = s.ponderalIndex;
    v.bmrKcal = s.bmrKcal;
    v.tricepsMm = s.tricepsMm;
    v.subscapularMm = s.subscapularMm;
    v.supraespinalMm = s.supraespinalMm;
    v.abdominalMm = s.abdominalMm;
    v.thighMm = s.thighMm;
    v.calfMm = s.calfMm;
    return v;
}

} // namespace

// No cards without metrics or a known current weight; otherwise weight, body fat, lean mass,
// muscle when known, and skinfolds, so four or five cards.
QList<MetricCardView> metricCardViews(const std::optional<stores::MonthlyMetrics> &metrics,
                                      std::optional<stores::Goal> goal, const stores::ChangeBands &bands)
{
    if (!metrics || !known(metrics->current.weightKg))
        return {};
    const BodySummary &now = metrics->current;
    QList<MetricCardView> cards;
    cards << cardView(kWeight, *metrics, goal, bands);

    MetricCardView fat = cardView(kBodyFat, *metrics, goal, bands);
    // Fat mass in kilograms goes in parentheses under the body fat percentage, only when known.
    if (known(now.fatMassKg))
        fat.subtitle =
            QStringLiteral("(") + withUnit(now.fatMassKg, MetricKind::Mass, " kg") + QStringLiteral(")");
    cards << fat;

    MetricCardView lean = cardView(kLeanMass, *metrics, goal, bands);
    // Lean mass kilograms go under its percentage without parentheses.
    if (known(now.leanMassKg))
        lean.subtitle = withUnit(now.leanMassKg, MetricKind::Mass, " kg");
    cards << lean;

    // Unlike the other cards, which show the dash when empty, muscle is left out when its
    // percentage is unknown.
    if (known(now.musclePct))
        cards << cardView(kMuscle, *metrics, goal, bands);
    cards << cardView(kSkinfolds, *metrics, goal, bands);
    return cards;
}

// The store picks the period's bars; each bar's label is its weight formatted to one decimal.
QList<paint::TrendBar> weightTrendBars(const QList<db::Anthropometry> &sessions, int periodDays,
                                       const QDateTime &now)
{
    QList<paint::TrendBar> bars;
    for (const stores::WeightBar &bar : stores::weightTrendSeries(sessions, periodDays, now))
        bars << paint::TrendBar { bar.label, bar.weightKg, i18n::formatFixed(bar.weightKg, 1, language()) };
    return bars;
}

// One line per measurer; an empty list still yields one line, the placeholder text.
QStringList measurerTemLines(const QList<stores::MeasurerTem> &tems)
{
    if (tems.isEmpty())
        return { i18n::tr(QStringLiteral("anthropometry.tem.empty")) };
    const QString lang = language();
    // Gives an empty string for a missing percentage, and the loop below drops empty parts.
    const auto part = [&lang](const char *key, anthropometry::SiteKind kind, std::optional<double> pct) {
        if (!pct)
            return QString();
        const anthropometry::TemTargets targets = anthropometry::temTargets(kind);
        // Level 2 quotes the level-2 target; level 1 and any other level quote the level-1 target,
        // so an above-targets result names the level-1 target it missed.
        const int level = anthropometry::temLevel(kind, *pct);
        const QString levelKey = level == 2 ? QStringLiteral("anthropometry.tem.level2")
            : level == 1                    ? QStringLiteral("anthropometry.tem.level1")
                                            : QStringLiteral("anthropometry.tem.aboveTargets");
        const double target = level == 2 ? targets.level2Pct : targets.level1Pct;
        return i18n::tr(QString::fromLatin1(key),
                        { { QStringLiteral("pct"), i18n::formatFixed(pct, 1, lang) } })
            + QStringLiteral(" · ")
            + i18n::tr(levelKey, { { QStringLiteral("target"), QLocale(lang).toString(target, 'g', 3) } });
    };
    QStringList lines;
    for (const stores::MeasurerTem &tem : tems) {
        // A session without an anthropometrist name is attributed to the translated "you".
        const QString who = tem.anthropometrist.isEmpty() ? i18n::tr(QStringLiteral("anthropometry.tem.you"))
                                                          : tem.anthropometrist;
        QStringList parts { i18n::tr(
            QStringLiteral("anthropometry.tem.who"),
            { { QStringLiteral("who"), who }, { QStringLiteral("count"), tem.sessions } }) };
        for (const QString &p : { part("anthropometry.tem.skinfolds", anthropometry::SiteKind::Skinfold,
                                       tem.summary.skinfoldRelativePct),
                                  part("anthropometry.tem.others", anthropometry::SiteKind::Other,
                                       tem.summary.otherRelativePct) }) {
            if (!p.isEmpty())
                parts << p;
        }
        // Parts are joined by an em dash: who and count first, then the skinfold and other-site
        // parts that have a value.
        lines << parts.join(QStringLiteral(" — "));
    }
    return lines;
}

// --- MeasurerTemPanel

MeasurerTemPanel::MeasurerTemPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("measurerTemPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(2);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("temTitleLabel"));
    title_->setProperty("kitRole", QStringLiteral("title"));
    column->addWidget(title_);
    lines_ = new QVBoxLayout;
    lines_->setSpacing(2);
    column->addLayout(lines_);
    // Rebuilds the title and lines whenever the language changes.
    onLanguageChange(this, [this] { render(); });
}

// Keeps the list so a language change can rebuild the lines without new input.
void MeasurerTemPanel::setTems(const QList<stores::MeasurerTem> &tems)
{
    tems_ = tems;
    render();
}

void MeasurerTemPanel::render()
{
    title_->setText(i18n::tr(QStringLiteral("anthropometry.tem.title")));
    // Each old line label and its layout item are deleted before new labels are built, so repeated
    // renders never pile up lines.
    while (QLayoutItem *item = lines_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &line : measurerTemLines(tems_)) {
        auto *label = mutedLabel(this, QStringLiteral("temLine"));
        label->setWordWrap(true);
        label->setText(line);
        lines_->addWidget(label);
    }
    // The panel's accessible name follows the translated title.
    setAccessibleName(title_->text());
}

// --- MetricCards

MetricCards::MetricCards(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("metricCards"));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(12);
    // A language change rebuilds every card from the stored inputs.
    onLanguageChange(this, [this] { render(); });
}

// Goal captions are found by object name and re-rendered so their success or warning colour
// follows the new theme.
void MetricCards::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        for (QLabel *label : findChildren<QLabel *>(QStringLiteral("metricSinceLabel")))
            showSince(label);
}

void MetricCards::setMetrics(const std::optional<stores::MonthlyMetrics> &metrics,
                             std::optional<stores::Goal> goal, const stores::ChangeBands &bands)
{
    // Skips the rebuild when nothing changed, but only once cards exist; with empty views every
    // call renders again.
    if (metrics == metrics_ && goal == goal_ && bands == bands_ && !views_.isEmpty())
        return;
    metrics_ = metrics;
    goal_ = goal;
    bands_ = bands;
    render();
}

void MetricCards::render()
{
    // Views are rebuilt from the stored inputs, so translated text and formatting follow the
    // current language.
    views_ = metricCardViews(metrics_, goal_, bands_);
    while (QLayoutItem *item = row_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The whole row is hidden when there are no cards.
    setVisible(!views_.isEmpty());
    for (const MetricCardView &view : std::as_const(views_)) {
        auto *card = new Card(view.titleKey, {}, this);
        card->setObjectName(view.name + QStringLiteral("MetricCard"));
        auto *value = new QLabel(view.value, card);
        value->setObjectName(QStringLiteral("metricValueLabel"));
        value->setProperty("kitRole", QStringLiteral("heading"));
        card->contentLayout()->addWidget(value);
        if (!view.subtitle.isEmpty()) {
            auto *subtitle = mutedLabel(card, QStringLiteral("metricSubtitleLabel"));
            subtitle->setText(view.subtitle);
            card->contentLayout()->addWidget(subtitle);
        }
        if (view.change) {
            // The chip on its own line, then the words that wrap in a narrow card.
            const QString vsLastMonth = i18n::tr(QStringLiteral("anthropometry.vsLastMonth"));
            auto *chip = new TrendChip(card);
            chip->setObjectName(QStringLiteral("metricTrendChip"));
            chip->setTrend(view.change->arrow, view.change->text, view.change->tone, vsLastMonth);
            card->contentLayout()->addWidget(chip, 0, Qt::AlignLeft);
            auto *since = mutedLabel(card, QStringLiteral("metricSinceLabel"));
            since->setWordWrap(true);
            const std::optional<stores::GoalDirection> goal = view.change->goal;
            // withinError is checked first; changeOf never sets a goal in that case, so the
            // neutral caption is used.
            if (view.change->withinError)
                since->setProperty("goal", QStringLiteral("anthropometry.withinError"));
            else if (goal == stores::GoalDirection::Toward)
                since->setProperty("goal", QStringLiteral("goal.towardGoal"));
            else if (goal == stores::GoalDirection::Away)
                since->setProperty("goal", QStringLiteral("goal.awayFromGoal"));
            // The label's property is set before this call because showSince reads it to choose
            // the caption's text and colour.
            showSince(since);
            card->contentLayout()->addWidget(since);
        }
        // The stretch keeps each card's content at the top when cards in the row differ in height.
        card->contentLayout()->addStretch(1);
        // Equal stretch gives each card the same share of the row's width.
        row_->addWidget(card, 1);
    }
}

// --- DerivedMetricsCard

DerivedMetricsCard::DerivedMetricsCard(QWidget *parent) : Card({}, {}, parent)
{
    setObjectName(QStringLiteral("derivedMetricsCard"));
    cardHeader(this, QStringLiteral("anthropometry.derivedMetrics"),
               QStringLiteral("derivedMetricsTitleLabel"));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(2);
    contentLayout()->addLayout(grid);

    // Holds the address of the member label pointer so the loop can store each value label it
    // creates.
    struct Cell
    {
        const char *captionKey;
        QLabel **value;
        const char *valueName;
    };
    // Four columns in order BMI, BSA, WHR and BMR; row 2 under BMI and WHR holds their verdicts.
    const Cell cells[] = {
        { "anthropometry.report.info.bmi", &bmi_, "bmiValueLabel" },
        { "anthropometry.report.info.bsa", &bsa_, "bsaValueLabel" },
        { "anthropometry.derivedWhr", &whr_, "whrValueLabel" },
        { "anthropometry.isak.bmrHarris", &bmr_, "bmrValueLabel" },
    };
    int column = 0;
    for (const Cell &cell : cells) {
        auto *caption = mutedLabel(this, {});
        const QString key = QString::fromLatin1(cell.captionKey);
        onLanguageChange(caption, [caption, key] { caption->setText(i18n::tr(key)); });
        grid->addWidget(caption, 0, column);
        // The created label is written back through cell.value, filling bmi_, bsa_, whr_ or bmr_.
        auto *value = new QLabel(this);
        value->setObjectName(QString::fromLatin1(cell.valueName));
        value->setProperty("kitRole", QStringLiteral("title"));
        grid->addWidget(value, 1, column);
        *cell.value = value;
        grid->setColumnStretch(column, 1);
        ++column;
    }
    bmiBand_ = mutedLabel(this, QStringLiteral("bmiBandLabel"));
    grid->addWidget(bmiBand_, 2, 0);
    auto *whrDetails = new QVBoxLayout;
    whrDetails->setSpacing(0);
    whrRisk_ = mutedLabel(this, QStringLiteral("whrRiskLabel"));
    whrNote_ = mutedLabel(this, QStringLiteral("whrReferenceLabel"));
    whrNote_->setWordWrap(true);
    QFont small = whrNote_->font();
    // The reference note is drawn at 85% of the label's normal point size.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    whrNote_->setFont(small);
    whrDetails->addWidget(whrRisk_);
    whrDetails->addWidget(whrNote_);
    grid->addLayout(whrDetails, 2, 2, Qt::AlignTop);

    onLanguageChange(this, [this] { render(); });
}

void DerivedMetricsCard::setSession(const db::Anthropometry *session,
                                    const std::optional<QString> &profileSex)
{
    // The session is copied, so the card keeps its values after the caller's object goes; nullptr
    // clears it.
    session_ = session ? std::optional<db::Anthropometry>(*session) : std::nullopt;
    sex_ = profileSex;
    render();
}

void DerivedMetricsCard::render()
{
    // Without a session the default indices are used; the card is hidden when none of the four
    // indices is present.
    const anthropometry::DerivedIndices indices =
        session_ ? anthropometry::derivedIndices(storedValues(*session_)) : anthropometry::DerivedIndices {};
    setVisible(indices.bmi || indices.bsaM2 || indices.whr || indices.bmrKcal);
    const QString lang = language();
    // The dash shown for each missing index, formatted like a missing number.
    const QString dash = i18n::formatFixed(std::nullopt, 0, lang);

    // The BMI band caption is empty whenever BMI is missing.
    bmi_->setText(indices.bmi ? i18n::formatFixed(indices.bmi, 2, lang) + QStringLiteral(" kg/m²") : dash);
    bmiBand_->setText(indices.bmi
                          ? i18n::tr(anthropometry::bmiBandMessageKey(anthropometry::bmiBand(*indices.bmi)))
                          : QString());
    bsa_->setText(indices.bsaM2 ? i18n::formatFixed(indices.bsaM2, 3, lang) + QStringLiteral(" m²") : dash);
    whr_->setText(indices.whr ? i18n::formatFixed(indices.whr, 3, lang) : dash);
    // The risk follows the profile's sex; the printed report reads the same ratio against age
    // bands, so the cell says which reference this verdict comes from.
    const std::optional<anthropometry::Sex> sex =
        sex_ ? anthropometry::sexFromKey(*sex_) : std::optional<anthropometry::Sex>();
    // The risk needs both a WHR and a sex that sexFromKey recognises; otherwise risk and note are
    // hidden.
    const bool risk = indices.whr && sex;
    whrRisk_->setText(
        risk ? i18n::tr(anthropometry::whrRiskMessageKey(anthropometry::whrRisk(*sex, *indices.whr)))
             : QString());
    whrRisk_->setVisible(risk);
    // The note text is set every render but shown only together with a risk verdict.
    whrNote_->setText(i18n::tr(QStringLiteral("anthropometry.whrReference")));
    whrNote_->setVisible(risk);
    // BMR is whole kilocalories followed by the translated per-day unit.
    bmr_->setText(indices.bmrKcal ? i18n::formatFixed(indices.bmrKcal, 0, lang) + QLatin1Char(' ')
                          + i18n::tr(QStringLiteral("anthropometry.report.kcalPerDay"))
                                  : dash);
}

// --- WeightTrendCard

WeightTrendCard::WeightTrendCard(QWidget *parent) : Card({}, {}, parent)
{
    setObjectName(QStringLiteral("weightTrendCard"));
    QHBoxLayout *header = cardHeader(this, QStringLiteral("anthropometry.weightTrend"),
                                     QStringLiteral("weightTrendTitleLabel"));
    period_ = new Select(QStringLiteral("anthropometry.selectPeriod"), this);
    period_->setObjectName(QStringLiteral("weightPeriodSelect"));
    // Each option's value is a day count that periodDays parses back into an integer.
    period_->addOption(QStringLiteral("30"), QStringLiteral("anthropometry.periods.oneMonth"));
    period_->addOption(QStringLiteral("60"), QStringLiteral("anthropometry.periods.twoMonths"));
    period_->addOption(QStringLiteral("90"), QStringLiteral("anthropometry.periods.threeMonths"));
    period_->addOption(QStringLiteral("180"), QStringLiteral("anthropometry.periods.sixMonths"));
    period_->addOption(QStringLiteral("365"), QStringLiteral("anthropometry.periods.oneYear"));
    period_->addOption(QStringLiteral("730"), QStringLiteral("anthropometry.periods.twoYears"));
    period_->setCurrentValue(QString::number(kInitialPeriodDays));
    header->addWidget(period_);

    // The chart takes the card's width; a long period can hold more bars than that, and then the
    // chart scrolls sideways.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("weightTrendScrollArea"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    // Transparent scroll area and chart host let the card's own background show behind the bars.
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    chart_ = new charts::WeightTrendChart(scroll_);
    chart_->setObjectName(QStringLiteral("weightTrendChart"));
    scroll_->setWidget(chart_);
    contentLayout()->addWidget(scroll_);
    change_ = mutedLabel(this, QStringLiteral("weightTrendChangeLabel"));
    contentLayout()->addWidget(change_);
    empty_ = mutedLabel(this, QStringLiteral("weightTrendEmptyLabel"));
    contentLayout()->addWidget(empty_);

    // Choosing another period redraws from the stored sessions.
    connect(period_, &QComboBox::currentIndexChanged, this, &WeightTrendCard::render);
    onLanguageChange(this, [this] { render(); });
}

int WeightTrendCard::periodDays() const
{
    bool ok = false;
    // Falls back to the initial period when the current value is not an integer.
    const int days = period_->currentValue().toInt(&ok);
    return ok ? days : kInitialPeriodDays;
}

// Stores inputs so period and language changes can redraw without new data.
void WeightTrendCard::setSessions(const QList<db::Anthropometry> &sessions, const QDateTime &now,
                                  std::optional<double> weightBand)
{
    sessions_ = sessions;
    now_ = now;
    band_ = weightBand;
    render();
}

void WeightTrendCard::render()
{
    // Visibility depends on any known weight across all sessions, not the period, so an empty
    // period shows the "no measurements" text inside a visible card.
    const bool anyWeight = std::any_of(sessions_.cbegin(), sessions_.cend(),
                                       [](const db::Anthropometry &s) { return known(s.weightKg); });
    setVisible(anyWeight);
    const QList<paint::TrendBar> bars = weightTrendBars(sessions_, periodDays(), now_);
    chart_->setBars(bars);
    // The chart is resized first so its size hint reflects the new bar count before the height is
    // fixed.
    chart_->adjustSize();
    scroll_->setVisible(!bars.isEmpty());
    // Height is the chart's plus the horizontal scroll bar's, leaving room for the bar when a long
    // period scrolls.
    scroll_->setFixedHeight(chart_->sizeHint().height()
                            + scroll_->horizontalScrollBar()->sizeHint().height());
    empty_->setVisible(bars.isEmpty());
    empty_->setText(i18n::tr(QStringLiteral("anthropometry.noMeasurementsInPeriod")));
    const QString lang = language();
    // The period's change, said to be within measurement error when it is.
    change_->setVisible(bars.size() > 1);
    if (bars.size() > 1) {
        // Change is last bar minus first; bars of 80.0 and 78.5 kg give −1.5, worded as within
        // error when the band says it is not a real change.
        const double delta = bars.last().value - bars.first().value;
        const bool withinError = band_ && !anthropometry::isRealChange(delta, *band_);
        change_->setText(i18n::tr(
            withinError ? QStringLiteral("anthropometry.trendChangeWithinError")
                        : QStringLiteral("anthropometry.trendChange"),
            { { QStringLiteral("change"), i18n::formatMetricSigned(delta, MetricKind::Weight, lang) } }));
    }
    // The chart's accessible name says the bar count and the first and last weights, or the empty
    // text when there are no bars.
    chart_->setAccessibleName(
        bars.isEmpty()
            ? empty_->text()
            : i18n::tr(QStringLiteral("anthropometry.weightTrendSummary"),
                       { { QStringLiteral("count"), int(bars.size()) },
                         { QStringLiteral("first"), i18n::formatFixed(bars.first().value, 1, lang) },
                         { QStringLiteral("last"), i18n::formatFixed(bars.last().value, 1, lang) } }));
}

} // namespace menvo::ui
