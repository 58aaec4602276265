/*
 * Qt Test suite for the anthropometric indices: BMI, body surface area, ponderal index, waist-hip
 * ratio and their bands and risks, ideal weight, sitting-height ratio, basal metabolic rate,
 * skinfold sums, indices derived from a stored session, age between dates, Phantom scores, formula
 * keys and the message key picked for a thrown exception. Most checks are data-driven: each *_data
 * slot declares columns and rows, and the slot of the same name runs once per row, reading it with
 * QFETCH. Numbers go through COMPARE_PRINTED with a count of decimals. Expected failures go
 * through CAPTURE_ERROR, which names the error type and fills a message string. workedMan()
 * supplies a complete measurement set.
 */
#include "anthropometry/body_fat.h"
#include "anthropometry/errors.h"
#include "anthropometry/indices.h"
#include "anthropometry/kerr.h"
#include "anthropometry/phantom.h"
#include "anthropometry/somatotype.h"
#include "worked_example.h"

#include <QTest>
#include <limits>

using namespace menvo::anthropometry;
using namespace menvo::anthropometry::test;

using OptionalNumber = std::optional<double>;

// Each private slot is one test; Qt pairs a slot ending in _data with the slot of the same name
// and reruns that slot for every row.
class TestIndices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void seventyKgAt175Cm()
    {
        // 70 / 1.75² = 70 / 3.0625 = 22.857.
        COMPARE_PRINTED(bmi(70, 175), 22.857, 3);
        // Equal to 0.007184 × 70^0.425 × 175^0.725 ≈ 1.848.
        COMPARE_PRINTED(bodySurfaceArea(70, 175), 1.848, 3);
        // Height over the cube root of weight: 175 / 4.1213 ≈ 42.462, the same figure
        // heightWeightRatio gives in the somatotype tests.
        COMPARE_PRINTED(ponderalIndex(70, 175), 42.462, 3);
    }

    // Every row has exactly one bad input: zero, negative or NaN. The input column names which
    // argument the error message must blame.
    void indexInputsMustBePositive_data()
    {
        QTest::addColumn<QString>("index");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("second");
        QTest::addColumn<QString>("input");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("bmi weight") << QStringLiteral("bmi") << 0.0 << 175.0 << QStringLiteral("weightKg");
        QTest::newRow("bsa height") << QStringLiteral("bsa") << 70.0 << -1.0 << QStringLiteral("heightCm");
        // NaN must be refused too. A plain `x <= 0` test would let it pass, since every comparison
        // with NaN is false.
        QTest::newRow("ponderal weight")
            << QStringLiteral("ponderal") << nan << 175.0 << QStringLiteral("weightKg");
        QTest::newRow("whr waist") << QStringLiteral("whr") << 0.0 << 90.0 << QStringLiteral("waistCm");
        // For "whr" the first argument is the waist and the second the hip, so this row blames
        // hipCm.
        QTest::newRow("whr hip") << QStringLiteral("whr") << 80.0 << 0.0 << QStringLiteral("hipCm");
    }
    void indexInputsMustBePositive()
    {
        QFETCH(QString, index);
        QFETCH(double, first);
        QFETCH(double, second);
        QFETCH(QString, input);
        QString message;
        // The row's index name picks the function, and any name not matched falls through to
        // waistHipRatio.
        if (index == QLatin1String("bmi"))
            CAPTURE_ERROR(bmi(first, second), QStringLiteral("AnthropometryRangeError"), message);
        else if (index == QLatin1String("bsa"))
            CAPTURE_ERROR(bodySurfaceArea(first, second), QStringLiteral("AnthropometryRangeError"), message);
        else if (index == QLatin1String("ponderal"))
            CAPTURE_ERROR(ponderalIndex(first, second), QStringLiteral("AnthropometryRangeError"), message);
        else
            CAPTURE_ERROR(waistHipRatio(first, second), QStringLiteral("AnthropometryRangeError"), message);
        // The message must start with "basic: " followed by the name of the argument that was
        // rejected.
        QVERIFY2(message.startsWith(QStringLiteral("basic: ") + input), qPrintable(message));
    }

    void bmiBands_data()
    {
        QTest::addColumn<double>("bmi");
        QTest::addColumn<QString>("band");
        // Labels: "Underweight", "Normal", "Overweight", "Obese".
        QTest::newRow("18.49") << 18.49 << QStringLiteral("underweight");
        // The lower edge of each band is inclusive: 18.5 is already normal, 25 overweight and 30
        // obese.
        QTest::newRow("18.5") << 18.5 << QStringLiteral("normal");
        QTest::newRow("24.99") << 24.99 << QStringLiteral("normal");
        QTest::newRow("25") << 25.0 << QStringLiteral("overweight");
        QTest::newRow("29.99") << 29.99 << QStringLiteral("overweight");
        QTest::newRow("30") << 30.0 << QStringLiteral("obese");
    }
    void bmiBands()
    {
        QFETCH(double, bmi);
        QFETCH(QString, band);
        // The band key and its message key must agree, the message key being
        // "anthropometry.bmiBands." plus the band key.
        QCOMPARE(bmiBandKey(bmiBand(bmi)), band);
        QCOMPARE(bmiBandMessageKey(bmiBand(bmi)), QStringLiteral("anthropometry.bmiBands.") + band);
    }

    void whrRisks_data()
    {
        QTest::addColumn<Sex>("sex");
        QTest::addColumn<double>("whr");
        QTest::addColumn<QString>("risk");
        // Labels: "Low risk", "Moderate risk", "High risk".
        QTest::newRow("man 0.89") << Sex::Male << 0.89 << QStringLiteral("low");
        QTest::newRow("man 0.9") << Sex::Male << 0.9 << QStringLiteral("moderate");
        QTest::newRow("man 1.0") << Sex::Male << 1.0 << QStringLiteral("high");
        QTest::newRow("woman 0.84") << Sex::Female << 0.84 << QStringLiteral("low");
        QTest::newRow("woman 0.85") << Sex::Female << 0.85 << QStringLiteral("moderate");
        QTest::newRow("woman 0.9") << Sex::Female << 0.9 << QStringLiteral("high");
    }
    void whrRisks()
    {
        QFETCH(Sex, sex);
        QFETCH(double, whr);
        QFETCH(QString, risk);
        QCOMPARE(whrRiskKey(whrRisk(sex, whr)), risk);
        // The risk message keys are built as "anthropometry.whrRisk." plus the risk key.
        QCOMPARE(whrRiskMessageKey(whrRisk(sex, whr)), QStringLiteral("anthropometry.whrRisk.") + risk);
    }

    void idealWeight_data()
    {
        QTest::addColumn<OptionalNumber>("height");
        QTest::addColumn<double>("minKg");
        QTest::addColumn<double>("maxKg");
        QTest::addColumn<double>("idealKg");
        // Each bound is a BMI times height squared (3.0625 m²): 18.5 × 3.0625 = 56.65625, 24.9 ×
        // 3.0625 = 76.25625 and 21.7 × 3.0625 = 66.45625.
        QTest::newRow("175 cm") << OptionalNumber(175) << 56.65625 << 76.25625 << 66.45625;
        // With no height the range is all zeros, not an error.
        QTest::newRow("missing height") << OptionalNumber() << 0.0 << 0.0 << 0.0;
    }
    void idealWeight()
    {
        QFETCH(OptionalNumber, height);
        QFETCH(double, minKg);
        QFETCH(double, maxKg);
        QFETCH(double, idealKg);
        const IdealWeightRange range = idealWeightRange(height);
        COMPARE_PRINTED(range.minKg, minKg, 9);
        COMPARE_PRINTED(range.maxKg, maxKg, 9);
        COMPARE_PRINTED(range.idealKg, idealKg, 9);
    }

    void sittingRatio_data()
    {
        QTest::addColumn<OptionalNumber>("sitting");
        QTest::addColumn<OptionalNumber>("height");
        QTest::addColumn<OptionalNumber>("ratio");
        // 92 / 178 × 100 ≈ 51.685, so the ratio is a percentage.
        QTest::newRow("92 of 178") << OptionalNumber(92) << OptionalNumber(178) << OptionalNumber(51.685);
        QTest::newRow("no sitting height") << OptionalNumber() << OptionalNumber(178) << OptionalNumber();
        // A zero height gives an empty result rather than an infinity.
        QTest::newRow("zero height") << OptionalNumber(92) << OptionalNumber(0) << OptionalNumber();
    }
    void sittingRatio()
    {
        QFETCH(OptionalNumber, sitting);
        QFETCH(OptionalNumber, height);
        QFETCH(OptionalNumber, ratio);
        const OptionalNumber actual = sittingHeightRatio(sitting, height);
        // Presence is checked first, so the value is dereferenced only when a ratio is expected.
        QCOMPARE(actual.has_value(), ratio.has_value());
        if (ratio)
            COMPARE_PRINTED(*actual, *ratio, 3);
    }

    void basalMetabolicRate()
    {
        // The worked man's value is checked with the analysis; the women's equation serves every
        // other sex.
        COMPARE_PRINTED(harrisBenedict(Sex::Female, 60, 165, 40), 1347.09, 2);
        // 66.5 + 13.75×60 + 5.003×165 − 6.755×40, written out term by term.
        COMPARE_PRINTED(harrisBenedict(Sex::Male, 60, 165, 40), 66.5 + 825 + 825.495 - 270.2, 9);
        // 70 × 75^0.75 ≈ 70 × 25.486 ≈ 1784.0.
        COMPARE_PRINTED(kleiber(75), 1784.0, 1);
    }

    void sixSkinfolds()
    {
        const MeasurementInput man = workedMan();
        // The six sites of the worked man total 70 mm.
        QCOMPARE(sumSixSkinfolds(man.skinfolds), OptionalNumber(70));
        Skinfolds missingCalf = man.skinfolds;
        missingCalf.medialCalf.reset();
        // A single missing site makes the whole sum empty rather than a partial total.
        QCOMPARE(sumSixSkinfolds(missingCalf), OptionalNumber());

        StoredSessionValues stored;
        stored.tricepsMm = 10;
        stored.subscapularMm = 12;
        stored.supraespinalMm = 9;
        stored.abdominalMm = 18;
        stored.thighMm = 14;
        // Five of the six fields are filled, so the sum is still empty; it appears only once the
        // calf is set: 10+12+9+18+14+7 = 70.
        QCOMPARE(sumSixSkinfolds(stored), OptionalNumber());
        stored.calfMm = 7;
        QCOMPARE(sumSixSkinfolds(stored), OptionalNumber(70));
    }

    void derivedIndicesOfStoredSession_data()
    {
        QTest::addColumn<OptionalNumber>("storedBmi");
        QTest::addColumn<OptionalNumber>("weight");
        QTest::addColumn<OptionalNumber>("storedWhr");
        QTest::addColumn<OptionalNumber>("waist");
        QTest::addColumn<OptionalNumber>("storedBmr");
        QTest::addColumn<OptionalNumber>("bmi");
        QTest::addColumn<OptionalNumber>("whr");
        QTest::addColumn<OptionalNumber>("bmr");
        const OptionalNumber none;
        // Height 175 and hip 90 throughout.
        QTest::newRow("stored values win")
            << OptionalNumber(21) << OptionalNumber(70) << OptionalNumber(0.8) << OptionalNumber(81)
            << OptionalNumber(1500) << OptionalNumber(21) << OptionalNumber(0.8) << OptionalNumber(1500);
        // A stored zero does not count as a stored value. BMI is recomputed as 70 / 1.75² ≈ 22.857
        // and WHR as 81 / 90 = 0.9, while the BMR stays empty.
        QTest::newRow("zero stored values are computed")
            << OptionalNumber(0) << OptionalNumber(70) << OptionalNumber(0) << OptionalNumber(81)
            << OptionalNumber(0) << OptionalNumber(70 / (1.75 * 1.75)) << OptionalNumber(0.9) << none;
        // With no weight, BMI is empty. A negative waist gives no WHR.
        QTest::newRow("missing inputs give null")
            << none << none << none << OptionalNumber(-81) << none << none << none << none;
    }
    void derivedIndicesOfStoredSession()
    {
        QFETCH(OptionalNumber, storedBmi);
        QFETCH(OptionalNumber, weight);
        QFETCH(OptionalNumber, storedWhr);
        QFETCH(OptionalNumber, waist);
        QFETCH(OptionalNumber, storedBmr);
        QFETCH(OptionalNumber, bmi);
        QFETCH(OptionalNumber, whr);
        QFETCH(OptionalNumber, bmr);
        StoredSessionValues session;
        // Height 175 and hip 90 are fixed for every row; only the stored indices, weight and waist
        // vary.
        session.bmi = storedBmi;
        session.weightKg = weight;
        session.heightCm = 175;
        session.whr = storedWhr;
        session.waistCm = waist;
        session.hipCm = 90;
        session.bmrKcal = storedBmr;
        const DerivedIndices derived = derivedIndices(session);
        const std::pair<OptionalNumber, OptionalNumber> pairs[] = { { derived.bmi, bmi },
                                                                    { derived.whr, whr },
                                                                    { derived.bmrKcal, bmr } };
        // Each pair is (derived, expected). An empty expectation only requires the derived value
        // to be empty too.
        for (const auto &[actual, expected] : pairs) {
            QCOMPARE(actual.has_value(), expected.has_value());
            if (expected)
                COMPARE_PRINTED(*actual, *expected, 9);
        }
        // Surface area and ponderal index follow the same rule from weight and height.
        QCOMPARE(derived.bsaM2.has_value(), weight.has_value());
        QCOMPARE(derived.ponderalIndex.has_value(), weight.has_value());
        if (weight) {
            COMPARE_PRINTED(*derived.bsaM2, 1.848, 3);
            COMPARE_PRINTED(*derived.ponderalIndex, 42.462, 3);
        }
    }

    void ageBetween_data()
    {
        QTest::addColumn<std::optional<QString>>("birth");
        QTest::addColumn<QString>("at");
        QTest::addColumn<OptionalNumber>("years");
        // One day in years, taking a mean calendar year of 365.2425 days.
        const double day = 1 / 365.2425;
        QTest::newRow("plain dates, leap year") << std::optional(QStringLiteral("2000-01-01"))
                                                << QStringLiteral("2001-01-01") << OptionalNumber(366 * day);
        QTest::newRow("plain date is midnight UTC")
            << std::optional(QStringLiteral("2000-01-01")) << QStringLiteral("2000-01-02T12:00:00Z")
            << OptionalNumber(1.5 * day);
        QTest::newRow("offset instant") << std::optional(QStringLiteral("2000-01-01"))
                                        << QStringLiteral("2000-01-01T06:00:00+06:00") << OptionalNumber(0);
        QTest::newRow("birth after the instant")
            << std::optional(QStringLiteral("2030-05-01")) << QStringLiteral("2024-05-01T10:00:00Z")
            << OptionalNumber();
        QTest::newRow("missing birth")
            << std::optional<QString>() << QStringLiteral("2024-05-01") << OptionalNumber();
        // February 30 does not parse as a date, so there is no result.
        QTest::newRow("unreadable birth") << std::optional(QStringLiteral("1990-02-30"))
                                          << QStringLiteral("2024-05-01") << OptionalNumber();
        QTest::newRow("unreadable instant")
            << std::optional(QStringLiteral("1990-02-01")) << QStringLiteral("yesterday") << OptionalNumber();
    }
    void ageBetween()
    {
        QFETCH(std::optional<QString>, birth);
        QFETCH(QString, at);
        QFETCH(OptionalNumber, years);
        const OptionalNumber actual = ageYearsBetween(birth, at);
        QCOMPARE(actual.has_value(), years.has_value());
        if (years)
            COMPARE_PRINTED(*actual, *years, 12);
    }

    void phantomScores()
    {
        // Entries are looked up by name and return a null pointer for unknown names, as the
        // lowerBack check shows.
        const PhantomEntry *sum6 = phantomEntry(u"sum6Skinfolds");
        const PhantomEntry *adipose = phantomEntry(u"adipose");
        QVERIFY(sum6 && adipose && !phantomEntry(u"lowerBack"));
        // The Phantom's own values score zero; a taller person is scaled down by stature^d.
        COMPARE_PRINTED(phantomZ(116.41, 170.18, *sum6), 0.0, 12);
        // One standard deviation (34.79) above the Phantom value scores exactly z = 1 at Phantom
        // stature.
        COMPARE_PRINTED(phantomZ(116.41 + 34.79, 170.18, *sum6), 1.0, 12);
        // For this entry the exponent is 1: 70 × 170.18 / 178.
        COMPARE_PRINTED(phantomAdjustedValue(70, 178, *sum6), 70 * 170.18 / 178, 12);
        // The head is left unchanged by stature, which means a scaling exponent of 0.
        COMPARE_PRINTED(phantomAdjustedValue(57, 178, *phantomEntry(u"head")), 57.0, 12);
        // The adipose mass at z = 0 scales with the cube of stature: 25.6 × (178 / 170.18)³.
        COMPARE_PRINTED(phantomValue(0, 178, *adipose), 25.6 * std::pow(178 / 170.18, 3), 12);
        const double z = phantomZ(20, 160, *adipose);
        // Turning a value into a z-score and back at the same stature must return the original 20.
        COMPARE_PRINTED(phantomValue(z, 160, *adipose), 20.0, 12);
        // The residual entries scale by sitting height, not stature.
        QString message;
        // Asking for a stature-based score on a residual entry throws an error of plain type
        // "Error".
        CAPTURE_ERROR(phantomZ(9, 178, *phantomEntry(u"residual")), QStringLiteral("Error"), message);
    }

    void formulaKeys()
    {
        // There are eight keys in all, and the first is the basic formula.
        QCOMPARE(kFormulaKeys.size(), std::size_t(8));
        QCOMPARE(kFormulaKeys.front(), formula::kBasic);
        // The default formula keys are the whole list minus its first entry, in the same order.
        QVERIFY(std::equal(kDefaultFormulaKeys.begin(), kDefaultFormulaKeys.end(), kFormulaKeys.begin() + 1));
    }

    void normalizedDefaultFormula_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("normalized");
        // Any stored value that is not an exact known key falls back to "kerr5": null, empty,
        // unknown or wrong case.
        QTest::newRow("null") << std::optional<QString>() << QStringLiteral("kerr5");
        QTest::newRow("empty") << std::optional(QString()) << QStringLiteral("kerr5");
        QTest::newRow("unknown") << std::optional(QStringLiteral("siri")) << QStringLiteral("kerr5");
        QTest::newRow("wrong case") << std::optional(QStringLiteral("Faulkner")) << QStringLiteral("kerr5");
        // Known keys, basic included, pass through unchanged.
        QTest::newRow("parrillo") << std::optional(QStringLiteral("parrillo")) << QStringLiteral("parrillo");
        QTest::newRow("basic") << std::optional(QStringLiteral("basic")) << QStringLiteral("basic");
    }
    void normalizedDefaultFormula()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, normalized);
        QCOMPARE(normalizeDefaultFormula(stored), normalized);
    }

    // English texts of the keys:
    // implausibleValues: "Some measurements produce an impossible result. Check for zeros or typos in
    //   the skinfolds, girths and breadths before saving."
    // ageBelowFormulaMinimum: "This formula is only validated from age 16. Choose another formula, or
    //   “Basic” to save weight and height only."
    // needsMoreData: "This formula needs more measurements than entered. Fill the required fields, or
    //   choose “Basic” to save weight and height only."
    void userMessages_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("key");
        const QString implausible = QStringLiteral("anthropometry.isak.implausibleValues");
        const QString age = QStringLiteral("anthropometry.isak.ageBelowFormulaMinimum");
        const QString more = QStringLiteral("anthropometry.isak.needsMoreData");
        // The kind number selects the switch case in userMessages that throws.
        QTest::newRow("range") << 0 << implausible;
        QTest::newRow("kerr raw sum") << 1 << implausible;
        QTest::newRow("age") << 2 << age;
        QTest::newRow("formula sites") << 3 << more;
        QTest::newRow("kerr input") << 4 << more;
        QTest::newRow("somatotype") << 5 << more;
        QTest::newRow("plain error") << 6 << more;
        QTest::newRow("foreign exception") << 7 << more;
        QTest::newRow("not an exception") << 8 << more;
    }
    // Range errors and the Kerr raw-sum failure map to implausibleValues, and the age check maps
    // to ageBelowFormulaMinimum. Every other failure maps to needsMoreData, including a
    // standard-library exception and a thrown int.
    void userMessages()
    {
        QFETCH(int, kind);
        QFETCH(QString, key);
        MeasurementInput man = workedMan();
        std::exception_ptr thrown;
        try {
            switch (kind) {
            case 0:
                bmi(0, 170);
                break;
            case 1:
                // A zero sitting height makes the Kerr raw mass sum fail, as the impossible-mass
                // test in the Kerr suite also shows.
                man.sittingHeightCm = 0;
                kerr5(man);
                break;
            case 2:
                // Age 15 is below the validated minimum of 16 named in the message.
                man.ageYears = 15;
                durninWomersley(man);
                break;
            case 3:
                // bareInput fills only sex, age, weight and height, so the skinfold and girth
                // formulas lack their sites.
                faulkner(bareInput(Sex::Male, 30, 70, 170));
                break;
            case 4:
                kerr5(bareInput(Sex::Male, 30, 70, 170));
                break;
            case 5:
                heathCarterSomatotype(bareInput(Sex::Male, 30, 70, 170));
                break;
            case 6:
                computeBodyFat(formula::kKerr5, man);
                break;
            case 7:
                throw std::out_of_range("index");
            default:
                // A non-exception value must still yield a key, which is why userMessageKey takes
                // an exception_ptr.
                throw 42;
            }
        } catch (...) {
            // current_exception keeps the thrown object alive after the catch block ends, so
            // userMessageKey can still inspect it.
            thrown = std::current_exception();
        }
        // Every case must throw; an empty pointer here means the call succeeded unexpectedly.
        QVERIFY(thrown);
        QCOMPARE(userMessageKey(thrown), key);
    }
};

// Builds a test executable that needs no GUI application object.
QTEST_GUILESS_MAIN(TestIndices)
#include "tst_indices.moc"
