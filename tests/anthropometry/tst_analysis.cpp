/*
 * Checks analyze() against a worked example and against its rules for which parts it fills and
 * when it fails. initTestCase runs the worked subject once under the kerr5, jackson_pollock_7 and
 * durnin_womersley keys and stores each figure in worked_ under a text label. workedExample looks
 * each label up by its data row's name, so row names and stored labels must match exactly. The
 * other tests build inputs with workedMan or bareInput and check which optional parts of
 * AnalysisResult are present. Where a failure is expected, they check the error name and message
 * that CAPTURE_ERROR catches.
 */
#include "anthropometry/analysis.h"
#include "anthropometry/errors.h"
#include "anthropometry/kerr.h"
#include "worked_example.h"

#include <QHash>
#include <QTest>
#include <limits>

using namespace menvo::anthropometry;
using namespace menvo::anthropometry::test;

class TestAnalysis : public QObject
{
    Q_OBJECT
private:
    // Maps a label to a computed value. initTestCase fills it once and workedExample reads it. The
    // keys are the row names of workedExample_data.
    QHash<QString, double> worked_;

private Q_SLOTS:
    void initTestCase()
    {
        const MeasurementInput man = workedMan();
        // The unscaled component masses. In the rows below, their sum of 79.91 kg differs from the
        // 75 kg body mass, and each scaled kg figure equals raw × 75 / 79.91; for adipose, 19.77 ×
        // 75 / 79.91 ≈ 18.56.
        const KerrRawMasses raw = kerr5RawMasses(man);
        worked_[QStringLiteral("raw skin")] = raw.skin;
        worked_[QStringLiteral("raw adipose")] = raw.adipose;
        worked_[QStringLiteral("raw muscle")] = raw.muscle;
        worked_[QStringLiteral("raw residual")] = raw.residual;
        worked_[QStringLiteral("raw bone")] = raw.bone;
        worked_[QStringLiteral("raw sum")] = raw.sum();

        const AnalysisResult kerr = analyze(man, formula::kKerr5);
        // Under kerr5 the result carries the kerr5 and somatotype parts but no single-equation
        // body fat. A failed check in initTestCase skips every test function of the class.
        QVERIFY(kerr.kerr5 && !kerr.bodyFat && kerr.somatotype);
        const Kerr5Result &k = *kerr.kerr5;
        // Pairs each component with its label prefix, so each yields two entries such as "adipose
        // kg" and "adipose %". In the rows, adipose 18.56 kg out of 75 kg gives 24.74 %.
        const std::pair<const char *, MassComponent> components[] = { { "adipose", k.adipose },
                                                                      { "muscle", k.muscle },
                                                                      { "residual", k.residual },
                                                                      { "bone", k.bone },
                                                                      { "skin", k.skin } };
        for (const auto &[name, component] : components) {
            worked_[QLatin1String(name) + QStringLiteral(" kg")] = component.kg;
            worked_[QLatin1String(name) + QStringLiteral(" %")] = component.pct;
        }
        worked_[QStringLiteral("total kg")] = k.totalKg;
        worked_[QStringLiteral("endomorph")] = kerr.somatotype->endomorph;
        worked_[QStringLiteral("mesomorph")] = kerr.somatotype->mesomorph;
        worked_[QStringLiteral("ectomorph")] = kerr.somatotype->ectomorph;
        worked_[QStringLiteral("chart x")] = kerr.somatotype->x;
        worked_[QStringLiteral("chart y")] = kerr.somatotype->y;
        worked_[QStringLiteral("bmi")] = kerr.basics.bmi;
        worked_[QStringLiteral("surface area")] = kerr.basics.bsaM2;
        worked_[QStringLiteral("harris-benedict")] = kerr.bmr.harrisBenedict;

        // Under single-equation keys, the result holds bodyFat and no kerr5 part, and
        // bodyFat->formula echoes the key string.
        const AnalysisResult jp7 = analyze(man, formula::kJacksonPollock7);
        QVERIFY(jp7.bodyFat && !jp7.kerr5);
        QCOMPARE(jp7.bodyFat->formula, QStringLiteral("jackson_pollock_7"));
        worked_[QStringLiteral("jackson-pollock 7")] = jp7.bodyFat->bodyFatPct;
        worked_[QStringLiteral("jackson-pollock 7 lean")] = jp7.bodyFat->leanMassKg;
        const AnalysisResult dw = analyze(man, formula::kDurninWomersley);
        QVERIFY(dw.bodyFat);
        worked_[QStringLiteral("durnin-womersley")] = dw.bodyFat->bodyFatPct;
    }

    void workedExample_data()
    {
        QTest::addColumn<double>("expected");
        QTest::addColumn<int>("decimals");
        // Each row holds the expected value and the number of decimals used to compare it. A row's
        // name must equal a label stored by initTestCase.
        const std::pair<const char *, std::pair<double, int>> rows[] = {
            { "raw skin", { 3.98, 2 } },
            { "raw adipose", { 19.77, 2 } },
            { "raw muscle", { 37.82, 2 } },
            { "raw residual", { 9.19, 2 } },
            { "raw bone", { 9.15, 2 } },
            { "raw sum", { 79.91, 2 } },
            { "adipose kg", { 18.56, 2 } },
            { "adipose %", { 24.74, 2 } },
            { "muscle kg", { 35.50, 2 } },
            { "muscle %", { 47.33, 2 } },
            { "residual kg", { 8.62, 2 } },
            { "residual %", { 11.49, 2 } },
            { "bone kg", { 8.59, 2 } },
            { "bone %", { 11.45, 2 } },
            { "skin kg", { 3.74, 2 } },
            { "skin %", { 4.98, 2 } },
            // The scaled masses add up to body mass.
            { "total kg", { 75, 9 } },
            { "endomorph", { 3.02, 2 } },
            { "mesomorph", { 5.41, 2 } },
            { "ectomorph", { 2.32, 2 } },
            { "chart x", { -0.70, 2 } },
            { "chart y", { 5.48, 2 } },
            { "jackson-pollock 7", { 12.02, 2 } },
            // 75 × (1 − 12.02 %)
            { "jackson-pollock 7 lean", { 65.98, 2 } },
            { "durnin-womersley", { 18.63, 2 } },
            { "bmi", { 23.67, 2 } },
            { "surface area", { 1.927, 3 } },
            { "harris-benedict", { 1785.6, 1 } },
        };
        for (const auto &[name, value] : rows)
            QTest::newRow(name) << value.first << value.second;
    }
    void workedExample()
    {
        QFETCH(double, expected);
        QFETCH(int, decimals);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        // A row whose name matches no label fails here, with the name as the message. Without this
        // check it would be compared against the 0 that value() returns for a missing key.
        QVERIFY2(worked_.contains(name), qPrintable(name));
        // The row's decimal count is passed to COMPARE_PRINTED as the comparison's precision:
        // 1785.6 is checked to 1 decimal, "total kg" to 9.
        COMPARE_PRINTED(worked_.value(name), expected, decimals);
    }

    void formulaPartMatchesFormula_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<bool>("hasKerr");
        QTest::addColumn<bool>("hasBodyFat");
        // The expected shape for each key: only kerr5 yields the kerr5 part, and every key other
        // than kerr5 and basic yields bodyFat.
        for (const auto key : kFormulaKeys) {
            QTest::newRow(key.toUtf8().constData()) << key.toString() << (key == formula::kKerr5)
                                                    << (key != formula::kKerr5 && key != formula::kBasic);
        }
    }
    void formulaPartMatchesFormula()
    {
        QFETCH(QString, formula);
        QFETCH(bool, hasKerr);
        QFETCH(bool, hasBodyFat);
        const AnalysisResult result = analyze(workedMan(), formula);
        QCOMPARE(result.kerr5.has_value(), hasKerr);
        QCOMPARE(result.bodyFat.has_value(), hasBodyFat);
        if (hasBodyFat)
            QCOMPARE(result.bodyFat->formula, formula);
        // The worked subject carries every somatotype input, so a somatotype is expected under
        // every key, basic included.
        QVERIFY(result.somatotype.has_value());
        QVERIFY(!result.basics.whr.has_value()); // the worked man has no hip girth
    }

    // Without the flexed arm girth (needed by nothing but the somatotype) every formula still
    // succeeds and only the somatotype is left out.
    void missingSomatotypeInputIsDroppedSilently_data()
    {
        QTest::addColumn<QString>("formula");
        for (const auto key : kFormulaKeys)
            QTest::newRow(key.toUtf8().constData()) << key.toString();
    }
    void missingSomatotypeInputIsDroppedSilently()
    {
        QFETCH(QString, formula);
        MeasurementInput man = workedMan();
        // Only the flexed arm girth is cleared, so the chosen formula's own part must still
        // appear. The last check expects false just for basic, which has neither a kerr5 nor a
        // bodyFat part.
        man.perimeters.armFlexedTensed.reset();
        const AnalysisResult result = analyze(man, formula);
        QVERIFY(!result.somatotype.has_value());
        QCOMPARE(result.kerr5.has_value() || result.bodyFat.has_value(), formula != formula::kBasic);
    }

    // The selected formula never yields a partial result: its own failure fails the analysis.
    void formulaErrorsPropagate_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("errorName");
        QTest::addColumn<QString>("message");
        // The kerr5 message nests the failing component's own message after an outer prefix. It
        // names all six adipose sites joined by " + ".
        QTest::newRow("kerr5") << QStringLiteral("kerr5") << QStringLiteral("KerrInputError")
                               << QStringLiteral(
                                      "Kerr 5-component fractionation requires: Kerr adipose requires "
                                      "triceps + subscapular + supraespinal + abdominal + frontThigh + "
                                      "medialCalf");
        QTest::newRow("faulkner") << QStringLiteral("faulkner") << QStringLiteral("AnthropometryFormulaError")
                                  << QStringLiteral("faulkner requires: triceps");
        QTest::newRow("parrillo") << QStringLiteral("parrillo") << QStringLiteral("AnthropometryFormulaError")
                                  << QStringLiteral("parrillo requires: chest");
        // An unknown key fails with the plain error name Error, not with a formula error.
        QTest::newRow("unknown key") << QStringLiteral("kerr6") << QStringLiteral("Error")
                                     << QStringLiteral("Unknown body-fat formula: kerr6");
    }
    void formulaErrorsPropagate()
    {
        QFETCH(QString, formula);
        QFETCH(QString, errorName);
        QFETCH(QString, message);
        QString thrown;
        // The bare female subject has only sex, age, weight and height, so each key fails on the
        // first input it lacks and the message is compared in full.
        CAPTURE_ERROR(analyze(bareInput(Sex::Female, 40, 60, 165), formula), errorName, thrown);
        QCOMPARE(thrown, message);
        // `basic` needs weight and height only.
        QVERIFY(!analyze(bareInput(Sex::Female, 40, 60, 165), formula::kBasic).somatotype);
    }

    void invalidBodyMeasuresFailBasic_data()
    {
        QTest::addColumn<double>("weight");
        QTest::addColumn<double>("height");
        QTest::addColumn<QString>("input");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // Each row names the input the message must mention. Zero, negative, NaN and infinite
        // values are all refused as basic range errors.
        QTest::newRow("zero weight") << 0.0 << 170.0 << QStringLiteral("weightKg");
        QTest::newRow("negative weight") << -70.0 << 170.0 << QStringLiteral("weightKg");
        QTest::newRow("NaN weight") << nan << 170.0 << QStringLiteral("weightKg");
        QTest::newRow("zero height") << 70.0 << 0.0 << QStringLiteral("heightCm");
        QTest::newRow("infinite height") << 70.0 << inf << QStringLiteral("heightCm");
        // Each positive and finite, yet the BMI overflows or the height's square underflows.
        QTest::newRow("height too small to square") << 70.0 << 1785e-324 << QStringLiteral("heightCm");
        // A 1 cm height is 0.01 m, and 1e308 / 0.0001 is 1e312, which is beyond the largest
        // double.
        QTest::newRow("weight too large for the quotient") << 1e308 << 1.0 << QStringLiteral("weightKg");
    }
    void invalidBodyMeasuresFailBasic()
    {
        QFETCH(double, weight);
        QFETCH(double, height);
        QFETCH(QString, input);
        QString message;
        CAPTURE_ERROR(analyze(bareInput(Sex::Male, 30, weight, height), formula::kBasic),
                      QStringLiteral("AnthropometryRangeError"), message);
        // The message must start with the "basic:" prefix and name the offending input.
        QVERIFY2(message.startsWith(QStringLiteral("basic:")) && message.contains(input),
                 qPrintable(message));
    }

    void waistHipRatio_data()
    {
        QTest::addColumn<std::optional<double>>("waist");
        QTest::addColumn<std::optional<double>>("hip");
        QTest::addColumn<QString>("failingInput"); // empty: succeeds
        QTest::addColumn<std::optional<double>>("whr");
        // A ratio appears only when both girths are given. A single girth is not an error; it
        // simply gives no ratio. With both given, 81 / 90 = 0.9.
        QTest::newRow("neither") << std::optional<double>() << std::optional<double>() << QString()
                                 << std::optional<double>();
        QTest::newRow("waist only") << std::optional<double>(80) << std::optional<double>() << QString()
                                    << std::optional<double>();
        QTest::newRow("both") << std::optional<double>(81) << std::optional<double>(90) << QString()
                              << std::optional<double>(0.9);
        // A zero or negative girth fails as a range error that names it, as waistCm or hipCm.
        QTest::newRow("zero waist") << std::optional<double>(0) << std::optional<double>(90)
                                    << QStringLiteral("waistCm") << std::optional<double>();
        QTest::newRow("negative hip") << std::optional<double>(80) << std::optional<double>(-90)
                                      << QStringLiteral("hipCm") << std::optional<double>();
    }
    void waistHipRatio()
    {
        QFETCH(std::optional<double>, waist);
        QFETCH(std::optional<double>, hip);
        QFETCH(QString, failingInput);
        QFETCH(std::optional<double>, whr);
        MeasurementInput in = bareInput(Sex::Male, 30, 70, 175);
        in.perimeters.waist = waist;
        in.perimeters.hip = hip;
        // A non-empty failingInput turns the row into an error case, and the return skips the
        // success checks.
        if (!failingInput.isEmpty()) {
            QString message;
            CAPTURE_ERROR(analyze(in, formula::kBasic), QStringLiteral("AnthropometryRangeError"), message);
            QVERIFY2(message.startsWith(QStringLiteral("basic:")) && message.contains(failingInput),
                     qPrintable(message));
            return;
        }
        const AnalysisResult result = analyze(in, formula::kBasic);
        // Presence is compared first, so *whr and *result.basics.whr are only read when a ratio is
        // expected.
        QCOMPARE(result.basics.whr.has_value(), whr.has_value());
        if (whr)
            COMPARE_PRINTED(*result.basics.whr, *whr, 9);
    }
};

// Runs the test class with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestAnalysis)
#include "tst_analysis.moc"
