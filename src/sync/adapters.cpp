/*
 * Adapts the application's backend client, local database, connectivity service and log to the
 * interfaces the sync engine calls. Backend calls build queries on the client and await them.
 * Local-store writes first ask the fence callback and throw SyncFencedError once it answers true,
 * while reads pass straight through. Connectivity reports only the online flag, with the second
 * state field always empty, and its subscription returns a disconnect function. Log calls append
 * their values to the message, separated by spaces.
 */
#include "sync/adapters.h"

#include "backend/link_deletion.h"
#include "host/log.h"
#include "sync/row_compare.h"

#include <QDebug>
#include <QJsonArray>
#include <chrono>

namespace menvo::sync {

namespace {

constexpr std::chrono::milliseconds kUserFetchTimeout { 5000 };

QString joined(const QString &message, const QStringList &values)
{
    // "pull" with {"a","b"} gives "pull a b". With no values the message comes back unchanged, so
    // there is no trailing space.
    return values.isEmpty() ? message : message + QLatin1Char(' ') + values.join(QLatin1Char(' '));
}

} // namespace

// Backend

QCoro::Task<std::optional<QString>> BackendAdapter::currentUserId()
{
    std::optional<backend::User> user;
    bool refused = false;
    try {
        user = co_await client_.auth().getUser(kUserFetchTimeout);
    } catch (const backend::AuthError &e) {
        // A token the server no longer accepts (revoked, user gone) means nobody is signed in.
        if (e.httpStatus() != 401 && e.httpStatus() != 403)
            throw;
        // Only a 401 or 403 gets here and ends with no id. Other auth statuses were rethrown
        // above, and other exception types are not caught at all.
        refused = true;
    }
    std::optional<QString> id;
    // A returned user whose id is empty also counts as nobody signed in.
    if (!refused && user && !user->id.isEmpty())
        id = user->id;
    co_return id;
}

QCoro::Task<void> BackendAdapter::upsert(QString table, QList<QJsonObject> rows, QString onConflict)
{
    QJsonArray body;
    // std::as_const keeps the local QList from detaching during the loop. All rows go into one
    // request body.
    for (const QJsonObject &row : std::as_const(rows))
        body.append(row);
    backend::QueryBuilder query = client_.from(table);
    query.upsert(body, onConflict);
    co_await query.execute();
}

QCoro::Task<void> BackendAdapter::deleteById(QString table, QString id)
{
    // A link is deleted from here only as a cancelled invitation. One the server keeps because it
    // is not the nutritionist's to remove (a gym's) is a refusal: the engine then keeps the local
    // row and reports it, instead of dropping it as deleted. One answered meanwhile is dropped
    // here and comes back with the next pull.
    if (table == QLatin1String("professional_clients")) {
        const backend::LinkDeletion deletion = co_await backend::deletePendingLink(client_, id);
        // 42501 is PostgreSQL's insufficient-privilege code, so this refusal carries the same
        // status and code as a server-side permission denial.
        if (deletion.outcome == backend::LinkDeletion::Outcome::Refused)
            throw backend::BackendError(403, QStringLiteral("42501"),
                                        QStringLiteral("the server refused to remove this invitation"));
        co_return;
    }
    backend::QueryBuilder query = client_.from(table);
    query.remove();
    query.eq(QStringLiteral("id"), id);
    co_await query.execute();
}

QCoro::Task<QJsonValue> BackendAdapter::rpc(QString fn, QJsonObject args)
{
    QJsonValue result = co_await client_.rpc(std::move(fn), std::move(args));
    co_return result;
}

// Local store

void LocalStoreAdapter::refuseWhileFenced() const
{
    // Without a fence callback nothing is refused. The check runs before each write's database
    // call, so a fenced write never starts.
    if (fenced_ && fenced_())
        throw SyncFencedError();
}

QCoro::Task<QList<QJsonObject>> LocalStoreAdapter::getPendingSync(QString table)
{
    QList<QJsonObject> rows = co_await db_.getPendingSync(std::move(table));
    co_return rows;
}

QCoro::Task<void> LocalStoreAdapter::clearPendingSync(QString table, QString id)
{
    refuseWhileFenced();
    co_await db_.clearPendingSync(std::move(table), std::move(id));
}

QCoro::Task<bool> LocalStoreAdapter::clearPendingSyncIfUnchanged(QString table, QString id,
                                                                 QJsonObject pushed)
{
    refuseWhileFenced();
    // pushed is captured by value because the comparison runs inside the database call, against
    // the row as stored at that moment. The returned flag says whether the clear happened.
    std::function<bool(const QJsonObject &)> stillMatches = [pushed](const QJsonObject &current) {
        return rowsMatch(pushed, current);
    };
    const bool cleared =
        co_await db_.clearPendingSyncIfUnchanged(std::move(table), std::move(id), std::move(stillMatches));
    co_return cleared;
}

QCoro::Task<std::optional<QJsonObject>> LocalStoreAdapter::readRow(QString table, QString id)
{
    std::optional<QJsonObject> row = co_await db_.readRow(std::move(table), std::move(id));
    co_return row;
}

QCoro::Task<void> LocalStoreAdapter::hardDeleteRow(QString table, QString id)
{
    refuseWhileFenced();
    co_await db_.hardDeleteRow(std::move(table), std::move(id));
}

QCoro::Task<int> LocalStoreAdapter::markRowAttempt(QString table, QString id)
{
    refuseWhileFenced();
    const qint64 attempts = co_await db_.markRowAttempt(std::move(table), std::move(id));
    // Narrowed from the database's 64-bit count to the int the engine interface returns.
    co_return int(attempts);
}

QCoro::Task<void> LocalStoreAdapter::deadLetterRow(QString table, QString id, QString error)
{
    refuseWhileFenced();
    co_await db_.deadLetterRow(std::move(table), std::move(id), std::move(error));
}

QCoro::Task<QList<QueuedRpc>> LocalStoreAdapter::getQueuedRpcs()
{
    // The database keeps its own record type (it cannot depend on the engine).
    const QList<db::QueuedRpc> stored = co_await db_.getQueuedRpcs();
    QList<QueuedRpc> entries;
    entries.reserve(stored.size());
    for (const db::QueuedRpc &e : stored)
        entries.append(QueuedRpc { e.id, e.fn, e.args, e.enqueuedAt });
    co_return entries;
}

QCoro::Task<void> LocalStoreAdapter::removeQueuedRpc(QString id)
{
    refuseWhileFenced();
    co_await db_.removeQueuedRpc(std::move(id));
}

QCoro::Task<int> LocalStoreAdapter::markRpcAttempt(QString id)
{
    refuseWhileFenced();
    const qint64 retries = co_await db_.markRpcAttempt(std::move(id));
    co_return int(retries);
}

QCoro::Task<void> LocalStoreAdapter::deadLetterRpc(QString id, QString error)
{
    refuseWhileFenced();
    co_await db_.deadLetterRpc(std::move(id), std::move(error));
}

// Connectivity

QCoro::Task<ConnectivityState> ConnectivityAdapter::fetch()
{
    ConnectivityState state { connectivity_.isOnline(), std::nullopt };
    co_return state;
}

std::function<void()> ConnectivityAdapter::subscribe(std::function<void(ConnectivityState)> listener)
{
    // The connection's context object is the connectivity service itself, so the connection also
    // ends if that object is destroyed.
    const QMetaObject::Connection connection =
        QObject::connect(&connectivity_, &backend::Connectivity::changed, &connectivity_,
                         [listener = std::move(listener)](bool online) {
                             listener({ online, std::nullopt });
                         });
    // The handle is captured by copy. Calling the returned function more than once only repeats a
    // disconnect, which Qt reports as false.
    return [connection] { QObject::disconnect(connection); };
}

// Log

void LogAdapter::log(const QString &message, const QStringList &values)
{
    // Each level maps to its own call on the sync-engine category: log goes to info, warn to
    // warning, and error to critical.
    menvo::log::info(log::syncEngine(), joined(message, values));
}

void LogAdapter::warn(const QString &message, const QStringList &values)
{
    menvo::log::warning(log::syncEngine(), joined(message, values));
}

void LogAdapter::error(const QString &message, const QStringList &values)
{
    // log::error's line, without a trailing separator when no value follows the message.
    menvo::log::critical(menvo::log::syncEngine(), joined(message, values));
}

} // namespace menvo::sync
