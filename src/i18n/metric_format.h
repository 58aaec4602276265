#pragma once

#include <QString>
#include <optional>

namespace menvo::i18n {

enum class MetricKind
{
    Weight,
    Percent,
    Mass,
    SkinfoldSum,
    Bmi
};
enum class TrendDirection
{
    Up,
    Down,
    Flat
};

int metricDecimals(MetricKind kind);

// sign × round(|x| × 10^d) / 10^d, halves away from zero, and never a negative zero.
double roundMetric(double value, int decimals);

// Body metrics: fixed decimals, no digit grouping, in the interface language (a decimal comma in
// Spanish and Italian; English formatting for any other code). "—" for a missing or non-finite
// value.
QString formatFixed(std::optional<double> value, int decimals, const QString &language);
QString formatSigned(std::optional<double> value, int decimals, const QString &language); // "+" when positive
QString formatMetric(std::optional<double> value, MetricKind kind, const QString &language);
QString formatMetricSigned(std::optional<double> value, MetricKind kind, const QString &language);

// Direction of a change: none when missing, flat for a stable verdict or a change that rounds to
// 0 at the kind's decimals.
std::optional<TrendDirection> trendDirection(std::optional<double> change, MetricKind kind, bool stable);
QString trendArrow(TrendDirection direction); // "↑", "↓", "→"

} // namespace menvo::i18n
