/*
 * Builds one session's result: BMI, surface area, ponderal index and BMR always; the waist-hip
 * ratio when both girths exist; the kerr5 result or a single-equation body fat depending on the
 * formula key; and the somatotype when it can be computed.
 */
#include "anthropometry/analysis.h"

#include "anthropometry/body_fat.h"
#include "anthropometry/errors.h"
#include "anthropometry/indices.h"
#include "anthropometry/kerr.h"
#include "anthropometry/somatotype.h"

namespace menvo::anthropometry {

AnalysisResult analyze(const MeasurementInput &input, QStringView formulaKey)
{
    AnalysisResult result;
    result.basics.bmi = bmi(input.weightKg, input.heightCm);
    result.basics.bsaM2 = bodySurfaceArea(input.weightKg, input.heightCm);
    result.basics.ponderalIndex = ponderalIndex(input.weightKg, input.heightCm);
    if (input.perimeters.waist && input.perimeters.hip)
        result.basics.whr = waistHipRatio(*input.perimeters.waist, *input.perimeters.hip);

    result.bmr.harrisBenedict = harrisBenedict(input.sex, input.weightKg, input.heightCm, input.ageYears);
    result.bmr.kleiber = kleiber(input.weightKg);

    // Any key other than kerr5 and basic goes to computeBodyFat, which throws for an unknown key,
    // so a bad key fails the whole analysis.
    if (formulaKey == formula::kKerr5)
        result.kerr5 = kerr5(input);
    else if (formulaKey != formula::kBasic)
        result.bodyFat = computeBodyFat(formulaKey, input);

    // The somatotype is a bonus of whatever was measured; its absence never fails the analysis.
    try {
        // Only AnthropometryError is swallowed here; any other exception still propagates.
        result.somatotype = heathCarterSomatotype(input);
    } catch (const AnthropometryError &) {
        result.somatotype.reset();
    }
    return result;
}

} // namespace menvo::anthropometry
