/*
 * Turns an anthropometry form's typed text into a stored measurement session. The kFields table
 * ties each input key to its tab, label key and session column(s). MeasurementDraft keeps the
 * typed texts, plus up to three readings per repeatable site in repeat mode, in one map keyed by
 * field key. It parses them into numbers, decides which fields and tabs to show for the chosen
 * formula and sex, and feeds the values to the analysis. preview() reports the analysis or the
 * first missing input without throwing; save() validates in a fixed order, analyses, and fills a
 * session row plus, in repeat mode, one readings row per measured site.
 */
#include "stores/measurement_draft.h"

#include "anthropometry/analysis.h"
#include "anthropometry/body_fat.h"
#include "anthropometry/errors.h"
#include "anthropometry/indices.h"
#include "export/report_values.h"
#include "i18n/metric_format.h"
#include "i18n/number_input.h"
#include "i18n/translator.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace menvo::stores {

namespace {

using A = db::Anthropometry;

// Inputs without a column of their own name land in the right-side or ISAK-named columns; the
// mesosternal chest girth is also the session's chest girth.
constexpr NumericField kFields[] = {
    { u"ageYears", DraftTab::Metadata, u"anthropometry.isak.ageOverride", nullptr },
    { u"temMm", DraftTab::Metadata, u"anthropometry.isak.tem", &A::temMm, nullptr,
      u"anthropometry.isak.temPlaceholder" },

    { u"weightKg", DraftTab::Basics, u"anthropometry.isak.weightKg", &A::weightKg },
    { u"heightCm", DraftTab::Basics, u"anthropometry.isak.heightCm", &A::heightCm },
    { u"sittingHeightCm", DraftTab::Basics, u"anthropometry.isak.sittingHeightCm", &A::sittingHeightCm },

    { u"biacromial", DraftTab::Diameters, u"anthropometry.isak.biacromial", &A::biacromialCm },
    { u"chestTransverse", DraftTab::Diameters, u"anthropometry.isak.chestTransverse", &A::chestTransverseCm },
    { u"chestAnteroposterior", DraftTab::Diameters, u"anthropometry.isak.chestAp",
      &A::chestAnteroposteriorCm },
    { u"biiliocristal", DraftTab::Diameters, u"anthropometry.isak.biiliocristal", &A::biiliocristalCm },
    { u"humerusBiepicondylar", DraftTab::Diameters, u"anthropometry.isak.humerus",
      &A::humerusBiepicondylarCm },
    { u"femurBiepicondylar", DraftTab::Diameters, u"anthropometry.isak.femur", &A::femurBiepicondylarCm },

    { u"head", DraftTab::Perimeters, u"anthropometry.isak.head", &A::headCm },
    { u"armRelaxed", DraftTab::Perimeters, u"anthropometry.isak.armRelaxed", &A::armRightCm },
    { u"armFlexedTensed", DraftTab::Perimeters, u"anthropometry.isak.armFlexed", &A::armFlexedTensedCm },
    { u"forearm", DraftTab::Perimeters, u"anthropometry.isak.forearm", &A::forearmCm },
    { u"chestMesosternal", DraftTab::Perimeters, u"anthropometry.isak.chestMeso", &A::chestMesosternalCm,
      &A::chestCm },
    { u"waist", DraftTab::Perimeters, u"anthropometry.isak.waistMin", &A::waistCm },
    { u"hip", DraftTab::Perimeters, u"anthropometry.isak.hipMax", &A::hipCm },
    { u"thighUpper", DraftTab::Perimeters, u"anthropometry.isak.thighUpper", &A::thighUpperCm },
    { u"thighMid", DraftTab::Perimeters, u"anthropometry.isak.thighMid", &A::thighRightCm },
    { u"calfMax", DraftTab::Perimeters, u"anthropometry.isak.calfMax", &A::calfRightCm },

    { u"triceps", DraftTab::Skinfolds, u"anthropometry.isak.triceps", &A::tricepsMm },
    { u"subscapular", DraftTab::Skinfolds, u"anthropometry.isak.subscapular", &A::subscapularMm },
    { u"biceps", DraftTab::Skinfolds, u"anthropometry.isak.biceps", &A::bicepsMm },
    { u"suprailiac", DraftTab::Skinfolds, u"anthropometry.isak.suprailiacJp", &A::suprailiacMm },
    { u"supraespinal", DraftTab::Skinfolds, u"anthropometry.isak.supraespinalIsak", &A::supraespinalMm },
    { u"abdominal", DraftTab::Skinfolds, u"anthropometry.isak.abdominal", &A::abdominalMm },
    { u"frontThigh", DraftTab::Skinfolds, u"anthropometry.isak.thighMedialSf", &A::thighMm },
    { u"medialCalf", DraftTab::Skinfolds, u"anthropometry.isak.calfMedialSf", &A::calfMm },
    { u"chest", DraftTab::Skinfolds, u"anthropometry.isak.chestSf", &A::chestMm },
    { u"midaxillary", DraftTab::Skinfolds, u"anthropometry.isak.midaxillarySf", &A::midaxillaryMm },
};

// The tabs whose fields can be hidden when the formula does not need them; fields on Metadata and
// Basics are always visible.
bool isGroupTab(DraftTab tab)
{
    return tab == DraftTab::Diameters || tab == DraftTab::Perimeters || tab == DraftTab::Skinfolds;
}

// Where a reading's text is kept: reading 1 under the field's own key.
QString readingKey(QStringView key, int reading)
{
    // For example, ("triceps", 2) gives "triceps#2", while reading 1 (and any number below it)
    // gives "triceps". So the first reading and the single-value text of a field are the same map
    // entry.
    return reading <= 1 ? key.toString() : key.toString() + u'#' + QString::number(reading);
}

// A reading counts when it is a positive number.
std::optional<double> readingValue(const QString &text)
{
    // Written as !(v > 0) so that NaN fails too, along with zero, negative and unparsable text.
    const auto v = i18n::parseNumberInput(text);
    if (!v || !(*v > 0))
        return std::nullopt;
    return v;
}

// The session column a measurement member is stored in, found by its place in the record.
QString columnOf(std::optional<double> A::*member)
{
    // Sets only the pointed-to member on a fresh record, then walks its fields and takes the
    // column at the position of the first set double. The index counts every field, not only
    // doubles, so it matches descriptor().columns only when forEachField visits fields in column
    // order. It answers an empty name when no double is set. A probe is built on each call, and
    // temSummary and save call this once per field.
    A probe;
    probe.*member = 1.0;
    const auto &columns = A::descriptor().columns;
    size_t index = 0;
    QString name;
    probe.forEachField([&](db::Kind, const auto &field) {
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::optional<double>>) {
            // The isEmpty check keeps the first match, so a later set double cannot overwrite it.
            if (field && name.isEmpty())
                name = columns.at(index).name;
        }
        ++index;
    });
    return name;
}

std::optional<QString> unlessBlank(const QString &text)
{
    // Blank or whitespace-only text becomes no value; any other text is kept as given, untrimmed.
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

std::span<const NumericField> numericFields()
{
    // The whole table, in declaration order, which is also the order the tabs list their fields.
    return kFields;
}

const NumericField *numericField(QStringView key)
{
    // A linear search over the table; unknown keys give nullptr, which makes setText and the
    // visibility checks ignore them.
    const auto it = std::find_if(std::begin(kFields), std::end(kFields),
                                 [key](const NumericField &field) { return field.key == key; });
    return it == std::end(kFields) ? nullptr : &*it;
}

anthropometry::MeasurementInput
analysisInputFrom(anthropometry::Sex sex, double ageYears, double weightKg, double heightCm,
                  const std::function<std::optional<double>(QStringView)> &value)
{
    // Sex, age, weight and height come in already resolved; every other site is asked of the
    // callback by key, and a site the callback leaves empty stays empty in the input.
    anthropometry::MeasurementInput input;
    input.sex = sex;
    input.ageYears = ageYears;
    input.weightKg = weightKg;
    input.heightCm = heightCm;
    input.sittingHeightCm = value(u"sittingHeightCm");

    auto &d = input.diameters;
    d.biacromial = value(u"biacromial");
    d.chestTransverse = value(u"chestTransverse");
    d.chestAnteroposterior = value(u"chestAnteroposterior");
    d.biiliocristal = value(u"biiliocristal");
    d.humerusBiepicondylar = value(u"humerusBiepicondylar");
    d.femurBiepicondylar = value(u"femurBiepicondylar");

    auto &p = input.perimeters;
    p.head = value(u"head");
    p.armRelaxed = value(u"armRelaxed");
    p.armFlexedTensed = value(u"armFlexedTensed");
    p.forearm = value(u"forearm");
    p.chestMesosternal = value(u"chestMesosternal");
    p.waist = value(u"waist");
    p.hip = value(u"hip");
    p.thighUpper = value(u"thighUpper");
    p.thighMid = value(u"thighMid");
    p.calfMax = value(u"calfMax");

    auto &s = input.skinfolds;
    s.triceps = value(u"triceps");
    s.subscapular = value(u"subscapular");
    s.biceps = value(u"biceps");
    s.suprailiac = value(u"suprailiac");
    s.supraespinal = value(u"supraespinal");
    s.abdominal = value(u"abdominal");
    s.frontThigh = value(u"frontThigh");
    s.medialCalf = value(u"medialCalf");
    s.chest = value(u"chest");
    s.midaxillary = value(u"midaxillary");
    return input;
}

QString columnName(const NumericField &field)
{
    // A field without its own column, such as the age override, gives an empty name.
    return field.column ? columnOf(field.column) : QString();
}

// The protocol and caliper start with defaults the user can change. The formula is normalized from
// the patient's default, and the sex is taken only when the patient's key is recognized, in
// canonical form.
MeasurementDraft::MeasurementDraft(const DraftPatient &patient, QDate today)
    : protocol(QStringLiteral("ISAK")), caliper(QStringLiteral("Harpenden")), patient_(patient),
      formula_(anthropometry::normalizeDefaultFormula(patient.defaultFormula)), measuredOn_(today)
{
    if (const auto sex = anthropometry::sexFromKey(patient.sex.value_or(QString())))
        sex_ = anthropometry::sexKey(*sex);
}

void MeasurementDraft::setFormula(const QString &key)
{
    // An unknown formula key is ignored, keeping the current formula and the active tab.
    if (!anthropometry::isFormulaKey(key))
        return;
    formula_ = key;
    // A new formula can need other sites, which may hide every field of the active tab.
    fallBackTab();
}

void MeasurementDraft::setSex(const QString &sex)
{
    const auto chosen = anthropometry::sexFromKey(sex);
    // An unrecognized key clears the choice, so chosenSex() becomes empty and visibility falls
    // back to the Male site list.
    sex_ = chosen ? anthropometry::sexKey(*chosen) : QString();
    fallBackTab();
}

void MeasurementDraft::setShowAll(bool on)
{
    showAll_ = on;
    fallBackTab();
}

QString MeasurementDraft::text(QStringView key) const
{
    return texts_.value(key.toString());
}

void MeasurementDraft::setText(QStringView key, const QString &text)
{
    // Only keys in the field table are stored; others are dropped silently.
    if (numericField(key))
        texts_.insert(key.toString(), text);
}

bool MeasurementDraft::isRepeatable(QStringView key)
{
    const NumericField *field = numericField(key);
    // Every field except the Metadata ones (the age override and TEM) can be taken in repeats.
    return field && field->tab != DraftTab::Metadata;
}

anthropometry::SiteKind MeasurementDraft::siteKind(QStringView key)
{
    const NumericField *field = numericField(key);
    return field && field->tab == DraftTab::Skinfolds ? anthropometry::SiteKind::Skinfold
                                                      : anthropometry::SiteKind::Other;
}

QString MeasurementDraft::readingText(QStringView key, int reading) const
{
    return texts_.value(readingKey(key, reading));
}

void MeasurementDraft::setReadingText(QStringView key, int reading, const QString &text)
{
    // Readings outside 1..3 and keys that cannot be repeated are dropped silently.
    if (isRepeatable(key) && reading >= 1 && reading <= 3)
        texts_.insert(readingKey(key, reading), text);
}

bool MeasurementDraft::isReadingInvalid(QStringView key, int reading) const
{
    const QString typed = readingText(key, reading);
    // Blank is not invalid. As a reading, "0" or "-2" is invalid, though the single-value path
    // accepts them.
    return !typed.trimmed().isEmpty() && !readingValue(typed);
}

bool MeasurementDraft::needsThirdReading(QStringView key) const
{
    // Only in repeat mode, and only once the first two readings are both valid positive numbers;
    // how far apart they may be depends on the site kind.
    if (!repeatMode_ || !isRepeatable(key))
        return false;
    const auto first = readingValue(readingText(key, 1));
    const auto second = readingValue(readingText(key, 2));
    return first && second && anthropometry::needsThirdReading(siteKind(key), *first, *second);
}

QList<double> MeasurementDraft::readings(QStringView key) const
{
    QList<double> out;
    if (!repeatMode_ || !isRepeatable(key))
        return out;
    // A typed third reading is ignored unless the first two call for it. Invalid readings are
    // skipped, so "10" and "abc" give [10].
    const int last = needsThirdReading(key) ? 3 : 2;
    for (int reading = 1; reading <= last; ++reading) {
        if (const auto v = readingValue(readingText(key, reading)))
            out << *v;
    }
    return out;
}

anthropometry::TemSummary MeasurementDraft::temSummary() const
{
    QList<anthropometry::SiteReadings> sites;
    for (const NumericField &field : kFields) {
        // Fields without a column are skipped, and each site is named by its session column.
        if (field.column && isRepeatable(field.key))
            sites << anthropometry::SiteReadings { columnOf(field.column), siteKind(field.key),
                                                   readings(field.key) };
    }
    return anthropometry::summarizeTem(sites);
}

std::optional<double> MeasurementDraft::value(QStringView key) const
{
    // In repeat mode a repeatable field's value is derived from its valid readings, and the plain
    // text is not used on its own. Elsewhere, any parseable text counts, including 0 or a negative
    // number.
    if (repeatMode_ && isRepeatable(key))
        return anthropometry::siteValue(readings(key));
    return i18n::parseNumberInput(text(key));
}

bool MeasurementDraft::isInvalid(QStringView key) const
{
    if (repeatMode_ && isRepeatable(key)) {
        // Checks the same readings that readings() would use, so a bad third reading blocks only
        // when a third is needed.
        const int last = needsThirdReading(key) ? 3 : 2;
        for (int reading = 1; reading <= last; ++reading) {
            if (isReadingInvalid(key, reading))
                return true;
        }
        return false;
    }
    const QString typed = text(key);
    return !typed.trimmed().isEmpty() && !i18n::parseNumberInput(typed);
}

bool MeasurementDraft::hasInvalidField() const
{
    // Checks every field in the table, whether or not its tab is currently shown.
    return std::any_of(std::begin(kFields), std::end(kFields),
                       [this](const NumericField &field) { return isInvalid(field.key); });
}

std::optional<anthropometry::Sex> MeasurementDraft::chosenSex() const
{
    return anthropometry::sexFromKey(sex_);
}

bool MeasurementDraft::isFieldVisible(QStringView key) const
{
    const NumericField *field = numericField(key);
    if (!field)
        return false;
    // A group field stays shown when showAll is on or its text (reading 1) is filled, and below
    // also when reading 2 or 3 is, so typed data never disappears from view.
    if (!isGroupTab(field->tab) || showAll_ || !text(key).trimmed().isEmpty())
        return true;
    if (repeatMode_ && (!readingText(key, 2).trimmed().isEmpty() || !readingText(key, 3).trimmed().isEmpty()))
        return true;
    // Without a chosen sex, the Male site list decides what is shown.
    const auto sites = anthropometry::requiredSites(formula_, chosenSex().value_or(anthropometry::Sex::Male));
    const QString name = key.toString();
    switch (field->tab) {
    case DraftTab::Diameters:
        return sites.diameters.contains(name);
    case DraftTab::Perimeters:
        return sites.perimeters.contains(name);
    case DraftTab::Skinfolds:
        return sites.skinfolds.contains(name);
    default:
        return true;
    }
}

bool MeasurementDraft::isTabOffered(DraftTab tab) const
{
    if (!isGroupTab(tab))
        return true;
    // A group tab is offered only while at least one of its fields is visible.
    return std::any_of(std::begin(kFields), std::end(kFields), [this, tab](const NumericField &field) {
        return field.tab == tab && isFieldVisible(field.key);
    });
}

void MeasurementDraft::setActiveTab(DraftTab tab)
{
    // Asking for a tab that is not offered lands on Metadata instead.
    activeTab_ = isTabOffered(tab) ? tab : DraftTab::Metadata;
}

void MeasurementDraft::fallBackTab()
{
    if (!isTabOffered(activeTab_))
        activeTab_ = DraftTab::Metadata;
}

QStringList MeasurementDraft::requiredSkinfoldLabelKeys() const
{
    const auto sex = chosenSex();
    // No labels without a chosen sex, and none for the Kerr 5-way and basic formulas.
    if (!sex || formula_ == anthropometry::formula::kKerr5 || formula_ == anthropometry::formula::kBasic)
        return {};
    QStringList keys;
    for (const QString &site : anthropometry::requiredSites(formula_, sex).skinfolds) {
        if (const NumericField *field = numericField(site))
            keys << field->labelKey.toString();
    }
    return keys;
}

std::optional<double> MeasurementDraft::profileAge() const
{
    // Counts from the profile's birth date to the measurement date, which is passed as ISO date
    // text.
    return anthropometry::ageYearsBetween(patient_.birthDate, measuredOn_.toString(Qt::ISODate));
}

std::optional<double> MeasurementDraft::age() const
{
    // A parseable typed override wins over the age derived from the profile.
    if (const auto typed = value(kAgeOverrideKey))
        return typed;
    return profileAge();
}

QString MeasurementDraft::agePlaceholder() const
{
    const auto derived = profileAge();
    // With no derivable age the generic placeholder is shown; otherwise the profile age to one
    // decimal.
    if (!derived)
        return i18n::tr(QStringLiteral("anthropometry.isak.ageOverridePlaceholder"));
    return i18n::tr(QStringLiteral("anthropometry.isak.ageFromProfile"),
                    { { QStringLiteral("age"), i18n::formatFixed(derived, 1, i18n::currentLanguage()) } });
}

std::optional<anthropometry::MeasurementInput> MeasurementDraft::analysisInput() const
{
    const auto sex = chosenSex();
    const auto years = age();
    const auto weight = value(u"weightKg");
    const auto height = value(u"heightCm");
    // Only these four are required; every other site may be empty.
    if (!sex || !years || !weight || !height)
        return std::nullopt;

    return analysisInputFrom(*sex, *years, *weight, *height, [this](QStringView key) { return value(key); });
}

DraftPreview MeasurementDraft::preview() const noexcept
{
    DraftPreview out;
    try {
        // The checks run in the order sex, age, weight and height, so problemKey names the first
        // thing missing.
        if (!chosenSex()) {
            out.problemKey = QStringLiteral("anthropometry.isak.missingSex");
            return out;
        }
        if (!age()) {
            out.problemKey = QStringLiteral("anthropometry.isak.missingAge");
            return out;
        }
        const auto input = analysisInput();
        if (!input) {
            out.problemKey = QStringLiteral("anthropometry.isak.missingWeightHeight");
            return out;
        }
        out.result = anthropometry::analyze(*input, formula_);
        out.validityNote = exports::ageValidityNote(formula_, sex_, input->ageYears, i18n::currentLanguage());
    } catch (...) {
        out.result.reset();
        out.problemKey = anthropometry::userMessageKey(std::current_exception());
    }
    return out;
}

DraftSave MeasurementDraft::save(const DraftSaveContext &context) const
{
    DraftSave out;
    // A session cannot be edited once saved, and a future one (a mistyped year) would pass for the
    // latest everywhere for years.
    if (measuredOn_ > context.now.toTimeZone(context.zone).date()) {
        out.errorKey = QStringLiteral("anthropometry.isak.futureDate");
        return out;
    }
    // Checks run in the order date, invalid fields, sex, age, weight/height, analysis; the first
    // failure returns its errorKey before any session is built.
    if (hasInvalidField()) {
        out.errorKey = QStringLiteral("errors.checkHighlightedFields");
        return out;
    }
    if (!chosenSex()) {
        out.errorKey = QStringLiteral("anthropometry.isak.sexRequired");
        return out;
    }
    if (!age()) {
        out.errorKey = QStringLiteral("anthropometry.isak.ageRequired");
        return out;
    }
    const auto input = analysisInput();
    if (!input) {
        out.errorKey = QStringLiteral("anthropometry.isak.weightHeightRequired");
        return out;
    }
    anthropometry::AnalysisResult result;
    try {
        result = anthropometry::analyze(*input, formula_);
    } catch (...) {
        out.errorKey = anthropometry::userMessageKey(std::current_exception());
        return out;
    }

    db::Anthropometry session;
    session.clientId = context.clientId;
    session.measuredBy = context.measuredBy;
    // The chosen day at the current wall-clock time in the zone, converted to UTC. A session saved
    // at 14:30 for an earlier day therefore carries that day at 14:30 local.
    const QTime timeOfDay = context.now.toTimeZone(context.zone).time();
    session.measuredAt = QDateTime(measuredOn_, timeOfDay, context.zone).toUTC();
    session.sex = sex_;
    session.ageYears = input->ageYears;
    // Every field with a column is written, even when empty, so a cleared field is stored as no
    // value; the mesosternal chest girth also fills chestCm.
    for (const NumericField &field : kFields) {
        if (!field.column)
            continue;
        const auto typed = value(field.key);
        session.*field.column = typed;
        if (field.alsoColumn)
            session.*field.alsoColumn = typed;
    }

    // Each result block is present only for some formulas; an absent block leaves its columns
    // unset.
    if (result.bodyFat)
        session.bodyFatPct = result.bodyFat->bodyFatPct;
    if (const auto &kerr = result.kerr5) {
        session.adiposeMassKg = kerr->adipose.kg;
        session.adiposeMassPct = kerr->adipose.pct;
        session.muscleMassKg = kerr->muscle.kg;
        session.muscleMassPct = kerr->muscle.pct;
        session.residualMassKg = kerr->residual.kg;
        session.residualMassPct = kerr->residual.pct;
        session.boneMassKg = kerr->bone.kg;
        session.boneMassPct = kerr->bone.pct;
        session.skinMassKg = kerr->skin.kg;
        session.skinMassPct = kerr->skin.pct;
    }
    if (const auto &soma = result.somatotype) {
        session.endomorph = soma->endomorph;
        session.mesomorph = soma->mesomorph;
        session.ectomorph = soma->ectomorph;
        session.somatocartaX = soma->x;
        session.somatocartaY = soma->y;
    }
    session.bmi = result.basics.bmi;
    session.bsaM2 = result.basics.bsaM2;
    session.whr = result.basics.whr;
    session.ponderalIndex = result.basics.ponderalIndex;
    // BMR is always Harris-Benedict, whatever formula_ is chosen.
    session.bmrKcal = result.bmr.harrisBenedict;
    session.bmrFormula = QStringLiteral("harris_benedict");

    // The skinfold TEM of the repeats replaces a typed one.
    if (repeatMode_) {
        // The TEM written by the field loop above is replaced only when the repeats produced a
        // skinfold TEM.
        if (const auto tem = temSummary().skinfoldTemMm)
            session.temMm = *tem;
        for (const NumericField &field : kFields) {
            const QList<double> taken = readings(field.key);
            // One readings row per site with at least one valid reading; reading 2 and 3 are set
            // only when taken holds them.
            if (!field.column || taken.isEmpty())
                continue;
            db::AnthropometryReadings row;
            row.clientId = context.clientId;
            row.measuredBy = context.measuredBy;
            row.site = columnOf(field.column);
            row.reading1 = taken.value(0);
            if (taken.size() > 1)
                row.reading2 = taken.at(1);
            if (taken.size() > 2)
                row.reading3 = taken.at(2);
            out.readings << row;
        }
    }

    session.protocol = unlessBlank(protocol);
    session.caliperBrand = unlessBlank(caliper);
    session.scaleBrand = unlessBlank(scale);
    session.tapeBrand = unlessBlank(tape);
    session.anthropometristName = unlessBlank(anthropometrist);
    session.formulaUsed = formula_;
    // Notes are trimmed before the blank check and stored trimmed; the other text fields are
    // stored as typed.
    session.notes = unlessBlank(notes.trimmed());
    out.session = std::move(session);
    return out;
}

} // namespace menvo::stores
