#pragma once

#include "backend/connectivity.h"
#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "host/clock.h"
#include "sync/row_failures.h"
#include "sync/sync_engine.h"

#include <QTimer>
#include <memory>
#include <qcoro/qcorotask.h>

namespace menvo::sync {

class BackendAdapter;
class ConnectivityAdapter;
class LocalStoreAdapter;
class LogAdapter;
class Pull;
struct PullReport;

// The sync engine as the rest of the application drives it: started when local services start,
// stopped (and fenced) at sign-out, asked for a cycle after sign-in and by "Sync now".
class SyncService
{
public:
    virtual ~SyncService() = default;
    // Starts the engine; an engine already running is left alone.
    virtual QCoro::Task<void> initialize() = 0;
    // Stops the engine. From here on nothing of a cycle still in flight reaches the local
    // database, so a wipe that follows cannot be undone by it.
    virtual QCoro::Task<void> stop() = 0;
    // Runs a cycle (or joins the running one and its follow-up) and waits for it.
    virtual QCoro::Task<void> sync() = 0;
    // The same, with a full, reconciling pull instead of the changes since the last one.
    virtual QCoro::Task<void> syncEverything() = 0;
    // The server says rows in the pull's scope changed (a patient logged a meal): a cycle runs
    // shortly, one for a whole burst of hints. A service without an engine ignores it.
    virtual void hintChanged() { }
    // Forgets the in-memory list of rejected row pushes.
    virtual void clearRejectedRows() = 0;
    virtual bool isRunning() const = 0;
    // The engine's state and its changes, for the sync status display. A service without an
    // engine reports only whether it runs, and never changes.
    virtual SyncState state() const
    {
        SyncState s;
        s.isRunning = isRunning();
        return s;
    }
    // Adds a listener of state changes; the returned function removes it.
    virtual std::function<void()> subscribeState(StateListener listener)
    {
        Q_UNUSED(listener);
        return [] {};
    }
};

// The engine configured for this application: the label "quillane-desktop-sync", the default
// timings, the eight push tables, the pull, the adapters over the backend client and the local
// database, and the hooks that feed the rejected-row list and the log.
//
// The fence: every cycle takes the session generation when it starts. stop() moves the
// generation on, so a cycle still in flight (the engine lets it run to its end) finds its
// writes refused by the local-store adapter and its pull stopping before the next write, while
// a cycle started after the next sign-in writes normally.
class EngineSyncService final : public SyncService
{
public:
    static inline const QString kLabel = QStringLiteral("quillane-desktop-sync");
    // How long after a hint its cycle starts: the hints of a burst share it.
    static constexpr int kHintDebounceMs = 1500;

    // How long a cycle may run before the engine gives up waiting for it.
    static constexpr double kCycleTimeoutMs = 120000;

    // Rejected pushes go to `rowFailures`, the list the sync status shows.
    EngineSyncService(backend::SupabaseClient &client, db::LocalDatabase &local,
                      backend::Connectivity &connectivity, host::Clock &clock, RowFailureList &rowFailures,
                      double cycleTimeoutMs = kCycleTimeoutMs);
    ~EngineSyncService() override;

    QCoro::Task<void> initialize() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> sync() override;
    QCoro::Task<void> syncEverything() override;
    QCoro::Task<void> syncIfConnected();
    void hintChanged() override;
    // What the last pull did.
    PullReport lastPullReport() const;
    void clearRejectedRows() override;
    bool isRunning() const override;
    SyncState state() const override;
    std::function<void()> subscribeState(StateListener listener) override;

    // For state listeners (the sync status display).
    SyncEngine &engine() { return *engine_; }

private:
    bool fenced() const { return stopped_ || cycleGeneration_ != generation_; }
    void runHintedCycle();
    SyncHooks hooks();

    RowFailureList &rowFailures_;
    std::unique_ptr<BackendAdapter> backend_;
    std::unique_ptr<LocalStoreAdapter> localStore_;
    std::unique_ptr<ConnectivityAdapter> connectivity_;
    std::unique_ptr<LogAdapter> logger_;
    std::unique_ptr<Pull> pull_;
    std::unique_ptr<SyncEngine> engine_;
    quint64 generation_ = 0;
    quint64 cycleGeneration_ = 0;
    // Counts cycle starts: a pull still running when the next cycle starts is fenced, so its
    // prunes cannot remove a row the new cycle's push has just settled.
    quint64 cycleCount_ = 0;
    bool stopped_ = true;
    bool fullPullRequested_ = false;
    std::unique_ptr<QTimer> hintDebounce_;
};

} // namespace menvo::sync
