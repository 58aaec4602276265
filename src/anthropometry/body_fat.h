#pragma once

// Single-equation body-fat formulas: a skinfold sum turned into percent body fat directly or
// through body density and Siri's equation.

#include "anthropometry/types.h"

#include <QStringList>

namespace menvo::anthropometry {

inline constexpr double kMinBodyFatPct = 1;
inline constexpr double kMaxBodyFatPct = 75;

// Siri (1961): percent body fat from body density in g/cm³.
double siriPercent(double density);

// Checks a formula's result: a finite percentage from 1 to 75 inclusive, else
// AnthropometryRangeError for that formula.
void checkBodyFatPct(QStringView formulaKey, double bodyFatPct);

// Each throws AnthropometryFormulaError for the first missing site, AnthropometryRangeError for a
// site sum or result out of range and, for Durnin-Womersley, AnthropometryAgeError below 16.
BodyFatResult faulkner(const MeasurementInput &input);
BodyFatResult yuhasz6(const MeasurementInput &input);
BodyFatResult durninWomersley(const MeasurementInput &input);
BodyFatResult jacksonPollock3(const MeasurementInput &input);
BodyFatResult jacksonPollock7(const MeasurementInput &input);
BodyFatResult parrillo(const MeasurementInput &input);

// Runs the single-equation formula of a key. `kerr5` and `basic` are not single equations and,
// like any unknown key, raise a plain AnthropometryError.
BodyFatResult computeBodyFat(QStringView formulaKey, const MeasurementInput &input);

// The sites a formula needs, by input group, in the order they are checked. For
// `jackson_pollock_3` the trio depends on the sex; without a sex it is the men's trio.
struct RequiredSites
{
    QStringList skinfolds;
    QStringList perimeters;
    QStringList diameters;
};
RequiredSites requiredSites(QStringView formulaKey, std::optional<Sex> sex);

} // namespace menvo::anthropometry
