/*
 * Tests MeasurementDraft, the editable state of one anthropometry session, only through its public
 * interface. Each test builds a draft from a DraftPatient and the fixed day kToday, types text
 * into keyed fields, and may switch formula, sex, tabs or repeat mode. It then checks what the
 * draft derives: values, visibility, preview() and save(). Helpers in the anonymous namespace
 * supply a worked patient, a full set of typed inputs and a fixed DraftSaveContext, and reduce a
 * saved db::Anthropometry to its filled column names. Each slot with a _data twin runs once per
 * table row, and every test builds its own draft, so rows share no state beyond the language set
 * in initTestCase.
 */
#include "anthropometry/analysis.h"
#include "anthropometry/measurement_json.h"
#include "i18n/number_input.h"
#include "i18n/translator.h"
#include "stores/measurement_draft.h"

#include <QTest>
#include <cmath>

using namespace menvo;
using namespace menvo::stores;

namespace {

// Keeps the order of the brace list, which matters because visibleFields and
// requiredSkinfoldLabelKeys are compared as ordered lists.
QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *name : list)
        out << QString::fromLatin1(name);
    return out;
}

// Every draft is built against this day, and the worked man's birth date falls exactly thirty
// calendar years before it. The age checks in previewEqualsAnalysis and agePlaceholder rely on
// that.
const QDate kToday(2026, 3, 2);

// The worked man of the calculation library's examples: 30 years old on kToday.
DraftPatient man(std::optional<QString> defaultFormula = QStringLiteral("kerr5"))
{
    // value_or turns an absent formula into an empty string, so man(std::nullopt) yields a patient
    // with no preferred formula.
    return DraftPatient { QStringLiteral("1996-03-02"), QStringLiteral("male"),
                          defaultFormula.value_or(QString()) };
}

// The worked inputs, typed in this order. They cover the three basics, ten skinfolds, eight
// perimeters and all six diameters, 27 sites in all. hip and thighMid are left out so tests can
// type them separately. That count of 27 is also the number of readings rows repeatSave expects.
const QList<QPair<QString, QString>> kWorkedMan = {
    { QStringLiteral("weightKg"), QStringLiteral("75") },
    { QStringLiteral("heightCm"), QStringLiteral("178") },
    { QStringLiteral("sittingHeightCm"), QStringLiteral("92") },
    { QStringLiteral("triceps"), QStringLiteral("10") },
    { QStringLiteral("subscapular"), QStringLiteral("12") },
    { QStringLiteral("supraespinal"), QStringLiteral("9") },
    { QStringLiteral("abdominal"), QStringLiteral("18") },
    { QStringLiteral("frontThigh"), QStringLiteral("14") },
    { QStringLiteral("medialCalf"), QStringLiteral("7") },
    { QStringLiteral("biceps"), QStringLiteral("5") },
    { QStringLiteral("suprailiac"), QStringLiteral("11") },
    { QStringLiteral("chest"), QStringLiteral("8") },
    { QStringLiteral("midaxillary"), QStringLiteral("9") },
    { QStringLiteral("head"), QStringLiteral("57") },
    { QStringLiteral("armRelaxed"), QStringLiteral("31") },
    { QStringLiteral("armFlexedTensed"), QStringLiteral("34") },
    { QStringLiteral("forearm"), QStringLiteral("28") },
    { QStringLiteral("chestMesosternal"), QStringLiteral("98") },
    { QStringLiteral("waist"), QStringLiteral("82") },
    { QStringLiteral("thighUpper"), QStringLiteral("58") },
    { QStringLiteral("calfMax"), QStringLiteral("38") },
    { QStringLiteral("biacromial"), QStringLiteral("41") },
    { QStringLiteral("chestTransverse"), QStringLiteral("30") },
    { QStringLiteral("chestAnteroposterior"), QStringLiteral("20") },
    { QStringLiteral("biiliocristal"), QStringLiteral("29") },
    { QStringLiteral("humerusBiepicondylar"), QStringLiteral("7") },
    { QStringLiteral("femurBiepicondylar"), QStringLiteral("10") },
};

// Goes through setText, the same path as user input, so parsing and invalid-marking apply. A later
// setText on the same key replaces the earlier text, which tests use to override weightKg after
// typing the whole set.
void type(MeasurementDraft &draft, const QList<QPair<QString, QString>> &values)
{
    for (const auto &[key, text] : values)
        draft.setText(key, text);
}

// Names of the columns a session record fills, in table order.
QStringList filledColumns(const db::Anthropometry &session)
{
    QStringList out;
    const auto &columns = db::Anthropometry::descriptor().columns;
    // i advances once per visited field, filled or not, so it stays aligned with
    // descriptor().columns. This relies on forEachField visiting fields in column order. Advancing
    // only on filled fields would put wrong names on every later column.
    std::size_t i = 0;
    session.forEachField([&](db::Kind, const auto &field) {
        // Only presence counts, so a field holding 0 is still reported as filled.
        if (field.has_value())
            out << columns.at(i).name;
        ++i;
    });
    return out;
}

// Walks numericFields() in its own order, so the visibility comparisons check display order as
// well as membership.
QStringList visibleFields(const MeasurementDraft &draft, DraftTab tab)
{
    QStringList out;
    for (const NumericField &field : numericFields()) {
        if (field.tab == tab && draft.isFieldVisible(field.key))
            out << field.key.toString();
    }
    return out;
}

// The clock is in UTC, and a separate zone gives local time. Saves combine the chosen day with the
// local time of day of now, as sessionColumns checks. Tests that need "today" convert now into the
// zone before taking the date.
DraftSaveContext context()
{
    return DraftSaveContext { QStringLiteral("client-1"), QStringLiteral("pro-1"),
                              QDateTime(QDate(2026, 3, 5), QTime(8, 15, 30), QTimeZone::utc()),
                              QTimeZone(QByteArrayLiteral("Europe/Rome")) };
}

} // namespace

// Each private slot is one Qt Test case, found through the meta-object that the moc include at the
// end supplies.
class TestMeasurementDraft : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // English is selected once, before any test, because validityNote and agePlaceholder compare
    // translated display strings word for word.
    void initTestCase() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    void freshValues()
    {
        // An unknown formula key falls back to kerr5 instead of being kept, while sex is taken as
        // given. The remaining checks pin the other defaults: protocol, caliper, empty texts,
        // showAll off and the Metadata tab.
        const MeasurementDraft draft(
            DraftPatient { std::nullopt, QStringLiteral("female"), QStringLiteral("bogus") }, kToday);
        QCOMPARE(draft.formula(), QStringLiteral("kerr5"));
        QCOMPARE(draft.sex(), QStringLiteral("female"));
        QCOMPARE(draft.measuredOn(), kToday);
        QCOMPARE(draft.protocol, QStringLiteral("ISAK"));
        QCOMPARE(draft.caliper, QStringLiteral("Harpenden"));
        QVERIFY(draft.tape.isEmpty() && draft.notes.isEmpty() && draft.text(u"weightKg").isEmpty());
        QVERIFY(!draft.showAll());
        QCOMPARE(draft.activeTab(), DraftTab::Metadata);
    }

    // A NaN value means the draft holds nothing. The rows show that a comma is the decimal mark
    // and a dot groups thousands. A leading minus flags the field invalid rather than giving a
    // negative value, and whitespace-only text counts as blank, not invalid.
    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("invalid");
        QTest::addColumn<double>("value"); // NaN: absent
        QTest::newRow("decimal comma") << QStringLiteral("12,5") << false << 12.5;
        QTest::newRow("grouped with a decimal comma") << QStringLiteral("1.234,5") << false << 1234.5;
        QTest::newRow("minus sign") << QStringLiteral("-3") << true << qQNaN();
        QTest::newRow("letters") << QStringLiteral("12a") << true << qQNaN();
        QTest::newRow("blank") << QStringLiteral("  ") << false << qQNaN();
    }

    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, invalid);
        QFETCH(double, value);
        // hip is not in kWorkedMan, so it carries only the row's text. Typing the full worked man
        // first leaves hip as the only thing that can decide the save.
        MeasurementDraft draft(man(), kToday);
        type(draft, kWorkedMan);
        draft.setText(u"hip", text);
        QCOMPARE(draft.isInvalid(u"hip"), invalid);
        QCOMPARE(draft.value(u"hip").has_value(), !qIsNaN(value));
        if (!qIsNaN(value))
            QCOMPARE(*draft.value(u"hip"), value);
        const DraftSave save = draft.save(context());
        // Any invalid field blocks the save with the generic highlighted-fields key and no
        // session. A valid value reaches hipCm unchanged, and the blank row checks neither branch.
        if (invalid) {
            QCOMPARE(save.errorKey, QStringLiteral("errors.checkHighlightedFields"));
            QVERIFY(!save.session);
        } else if (!qIsNaN(value)) {
            QVERIFY(save.session);
            QCOMPARE(save.session->hipCm, value);
        }
    }

    // Each row lists the visible keys per tab in numericFields order. For example, basic shows no
    // diameters, perimeters or skinfolds at all, while kerr5 shows every diameter but omits hip
    // and thighMid.
    void visibility_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("sex");
        QTest::addColumn<bool>("showAll");
        // The typed field is set before setShowAll, so the row checks visibility caused by the
        // typed text, not by showAll.
        QTest::addColumn<QString>("typedKey"); // one non-blank field typed beforehand
        QTest::addColumn<QStringList>("diameters");
        QTest::addColumn<QStringList>("perimeters");
        QTest::addColumn<QStringList>("skinfolds");

        const QStringList allDiameters = {
            QStringLiteral("biacromial"),           QStringLiteral("chestTransverse"),
            QStringLiteral("chestAnteroposterior"), QStringLiteral("biiliocristal"),
            QStringLiteral("humerusBiepicondylar"), QStringLiteral("femurBiepicondylar")
        };
        const QStringList kerrPerimeters = { QStringLiteral("head"),
                                             QStringLiteral("armRelaxed"),
                                             QStringLiteral("armFlexedTensed"),
                                             QStringLiteral("forearm"),
                                             QStringLiteral("chestMesosternal"),
                                             QStringLiteral("waist"),
                                             QStringLiteral("thighUpper"),
                                             QStringLiteral("calfMax") };
        const QStringList kerrSkinfolds = { QStringLiteral("triceps"),      QStringLiteral("subscapular"),
                                            QStringLiteral("supraespinal"), QStringLiteral("abdominal"),
                                            QStringLiteral("frontThigh"),   QStringLiteral("medialCalf") };
        // Inserting hip at 6 puts it before thighUpper and makes nine entries. thighMid at 8 then
        // lands after thighUpper and before calfMax, the order the show-all row expects.
        QStringList allPerimeters = kerrPerimeters;
        allPerimeters.insert(6, QStringLiteral("hip"));
        allPerimeters.insert(8, QStringLiteral("thighMid"));

        QTest::newRow("basic") << "basic"
                               << "male" << false << QString() << QStringList() << QStringList()
                               << QStringList();
        QTest::newRow("kerr5 leaves out hip and mid thigh")
            << "kerr5"
            << "" << false << QString() << allDiameters << kerrPerimeters << kerrSkinfolds;
        QTest::newRow("faulkner") << "faulkner"
                                  << "female" << false << QString() << QStringList() << QStringList()
                                  << names({ "triceps", "subscapular", "suprailiac", "abdominal" });
        // With sex blank, jackson_pollock_3 still offers skinfolds and falls back to the men's
        // sites rather than offering none.
        QTest::newRow("jp3 without sex: the men's trio")
            << "jackson_pollock_3"
            << "" << false << QString() << QStringList() << QStringList()
            << names({ "abdominal", "frontThigh", "chest" });
        QTest::newRow("jp3 woman") << "jackson_pollock_3"
                                   << "female" << false << QString() << QStringList() << QStringList()
                                   << names({ "triceps", "suprailiac", "frontThigh" });
        // Typed text keeps a field visible even when the formula does not use it. The Perimeters
        // tab is therefore offered with hip alone.
        QTest::newRow("typed hip stays under faulkner")
            << "faulkner"
            << "male" << false << "hip" << QStringList() << names({ "hip" })
            << names({ "triceps", "subscapular", "suprailiac", "abdominal" });
        QTest::newRow("show all") << "basic"
                                  << "" << true << QString() << allDiameters << allPerimeters
                                  << names({ "triceps", "subscapular", "biceps", "suprailiac", "supraespinal",
                                             "abdominal", "frontThigh", "medialCalf", "chest",
                                             "midaxillary" });
    }

    void visibility()
    {
        QFETCH(QString, formula);
        QFETCH(QString, sex);
        QFETCH(bool, showAll);
        QFETCH(QString, typedKey);
        QFETCH(QStringList, diameters);
        QFETCH(QStringList, perimeters);
        QFETCH(QStringList, skinfolds);
        MeasurementDraft draft(DraftPatient { std::nullopt, sex, formula }, kToday);
        // "90" is a plausible value for any of the keys rows use here.
        if (!typedKey.isEmpty())
            draft.setText(typedKey, QStringLiteral("90"));
        draft.setShowAll(showAll);
        QCOMPARE(visibleFields(draft, DraftTab::Diameters), diameters);
        QCOMPARE(visibleFields(draft, DraftTab::Perimeters), perimeters);
        QCOMPARE(visibleFields(draft, DraftTab::Skinfolds), skinfolds);
        // A tab is offered exactly when it shows at least one field. The loop and the Basics check
        // below show that Metadata, Basics and Preview are offered for every row, and Basics
        // always lists the same three body measures.
        QCOMPARE(draft.isTabOffered(DraftTab::Diameters), !diameters.isEmpty());
        QCOMPARE(draft.isTabOffered(DraftTab::Perimeters), !perimeters.isEmpty());
        QCOMPARE(draft.isTabOffered(DraftTab::Skinfolds), !skinfolds.isEmpty());
        for (DraftTab always : { DraftTab::Metadata, DraftTab::Basics, DraftTab::Preview })
            QVERIFY(draft.isTabOffered(always));
        QCOMPARE(visibleFields(draft, DraftTab::Basics),
                 (names({ "weightKg", "heightCm", "sittingHeightCm" })));
    }

    void activeTabFallsBackToMetadata()
    {
        // Nothing is typed here, so switching to faulkner leaves Diameters with no visible field.
        // The active tab then drops back to Metadata. jackson_pollock_7 keeps Skinfolds offered,
        // so that choice survives the switch.
        MeasurementDraft draft(man(), kToday);
        draft.setActiveTab(DraftTab::Diameters);
        QCOMPARE(draft.activeTab(), DraftTab::Diameters);
        draft.setFormula(QStringLiteral("faulkner"));
        QCOMPARE(draft.activeTab(), DraftTab::Metadata);
        draft.setActiveTab(DraftTab::Skinfolds);
        draft.setFormula(QStringLiteral("jackson_pollock_7"));
        QCOMPARE(draft.activeTab(), DraftTab::Skinfolds); // still offered
    }

    void requiredSkinfoldsLine()
    {
        // jackson_pollock_3 uses different sites per sex, so without a sex there is no required
        // line at all. kerr5 yields an empty list even with a sex.
        MeasurementDraft draft(
            DraftPatient { std::nullopt, std::nullopt, QStringLiteral("jackson_pollock_3") }, kToday);
        QVERIFY(draft.requiredSkinfoldLabelKeys().isEmpty()); // no sex chosen yet
        draft.setSex(QStringLiteral("female"));
        QCOMPARE(draft.requiredSkinfoldLabelKeys(),
                 (names({ "anthropometry.isak.triceps", "anthropometry.isak.suprailiacJp",
                          "anthropometry.isak.thighMedialSf" })));
        draft.setFormula(QStringLiteral("kerr5"));
        QVERIFY(draft.requiredSkinfoldLabelKeys().isEmpty());
    }

    // Each row gives the translation key preview() should report and the key save() should refuse
    // with. An empty key means a result and a session.
    void previewAndSaveChecks_data()
    {
        QTest::addColumn<std::optional<QString>>("birthDate");
        QTest::addColumn<QString>("sex");
        QTest::addColumn<QString>("ageOverride");
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("weight");
        QTest::addColumn<QString>("previewKey"); // empty: results
        QTest::addColumn<QString>("saveKey"); // empty: saved

        const std::optional<QString> born = QStringLiteral("1996-03-02");
        const std::optional<QString> unknown;
        // Sex and weight are both missing here, but sex is reported, so it is checked first.
        QTest::newRow("no sex before anything else") << unknown << ""
                                                     << ""
                                                     << "faulkner"
                                                     << ""
                                                     << "anthropometry.isak.missingSex"
                                                     << "anthropometry.isak.sexRequired";
        QTest::newRow("no birth date and no override") << unknown << "male"
                                                       << ""
                                                       << "kerr5"
                                                       << "75"
                                                       << "anthropometry.isak.missingAge"
                                                       << "anthropometry.isak.ageRequired";
        // A birth date later than the measured day gives no usable age and is treated like no
        // birth date.
        QTest::newRow("birth date after the measurement")
            << std::optional<QString>(QStringLiteral("2027-01-01")) << "male"
            << ""
            << "kerr5"
            << "75"
            << "anthropometry.isak.missingAge"
            << "anthropometry.isak.ageRequired";
        QTest::newRow("override stands in for the birth date") << unknown << "male"
                                                               << "30"
                                                               << "kerr5"
                                                               << "75"
                                                               << ""
                                                               << "";
        QTest::newRow("no weight") << born << "male"
                                   << ""
                                   << "kerr5"
                                   << ""
                                   << "anthropometry.isak.missingWeightHeight"
                                   << "anthropometry.isak.weightHeightRequired";
        // The override uses a decimal comma and takes precedence over the profile age of 30,
        // putting the patient just under 16. Preview and save refuse with the same key.
        QTest::newRow("durnin-womersley below 16") << born << "male"
                                                   << "15,9"
                                                   << "durnin_womersley"
                                                   << "75"
                                                   << "anthropometry.isak.ageBelowFormulaMinimum"
                                                   << "anthropometry.isak.ageBelowFormulaMinimum";
        // "0" is non-blank text, so the weight is not missing and analysisInput exists. The
        // plausibility check is what refuses it.
        QTest::newRow("zero weight") << born << "male"
                                     << ""
                                     << "basic"
                                     << "0"
                                     << "anthropometry.isak.implausibleValues"
                                     << "anthropometry.isak.implausibleValues";
        QTest::newRow("parrillo with every site") << born << "male"
                                                  << ""
                                                  << "parrillo"
                                                  << "75"
                                                  << ""
                                                  << "";
    }

    // A mistyped year would make a future session the latest for years: refused until the date
    // is today or earlier.
    void aSessionDatedAfterTodayIsRefused()
    {
        MeasurementDraft draft(
            DraftPatient { QStringLiteral("1996-03-02"), QStringLiteral("male"), QStringLiteral("kerr5") },
            kToday);
        type(draft, kWorkedMan);
        draft.setText(u"weightKg", QStringLiteral("75"));
        // "today" comes from the save context's clock in its zone, not from kToday, because that
        // is what save() compares against. One day later is refused, and the same day is accepted.
        const QDate today = context().now.toTimeZone(context().zone).date();
        draft.setMeasuredOn(today.addDays(1));
        const DraftSave refused = draft.save(context());
        QCOMPARE(refused.errorKey, std::optional<QString>(QStringLiteral("anthropometry.isak.futureDate")));
        QVERIFY(!refused.session);
        draft.setMeasuredOn(today);
        QVERIFY(draft.save(context()).session);
    }

    void previewAndSaveChecks()
    {
        QFETCH(std::optional<QString>, birthDate);
        QFETCH(QString, sex);
        QFETCH(QString, ageOverride);
        QFETCH(QString, formula);
        QFETCH(QString, weight);
        QFETCH(QString, previewKey);
        QFETCH(QString, saveKey);
        // The override is typed last, and an empty override leaves the profile age in effect.
        MeasurementDraft draft(DraftPatient { birthDate, sex, formula }, kToday);
        type(draft, kWorkedMan);
        draft.setText(u"weightKg", weight);
        draft.setText(kAgeOverrideKey, ageOverride);

        const DraftPreview preview = draft.preview();
        QCOMPARE(preview.problemKey.value_or(QString()), previewKey);
        QCOMPARE(preview.result.has_value(), previewKey.isEmpty());
        // An input needs only sex, an age and non-blank weight text. It does not need plausible
        // values, which is why the zero-weight row has an input but no preview result.
        QCOMPARE(draft.analysisInput().has_value(), !sex.isEmpty() && draft.age() && !weight.isEmpty());

        const DraftSave save = draft.save(context());
        QCOMPARE(save.errorKey.value_or(QString()), saveKey);
        QCOMPARE(save.session.has_value(), saveKey.isEmpty());
    }

    void previewEqualsAnalysis_data()
    {
        QTest::addColumn<QString>("formula");
        // One row per formula key, named by the key itself, so every formula's preview is checked
        // against the library.
        for (QStringView key : anthropometry::kFormulaKeys)
            QTest::newRow(key.toLatin1().constData()) << key.toString();
    }

    void previewEqualsAnalysis()
    {
        QFETCH(QString, formula);
        MeasurementDraft draft(man(formula), kToday);
        type(draft, kWorkedMan);
        const auto input = draft.analysisInput();
        QVERIFY(input);
        // The age is elapsed days over 365.2425-day years. Thirty calendar years span 30 × 365 + 7
        // = 10957 days, so ageYears is 10957 / 365.2425 ≈ 29.99925, not exactly 30.
        QCOMPARE(input->ageYears,
                 30.0 * 365 / 365.2425 + 7.0 / 365.2425); // 30 calendar years with 7 leap days
        // These confirm that typed keys land in the input's nested skinfold and perimeter groups.
        QCOMPARE(*input->skinfolds.frontThigh, 14.0);
        QCOMPARE(*input->perimeters.chestMesosternal, 98.0);
        const DraftPreview preview = draft.preview();
        QVERIFY(preview.result);
        // Comparing through toJson checks every field of both results, not only a sample.
        QCOMPARE(anthropometry::toJson(*preview.result),
                 anthropometry::toJson(anthropometry::analyze(*input, formula)));
    }

    // A save writes the typed inputs, the formula's results and the metadata, and nothing else.
    void sessionColumns_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QStringList>("results");
        // The first two groups are expected for all three rows. kerr5 adds the ten mass columns,
        // and jackson_pollock_7 adds body fat.
        const QStringList always =
            names({ "bmi", "bsa_m2", "whr", "ponderal_index", "bmr_kcal", "bmr_formula" });
        const QStringList soma =
            names({ "endomorph", "mesomorph", "ectomorph", "somatocarta_x", "somatocarta_y" });
        const QStringList kerr = names({ "adipose_mass_kg", "adipose_mass_pct", "muscle_mass_kg",
                                         "muscle_mass_pct", "residual_mass_kg", "residual_mass_pct",
                                         "bone_mass_kg", "bone_mass_pct", "skin_mass_kg", "skin_mass_pct" });
        QTest::newRow("basic") << "basic" << always + soma;
        QTest::newRow("kerr5") << "kerr5" << always + soma + kerr;
        QTest::newRow("jackson_pollock_7")
            << "jackson_pollock_7" << always + soma + names({ "body_fat_pct" });
    }

    void sessionColumns()
    {
        QFETCH(QString, formula);
        QFETCH(QStringList, results);
        MeasurementDraft draft(man(formula), kToday);
        type(draft, kWorkedMan);
        // hip and a TEM are typed so their columns are filled. The whitespace-only tape must leave
        // no column, since tape is absent from the expected list. Notes are trimmed, and the scale
        // text keeps its trailing space.
        draft.setText(u"hip", QStringLiteral("95"));
        draft.setText(kTemKey, QStringLiteral("1,5"));
        draft.scale = QStringLiteral("Seca ");
        draft.notes = QStringLiteral("  after training \n");
        draft.tape = QStringLiteral("   ");
        draft.setMeasuredOn(QDate(2026, 2, 20));

        const DraftSave save = draft.save(context());
        QVERIFY2(save.session, qPrintable(save.errorKey.value_or(QString())));
        const db::Anthropometry &s = *save.session;

        // Neither thighMid, which is never typed, nor tape, which holds only spaces, appears here.
        QStringList expected = names({ "client_id",
                                       "measured_by",
                                       "measured_at",
                                       "sex",
                                       "age_years",
                                       "weight_kg",
                                       "height_cm",
                                       "sitting_height_cm",
                                       "waist_cm",
                                       "hip_cm",
                                       "chest_cm",
                                       "arm_right_cm",
                                       "calf_right_cm",
                                       "head_cm",
                                       "arm_flexed_tensed_cm",
                                       "forearm_cm",
                                       "chest_mesosternal_cm",
                                       "thigh_upper_cm",
                                       "biacromial_cm",
                                       "chest_transverse_cm",
                                       "chest_anteroposterior_cm",
                                       "biiliocristal_cm",
                                       "humerus_biepicondylar_cm",
                                       "femur_biepicondylar_cm",
                                       "triceps_mm",
                                       "subscapular_mm",
                                       "biceps_mm",
                                       "suprailiac_mm",
                                       "supraespinal_mm",
                                       "calf_mm",
                                       "abdominal_mm",
                                       "thigh_mm",
                                       "chest_mm",
                                       "midaxillary_mm",
                                       "protocol",
                                       "caliper_brand",
                                       "scale_brand",
                                       "tem_mm",
                                       "formula_used",
                                       "notes" });
        expected += results;
        QStringList filled = filledColumns(s);
        // Both lists are sorted because only the set of filled columns matters here, not their
        // table order.
        filled.sort();
        expected.sort();
        QCOMPARE(filled, expected);

        // The inputs whose column has another name.
        QCOMPARE(s.chestCm, 98.0);
        // The mesosternal chest girth fills both chestCm and chestMesosternalCm. armRelaxed and
        // calfMax go to the right-side arm and calf columns. The frontThigh, medialCalf and chest
        // skinfolds map to thighMm, calfMm and chestMm.
        QCOMPARE(s.chestMesosternalCm, 98.0);
        QCOMPARE(s.armRightCm, 31.0);
        QCOMPARE(s.calfRightCm, 38.0);
        QCOMPARE(s.thighMm, 14.0);
        QCOMPARE(s.calfMm, 7.0);
        QCOMPARE(s.chestMm, 8.0);
        QCOMPARE(s.temMm, 1.5);

        // The analysis is recomputed from the draft's own input, so saved results can be compared
        // one by one. The kerr5 and body-fat groups exist only for some formulas, hence the
        // guarded checks.
        const auto result = anthropometry::analyze(*draft.analysisInput(), formula);
        QCOMPARE(s.formulaUsed, formula);
        QCOMPARE(s.sex, QStringLiteral("male"));
        QCOMPARE(s.ageYears, draft.age());
        QCOMPARE(s.bmi, result.basics.bmi);
        QCOMPARE(s.whr, result.basics.whr);
        QCOMPARE(s.bmrKcal, result.bmr.harrisBenedict);
        QCOMPARE(s.bmrFormula, QStringLiteral("harris_benedict"));
        QCOMPARE(s.endomorph, result.somatotype->endomorph);
        QCOMPARE(s.somatocartaY, result.somatotype->y);
        if (result.kerr5)
            QCOMPARE(s.adiposeMassPct, result.kerr5->adipose.pct);
        if (result.bodyFat)
            QCOMPARE(s.bodyFatPct, result.bodyFat->bodyFatPct);

        QCOMPARE(s.scaleBrand, QStringLiteral("Seca ")); // as typed
        QCOMPARE(s.notes, QStringLiteral("after training")); // trimmed
        QCOMPARE(s.clientId, QStringLiteral("client-1"));
        QCOMPARE(s.measuredBy, QStringLiteral("pro-1"));
        // The chosen day at the local time of day: 09:15:30 in Rome is 08:15:30 UTC.
        QCOMPARE(s.measuredAt, QDateTime(QDate(2026, 2, 20), QTime(8, 15, 30), QTimeZone::utc()));
    }

    void switchingKerrToFaulknerKeepsTypedValues()
    {
        // The values stay after the formula switch: every typed site is still visible, and
        // Diameters stays active because its fields hold text.
        MeasurementDraft draft(man(), kToday);
        type(draft, kWorkedMan);
        draft.setActiveTab(DraftTab::Diameters);
        draft.setFormula(QStringLiteral("faulkner"));
        QCOMPARE(draft.activeTab(), DraftTab::Diameters); // its typed fields keep it offered
        for (const auto &[key, text] : kWorkedMan)
            QVERIFY2(draft.isFieldVisible(key), qPrintable(key));
        // hip was never typed and faulkner does not use it, so it stays hidden.
        QVERIFY(!draft.isFieldVisible(u"hip"));

        const DraftSave save = draft.save(context());
        QVERIFY(save.session);
        QCOMPARE(save.session->biacromialCm, 41.0);
        QCOMPARE(save.session->headCm, 57.0);
        QCOMPARE(save.session->formulaUsed, QStringLiteral("faulkner"));
        // faulkner sums triceps, subscapular, suprailiac and abdominal: 10 + 12 + 11 + 18 = 51.
        // The Kerr mass columns must stay empty after the switch.
        QCOMPARE(save.session->bodyFatPct, 0.153 * (10 + 12 + 11 + 18) + 5.783);
        QVERIFY(!save.session->adiposeMassKg && !save.session->muscleMassPct && !save.session->skinMassKg);
    }

    // Repeat mode: a third reading is due only past the tolerance (exactly at it, none), and the
    // value is the mean of two or the median of three; a third typed but no longer due is left out.
    void repeatRule_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("typed"); // readings 1 to 3 as typed
        QTest::addColumn<bool>("third");
        QTest::addColumn<bool>("invalid");
        QTest::addColumn<QList<double>>("counted");
        QTest::addColumn<double>("value"); // -1: none
        // Fixes the column order of every row. The tolerance cases work by difference against
        // mean: 19.5 and 20.5 differ by 1, which is exactly 5 % of their mean of 20, so no third
        // reading is due. 10 and 11 differ by 1 over a mean of 10.5, about 9.5 %, so a third is
        // due.
        const auto row = [](const char *name, const char *key, QStringList typed, bool third, bool invalid,
                            QList<double> counted, double value) {
            QTest::newRow(name) << QString::fromLatin1(key) << typed << third << invalid << counted << value;
        };
        row("skinfold within 5 %", "triceps", { QStringLiteral("10"), QStringLiteral("10,4"), {} }, false,
            false, { 10, 10.4 }, 10.2);
        row("skinfold exactly 5 %", "triceps", { QStringLiteral("19.5"), QStringLiteral("20.5"), {} }, false,
            false, { 19.5, 20.5 }, 20);
        row("skinfold past 5 %, no third yet", "triceps", { QStringLiteral("10"), QStringLiteral("11"), {} },
            true, false, { 10, 11 }, 10.5);
        row("skinfold past 5 %, median of three", "triceps",
            { QStringLiteral("10"), QStringLiteral("11"), QStringLiteral("10.2") }, true, false,
            { 10, 11, 10.2 }, 10.2);
        // For a girth the band is 1 %. 99.5 and 100.5 differ by exactly 1 % of 100, while 99.4 and
        // 100.5 differ by 1.1, just past it, so the median of three gives 100.
        row("girth exactly 1 %", "waist", { QStringLiteral("99.5"), QStringLiteral("100.5"), {} }, false,
            false, { 99.5, 100.5 }, 100);
        row("girth past 1 %", "waist",
            { QStringLiteral("99.4"), QStringLiteral("100.5"), QStringLiteral("100") }, true, false,
            { 99.4, 100.5, 100 }, 100);
        // 10 and 10.2 are within 5 %, so the typed 15 is ignored and the value is their mean,
        // 10.1.
        row("a third no longer due", "triceps",
            { QStringLiteral("10"), QStringLiteral("10.2"), QStringLiteral("15") }, false, false,
            { 10, 10.2 }, 10.1);
        row("one reading", "weightKg", { QStringLiteral("75"), {}, {} }, false, false, { 75 }, 75);
        // A second reading that cannot be parsed, or is zero, flags the field invalid and is not
        // counted, leaving the first reading as the value.
        row("unreadable second", "triceps", { QStringLiteral("10"), QStringLiteral("1o"), {} }, false, true,
            { 10 }, 10);
        row("zero is no reading", "triceps", { QStringLiteral("10"), QStringLiteral("0"), {} }, false, true,
            { 10 }, 10);
        row("nothing typed", "triceps", { {}, {}, {} }, false, false, {}, -1);
    }
    void repeatRule()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, typed);
        QFETCH(bool, third);
        QFETCH(bool, invalid);
        QFETCH(QList<double>, counted);
        QFETCH(double, value);
        MeasurementDraft draft(man(), kToday);
        draft.setRepeatMode(true);
        // Readings are numbered 1 to 3, while the typed list is zero-based. Empty strings stand
        // for untyped readings.
        for (int reading = 1; reading <= 3; ++reading)
            draft.setReadingText(key, reading, typed.at(reading - 1));
        QCOMPARE(draft.needsThirdReading(key), third);
        QCOMPARE(draft.isInvalid(key), invalid);
        QCOMPARE(draft.readings(key), counted);
        if (value < 0)
            QVERIFY(!draft.value(key));
        else
            QVERIFY(qFuzzyCompare(*draft.value(key), value));
        // Out of repeat mode the field is the first reading alone.
        draft.setRepeatMode(false);
        // The expected value comes from the same parser the draft uses, so the check is only that
        // repeat mode off means "first reading only".
        QCOMPARE(draft.value(key), i18n::parseNumberInput(typed.at(0)));
        QVERIFY(draft.readings(key).isEmpty());
    }

    // A save in repeat mode writes each site's value from its readings, one readings row per site
    // read, and the skinfold TEM of the repeats in place of a typed one.
    void repeatSave()
    {
        MeasurementDraft draft(man(), kToday);
        type(draft, kWorkedMan);
        draft.setText(kTemKey, QStringLiteral("1,5"));
        // Text typed before repeat mode is switched on becomes reading 1. So triceps gives (10 +
        // 10.4) / 2 = 10.2, subscapular (12 + 11.6) / 2 = 11.8 and weight 75.1.
        draft.setRepeatMode(true);
        draft.setReadingText(u"triceps", 2, QStringLiteral("10.4"));
        draft.setReadingText(u"subscapular", 2, QStringLiteral("11.6"));
        draft.setReadingText(u"weightKg", 2, QStringLiteral("75.2"));
        // Past 5 %: the median of three.
        draft.setReadingText(u"abdominal", 2, QStringLiteral("20"));
        draft.setReadingText(u"abdominal", 3, QStringLiteral("18.6"));

        const DraftSave save = draft.save(context());
        QVERIFY2(save.session, qPrintable(save.errorKey.value_or(QString())));
        QVERIFY(qFuzzyCompare(*save.session->tricepsMm, 10.2));
        QVERIFY(qFuzzyCompare(*save.session->subscapularMm, 11.8));
        QCOMPARE(save.session->abdominalMm, 18.6);
        QVERIFY(qFuzzyCompare(*save.session->weightKg, 75.1));
        QCOMPARE(save.session->headCm, 57.0); // read once
        // Pooled over the repeated skinfolds: the pairs differ by 0.4 and 0.4, the triple's
        // squares about its mean (18, 20, 18.6 → mean 18.867) add 2.1067 over two degrees.
        const double squares = 0.08 + 0.08
            + (std::pow(18 - 56.6 / 3, 2) + std::pow(20 - 56.6 / 3, 2) + std::pow(18.6 - 56.6 / 3, 2));
        // Each pair adds half its squared difference, 0.4² / 2 = 0.08, for one degree of freedom.
        // The triple adds its squares for two, so 4 degrees in all. Weight is not a skinfold and
        // is left out. √(2.2667 / 4) ≈ 0.753 replaces the typed 1.5.
        QVERIFY(qFuzzyCompare(*save.session->temMm, std::sqrt(squares / 4)));

        // Rows are keyed by column name. All 27 worked sites get a row, including those read once,
        // which carry only reading1.
        QHash<QString, db::AnthropometryReadings> bySite;
        for (const db::AnthropometryReadings &row : save.readings)
            bySite.insert(row.site.value_or(QString()), row);
        QCOMPARE(bySite.size(), kWorkedMan.size());
        QCOMPARE(bySite.value(QStringLiteral("triceps_mm")).reading2, 10.4);
        QCOMPARE(bySite.value(QStringLiteral("abdominal_mm")).reading3, 18.6);
        QCOMPARE(bySite.value(QStringLiteral("chest_mesosternal_cm")).reading1, 98.0);
        QVERIFY(!bySite.value(QStringLiteral("head_cm")).reading2);
        QCOMPARE(bySite.value(QStringLiteral("weight_kg")).clientId, QStringLiteral("client-1"));
        QCOMPARE(bySite.value(QStringLiteral("weight_kg")).measuredBy, QStringLiteral("pro-1"));

        // Without repeats of skinfolds the typed TEM stays.
        MeasurementDraft typedTem(man(), kToday);
        type(typedTem, kWorkedMan);
        typedTem.setText(kTemKey, QStringLiteral("1,5"));
        typedTem.setRepeatMode(true);
        typedTem.setReadingText(u"waist", 2, QStringLiteral("82.2"));
        QCOMPARE(typedTem.save(context()).session->temMm, 1.5);
    }

    // Outside the formula's derivation ages the preview says so, and the save goes on.
    void validityNote_data()
    {
        // The note shows the formula's derivation range and the whole-year age on kToday.
        // Jackson-Pollock's range here is the men's, since every row is male. An empty note means
        // the age is in range or the formula publishes none.
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("birthDate");
        QTest::addColumn<QString>("note");
        QTest::newRow("Durnin-Womersley at 75")
            << QStringLiteral("durnin_womersley") << QStringLiteral("1950-06-01")
            << QStringLiteral("Durnin-Womersley was derived on ages 16–72: this patient is 75");
        QTest::newRow("Kerr at 5") << QStringLiteral("kerr5") << QStringLiteral("2021-01-10")
                                   << QStringLiteral("Kerr was derived on ages 6–77: this patient is 5");
        QTest::newRow("Jackson-Pollock man at 64")
            << QStringLiteral("jackson_pollock_3") << QStringLiteral("1962-01-10")
            << QStringLiteral("Jackson-Pollock was derived on ages 18–61: this patient is 64");
        QTest::newRow("Durnin-Womersley at 30")
            << QStringLiteral("durnin_womersley") << QStringLiteral("1996-01-10") << QString();
        QTest::newRow("Faulkner publishes no ages")
            << QStringLiteral("faulkner") << QStringLiteral("2012-01-10") << QString();
    }
    void validityNote()
    {
        QFETCH(QString, formula);
        QFETCH(QString, birthDate);
        QFETCH(QString, note);
        MeasurementDraft draft(DraftPatient { birthDate, QStringLiteral("male"), formula }, kToday);
        type(draft, kWorkedMan);
        const DraftPreview preview = draft.preview();
        QVERIFY(preview.result);
        QCOMPARE(preview.validityNote, note);
        // The note is advisory only: an out-of-range age still gets a result and a session.
        QVERIFY(draft.save(context()).session);
    }

    void agePlaceholder()
    {
        MeasurementDraft draft(man(), kToday);
        // The placeholder shows the profile age to one decimal at the measured day, not at kToday.
        // Moving that day six months later turns 30.0 into 30.5, and with no birth date the
        // placeholder is a prompt instead.
        QCOMPARE(draft.agePlaceholder(), QStringLiteral("From profile: 30.0"));
        draft.setMeasuredOn(QDate(2026, 9, 2));
        QCOMPARE(draft.agePlaceholder(), QStringLiteral("From profile: 30.5"));
        const MeasurementDraft unknown(DraftPatient { std::nullopt, QStringLiteral("male"), QString() },
                                       kToday);
        QCOMPARE(unknown.agePlaceholder(), QStringLiteral("Auto from date of birth"));
    }
};

QTEST_GUILESS_MAIN(TestMeasurementDraft)
#include "tst_measurement_draft.moc"
