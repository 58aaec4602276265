#include "sync/sync_service.h"

#include "host/log.h"
#include "sync/adapters.h"
#include "sync/backend_error.h"
#include "sync/pull.h"
#include "sync/push_tables.h"
#include "sync/row_failures.h"

#include <QJsonObject>

namespace menvo::sync {

namespace {

// The patient a rejected row belongs to, for the sync drawer.
std::optional<QString> subjectOf(const QString &table, const QJsonObject &row)
{
    static const QStringList withClient = { QStringLiteral("professional_clients"),
                                            QStringLiteral("meal_plans"), QStringLiteral("anthropometry") };
    const QJsonValue client = row.value(QStringLiteral("client_id"));
    if (withClient.contains(table) && client.isString())
        return client.toString();
    return std::nullopt;
}

QString idOf(const QJsonObject &row)
{
    return row.value(QStringLiteral("id")).toString();
}

} // namespace

EngineSyncService::EngineSyncService(backend::SupabaseClient &client, db::LocalDatabase &local,
                                     backend::Connectivity &connectivity, host::Clock &clock,
                                     RowFailureList &rowFailures, double cycleTimeoutMs)
    : rowFailures_(rowFailures), backend_(std::make_unique<BackendAdapter>(client)),
      localStore_(std::make_unique<LocalStoreAdapter>(local, [this] { return fenced(); })),
      connectivity_(std::make_unique<ConnectivityAdapter>(connectivity)),
      logger_(std::make_unique<LogAdapter>()), pull_(std::make_unique<Pull>(client, local, clock))
{
    SyncEngineConfig config;
    config.supabase = backend_.get();
    config.connectivity = connectivity_.get();
    config.localStore = localStore_.get();
    config.pushTables = pushTables(clock);
    config.pull = [this](QString userId) -> QCoro::Task<void> {
        // A pull belongs to the session and the cycle it started in. One left running past its
        // cycle's deadline stays fenced after a sign-out, even once the next session's cycles
        // write again, and once the next cycle of the same session has started.
        const quint64 generation = generation_;
        const quint64 cycle = cycleCount_;
        const PullMode mode = std::exchange(fullPullRequested_, false) ? PullMode::Full : PullMode::Auto;
        return pull_->run(
            std::move(userId),
            [this, generation, cycle] {
                return stopped_ || generation != generation_ || cycle != cycleCount_;
            },
            mode);
    };
    config.hooks = hooks();
    config.cycleTimeoutMs = cycleTimeoutMs;
    config.label = kLabel;
    config.logger = logger_.get();
    engine_ = createSyncEngine(std::move(config));
}

EngineSyncService::~EngineSyncService()
{
    engine_->stop();
}

SyncHooks EngineSyncService::hooks()
{
    SyncHooks h;
    // A cycle belongs to the session it started in.
    h.onSyncStart = [this] {
        cycleGeneration_ = generation_;
        ++cycleCount_;
    };
    // The rejected-row list belongs to the session: a cycle fenced by a sign-out neither adds
    // its rows to the next account's list nor clears entries of it.
    h.onPushError = [this](QString table, QJsonObject row, std::exception_ptr error) {
        log::error(log::sync(), QStringLiteral("push rejected on %1:").arg(table), errorMessage(error));
        if (fenced())
            return;
        RowFailureOptions options;
        options.subjectId = subjectOf(table, row);
        rowFailures_.recordRowFailure(table, row, error, options);
    };
    // Also when the table had nothing to push: its entries go as soon as it is clean.
    h.onPushed = [this](QString table, int) {
        if (!fenced())
            rowFailures_.clearRowFailures(table);
    };
    h.onRowDeadLetter = [](QString table, QJsonObject row, std::exception_ptr error) {
        log::error(log::sync(), QStringLiteral("gave up on %1 %2:").arg(table, idOf(row)),
                   errorMessage(error));
    };
    h.onRpcReplayed = [](QString fn) {
        log::info(log::sync(), QStringLiteral("offline RPC replayed: %1").arg(fn));
    };
    h.onRpcError = [](QueuedRpc entry, std::exception_ptr error) {
        log::error(log::sync(), QStringLiteral("offline RPC %1 (%2) failed:").arg(entry.fn, entry.id),
                   errorMessage(error));
    };
    h.onRpcDeadLetter = [](QueuedRpc entry, std::exception_ptr error) {
        log::error(log::sync(), QStringLiteral("offline RPC %1 (%2) dead-lettered:").arg(entry.fn, entry.id),
                   errorMessage(error));
    };
    return h;
}

QCoro::Task<void> EngineSyncService::initialize()
{
    if (!stopped_)
        co_return;
    stopped_ = false;
    engine_->start();
}

QCoro::Task<void> EngineSyncService::stop()
{
    // Raise the fence first: whatever the running cycle does next is refused.
    stopped_ = true;
    ++generation_;
    engine_->stop();
    co_return;
}

QCoro::Task<void> EngineSyncService::sync()
{
    co_await engine_->syncOnce();
}

QCoro::Task<void> EngineSyncService::syncEverything()
{
    fullPullRequested_ = true;
    co_await engine_->syncOnce();
}

void EngineSyncService::hintChanged()
{
    if (stopped_)
        return;
    if (!hintDebounce_) {
        hintDebounce_ = std::make_unique<QTimer>();
        hintDebounce_->setSingleShot(true);
        hintDebounce_->setInterval(kHintDebounceMs);
        QObject::connect(hintDebounce_.get(), &QTimer::timeout, [this] { runHintedCycle(); });
    }
    // Not restarted by later hints: a steady stream still pulls every kHintDebounceMs.
    if (!hintDebounce_->isActive())
        hintDebounce_->start();
}

void EngineSyncService::runHintedCycle()
{
    if (stopped_)
        return;
    [](EngineSyncService *self) -> QCoro::Task<void> { co_await self->engine_->syncIfConnected(); }(this);
}

PullReport EngineSyncService::lastPullReport() const
{
    return pull_->lastReport();
}

QCoro::Task<void> EngineSyncService::syncIfConnected()
{
    co_await engine_->syncIfConnected();
}

void EngineSyncService::clearRejectedRows()
{
    rowFailures_.clearRowFailures();
}

bool EngineSyncService::isRunning() const
{
    return engine_->getState().isRunning;
}

SyncState EngineSyncService::state() const
{
    return engine_->getState();
}

std::function<void()> EngineSyncService::subscribeState(StateListener listener)
{
    return engine_->subscribe(std::move(listener));
}

} // namespace menvo::sync
