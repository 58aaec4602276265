// Pushing 10,000 pending rows of one table through the batch path, and planning a prune of
// 100,000 local rows. Each has a baseline measured in the same run: the fakes' own cost of the
// same work (reading and settling the rows without the engine), and building the set of server
// ids the planner needs.

#include "support/sync/sync_harness.h"
#include "sync/pull_helpers.h"

#include <QCoreApplication>
#include <QSet>
#include <benchmark/benchmark.h>

using namespace menvo::sync;
using namespace menvo::test::sync;

namespace {

constexpr int kRows = 10000;
constexpr int kLocalRows = 100000;

void fill(FakeLocalStore &store)
{
    for (int i = 0; i < kRows; ++i)
        store.addPending(QStringLiteral("anthropometry"), mealRow(QStringLiteral("row-%1").arg(i)));
}

// Baseline: the same store work without the engine (read the pending rows, settle each).
QCoro::Task<void> settleDirectly(FakeLocalStore &store)
{
    const QList<QJsonObject> rows = co_await store.getPendingSync(QStringLiteral("anthropometry"));
    for (const QJsonObject &row : rows)
        co_await store.clearPendingSyncIfUnchanged(QStringLiteral("anthropometry"),
                                                   row.value(QLatin1String("id")).toString(), row);
}

void BM_StoreBaseline(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        FakeLocalStore store;
        fill(store);
        state.ResumeTiming();
        settleDirectly(store);
        benchmark::DoNotOptimize(store.pendingCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PushBatch10k(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto h = std::make_unique<SyncHarness>();
        h->make(h->config({ plainTable(QStringLiteral("anthropometry")) }));
        fill(h->store);
        state.ResumeTiming();
        watch(h->engine->syncOnce()); // the fakes answer at once, so the cycle ends here
        state.PauseTiming();
        if (h->store.pendingCount() != 0 || h->backend.upsertCalls.size() != 1)
            state.SkipWithError("push did not settle every row in one request");
        h.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

struct PruneInput
{
    QList<LocalRowRef> local;
    PagedReadResult read;
};

PruneInput pruneInput()
{
    PruneInput in;
    in.read.complete = true;
    for (int i = 0; i < kLocalRows; ++i) {
        const QString id = QStringLiteral("row-%1").arg(i);
        in.local.append(LocalRowRef { id, i % 50 == 0, false, {} });
        if (i % 10 != 0)
            in.read.rows.append(QJsonObject { { QStringLiteral("id"), id } });
    }
    return in;
}

// Baseline: collecting the server ids into a set, the least any planner must do.
void BM_ServerIdSetBaseline(benchmark::State &state)
{
    const PruneInput in = pruneInput();
    for (auto _ : state) {
        QSet<QString> ids;
        for (const QJsonObject &row : in.read.rows)
            ids.insert(row.value(QLatin1String("id")).toString());
        benchmark::DoNotOptimize(ids.size());
    }
    state.SetItemsProcessed(state.iterations() * kLocalRows);
}

void BM_PlanPrune100k(benchmark::State &state)
{
    const PruneInput in = pruneInput();
    for (auto _ : state) {
        const PrunePlan plan = planPrune(in.local, in.read, { EmptyPayload::NotEvidence });
        if (plan.idsToPrune.size() != 8000)
            state.SkipWithError("unexpected prune plan");
        benchmark::DoNotOptimize(plan.idsToPrune.size());
    }
    state.SetItemsProcessed(state.iterations() * kLocalRows);
}

} // namespace

BENCHMARK(BM_StoreBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushBatch10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerIdSetBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanPrune100k)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
