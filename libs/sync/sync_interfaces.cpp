/*
 * Gives the optional LocalStore operations default bodies that each throw UnsupportedOperation
 * naming the operation, so a store overrides only what its features() reports.
 */
#include "sync/sync_interfaces.h"

namespace menvo::sync {

namespace {

// Marked noreturn, so each caller's following co_return is never reached; the message reads, for
// example, "local store does not offer readRow".
[[noreturn]] void unsupported(const char *operation)
{
    throw UnsupportedOperation(std::string("local store does not offer ") + operation);
}

} // namespace

QCoro::Task<bool> LocalStore::clearPendingSyncIfUnchanged(QString, QString, QJsonObject)
{
    unsupported("clearPendingSyncIfUnchanged");
    // The co_return, never reached, makes the body a coroutine returning the task type; the same
    // holds for every default below.
    co_return false;
}

QCoro::Task<std::optional<QJsonObject>> LocalStore::readRow(QString, QString)
{
    unsupported("readRow");
    co_return std::nullopt;
}

QCoro::Task<void> LocalStore::hardDeleteRow(QString, QString)
{
    unsupported("hardDeleteRow");
    co_return;
}

QCoro::Task<int> LocalStore::markRowAttempt(QString, QString)
{
    unsupported("markRowAttempt");
    co_return 0;
}

QCoro::Task<void> LocalStore::deadLetterRow(QString, QString, QString)
{
    unsupported("deadLetterRow");
    co_return;
}

QCoro::Task<QList<QueuedRpc>> LocalStore::getQueuedRpcs()
{
    unsupported("getQueuedRpcs");
    co_return {};
}

QCoro::Task<void> LocalStore::removeQueuedRpc(QString)
{
    unsupported("removeQueuedRpc");
    co_return;
}

QCoro::Task<int> LocalStore::markRpcAttempt(QString)
{
    unsupported("markRpcAttempt");
    co_return 0;
}

QCoro::Task<void> LocalStore::deadLetterRpc(QString, QString)
{
    unsupported("deadLetterRpc");
    co_return;
}

} // namespace menvo::sync
