/*
 * Computes the three Heath-Carter somatotype components from a MeasurementInput and combines them
 * into somatochart coordinates. Endomorphy and mesomorphy first pass their sites through
 * requireAll, which throws SomatotypeError naming the group of the first absent site, and then
 * evaluate their equations. Ectomorphy reads only height and weight. heathCarterSomatotype runs
 * endomorphy, mesomorphy and ectomorphy in that order, so a missing endomorphy site is reported
 * before any mesomorphy one.
 */
#include "anthropometry/somatotype.h"

#include "anthropometry/errors.h"
#include "anthropometry/phantom.h"

#include <cmath>

namespace menvo::anthropometry {

namespace {

// Takes pointers so one helper can check sites from Diameters, Perimeters and Skinfolds alike; the
// message names the whole group, not the particular site that was absent.
void requireAll(std::initializer_list<const Site *> sites, const char *group)
{
    for (const Site *site : sites) {
        if (!*site)
            throw SomatotypeError(QStringLiteral("Heath-Carter somatotype requires: ")
                                  + QLatin1String(group));
    }
}

} // namespace

double heightWeightRatio(double heightCm, double weightKg)
{
    // Example: 178 cm and 75 kg give cbrt(75) ≈ 4.217, so HWR ≈ 42.21.
    return heightCm / std::cbrt(weightKg);
}

double ectomorphyFromHwr(double hwr)
{
    // The bands are tested from the top down. HWR 42.21 lands in the first band: 0.732 × 42.21 −
    // 28.58 ≈ 2.32. Any ratio below 38.25 gets the fixed 0.1.
    if (hwr >= 40.75)
        return 0.732 * hwr - 28.58;
    if (hwr >= 38.25)
        return 0.463 * hwr - 17.63;
    return 0.1;
}

double endomorphy(const MeasurementInput &input)
{
    const Skinfolds &sf = input.skinfolds;
    requireAll({ &sf.triceps, &sf.subscapular, &sf.supraespinal }, "triceps + subscapular + supraespinal");
    // Skinfolds are scaled to Phantom stature before entering the polynomial.
    const double x =
        (*sf.triceps + *sf.subscapular + *sf.supraespinal) * (kPhantomStatureCm / input.heightCm);
    // Example: triceps 10 + subscapular 12 + supraspinale 9 = 31 mm, × 170.18 / 178 gives x ≈
    // 29.64, and the cubic yields ≈ 3.02.
    return -0.7182 + 0.1451 * x - 0.00068 * x * x + 0.0000014 * x * x * x;
}

double mesomorphy(const MeasurementInput &input)
{
    const Diameters &di = input.diameters;
    const Perimeters &pe = input.perimeters;
    const Skinfolds &sf = input.skinfolds;
    requireAll({ &di.humerusBiepicondylar, &di.femurBiepicondylar },
               "humerusBiepicondylar + femurBiepicondylar");
    requireAll({ &pe.armFlexedTensed, &pe.calfMax }, "armFlexedTensed + calfMax");
    requireAll({ &sf.triceps, &sf.medialCalf }, "triceps + medialCalf");
    // Skinfolds are in mm and girths in cm, so each skinfold is divided by 10 before it is
    // subtracted from its girth. Example: 0.858×7 + 0.601×10 + 0.188×(34 − 1) + 0.161×(38 − 0.7) −
    // 0.131×178 + 4.5 ≈ 5.41.
    return 0.858 * *di.humerusBiepicondylar + 0.601 * *di.femurBiepicondylar
        + 0.188 * (*pe.armFlexedTensed - *sf.triceps / 10) + 0.161 * (*pe.calfMax - *sf.medialCalf / 10)
        - 0.131 * input.heightCm + 4.5;
}

double ectomorphy(const MeasurementInput &input)
{
    return ectomorphyFromHwr(heightWeightRatio(input.heightCm, input.weightKg));
}

Somatotype heathCarterSomatotype(const MeasurementInput &input)
{
    Somatotype s;
    s.endomorph = endomorphy(input);
    s.mesomorph = mesomorphy(input);
    s.ectomorph = ectomorphy(input);
    // With endo 3.02, meso 5.41 and ecto 2.32, x ≈ −0.70 and y ≈ 5.47.
    s.x = s.ectomorph - s.endomorph;
    s.y = 2 * s.mesomorph - (s.endomorph + s.ectomorph);
    return s;
}

} // namespace menvo::anthropometry
