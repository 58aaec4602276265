#pragma once

#include "db/records.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace menvo::stores {

// What the cards show of one session. Body fat prefers the Kerr adipose % over a single-equation
// result; fat mass prefers the Kerr adipose kg over weight × fat %. Each value is empty when an
// input it needs is missing.
struct BodySummary
{
    std::optional<double> weightKg, bodyFatPct, fatMassKg, leanMassKg, leanMassPct, musclePct, sumSkinfolds,
        waistCm;
    bool operator==(const BodySummary &) const = default;
};

// Current minus last month: every value rounded to 0.1 except sumSkinfolds (unrounded); empty
// when either side is.
struct BodyDiff
{
    std::optional<double> weightKg, bodyFatPct, fatMassKg, leanMassKg, musclePct, waistCm, sumSkinfolds;
    bool operator==(const BodyDiff &) const = default;
};

struct MonthlyMetrics
{
    BodySummary current;
    BodySummary lastMonth; // all empty without a session a month back
    std::optional<BodyDiff> diff; // nothing without a session a month back
    bool operator==(const MonthlyMetrics &) const = default;
};

// nullptr gives a summary of empties.
BodySummary bodySummary(const db::Anthropometry *session);
// The six ISAK skinfolds' sum of a session; nothing when one is missing.
std::optional<double> sumSixSkinfoldsOf(const db::Anthropometry &session);

// Dates below are read in now's own time zone: pass the clock's now converted to the display zone
// (now.toTimeZone(clock.timeZone())).

// current = the first (newest) session; lastMonth = among the others, the one whose measuredAt is
// nearest to the same wall-clock time one calendar month before now (QDateTime::addMonths(-1):
// the day is clamped to the shorter month, so 31 March goes back to 28/29 February), when that
// distance is under 10 days. Nothing without sessions.
std::optional<MonthlyMetrics> monthlyMetrics(const QList<db::Anthropometry> &newestFirst,
                                             const QDateTime &now);

struct WeightBar
{
    QDateTime at; // the (first) point's measuredAt
    QString label; // "d/M" of that point's local date, no leading zeros
    double weightKg; // the point's weight, or the bucket's mean rounded to 0.1
    bool operator==(const WeightBar &) const = default;
};

// Sessions with a finite weight measured within periodDays before now (inclusive, none after
// now), oldest first.
// Up to 8 points: one bar each. More: buckets of 30 days when periodDays > 90, else 7 days,
// counted from the period's start (now − periodDays), one bar per non-empty bucket in time order.
QList<WeightBar> weightTrendSeries(const QList<db::Anthropometry> &sessions, int periodDays,
                                   const QDateTime &now);

// The session with the greatest measuredAt (the earlier in the list on equal times); nullptr
// when the list is empty. Sessions without a time count as the oldest.
const db::Anthropometry *latestSession(const QList<db::Anthropometry> &sessions);

} // namespace menvo::stores
