// The measurement reader and the analysis on what it read, fed a measurement document as the
// command-line tool takes it (a JSON object; anything else the tool refuses before reading).
// Checked:
// - anthropometry::measurementInputFromJson throws nothing but MeasurementInputError, and reads
//   exactly the documents an independent reading accepts: sex "male" or "female"; ageYears,
//   weightKg and heightCm numbers; sittingHeightCm and every site a number, null or missing;
//   diameters, perimeters and skinfolds each an object, null or missing;
// - what it read carries the document's numbers, and written back with toJson reads to the same
//   measurement and the same document;
// - for every formula, analyze either throws an error documented for that formula (basic: range;
//   kerr5: range or Kerr input; the single equations: range or missing site, Durnin-Womersley
//   also age) or answers finite results in their ranges: BMI, body surface and ponderal index
//   above 0; a waist-hip ratio above 0 exactly when waist and hip were given; a BMR; body fat of
//   the formula's key from 1 to 75 % with lean mass within body mass; Kerr's five components
//   above 0, adding up to body mass and to 100 %; a somatotype of finite values.

#include "anthropometry/analysis.h"
#include "anthropometry/errors.h"
#include "anthropometry/measurement_json.h"
#include "fuzz_check.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <optional>

using namespace menvo::anthropometry;

namespace {

const QStringList kDiameters = {
    QStringLiteral("biacromial"),           QStringLiteral("chestTransverse"),
    QStringLiteral("chestAnteroposterior"), QStringLiteral("biiliocristal"),
    QStringLiteral("humerusBiepicondylar"), QStringLiteral("femurBiepicondylar")
};
const QStringList kPerimeters = {
    QStringLiteral("head"),    QStringLiteral("armRelaxed"),       QStringLiteral("armFlexedTensed"),
    QStringLiteral("forearm"), QStringLiteral("chestMesosternal"), QStringLiteral("waist"),
    QStringLiteral("hip"),     QStringLiteral("thighUpper"),       QStringLiteral("thighMid"),
    QStringLiteral("calfMax")
};
const QStringList kSkinfolds = { QStringLiteral("triceps"),      QStringLiteral("subscapular"),
                                 QStringLiteral("biceps"),       QStringLiteral("suprailiac"),
                                 QStringLiteral("supraespinal"), QStringLiteral("abdominal"),
                                 QStringLiteral("frontThigh"),   QStringLiteral("medialCalf"),
                                 QStringLiteral("chest"),        QStringLiteral("midaxillary") };

bool optionalNumber(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull() || v.isDouble();
}

bool readableGroup(const QJsonValue &group, const QStringList &members)
{
    if (group.isUndefined() || group.isNull())
        return true;
    if (!group.isObject())
        return false;
    for (const QString &member : members) {
        if (!optionalNumber(group.toObject().value(member)))
            return false;
    }
    return true;
}

bool readable(const QJsonObject &o)
{
    const QJsonValue sex = o.value(QLatin1String("sex"));
    if (sex != QJsonValue(QStringLiteral("male")) && sex != QJsonValue(QStringLiteral("female")))
        return false;
    for (const char *required : { "ageYears", "weightKg", "heightCm" }) {
        if (!o.value(QLatin1String(required)).isDouble())
            return false;
    }
    return optionalNumber(o.value(QLatin1String("sittingHeightCm")))
        && readableGroup(o.value(QLatin1String("diameters")), kDiameters)
        && readableGroup(o.value(QLatin1String("perimeters")), kPerimeters)
        && readableGroup(o.value(QLatin1String("skinfolds")), kSkinfolds);
}

// A site of the document as the reader must have taken it.
Site siteIn(const QJsonValue &group, const QString &member)
{
    const QJsonValue v = group.toObject().value(member);
    return v.isDouble() ? Site(v.toDouble()) : std::nullopt;
}

// Every site of a measurement, in a fixed order, beside the names the document uses.
QList<Site> sitesOf(const MeasurementInput &in)
{
    const Diameters &d = in.diameters;
    const Perimeters &p = in.perimeters;
    const Skinfolds &s = in.skinfolds;
    return { d.biacromial,
             d.chestTransverse,
             d.chestAnteroposterior,
             d.biiliocristal,
             d.humerusBiepicondylar,
             d.femurBiepicondylar,
             p.head,
             p.armRelaxed,
             p.armFlexedTensed,
             p.forearm,
             p.chestMesosternal,
             p.waist,
             p.hip,
             p.thighUpper,
             p.thighMid,
             p.calfMax,
             s.triceps,
             s.subscapular,
             s.biceps,
             s.suprailiac,
             s.supraespinal,
             s.abdominal,
             s.frontThigh,
             s.medialCalf,
             s.chest,
             s.midaxillary };
}

QList<Site> sitesIn(const QJsonObject &o)
{
    QList<Site> out;
    for (const QString &name : kDiameters)
        out << siteIn(o.value(QLatin1String("diameters")), name);
    for (const QString &name : kPerimeters)
        out << siteIn(o.value(QLatin1String("perimeters")), name);
    for (const QString &name : kSkinfolds)
        out << siteIn(o.value(QLatin1String("skinfolds")), name);
    return out;
}

bool sameInput(const MeasurementInput &a, const MeasurementInput &b)
{
    return a.sex == b.sex && a.ageYears == b.ageYears && a.weightKg == b.weightKg && a.heightCm == b.heightCm
        && a.sittingHeightCm == b.sittingHeightCm && sitesOf(a) == sitesOf(b);
}

bool finitePositive(double value)
{
    return std::isfinite(value) && value > 0;
}

bool nearlyEqual(double a, double b, double relative)
{
    return std::abs(a - b) <= relative * std::max(std::abs(a), std::abs(b));
}

// The error classes a formula may throw, by name.
QStringList documentedErrors(QStringView formulaKey)
{
    const QString range = QStringLiteral("AnthropometryRangeError");
    if (formulaKey == formula::kBasic)
        return { range };
    if (formulaKey == formula::kKerr5)
        return { range, QStringLiteral("KerrInputError") };
    if (formulaKey == formula::kDurninWomersley)
        return { range, QStringLiteral("AnthropometryFormulaError"),
                 QStringLiteral("AnthropometryAgeError") };
    return { range, QStringLiteral("AnthropometryFormulaError") };
}

// The class of an analysis error, told apart by type rather than by its own name().
QString errorClass(const AnthropometryError &error)
{
    if (dynamic_cast<const AnthropometryRangeError *>(&error))
        return QStringLiteral("AnthropometryRangeError");
    if (dynamic_cast<const AnthropometryFormulaError *>(&error))
        return QStringLiteral("AnthropometryFormulaError");
    if (dynamic_cast<const AnthropometryAgeError *>(&error))
        return QStringLiteral("AnthropometryAgeError");
    if (dynamic_cast<const KerrInputError *>(&error))
        return QStringLiteral("KerrInputError");
    if (dynamic_cast<const SomatotypeError *>(&error))
        return QStringLiteral("SomatotypeError");
    if (dynamic_cast<const MeasurementInputError *>(&error))
        return QStringLiteral("MeasurementInputError");
    return QStringLiteral("Error");
}

void checkResult(const MeasurementInput &in, QStringView formulaKey, const AnalysisResult &r)
{
    FUZZ_CHECK(finitePositive(r.basics.bmi));
    FUZZ_CHECK(finitePositive(r.basics.bsaM2));
    FUZZ_CHECK(finitePositive(r.basics.ponderalIndex));
    FUZZ_CHECK(r.basics.whr.has_value() == (in.perimeters.waist && in.perimeters.hip));
    if (r.basics.whr)
        FUZZ_CHECK(finitePositive(*r.basics.whr));
    FUZZ_CHECK(std::isfinite(r.bmr.harrisBenedict));
    FUZZ_CHECK(finitePositive(r.bmr.kleiber));

    FUZZ_CHECK(r.kerr5.has_value() == (formulaKey == formula::kKerr5));
    FUZZ_CHECK(r.bodyFat.has_value() == (formulaKey != formula::kKerr5 && formulaKey != formula::kBasic));
    if (r.kerr5) {
        const Kerr5Result &k = *r.kerr5;
        double pct = 0;
        for (const MassComponent *c : { &k.adipose, &k.muscle, &k.residual, &k.bone, &k.skin }) {
            FUZZ_CHECK(finitePositive(c->kg));
            FUZZ_CHECK(finitePositive(c->pct) && c->pct <= 100);
            pct += c->pct;
        }
        FUZZ_CHECK(finitePositive(k.totalKg));
        FUZZ_CHECK(nearlyEqual(k.totalKg, in.weightKg, 1e-9));
        FUZZ_CHECK(nearlyEqual(pct, 100, 1e-9));
    }
    if (r.bodyFat) {
        const BodyFatResult &b = *r.bodyFat;
        FUZZ_CHECK(b.formula == formulaKey.toString());
        FUZZ_CHECK(std::isfinite(b.bodyFatPct) && b.bodyFatPct >= 1 && b.bodyFatPct <= 75);
        FUZZ_CHECK(finitePositive(b.leanMassKg) && b.leanMassKg <= in.weightKg);
    }
    if (r.somatotype) {
        const Somatotype &s = *r.somatotype;
        for (const double v : { s.endomorph, s.mesomorph, s.ectomorph, s.x, s.y })
            FUZZ_CHECK(std::isfinite(v));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(menvo::fuzz::bytes(data, size), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return 0;
    const QJsonObject document = doc.object();

    std::optional<MeasurementInput> read;
    try {
        read = measurementInputFromJson(document);
    } catch (const MeasurementInputError &) { }
    FUZZ_CHECK(read.has_value() == readable(document));
    if (!read)
        return 0;

    const MeasurementInput &in = *read;
    FUZZ_CHECK(in.ageYears == document.value(QLatin1String("ageYears")).toDouble());
    FUZZ_CHECK(in.weightKg == document.value(QLatin1String("weightKg")).toDouble());
    FUZZ_CHECK(in.heightCm == document.value(QLatin1String("heightCm")).toDouble());
    FUZZ_CHECK(sexKey(in.sex) == document.value(QLatin1String("sex")).toString());
    FUZZ_CHECK(sitesOf(in) == sitesIn(document));

    const QJsonObject written = toJson(in);
    const MeasurementInput again = measurementInputFromJson(written);
    FUZZ_CHECK(sameInput(in, again));
    FUZZ_CHECK(toJson(again) == written);

    for (const QStringView key : kFormulaKeys) {
        try {
            const AnalysisResult result = analyze(in, key);
            checkResult(in, key, result);
        } catch (const AnthropometryError &e) {
            FUZZ_CHECK(documentedErrors(key).contains(errorClass(e)));
            FUZZ_CHECK(e.name() == errorClass(e));
        }
    }
    return 0;
}
