// Repeated readings and measurement error: when a third reading is due (the tolerance edges
// exactly), the value readings give, the TEM of pairs and triplets against hand-worked examples,
// the smallest real difference, error carried through a formula, the accreditation levels, and
// the ages each formula was derived on.

#include "anthropometry/formula_validity.h"
#include "anthropometry/measurement_quality.h"
#include "worked_example.h"

#include <QRegularExpression>
#include <QTest>
#include <cmath>
#include <limits>

using namespace menvo::anthropometry;

using Readings = QList<double>;
using OptionalNumber = std::optional<double>;

class TestMeasurementQuality : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // In these rows, the percentage is the difference over the mean of the two readings: 1 over 20
    // is 5 %, and 0.5 over 10.25 is 4.9 %. A skinfold needs a third reading only beyond 5 %, and
    // any other site only beyond 1 %. Each edge itself still counts as within.
    void thirdReading_data()
    {
        QTest::addColumn<bool>("skinfold");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("second");
        QTest::addColumn<bool>("third");
        QTest::newRow("skinfold, equal") << true << 12.0 << 12.0 << false;
        QTest::newRow("skinfold, 4.9 %") << true << 10.0 << 10.5 << false;
        // Both orders of the same pair must agree, so the sign of the difference plays no part.
        QTest::newRow("skinfold, exactly 5 %") << true << 19.5 << 20.5 << false;
        QTest::newRow("skinfold, exactly 5 %, other order") << true << 20.5 << 19.5 << false;
        QTest::newRow("skinfold, 5.5 %") << true << 19.4 << 20.5 << true;
        QTest::newRow("girth, exactly 1 %") << false << 99.5 << 100.5 << false;
        QTest::newRow("girth, 1.1 %") << false << 99.4 << 100.5 << true;
        // 30 and 31 differ by 3.3 % of their mean. That is within a skinfold's bound but over the
        // 1 % for other sites, so the site kind decides.
        QTest::newRow("girth, within a skinfold's 5 %") << false << 30.0 << 31.0 << true;
    }

    void thirdReading()
    {
        QFETCH(bool, skinfold);
        QFETCH(double, first);
        QFETCH(double, second);
        QFETCH(bool, third);
        // Every row that is not a skinfold is checked as SiteKind::Other.
        QCOMPARE(needsThirdReading(skinfold ? SiteKind::Skinfold : SiteKind::Other, first, second), third);
    }

    // No readings give no value, one gives itself, two give their mean and three give their
    // median. Four readings, or any NaN, give no value.
    void siteValues_data()
    {
        QTest::addColumn<Readings>("readings");
        QTest::addColumn<OptionalNumber>("value");
        QTest::newRow("none") << Readings {} << OptionalNumber {};
        QTest::newRow("one") << Readings { 5.2 } << OptionalNumber { 5.2 };
        QTest::newRow("mean of two") << Readings { 10.0, 11.0 } << OptionalNumber { 10.5 };
        // Sorted, the readings are 10, 11, 12.4, so the value is 11 and not the mean 11.13; input
        // order does not matter.
        QTest::newRow("median of three") << Readings { 10.0, 12.4, 11.0 } << OptionalNumber { 11.0 };
        // With two equal readings the median is the shared 9, and the outlying 15 has no effect.
        QTest::newRow("median of three, two equal") << Readings { 9.0, 9.0, 15.0 } << OptionalNumber { 9.0 };
        QTest::newRow("four") << Readings { 1, 2, 3, 4 } << OptionalNumber {};
        // One NaN empties the whole site, even beside a valid reading.
        QTest::newRow("not a number")
            << Readings { std::numeric_limits<double>::quiet_NaN(), 1.0 } << OptionalNumber {};
    }

    void siteValues()
    {
        QFETCH(Readings, readings);
        QFETCH(OptionalNumber, value);
        QCOMPARE(siteValue(readings), value);
    }

    // Worked by hand from the definitions: pairs by sqrt(Σd² / 2N), triplets by the pooled
    // variance, and a relative TEM over the mean of every reading.
    void technicalErrors_data()
    {
        QTest::addColumn<QList<Readings>>("sites");
        QTest::addColumn<double>("tem");
        // Pairs and triplets pool on one scale because a pair's d²/2 is its own variance with one
        // degree of freedom: for 10 and 11 the squares about 10.5 sum to 0.5.
        QTest::addColumn<double>("relativePct");
        // d = 1, 0.5, 1: Σd² = 2.25, 2.25 / 6 = 0.375; mean 90.5 / 6.
        QTest::newRow("three pairs") << QList<Readings> { { 10, 11 }, { 20, 20.5 }, { 15, 14 } } << 0.612372
                                     << 4.060;
        // Squares about the mean 11: 1 + 0 + 1 over 2 degrees of freedom.
        QTest::newRow("one triplet") << QList<Readings> { { 10, 11, 12 } } << 1.0 << 9.091;
        // 0.5 (pair) + 2 (triplet) over 1 + 2 degrees of freedom; mean 54 / 5.
        QTest::newRow("a pair and a triplet")
            << QList<Readings> { { 10, 11 }, { 10, 11, 12 } } << 0.912871 << 8.453;
        // A single reading carries no error information and is left out.
        QTest::newRow("single readings left out")
            << QList<Readings> { { 7 }, { 10, 11 } } << 0.707107 << 6.734;
    }

    void technicalErrors()
    {
        QFETCH(QList<Readings>, sites);
        QFETCH(double, tem);
        QFETCH(double, relativePct);
        // The relative TEM is this TEM over the mean of the repeated readings. For the last row,
        // 0.707107 / 10.5 gives 6.734 %, so the single 7 stays out of the mean as well.
        const OptionalNumber absolute = technicalError(sites);
        const OptionalNumber relative = relativeTechnicalError(sites);
        // Every row has a repeated site, so both values must exist before they are dereferenced
        // below.
        QVERIFY(absolute && relative);
        COMPARE_PRINTED(*absolute, tem, 6);
        COMPARE_PRINTED(*relative, relativePct, 3);
    }

    void noRepeatsNoError()
    {
        QCOMPARE(technicalError({}), OptionalNumber {});
        // Sites of one reading each carry no repeat, just like an empty list.
        QCOMPARE(technicalError({ { 5 }, { 6 } }), OptionalNumber {});
        QCOMPARE(relativeTechnicalError({ { 0, 0 } }), OptionalNumber {}); // no mean to relate to
    }

    // Change is judged by its size against 1.96 × √2 × TEM, and only a size strictly greater
    // counts. A loss of 3 therefore counts. With zero TEM any nonzero change counts, and no change
    // does not.
    void smallestRealDifferences_data()
    {
        QTest::addColumn<double>("tem");
        QTest::addColumn<double>("change");
        QTest::addColumn<bool>("real");
        // 1.96 × √2 = 2.771859...
        QTest::newRow("just within") << 1.0 << 2.77 << false;
        QTest::newRow("just beyond") << 1.0 << 2.78 << true;
        QTest::newRow("a loss beyond") << 1.0 << -3.0 << true;
        QTest::newRow("no error: any change") << 0.0 << 0.01 << true;
        QTest::newRow("no error, no change") << 0.0 << 0.0 << false;
    }

    void smallestRealDifferences()
    {
        QFETCH(double, tem);
        QFETCH(double, change);
        QFETCH(bool, real);
        // Pins the factor on its own: a TEM of 1 gives 2.771859 whatever the row.
        COMPARE_PRINTED(smallestRealDifference(1.0), 2.771859, 6);
        QCOMPARE(isRealChange(change, smallestRealDifference(tem)), real);
    }

    // Each measure adds its partial derivative times its TEM in quadrature. For the sum each
    // derivative is 1, giving sqrt(3 × 0.5²) = 0.866025.
    void errorThroughAFormula()
    {
        const auto sum = [](const std::vector<double> &x) { return x[0] + x[1] + x[2]; };
        COMPARE_PRINTED(*propagatedTechnicalError(sum, { 10, 12, 8 }, { 0.5, 0.5, 0.5 }), 0.866025, 6);
        const auto product = [](const std::vector<double> &x) { return x[0] * x[1]; };
        // ∂/∂x = 3, ∂/∂y = 2: sqrt(0.3² + 0.2²).
        COMPARE_PRINTED(*propagatedTechnicalError(product, { 2, 3 }, { 0.1, 0.1 }), 0.360555, 6);
        // A measure without error adds none.
        COMPARE_PRINTED(*propagatedTechnicalError(product, { 2, 3 }, { 0.1, 0 }), 0.3, 6);
        const auto logarithm = [](const std::vector<double> &x) { return std::log10(x[0]); };
        // For log10 at 0.05 with an error of 0.1, the result is no value rather than a number.
        QCOMPARE(propagatedTechnicalError(logarithm, { 0.05 }, { 0.1 }), OptionalNumber {});
        // Three values but one error: the lengths disagree and no value is given.
        QCOMPARE(propagatedTechnicalError(sum, { 1, 2, 3 }, { 0.1 }), OptionalNumber {});
    }

    // Two sessions of one anthropometrist: the skinfold TEM in mm pooled over every repeated
    // skinfold, the relative TEM per kind as the mean of each site's own (pooled over sessions).
    void sessionsSummarized()
    {
        const SiteReadings triceps1 { QStringLiteral("triceps_mm"), SiteKind::Skinfold, { 10, 11 } };
        const SiteReadings subscapular1 { QStringLiteral("subscapular_mm"),
                                          SiteKind::Skinfold,
                                          { 20, 20.5 } };
        const SiteReadings arm1 { QStringLiteral("arm_right_cm"), SiteKind::Other, { 30, 30.2 } };
        // Read only once, calf enters no total.
        const SiteReadings calf1 { QStringLiteral("calf_mm"), SiteKind::Skinfold, { 7 } }; // no repeat
        const SiteReadings triceps2 { QStringLiteral("triceps_mm"), SiteKind::Skinfold, { 12, 12 } };
        const SiteReadings subscapular2 { QStringLiteral("subscapular_mm"), SiteKind::Skinfold, { 21, 22 } };

        const TemSummary one = summarizeTem({ triceps1, subscapular1, arm1, calf1 });
        // The arm counts as repeated although it is not a skinfold; the calf does not count.
        QCOMPARE(one.repeatedSites, 3);
        COMPARE_PRINTED(*one.skinfoldTemMm, 0.559017, 6); // sqrt((0.5 + 0.125) / 2)

        const TemSummary both = summarizeTem({ triceps1, subscapular1, arm1, calf1, triceps2, subscapular2 });
        // The same site in two sessions counts twice, so the count is 5. Both sessions' skinfold
        // differences pool together: 1, 0.25, 0 and 1.
        QCOMPARE(both.repeatedSites, 5);
        COMPARE_PRINTED(*both.skinfoldTemMm, 0.530330, 6); // sqrt(1.125 / 4)
        // Triceps 0.5 / 11.25 = 4.4444 %, subscapular sqrt(0.3125) / 20.875 = 2.6779 %.
        COMPARE_PRINTED(*both.skinfoldRelativePct, 3.561185, 6);
        COMPARE_PRINTED(*both.otherRelativePct, 0.469838, 6); // sqrt(0.02) / 30.1

        const TemSummary none = summarizeTem({ calf1 });
        QCOMPARE(none.repeatedSites, 0);
        // With no repeated site, every figure is empty rather than zero.
        QVERIFY(!none.skinfoldTemMm && !none.skinfoldRelativePct && !none.otherRelativePct);
    }

    // Skinfolds reach level 2 up to 5 % and level 1 up to 7.5 %; other sites reach level 2 up to 1
    // % and level 1 up to 1.5 %. Each bound is inclusive, and anything above gives level 0.
    void accreditationLevels_data()
    {
        QTest::addColumn<bool>("skinfold");
        QTest::addColumn<double>("relativePct");
        QTest::addColumn<int>("level");
        QTest::newRow("skinfolds 5 %") << true << 5.0 << 2;
        QTest::newRow("skinfolds 5.01 %") << true << 5.01 << 1;
        QTest::newRow("skinfolds 7.5 %") << true << 7.5 << 1;
        QTest::newRow("skinfolds 7.6 %") << true << 7.6 << 0;
        QTest::newRow("girths 1 %") << false << 1.0 << 2;
        QTest::newRow("girths 1.5 %") << false << 1.5 << 1;
        QTest::newRow("girths 1.51 %") << false << 1.51 << 0;
    }

    void accreditationLevels()
    {
        QFETCH(bool, skinfold);
        QFETCH(double, relativePct);
        QFETCH(int, level);
        QCOMPARE(temLevel(skinfold ? SiteKind::Skinfold : SiteKind::Other, relativePct), level);
    }

    // A range comes back only when a known age falls outside a formula's published range, and that
    // range may depend on sex. Rows with an age inside, an unknown age, no published range, basic
    // or an unknown key give nothing. Durnin-Womersley accepts 72.9 and refuses 73 against 16–72,
    // so the last year counts in full.
    void formulaAges_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("sex"); // "male", "female" or empty
        QTest::addColumn<double>("age"); // negative: unknown
        QTest::addColumn<double>("min"); // of the range crossed; negative: inside or none published
        QTest::addColumn<double>("max");
        QTest::newRow("Durnin-Womersley at 14")
            << QStringLiteral("durnin_womersley") << QStringLiteral("male") << 14.0 << 16.0 << 72.0;
        QTest::newRow("Durnin-Womersley at 16")
            << QStringLiteral("durnin_womersley") << QStringLiteral("female") << 16.0 << -1.0 << -1.0;
        QTest::newRow("Durnin-Womersley at 72.9")
            << QStringLiteral("durnin_womersley") << QStringLiteral("female") << 72.9 << -1.0 << -1.0;
        QTest::newRow("Durnin-Womersley at 73")
            << QStringLiteral("durnin_womersley") << QStringLiteral("female") << 73.0 << 16.0 << 72.0;
        QTest::newRow("Jackson-Pollock, a woman of 58")
            << QStringLiteral("jackson_pollock_3") << QStringLiteral("female") << 58.0 << 18.0 << 55.0;
        QTest::newRow("Jackson-Pollock, a man of 58")
            << QStringLiteral("jackson_pollock_3") << QStringLiteral("male") << 58.0 << -1.0 << -1.0;
        QTest::newRow("Jackson-Pollock 7, no sex, 58")
            << QStringLiteral("jackson_pollock_7") << QString() << 58.0 << -1.0 << -1.0;
        QTest::newRow("Jackson-Pollock 7, no sex, 17")
            << QStringLiteral("jackson_pollock_7") << QString() << 17.0 << 18.0 << 61.0;
        QTest::newRow("Kerr at 5") << QStringLiteral("kerr5") << QStringLiteral("female") << 5.0 << 6.0
                                   << 77.0;
        QTest::newRow("Faulkner publishes no ages")
            << QStringLiteral("faulkner") << QStringLiteral("male") << 9.0 << -1.0 << -1.0;
        QTest::newRow("age unknown") << QStringLiteral("durnin_womersley") << QStringLiteral("male") << -1.0
                                     << -1.0 << -1.0;
        QTest::newRow("basic has no validity")
            << QStringLiteral("basic") << QStringLiteral("male") << 3.0 << -1.0 << -1.0;
        QTest::newRow("unknown formula")
            << QStringLiteral("siri") << QStringLiteral("male") << 3.0 << -1.0 << -1.0;
    }

    void formulaAges()
    {
        QFETCH(QString, formula);
        QFETCH(QString, sex);
        QFETCH(double, age);
        QFETCH(double, min);
        QFETCH(double, max);
        const std::optional<AgeRange> crossed =
            ageOutsideValidity(formula, sexFromKey(sex), age < 0 ? std::nullopt : std::optional<double>(age));
        // A crossed range is expected exactly when the row's min is non-negative.
        QCOMPARE(crossed.has_value(), min >= 0);
        if (crossed) {
            QCOMPARE(crossed->min, min);
            QCOMPARE(crossed->max, max);
        }
    }

    // Every body composition formula names its source and population.
    void everyFormulaCitesItsSource()
    {
        // For each default key, validity must exist, its reference must contain four digits in
        // parentheses, and its population must be non-empty. A failure message names the key.
        for (QStringView key : kDefaultFormulaKeys) {
            const std::optional<FormulaValidity> validity = formulaValidity(key);
            QVERIFY2(validity
                         && validity->reference.contains(QRegularExpression(QStringLiteral("\\(\\d{4}\\)")))
                         && !validity->population.isEmpty(),
                     qPrintable(key.toString()));
        }
    }
};

QTEST_GUILESS_MAIN(TestMeasurementQuality)
#include "tst_measurement_quality.moc"
