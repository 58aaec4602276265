/*
 * Converts measurements to and from Qt JSON objects and writes analysis results as JSON. Three
 * member tables pair each JSON key with a pointer to its Site member, and readGroup and groupJson
 * walk the same table, so reading and writing stay in step. Reading throws MeasurementInputError
 * with a path such as "skinfolds.triceps" for the first bad value. Writing emits empty sites as
 * null.
 */
#include "anthropometry/measurement_json.h"

#include "anthropometry/errors.h"

#include <QJsonValue>

namespace menvo::anthropometry {

namespace {

// A JSON key paired with a pointer-to-member; one table of these drives both reading and writing
// of a group.
template<typename Group> struct Member
{
    const char *name;
    Site Group::*site;
};

// Adding a site means adding one row here. Table order decides which bad member readGroup reports
// first. It does not affect output key order, since QJsonObject keeps its keys sorted.
constexpr Member<Diameters> kDiameterMembers[] = {
    { "biacromial", &Diameters::biacromial },
    { "chestTransverse", &Diameters::chestTransverse },
    { "chestAnteroposterior", &Diameters::chestAnteroposterior },
    { "biiliocristal", &Diameters::biiliocristal },
    { "humerusBiepicondylar", &Diameters::humerusBiepicondylar },
    { "femurBiepicondylar", &Diameters::femurBiepicondylar },
};

constexpr Member<Perimeters> kPerimeterMembers[] = {
    { "head", &Perimeters::head },
    { "armRelaxed", &Perimeters::armRelaxed },
    { "armFlexedTensed", &Perimeters::armFlexedTensed },
    { "forearm", &Perimeters::forearm },
    { "chestMesosternal", &Perimeters::chestMesosternal },
    { "waist", &Perimeters::waist },
    { "hip", &Perimeters::hip },
    { "thighUpper", &Perimeters::thighUpper },
    { "thighMid", &Perimeters::thighMid },
    { "calfMax", &Perimeters::calfMax },
};

constexpr Member<Skinfolds> kSkinfoldMembers[] = {
    { "triceps", &Skinfolds::triceps },
    { "subscapular", &Skinfolds::subscapular },
    { "biceps", &Skinfolds::biceps },
    { "suprailiac", &Skinfolds::suprailiac },
    { "supraespinal", &Skinfolds::supraespinal },
    { "abdominal", &Skinfolds::abdominal },
    { "frontThigh", &Skinfolds::frontThigh },
    { "medialCalf", &Skinfolds::medialCalf },
    { "chest", &Skinfolds::chest },
    { "midaxillary", &Skinfolds::midaxillary },
};

// Marked noreturn so callers such as readRequired can go on to use the value after the check.
[[noreturn]] void invalid(const QString &path, const QString &problem)
{
    throw MeasurementInputError(path + QStringLiteral(": ") + problem);
}

// A missing key and an explicit null both mean not measured. Anything else must be a JSON number:
// the string "12" or a boolean throws with the given path, while 12 and 12.5 both read as doubles.
Site readSite(const QJsonObject &object, const QString &key, const QString &path)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        invalid(path, QStringLiteral("must be a number or null"));
    return value.toDouble();
}

// For a top-level required value the key doubles as the error path, and an absent or null value
// throws "is required".
double readRequired(const QJsonObject &object, const char *key)
{
    const QString name = QLatin1String(key);
    const Site value = readSite(object, name, name);
    if (!value)
        invalid(name, QStringLiteral("is required"));
    return *value;
}

// An absent or null group yields a default-constructed Group rather than an error, but a group
// that is present and not an object throws. Keys inside the group that are not in the table are
// ignored.
template<typename Group, std::size_t N>
Group readGroup(const QJsonObject &json, const char *groupName, const Member<Group> (&members)[N])
{
    Group group;
    const QString name = QLatin1String(groupName);
    const QJsonValue value = json.value(name);
    if (value.isUndefined() || value.isNull())
        return group;
    if (!value.isObject())
        invalid(name, QStringLiteral("must be an object"));
    const QJsonObject object = value.toObject();
    for (const auto &member : members) {
        const QString key = QLatin1String(member.name);
        // Path example: a string under skinfolds.triceps throws "skinfolds.triceps: must be a
        // number or null".
        group.*member.site = readSite(object, key, name + QLatin1Char('.') + key);
    }
    return group;
}

// The inverse of readSite: an empty site becomes JSON null, not an absent key.
QJsonValue siteJson(const Site &site)
{
    return site ? QJsonValue(*site) : QJsonValue(QJsonValue::Null);
}

// Every table member is written, empty ones as null, so reading the object back through readGroup
// gives the same group.
template<typename Group, std::size_t N>
QJsonObject groupJson(const Group &group, const Member<Group> (&members)[N])
{
    QJsonObject object;
    for (const auto &member : members)
        object.insert(QLatin1String(member.name), siteJson(group.*member.site));
    return object;
}

QJsonObject massJson(const MassComponent &component)
{
    return QJsonObject { { QStringLiteral("kg"), component.kg }, { QStringLiteral("pct"), component.pct } };
}

} // namespace

// Fields are read in a fixed order: sex, then ageYears, weightKg and heightCm. Only the first bad
// field in that order is reported. Any sex value that sexFromKey rejects throws.
MeasurementInput measurementInputFromJson(const QJsonObject &json)
{
    MeasurementInput input;
    const QJsonValue sex = json.value(QStringLiteral("sex"));
    const auto parsedSex = sexFromKey(sex.toString());
    if (!parsedSex)
        invalid(QStringLiteral("sex"), QStringLiteral("must be \"male\" or \"female\""));
    input.sex = *parsedSex;
    input.ageYears = readRequired(json, "ageYears");
    input.weightKg = readRequired(json, "weightKg");
    input.heightCm = readRequired(json, "heightCm");
    // This field is optional: absent or null leaves it empty. In kerr.cpp, the residual component
    // is what requires it.
    input.sittingHeightCm =
        readSite(json, QStringLiteral("sittingHeightCm"), QStringLiteral("sittingHeightCm"));
    input.diameters = readGroup(json, "diameters", kDiameterMembers);
    input.perimeters = readGroup(json, "perimeters", kPerimeterMembers);
    input.skinfolds = readGroup(json, "skinfolds", kSkinfoldMembers);
    return input;
}

QJsonObject toJson(const MeasurementInput &input)
{
    return QJsonObject {
        { QStringLiteral("sex"), sexKey(input.sex) },
        { QStringLiteral("ageYears"), input.ageYears },
        { QStringLiteral("weightKg"), input.weightKg },
        { QStringLiteral("heightCm"), input.heightCm },
        { QStringLiteral("sittingHeightCm"), siteJson(input.sittingHeightCm) },
        { QStringLiteral("diameters"), groupJson(input.diameters, kDiameterMembers) },
        { QStringLiteral("perimeters"), groupJson(input.perimeters, kPerimeterMembers) },
        { QStringLiteral("skinfolds"), groupJson(input.skinfolds, kSkinfoldMembers) },
    };
}

// basics and bmr are always written. kerr5, bodyFat and somatotype are left out entirely when
// absent, whereas a missing whr is written as null inside basics.
QJsonObject toJson(const AnalysisResult &result)
{
    QJsonObject json;
    json.insert(QStringLiteral("basics"),
                QJsonObject { { QStringLiteral("bmi"), result.basics.bmi },
                              { QStringLiteral("bsaM2"), result.basics.bsaM2 },
                              { QStringLiteral("ponderalIndex"), result.basics.ponderalIndex },
                              { QStringLiteral("whr"), siteJson(result.basics.whr) } });
    json.insert(QStringLiteral("bmr"),
                QJsonObject { { QStringLiteral("harrisBenedict"), result.bmr.harrisBenedict },
                              { QStringLiteral("kleiber"), result.bmr.kleiber } });
    if (result.kerr5) {
        const Kerr5Result &k = *result.kerr5;
        json.insert(QStringLiteral("kerr5"),
                    QJsonObject { { QStringLiteral("adipose"), massJson(k.adipose) },
                                  { QStringLiteral("muscle"), massJson(k.muscle) },
                                  { QStringLiteral("residual"), massJson(k.residual) },
                                  { QStringLiteral("bone"), massJson(k.bone) },
                                  { QStringLiteral("skin"), massJson(k.skin) },
                                  { QStringLiteral("totalKg"), k.totalKg } });
    }
    if (result.bodyFat) {
        json.insert(QStringLiteral("bodyFat"),
                    QJsonObject { { QStringLiteral("bodyFatPct"), result.bodyFat->bodyFatPct },
                                  { QStringLiteral("leanMassKg"), result.bodyFat->leanMassKg },
                                  { QStringLiteral("formula"), result.bodyFat->formula } });
    }
    if (result.somatotype) {
        const Somatotype &s = *result.somatotype;
        json.insert(QStringLiteral("somatotype"),
                    QJsonObject { { QStringLiteral("endomorph"), s.endomorph },
                                  { QStringLiteral("mesomorph"), s.mesomorph },
                                  { QStringLiteral("ectomorph"), s.ectomorph },
                                  { QStringLiteral("x"), s.x },
                                  { QStringLiteral("y"), s.y } });
    }
    return json;
}

} // namespace menvo::anthropometry
