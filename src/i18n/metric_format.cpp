/*
 * Formats body metrics with fixed decimals in the interface language and derives trend arrows.
 * roundMetric is the one rounding step behind both the text and the direction, so a change shown
 * as "0.0" also gets the flat arrow.
 */
#include "i18n/metric_format.h"

#include <QLocale>
#include <cmath>

namespace menvo::i18n {

int metricDecimals(MetricKind kind)
{
    // Skinfold sums are whole numbers and every other kind gets one decimal. A value outside the
    // enum leaves the switch and also gets 1.
    switch (kind) {
    case MetricKind::SkinfoldSum:
        return 0;
    case MetricKind::Weight:
    case MetricKind::Percent:
    case MetricKind::Mass:
    case MetricKind::Bmi:
        break;
    }
    return 1;
}

double roundMetric(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    // std::round sends halves away from zero. Example: -2.25 at 1 decimal gives |x|·10 = 22.5,
    // round 23, /10 = 2.3, sign restored, so -2.3.
    const double rounded = std::copysign(std::round(std::abs(value) * scale) / scale, value);
    // -0.04 at 1 decimal rounds to -0.0, which compares equal to 0, so +0.0 is returned and the
    // text reads "0.0", not "-0.0".
    return rounded == 0 ? 0.0 : rounded; // drops the sign of -0
}

namespace {

QLocale localeFor(const QString &language)
{
    // "es-MX" and "ES" both give "es"; any other base, including an empty code, gets English.
    const QString base = language.section(QLatin1Char('-'), 0, 0).toLower();
    QLocale locale = base == QLatin1String("es") ? QLocale(QLocale::Spanish)
        : base == QLatin1String("it")            ? QLocale(QLocale::Italian)
                                                 : QLocale(QLocale::English);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace

QString formatFixed(std::optional<double> value, int decimals, const QString &language)
{
    if (!value || !std::isfinite(*value))
        return QStringLiteral("—");
    // The value is rounded here first, so the text follows the same halves-away rule as
    // trendDirection rather than QLocale's own rounding.
    return localeFor(language).toString(roundMetric(*value, decimals), 'f', decimals);
}

QString formatSigned(std::optional<double> value, int decimals, const QString &language)
{
    const QString text = formatFixed(value, decimals, language);
    // The test is on the rounded value: 0.04 at 1 decimal reads "0.0", not "+0.0".
    if (value && std::isfinite(*value) && roundMetric(*value, decimals) > 0)
        return QLatin1Char('+') + text;
    return text;
}

QString formatMetric(std::optional<double> value, MetricKind kind, const QString &language)
{
    return formatFixed(value, metricDecimals(kind), language);
}

QString formatMetricSigned(std::optional<double> value, MetricKind kind, const QString &language)
{
    return formatSigned(value, metricDecimals(kind), language);
}

std::optional<TrendDirection> trendDirection(std::optional<double> change, MetricKind kind, bool stable)
{
    if (!change || !std::isfinite(*change))
        return std::nullopt;
    // A stable verdict wins even over a large change.
    if (stable)
        return TrendDirection::Flat;
    const double rounded = roundMetric(*change, metricDecimals(kind));
    if (rounded == 0)
        return TrendDirection::Flat;
    return rounded > 0 ? TrendDirection::Up : TrendDirection::Down;
}

QString trendArrow(TrendDirection direction)
{
    switch (direction) {
    case TrendDirection::Up:
        return QStringLiteral("↑");
    case TrendDirection::Down:
        return QStringLiteral("↓");
    case TrendDirection::Flat:
        break;
    }
    return QStringLiteral("→");
}

} // namespace menvo::i18n
