#include "sync/sync_service.h"

#include "sync/row_failures.h"

namespace menvo::sync {

QCoro::Task<void> LocalOnlySyncService::initialize()
{
    running_ = true;
    co_return;
}

QCoro::Task<void> LocalOnlySyncService::stop()
{
    running_ = false;
    co_return;
}

QCoro::Task<void> LocalOnlySyncService::sync()
{
    co_return;
}

void LocalOnlySyncService::clearRejectedRows()
{
    clearRowFailures();
}

} // namespace menvo::sync
