#pragma once

#include "sync/row_failures.h"
#include "sync/sync_service.h"

namespace menvo::test {

// A sync service with nothing to push or pull: it keeps the running state and counts what the
// store asked of it, for tests of the session that do not look at replication.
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
        co_return;
    }
    void clearRejectedRows() override { sync::clearRowFailures(); }
    bool isRunning() const override { return running; }

    bool running = false;
    int starts = 0;
    int stops = 0;
    int cycles = 0;
};

} // namespace menvo::test
