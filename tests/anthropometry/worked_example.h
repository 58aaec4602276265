/*
 * Shared fixtures for the anthropometry tests: a fully measured man, an input with weight and
 * height only, and two QTest macros. COMPARE_PRINTED accepts a value that prints equal at the
 * given decimals, and its message shows the expression and the value to 12 significant digits.
 * CAPTURE_ERROR requires an AnthropometryError of a named class and hands over its message. The
 * man's hip and mid-thigh girths are left empty, so tests see those as missing.
 */
#pragma once

// Measurement fixtures shared by the anthropometry tests.

#include "anthropometry/types.h"

#include <QtTest>
#include <cmath>

namespace menvo::anthropometry::test {

// A fully measured man: 30 years, 75 kg, 178 cm, sitting height 92 cm.
inline MeasurementInput workedMan()
{
    MeasurementInput in;
    in.sex = Sex::Male;
    in.ageYears = 30;
    in.weightKg = 75;
    in.heightCm = 178;
    in.sittingHeightCm = 92;
    // Designated initializers must follow the members' declaration order, and members not named
    // keep their defaults.
    in.skinfolds = { .triceps = 10,
                     .subscapular = 12,
                     .biceps = 5,
                     .suprailiac = 11,
                     .supraespinal = 9,
                     .abdominal = 18,
                     .frontThigh = 14,
                     .medialCalf = 7,
                     .chest = 8,
                     .midaxillary = 9 };
    // hip and thighMid are set to {} so they stay empty; the JSON round trip and the null
    // waist-to-hip ratio rely on that.
    in.perimeters = { .head = 57,
                      .armRelaxed = 31,
                      .armFlexedTensed = 34,
                      .forearm = 28,
                      .chestMesosternal = 98,
                      .waist = 82,
                      .hip = {},
                      .thighUpper = 58,
                      .thighMid = {},
                      .calfMax = 38 };
    in.diameters = { .biacromial = 41,
                     .chestTransverse = 30,
                     .chestAnteroposterior = 20,
                     .biiliocristal = 29,
                     .humerusBiepicondylar = 7,
                     .femurBiepicondylar = 10 };
    return in;
}

// Weight and height only, as for the `basic` formula.
inline MeasurementInput bareInput(Sex sex, double ageYears, double weightKg, double heightCm)
{
    // Every field not set here keeps MeasurementInput's default.
    MeasurementInput in;
    in.sex = sex;
    in.ageYears = ageYears;
    in.weightKg = weightKg;
    in.heightCm = heightCm;
    return in;
}

// Equal to `expected` as printed with `decimals` decimals (within half a unit of the last one).
inline bool matchesPrinted(double actual, double expected, int decimals)
{
    // With 2 decimals the bound is 0.005, so 18.555 matches 18.56. The 1e-12 lets a value exactly
    // half a unit away pass despite rounding in the bound. NaN and infinity never match.
    return std::isfinite(actual) && std::abs(actual - expected) <= 0.5 * std::pow(10.0, -decimals) + 1e-12;
}

} // namespace menvo::anthropometry::test

// actual appears twice in the expansion, so an expression with side effects may run twice.
#define COMPARE_PRINTED(actual, expected, decimals)                                                          \
    QVERIFY2(menvo::anthropometry::test::matchesPrinted((actual), (expected), (decimals)),                   \
             qPrintable(QStringLiteral("%1 = %2, expected %3")                                               \
                            .arg(QLatin1String(#actual))                                                     \
                            .arg((actual), 0, 'g', 12)                                                       \
                            .arg((expected))))

// Runs `expression`, requires it to throw an anthropometry error of class `expectedName` and leaves
// its message in `messageOut`.
#define CAPTURE_ERROR(expression, expectedName, messageOut)                                                  \
    do {                                                                                                     \
        bool thrown_ = false;                                                                                \
        try {                                                                                                \
            (void)(expression);                                                                              \
        } catch (const menvo::anthropometry::AnthropometryError &error_) {                                   \
            thrown_ = true;                                                                                  \
            QCOMPARE(error_.name(), QString(expectedName));                                                  \
            messageOut = error_.message();                                                                   \
        }                                                                                                    \
        QVERIFY2(thrown_, "expected an anthropometry error");                                                \
    } while (false)
