/*
 * Supplies the figures the report pages draw: the ordered measure sections and rows, phantom
 * adjustment and z-scores guarded against missing input, and number, change and date formatting in
 * the report language. It also gives the somatochart point, the waist-to-hip risk bands by sex and
 * the formula age-validity note. The section list and band tables are function-local statics built
 * once and returned by reference, so every page walks the same rows in the same order. Both
 * phantom functions go through usableEntry, which decides whether a value can be scored at all.
 */
#include "export/report_values.h"

#include "anthropometry/formula_validity.h"
#include "anthropometry/phantom.h"
#include "i18n/metric_format.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"
#include "paint/charts.h"

#include <QLocale>
#include <cmath>

namespace menvo::exports {

using db::Anthropometry;

namespace {

// Builds the label key under anthropometry.report.labels. A null zLabel leaves the z label key
// empty, and the phantom page then does not plot the row.
MeasureRow row(const char *label, SessionField field, QStringView phantomKey, const char *zLabel)
{
    const QString zKey =
        zLabel ? QStringLiteral("anthropometry.report.zLabels.") + QLatin1String(zLabel) : QString();
    return { QStringLiteral("anthropometry.report.labels.") + QLatin1String(label), field, phantomKey, zKey };
}

const anthropometry::PhantomEntry *usableEntry(std::optional<double> value, std::optional<double> statureCm,
                                               QStringView phantomKey)
{
    // Scoring needs a finite value and a finite stature above zero. A zero or negative stature
    // counts as missing.
    if (!value || !std::isfinite(*value) || !statureCm || !std::isfinite(*statureCm) || *statureCm <= 0)
        return nullptr;
    const anthropometry::PhantomEntry *entry = anthropometry::phantomEntry(phantomKey);
    // An entry counts only when its d member is non-zero. Otherwise, as with an unknown key, the
    // answer is null and both callers return empty.
    return entry && entry->d ? entry : nullptr;
}

} // namespace

const QList<MeasureSection> &measureSections()
{
    // Four sections in report order. Each has a results title key, a z-section title key, a colour
    // for its phantom-page title and bars, and its rows. Row order here sets row order on both the
    // results and phantom pages.
    static const QList<MeasureSection> sections = {
        { QStringLiteral("anthropometry.report.sections.basics"),
          QStringLiteral("anthropometry.report.zSections.basics"),
          QColor(0x10, 0xB9, 0x81),
          {
              row("weight", &Anthropometry::weightKg, u"weightLinear", "weight"),
              row("height", &Anthropometry::heightCm, u"height", nullptr),
              row("sittingHeight", &Anthropometry::sittingHeightCm, u"sittingHeight", "sittingHeight"),
          } },
        { QStringLiteral("anthropometry.report.sections.diameters"),
          QStringLiteral("anthropometry.report.zSections.diameters"),
          QColor(0x3B, 0x82, 0xF6),
          {
              row("biacromial", &Anthropometry::biacromialCm, u"biacromial", "biacromial"),
              row("chestTransverse", &Anthropometry::chestTransverseCm, u"chestTransverse",
                  "chestTransverse"),
              row("chestAp", &Anthropometry::chestAnteroposteriorCm, u"chestAnteroposterior", "chestAp"),
              row("biiliocristal", &Anthropometry::biiliocristalCm, u"biiliocristal", "biiliocristal"),
              row("humerus", &Anthropometry::humerusBiepicondylarCm, u"humerusBiepicondylar", "humerus"),
              row("femur", &Anthropometry::femurBiepicondylarCm, u"femurBiepicondylar", "femur"),
          } },
        { QStringLiteral("anthropometry.report.sections.perimeters"),
          QStringLiteral("anthropometry.report.zSections.perimeters"),
          QColor(0xEF, 0x44, 0x44),
          {
              row("head", &Anthropometry::headCm, u"head", "head"),
              row("armRelaxed", &Anthropometry::armRightCm, u"armRelaxed", "armRelaxed"),
              row("armFlexedTensed", &Anthropometry::armFlexedTensedCm, u"armFlexedTensed",
                  "armFlexedTensed"),
              row("forearm", &Anthropometry::forearmCm, u"forearm", "forearm"),
              row("chestMeso", &Anthropometry::chestMesosternalCm, u"chestMesosternal", "chestMeso"),
              row("waistMin", &Anthropometry::waistCm, u"waist", "waist"),
              row("hipMax", &Anthropometry::hipCm, u"hip", "hip"),
              row("thighUpper", &Anthropometry::thighUpperCm, u"thighUpper", "thighUpper"),
              row("thighMid", &Anthropometry::thighRightCm, u"thighMid", "thighMid"),
              row("calfMax", &Anthropometry::calfRightCm, u"calfMax", "calf"),
          } },
        { QStringLiteral("anthropometry.report.sections.skinfolds"),
          QStringLiteral("anthropometry.report.zSections.skinfolds"),
          QColor(0x7C, 0x3A, 0xED),
          {
              row("triceps", &Anthropometry::tricepsMm, u"triceps", "triceps"),
              row("subscapular", &Anthropometry::subscapularMm, u"subscapular", "subscapular"),
              row("biceps", &Anthropometry::bicepsMm, u"biceps", nullptr),
              row("supraespinal", &Anthropometry::supraespinalMm, u"supraespinal", "supraespinal"),
              row("abdominal", &Anthropometry::abdominalMm, u"abdominal", "abdominal"),
              row("thighMedial", &Anthropometry::thighMm, u"frontThigh", "thighMedial"),
          } },
    };
    return sections;
}

std::optional<double> phantomAdjusted(std::optional<double> value, std::optional<double> statureCm,
                                      QStringView phantomKey)
{
    const anthropometry::PhantomEntry *entry = usableEntry(value, statureCm, phantomKey);
    if (!entry)
        return std::nullopt;
    return anthropometry::phantomAdjustedValue(*value, *statureCm, *entry);
}

std::optional<double> phantomScore(std::optional<double> value, std::optional<double> statureCm,
                                   QStringView phantomKey)
{
    const anthropometry::PhantomEntry *entry = usableEntry(value, statureCm, phantomKey);
    if (!entry)
        return std::nullopt;
    return anthropometry::phantomZ(*value, *statureCm, *entry);
}

QString formatNumber(std::optional<double> value, const QString &language, int decimals)
{
    return i18n::formatFixed(value, decimals, language);
}

// Changes under 0.005 in size print as a plain "0". Others go to formatSigned with two decimals;
// for example, 71.3 after 70.8 gives a change of 0.5.
QString formatChange(std::optional<double> current, std::optional<double> previous, const QString &language)
{
    if (!current || !previous || !std::isfinite(*current) || !std::isfinite(*previous))
        return {};
    const double change = *current - *previous;
    if (std::abs(change) < 0.005)
        return QStringLiteral("0");
    return i18n::formatSigned(change, 2, language);
}

ChangeMark changeMark(std::optional<double> current, std::optional<double> previous)
{
    // Unlike formatChange, a missing reading counts as 0 here. A change that is not finite or is
    // under 0.005 in size is Unchanged, the same threshold that prints "0".
    const double change = current.value_or(0) - previous.value_or(0);
    if (!std::isfinite(change) || std::abs(change) < 0.005)
        return ChangeMark::Unchanged;
    return change > 0 ? ChangeMark::Up : ChangeMark::Down;
}

QString formatReportDate(const QDateTime &at, const QString &language)
{
    return i18n::formatDate(at, language);
}

std::optional<QPointF> somatochartPointOf(const db::Anthropometry &session)
{
    // There is no point only when both coordinates are missing. If one is present, the other is
    // taken as 0.
    if (!session.somatocartaX && !session.somatocartaY)
        return std::nullopt;
    return paint::somatochartPoint(session.somatocartaX.value_or(0), session.somatocartaY.value_or(0));
}

const QList<WhrBand> &whrBands(const QString &sex)
{
    static const QList<WhrBand> men = {
        { 20, 29, 0.83, 0.88, 0.89, 0.94 }, { 30, 39, 0.84, 0.91, 0.92, 0.96 },
        { 40, 49, 0.88, 0.95, 0.96, 1.00 }, { 50, 59, 0.90, 0.96, 0.97, 1.02 },
        { 60, 69, 0.91, 0.98, 0.99, 1.03 },
    };
    static const QList<WhrBand> women = {
        { 20, 29, 0.71, 0.77, 0.78, 0.82 }, { 30, 39, 0.72, 0.78, 0.79, 0.84 },
        { 40, 49, 0.73, 0.79, 0.80, 0.87 }, { 50, 59, 0.74, 0.81, 0.82, 0.88 },
        { 60, 69, 0.76, 0.83, 0.84, 0.90 },
    };
    // Only the exact string "male" selects the men's bands. Any other value, empty included,
    // selects the women's.
    return sex == QLatin1String("male") ? men : women;
}

QString ageValidityNote(const QString &formulaKey, const std::optional<QString> &sex,
                        std::optional<double> ageYears, const QString &language)
{
    // When ageOutsideValidity gives no range, there is no note.
    const auto range = anthropometry::ageOutsideValidity(
        formulaKey, anthropometry::sexFromKey(sex.value_or(QString())), ageYears);
    if (!range)
        return {};
    const QLocale locale(language);
    // The range ends are truncated to whole numbers and the age is floored, so an age of 17.8
    // shows as 17. QLocale writes all three in the report language.
    return i18n::trIn(language, QStringLiteral("anthropometry.validity.age"),
                      { { QStringLiteral("formula"), anthropometry::formulaAuthors(formulaKey) },
                        { QStringLiteral("min"), locale.toString(int(range->min)) },
                        { QStringLiteral("max"), locale.toString(int(range->max)) },
                        { QStringLiteral("age"), locale.toString(int(std::floor(*ageYears))) } });
}

} // namespace menvo::exports
