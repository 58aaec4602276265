#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

// Which patients need a look first, and how body-composition changes read against a goal. Pure
// functions over local data: no store, no database, no widget. "Now" is always passed in with
// the time zone that decides calendar dates, so the same inputs give the same answer in tests.
namespace menvo::stores {

enum class Goal
{
    Lose,
    Maintain,
    Gain
};
// "lose", "maintain", "gain" → the goal; anything else → nothing.
std::optional<Goal> goalFromString(const QString &text);
QString goalName(Goal goal);
// Position in (lose, maintain, gain): the goal column's sort value; no goal has none.
std::optional<int> goalSortValue(std::optional<Goal> goal);
// "Lose weight", "Maintain", "Gain" or "No goal" from the catalogue.
QString goalLabel(std::optional<Goal> goal);

enum class Metric
{
    BodyFat,
    Muscle,
    SumSkinfolds,
    Weight,
    LeanMass
};
enum class Verdict
{
    Stable,
    Better,
    Worse
};
enum class GoalDirection
{
    Toward,
    Away,
    Neutral
};

QString verdictName(Verdict verdict); // "stable", "better", "worse"
QString goalDirectionName(GoalDirection direction); // "toward", "away", "neutral"

// One body-composition value over the two newest measurements.
struct PatientTrend
{
    std::optional<double> value; // the newest measurement's value
    std::optional<double> delta; // newest minus previous; nothing when either is missing
    std::optional<Verdict> verdict;
    bool operator==(const PatientTrend &) const = default;
};

// Nothing when either value is missing. Thresholds: body fat and muscle 0.5, skinfold sum 5,
// weight 0.3 (lean mass as muscle). A smaller absolute change is stable; otherwise a rise is
// better for muscle and worse for everything else, a fall the opposite.
std::optional<Verdict> trendVerdict(Metric metric, std::optional<double> current,
                                    std::optional<double> previous);
// The trend of a metric from its newest and previous values.
PatientTrend makeTrend(Metric metric, std::optional<double> newest, std::optional<double> previous);

// Whether a change moves toward the goal. Neutral without a goal or a finite delta; for weight
// with "maintain" toward within ±0.5, away beyond; otherwise a change under 0.05 is neutral,
// and: weight and body fat/skinfolds fall toward "lose"; weight and muscle rise toward "gain";
// every other combination is neutral.
GoalDirection goalDirection(std::optional<Goal> goal, Metric metric, std::optional<double> delta);
// What a trend cell shows about the goal: nothing without a goal or for a stable verdict;
// otherwise the direction (lean mass read as muscle).
std::optional<GoalDirection> goalTrendView(std::optional<Goal> goal, Metric metric,
                                           std::optional<double> delta, std::optional<Verdict> verdict);

// What the activity load finds for one patient.
struct ActivityEntry
{
    std::optional<QDate> lastLogDate; // latest logged_date of the food logs
    std::optional<QDateTime> lastMeasuredAt; // latest measured_at of non-deleted measurements
    bool hasActivePlan = false;
    std::optional<QDate> planEndDate; // the active plans' end date (see planStatus)
    int daysLogged7 = 0; // distinct logged days among today and the six before
    bool operator==(const ActivityEntry &) const = default;
};

// The entry with what the patient list adds: the goal and the body-fat trend.
struct ActivitySnapshot
{
    std::optional<QDate> lastLogDate;
    std::optional<QDateTime> lastMeasuredAt;
    bool hasActivePlan = false;
    std::optional<QDate> planEndDate;
    int daysLogged7 = 0;
    std::optional<Goal> goal;
    std::optional<double> bodyFatDelta;
    std::optional<Verdict> bodyFatVerdict;
    bool operator==(const ActivitySnapshot &) const = default;
};

ActivitySnapshot composeSnapshot(const ActivityEntry &entry, std::optional<Goal> goal,
                                 const std::optional<PatientTrend> &bodyFat);

// A meal plan as the plan status reads it.
struct PlanFacts
{
    bool isActive = false;
    bool deleted = false;
    std::optional<QString> endDate; // as stored
};

struct PlanStatus
{
    bool hasActivePlan = false;
    std::optional<QDate> endDate;
    bool operator==(const PlanStatus &) const = default;
};

// Only active, non-deleted plans count. None: no plan. Any of them without an end date: active
// with no end date. Otherwise the latest readable end date.
PlanStatus planStatus(const QList<PlanFacts> &plans, const QTimeZone &zone);
// "yyyy-mm-dd" as it is; "yyyy-mm-ddThh:mm…" or "yyyy-mm-dd hh:mm…" as the local date of that
// instant. Anything else is nothing, with a warning logged once per distinct value per process.
std::optional<QDate> readPlanEndDate(const QString &value, const QTimeZone &zone);

// Whole calendar days from `date` to today (negative for a future date).
qint64 daysFrom(const QDate &date, const QDate &today);
// The local calendar date of an instant.
QDate localDateOf(const QDateTime &instant, const QTimeZone &zone);
// A text date by its leading yyyy-mm-dd; nothing when unreadable.
std::optional<QDate> leadingDate(const QString &text);

enum class ReasonKind
{
    NeverLogged,
    NoLog,
    NoPlan,
    PlanEnded,
    PlanEnding,
    NeverMeasured,
    StaleMeasurement,
    BodyFatUp
};

struct TriageReason
{
    ReasonKind kind;
    qint64 days = 0; // noLog, planEnded, planEnding, staleMeasurement
    double delta = 0.0; // bodyFatUp
    bool operator==(const TriageReason &) const = default;
};

// In order: logging (never; 3+ days), plan (none; ended; ending within 0–7 days), measurement
// (never; 30+ days), body fat moving away from the goal with a non-stable verdict.
QList<TriageReason> triageReasons(const ActivitySnapshot &snapshot, const QDateTime &now,
                                  const QTimeZone &zone);
// planEnded counts 2, every other reason 1.
int triageWeight(const QList<TriageReason> &reasons);
// The reason's text in the current language ("No log for 3 days", "Body fat is up 1.2 points").
QString reasonText(const TriageReason &reason);

// Days since the last log as the ordering uses it: a patient who never logged (or whose date is
// unreadable) counts as infinitely many.
inline constexpr qint64 kNeverLoggedDays = std::numeric_limits<qint64>::max();
qint64 daysSinceLastLogForOrder(const ActivitySnapshot &snapshot, const QDate &today);

// Strictly "a needs a look before b": the greater weight, then the more days since the last log.
struct TriageKey
{
    int weight = 0;
    qint64 daysSinceLog = 0;
};
TriageKey triageKey(const ActivitySnapshot &snapshot, const QDateTime &now, const QTimeZone &zone);
bool triageBefore(const TriageKey &a, const TriageKey &b);

// Patients with a snapshot first, by the triage comparison; those without after them; ties keep
// their input order.
template<typename Row, typename KeyFn>
QList<Row> sortByTriage(QList<Row> rows, KeyFn clientIdOf, const QHash<QString, ActivitySnapshot> &snapshots,
                        const QDateTime &now, const QTimeZone &zone)
{
    struct Keyed
    {
        std::optional<TriageKey> key;
        qsizetype index;
    };
    QList<Keyed> keys;
    keys.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const auto it = snapshots.constFind(clientIdOf(rows.at(i)));
        keys.append(
            { it == snapshots.cend() ? std::nullopt : std::optional<TriageKey>(triageKey(*it, now, zone)),
              i });
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed &a, const Keyed &b) {
        if (a.key.has_value() != b.key.has_value())
            return a.key.has_value();
        return a.key && triageBefore(*a.key, *b.key);
    });
    QList<Row> out;
    out.reserve(rows.size());
    for (const Keyed &k : keys)
        out.append(std::move(rows[k.index]));
    return out;
}

// The dashboard's list: only patients with at least one reason, in triage order.
struct TriagePatient
{
    QString clientId;
    QString name;
    ActivitySnapshot snapshot;
};
struct TriageRow
{
    QString clientId;
    QString name;
    QList<TriageReason> reasons;
    std::optional<qint64> daysSinceLastLog; // nothing when never logged
};
QList<TriageRow> dashboardTriageRows(const QList<TriagePatient> &patients, const QDateTime &now,
                                     const QTimeZone &zone);

// No reasons: no badge. Only "plan ending": "Plan ends today" / "Plan ends in N days".
// Anything else: "Needs attention". Shown in the warning colour.
std::optional<QString> triageBadge(const QList<TriageReason> &reasons);

} // namespace menvo::stores
