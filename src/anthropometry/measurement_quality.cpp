/*
 * Judges how repeatable anthropometric readings are. pool gathers each site's squared deviations
 * and degrees of freedom, and technicalError and relativeTechnicalError turn these into an
 * absolute TEM and a percentage TEM. summarizeTem applies them to a session's readings, grouped by
 * kind and by site name. errorModel and siteTechnicalError turn a summary, or the defaults, into
 * the error expected for one value, and propagatedTechnicalError carries such errors through a
 * derived formula.
 */
#include "anthropometry/measurement_quality.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace menvo::anthropometry {

namespace {

// Room for the rounding of readings taken to 0.1 (19.5 and 20.5 differ by exactly 5 % of 20).
constexpr double kRelativeSlack = 1e-9;

// Returns true for an empty list, as std::all_of does on an empty range.
bool allFinite(const QList<double> &values)
{
    return std::all_of(values.cbegin(), values.cend(), [](double v) { return std::isfinite(v); });
}

struct Pooled
{
    double squares = 0; // Σ_i (Σ_k x² − (Σ_k x)² / K)
    double degrees = 0; // Σ_i (K − 1)
    double sum = 0; // of every reading
    double count = 0;
};

// Sites with fewer than two readings or with a non-finite reading are skipped, and nothing is
// returned when no degrees of freedom remain. Example: sites {10, 12} and {20, 21, 22} give
// squares 2 + 2 = 4 over 3 degrees, so the TEM is √(4/3) ≈ 1.155, with a sum of 85 over 5
// readings.
std::optional<Pooled> pool(const QList<QList<double>> &readingsPerSite)
{
    Pooled p;
    for (const QList<double> &readings : readingsPerSite) {
        if (readings.size() < 2 || !allFinite(readings))
            continue;
        double sum = 0;
        for (double x : readings)
            sum += x;
        const double k = double(readings.size());
        // Σx² − (Σx)²/K computed as the squares about the site's mean, which keeps the digits
        // the difference of two large sums would lose.
        const double mean = sum / k;
        double deviations = 0;
        for (double x : readings)
            deviations += (x - mean) * (x - mean);
        p.squares += deviations;
        p.degrees += k - 1;
        p.sum += sum;
        p.count += k;
    }
    if (p.degrees <= 0)
        return std::nullopt;
    return p;
}

} // namespace

double repeatTolerancePct(SiteKind kind)
{
    return kind == SiteKind::Skinfold ? 5.0 : 1.0;
}

bool needsThirdReading(SiteKind kind, double first, double second)
{
    // The tolerance is taken of the mean of the absolute values. Example: readings of 19.5 and
    // 20.5 give a mean of 20, an allowance of 1.0 and a difference of 1.0. The slack stops
    // rounding in the difference from calling for a third reading.
    const double mean = (std::abs(first) + std::abs(second)) / 2;
    const double allowed = repeatTolerancePct(kind) / 100 * mean;
    return std::abs(first - second) > allowed * (1 + kRelativeSlack);
}

// Three readings give the median by sorting a copy and taking the middle one: {10, 14, 11} gives
// 11.
std::optional<double> siteValue(const QList<double> &readings)
{
    if (readings.isEmpty() || readings.size() > 3 || !allFinite(readings))
        return std::nullopt;
    if (readings.size() == 1)
        return readings.first();
    if (readings.size() == 2)
        return (readings.at(0) + readings.at(1)) / 2;
    QList<double> sorted = readings;
    std::sort(sorted.begin(), sorted.end());
    return sorted.at(1);
}

std::optional<double> technicalError(const QList<QList<double>> &readingsPerSite)
{
    const std::optional<Pooled> p = pool(readingsPerSite);
    if (!p)
        return std::nullopt;
    return std::sqrt(p->squares / p->degrees);
}

std::optional<double> relativeTechnicalError(const QList<QList<double>> &readingsPerSite)
{
    const std::optional<Pooled> p = pool(readingsPerSite);
    // A sum at or below zero gives nothing rather than a percentage of a non-positive mean. In the
    // pool example this gives 1.155 / 17 × 100 ≈ 6.8 %.
    if (!p || p->sum <= 0)
        return std::nullopt;
    return std::sqrt(p->squares / p->degrees) / (p->sum / p->count) * 100;
}

double smallestRealDifference(double tem)
{
    return 1.96 * std::sqrt(2.0) * tem;
}

bool isRealChange(double change, double smallestRealDifference)
{
    return std::abs(change) > smallestRealDifference;
}

std::optional<double> propagatedTechnicalError(const std::function<double(const std::vector<double> &)> &f,
                                               const std::vector<double> &inputs,
                                               const std::vector<double> &tems)
{
    if (inputs.size() != tems.size())
        return std::nullopt;
    double variance = 0;
    // One working copy is nudged one input at a time and restored after each, so every call to f
    // varies a single input while the others keep their given values.
    std::vector<double> at = inputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!(std::isfinite(tems[i]) && tems[i] >= 0))
            return std::nullopt;
        if (tems[i] == 0)
            continue;
        // A central difference over a step of one TEM each side: the derivative where the
        // measure may really lie, and no trouble with steps too small for the formula's digits.
        const double h = tems[i];
        at[i] = inputs[i] + h;
        const double up = f(at);
        at[i] = inputs[i] - h;
        const double down = f(at);
        at[i] = inputs[i];
        if (!(std::isfinite(up) && std::isfinite(down)))
            return std::nullopt;
        // Example: f(x) = 2x with a TEM of 0.5 gives up − down = 2, a slope of 2 / 1 = 2 and a
        // contribution of (2 × 0.5)² = 1, so the result is 1.
        const double slope = (up - down) / (2 * h);
        variance += (slope * tems[i]) * (slope * tems[i]);
    }
    return std::sqrt(variance);
}

TemSummary summarizeTem(const QList<SiteReadings> &readings)
{
    TemSummary out;
    QList<QList<double>> skinfolds;
    QList<QList<double>> bodyMass;
    // Per kind, each site's readings over every session.
    QHash<QString, QList<QList<double>>> bySite[2];
    for (const SiteReadings &r : readings) {
        if (r.readings.size() < 2 || !allFinite(r.readings))
            continue;
        // This counts kept entries, one per site per session, not distinct sites.
        ++out.repeatedSites;
        if (r.kind == SiteKind::Skinfold)
            skinfolds << r.readings;
        // Body mass is picked by exact column name whatever its kind, and its readings also go
        // into their kind's per-site bucket below.
        if (r.site == QLatin1String("weight_kg"))
            bodyMass << r.readings;
        bySite[r.kind == SiteKind::Skinfold ? 0 : 1][r.site] << r.readings;
    }
    out.skinfoldTemMm = technicalError(skinfolds);
    out.bodyMassTemKg = technicalError(bodyMass);
    // Takes an unweighted mean over the sites that give a relative TEM. A site with a non-positive
    // mean drops out, and if no site is left the result is empty.
    const auto meanRelative = [](const QHash<QString, QList<QList<double>>> &ofKind) {
        double sum = 0;
        int n = 0;
        for (const QList<QList<double>> &site : ofKind) {
            if (const std::optional<double> pct = relativeTechnicalError(site)) {
                sum += *pct;
                ++n;
            }
        }
        return n ? std::optional<double>(sum / n) : std::nullopt;
    };
    out.skinfoldRelativePct = meanRelative(bySite[0]);
    out.otherRelativePct = meanRelative(bySite[1]);
    return out;
}

TemTargets temTargets(SiteKind kind)
{
    return kind == SiteKind::Skinfold ? TemTargets { 7.5, 5.0 } : TemTargets { 1.5, 1.0 };
}

// The bounds are inclusive: a skinfold relative TEM of 5.0 reaches level 2, 7.5 reaches level 1
// and 7.6 reaches neither. NaN or infinity gives 0.
int temLevel(SiteKind kind, double relativeTemPct)
{
    const TemTargets targets = temTargets(kind);
    if (!std::isfinite(relativeTemPct))
        return 0;
    if (relativeTemPct <= targets.level2Pct)
        return 2;
    if (relativeTemPct <= targets.level1Pct)
        return 1;
    return 0;
}

SiteKind siteKindOfColumn(QStringView column)
{
    return column.endsWith(u"_mm") ? SiteKind::Skinfold : SiteKind::Other;
}

// Any relative TEM the summary lacks keeps its ErrorModel default, and its flag stays false. Body
// mass likewise keeps 0.1 kg.
ErrorModel errorModel(const std::optional<TemSummary> &measurer)
{
    ErrorModel model;
    if (!measurer)
        return model;
    if (measurer->skinfoldRelativePct) {
        model.skinfoldRelativePct = *measurer->skinfoldRelativePct;
        model.skinfoldsFromRepeats = true;
    }
    if (measurer->otherRelativePct) {
        model.otherRelativePct = *measurer->otherRelativePct;
        model.othersFromRepeats = true;
    }
    if (measurer->bodyMassTemKg)
        model.bodyMassTemKg = *measurer->bodyMassTemKg;
    return model;
}

// Only the exact column "weight_kg" uses the absolute kg TEM. Example: triceps_mm at 12 under the
// 7.5 % default gives 0.9 mm.
double siteTechnicalError(const ErrorModel &model, QStringView column, double value)
{
    if (column == u"weight_kg")
        return model.bodyMassTemKg;
    const double pct =
        siteKindOfColumn(column) == SiteKind::Skinfold ? model.skinfoldRelativePct : model.otherRelativePct;
    return std::abs(value) * pct / 100.0;
}

} // namespace menvo::anthropometry
