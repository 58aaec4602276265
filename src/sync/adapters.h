#pragma once

#include "backend/connectivity.h"
#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "sync/sync_interfaces.h"

#include <functional>
#include <stdexcept>

// The sync engine's interfaces over the application's backend client, local database,
// connectivity service and log.
namespace menvo::sync {

// The backend client as the engine sees it.
class BackendAdapter final : public Backend
{
public:
    explicit BackendAdapter(backend::SupabaseClient &client) : client_(client) { }

    // The signed-in user's id as the server confirms it (bounded to 5 s); nothing when signed
    // out or when the server refuses the session's token. Other failures are thrown.
    QCoro::Task<std::optional<QString>> currentUserId() override;
    // POST /rest/v1/<table>?on_conflict=<onConflict> with Prefer: resolution=merge-duplicates.
    // Failures are thrown as BackendError (the REST code kept, so rejections can be classified).
    QCoro::Task<void> upsert(QString table, QList<QJsonObject> rows, QString onConflict) override;
    // DELETE /rest/v1/<table>?id=eq.<id>
    QCoro::Task<void> deleteById(QString table, QString id) override;
    QCoro::Task<QJsonValue> rpc(QString fn, QJsonObject args) override;

private:
    backend::SupabaseClient &client_;
};

// A local write refused because the sync was stopped (sign-out): a cycle still in flight must not
// write into the database after the signed-out account's data was wiped.
class SyncFencedError : public std::runtime_error
{
public:
    SyncFencedError() : std::runtime_error("sync stopped: local writes refused") { }
};

// The local database as the engine sees it: every operation is the database operation of the
// same name (which checks the table name first). While `fenced` answers true, every write throws
// SyncFencedError before touching the database; reads still answer.
class LocalStoreAdapter final : public LocalStore
{
public:
    LocalStoreAdapter(db::LocalDatabase &database, std::function<bool()> fenced)
        : db_(database), fenced_(std::move(fenced))
    { }

    LocalStoreFeatures features() const override { return LocalStoreFeatures::all(); }

    QCoro::Task<QList<QJsonObject>> getPendingSync(QString table) override;
    QCoro::Task<void> clearPendingSync(QString table, QString id) override;
    QCoro::Task<bool> clearPendingSyncIfUnchanged(QString table, QString id, QJsonObject pushed) override;
    QCoro::Task<std::optional<QJsonObject>> readRow(QString table, QString id) override;
    QCoro::Task<void> hardDeleteRow(QString table, QString id) override;
    QCoro::Task<int> markRowAttempt(QString table, QString id) override;
    QCoro::Task<void> deadLetterRow(QString table, QString id, QString error) override;
    QCoro::Task<QList<QueuedRpc>> getQueuedRpcs() override;
    QCoro::Task<void> removeQueuedRpc(QString id) override;
    QCoro::Task<int> markRpcAttempt(QString id) override;
    QCoro::Task<void> deadLetterRpc(QString id, QString error) override;

private:
    void refuseWhileFenced() const;

    db::LocalDatabase &db_;
    std::function<bool()> fenced_;
};

// The system's online flag; reachability is never known here.
class ConnectivityAdapter final : public Connectivity
{
public:
    explicit ConnectivityAdapter(backend::Connectivity &connectivity) : connectivity_(connectivity) { }

    QCoro::Task<ConnectivityState> fetch() override;
    std::function<void()> subscribe(std::function<void(ConnectivityState)> listener) override;

private:
    backend::Connectivity &connectivity_;
};

// The engine's lines through the application log. The engine already starts each message with
// its label; the values follow, separated by spaces.
class LogAdapter final : public Logger
{
public:
    void log(const QString &message, const QStringList &values = {}) override;
    void warn(const QString &message, const QStringList &values = {}) override;
    void error(const QString &message, const QStringList &values = {}) override;
};

} // namespace menvo::sync
