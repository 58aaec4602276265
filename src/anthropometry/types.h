#pragma once

// Plain value types of the anthropometric calculations: what a measurement session feeds in and
// what the analysis hands back. Units: kg, cm (stature, sitting height, girths, breadths), mm
// (skinfolds), fractional years, kcal/day, m².

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace menvo::anthropometry {

enum class Sex
{
    Male,
    Female
};

// "male" / "female"; anything else is not a sex this library can compute with.
std::optional<Sex> sexFromKey(QStringView key);
QString sexKey(Sex sex);

// Formula keys, as stored in a session's `formula_used` and a patient's default formula.
namespace formula {
inline constexpr QStringView kBasic = u"basic";
inline constexpr QStringView kKerr5 = u"kerr5";
inline constexpr QStringView kFaulkner = u"faulkner";
inline constexpr QStringView kYuhasz6 = u"yuhasz6";
inline constexpr QStringView kDurninWomersley = u"durnin_womersley";
inline constexpr QStringView kJacksonPollock3 = u"jackson_pollock_3";
inline constexpr QStringView kJacksonPollock7 = u"jackson_pollock_7";
inline constexpr QStringView kParrillo = u"parrillo";
} // namespace formula

// Every formula, in the order the measurement form offers them.
inline constexpr std::array<QStringView, 8> kFormulaKeys = {
    formula::kBasic,           formula::kKerr5,           formula::kFaulkner,        formula::kYuhasz6,
    formula::kDurninWomersley, formula::kJacksonPollock3, formula::kJacksonPollock7, formula::kParrillo
};

// The choices for a patient's default formula: every formula but `basic`.
inline constexpr std::array<QStringView, 7> kDefaultFormulaKeys = {
    formula::kKerr5,           formula::kFaulkner,        formula::kYuhasz6, formula::kDurninWomersley,
    formula::kJacksonPollock3, formula::kJacksonPollock7, formula::kParrillo
};

bool isFormulaKey(QStringView key);

// A stored default formula as the form should use it: an unknown key, an empty string or a missing
// value falls back to `kerr5`.
QString normalizeDefaultFormula(const std::optional<QString> &stored);

// A site is missing when it has no value.
using Site = std::optional<double>;

struct Diameters
{
    Site biacromial;
    Site chestTransverse;
    Site chestAnteroposterior;
    Site biiliocristal;
    Site humerusBiepicondylar;
    Site femurBiepicondylar;
};

struct Perimeters
{
    Site head;
    Site armRelaxed;
    Site armFlexedTensed;
    Site forearm;
    Site chestMesosternal;
    Site waist;
    Site hip;
    Site thighUpper;
    Site thighMid;
    Site calfMax;
};

// `suprailiac` is the Jackson-Pollock suprailiac site, `supraespinal` the ISAK supraspinale site.
struct Skinfolds
{
    Site triceps;
    Site subscapular;
    Site biceps;
    Site suprailiac;
    Site supraespinal;
    Site abdominal;
    Site frontThigh;
    Site medialCalf;
    Site chest;
    Site midaxillary;
};

struct MeasurementInput
{
    Sex sex = Sex::Male;
    double ageYears = 0;
    double weightKg = 0;
    double heightCm = 0;
    Site sittingHeightCm;
    Diameters diameters;
    Perimeters perimeters;
    Skinfolds skinfolds;
};

struct Basics
{
    double bmi = 0;
    double bsaM2 = 0;
    double ponderalIndex = 0;
    std::optional<double> whr; // only when both waist and hip were given
};

struct Bmr
{
    double harrisBenedict = 0;
    double kleiber = 0;
};

struct MassComponent
{
    double kg = 0;
    double pct = 0;
};

struct Kerr5Result
{
    MassComponent adipose;
    MassComponent muscle;
    MassComponent residual;
    MassComponent bone;
    MassComponent skin;
    double totalKg = 0;
};

struct BodyFatResult
{
    double bodyFatPct = 0;
    double leanMassKg = 0;
    QString formula;
};

struct Somatotype
{
    double endomorph = 0;
    double mesomorph = 0;
    double ectomorph = 0;
    double x = 0;
    double y = 0;
};

struct AnalysisResult
{
    Basics basics;
    Bmr bmr;
    std::optional<Kerr5Result> kerr5; // formula `kerr5` only
    std::optional<BodyFatResult> bodyFat; // single-equation formulas only
    std::optional<Somatotype> somatotype; // whenever its inputs are present
};

} // namespace menvo::anthropometry
