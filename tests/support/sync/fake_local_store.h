/*
 * Replaces the sync engine's local database with nested QMaps keyed by table and id. Each
 * interface method first passes through enter(), which may throw before any state changes, and
 * then reads or updates `tables`, `rowAttempts`, `deadRows` or `queue`. The helpers below the
 * interface change that same state directly, so a test can seed rows, land edits mid-push and
 * inspect the outcome.
 */
#pragma once

#include "sync/row_compare.h"
#include "sync/sync_interfaces.h"

#include <QMap>
#include <stdexcept>

namespace menvo::test::sync {

// The local mirror in memory: rows with their bookkeeping columns, attempt counters, given-up
// marks and the queue of remote calls. Every operation is logged in `calls` and counted, and
// the i-th call (or every call of one operation) can be made to fail.
class FakeLocalStore final : public menvo::sync::LocalStore
{
public:
    // One queued remote call with its retry count. Dead entries stay in `queue`: getQueuedRpcs
    // skips them, but queuedIds(true) and queued() still see them.
    struct QueueEntry
    {
        menvo::sync::QueuedRpc rpc;
        int retries = 0;
        bool dead = false;
        QString error;
    };

    menvo::sync::LocalStoreFeatures features() const override { return featureSet; }

    QCoro::Task<QList<QJsonObject>> getPendingSync(QString table) override
    {
        enter(QStringLiteral("getPendingSync"), table);
        QList<QJsonObject> rows;
        for (const QJsonObject &row : tables.value(table)) {
            // A row is returned only when pending_sync is exactly 1 and it has not been
            // dead-lettered, so a given-up row keeps pending_sync 1 but is never pushed again.
            if (row.value(QLatin1String("pending_sync")).toInt() == 1
                && !deadRows.contains(key(table, idOf(row))))
                rows.append(row);
        }
        co_return rows;
    }

    QCoro::Task<void> clearPendingSync(QString table, QString id) override
    {
        enter(QStringLiteral("clearPendingSync"), table, id);
        clear(table, id);
        co_return;
    }

    QCoro::Task<bool> clearPendingSyncIfUnchanged(QString table, QString id, QJsonObject pushed) override
    {
        enter(QStringLiteral("clearPendingSyncIfUnchanged"), table, id);
        // Clears only when the local row still matches what was pushed. An edit landing during the
        // push, through beforeCall or edit(), makes this return false and leaves the row pending.
        if (!menvo::sync::rowsMatch(pushed, current(table, id)))
            co_return false;
        clear(table, id);
        co_return true;
    }

    QCoro::Task<std::optional<QJsonObject>> readRow(QString table, QString id) override
    {
        enter(QStringLiteral("readRow"), table, id);
        co_return current(table, id);
    }

    QCoro::Task<void> hardDeleteRow(QString table, QString id) override
    {
        enter(QStringLiteral("hardDeleteRow"), table, id);
        // Drops only the row. Its attempt counter and dead mark stay under the same key.
        tables[table].remove(id);
        co_return;
    }

    QCoro::Task<int> markRowAttempt(QString table, QString id) override
    {
        enter(QStringLiteral("markRowAttempt"), table, id);
        // Counts from 1, so the first attempt on a row returns 1. clear() and edit() reset the
        // counter.
        co_return ++rowAttempts[key(table, id)];
    }

    QCoro::Task<void> deadLetterRow(QString table, QString id, QString error) override
    {
        enter(QStringLiteral("deadLetterRow"), table, id);
        deadRows.insert(key(table, id), error);
        co_return;
    }

    QCoro::Task<QList<menvo::sync::QueuedRpc>> getQueuedRpcs() override
    {
        enter(QStringLiteral("getQueuedRpcs"));
        QList<menvo::sync::QueuedRpc> out;
        for (const QueueEntry &e : std::as_const(queue)) {
            if (!e.dead)
                out.append(e.rpc);
        }
        co_return out;
    }

    QCoro::Task<void> removeQueuedRpc(QString id) override
    {
        enter(QStringLiteral("removeQueuedRpc"), QString(), id);
        // Removes every entry with that id, dead or not. An unknown id changes nothing.
        queue.removeIf([&](const QueueEntry &e) { return e.rpc.id == id; });
        co_return;
    }

    QCoro::Task<int> markRpcAttempt(QString id) override
    {
        enter(QStringLiteral("markRpcAttempt"), QString(), id);
        // entry() throws for an unknown id, after enter() has already logged the call.
        co_return ++entry(id).retries;
    }

    QCoro::Task<void> deadLetterRpc(QString id, QString error) override
    {
        enter(QStringLiteral("deadLetterRpc"), QString(), id);
        QueueEntry &e = entry(id);
        e.dead = true;
        e.error = error;
        co_return;
    }

    // --- Test helpers (not counted as calls) ---

    // A row with a local change waiting to be pushed.
    void addPending(const QString &table, QJsonObject row)
    {
        // Marks the row pending and unsynced so getPendingSync returns it. Its "id" value becomes
        // the key.
        row.insert(QStringLiteral("pending_sync"), 1);
        row.insert(QStringLiteral("synced_at"), QJsonValue::Null);
        tables[table].insert(idOf(row), row);
    }
    // A local edit, as the data layer makes it: the change, the pending flag, a fresh counter.
    void edit(const QString &table, const QString &id, const QString &column, const QJsonValue &value)
    {
        // operator[] creates a missing table or row, so editing an absent id makes a row holding
        // only this column and the flag, with no "id" field.
        QJsonObject &row = tables[table][id];
        row.insert(column, value);
        row.insert(QStringLiteral("pending_sync"), 1);
        // The retry count starts over, as it would for a row changed after earlier failures.
        rowAttempts.remove(key(table, id));
    }
    void enqueue(const QString &id, const QString &fn, const QString &enqueuedAt, QJsonObject args = {})
    {
        QueueEntry entry;
        entry.rpc = menvo::sync::QueuedRpc { id, fn, args, enqueuedAt };
        queue.append(entry);
    }

    bool isPending(const QString &table, const QString &id) const
    {
        // A missing table or row reads as not pending.
        return tables.value(table).value(id).value(QLatin1String("pending_sync")).toInt() == 1;
    }
    bool hasRow(const QString &table, const QString &id) const { return tables.value(table).contains(id); }
    int pendingCount() const
    {
        int n = 0;
        // Unlike getPendingSync, this also counts dead-lettered rows.
        for (const auto &table : tables) {
            for (const QJsonObject &row : table)
                n += row.value(QLatin1String("pending_sync")).toInt() == 1 ? 1 : 0;
        }
        return n;
    }
    QStringList queuedIds(bool includeDead = false) const
    {
        QStringList ids;
        for (const QueueEntry &e : queue) {
            if (includeDead || !e.dead)
                ids << e.rpc.id;
        }
        return ids;
    }
    const QueueEntry *queued(const QString &id) const
    {
        for (const QueueEntry &e : queue) {
            if (e.rpc.id == id)
                return &e;
        }
        return nullptr;
    }
    static QString key(const QString &table, const QString &id) { return table + u'/' + id; }

    menvo::sync::LocalStoreFeatures featureSet = menvo::sync::LocalStoreFeatures::all();
    QMap<QString, QMap<QString, QJsonObject>> tables;
    QMap<QString, int> rowAttempts;
    QMap<QString, QString> deadRows;
    QList<QueueEntry> queue;
    QStringList calls; // "op table id" of every call, in order
    int callCount = 0;
    int failAtCall = 0; // 1-based number of the call that fails; 0: none
    QString failEveryCall; // name of an operation that always fails
    // Source of synced_at stamps. Each clear() increments it first, so the first cleared row gets
    // 1001.
    qint64 syncedAtClock = 1000;
    // Runs as a call arrives, before the store acts (to land an edit at that exact moment).
    std::function<void(const QString &op, const QString &table, const QString &id)> beforeCall;

private:
    void enter(const QString &op, const QString &table = {}, const QString &id = {})
    {
        ++callCount;
        // trimmed() drops only trailing blanks. getQueuedRpcs logs as "getQueuedRpcs", but a call
        // with an id and no table keeps a double space, e.g. "removeQueuedRpc  q1".
        calls << QStringList { op, table, id }.join(u' ').trimmed();
        if (beforeCall)
            beforeCall(op, table, id);
        // The failing call is still counted, logged and passed to beforeCall before it throws. For
        // example, failAtCall 3 fails only the third call overall.
        if (callCount == failAtCall || op == failEveryCall)
            throw std::runtime_error("database is locked");
    }
    std::optional<QJsonObject> current(const QString &table, const QString &id) const
    {
        const auto t = tables.constFind(table);
        if (t == tables.cend() || !t->contains(id))
            return std::nullopt;
        return t->value(id);
    }
    void clear(const QString &table, const QString &id)
    {
        auto t = tables.find(table);
        // Clearing a row that does not exist does nothing, so clearPendingSync on a missing id
        // still completes.
        if (t == tables.end() || !t->contains(id))
            return;
        QJsonObject &row = (*t)[id];
        row.insert(QStringLiteral("pending_sync"), 0);
        // Stored as a double because that is the number type QJsonValue holds.
        row.insert(QStringLiteral("synced_at"), double(++syncedAtClock));
        rowAttempts.remove(key(table, id));
    }
    QueueEntry &entry(const QString &id)
    {
        for (QueueEntry &e : queue) {
            if (e.rpc.id == id)
                return e;
        }
        throw std::runtime_error("no such queued call");
    }
    // A row without a string id maps to the empty id.
    static QString idOf(const QJsonObject &row) { return row.value(QLatin1String("id")).toString(); }
};

} // namespace menvo::test::sync
