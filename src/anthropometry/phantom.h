#pragma once

// Ross-Wilson Phantom: a unisex reference human of 170.18 cm against which a measurement, scaled
// geometrically to that stature, is expressed as a z-score.

#include <QStringView>
#include <array>
#include <optional>

namespace menvo::anthropometry {

inline constexpr double kPhantomStatureCm = 170.18;
inline constexpr double kPhantomSittingHeightCm = 89.92;

struct PhantomEntry
{
    double mean = 0;
    double sd = 0;
    // Dimensional exponent for stature scaling: 1 for lengths, 3 for masses, 0 for the head girth.
    // Absent for the entries scaled by sitting height instead (residual mass and trunk sum).
    std::optional<int> d;
};

struct PhantomReferenceItem
{
    QStringView key;
    PhantomEntry entry;
};

inline constexpr std::array<PhantomReferenceItem, 34> kPhantomReference = { {
    { u"adipose", { 25.6, 5.85, 3 } },
    { u"muscle", { 24.5, 5.4, 3 } },
    { u"residual", { 6.1, 1.24, std::nullopt } },
    { u"bone", { 6.7, 1.34, 3 } },
    { u"sum6Skinfolds", { 116.41, 34.79, 1 } },
    { u"sum5Perimeters", { 207.21, 13.74, 1 } },
    { u"sumResidualTrunk", { 109.35, 7.08, std::nullopt } },
    { u"sum4BoneBreadths", { 98.88, 5.33, 1 } },
    { u"headPerimeter", { 56, 1.44, 0 } },
    { u"weightLinear", { 64.58, 8.6, 3 } },
    { u"height", { 170.18, 6.29, 1 } },
    { u"sittingHeight", { 89.92, 4.5, 1 } },
    { u"biacromial", { 38.04, 1.92, 1 } },
    { u"chestTransverse", { 27.92, 1.74, 1 } },
    { u"chestAnteroposterior", { 17.5, 1.38, 1 } },
    { u"biiliocristal", { 28.84, 1.75, 1 } },
    { u"humerusBiepicondylar", { 6.48, 0.35, 1 } },
    { u"femurBiepicondylar", { 9.52, 0.48, 1 } },
    { u"head", { 56, 1.44, 0 } },
    { u"armRelaxed", { 26.89, 2.33, 1 } },
    { u"armFlexedTensed", { 29.41, 2.37, 1 } },
    { u"forearm", { 25.13, 1.41, 1 } },
    { u"chestMesosternal", { 87.86, 5.18, 1 } },
    { u"waist", { 71.91, 4.45, 1 } },
    { u"hip", { 94.67, 5.58, 1 } },
    { u"thighUpper", { 55.82, 4.23, 1 } },
    { u"thighMid", { 50.89, 4.35, 1 } },
    { u"calfMax", { 35.25, 2.3, 1 } },
    { u"triceps", { 15.4, 4.47, 1 } },
    { u"subscapular", { 17.2, 5.07, 1 } },
    { u"supraespinal", { 15.4, 4.47, 1 } },
    { u"abdominal", { 25.4, 7.78, 1 } },
    { u"frontThigh", { 27, 8.33, 1 } },
    { u"biceps", { 8, 2, 1 } },
} };

// The reference entry of a key, or nullptr for a key without one.
const PhantomEntry *phantomEntry(QStringView key);

// z = (value × (170.18 / stature)^d − mean) / SD. Throws a plain AnthropometryError for an entry
// without a stature exponent: those are scaled by sitting height, not stature.
double phantomZ(double value, double statureCm, const PhantomEntry &entry);
// The inverse: the measurement a person of this stature has at Phantom z-score z.
double phantomValue(double z, double statureCm, const PhantomEntry &entry);
// The measurement scaled to Phantom stature: value × (170.18 / stature)^d.
double phantomAdjustedValue(double value, double statureCm, const PhantomEntry &entry);

} // namespace menvo::anthropometry
