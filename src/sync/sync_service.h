#pragma once

#include <qcoro/qcorotask.h>

namespace menvo::sync {

// The sync engine as the rest of the application drives it: started when local services start,
// stopped (and fenced) at sign-out, asked for a cycle after sign-in and by "Sync now".
class SyncService
{
public:
    virtual ~SyncService() = default;
    // Starts the engine; an engine already running is left alone.
    virtual QCoro::Task<void> initialize() = 0;
    // Stops the engine and waits for a running cycle to end, so nothing it read can be written
    // into the local database after this returns.
    virtual QCoro::Task<void> stop() = 0;
    // Runs a cycle (or joins the running one and its follow-up) and waits for it.
    virtual QCoro::Task<void> sync() = 0;
    // Forgets the in-memory list of rejected row pushes.
    virtual void clearRejectedRows() = 0;
    virtual bool isRunning() const = 0;
};

// The service until the engine is configured with the application's tables: it keeps the
// running state and has nothing to push or pull.
class LocalOnlySyncService final : public SyncService
{
public:
    QCoro::Task<void> initialize() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> sync() override;
    void clearRejectedRows() override;
    bool isRunning() const override { return running_; }

private:
    bool running_ = false;
};

} // namespace menvo::sync
