#pragma once

// Whole-body indices, their bands, basal metabolic rate, and the helpers the history views and the
// patient export use on stored sessions.

#include "anthropometry/types.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace menvo::anthropometry {

// Each index first checks its inputs: a value that is not a finite number greater than 0 raises
// AnthropometryRangeError for formula `basic`, naming the input.
double bmi(double weightKg, double heightCm); // kg/m²
double bodySurfaceArea(double weightKg, double heightCm); // DuBois, m²
double ponderalIndex(double weightKg, double heightCm); // cm / kg^(1/3)
double waistHipRatio(double waistCm, double hipCm);

enum class BmiBand
{
    Underweight,
    Normal,
    Overweight,
    Obese
};
BmiBand bmiBand(double bmi);
QString bmiBandKey(BmiBand band); // "underweight", …
QString bmiBandMessageKey(BmiBand band); // catalogue key of the band's label

enum class WhrRisk
{
    Low,
    Moderate,
    High
};
WhrRisk whrRisk(Sex sex, double whr);
QString whrRiskKey(WhrRisk risk); // "low", …
QString whrRiskMessageKey(WhrRisk risk); // catalogue key of the risk's label

// The weights of BMI 18.5 and 24.9 at this height (WHO 1985), and their mean. A missing height
// counts as 0.
struct IdealWeightRange
{
    double minKg = 0;
    double maxKg = 0;
    double idealKg = 0;
};
IdealWeightRange idealWeightRange(std::optional<double> heightCm);

// Sitting height as a percentage of stature; absent unless both are numbers greater than 0.
std::optional<double> sittingHeightRatio(std::optional<double> sittingHeightCm,
                                         std::optional<double> heightCm);

// Harris-Benedict (1919): the men's equation for men, the women's for every other case.
double harrisBenedict(Sex sex, double weightKg, double heightCm, double ageYears);
double kleiber(double weightKg);

// Σ of triceps, subscapular, supraespinal, abdominal, front thigh and medial calf; absent when any
// of the six is missing.
std::optional<double> sumSixSkinfolds(const Skinfolds &skinfolds);

// The values of a stored session that the derived-index rules read (null columns are absent).
struct StoredSessionValues
{
    std::optional<double> weightKg;
    std::optional<double> heightCm;
    std::optional<double> waistCm;
    std::optional<double> hipCm;
    std::optional<double> bmi;
    std::optional<double> bsaM2;
    std::optional<double> whr;
    std::optional<double> ponderalIndex;
    std::optional<double> bmrKcal;
    std::optional<double> tricepsMm;
    std::optional<double> subscapularMm;
    std::optional<double> supraespinalMm;
    std::optional<double> abdominalMm;
    std::optional<double> thighMm;
    std::optional<double> calfMm;
};

std::optional<double> sumSixSkinfolds(const StoredSessionValues &session);

// Each index is the stored value when it is a number greater than 0, else computed when its inputs
// are numbers greater than 0, else absent. The BMR is only ever the stored value.
struct DerivedIndices
{
    std::optional<double> bmi;
    std::optional<double> bsaM2;
    std::optional<double> whr;
    std::optional<double> ponderalIndex;
    std::optional<double> bmrKcal;
};
DerivedIndices derivedIndices(const StoredSessionValues &session);

// Elapsed years (of 365.2425 days) from a birth date to an instant, both ISO 8601 text; a plain
// yyyy-mm-dd is midnight UTC. Absent when the birth date is missing, either text does not parse,
// or the instant precedes the birth.
std::optional<double> ageYearsBetween(const std::optional<QString> &birth, const QString &at);
std::optional<double> ageYearsBetween(const std::optional<QString> &birth, const QDateTime &at);

} // namespace menvo::anthropometry
