/*
 * Pure rules that turn one patient's local activity and body-composition data into triage reasons,
 * a sort order and catalogue texts. Dates come in as stored text or instants and become calendar
 * days through the time zone passed in. readPlanEndDate feeds planStatus, whose result, with the
 * body-fat trend, fills an ActivitySnapshot. triageReasons reads the snapshot against "now".
 * triageWeight and daysSinceLastLogForOrder then build the key that triageBefore compares, both
 * for sorting lists and for the dashboard rows. The only shared state is the process-wide record
 * of end-date strings already warned about.
 */
#include "stores/triage.h"

#include "host/log.h"
#include "i18n/metric_format.h"
#include "i18n/translator.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <cmath>

namespace menvo::stores {

std::optional<Goal> goalFromString(const QString &text)
{
    if (text == QLatin1String("lose"))
        return Goal::Lose;
    // Matching is exact and case-sensitive, so "Lose" or " lose" gives no goal.
    if (text == QLatin1String("maintain"))
        return Goal::Maintain;
    if (text == QLatin1String("gain"))
        return Goal::Gain;
    return std::nullopt;
}

QString goalName(Goal goal)
{
    switch (goal) {
    case Goal::Lose:
        return QStringLiteral("lose");
    case Goal::Maintain:
        return QStringLiteral("maintain");
    case Goal::Gain:
        return QStringLiteral("gain");
    }
    // Reached only for a value outside the enumerators, which gets an empty name.
    return {};
}

std::optional<int> goalSortValue(std::optional<Goal> goal)
{
    if (!goal)
        return std::nullopt;
    // The enum's declaration order is the sort order: lose 0, maintain 1, gain 2.
    return int(*goal);
}

QString goalLabel(std::optional<Goal> goal)
{
    // The catalogue key is "goal." plus the goal's name, for example "goal.gain"; with no goal it
    // is "goal.unset".
    return i18n::tr(goal ? QStringLiteral("goal.") + goalName(*goal) : QStringLiteral("goal.unset"));
}

QString verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Stable:
        return QStringLiteral("stable");
    case Verdict::Better:
        return QStringLiteral("better");
    case Verdict::Worse:
        return QStringLiteral("worse");
    }
    return {};
}

QString goalDirectionName(GoalDirection direction)
{
    switch (direction) {
    case GoalDirection::Toward:
        return QStringLiteral("toward");
    case GoalDirection::Away:
        return QStringLiteral("away");
    case GoalDirection::Neutral:
        return QStringLiteral("neutral");
    }
    return {};
}

namespace {

double verdictThreshold(Metric metric)
{
    switch (metric) {
    case Metric::SumSkinfolds:
        return 5.0;
    case Metric::Weight:
        return 0.3;
    case Metric::BodyFat:
    case Metric::Muscle:
    case Metric::LeanMass:
        return 0.5;
    }
    // Covers a value outside the enumerators with the same threshold the percentage metrics use.
    return 0.5;
}

// A change computed by subtracting two stored decimals carries binary noise (69.7 − 70.0 is
// −0.29999…): the thresholds compare the change as a person reads it, to nine decimals.
double magnitude(double delta)
{
    return std::round(std::abs(delta) * 1e9) / 1e9;
}

bool risesForBetter(Metric metric)
{
    return metric == Metric::Muscle || metric == Metric::LeanMass;
}

} // namespace

std::optional<Verdict> trendVerdict(Metric metric, std::optional<double> current,
                                    std::optional<double> previous)
{
    if (!current || !previous)
        return std::nullopt;
    const double delta = *current - *previous;
    // The test is strict, so a change exactly at the threshold is not stable. Body fat 20.0 → 20.4
    // gives 0.4 < 0.5, so it is stable; 20.0 → 20.5 is not.
    if (magnitude(delta) < verdictThreshold(metric))
        return Verdict::Stable;
    const bool rose = delta > 0;
    // Muscle 30 → 31 rose, and muscle rises for better, so the verdict is Better. Weight 70 → 70.5
    // rose, and weight does not rise for better, so the verdict is Worse.
    return rose == risesForBetter(metric) ? Verdict::Better : Verdict::Worse;
}

PatientTrend makeTrend(Metric metric, std::optional<double> newest, std::optional<double> previous)
{
    PatientTrend trend;
    trend.value = newest;
    // The delta stays empty unless both values exist, so its presence matches a verdict being
    // present.
    if (newest && previous)
        trend.delta = *newest - *previous;
    trend.verdict = trendVerdict(metric, newest, previous);
    return trend;
}

GoalDirection goalDirection(std::optional<Goal> goal, Metric metric, std::optional<double> delta)
{
    if (!goal || !delta || !std::isfinite(*delta))
        return GoalDirection::Neutral;
    const double change = *delta;
    if (metric == Metric::Weight && *goal == Goal::Maintain)
        return magnitude(change) <= 0.5 ? GoalDirection::Toward : GoalDirection::Away;
    if (magnitude(change) < 0.05)
        return GoalDirection::Neutral;
    const bool up = change > 0;
    const GoalDirection upIsGood = up ? GoalDirection::Toward : GoalDirection::Away;
    const GoalDirection upIsBad = up ? GoalDirection::Away : GoalDirection::Toward;
    switch (metric) {
    case Metric::Weight:
        // With "lose", a weight change of −1.2 is not up, so upIsBad yields Toward.
        return *goal == Goal::Lose ? upIsBad : upIsGood; // maintain was decided above
    case Metric::BodyFat:
    case Metric::SumSkinfolds:
        return *goal == Goal::Lose ? upIsBad : GoalDirection::Neutral;
    case Metric::Muscle:
    case Metric::LeanMass:
        return *goal == Goal::Gain ? upIsGood : GoalDirection::Neutral;
    }
    return GoalDirection::Neutral;
}

std::optional<GoalDirection> goalTrendView(std::optional<Goal> goal, Metric metric,
                                           std::optional<double> delta, std::optional<Verdict> verdict)
{
    if (!goal || verdict == Verdict::Stable)
        return std::nullopt;
    // A stable verdict hides the direction even when the delta alone would lean one way.
    return goalDirection(goal, metric == Metric::LeanMass ? Metric::Muscle : metric, delta);
}

ActivitySnapshot composeSnapshot(const ActivityEntry &entry, std::optional<Goal> goal,
                                 const std::optional<PatientTrend> &bodyFat)
{
    ActivitySnapshot s;
    s.lastLogDate = entry.lastLogDate;
    s.lastMeasuredAt = entry.lastMeasuredAt;
    s.hasActivePlan = entry.hasActivePlan;
    s.planEndDate = entry.planEndDate;
    s.daysLogged7 = entry.daysLogged7;
    s.goal = goal;
    if (bodyFat) {
        s.bodyFatDelta = bodyFat->delta;
        s.bodyFatVerdict = bodyFat->verdict;
    }
    return s;
}

std::optional<QDate> leadingDate(const QString &text)
{
    // Shorter text cannot hold a full yyyy-MM-dd prefix; anything after the tenth character is
    // ignored.
    if (text.size() < 10)
        return std::nullopt;
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return std::nullopt;
    return date;
}

namespace {

// Unreadable end dates are reported once per distinct value for the life of the process: the
// same plans are read again on every load.
bool firstSightingOf(const QString &value)
{
    // Both statics are shared by every caller in the process, and the mutex serialises loads that
    // run on different threads; values are never removed from the set.
    static QMutex mutex;
    static QSet<QString> seen;
    QMutexLocker lock(&mutex);
    if (seen.contains(value))
        return false;
    seen.insert(value);
    return true;
}

} // namespace

std::optional<QDate> readPlanEndDate(const QString &value, const QTimeZone &zone)
{
    static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    static const QRegularExpression dateTime(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}"));
    if (dateOnly.match(value).hasMatch()) {
        const QDate date = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
        // A string shaped like a date but impossible, such as a thirty-first of February, falls
        // through to the warning below.
        if (date.isValid())
            return date;
    } else if (dateTime.match(value).hasMatch()) {
        QString iso = value;
        // Position 10 holds either 'T' or a space, per the pattern; it becomes 'T' so Qt's ISO
        // parser accepts both forms.
        iso[10] = QLatin1Char('T');
        // The first parse accepts fractional seconds; the second is the plain ISO fallback.
        QDateTime instant = QDateTime::fromString(iso, Qt::ISODateWithMs);
        if (!instant.isValid())
            instant = QDateTime::fromString(iso, Qt::ISODate);
        if (instant.isValid())
            return instant.toTimeZone(zone).date();
    }
    if (firstSightingOf(value))
        log::warning(log::activity(), QStringLiteral("Ignoring unparseable meal plan end_date: ") + value);
    return std::nullopt;
}

PlanStatus planStatus(const QList<PlanFacts> &plans, const QTimeZone &zone)
{
    PlanStatus status;
    bool openEnded = false;
    for (const PlanFacts &plan : plans) {
        if (!plan.isActive || plan.deleted)
            continue;
        status.hasActivePlan = true;
        if (!plan.endDate) {
            openEnded = true;
            continue;
        }
        // An end date that cannot be read is skipped, and that plan still counts as active.
        if (const std::optional<QDate> end = readPlanEndDate(*plan.endDate, zone);
            end && (!status.endDate || *end > *status.endDate))
            status.endDate = end;
    }
    if (openEnded)
        status.endDate.reset();
    return status;
}

qint64 daysFrom(const QDate &date, const QDate &today)
{
    // Positive when the date is in the past: yesterday gives 1, tomorrow gives −1.
    return date.daysTo(today);
}

QDate localDateOf(const QDateTime &instant, const QTimeZone &zone)
{
    return instant.toTimeZone(zone).date();
}

QList<TriageReason> triageReasons(const ActivitySnapshot &s, const QDateTime &now, const QTimeZone &zone)
{
    const QDate today = localDateOf(now, zone);
    QList<TriageReason> reasons;

    if (!s.lastLogDate)
        reasons.append({ ReasonKind::NeverLogged });
    else if (const qint64 days = daysFrom(*s.lastLogDate, today); days >= 3)
        reasons.append({ ReasonKind::NoLog, days });

    if (!s.hasActivePlan) {
        reasons.append({ ReasonKind::NoPlan });
    } else if (s.planEndDate) {
        const qint64 sinceEnd = daysFrom(*s.planEndDate, today);
        if (sinceEnd > 0)
            reasons.append({ ReasonKind::PlanEnded, sinceEnd });
        else if (-sinceEnd <= 7)
            reasons.append({ ReasonKind::PlanEnding, -sinceEnd });
    }

    // A measurement time that is present but invalid is treated as never measured.
    if (!s.lastMeasuredAt || !s.lastMeasuredAt->isValid())
        reasons.append({ ReasonKind::NeverMeasured });
    else if (const qint64 days = daysFrom(localDateOf(*s.lastMeasuredAt, zone), today); days >= 30)
        reasons.append({ ReasonKind::StaleMeasurement, days });

    // Only "lose" makes a rising body fat move away from the goal; with another goal or no goal,
    // goalDirection answers neutral and nothing is added.
    if (s.bodyFatVerdict != Verdict::Stable && s.bodyFatDelta
        && goalDirection(s.goal, Metric::BodyFat, s.bodyFatDelta) == GoalDirection::Away)
        reasons.append({ ReasonKind::BodyFatUp, 0, *s.bodyFatDelta });

    return reasons;
}

int triageWeight(const QList<TriageReason> &reasons)
{
    int weight = 0;
    for (const TriageReason &r : reasons)
        weight += r.kind == ReasonKind::PlanEnded ? 2 : 1;
    return weight;
}

namespace {

QVariantHash countOf(qint64 n)
{
    return { { QStringLiteral("count"), n } };
}

QString planEndingText(qint64 days)
{
    // A plan ending today gets its own message instead of a count of zero.
    return days == 0 ? i18n::tr(QStringLiteral("triage.planEndsToday"))
                     : i18n::tr(QStringLiteral("triage.planEnds"), countOf(days));
}

} // namespace

QString reasonText(const TriageReason &reason)
{
    switch (reason.kind) {
    case ReasonKind::NeverLogged:
        return i18n::tr(QStringLiteral("triage.neverLogged"));
    case ReasonKind::NoLog:
        return i18n::tr(QStringLiteral("triage.noLog"), countOf(reason.days));
    case ReasonKind::NoPlan:
        return i18n::tr(QStringLiteral("triage.noPlan"));
    case ReasonKind::PlanEnded:
        return i18n::tr(QStringLiteral("triage.planEnded"), countOf(reason.days));
    case ReasonKind::PlanEnding:
        return planEndingText(reason.days);
    case ReasonKind::NeverMeasured:
        return i18n::tr(QStringLiteral("triage.neverMeasured"));
    case ReasonKind::StaleMeasurement:
        return i18n::tr(QStringLiteral("triage.staleMeasurement"), countOf(reason.days));
    case ReasonKind::BodyFatUp:
        // The delta's sign is dropped, since the reason's key already says the value went up.
        return i18n::tr(QStringLiteral("triage.bodyFatUp"),
                        { { QStringLiteral("delta"),
                            i18n::formatMetric(std::abs(reason.delta), i18n::MetricKind::Percent,
                                               i18n::currentLanguage()) } });
    }
    return {};
}

qint64 daysSinceLastLogForOrder(const ActivitySnapshot &snapshot, const QDate &today)
{
    if (!snapshot.lastLogDate)
        return kNeverLoggedDays;
    // A log dated ahead of today (a phone with a wrong clock) still means the patient logs.
    return std::max<qint64>(0, daysFrom(*snapshot.lastLogDate, today));
}

TriageKey triageKey(const ActivitySnapshot &snapshot, const QDateTime &now, const QTimeZone &zone)
{
    return { triageWeight(triageReasons(snapshot, now, zone)),
             daysSinceLastLogForOrder(snapshot, localDateOf(now, zone)) };
}

bool triageBefore(const TriageKey &a, const TriageKey &b)
{
    // A higher weight comes first; the days since the last log only break ties.
    if (a.weight != b.weight)
        return a.weight > b.weight;
    return a.daysSinceLog > b.daysSinceLog;
}

QList<TriageRow> dashboardTriageRows(const QList<TriagePatient> &patients, const QDateTime &now,
                                     const QTimeZone &zone)
{
    const QDate today = localDateOf(now, zone);
    struct Keyed
    {
        TriageRow row;
        TriageKey key;
    };
    QList<Keyed> kept;
    for (const TriagePatient &p : patients) {
        QList<TriageReason> reasons = triageReasons(p.snapshot, now, zone);
        if (reasons.isEmpty())
            continue;
        // The ordering uses the same clamped day count the rows show, so the order and the display
        // agree.
        const qint64 days = daysSinceLastLogForOrder(p.snapshot, today);
        const TriageKey key { triageWeight(reasons), days };
        kept.append({ TriageRow { p.clientId, p.name, std::move(reasons),
                                  days == kNeverLoggedDays ? std::nullopt : std::optional<qint64>(days) },
                      key });
    }
    // The stable sort keeps the caller's order among patients whose keys are equal.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Keyed &a, const Keyed &b) { return triageBefore(a.key, b.key); });
    QList<TriageRow> out;
    out.reserve(kept.size());
    for (Keyed &k : kept)
        out.append(std::move(k.row));
    return out;
}

std::optional<QString> triageBadge(const QList<TriageReason> &reasons)
{
    if (reasons.isEmpty())
        return std::nullopt;
    // A lone "plan ending" reason is shown as its own text; any other single reason, or several,
    // gets the generic badge.
    if (reasons.size() == 1 && reasons.first().kind == ReasonKind::PlanEnding)
        return planEndingText(reasons.first().days);
    return i18n::tr(QStringLiteral("patientsTable.needsAttention"));
}

} // namespace menvo::stores
