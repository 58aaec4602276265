#pragma once

#include "sync/row_failures.h"
#include "sync/sync_service.h"

#include <map>

namespace menvo::test {

// A sync service with nothing to push or pull: it keeps the running state and counts what the
// store asked of it, for tests of the session that do not look at replication. Tests play the
// engine's state changes with setState(); with `cycleState` set, every sync() goes through
// "syncing" and ends with that state.
class IdleSyncService final : public sync::SyncService
{
public:
    QCoro::Task<void> initialize() override
    {
        running = true;
        ++starts;
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        running = false;
        ++stops;
        co_return;
    }
    QCoro::Task<void> sync() override
    {
        ++cycles;
        if (cycleState) {
            sync::SyncState syncing = current;
            syncing.isSyncing = true;
            setState(syncing);
            setState(*cycleState);
        }
        co_return;
    }
    QCoro::Task<void> syncEverything() override
    {
        ++fullCycles;
        co_await sync();
    }
    int fullCycles = 0;
    void clearRejectedRows() override { rowFailures.clearRowFailures(); }
    bool isRunning() const override { return running; }
    sync::SyncState state() const override { return current; }
    std::function<void()> subscribeState(sync::StateListener listener) override
    {
        const quint64 id = nextListener_++;
        listeners_.emplace(id, std::move(listener));
        return [this, id] { listeners_.erase(id); };
    }

    void setState(const sync::SyncState &state)
    {
        current = state;
        const auto listeners = listeners_;
        for (const auto &[id, listener] : listeners)
            listener(current);
    }
    int listenerCount() const { return int(listeners_.size()); }

    bool running = false;
    sync::RowFailureList rowFailures; // what clearRejectedRows() empties
    int starts = 0;
    int stops = 0;
    int cycles = 0;
    sync::SyncState current;
    std::optional<sync::SyncState> cycleState;

private:
    std::map<quint64, sync::StateListener> listeners_;
    quint64 nextListener_ = 0;
};

} // namespace menvo::test
