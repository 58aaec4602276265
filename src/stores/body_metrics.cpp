/*
 * Turns anthropometry sessions into what the body cards and the weight chart show: one session's
 * summary, a current-versus-month-back comparison, a bucketed weight series and the newest
 * session. monthlyMetrics picks two sessions, summarises each with bodySummary and subtracts them
 * field by field through roundedDiff. Dates are read in the time zone of the `now` passed in, and
 * no state is kept between calls.
 */
#include "stores/body_metrics.h"

#include "anthropometry/indices.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace menvo::stores {

namespace {

constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;
// A session counts as last month's only when it lies within 10 days either side of the month-back
// target.
constexpr qint64 kLastMonthReachMs = 10 * kDayMs;
// More points than this make the chart average them into buckets instead of one bar each.
constexpr int kMaxSingleBars = 8;

// Halves round up (-0.25 → -0.2). The scaled value is first cleared of binary noise, so a
// difference such as 80.05 − 80 (0.04999…) rounds as the half it is written as.
double round1(double value)
{
    // Worked case: 80.05 − 80 gives 0.04999…; ×1e7 and rounded at 1e6 it becomes 0.5, and
    // floor(0.5 + 0.5) / 10 gives 0.1. For −0.25, scaled is −2.5, floor(−2.0) / 10 gives −0.2.
    const double scaled = std::round(value * 10.0 * 1e6) / 1e6;
    return std::floor(scaled + 0.5) / 10.0;
}

std::optional<double> roundedDiff(std::optional<double> current, std::optional<double> previous)
{
    if (!current || !previous)
        return std::nullopt;
    return round1(*current - *previous);
}

} // namespace

std::optional<double> sumSixSkinfoldsOf(const db::Anthropometry &s)
{
    anthropometry::StoredSessionValues skinfolds;
    skinfolds.tricepsMm = s.tricepsMm;
    skinfolds.subscapularMm = s.subscapularMm;
    skinfolds.supraespinalMm = s.supraespinalMm;
    skinfolds.abdominalMm = s.abdominalMm;
    skinfolds.thighMm = s.thighMm;
    skinfolds.calfMm = s.calfMm;
    return anthropometry::sumSixSkinfolds(skinfolds);
}

BodySummary bodySummary(const db::Anthropometry *session)
{
    BodySummary out;
    if (!session)
        return out;
    const db::Anthropometry &s = *session;
    out.weightKg = s.weightKg;
    // The Kerr adipose % wins over the single-equation body fat when both are present.
    out.bodyFatPct = s.adiposeMassPct ? s.adiposeMassPct : s.bodyFatPct;
    if (s.adiposeMassKg)
        out.fatMassKg = s.adiposeMassKg;
    else if (s.weightKg && out.bodyFatPct)
        out.fatMassKg = round1(*s.weightKg * *out.bodyFatPct / 100.0);
    if (s.weightKg && out.fatMassKg)
        out.leanMassKg = round1(*s.weightKg - *out.fatMassKg);
    if (out.bodyFatPct)
        out.leanMassPct = round1(100.0 - *out.bodyFatPct);
    out.musclePct = s.muscleMassPct;

    out.sumSkinfolds = sumSixSkinfoldsOf(s);
    out.waistCm = s.waistCm;
    return out;
}

std::optional<MonthlyMetrics> monthlyMetrics(const QList<db::Anthropometry> &newestFirst,
                                             const QDateTime &now)
{
    if (newestFirst.isEmpty())
        return std::nullopt;

    // addMonths keeps the wall-clock time and clamps the day to the shorter month.
    const QDateTime target = now.addMonths(-1);
    const db::Anthropometry *lastMonth = nullptr;
    qint64 best = 0;
    // Starts at 1 because index 0 is the current session and must not be compared with itself.
    for (qsizetype i = 1; i < newestFirst.size(); ++i) {
        const db::Anthropometry &candidate = newestFirst.at(i);
        if (!candidate.measuredAt)
            continue;
        const qint64 distance = std::abs(candidate.measuredAt->msecsTo(target));
        // Strict less-than keeps the earlier session in the list when two are equally near the
        // target.
        if (distance < kLastMonthReachMs && (!lastMonth || distance < best)) {
            lastMonth = &candidate;
            best = distance;
        }
    }

    MonthlyMetrics out;
    out.current = bodySummary(&newestFirst.first());
    out.lastMonth = bodySummary(lastMonth);
    if (lastMonth) {
        const BodySummary &c = out.current;
        const BodySummary &l = out.lastMonth;
        BodyDiff diff;
        diff.weightKg = roundedDiff(c.weightKg, l.weightKg);
        diff.bodyFatPct = roundedDiff(c.bodyFatPct, l.bodyFatPct);
        diff.fatMassKg = roundedDiff(c.fatMassKg, l.fatMassKg);
        diff.leanMassKg = roundedDiff(c.leanMassKg, l.leanMassKg);
        diff.musclePct = roundedDiff(c.musclePct, l.musclePct);
        diff.waistCm = roundedDiff(c.waistCm, l.waistCm);
        if (c.sumSkinfolds && l.sumSkinfolds)
            diff.sumSkinfolds = *c.sumSkinfolds - *l.sumSkinfolds;
        out.diff = diff;
    }
    return out;
}

QList<WeightBar> weightTrendSeries(const QList<db::Anthropometry> &sessions, int periodDays,
                                   const QDateTime &now)
{
    const QDateTime start = now.addDays(-periodDays);
    struct Point
    {
        QDateTime at;
        double weightKg;
    };
    QList<Point> points;
    for (const db::Anthropometry &s : sessions) {
        // A session dated after now (a mistyped year from another device) stays off the chart.
        if (s.measuredAt && s.weightKg && std::isfinite(*s.weightKg) && *s.measuredAt >= start
            && *s.measuredAt <= now)
            points.append(Point { *s.measuredAt, *s.weightKg });
    }
    // Stable, so sessions with equal times keep their input order.
    std::stable_sort(points.begin(), points.end(),
                     [](const Point &a, const Point &b) { return a.at < b.at; });

    const QTimeZone zone = now.timeZone();
    const auto label = [&zone](const QDateTime &at) {
        return i18n::formatDayMonth(at.toTimeZone(zone).date(), i18n::currentLanguage());
    };

    QList<WeightBar> bars;
    if (points.size() <= kMaxSingleBars) {
        for (const Point &p : points)
            bars.append(WeightBar { p.at, label(p.at), p.weightKg });
        return bars;
    }

    // Buckets are 30 days wide for periods over 90 days, otherwise 7 days.
    const qint64 bucketMs = (periodDays > 90 ? 30 : 7) * kDayMs;
    qint64 bucket = -1;
    double sum = 0;
    int count = 0;
    // Replaces the bar's placeholder 0.0 with the rounded mean of the bucket just finished.
    const auto close = [&] {
        if (count > 0)
            bars.last().weightKg = round1(sum / count);
    };
    for (const Point &p : points) {
        // Example: with 7-day buckets a point 10 days after start lands in bucket 1; each bucket's
        // bar takes the date and label of its first point.
        const qint64 index = start.msecsTo(p.at) / bucketMs;
        if (index != bucket) {
            close();
            bucket = index;
            sum = 0;
            count = 0;
            bars.append(WeightBar { p.at, label(p.at), 0.0 });
        }
        sum += p.weightKg;
        ++count;
    }
    close();
    return bars;
}

const db::Anthropometry *latestSession(const QList<db::Anthropometry> &sessions)
{
    const db::Anthropometry *latest = nullptr;
    for (const db::Anthropometry &s : sessions) {
        // The first session is taken even without a time; a later one replaces it only with a
        // strictly newer time, so untimed sessions never displace it.
        if (!latest)
            latest = &s;
        else if (s.measuredAt && (!latest->measuredAt || *s.measuredAt > *latest->measuredAt))
            latest = &s;
    }
    return latest;
}

} // namespace menvo::stores
