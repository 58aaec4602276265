/*
 * Keeps a fixed table, keyed by formula key, of author names, references, derivation populations
 * and age ranges, and uses it to decide whether a patient's age lies outside a formula's ages.
 * formulaValidity supplies the record, validAges picks the range for a sex, and ageOutsideValidity
 * joins them with the age. Keys not listed get an empty name or no record, and are never reported
 * as outside.
 */
#include "anthropometry/formula_validity.h"

#include <algorithm>
#include <cmath>

namespace menvo::anthropometry {

QString formulaAuthors(QStringView formulaKey)
{
    if (formulaKey == formula::kDurninWomersley)
        return QStringLiteral("Durnin-Womersley");
    // Both Jackson-Pollock keys share one author name here and one validity record below.
    if (formulaKey == formula::kJacksonPollock3 || formulaKey == formula::kJacksonPollock7)
        return QStringLiteral("Jackson-Pollock");
    if (formulaKey == formula::kKerr5)
        return QStringLiteral("Kerr");
    if (formulaKey == formula::kFaulkner)
        return QStringLiteral("Faulkner");
    if (formulaKey == formula::kYuhasz6)
        return QStringLiteral("Yuhasz");
    if (formulaKey == formula::kParrillo)
        return QStringLiteral("Parrillo");
    return {};
}

std::optional<FormulaValidity> formulaValidity(QStringView formulaKey)
{
    if (formulaKey == formula::kDurninWomersley)
        // Durnin & Womersley (1974): 209 men and 272 women, 16 to 72 years.
        return FormulaValidity { QStringLiteral("Durnin JVGA, Womersley J (1974). Br J Nutr 32:77–97"),
                                 QStringLiteral("481 Scottish adults (209 men, 272 women)"),
                                 AgeRange { 16, 72 }, AgeRange { 16, 72 } };
    if (formulaKey == formula::kJacksonPollock3 || formulaKey == formula::kJacksonPollock7)
        // Jackson & Pollock (1978): 308 men, 18 to 61; Jackson, Pollock & Ward (1980): 249 women,
        // 18 to 55.
        return FormulaValidity {
            QStringLiteral("Jackson AS, Pollock ML (1978). Br J Nutr 40:497–504; Jackson AS, Pollock ML, "
                           "Ward A (1980). Med Sci Sports Exerc 12:175–182"),
            QStringLiteral("308 men and 249 women, general population (United States)"), AgeRange { 18, 61 },
            AgeRange { 18, 55 }
        };
    if (formulaKey == formula::kKerr5)
        // Kerr (1988): the five-component model on males and females aged 6 to 77.
        return FormulaValidity { QStringLiteral("Kerr DA (1988). MSc thesis, Simon Fraser University"),
                                 QStringLiteral("males and females; Brussels cadaver study for validation"),
                                 AgeRange { 6, 77 }, AgeRange { 6, 77 } };
    // Faulkner, Yuhasz and Parrillo get a record whose two ranges are empty. validAges then
    // returns nothing, so ageOutsideValidity never flags any age for these formulas.
    if (formulaKey == formula::kFaulkner)
        return FormulaValidity {
            QStringLiteral("Faulkner JA (1968). In: Falls HB (ed.), Exercise Physiology. "
                           "Academic Press"),
            QStringLiteral("competitive swimmers; no age range published"), std::nullopt, std::nullopt
        };
    if (formulaKey == formula::kYuhasz6)
        return FormulaValidity { QStringLiteral("Yuhasz MS (1974). Physical Fitness Manual. University of "
                                                "Western Ontario"),
                                 QStringLiteral("physically active young adults; no age range published"),
                                 std::nullopt, std::nullopt };
    if (formulaKey == formula::kParrillo)
        return FormulaValidity { QStringLiteral("Parrillo J, Greenwood-Robinson M (1993). High-Performance "
                                                "Body Building"),
                                 QStringLiteral("bodybuilders; no validation sample published"), std::nullopt,
                                 std::nullopt };
    return std::nullopt;
}

std::optional<AgeRange> validAges(const FormulaValidity &validity, std::optional<Sex> sex)
{
    // A known sex takes its own range even when that range is empty; it never falls back to the
    // other sex's range.
    if (sex == Sex::Male)
        return validity.menAges;
    if (sex == Sex::Female)
        return validity.womenAges;
    // Without a sex, both ranges merge into their span. For Jackson-Pollock, men 18–61 and women
    // 18–55 give 18–61.
    if (validity.menAges && validity.womenAges)
        return AgeRange { std::min(validity.menAges->min, validity.womenAges->min),
                          std::max(validity.menAges->max, validity.womenAges->max) };
    // With only one sex's range published, that range applies. With neither, the result is empty.
    return validity.menAges ? validity.menAges : validity.womenAges;
}

std::optional<AgeRange> ageOutsideValidity(QStringView formulaKey, std::optional<Sex> sex,
                                           std::optional<double> ageYears)
{
    const std::optional<FormulaValidity> validity = formulaValidity(formulaKey);
    // An unknown key, a missing age, or a NaN or infinite age all give "not outside", so no
    // extrapolation warning is raised.
    if (!validity || !ageYears || !std::isfinite(*ageYears))
        return std::nullopt;
    const std::optional<AgeRange> ages = validAges(*validity, sex);
    // Ages are given in whole years: a 72-year-old is inside 16–72 until their 73rd birthday.
    if (!ages || (*ageYears >= ages->min && *ageYears < ages->max + 1))
        return std::nullopt;
    // The range that was crossed is returned for display. For Durnin-Womersley, 72.9 years is
    // inside because it is below 73, while 15.99 returns 16–72.
    return ages;
}

} // namespace menvo::anthropometry
