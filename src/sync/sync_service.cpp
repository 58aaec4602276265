#include "sync/sync_service.h"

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

} // namespace menvo::sync
