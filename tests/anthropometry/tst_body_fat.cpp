/*
 * Tests the single-equation body-fat formulas, the computeBodyFat dispatcher, the
 * density-to-percentage step, and the site lists for each formula. Most cases build a subject
 * whose skinfold sites all hold one thickness through uniformSkinfolds, so a formula's sum is
 * simply sites × thickness and the expected percentage can be worked by hand. Failures are checked
 * by error name and message through CAPTURE_ERROR: missing sites, non-positive sums, age bands,
 * results outside 1–75 %, and keys that are not single equations.
 */
#include "anthropometry/body_fat.h"
#include "anthropometry/errors.h"
#include "worked_example.h"

#include <QTest>
#include <cmath>
#include <limits>

using namespace menvo::anthropometry;
using namespace menvo::anthropometry::test;

namespace {

// Every skinfold site at the same thickness.
MeasurementInput uniformSkinfolds(Sex sex, double ageYears, double mm)
{
    // Weight and height are fixed at 70 kg and 175 cm, so lean mass and the parrillo figures below
    // are all worked at 70 kg.
    MeasurementInput in = bareInput(sex, ageYears, 70, 175);
    in.skinfolds = { mm, mm, mm, mm, mm, mm, mm, mm, mm, mm };
    return in;
}

} // namespace

class TestBodyFat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void equations_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<Sex>("sex");
        QTest::addColumn<double>("siteMm");
        QTest::addColumn<double>("expectedPct");
        QTest::addColumn<int>("decimals");
        // Four sites of 10 mm: Σ4 = 40 → 40 × 0.153 + 5.783.
        QTest::newRow("faulkner Σ40") << QStringLiteral("faulkner") << Sex::Male << 10.0 << 11.903 << 3;
        // Six sites of 10 mm: Σ6 = 60.
        QTest::newRow("yuhasz6 man") << QStringLiteral("yuhasz6") << Sex::Male << 10.0 << 9.46 << 2;
        QTest::newRow("yuhasz6 woman") << QStringLiteral("yuhasz6") << Sex::Female << 10.0 << 13.14 << 2;
        // Age 30; Σ3 = 40, Σ7 = 70.
        QTest::newRow("jackson_pollock_3 man")
            << QStringLiteral("jackson_pollock_3") << Sex::Male << 40.0 / 3 << 12.12 << 2;
        QTest::newRow("jackson_pollock_3 woman")
            << QStringLiteral("jackson_pollock_3") << Sex::Female << 40.0 / 3 << 17.30 << 2;
        QTest::newRow("jackson_pollock_7 woman")
            << QStringLiteral("jackson_pollock_7") << Sex::Female << 10.0 << 15.66 << 2;
        // Eight sites of 10 mm at 70 kg: 80 × 27 / (70 × 2.20462).
        QTest::newRow("parrillo") << QStringLiteral("parrillo") << Sex::Male << 10.0 << 13.997 << 3;
    }
    void equations()
    {
        QFETCH(QString, formula);
        QFETCH(Sex, sex);
        QFETCH(double, siteMm);
        QFETCH(double, expectedPct);
        QFETCH(int, decimals);
        const BodyFatResult result = computeBodyFat(formula, uniformSkinfolds(sex, 30, siteMm));
        COMPARE_PRINTED(result.bodyFatPct, expectedPct, decimals);
        // Lean mass is checked as 70 × (1 − fat / 100), using the result's own percentage. At
        // 11.903 % that is 70 × 0.88097 ≈ 61.668 kg.
        COMPARE_PRINTED(result.leanMassKg, 70 * (1 - result.bodyFatPct / 100), 9);
        QCOMPARE(result.formula, formula);
    }

    void siri()
    {
        // 495 / 1.05 − 450 = 471.43 − 450 = 21.43, and 495 / 1.1 − 450 is exactly 0.
        COMPARE_PRINTED(siriPercent(1.05), 21.43, 2);
        COMPARE_PRINTED(siriPercent(1.1), 0.0, 9);
    }

    void durninWomersleyAgeBands_data()
    {
        QTest::addColumn<Sex>("sex");
        QTest::addColumn<double>("age");
        QTest::addColumn<double>("c"); // 0: no row, the age error
        QTest::addColumn<double>("m");
        // Tests the band edges. Below 16 there is no coefficient row, so the call fails with an
        // age error. 16.99 still uses the 16 row, and 17 starts the next band.
        QTest::newRow("man 15.9") << Sex::Male << 15.9 << 0.0 << 0.0;
        QTest::newRow("man 16.0") << Sex::Male << 16.0 << 1.1533 << 0.0643;
        QTest::newRow("woman 15.9") << Sex::Female << 15.9 << 0.0 << 0.0;
        QTest::newRow("woman 16.0") << Sex::Female << 16.0 << 1.1369 << 0.0598;
        QTest::newRow("man 16.99") << Sex::Male << 16.99 << 1.1533 << 0.0643;
        QTest::newRow("man 17") << Sex::Male << 17.0 << 1.1620 << 0.0630;
        QTest::newRow("man 29.99") << Sex::Male << 29.99 << 1.1631 << 0.0632;
        QTest::newRow("man 49.99") << Sex::Male << 49.99 << 1.1620 << 0.0700;
        QTest::newRow("man 50") << Sex::Male << 50.0 << 1.1715 << 0.0779;
        QTest::newRow("woman 35") << Sex::Female << 35.0 << 1.1423 << 0.0632;
        QTest::newRow("woman 90") << Sex::Female << 90.0 << 1.1339 << 0.0645;
    }
    void durninWomersleyAgeBands()
    {
        QFETCH(Sex, sex);
        QFETCH(double, age);
        QFETCH(double, c);
        QFETCH(double, m);
        const MeasurementInput in = uniformSkinfolds(sex, age, 10); // Σ4 = 40
        if (c == 0) {
            QString message;
            CAPTURE_ERROR(durninWomersley(in), QStringLiteral("AnthropometryAgeError"), message);
            // The message must name the formula, give the age as QString::number prints it, and
            // state the "16 or over" rule.
            QVERIFY2(message.startsWith(QStringLiteral("durnin_womersley"))
                         && message.contains(QString::number(age))
                         && message.contains(QStringLiteral("16 or over")),
                     qPrintable(message));
            return;
        }
        // Rebuilds the density from the band's c and m at Σ4 = 40, then converts it as 495 / d −
        // 450. For a man of 16: 1.1533 − 0.0643 × 1.60206 = 1.05029, and 495 / 1.05029 − 450 ≈
        // 21.30.
        COMPARE_PRINTED(durninWomersley(in).bodyFatPct, 495 / (c - m * std::log10(40.0)) - 450, 9);
    }

    // The age is checked after the sites and the sum.
    void durninWomersleyChecksSitesBeforeAge()
    {
        // An age of 10 would fail on its own, so each call must fail earlier. The first fails on
        // the missing biceps; the second, with every site at 0, fails on the sum.
        MeasurementInput in = uniformSkinfolds(Sex::Male, 10, 10);
        in.skinfolds.biceps.reset();
        QString message;
        CAPTURE_ERROR(durninWomersley(in), QStringLiteral("AnthropometryFormulaError"), message);
        in = uniformSkinfolds(Sex::Male, 10, 0);
        CAPTURE_ERROR(durninWomersley(in), QStringLiteral("AnthropometryRangeError"), message);
    }

    void firstMissingSite_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<Sex>("sex");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QString>("message");
        // Each row clears the sites listed in `absent`. The message names only the first missing
        // site, in the order requiredSites lists them. For faulkner that order puts suprailiac
        // before abdominal, so clearing both reports suprailiac.
        QTest::newRow("faulkner") << QStringLiteral("faulkner") << Sex::Male
                                  << QStringList { QStringLiteral("abdominal"), QStringLiteral("suprailiac") }
                                  << QStringLiteral("faulkner requires: suprailiac");
        QTest::newRow("yuhasz6") << QStringLiteral("yuhasz6") << Sex::Female
                                 << QStringList { QStringLiteral("medialCalf") }
                                 << QStringLiteral("yuhasz6 requires: medialCalf");
        QTest::newRow("durnin_womersley")
            << QStringLiteral("durnin_womersley") << Sex::Male
            << QStringList { QStringLiteral("subscapular"), QStringLiteral("biceps") }
            << QStringLiteral("durnin_womersley requires: biceps");
        QTest::newRow("jackson_pollock_7")
            << QStringLiteral("jackson_pollock_7") << Sex::Male
            << QStringList { QStringLiteral("frontThigh"), QStringLiteral("midaxillary") }
            << QStringLiteral("jackson_pollock_7 requires: midaxillary");
        QTest::newRow("parrillo") << QStringLiteral("parrillo") << Sex::Male
                                  << QStringList { QStringLiteral("medialCalf") }
                                  << QStringLiteral("parrillo requires: medialCalf");
        // A missing site names the whole trio of the patient's sex, whatever else was entered.
        QTest::newRow("jackson_pollock_3 woman without triceps")
            << QStringLiteral("jackson_pollock_3") << Sex::Female
            << QStringList { QStringLiteral("triceps"), QStringLiteral("suprailiac") }
            << QStringLiteral("jackson_pollock_3 requires: triceps + suprailiac + frontThigh");
        QTest::newRow("jackson_pollock_3 man without chest")
            << QStringLiteral("jackson_pollock_3") << Sex::Male << QStringList { QStringLiteral("chest") }
            << QStringLiteral("jackson_pollock_3 requires: chest + abdominal + frontThigh");
    }
    void firstMissingSite()
    {
        QFETCH(QString, formula);
        QFETCH(Sex, sex);
        QFETCH(QStringList, absent);
        QFETCH(QString, message);
        MeasurementInput in = uniformSkinfolds(sex, 30, 10);
        // Member pointers let one loop clear whichever sites a row names; the strings in `absent`
        // must match these names.
        const std::pair<const char *, Site Skinfolds::*> sites[] = {
            { "triceps", &Skinfolds::triceps },        { "subscapular", &Skinfolds::subscapular },
            { "biceps", &Skinfolds::biceps },          { "suprailiac", &Skinfolds::suprailiac },
            { "abdominal", &Skinfolds::abdominal },    { "frontThigh", &Skinfolds::frontThigh },
            { "medialCalf", &Skinfolds::medialCalf },  { "chest", &Skinfolds::chest },
            { "midaxillary", &Skinfolds::midaxillary }
        };
        for (const auto &[name, member] : sites) {
            if (absent.contains(QLatin1String(name)))
                (in.skinfolds.*member).reset();
        }
        QString thrown;
        CAPTURE_ERROR(computeBodyFat(formula, in), QStringLiteral("AnthropometryFormulaError"), thrown);
        QCOMPARE(thrown, message);
    }

    void sumMustBePositive_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<double>("siteMm");
        QTest::addColumn<QString>("label");
        // Each label gives the formula's sum size, such as Σ4 or Σ6; parrillo's label uses a plain
        // Σ. Zero, negative and infinite sums all fail as range errors.
        QTest::newRow("faulkner zero")
            << QStringLiteral("faulkner") << 0.0 << QStringLiteral("faulkner: Σ4 skinfolds");
        QTest::newRow("yuhasz6 negative")
            << QStringLiteral("yuhasz6") << -1.0 << QStringLiteral("yuhasz6: Σ6 skinfolds");
        QTest::newRow("durnin_womersley zero")
            << QStringLiteral("durnin_womersley") << 0.0 << QStringLiteral("durnin_womersley: Σ4 skinfolds");
        QTest::newRow("jackson_pollock_3 zero") << QStringLiteral("jackson_pollock_3") << 0.0
                                                << QStringLiteral("jackson_pollock_3: Σ3 skinfolds");
        QTest::newRow("jackson_pollock_7 infinite")
            << QStringLiteral("jackson_pollock_7") << std::numeric_limits<double>::infinity()
            << QStringLiteral("jackson_pollock_7: Σ7 skinfolds");
        QTest::newRow("parrillo zero")
            << QStringLiteral("parrillo") << 0.0 << QStringLiteral("parrillo: Σ skinfolds");
    }
    void sumMustBePositive()
    {
        QFETCH(QString, formula);
        QFETCH(double, siteMm);
        QFETCH(QString, label);
        QString message;
        CAPTURE_ERROR(computeBodyFat(formula, uniformSkinfolds(Sex::Male, 30, siteMm)),
                      QStringLiteral("AnthropometryRangeError"), message);
        QVERIFY2(message.startsWith(label), qPrintable(message));
    }

    void parrilloChecksBodyWeight()
    {
        MeasurementInput in = uniformSkinfolds(Sex::Male, 30, 10);
        // The parrillo figure divides by body weight, so a zero weight must be refused. The
        // message names "body weight" rather than the sum.
        in.weightKg = 0;
        QString message;
        CAPTURE_ERROR(parrillo(in), QStringLiteral("AnthropometryRangeError"), message);
        QVERIFY2(message.startsWith(QStringLiteral("parrillo: body weight")), qPrintable(message));
    }

    void plausibleRange_data()
    {
        QTest::addColumn<double>("pct");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("shown"); // the value as the message gives it
        // Both bounds are inclusive: 1 and 75 pass, while 0.99 and 75.01 fail. The message rounds
        // to one decimal, so 0.99 shows as "1.0%".
        QTest::newRow("1 %") << 1.0 << true << QString();
        QTest::newRow("75 %") << 75.0 << true << QString();
        QTest::newRow("0.99 %") << 0.99 << false << QStringLiteral("1.0%");
        QTest::newRow("75.01 %") << 75.01 << false << QStringLiteral("75.0%");
        QTest::newRow("-1440 %") << -1440.0 << false << QStringLiteral("-1440.0%");
        // NaN and infinity also fail. Their empty `shown` string matches any message, so only the
        // prefix and the "1-75%" text are checked.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false << QString();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << false << QString();
    }
    void plausibleRange()
    {
        QFETCH(double, pct);
        QFETCH(bool, accepted);
        QFETCH(QString, shown);
        if (accepted) {
            // An accepted value must return without throwing. An exception here fails the test.
            checkBodyFatPct(formula::kFaulkner, pct);
            return;
        }
        QString message;
        CAPTURE_ERROR(checkBodyFatPct(formula::kFaulkner, pct), QStringLiteral("AnthropometryRangeError"),
                      message);
        QVERIFY2(message.startsWith(QStringLiteral("faulkner:")) && message.contains(shown)
                     && message.contains(QStringLiteral("1-75%")),
                 qPrintable(message));
    }

    // Results just outside the range, produced by the formulas themselves.
    void formulaResultsOutsideRangeFail_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<double>("siteMm");
        QTest::addColumn<double>("ageYears");
        // Parrillo at 70 kg, eight sites: Σ = pct × 70 × 2.20462 / 27.
        QTest::newRow("parrillo 0.99 %")
            << QStringLiteral("parrillo") << 0.99 * 70 * 2.20462 / 27 / 8 << 30.0;
        QTest::newRow("parrillo 75.01 %")
            << QStringLiteral("parrillo") << 75.01 * 70 * 2.20462 / 27 / 8 << 30.0;
        // At 114 mm per site, Σ4 = 456, and 456 × 0.153 + 5.783 = 75.551, just above 75.
        QTest::newRow("faulkner above 75 %") << QStringLiteral("faulkner") << 114.0 << 30.0;
        // A very old age drives the density below zero: a large negative fat.
        QTest::newRow("jackson_pollock_7 negative density")
            << QStringLiteral("jackson_pollock_7") << 10.0 << 5000.0;
        // c − m × log10(Σ) < 0 for an absurd sum.
        QTest::newRow("durnin_womersley negative density")
            << QStringLiteral("durnin_womersley") << 1e30 << 30.0;
    }
    void formulaResultsOutsideRangeFail()
    {
        QFETCH(QString, formula);
        QFETCH(double, siteMm);
        QFETCH(double, ageYears);
        QString message;
        CAPTURE_ERROR(computeBodyFat(formula, uniformSkinfolds(Sex::Male, ageYears, siteMm)),
                      QStringLiteral("AnthropometryRangeError"), message);
        // The range failure on the result starts with the key followed by ": body fat". This keeps
        // it distinct from the sum and weight messages tested above.
        QVERIFY2(message.startsWith(formula + QStringLiteral(": body fat")), qPrintable(message));
    }

    void parrilloJustInsideRangePasses()
    {
        // The same parrillo inversion at 1.01 % must give back 1.01 to 9 decimals. This confirms
        // that the site thicknesses in the out-of-range rows produce the intended percentages.
        const double low =
            computeBodyFat(formula::kParrillo, uniformSkinfolds(Sex::Male, 30, 1.01 * 70 * 2.20462 / 27 / 8))
                .bodyFatPct;
        COMPARE_PRINTED(low, 1.01, 9);
    }

    void dispatcherRefusesNonSingleEquations_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("message");
        // kerr5 and basic are known keys that are not single equations, so they get their own
        // message. A key the dispatcher does not know gets the unknown-formula message. All three
        // share the error name Error.
        QTest::newRow("kerr5") << QStringLiteral("kerr5")
                               << QStringLiteral("kerr5 is not a single-equation body-fat formula");
        QTest::newRow("basic") << QStringLiteral("basic")
                               << QStringLiteral("basic is not a single-equation body-fat formula");
        QTest::newRow("unknown") << QStringLiteral("siri")
                                 << QStringLiteral("Unknown body-fat formula: siri");
    }
    void dispatcherRefusesNonSingleEquations()
    {
        QFETCH(QString, formula);
        QFETCH(QString, message);
        QString thrown;
        CAPTURE_ERROR(computeBodyFat(formula, workedMan()), QStringLiteral("Error"), thrown);
        QCOMPARE(thrown, message);
    }

    void requiredSitesByFormula_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<std::optional<Sex>>("sex");
        QTest::addColumn<QString>("skinfolds");
        QTest::addColumn<QString>("perimeters");
        QTest::addColumn<QString>("diameters");
        // `none` means no sex is given, which changes the answer only for jackson_pollock_3.
        const std::optional<Sex> none;
        QTest::newRow("basic") << QStringLiteral("basic") << none << QString() << QString() << QString();
        QTest::newRow("unknown") << QStringLiteral("nope") << none << QString() << QString() << QString();
        QTest::newRow("kerr5")
            << QStringLiteral("kerr5") << none
            << QStringLiteral("triceps subscapular supraespinal abdominal frontThigh medialCalf")
            << QStringLiteral("head armRelaxed armFlexedTensed forearm chestMesosternal waist "
                              "thighUpper calfMax")
            << QStringLiteral("biacromial chestTransverse chestAnteroposterior biiliocristal "
                              "humerusBiepicondylar femurBiepicondylar");
        QTest::newRow("faulkner") << QStringLiteral("faulkner") << none
                                  << QStringLiteral("triceps subscapular suprailiac abdominal") << QString()
                                  << QString();
        QTest::newRow("yuhasz6") << QStringLiteral("yuhasz6") << std::optional(Sex::Female)
                                 << QStringLiteral(
                                        "triceps subscapular suprailiac abdominal frontThigh medialCalf")
                                 << QString() << QString();
        QTest::newRow("durnin_womersley")
            << QStringLiteral("durnin_womersley") << none
            << QStringLiteral("biceps triceps subscapular suprailiac") << QString() << QString();
        // Without a sex, jackson_pollock_3 lists the same trio as for a man; a woman gets the
        // triceps, suprailiac and frontThigh trio.
        QTest::newRow("jackson_pollock_3 no sex")
            << QStringLiteral("jackson_pollock_3") << none << QStringLiteral("chest abdominal frontThigh")
            << QString() << QString();
        QTest::newRow("jackson_pollock_3 man")
            << QStringLiteral("jackson_pollock_3") << std::optional(Sex::Male)
            << QStringLiteral("chest abdominal frontThigh") << QString() << QString();
        QTest::newRow("jackson_pollock_3 woman")
            << QStringLiteral("jackson_pollock_3") << std::optional(Sex::Female)
            << QStringLiteral("triceps suprailiac frontThigh") << QString() << QString();
        QTest::newRow("jackson_pollock_7")
            << QStringLiteral("jackson_pollock_7") << none
            << QStringLiteral("chest midaxillary triceps subscapular abdominal "
                              "suprailiac frontThigh")
            << QString() << QString();
        QTest::newRow("parrillo") << QStringLiteral("parrillo") << none
                                  << QStringLiteral(
                                         "chest abdominal frontThigh biceps triceps subscapular suprailiac "
                                         "medialCalf")
                                  << QString() << QString();
    }
    void requiredSitesByFormula()
    {
        QFETCH(QString, formula);
        QFETCH(std::optional<Sex>, sex);
        QFETCH(QString, skinfolds);
        QFETCH(QString, perimeters);
        QFETCH(QString, diameters);
        // Each list is joined with spaces, so the order of the sites is part of the comparison.
        // basic and an unknown key both answer empty lists rather than failing.
        const RequiredSites sites = requiredSites(formula, sex);
        QCOMPARE(sites.skinfolds.join(QLatin1Char(' ')), skinfolds);
        QCOMPARE(sites.perimeters.join(QLatin1Char(' ')), perimeters);
        QCOMPARE(sites.diameters.join(QLatin1Char(' ')), diameters);
    }
};

// Runs the test class with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestBodyFat)
#include "tst_body_fat.moc"
