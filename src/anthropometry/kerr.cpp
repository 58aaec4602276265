/*
 * Estimates skin, adipose, muscle, residual and bone masses from one measurement and scales them
 * to the measured body weight. kerr5RawMasses computes the five in that order, calling
 * requireGroup before each component reads its sites, so a gap raises KerrInputError. Every
 * component except skin maps a site sum to a Phantom z-score, then back through a second reference
 * entry to a mass at the subject's size. kerr5 rejects any raw mass that is not finite and
 * positive, then rescales the five so they add to weightKg.
 */
#include "anthropometry/kerr.h"

#include "anthropometry/errors.h"
#include "anthropometry/phantom.h"

#include <QStringList>
#include <cmath>
#include <numbers>

namespace menvo::anthropometry {

namespace {

// One named optional input, held by pointer so requireGroup reads the caller's measurement in
// place.
struct Field
{
    const char *name;
    const Site *value;
};

// A group of inputs one component needs. A wholly absent group is reported as a whole, otherwise the
// first missing field is named.
void requireGroup(const char *context, std::initializer_list<Field> fields)
{
    // The gaps are counted first so a skipped group can be told from a partial one. With no
    // adipose skinfold entered, the message lists all six names joined by " + ". With only
    // abdominal and medialCalf empty, it says "missing abdominal", the first gap in list order.
    qsizetype missingCount = 0;
    for (const auto &field : fields)
        missingCount += field.value->has_value() ? 0 : 1;
    if (missingCount == 0)
        return;
    QString detail = QString::fromUtf8(context);
    if (missingCount == qsizetype(fields.size())) {
        QStringList names;
        for (const auto &field : fields)
            names << QLatin1String(field.name);
        detail += QStringLiteral(" requires ") + names.join(QStringLiteral(" + "));
    } else {
        for (const auto &field : fields) {
            if (!field.value->has_value()) {
                detail += QStringLiteral(": missing ") + QLatin1String(field.name);
                break;
            }
        }
    }
    throw KerrInputError(QStringLiteral("Kerr 5-component fractionation requires: ") + detail);
}

// The reference entries the components use, looked up once.
struct KerrReference
{
    const PhantomEntry &sum6Skinfolds = *phantomEntry(u"sum6Skinfolds");
    const PhantomEntry &adipose = *phantomEntry(u"adipose");
    const PhantomEntry &sum5Perimeters = *phantomEntry(u"sum5Perimeters");
    const PhantomEntry &muscle = *phantomEntry(u"muscle");
    const PhantomEntry &sumResidualTrunk = *phantomEntry(u"sumResidualTrunk");
    const PhantomEntry &residual = *phantomEntry(u"residual");
    const PhantomEntry &headPerimeter = *phantomEntry(u"headPerimeter");
    const PhantomEntry &sum4BoneBreadths = *phantomEntry(u"sum4BoneBreadths");
    const PhantomEntry &bone = *phantomEntry(u"bone");
};

const KerrReference &reference()
{
    // This is a function-local static, so the key lookups run once, on the first call, and the
    // language guards that first initialisation.
    static const KerrReference kReference;
    return kReference;
}

// A girth corrected for the subcutaneous fat layer under it: girth − π × skinfold (mm → cm).
double corrected(double girthCm, double skinfoldMm)
{
    // Dividing by 10 turns mm into cm. Example: a 30 cm girth over a 10 mm fold gives 30 − 3.14 =
    // 26.86 cm.
    return girthCm - std::numbers::pi * skinfoldMm / 10;
}

void requireMass(const char *what, double value)
{
    // The negated form also rejects NaN, since every comparison with NaN is false. Zero, negative
    // values and infinities fail as well.
    if (!(std::isfinite(value) && value > 0)) {
        throw AnthropometryRangeError(
            QStringLiteral("kerr5: %1 must be a finite number greater than 0, got %2 kg; "
                           "check height, weight, skinfolds, girths and breadths")
                .arg(QLatin1String(what))
                .arg(value));
    }
}

} // namespace

double kerrSurfaceConstant(Sex sex, double ageYears)
{
    // A NaN or infinite age falls through to the sex constant. Any finite age under 12 gets the
    // child constant whatever the sex.
    if (std::isfinite(ageYears) && ageYears < 12)
        return 70.691;
    return sex == Sex::Male ? 68.308 : 73.074;
}

double kerrSkinThicknessCm(Sex sex)
{
    return sex == Sex::Male ? 0.207 : 0.196;
}

KerrRawMasses kerr5RawMasses(const MeasurementInput &input)
{
    const double h = input.heightCm;
    const double w = input.weightKg;
    const Skinfolds &sf = input.skinfolds;
    const Perimeters &pe = input.perimeters;
    const Diameters &di = input.diameters;
    const KerrReference &ref = reference();
    KerrRawMasses raw;

    // Example: a male of 70 kg and 175 cm gives 68.308 × 6.084 × 42.29 ≈ 17575. The next line then
    // gives 17575 × 0.207 × 1.05 / 1000 ≈ 3.82 kg of skin.
    const double areaCm2 =
        kerrSurfaceConstant(input.sex, input.ageYears) * std::pow(w, 0.425) * std::pow(h, 0.725);
    raw.skin = areaCm2 * kerrSkinThicknessCm(input.sex) * 1.05 / 1000;

    // Each check comes before the dereferences of its fields, so every * below reads a present
    // value. Keep that order when editing.
    requireGroup("Kerr adipose",
                 { { "triceps", &sf.triceps },
                   { "subscapular", &sf.subscapular },
                   { "supraespinal", &sf.supraespinal },
                   { "abdominal", &sf.abdominal },
                   { "frontThigh", &sf.frontThigh },
                   { "medialCalf", &sf.medialCalf } });
    const double sum6 =
        *sf.triceps + *sf.subscapular + *sf.supraespinal + *sf.abdominal + *sf.frontThigh + *sf.medialCalf;
    raw.adipose = phantomValue(phantomZ(sum6, h, ref.sum6Skinfolds), h, ref.adipose);

    requireGroup("Kerr muscle perimeters",
                 { { "armRelaxed", &pe.armRelaxed },
                   { "forearm", &pe.forearm },
                   { "thighUpper", &pe.thighUpper },
                   { "calfMax", &pe.calfMax },
                   { "chestMesosternal", &pe.chestMesosternal } });
    requireGroup("Kerr muscle skinfolds",
                 { { "triceps", &sf.triceps },
                   { "frontThigh", &sf.frontThigh },
                   { "medialCalf", &sf.medialCalf },
                   { "subscapular", &sf.subscapular } });
    // The forearm girth has no skinfold in this sum and enters uncorrected.
    const double sum5 = corrected(*pe.armRelaxed, *sf.triceps) + *pe.forearm
        + corrected(*pe.thighUpper, *sf.frontThigh) + corrected(*pe.calfMax, *sf.medialCalf)
        + corrected(*pe.chestMesosternal, *sf.subscapular);
    raw.muscle = phantomValue(phantomZ(sum5, h, ref.sum5Perimeters), h, ref.muscle);

    requireGroup("Kerr residual perimeters", { { "waist", &pe.waist } });
    requireGroup(
        "Kerr residual chest breadths",
        { { "chestAnteroposterior", &di.chestAnteroposterior }, { "chestTransverse", &di.chestTransverse } });
    requireGroup("Kerr residual skinfolds", { { "abdominal", &sf.abdominal } });
    requireGroup("Kerr residual", { { "sittingHeightCm", &input.sittingHeightCm } });
    // The residual (trunk) component scales by sitting height rather than stature.
    const PhantomEntry &trunk = ref.sumResidualTrunk;
    const PhantomEntry &residual = ref.residual;
    const double trunkSum =
        *di.chestAnteroposterior + *di.chestTransverse + corrected(*pe.waist, *sf.abdominal);
    // The stature scaling is done by hand here, with sitting height in place of stature: power 1
    // on the trunk sum and power 3 back to mass. Example: a sitting height half the reference
    // gives s = 2, so the sum is doubled for the z-score and the mass divided by 8.
    const double s = kPhantomSittingHeightCm / *input.sittingHeightCm;
    const double residualZ = (trunkSum * s - trunk.mean) / trunk.sd;
    raw.residual = (residualZ * residual.sd + residual.mean) / (s * s * s);

    requireGroup("Kerr bone \u2014 head perimeter", { { "head", &pe.head } });
    requireGroup("Kerr bone \u2014 4 breadths",
                 { { "biacromial", &di.biacromial },
                   { "biiliocristal", &di.biiliocristal },
                   { "humerusBiepicondylar", &di.humerusBiepicondylar },
                   { "femurBiepicondylar", &di.femurBiepicondylar } });
    // The head is nearly independent of stature, so its girth enters unscaled.
    const PhantomEntry &head = ref.headPerimeter;
    // A head z-score of 0 gives 1.20 kg and each sd adds 0.18 kg, so z = −1 gives 1.02 kg.
    const double headBone = ((*pe.head - head.mean) / head.sd) * 0.18 + 1.20;
    const double sum4 =
        *di.biacromial + *di.biiliocristal + 2 * *di.humerusBiepicondylar + 2 * *di.femurBiepicondylar;
    raw.bone = headBone + phantomValue(phantomZ(sum4, h, ref.sum4BoneBreadths), h, ref.bone);
    return raw;
}

Kerr5Result kerr5(const MeasurementInput &input)
{
    const KerrRawMasses raw = kerr5RawMasses(input);
    // The sum is checked first, so its message wins when several checks would fail. The
    // per-component checks then catch a negative part hidden inside a positive sum.
    requireMass("raw mass sum", raw.sum());
    // A component below zero (a zero or mistyped girth can push a z-score far down) would be scaled
    // into a negative share of body mass; refuse it like an impossible sum.
    requireMass("skin mass", raw.skin);
    requireMass("adipose mass", raw.adipose);
    requireMass("muscle mass", raw.muscle);
    requireMass("residual mass", raw.residual);
    requireMass("bone mass", raw.bone);

    // Example: a raw sum of 65 kg and a weight of 70 kg give a scale of 1.077, enlarging each part
    // by 7.7 %.
    const double scale = input.weightKg / raw.sum();
    Kerr5Result result;
    result.skin.kg = raw.skin * scale;
    result.adipose.kg = raw.adipose * scale;
    result.muscle.kg = raw.muscle * scale;
    result.residual.kg = raw.residual * scale;
    result.bone.kg = raw.bone * scale;
    // This is summed from the scaled parts, so it equals weightKg up to rounding and the
    // percentages add to 100.
    result.totalKg =
        result.adipose.kg + result.muscle.kg + result.residual.kg + result.bone.kg + result.skin.kg;
    for (MassComponent *component :
         { &result.adipose, &result.muscle, &result.residual, &result.bone, &result.skin })
        component->pct = component->kg / result.totalKg * 100;
    return result;
}

} // namespace menvo::anthropometry
