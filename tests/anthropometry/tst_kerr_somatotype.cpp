/*
 * Qt Test suite for the Kerr five-component fractionation and the Heath-Carter somatotype. It
 * checks the exact error text for missing inputs, the surface constant by sex and age, the child
 * skin mass, the rejection of impossible masses and the ectomorphy branches. Every case starts
 * from the worked man. workedManWithout clears named inputs from a copy, and split turns a
 * space-separated list into those names, so each data row lists only what is absent.
 */
#include "anthropometry/errors.h"
#include "anthropometry/kerr.h"
#include "anthropometry/somatotype.h"
#include "worked_example.h"

#include <QTest>

using namespace menvo::anthropometry;
using namespace menvo::anthropometry::test;

namespace {

// Clears the named inputs of the worked man ("skinfolds.triceps", "sittingHeightCm", …).
MeasurementInput workedManWithout(const QStringList &absent)
{
    // The caller gets a fresh copy each time, so clearing sites never affects other tests.
    MeasurementInput in = workedMan();
    // The pointers point into the local copy, so resetting through them empties fields of the
    // value that is returned.
    const std::pair<const char *, Site *> sites[] = {
        { "sittingHeightCm", &in.sittingHeightCm },
        { "skinfolds.triceps", &in.skinfolds.triceps },
        { "skinfolds.subscapular", &in.skinfolds.subscapular },
        { "skinfolds.supraespinal", &in.skinfolds.supraespinal },
        { "skinfolds.abdominal", &in.skinfolds.abdominal },
        { "skinfolds.frontThigh", &in.skinfolds.frontThigh },
        { "skinfolds.medialCalf", &in.skinfolds.medialCalf },
        { "perimeters.head", &in.perimeters.head },
        { "perimeters.armRelaxed", &in.perimeters.armRelaxed },
        { "perimeters.armFlexedTensed", &in.perimeters.armFlexedTensed },
        { "perimeters.forearm", &in.perimeters.forearm },
        { "perimeters.chestMesosternal", &in.perimeters.chestMesosternal },
        { "perimeters.waist", &in.perimeters.waist },
        { "perimeters.thighUpper", &in.perimeters.thighUpper },
        { "perimeters.calfMax", &in.perimeters.calfMax },
        { "diameters.biacromial", &in.diameters.biacromial },
        { "diameters.chestTransverse", &in.diameters.chestTransverse },
        { "diameters.chestAnteroposterior", &in.diameters.chestAnteroposterior },
        { "diameters.biiliocristal", &in.diameters.biiliocristal },
        { "diameters.humerusBiepicondylar", &in.diameters.humerusBiepicondylar },
        { "diameters.femurBiepicondylar", &in.diameters.femurBiepicondylar },
    };
    // An unrecognised name aborts through qFatal, so a typo in the test data cannot silently leave
    // an input in place and let the test pass.
    for (const QString &name : absent) {
        bool known = false;
        for (const auto &[key, site] : sites) {
            if (name == QLatin1String(key)) {
                site->reset();
                known = true;
            }
        }
        if (!known)
            qFatal("unknown input %s", qPrintable(name));
    }
    return in;
}

QStringList split(const char *names)
{
    // SkipEmptyParts drops the empty pieces left by doubled spaces.
    return QString::fromLatin1(names).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

class TestKerrSomatotype : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void kerrMissingInput_data()
    {
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QString>("detail");
        QTest::newRow("sitting height")
            << split("sittingHeightCm") << QStringLiteral("Kerr residual requires sittingHeightCm");
        // The earliest component reports first: abdominal is also a residual input.
        QTest::newRow("abdominal") << split("skinfolds.abdominal sittingHeightCm")
                                   << QStringLiteral("Kerr adipose: missing abdominal");
        // When every site of a group is gone, the message lists the whole group joined with " + ".
        QTest::newRow("all muscle perimeters")
            << split("perimeters.armRelaxed perimeters.forearm perimeters.thighUpper perimeters.calfMax "
                     "perimeters.chestMesosternal")
            << QStringLiteral("Kerr muscle perimeters requires armRelaxed + forearm + thighUpper + calfMax + "
                              "chestMesosternal");
        // With only part of the group missing, the message is "missing" plus one site. The muscle
        // perimeters are reported before the residual waist.
        QTest::newRow("forearm") << split("perimeters.forearm perimeters.waist")
                                 << QStringLiteral("Kerr muscle perimeters: missing forearm");
        QTest::newRow("waist") << split("perimeters.waist")
                               << QStringLiteral("Kerr residual perimeters requires waist");
        QTest::newRow("chest transverse")
            << split("diameters.chestTransverse")
            << QStringLiteral("Kerr residual chest breadths: missing chestTransverse");
        QTest::newRow("head") << split("perimeters.head")
                              << QStringLiteral("Kerr bone \u2014 head perimeter requires head");
        // Two breadths are absent, but only biacromial is named, the first of them in the group's
        // order.
        QTest::newRow("two breadths") << split("diameters.femurBiepicondylar diameters.biacromial")
                                      << QStringLiteral("Kerr bone \u2014 4 breadths: missing biacromial");
        QTest::newRow("four breadths")
            << split("diameters.biacromial diameters.biiliocristal diameters.humerusBiepicondylar "
                     "diameters.femurBiepicondylar")
            << QStringLiteral(
                   "Kerr bone \u2014 4 breadths requires biacromial + biiliocristal + humerusBiepicondylar + "
                   "femurBiepicondylar");
    }
    void kerrMissingInput()
    {
        QFETCH(QStringList, absent);
        QFETCH(QString, detail);
        QString message;
        CAPTURE_ERROR(kerr5(workedManWithout(absent)), QStringLiteral("KerrInputError"), message);
        // The detail is appended to a fixed prefix and compared whole, so any wording change
        // breaks these rows.
        QCOMPARE(message, QStringLiteral("Kerr 5-component fractionation requires: ") + detail);
    }

    // Hip, mid thigh, the flexed arm and the Jackson-Pollock sites are not Kerr inputs.
    void kerrIgnoresInputsItDoesNotUse()
    {
        // Only the flexed arm is cleared. If kerr5 came to require it, this would throw
        // KerrInputError instead of returning.
        const Kerr5Result result = kerr5(workedManWithout(split("perimeters.armFlexedTensed")));
        COMPARE_PRINTED(result.totalKg, 75, 9);
    }

    void surfaceConstant_data()
    {
        QTest::addColumn<Sex>("sex");
        QTest::addColumn<double>("age");
        QTest::addColumn<double>("constant");
        // Under 12 years the constant is the same for both sexes; 11.9 still counts as a child.
        QTest::newRow("boy 11.9") << Sex::Male << 11.9 << 70.691;
        QTest::newRow("girl 8") << Sex::Female << 8.0 << 70.691;
        // From age 12 the constant depends on sex.
        QTest::newRow("man 12") << Sex::Male << 12.0 << 68.308;
        QTest::newRow("woman 30") << Sex::Female << 30.0 << 73.074;
        // An unknown (NaN) age takes the adult value.
        QTest::newRow("man, age unknown") << Sex::Male << std::numeric_limits<double>::quiet_NaN() << 68.308;
    }
    void surfaceConstant()
    {
        QFETCH(Sex, sex);
        QFETCH(double, age);
        QFETCH(double, constant);
        // An exact comparison: the constants must come back verbatim, with no rounding.
        QCOMPARE(kerrSurfaceConstant(sex, age), constant);
    }

    // A child's skin mass changes with the surface constant only: the skin thickness stays the adult
    // one of the sex.
    void childSkinKeepsAdultThickness_data()
    {
        QTest::addColumn<Sex>("sex");
        QTest::addColumn<double>("thicknessCm");
        QTest::newRow("boy") << Sex::Male << 0.207;
        QTest::newRow("girl") << Sex::Female << 0.196;
    }
    void childSkinKeepsAdultThickness()
    {
        QFETCH(Sex, sex);
        QFETCH(double, thicknessCm);
        MeasurementInput child = workedMan();
        child.sex = sex;
        child.ageYears = 10;
        child.weightKg = 35;
        child.heightCm = 140;
        // The surface area uses the child constant with weight^0.425 and height^0.725.
        const double area = 70.691 * std::pow(35.0, 0.425) * std::pow(140.0, 0.725);
        // Area times the adult thickness of the sex (0.207 or 0.196 cm) times 1.05, divided by
        // 1000.
        COMPARE_PRINTED(kerr5RawMasses(child).skin, area * thicknessCm * 1.05 / 1000, 9);
    }

    void kerrImpossibleMasses_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("reported");
        // A zero weight is caught at the first mass, skin.
        QTest::newRow("zero weight") << QStringLiteral("weightKg") << 0.0
                                     << QStringLiteral("kerr5: skin mass");
        // Infinite scale factor: the residual mass is not a number, nor is the raw sum.
        QTest::newRow("zero sitting height")
            << QStringLiteral("sittingHeightCm") << 0.0 << QStringLiteral("kerr5: raw mass sum");
        // A zero waist drives the residual z-score so low that its predicted mass is negative.
        QTest::newRow("zero waist") << QStringLiteral("waist") << 0.0
                                    << QStringLiteral("kerr5: residual mass");
    }
    // One field of the worked man is zeroed per row; "waist" is the fallback branch.
    void kerrImpossibleMasses()
    {
        QFETCH(QString, input);
        QFETCH(double, value);
        QFETCH(QString, reported);
        MeasurementInput in = workedMan();
        if (input == QLatin1String("weightKg"))
            in.weightKg = value;
        else if (input == QLatin1String("sittingHeightCm"))
            in.sittingHeightCm = value;
        else
            in.perimeters.waist = value;
        QString message;
        CAPTURE_ERROR(kerr5(in), QStringLiteral("AnthropometryRangeError"), message);
        // Each message starts with the failing mass and also carries the hint asking the user to
        // check their measurements.
        QVERIFY2(
            message.startsWith(reported)
                && message.contains(QStringLiteral("check height, weight, skinfolds, girths and breadths")),
            qPrintable(message));
    }

    void somatotypeMissingGroup_data()
    {
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QString>("group");
        // Endomorphy is checked first, so a missing triceps names its three skinfolds.
        QTest::newRow("triceps") << split("skinfolds.triceps")
                                 << QStringLiteral("triceps + subscapular + supraespinal");
        QTest::newRow("supraespinal")
            << split("skinfolds.supraespinal") << QStringLiteral("triceps + subscapular + supraespinal");
        // With femur breadth and calf girth both missing, the breadth group is reported first.
        QTest::newRow("femur") << split("diameters.femurBiepicondylar perimeters.calfMax")
                               << QStringLiteral("humerusBiepicondylar + femurBiepicondylar");
        // With calf girth and calf skinfold both missing, the arm/calf girth group is named before
        // triceps + medialCalf.
        QTest::newRow("calf girth") << split("perimeters.calfMax skinfolds.medialCalf")
                                    << QStringLiteral("armFlexedTensed + calfMax");
        QTest::newRow("medial calf") << split("skinfolds.medialCalf")
                                     << QStringLiteral("triceps + medialCalf");
    }
    void somatotypeMissingGroup()
    {
        QFETCH(QStringList, absent);
        QFETCH(QString, group);
        QString message;
        CAPTURE_ERROR(heathCarterSomatotype(workedManWithout(absent)), QStringLiteral("SomatotypeError"),
                      message);
        // The whole message is compared: a fixed prefix followed by the first incomplete group.
        QCOMPARE(message, QStringLiteral("Heath-Carter somatotype requires: ") + group);
    }

    void ectomorphyThresholds_data()
    {
        QTest::addColumn<double>("weight");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("hwr");
        QTest::addColumn<double>("ectomorph");
        QTest::addColumn<int>("decimals");
        // Weights with an exact cube root make the ratio exact.
        QTest::newRow("HWR 40.75, upper") << 8.0 << 81.5 << 40.75 << 0.732 * 40.75 - 28.58 << 9;
        // 0.463 × 38.25 − 17.63 = 0.07975.
        QTest::newRow("HWR 38.25, middle") << 8.0 << 76.5 << 38.25 << 0.07975 << 9;
        // At 38.0 the middle formula would give about −0.036, so the value is floored at 0.1.
        QTest::newRow("HWR 38.0, floor") << 8.0 << 76.0 << 38.0 << 0.1 << 9;
        // ∛27 = 3 and 121.5 / 3 = 40.5, which still takes the middle formula.
        QTest::newRow("HWR 40.5, middle") << 27.0 << 121.5 << 40.5 << 0.463 * 40.5 - 17.63 << 9;
        // 175 / ∛70 ≈ 42.4625 and 0.732 × 42.4625 − 28.58 ≈ 2.503, so only three decimals are
        // compared.
        QTest::newRow("70 kg, 175 cm") << 70.0 << 175.0 << 42.462 << 2.503 << 3;
    }
    void ectomorphyThresholds()
    {
        QFETCH(double, weight);
        QFETCH(double, height);
        QFETCH(double, hwr);
        QFETCH(double, ectomorph);
        QFETCH(int, decimals);
        MeasurementInput in = workedMan();
        in.weightKg = weight;
        in.heightCm = height;
        // The ratio, the standalone ectomorphy and the ectomorph field of the full somatotype must
        // all agree.
        COMPARE_PRINTED(heightWeightRatio(height, weight), hwr, decimals);
        COMPARE_PRINTED(ectomorphy(in), ectomorph, decimals);
        // The other worked-man sites stay filled, so the full somatotype does not throw for a
        // missing group.
        COMPARE_PRINTED(heathCarterSomatotype(in).ectomorph, ectomorph, decimals);
    }
};

// Builds a test executable that needs no GUI application object.
QTEST_GUILESS_MAIN(TestKerrSomatotype)
#include "tst_kerr_somatotype.moc"
