/*
 * Computes whole-body indices from weight, height, waist and hip, sorts them into display bands,
 * and fills derived values for stored sessions. Each index function checks its inputs with
 * requirePositive and its result with requireFiniteResult, and both throw AnthropometryRangeError
 * under formula basic. derivedIndices passes values through the non-throwing positive filter
 * first, so missing or zero columns give absent indices instead of errors. The age helpers parse
 * ISO text into instants and divide the elapsed milliseconds by a mean year.
 */
#include "anthropometry/indices.h"

#include "anthropometry/errors.h"

#include <QTimeZone>
#include <cmath>

namespace menvo::anthropometry {

namespace {

void requirePositive(const char *input, double value)
{
    // The negated form also rejects NaN, because every comparison with NaN is false. Zero,
    // negatives and infinities fail as well.
    if (!(std::isfinite(value) && value > 0)) {
        throw AnthropometryRangeError(
            QStringLiteral("basic: %1 must be a finite number greater than 0, got %2")
                .arg(QLatin1String(input))
                .arg(value));
    }
}

// Valid inputs can still give no number: a height so small that its square underflows, a weight so
// large that the quotient overflows. Such a result is refused like the inputs that cause it.
double requireFiniteResult(const char *result, const char *inputs, double value)
{
    // The same test is applied to a result. A heightCm of 1e-200 gives a metre value whose square
    // underflows to 0, so the BMI quotient is infinite and refused.
    if (!(std::isfinite(value) && value > 0)) {
        throw AnthropometryRangeError(QStringLiteral("basic: %1 give no finite %2 (got %3)")
                                          .arg(QLatin1String(inputs), QLatin1String(result))
                                          .arg(value));
    }
    return value;
}

// Non-throwing counterpart of requirePositive: absent, NaN, infinite, zero and negative values all
// become absent.
std::optional<double> positive(const std::optional<double> &value)
{
    if (value && std::isfinite(*value) && *value > 0)
        return value;
    return std::nullopt;
}

QDateTime parseInstant(const QString &text)
{
    const QString trimmed = text.trimmed();
    // A plain calendar date is midnight UTC, so two plain dates differ by whole days.
    if (trimmed.size() == 10) {
        const QDate date = QDate::fromString(trimmed, Qt::ISODate);
        return date.isValid() ? QDateTime(date, QTime(0, 0), QTimeZone::utc()) : QDateTime();
    }
    return QDateTime::fromString(trimmed, Qt::ISODateWithMs);
}

} // namespace

double bmi(double weightKg, double heightCm)
{
    requirePositive("weightKg", weightKg);
    requirePositive("heightCm", heightCm);
    // Height is converted to metres before squaring: 70 kg at 175 cm gives 70 / 3.0625 ≈ 22.86.
    const double heightM = heightCm / 100;
    return requireFiniteResult("BMI", "weightKg and heightCm", weightKg / (heightM * heightM));
}

double bodySurfaceArea(double weightKg, double heightCm)
{
    requirePositive("weightKg", weightKg);
    requirePositive("heightCm", heightCm);
    // For example, 70 kg and 175 cm give 0.007184 × 6.084 × 42.29 ≈ 1.85 m².
    return requireFiniteResult("body surface area", "weightKg and heightCm",
                               0.007184 * std::pow(weightKg, 0.425) * std::pow(heightCm, 0.725));
}

double ponderalIndex(double weightKg, double heightCm)
{
    requirePositive("weightKg", weightKg);
    requirePositive("heightCm", heightCm);
    // For example, 175 cm over the cube root of 70 kg (≈ 4.121) gives ≈ 42.5.
    return requireFiniteResult("ponderal index", "weightKg and heightCm", heightCm / std::cbrt(weightKg));
}

double waistHipRatio(double waistCm, double hipCm)
{
    requirePositive("waistCm", waistCm);
    requirePositive("hipCm", hipCm);
    return requireFiniteResult("waist-hip ratio", "waistCm and hipCm", waistCm / hipCm);
}

BmiBand bmiBand(double bmi)
{
    // The thresholds are half-open, so 18.5 is Normal, 25 is Overweight and 30 is Obese.
    if (bmi < 18.5)
        return BmiBand::Underweight;
    if (bmi < 25)
        return BmiBand::Normal;
    if (bmi < 30)
        return BmiBand::Overweight;
    return BmiBand::Obese;
}

QString bmiBandKey(BmiBand band)
{
    // Obese breaks out to the return after the switch, so a value outside the enumerators also
    // yields "obese".
    switch (band) {
    case BmiBand::Underweight:
        return QStringLiteral("underweight");
    case BmiBand::Normal:
        return QStringLiteral("normal");
    case BmiBand::Overweight:
        return QStringLiteral("overweight");
    case BmiBand::Obese:
        break;
    }
    return QStringLiteral("obese");
}

QString bmiBandMessageKey(BmiBand band)
{
    return QStringLiteral("anthropometry.bmiBands.") + bmiBandKey(band);
}

WhrRisk whrRisk(Sex sex, double whr)
{
    // A man has cut-offs 0.9 and 1.0; anyone not Male uses 0.85 and 0.9. A ratio of 0.88 is
    // therefore Moderate for a woman and Low for a man.
    const double low = sex == Sex::Male ? 0.9 : 0.85;
    const double high = sex == Sex::Male ? 1.0 : 0.9;
    if (whr < low)
        return WhrRisk::Low;
    if (whr < high)
        return WhrRisk::Moderate;
    return WhrRisk::High;
}

QString whrRiskKey(WhrRisk risk)
{
    switch (risk) {
    case WhrRisk::Low:
        return QStringLiteral("low");
    case WhrRisk::Moderate:
        return QStringLiteral("moderate");
    case WhrRisk::High:
        break;
    }
    return QStringLiteral("high");
}

QString whrRiskMessageKey(WhrRisk risk)
{
    return QStringLiteral("anthropometry.whrRisk.") + whrRiskKey(risk);
}

IdealWeightRange idealWeightRange(std::optional<double> heightCm)
{
    // A missing height counts as 0 and makes all three weights 0. At 170 cm: min 18.5 × 2.89 ≈
    // 53.5 kg, max 24.9 × 2.89 ≈ 72.0 kg, ideal ≈ 62.7 kg.
    const double heightM = heightCm.value_or(0) / 100;
    IdealWeightRange range;
    range.minKg = 18.5 * heightM * heightM;
    range.maxKg = 24.9 * heightM * heightM;
    range.idealKg = (range.minKg + range.maxKg) / 2;
    return range;
}

std::optional<double> sittingHeightRatio(std::optional<double> sittingHeightCm,
                                         std::optional<double> heightCm)
{
    const auto sitting = positive(sittingHeightCm);
    const auto height = positive(heightCm);
    if (!sitting || !height)
        return std::nullopt;
    // For example, 90 cm sitting height over 175 cm stature gives ≈ 51.4.
    return *sitting / *height * 100;
}

double harrisBenedict(Sex sex, double weightKg, double heightCm, double ageYears)
{
    // For a man of 70 kg, 175 cm and 30 years: 66.5 + 962.5 + 875.525 − 202.65 ≈ 1701.9.
    if (sex == Sex::Male)
        return 66.5 + 13.75 * weightKg + 5.003 * heightCm - 6.755 * ageYears;
    return 655.1 + 9.563 * weightKg + 1.85 * heightCm - 4.676 * ageYears;
}

double kleiber(double weightKg)
{
    // For example, 70 kg gives 70 × 70^0.75 ≈ 70 × 24.2 ≈ 1694.
    return 70 * std::pow(weightKg, 0.75);
}

namespace {

std::optional<double> sumOfSix(const std::optional<double> &a, const std::optional<double> &b,
                               const std::optional<double> &c, const std::optional<double> &d,
                               const std::optional<double> &e, const std::optional<double> &f)
{
    // A single missing site makes the whole sum absent; partial sums are never returned.
    if (!a || !b || !c || !d || !e || !f)
        return std::nullopt;
    return *a + *b + *c + *d + *e + *f;
}

} // namespace

std::optional<double> sumSixSkinfolds(const Skinfolds &s)
{
    return sumOfSix(s.triceps, s.subscapular, s.supraespinal, s.abdominal, s.frontThigh, s.medialCalf);
}

std::optional<double> sumSixSkinfolds(const StoredSessionValues &s)
{
    // The stored thigh and calf columns take the places of front thigh and medial calf.
    return sumOfSix(s.tricepsMm, s.subscapularMm, s.supraespinalMm, s.abdominalMm, s.thighMm, s.calfMm);
}

DerivedIndices derivedIndices(const StoredSessionValues &session)
{
    const auto weight = positive(session.weightKg);
    const auto height = positive(session.heightCm);
    const auto waist = positive(session.waistCm);
    const auto hip = positive(session.hipCm);
    const bool hasBody = weight && height;

    DerivedIndices derived;
    // A positive stored value wins even if it disagrees with the stored weight and height. Only an
    // absent or non-positive stored value triggers a computation.
    derived.bmi = positive(session.bmi);
    if (!derived.bmi && hasBody)
        derived.bmi = bmi(*weight, *height);
    derived.bsaM2 = positive(session.bsaM2);
    if (!derived.bsaM2 && hasBody)
        derived.bsaM2 = bodySurfaceArea(*weight, *height);
    derived.whr = positive(session.whr);
    if (!derived.whr && waist && hip)
        derived.whr = waistHipRatio(*waist, *hip);
    derived.ponderalIndex = positive(session.ponderalIndex);
    if (!derived.ponderalIndex && hasBody)
        derived.ponderalIndex = ponderalIndex(*weight, *height);
    // BMR is copied from the stored value and never computed here, even when weight and height are
    // present.
    derived.bmrKcal = positive(session.bmrKcal);
    return derived;
}

std::optional<double> ageYearsBetween(const std::optional<QString> &birth, const QDateTime &at)
{
    if (!birth || birth->trimmed().isEmpty() || !at.isValid())
        return std::nullopt;
    const QDateTime born = parseInstant(*birth);
    if (!born.isValid())
        return std::nullopt;
    // msecsTo compares the two as absolute instants regardless of time zone. A negative span means
    // the instant precedes the birth.
    const qint64 elapsedMs = born.msecsTo(at);
    if (elapsedMs < 0)
        return std::nullopt;
    // Dividing by 365.2425 days of milliseconds means a span of 730.485 days is exactly 2.0 years.
    constexpr double kMsPerYear = 365.2425 * 24 * 60 * 60 * 1000;
    return double(elapsedMs) / kMsPerYear;
}

std::optional<double> ageYearsBetween(const std::optional<QString> &birth, const QString &at)
{
    // The instant is parsed by the same rules as the birth date. An unparsable instant becomes an
    // invalid QDateTime, which the other overload returns as absent.
    return ageYearsBetween(birth, parseInstant(at));
}

} // namespace menvo::anthropometry
