#include "anthropometry/self_test.h"

#include "anthropometry/body_fat.h"
#include "anthropometry/somatotype.h"

#include <cmath>
#include <exception>
#include <functional>

namespace menvo::anthropometry {

namespace {

struct Example
{
    QString name;
    QString example;
    double expected;
    int decimals;
    std::function<double()> compute;
};

// Every skinfold the same, at 70 kg and 175 cm.
MeasurementInput uniformSkinfolds(Sex sex, double ageYears, double mm)
{
    MeasurementInput in;
    in.sex = sex;
    in.ageYears = ageYears;
    in.weightKg = 70;
    in.heightCm = 175;
    in.skinfolds = { mm, mm, mm, mm, mm, mm, mm, mm, mm, mm };
    return in;
}

// A man of 75 kg and 178 cm with the sites the somatotype reads: triceps 10, subscapular 12,
// supraspinale 9 and medial calf 7 mm; flexed arm 34 and calf 38 cm; humerus 7 and femur 10 cm.
MeasurementInput somatotypeMan()
{
    MeasurementInput in;
    in.sex = Sex::Male;
    in.ageYears = 30;
    in.weightKg = 75;
    in.heightCm = 178;
    in.skinfolds.triceps = 10;
    in.skinfolds.subscapular = 12;
    in.skinfolds.supraespinal = 9;
    in.skinfolds.medialCalf = 7;
    in.perimeters.armFlexedTensed = 34;
    in.perimeters.calfMax = 38;
    in.diameters.humerusBiepicondylar = 7;
    in.diameters.femurBiepicondylar = 10;
    return in;
}

double bodyFat(QStringView formula, const MeasurementInput &in)
{
    return computeBodyFat(formula, in).bodyFatPct;
}

QList<Example> examples()
{
    const QString tenMm = QStringLiteral("every skinfold 10 mm, 70 kg");
    return {
        // Siri (1961): 495 / 1.05 − 450.
        { QStringLiteral("siri"), QStringLiteral("body density 1.05 g/cm³"), 21.43, 2,
          [] { return siriPercent(1.05); } },
        // Durnin & Womersley (1974), men 20–29: D = 1.1631 − 0.0632 log10(40), then Siri.
        { QStringLiteral("durnin_womersley"), QStringLiteral("man, 25 years, Σ4 = 40 mm"), 16.17, 2,
          [] { return bodyFat(formula::kDurninWomersley, uniformSkinfolds(Sex::Male, 25, 10)); } },
        // Jackson & Pollock (1978), men: D = 1.10938 − 0.0008267 Σ + 0.0000016 Σ² − 0.0002574 age.
        { QStringLiteral("jackson_pollock_3"), QStringLiteral("man, 30 years, Σ3 = 40 mm"), 12.12, 2,
          [] { return bodyFat(formula::kJacksonPollock3, uniformSkinfolds(Sex::Male, 30, 40.0 / 3)); } },
        // Jackson, Pollock & Ward (1980), women: D = 1.0994921 − 0.0009929 Σ + 0.0000023 Σ²
        // − 0.0001392 age.
        { QStringLiteral("jackson_pollock_3"), QStringLiteral("woman, 30 years, Σ3 = 40 mm"), 17.30, 2,
          [] { return bodyFat(formula::kJacksonPollock3, uniformSkinfolds(Sex::Female, 30, 40.0 / 3)); } },
        // Jackson & Pollock (1978), men: D = 1.112 − 0.00043499 Σ + 0.00000055 Σ² − 0.00028826 age.
        { QStringLiteral("jackson_pollock_7"), QStringLiteral("man, 30 years, Σ7 = 70 mm"), 10.21, 2,
          [] { return bodyFat(formula::kJacksonPollock7, uniformSkinfolds(Sex::Male, 30, 10)); } },
        // Jackson, Pollock & Ward (1980), women: D = 1.097 − 0.00046971 Σ + 0.00000056 Σ²
        // − 0.00012828 age.
        { QStringLiteral("jackson_pollock_7"), QStringLiteral("woman, 30 years, Σ7 = 70 mm"), 15.66, 2,
          [] { return bodyFat(formula::kJacksonPollock7, uniformSkinfolds(Sex::Female, 30, 10)); } },
        // Faulkner (1968): 0.153 Σ4 + 5.783.
        { QStringLiteral("faulkner"), tenMm, 11.903, 3,
          [] { return bodyFat(formula::kFaulkner, uniformSkinfolds(Sex::Male, 30, 10)); } },
        // Yuhasz (1974): men 0.097 Σ6 + 3.64; women 0.143 Σ6 + 4.56.
        { QStringLiteral("yuhasz6"), QStringLiteral("man, ") + tenMm, 9.46, 2,
          [] { return bodyFat(formula::kYuhasz6, uniformSkinfolds(Sex::Male, 30, 10)); } },
        { QStringLiteral("yuhasz6"), QStringLiteral("woman, ") + tenMm, 13.14, 2,
          [] { return bodyFat(formula::kYuhasz6, uniformSkinfolds(Sex::Female, 30, 10)); } },
        // Parrillo (1993): Σ8 × 27 / body weight in pounds.
        { QStringLiteral("parrillo"), tenMm, 13.997, 3,
          [] { return bodyFat(formula::kParrillo, uniformSkinfolds(Sex::Male, 30, 10)); } },
        // Carter & Heath (1990): endomorphy from Σ3 × 170.18 / height; mesomorphy from the
        // breadths and corrected girths; ectomorphy 0.732 HWR − 28.58 for HWR ≥ 40.75.
        { QStringLiteral("heath_carter endomorphy"), QStringLiteral("man, 178 cm, 75 kg"), 3.02, 2,
          [] { return heathCarterSomatotype(somatotypeMan()).endomorph; } },
        { QStringLiteral("heath_carter mesomorphy"), QStringLiteral("man, 178 cm, 75 kg"), 5.41, 2,
          [] { return heathCarterSomatotype(somatotypeMan()).mesomorph; } },
        { QStringLiteral("heath_carter ectomorphy"), QStringLiteral("man, 178 cm, 75 kg"), 2.32, 2,
          [] { return heathCarterSomatotype(somatotypeMan()).ectomorph; } },
    };
}

} // namespace

QList<SelfTestResult> runSelfTest()
{
    QList<SelfTestResult> results;
    for (const Example &example : examples()) {
        SelfTestResult r;
        r.name = example.name;
        r.example = example.example;
        r.expected = example.expected;
        r.decimals = example.decimals;
        try {
            const double actual = example.compute();
            r.actual = actual;
            // Equal as printed: within half a unit of the example's last decimal.
            r.passed = std::isfinite(actual)
                && std::abs(actual - example.expected) <= 0.5 * std::pow(10.0, -example.decimals) + 1e-12;
        } catch (const std::exception &e) {
            r.error = QString::fromUtf8(e.what());
        }
        results << r;
    }
    return results;
}

bool printSelfTest(const QList<SelfTestResult> &results, QString &out)
{
    int failed = 0;
    for (const SelfTestResult &r : results) {
        failed += r.passed ? 0 : 1;
        const QString got = r.actual ? QString::number(*r.actual, 'f', r.decimals) : r.error;
        out += QStringLiteral("%1 %2: %3 (expected %4) — %5\n")
                   .arg(r.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"), r.name, got,
                        QString::number(r.expected, 'f', r.decimals), r.example);
    }
    out += failed == 0
        ? QStringLiteral("all %1 calculation checks passed\n").arg(results.size())
        : QStringLiteral("%1 of %2 calculation checks FAILED\n").arg(failed).arg(results.size());
    return failed == 0;
}

} // namespace menvo::anthropometry
