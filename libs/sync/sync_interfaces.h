#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

// The engine's view of the world. It knows no table: rows are JSON objects whose keys are the
// column names as the local store holds them, and every table-specific decision is made by
// whoever implements these interfaces.
namespace menvo::sync {

// The backend operations the engine needs. Failures are thrown, preferably as BackendError so
// the rejection classes can read the code.
class Backend
{
public:
    virtual ~Backend() = default;

    // The signed-in user's id, or nothing when no user is signed in.
    virtual QCoro::Task<std::optional<QString>> currentUserId() = 0;
    // One request upserting every row, resolving conflicts on `onConflict` (a column list).
    virtual QCoro::Task<void> upsert(QString table, QList<QJsonObject> rows, QString onConflict) = 0;
    // Deletes the row with that id; deleting a row that does not exist succeeds.
    virtual QCoro::Task<void> deleteById(QString table, QString id) = 0;
    // Calls a backend function with named arguments.
    virtual QCoro::Task<QJsonValue> rpc(QString fn, QJsonObject args) = 0;
};

// A remote function call queued while offline, replayed first-in first-out.
struct QueuedRpc
{
    QString id;
    QString fn;
    QJsonObject args;
    QString enqueuedAt; // ISO 8601 text; entries replay in the order of these texts
};

// Which optional operations a local store offers. Missing ones change what the engine does:
// without readRow the post-push check is skipped, without markRowAttempt or deadLetterRow
// push failures are never counted, without hardDeleteRow tombstones are not pushed, without
// getQueuedRpcs or removeQueuedRpc there is no replay, and without markRpcAttempt or
// deadLetterRpc a failed call halts the replay uncounted.
struct LocalStoreFeatures
{
    bool readRow = false;
    bool hardDeleteRow = false;
    bool markRowAttempt = false;
    bool deadLetterRow = false;
    bool getQueuedRpcs = false;
    bool removeQueuedRpc = false;
    bool markRpcAttempt = false;
    bool deadLetterRpc = false;
    bool clearPendingSyncIfUnchanged = false;

    static LocalStoreFeatures all() { return { true, true, true, true, true, true, true, true, true }; }
};

class UnsupportedOperation : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// The local mirror as the engine sees it. The optional operations throw UnsupportedOperation
// unless overridden; the engine calls only those listed in features().
class LocalStore
{
public:
    virtual ~LocalStore() = default;

    virtual LocalStoreFeatures features() const = 0;

    // Rows of the table whose pending flag is set, without the rows that were given up on.
    virtual QCoro::Task<QList<QJsonObject>> getPendingSync(QString table) = 0;
    // Clears the pending flag, stamps the confirmation time and forgets the attempt counter.
    virtual QCoro::Task<void> clearPendingSync(QString table, QString id) = 0;

    // Does what clearPendingSync does, but only when the row still matches `pushed` (see
    // rowsMatch), as one atomic step. Returns whether it cleared. Without this operation the
    // engine re-reads and clears in two steps, and an edit landing between them loses its
    // pending flag.
    virtual QCoro::Task<bool> clearPendingSyncIfUnchanged(QString table, QString id, QJsonObject pushed);

    virtual QCoro::Task<std::optional<QJsonObject>> readRow(QString table, QString id);
    virtual QCoro::Task<void> hardDeleteRow(QString table, QString id);
    // Adds one to the row's attempt counter (creating it at 1) and returns the new count.
    virtual QCoro::Task<int> markRowAttempt(QString table, QString id);
    // Gives up on the row: getPendingSync no longer returns it.
    virtual QCoro::Task<void> deadLetterRow(QString table, QString id, QString error);

    virtual QCoro::Task<QList<QueuedRpc>> getQueuedRpcs();
    virtual QCoro::Task<void> removeQueuedRpc(QString id);
    // Adds one to the entry's retry count and returns the new count.
    virtual QCoro::Task<int> markRpcAttempt(QString id);
    // Gives up on the entry: getQueuedRpcs no longer returns it.
    virtual QCoro::Task<void> deadLetterRpc(QString id, QString error);
};

// Network state as the platform reports it; a missing value is unknown.
struct ConnectivityState
{
    std::optional<bool> isConnected;
    std::optional<bool> isInternetReachable;

    // Online unless one of the fields says otherwise.
    bool isOnline() const { return isConnected.value_or(true) && isInternetReachable.value_or(true); }
};

class Connectivity
{
public:
    virtual ~Connectivity() = default;

    virtual QCoro::Task<ConnectivityState> fetch() = 0;
    // Calls the listener on every change; the returned function unsubscribes.
    virtual std::function<void()> subscribe(std::function<void(ConnectivityState)> listener) = 0;
};

class Logger
{
public:
    virtual ~Logger() = default;
    virtual void log(const QString &message, const QStringList &values = {}) = 0;
    virtual void warn(const QString &message, const QStringList &values = {}) = 0;
    virtual void error(const QString &message, const QStringList &values = {}) = 0;
};

// Callbacks into the application, called synchronously at the points their names say.
struct SyncHooks
{
    std::function<void()> onSyncStart;
    std::function<void()> onNoUser;
    std::function<void()> onSyncSuccess;
    std::function<void(std::exception_ptr)> onSyncError;
    std::function<void(QString table, int count)> onPushed;
    std::function<void(QString table, QJsonObject row, std::exception_ptr)> onPushError;
    std::function<void(QString table, QJsonObject row, std::exception_ptr)> onRowDeadLetter;
    std::function<void(QString fn)> onRpcReplayed;
    std::function<void(QueuedRpc entry, std::exception_ptr)> onRpcError;
    std::function<void(QueuedRpc entry, std::exception_ptr)> onRpcDeadLetter;
};

// How one local table is pushed. The same name is used locally and remotely.
struct PushTable
{
    QString tableName;
    // The object sent to the backend for a raw local row, or nothing to leave the row out
    // (it stays pending).
    std::function<std::optional<QJsonObject>(const QJsonObject &)> mapRow;
    // True for a row that stands for a local deletion.
    std::function<bool(const QJsonObject &)> isDelete;
    QString conflictTarget = QStringLiteral("id");
    // A table that an older server may not have. When the server answers that it does not know
    // the table, the rows stay pending without a counted failure (they go once it has it), and the
    // engine says so once.
    bool mayBeMissing = false;
};

// Called with the signed-in user's id; finishes when the pull is done.
using PullHandler = std::function<QCoro::Task<void>(QString userId)>;

} // namespace menvo::sync
