// Cost of one analysis, as the measurement form runs it on every keystroke. BM_BmiOnly is the
// baseline of the same run: the body mass index alone, with its input checks.

#include "anthropometry/analysis.h"
#include "anthropometry/indices.h"

#include <benchmark/benchmark.h>

using namespace menvo::anthropometry;

namespace {

MeasurementInput workedMan()
{
    MeasurementInput in;
    in.sex = Sex::Male;
    in.ageYears = 30;
    in.weightKg = 75;
    in.heightCm = 178;
    in.sittingHeightCm = 92;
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

void BM_BmiOnly(benchmark::State &state)
{
    const MeasurementInput in = workedMan();
    for (auto _ : state) {
        benchmark::DoNotOptimize(bmi(in.weightKg, in.heightCm));
    }
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Analyze(benchmark::State &state, QStringView formulaKey)
{
    const MeasurementInput in = workedMan();
    for (auto _ : state) {
        AnalysisResult result = analyze(in, formulaKey);
        benchmark::DoNotOptimize(result);
    }
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_BmiOnly);
BENCHMARK_CAPTURE(BM_Analyze, kerr5, u"kerr5");
BENCHMARK_CAPTURE(BM_Analyze, jackson_pollock_7, u"jackson_pollock_7");
BENCHMARK_CAPTURE(BM_Analyze, basic, u"basic");

BENCHMARK_MAIN();
