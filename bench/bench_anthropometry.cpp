// Cost of one analysis, as the measurement form runs it on every keystroke. BM_BmiOnly is the
// baseline of the same run: the body mass index alone, with its input checks.

#include "anthropometry/analysis.h"
#include "anthropometry/indices.h"
#include "anthropometry/worked_example.h"

#include <benchmark/benchmark.h>

using namespace menvo::anthropometry;

namespace {

using test::workedMan;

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
