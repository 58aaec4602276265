/*
 * Computes single-equation body-fat percentages from skinfold sums and reports which sites each
 * formula needs. Each formula lists its sites in a constant array of name and member-pointer
 * pairs; siteSum checks and adds them, the formula turns the sum into a percentage, either
 * directly or through a density passed to siriPercent, and finish range-checks that percentage and
 * pairs it with a weight-derived mass. computeBodyFat dispatches on the formula key, while
 * requiredSites turns the same arrays into name lists for the form. Failures are thrown as the
 * anthropometry error types, never returned.
 */
#include "anthropometry/body_fat.h"

#include "anthropometry/errors.h"

#include <cmath>
#include <span>

namespace menvo::anthropometry {

namespace {

using SkinfoldMember = Site Skinfolds::*;

// Pairs the name used in error messages and site lists with a pointer to the Skinfolds member, so
// one array drives both the sum and the reported names.
struct SkinfoldSite
{
    const char *name;
    SkinfoldMember member;
};

// These names are what error messages and requiredSites report for each member.
constexpr SkinfoldSite kTriceps { "triceps", &Skinfolds::triceps };
constexpr SkinfoldSite kSubscapular { "subscapular", &Skinfolds::subscapular };
constexpr SkinfoldSite kBiceps { "biceps", &Skinfolds::biceps };
constexpr SkinfoldSite kSuprailiac { "suprailiac", &Skinfolds::suprailiac };
constexpr SkinfoldSite kAbdominal { "abdominal", &Skinfolds::abdominal };
constexpr SkinfoldSite kFrontThigh { "frontThigh", &Skinfolds::frontThigh };
constexpr SkinfoldSite kMedialCalf { "medialCalf", &Skinfolds::medialCalf };
constexpr SkinfoldSite kChest { "chest", &Skinfolds::chest };
constexpr SkinfoldSite kMidaxillary { "midaxillary", &Skinfolds::midaxillary };

// Array order is the order siteSum checks in, so when several sites are missing, the earliest one
// here is the one reported.
constexpr std::array kFaulknerSites { kTriceps, kSubscapular, kSuprailiac, kAbdominal };
constexpr std::array kYuhaszSites {
    kTriceps, kSubscapular, kSuprailiac, kAbdominal, kFrontThigh, kMedialCalf
};
constexpr std::array kDurninSites { kBiceps, kTriceps, kSubscapular, kSuprailiac };
// The three-site formula uses a different trio per sex; these arrays are chosen by sex in
// jacksonPollock3 and requiredSites.
constexpr std::array kJp3MenSites { kChest, kAbdominal, kFrontThigh };
constexpr std::array kJp3WomenSites { kTriceps, kSuprailiac, kFrontThigh };
constexpr std::array kJp7Sites { kChest,     kMidaxillary, kTriceps,   kSubscapular,
                                 kAbdominal, kSuprailiac,  kFrontThigh };
// The published method has a ninth site (lower back) that the measurement form does not record.
constexpr std::array kParrilloSites { kChest,   kAbdominal,   kFrontThigh, kBiceps,
                                      kTriceps, kSubscapular, kSuprailiac, kMedialCalf };

// Reserves the full count up front, then copies each site's name in array order.
QStringList siteNames(std::span<const SkinfoldSite> sites)
{
    QStringList names;
    names.reserve(qsizetype(sites.size()));
    for (const auto &site : sites)
        names << QLatin1String(site.name);
    return names;
}

// Steps shared by every formula: all sites present (the first missing one is reported), then a
// sum that is a finite number greater than 0.
double siteSum(QStringView formulaKey, const MeasurementInput &input, std::span<const SkinfoldSite> sites,
               QStringView sumLabel)
{
    double sum = 0;
    for (const auto &site : sites) {
        // Dereferences the member pointer to reach this site's optional reading.
        const Site &value = input.skinfolds.*site.member;
        // An empty reading stops the loop at once, naming only this first missing site.
        if (!value) {
            throw AnthropometryFormulaError(formulaKey.toString() + QStringLiteral(" requires: ")
                                            + QLatin1String(site.name));
        }
        sum += *value;
    }
    // The negated test also rejects NaN, since every comparison with NaN is false; infinity and a
    // sum of 0 are rejected too.
    if (!(std::isfinite(sum) && sum > 0)) {
        throw AnthropometryRangeError(QStringLiteral("%1: %2 must be a finite number greater than 0, got %3")
                                          .arg(formulaKey, sumLabel)
                                          .arg(sum));
    }
    return sum;
}

// The range check runs before anything is built. For example, 11.9% at 70 kg passes and gives 70 ×
// 0.881 ≈ 61.7 as the second field.
BodyFatResult finish(QStringView formulaKey, QString key, const MeasurementInput &input, double pct)
{
    checkBodyFatPct(formulaKey, pct);
    return BodyFatResult { pct, input.weightKg * (1 - pct / 100), std::move(key) };
}

// One age band, holding the coefficients of density = c − m·log10(sum); the band is half-open, so
// age 20 falls in the 20–30 row.
struct DurninRow
{
    double fromAge;
    double toAge; // exclusive
    double c;
    double m;
};

// Lets the last row cover every age from 50 upward.
constexpr double kOpenEnd = std::numeric_limits<double>::infinity();

constexpr std::array<DurninRow, 6> kDurninMen { {
    { 16, 17, 1.1533, 0.0643 },
    { 17, 20, 1.1620, 0.0630 },
    { 20, 30, 1.1631, 0.0632 },
    { 30, 40, 1.1422, 0.0544 },
    { 40, 50, 1.1620, 0.0700 },
    { 50, kOpenEnd, 1.1715, 0.0779 },
} };

constexpr std::array<DurninRow, 6> kDurninWomen { {
    { 16, 17, 1.1369, 0.0598 },
    { 17, 20, 1.1549, 0.0678 },
    { 20, 30, 1.1599, 0.0717 },
    { 30, 40, 1.1423, 0.0632 },
    { 40, 50, 1.1333, 0.0612 },
    { 50, kOpenEnd, 1.1339, 0.0645 },
} };

// Returns the first band that contains the age, or null for any age outside every band, such as
// under 16 or NaN.
const DurninRow *durninRow(Sex sex, double age)
{
    for (const auto &row : sex == Sex::Male ? kDurninMen : kDurninWomen) {
        if (age >= row.fromAge && age < row.toAge)
            return &row;
    }
    return nullptr;
}

} // namespace

// For example, a density of 1.05 gives 495 / 1.05 − 450 ≈ 21.4%.
double siriPercent(double density)
{
    return 495 / density - 450;
}

void checkBodyFatPct(QStringView formulaKey, double bodyFatPct)
{
    // Bounds are inclusive, and the negated form also rejects NaN.
    if (!(std::isfinite(bodyFatPct) && bodyFatPct >= kMinBodyFatPct && bodyFatPct <= kMaxBodyFatPct)) {
        throw AnthropometryRangeError(QStringLiteral("%1: body fat %2% is outside the plausible range %3-%4%")
                                          .arg(formulaKey)
                                          .arg(bodyFatPct, 0, 'f', 1)
                                          .arg(kMinBodyFatPct)
                                          .arg(kMaxBodyFatPct));
    }
}

BodyFatResult faulkner(const MeasurementInput &input)
{
    const double sum = siteSum(formula::kFaulkner, input, kFaulknerSites, u"Σ4 skinfolds");
    // For example, a sum of 40 gives 40 × 0.153 + 5.783 ≈ 11.9%.
    return finish(formula::kFaulkner, QStringLiteral("faulkner"), input, sum * 0.153 + 5.783);
}

BodyFatResult yuhasz6(const MeasurementInput &input)
{
    const double sum = siteSum(formula::kYuhasz6, input, kYuhaszSites, u"Σ6 skinfolds");
    // For example, a male sum of 60 gives 60 × 0.097 + 3.64 = 9.46%.
    const double pct = input.sex == Sex::Male ? sum * 0.097 + 3.64 : sum * 0.143 + 4.56;
    return finish(formula::kYuhasz6, QStringLiteral("yuhasz6"), input, pct);
}

BodyFatResult durninWomersley(const MeasurementInput &input)
{
    const double sum = siteSum(formula::kDurninWomersley, input, kDurninSites, u"Σ4 skinfolds");
    // The sum is taken first, so a missing skinfold is reported before an age outside the table.
    const DurninRow *row = durninRow(input.sex, input.ageYears);
    if (!row) {
        throw AnthropometryAgeError(QStringLiteral("durnin_womersley: age %1 is below the formula's table; "
                                                   "it must be 16 or over")
                                        .arg(input.ageYears));
    }
    // For example, a man of 25 with a sum of 40 gives 1.1631 − 0.0632 × 1.602 ≈ 1.0619, which is
    // about 16.2% after siriPercent.
    const double density = row->c - row->m * std::log10(sum);
    return finish(formula::kDurninWomersley, QStringLiteral("durnin_womersley"), input, siriPercent(density));
}

BodyFatResult jacksonPollock3(const MeasurementInput &input)
{
    const bool male = input.sex == Sex::Male;
    // The women's trio is used for every sex other than Male.
    const std::span<const SkinfoldSite> sites =
        male ? std::span<const SkinfoldSite>(kJp3MenSites) : std::span<const SkinfoldSite>(kJp3WomenSites);
    // A missing site names the whole trio of the patient's sex, so the form can say what to enter.
    for (const auto &site : sites) {
        // This pre-check names the whole trio; after it passes, siteSum below can fail only on the
        // range of the sum.
        if (!(input.skinfolds.*site.member)) {
            throw AnthropometryFormulaError(QStringLiteral("jackson_pollock_3 requires: ")
                                            + siteNames(sites).join(QStringLiteral(" + ")));
        }
    }
    const double s = siteSum(formula::kJacksonPollock3, input, sites, u"Σ3 skinfolds");
    const double a = input.ageYears;
    // For example, a man of 30 with a sum of 60 gives a density of about 1.0578, which is about
    // 17.9% after siriPercent.
    const double density = male ? 1.10938 - 0.0008267 * s + 0.0000016 * s * s - 0.0002574 * a
                                : 1.0994921 - 0.0009929 * s + 0.0000023 * s * s - 0.0001392 * a;
    return finish(formula::kJacksonPollock3, QStringLiteral("jackson_pollock_3"), input,
                  siriPercent(density));
}

BodyFatResult jacksonPollock7(const MeasurementInput &input)
{
    const double s = siteSum(formula::kJacksonPollock7, input, kJp7Sites, u"Σ7 skinfolds");
    const double a = input.ageYears;
    // Same shape as the three-site equation, with a quadratic in the sum and a linear age term.
    const double density = input.sex == Sex::Male
        ? 1.112 - 0.00043499 * s + 0.00000055 * s * s - 0.00028826 * a
        : 1.097 - 0.00046971 * s + 0.00000056 * s * s - 0.00012828 * a;
    return finish(formula::kJacksonPollock7, QStringLiteral("jackson_pollock_7"), input,
                  siriPercent(density));
}

BodyFatResult parrillo(const MeasurementInput &input)
{
    const double sum = siteSum(formula::kParrillo, input, kParrilloSites, u"Σ skinfolds");
    // Converts kilograms to pounds, because this equation divides by the weight in pounds.
    const double weightLb = input.weightKg * 2.20462;
    // Rejects zero, negative and NaN weights before they can reach the division.
    if (!(std::isfinite(weightLb) && weightLb > 0)) {
        throw AnthropometryRangeError(QStringLiteral("parrillo: body weight must be a finite number greater "
                                                     "than 0, got %1 lb")
                                          .arg(weightLb));
    }
    // For example, a sum of 100 at 80 kg (about 176.4 lb) gives 2700 / 176.4 ≈ 15.3%.
    return finish(formula::kParrillo, QStringLiteral("parrillo"), input, sum * 27 / weightLb);
}

// Compares the key against each formula constant in turn; the first match computes the result.
BodyFatResult computeBodyFat(QStringView formulaKey, const MeasurementInput &input)
{
    if (formulaKey == formula::kFaulkner)
        return faulkner(input);
    if (formulaKey == formula::kYuhasz6)
        return yuhasz6(input);
    if (formulaKey == formula::kDurninWomersley)
        return durninWomersley(input);
    if (formulaKey == formula::kJacksonPollock3)
        return jacksonPollock3(input);
    if (formulaKey == formula::kJacksonPollock7)
        return jacksonPollock7(input);
    if (formulaKey == formula::kParrillo)
        return parrillo(input);
    // Keys that are valid for analysis but have no single equation get their own message, distinct
    // from an unknown key.
    if (formulaKey == formula::kKerr5 || formulaKey == formula::kBasic) {
        throw AnthropometryError(formulaKey.toString()
                                 + QStringLiteral(" is not a single-equation body-fat formula"));
    }
    throw AnthropometryError(QStringLiteral("Unknown body-fat formula: ") + formulaKey.toString());
}

// Lists left unset stay empty, so basic or an unknown key returns no required sites.
RequiredSites requiredSites(QStringView formulaKey, std::optional<Sex> sex)
{
    RequiredSites sites;
    // The kerr5 lists are written out by hand, not built from the site arrays above.
    if (formulaKey == formula::kKerr5) {
        sites.skinfolds = QStringList { QStringLiteral("triceps"),      QStringLiteral("subscapular"),
                                        QStringLiteral("supraespinal"), QStringLiteral("abdominal"),
                                        QStringLiteral("frontThigh"),   QStringLiteral("medialCalf") };
        // Hip and mid-thigh girths are recorded with a session but no component needs them.
        sites.perimeters = QStringList { QStringLiteral("head"),
                                         QStringLiteral("armRelaxed"),
                                         QStringLiteral("armFlexedTensed"),
                                         QStringLiteral("forearm"),
                                         QStringLiteral("chestMesosternal"),
                                         QStringLiteral("waist"),
                                         QStringLiteral("thighUpper"),
                                         QStringLiteral("calfMax") };
        sites.diameters =
            QStringList { QStringLiteral("biacromial"),           QStringLiteral("chestTransverse"),
                          QStringLiteral("chestAnteroposterior"), QStringLiteral("biiliocristal"),
                          QStringLiteral("humerusBiepicondylar"), QStringLiteral("femurBiepicondylar") };
    } else if (formulaKey == formula::kFaulkner) {
        sites.skinfolds = siteNames(kFaulknerSites);
    } else if (formulaKey == formula::kYuhasz6) {
        sites.skinfolds = siteNames(kYuhaszSites);
    } else if (formulaKey == formula::kDurninWomersley) {
        sites.skinfolds = siteNames(kDurninSites);
    } else if (formulaKey == formula::kJacksonPollock3) {
        // When the sex is unknown or male, the men's trio is returned.
        sites.skinfolds = siteNames(sex == Sex::Female ? std::span<const SkinfoldSite>(kJp3WomenSites)
                                                       : std::span<const SkinfoldSite>(kJp3MenSites));
    } else if (formulaKey == formula::kJacksonPollock7) {
        sites.skinfolds = siteNames(kJp7Sites);
    } else if (formulaKey == formula::kParrillo) {
        sites.skinfolds = siteNames(kParrilloSites);
    }
    return sites;
}

} // namespace menvo::anthropometry
