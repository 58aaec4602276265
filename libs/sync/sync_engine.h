#pragma once

#include "sync/one_shot.h"
#include "sync/sync_clock.h"
#include "sync/sync_interfaces.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace menvo::sync {

// Everything the engine needs. The adapters are not owned and must outlive the engine (and any
// phase it abandoned at a deadline).
struct SyncEngineConfig
{
    Backend *supabase = nullptr;
    Connectivity *connectivity = nullptr;
    LocalStore *localStore = nullptr;
    QList<PushTable> pushTables;
    PullHandler pull;
    SyncHooks hooks;
    double intervalMs = 300000;
    double userFetchTimeoutMs = 5000;
    double connectivityDebounceMs = 1000;
    double cycleTimeoutMs = 120000;
    QString label = QStringLiteral("sync");
    Logger *logger = nullptr; // silent when null
    Clock *clock = nullptr; // the wall clock and QTimer when null
};

class SyncConfigError : public std::invalid_argument
{
public:
    explicit SyncConfigError(const QString &message) : std::invalid_argument(message.toStdString()) { }
};

struct SyncState
{
    bool isRunning = false;
    bool isSyncing = false;
    std::optional<QDateTime> lastSyncAt;
    std::exception_ptr lastError;
};

using StateListener = std::function<void(const SyncState &)>;

// The offline-first replication loop: one cycle at a time (queued calls, row push, queued calls
// again when the first replay halted, pull), under a deadline, started by a timer, by regained
// connectivity and on request. Lives on the thread that created it; every coroutine here runs
// on that thread's event loop.
class SyncEngine
{
public:
    explicit SyncEngine(SyncEngineConfig config); // throws SyncConfigError
    ~SyncEngine();

    SyncEngine(const SyncEngine &) = delete;
    SyncEngine &operator=(const SyncEngine &) = delete;

    void start();
    // Stops the scheduler. A cycle in flight runs to its end; a queued follow-up completes
    // without running. The cycle in flight belongs to the stopped run: its end sets neither
    // lastSyncAt nor lastError, and a request after the next start() waits for a cycle of its
    // own instead of joining it.
    void stop();
    // Requests a cycle; finishes when the cycle that serves the request has ended. Never throws
    // for a failed cycle: look at the state.
    QCoro::Task<void> syncOnce();
    // Runs or joins a cycle when the connectivity adapter reports online.
    QCoro::Task<void> syncIfConnected();
    // Forgets every state listener, lastSyncAt and lastError.
    void reset();
    SyncState getState() const { return state_; }
    // Adds a state listener; the returned function removes it.
    std::function<void()> subscribe(StateListener listener);

    const QString &label() const { return config_.label; }

private:
    enum class DrainMode
    {
        BeforePush,
        AfterPush
    };

    OneShot joinOrStart();
    OneShot startCycle(std::optional<OneShot> done = std::nullopt);
    QCoro::Task<void> runCycle(OneShot done, quint64 run);
    void finishCycle(OneShot done);
    QCoro::Task<void> runCyclePhases(qint64 deadlineMs, quint64 run);

    QCoro::Task<bool> drainRpcQueue(DrainMode mode);
    QCoro::Task<void> pushAll();
    QCoro::Task<void> pushTable(PushTable table);
    QCoro::Task<void> pushDeletes(PushTable table, QList<QJsonObject> tombstones);
    QCoro::Task<void> batchUpsert(PushTable table, QList<QJsonObject> rows);
    QCoro::Task<void> settleRow(QString table, QJsonObject pushed);
    QCoro::Task<void> recordRowFailure(QString table, bool tombstone, QJsonObject row, QString id,
                                       std::exception_ptr failure);

    void onConnectivityChange(const ConnectivityState &state);
    void runDetached(QCoro::Task<void> task, QString failureLine);
    QCoro::Task<void> logFailure(QCoro::Task<void> task, QString failureLine);
    void notify();

    QString line(const QString &text) const;
    void log(const QString &text, const QStringList &values = {});
    void warn(const QString &text, const QStringList &values = {});
    void error(const QString &text, const QStringList &values = {});

    SyncEngineConfig config_;
    Clock *clock_;
    LocalStoreFeatures features_;
    QSet<QString> missingTablesTold_; // tables the server said it lacks, said once in the log
    qint64 intervalMs_;
    qint64 userFetchTimeoutMs_;
    qint64 debounceMs_;
    qint64 cycleTimeoutMs_;

    SyncState state_;
    std::map<quint64, StateListener> listeners_;
    quint64 nextListenerId_ = 0;

    // Counts stop() calls; a cycle belongs to the run it started in.
    quint64 run_ = 0;
    quint64 inFlightRun_ = 0;
    std::optional<OneShot> inFlight_;
    std::optional<OneShot> followUp_;
    // Follow-ups invalidated by stop(); they complete, without a cycle, when the cycle ends.
    std::vector<OneShot> cancelledFollowUps_;

    std::unique_ptr<Timer> periodicTimer_;
    std::unique_ptr<Timer> debounceTimer_;
    std::function<void()> unsubscribeConnectivity_;
};

// Validates the configuration and builds an engine; throws SyncConfigError with the reason.
std::unique_ptr<SyncEngine> createSyncEngine(SyncEngineConfig config);

} // namespace menvo::sync
