// The sync engine's local-store operations, the pending flags, the queue of backend calls and
// the given-up rows.

#include "db/local_database.h"

#include <QJsonDocument>
#include <cmath>

namespace menvo::db {

namespace {

// Builds the log prefix for orLog/orLogVoid: opName("hardDeleteRow", "meals", "m1") gives
// "hardDeleteRow(meals, m1) failed:". The one-argument form is chosen when b is null, as the
// default {} is.
QString opName(const char *op, const QString &a, const QString &b = {})
{
    return b.isNull() ? QStringLiteral("%1(%2) failed:").arg(QLatin1String(op), a)
                      : QStringLiteral("%1(%2, %3) failed:").arg(QLatin1String(op), a, b);
}

// Linear search of recordTables(); nullptr for a table without a record, in which case jsonValue
// passes every value through as stored.
const TableDescriptor *descriptorOf(const QString &table)
{
    for (const TableDescriptor *d : recordTables())
        if (d->table == table)
            return d;
    return nullptr;
}

// One stored value as the sync engine sees it, typed by its column's kind. SQLite keeps what it
// was given, so a value that does not fit its kind (a fractional time, text in a number column)
// keeps its stored type rather than being bent into a different value.
QJsonValue jsonValue(const QVariant &v, const ColumnInfo *column)
{
    if (v.isNull())
        return QJsonValue::Null;
    // Only SQLite's integer and real storage types are reshaped; text and other types go straight
    // through QJsonValue::fromVariant.
    const bool isNumber = v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double;
    if (!column || !isNumber)
        return QJsonValue::fromVariant(v);
    switch (column->kind) {
    case Kind::Text:
        // A number stored in a text column becomes its string form, e.g. the integer 42 becomes
        // "42".
        return v.toString();
    case Kind::Real:
        return v.toDouble();
    case Kind::Integer:
    case Kind::Boolean:
    case Kind::Seconds:
    case Kind::Millis:
        // An integral double such as 5.0 becomes the integer 5, while 5.5 stays a double, as the
        // block comment above requires.
        if (v.typeId() == QMetaType::Double) {
            const double d = v.toDouble();
            // The 9.0e18 bound keeps toLongLong below the qint64 limit of about 9.22e18, so 1e19
            // is returned as a double rather than overflowing.
            if (std::trunc(d) != d || std::abs(d) >= 9.0e18)
                return d;
        }
        return v.toLongLong();
    }
    // Reached only when kind holds a value outside the enum.
    return QJsonValue::fromVariant(v);
}

// Keys are the result's column names, so a SELECT * row yields every stored column; i must be a
// valid row index.
QJsonObject toJsonRow(const TableDescriptor *table, const Rows &rows, qsizetype i)
{
    QJsonObject out;
    for (qsizetype c = 0; c < rows.columns.size(); ++c) {
        const QString &name = rows.columns.at(c);
        out.insert(name, jsonValue(rows.values.at(i).at(c), table ? table->column(name) : nullptr));
    }
    return out;
}

// Used by both give-up paths so last_error is never stored as an empty string.
QString errorText(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("unknown error") : error;
}

// SUM over the eight push tables (each with the given filter) plus the pending queue entries.
QString pendingCountSql(bool skipGivenUp)
{
    QStringList parts;
    // Table names come from kSyncTables and are spliced both as a quoted identifier and inside a
    // string literal.
    for (const QString &table : kSyncTables) {
        QString part =
            QStringLiteral("SELECT COUNT(*) AS n FROM \"%1\" t WHERE t.pending_sync = 1").arg(table);
        // Only the user's own foods are pushed (the catalogue is the server's): a catalogue row
        // marked pending would otherwise be counted as unsent for ever.
        if (table == QLatin1String("foods"))
            part += QStringLiteral(" AND t.source IS 'custom'");
        // With skipGivenUp, a row is excluded only once its dead-letter entry has dead_at set; a
        // row that merely has an attempt count is still counted.
        if (skipGivenUp)
            part +=
                QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM sync_dead_letters d WHERE d.table_name = '%1' "
                               "AND d.row_id = t.id AND d.dead_at IS NOT NULL)")
                    .arg(table);
        parts << part;
    }
    // A given-up queued call has not reached the account either: sign-out would lose it.
    parts << (skipGivenUp
                  ? QStringLiteral("SELECT COUNT(*) AS n FROM sync_rpc_queue WHERE status = 'pending'")
                  : QStringLiteral(
                      "SELECT COUNT(*) AS n FROM sync_rpc_queue WHERE status IN ('pending', 'dead')"));
    // The result is one row with one column, the total; both counting methods read cell [0][0] of
    // it.
    return QStringLiteral("SELECT COALESCE(SUM(n), 0) FROM (%1)")
        .arg(parts.join(QStringLiteral(" UNION ALL ")));
}

} // namespace

// Marks the row for the next push; deleting its dead-letter entry clears both the attempt count
// and any dead_at.
QCoro::Task<void> LocalDatabase::markPendingSync(QString table, QString id)
{
    assertSyncTable(table);
    return orLogVoid(opName("markPendingSync", table, id), [table, id](Connection &c) {
        c.execute(QStringLiteral("UPDATE \"%1\" SET pending_sync = 1 WHERE id = ?").arg(table), { id });
        // A fresh edit starts its attempt count again and lifts a given-up mark.
        c.execute(QStringLiteral("DELETE FROM sync_dead_letters WHERE table_name = ? AND row_id = ?"),
                  { table, id });
    });
}

// Unlike markPendingSync, the dead-letter entry is kept and only dead_at is cleared, so
// markRowAttempt continues from the earlier count.
QCoro::Task<void> LocalDatabase::markPendingSyncCascade(QString table, QString id)
{
    assertSyncTable(table);
    return orLogVoid(opName("markPendingSyncCascade", table, id), [table, id](Connection &c) {
        c.execute(QStringLiteral("UPDATE \"%1\" SET pending_sync = 1 WHERE id = ?").arg(table), { id });
        // Re-sent with its parent but not edited itself: the attempt count carries on.
        c.execute(
            QStringLiteral("UPDATE sync_dead_letters SET dead_at = NULL WHERE table_name = ? AND row_id = ?"),
            { table, id });
    });
}

// The table is spliced as the identifier and also bound as ? for the dead-letter match; only
// given-up rows are left out, so rows still being retried are returned.
QCoro::Task<QList<QJsonObject>> LocalDatabase::getPendingSync(QString table)
{
    assertSyncTable(table);
    return orLog(opName("getPendingSync", table), QList<QJsonObject> {}, [table](Connection &c) {
        const Rows rows =
            c.select(QStringLiteral("SELECT t.* FROM \"%1\" t WHERE t.pending_sync = 1 AND NOT EXISTS ("
                                    "SELECT 1 FROM sync_dead_letters d WHERE d.table_name = ? "
                                    "AND d.row_id = t.id AND d.dead_at IS NOT NULL)")
                         .arg(table),
                     { table });
        const TableDescriptor *descriptor = descriptorOf(table);
        QList<QJsonObject> out;
        for (qsizetype i = 0; i < rows.size(); ++i)
            out << toJsonRow(descriptor, rows, i);
        return out;
    });
}

namespace {

// Clears the pending flag, stamps the confirmation time and forgets the attempt counter.
void clearPending(Connection &c, const QString &table, const QString &id, qint64 nowMs)
{
    // synced_at receives the millisecond clock value passed in by the caller.
    c.execute(QStringLiteral("UPDATE \"%1\" SET pending_sync = 0, synced_at = ? WHERE id = ?").arg(table),
              { nowMs, id });
    c.execute(QStringLiteral("DELETE FROM sync_dead_letters WHERE table_name = ? AND row_id = ?"),
              { table, id });
}

// Returns nullopt when no row has the id; the row is shaped by its table's descriptor.
std::optional<QJsonObject> selectRow(Connection &c, const QString &table, const QString &id)
{
    const Rows rows = c.select(QStringLiteral("SELECT * FROM \"%1\" WHERE id = ?").arg(table), { id });
    if (rows.isEmpty())
        return std::nullopt;
    return toJsonRow(descriptorOf(table), rows, 0);
}

} // namespace

QCoro::Task<void> LocalDatabase::clearPendingSync(QString table, QString id)
{
    assertSyncTable(table);
    const qint64 now = clock_.nowMs();
    return orLogVoid(opName("clearPendingSync", table, id),
                     [table, id, now](Connection &c) { clearPending(c, table, id, now); });
}

// The read, the match test and the clear run in one transaction, so the flag is cleared only when
// the stored row still satisfies stillMatches. It returns false, leaving pending_sync set, when
// the row is gone or no longer matches.
QCoro::Task<bool>
LocalDatabase::clearPendingSyncIfUnchanged(QString table, QString id,
                                           std::function<bool(const QJsonObject &)> stillMatches)
{
    assertSyncTable(table);
    const qint64 now = clock_.nowMs();
    return inTransaction([table, id, now, stillMatches = std::move(stillMatches)](Connection &c) {
        const std::optional<QJsonObject> current = selectRow(c, table, id);
        if (!current || !stillMatches(*current))
            return false;
        clearPending(c, table, id, now);
        return true;
    });
}

QCoro::Task<std::optional<QJsonObject>> LocalDatabase::readRow(QString table, QString id)
{
    assertSyncTable(table);
    return withConnection([table, id](Connection &c) { return selectRow(c, table, id); });
}

// Only the row itself is deleted; its sync_dead_letters entry is not touched here.
QCoro::Task<void> LocalDatabase::hardDeleteRow(QString table, QString id)
{
    assertSyncTable(table);
    return orLogVoid(opName("hardDeleteRow", table, id), [table, id](Connection &c) {
        c.execute(QStringLiteral("DELETE FROM \"%1\" WHERE id = ?").arg(table), { id });
    });
}

// One upsert with RETURNING yields the new count: the first call inserts 1, later calls give 2, 3
// and so on. dead_at stays NULL, so the row remains pushable until deadLetterRow. It returns 0 if
// no row comes back.
QCoro::Task<qint64> LocalDatabase::markRowAttempt(QString table, QString id)
{
    assertSyncTable(table);
    return withConnection([table, id](Connection &c) -> qint64 {
        const Rows rows =
            c.select(QStringLiteral("INSERT INTO sync_dead_letters (table_name, row_id, attempts) "
                                    "VALUES (?, ?, 1) ON CONFLICT (table_name, row_id) "
                                    "DO UPDATE SET attempts = attempts + 1 RETURNING attempts"),
                     { table, id });
        return rows.isEmpty() ? 0 : rows.values.first().first().toLongLong();
    });
}

// An UPDATE only, so it marks nothing unless markRowAttempt has already created the entry.
QCoro::Task<void> LocalDatabase::deadLetterRow(QString table, QString id, QString error)
{
    assertSyncTable(table);
    const qint64 now = clock_.nowMs();
    return orLogVoid(opName("deadLetterRow", table, id), [table, id, error, now](Connection &c) {
        c.execute(
            QStringLiteral("UPDATE sync_dead_letters SET dead_at = ?, last_error = ? WHERE table_name = ? "
                           "AND row_id = ?"),
            { now, errorText(error), table, id });
    });
}

QCoro::Task<QList<QueuedRpc>> LocalDatabase::getQueuedRpcs()
{
    return orLog(QStringLiteral("getQueuedRpcs failed:"), QList<QueuedRpc> {}, [](Connection &c) {
        // rowid breaks ties between calls queued in the same millisecond, so they keep insertion
        // order.
        const Rows rows =
            c.select(QStringLiteral("SELECT id, fn, args, enqueued_at FROM sync_rpc_queue "
                                    "WHERE status = 'pending' ORDER BY enqueued_at ASC, rowid ASC"));
        QList<QueuedRpc> out;
        for (const QVariantList &row : rows.values) {
            // Args that are not a JSON object come back as an empty object.
            const QJsonDocument args = QJsonDocument::fromJson(row.at(2).toString().toUtf8());
            out << QueuedRpc {
                row.at(0).toString(), row.at(1).toString(), args.isObject() ? args.object() : QJsonObject(),
                QDateTime::fromMSecsSinceEpoch(row.at(3).toLongLong(), Qt::UTC).toString(Qt::ISODateWithMs)
            };
        }
        return out;
    });
}

// Deletes the call whatever its status, pending or dead.
QCoro::Task<void> LocalDatabase::removeQueuedRpc(QString id)
{
    return orLogVoid(opName("removeQueuedRpc", id), [id](Connection &c) {
        c.execute(QStringLiteral("DELETE FROM sync_rpc_queue WHERE id = ?"), { id });
    });
}

// Returns the count after the increment, or 0 when no queued call has the id.
QCoro::Task<qint64> LocalDatabase::markRpcAttempt(QString id)
{
    return withConnection([id](Connection &c) -> qint64 {
        const Rows rows = c.select(
            QStringLiteral(
                "UPDATE sync_rpc_queue SET retry_count = retry_count + 1 WHERE id = ? RETURNING retry_count"),
            { id });
        return rows.isEmpty() ? 0 : rows.values.first().first().toLongLong();
    });
}

// Status 'dead' removes the call from getQueuedRpcs; its retry_count is kept for getGivenUpRpcs.
QCoro::Task<void> LocalDatabase::deadLetterRpc(QString id, QString error)
{
    return orLogVoid(opName("deadLetterRpc", id), [id, error](Connection &c) {
        c.execute(QStringLiteral("UPDATE sync_rpc_queue SET status = 'dead', last_error = ? WHERE id = ?"),
                  { errorText(error), id });
    });
}

QCoro::Task<QString> LocalDatabase::enqueueRpc(QString fn, QJsonObject args)
{
    // The id is made before the transaction so it can be returned once the insert has completed.
    const QString id = newId();
    const qint64 now = clock_.nowMs();
    const QString json = QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
    const QJsonValue client = args.value(QStringLiteral("p_client_id"));
    // p_client_id is used only when it is a JSON string; otherwise client stays empty and no
    // cleanup runs.
    auto insert = [id, fn, json, now,
                   client = client.isString() ? client.toString() : QString()](Connection &c) {
        c.execute(
            QStringLiteral("INSERT INTO sync_rpc_queue (id, fn, args, enqueued_at) VALUES (?, ?, ?, ?)"),
            { id, fn, json, now });
        // The new call carries the patient's current value: an earlier call of the same kind for
        // that patient that was given up on is obsolete, and retrying it would overwrite the newer
        // value on the server.
        if (!client.isEmpty())
            c.execute(QStringLiteral(
                          "DELETE FROM sync_rpc_queue WHERE status = 'dead' AND fn = ? AND json_valid(args) "
                          "AND json_extract(args, '$.p_client_id') = ?"),
                      { fn, client });
    };
    // The insert and the removal of obsolete given-up calls commit together.
    co_await inTransaction(std::move(insert));
    co_return id;
}

QCoro::Task<QList<DeadLetteredRow>> LocalDatabase::getDeadLetteredRows()
{
    return orLog(QStringLiteral("getDeadLetteredRows failed:"), QList<DeadLetteredRow> {}, [](Connection &c) {
        // subject_id is the row's client_id for meal_plans, anthropometry and
        // professional_clients; the CASE yields NULL for other tables and for rows that no longer
        // exist. Results are newest given-up first.
        const Rows rows = c.select(QStringLiteral(
            "SELECT d.table_name, d.row_id, d.last_error, d.attempts, d.dead_at, CASE d.table_name "
            "WHEN 'meal_plans' THEN (SELECT client_id FROM meal_plans WHERE id = d.row_id) "
            "WHEN 'anthropometry' THEN (SELECT client_id FROM anthropometry WHERE id = d.row_id) "
            "WHEN 'professional_clients' THEN (SELECT client_id FROM professional_clients WHERE id = "
            "d.row_id) "
            "END AS subject_id FROM sync_dead_letters d WHERE d.dead_at IS NOT NULL ORDER BY d.dead_at "
            "DESC"));
        QList<DeadLetteredRow> out;
        for (const QVariantList &r : rows.values) {
            DeadLetteredRow row;
            row.table = r.at(0).toString();
            row.rowId = r.at(1).toString();
            fromSql(r.at(2), Kind::Text, row.lastError);
            row.attempts = r.at(3).toLongLong();
            fromSql(r.at(4), Kind::Millis, row.deadAt);
            fromSql(r.at(5), Kind::Text, row.subjectId);
            out << row;
        }
        return out;
    });
}

QCoro::Task<void> LocalDatabase::retryDeadLetteredRows(QList<RowRef> rows)
{
    // Every table is checked before the transaction starts, so a bad entry throws before any row
    // is touched.
    for (const RowRef &ref : rows)
        assertSyncTable(ref.table);
    return inTransaction([rows](Connection &c) {
        for (const RowRef &ref : rows)
            c.execute(QStringLiteral("DELETE FROM sync_dead_letters WHERE table_name = ? AND row_id = ? "
                                     "AND dead_at IS NOT NULL"),
                      { ref.table, ref.rowId });
    });
}

QCoro::Task<void> LocalDatabase::retryDeadLetters()
{
    return orLogVoid(QStringLiteral("retryDeadLetters failed:"), [](Connection &c) {
        // Only given-up entries go; attempt counts of rows still being retried stay.
        c.execute(QStringLiteral("DELETE FROM sync_dead_letters WHERE dead_at IS NOT NULL"));
    });
}

QCoro::Task<void> LocalDatabase::clearAllDeadLetters()
{
    // Unlike retryDeadLetters, this also deletes attempt counts that were never given up.
    return orLogVoid(QStringLiteral("clearAllDeadLetters failed:"),
                     [](Connection &c) { c.execute(QStringLiteral("DELETE FROM sync_dead_letters")); });
}

QCoro::Task<std::optional<qint64>> LocalDatabase::countPendingRows()
{
    return orLog(QStringLiteral("countPendingRows failed:"), std::optional<qint64> {},
                 [](Connection &c) -> std::optional<qint64> {
                     // The query always returns exactly one row; on failure orLog gives nullopt
                     // rather than a count.
                     return c.select(pendingCountSql(true)).values.first().first().toLongLong();
                 });
}

QCoro::Task<qint64> LocalDatabase::countUnpushedRows()
{
    // Counts given-up rows and dead queued calls too; -1 is returned when the query fails.
    return orLog(QStringLiteral("countUnpushedRows failed:"), qint64(-1), [](Connection &c) {
        return c.select(pendingCountSql(false)).values.first().first().toLongLong();
    });
}

namespace {

// "?, ?, ?" for a list of n bound values.
QString placeholders(qsizetype n)
{
    QStringList marks;
    // n = 0 gives an empty string, and "IN ()" would not be valid SQL, which is why the callers
    // return early on an empty list.
    marks.fill(QStringLiteral("?"), n);
    return marks.join(QStringLiteral(", "));
}

QVariantList bound(const QStringList &values)
{
    QVariantList out;
    for (const QString &v : values)
        out << v;
    return out;
}

} // namespace

QCoro::Task<QList<GivenUpCall>> LocalDatabase::getGivenUpRpcs()
{
    return orLog(QStringLiteral("getGivenUpRpcs failed:"), QList<GivenUpCall> {}, [](Connection &c) {
        // Newest first, with rowid breaking ties inside one millisecond.
        const Rows rows = c.select(QStringLiteral("SELECT id, fn, args, last_error, retry_count, enqueued_at "
                                                  "FROM sync_rpc_queue WHERE status = 'dead' "
                                                  "ORDER BY enqueued_at DESC, rowid DESC"));
        QList<GivenUpCall> out;
        for (const QVariantList &row : rows.values) {
            GivenUpCall call;
            call.id = row.at(0).toString();
            call.fn = row.at(1).toString();
            const QJsonDocument args = QJsonDocument::fromJson(row.at(2).toString().toUtf8());
            call.args = args.isObject() ? args.object() : QJsonObject();
            fromSql(row.at(3), Kind::Text, call.lastError);
            call.retryCount = row.at(4).toLongLong();
            call.enqueuedAt = QDateTime::fromMSecsSinceEpoch(row.at(5).toLongLong(), Qt::UTC);
            out << call;
        }
        return out;
    });
}

QCoro::Task<void> LocalDatabase::retryGivenUpRpcs(QStringList ids)
{
    return withConnection([ids](Connection &c) {
        if (ids.isEmpty())
            return;
        // The status test means ids of calls that are still pending are left as they are;
        // retry_count restarts from 0.
        c.execute(QStringLiteral("UPDATE sync_rpc_queue SET status = 'pending', retry_count = 0 "
                                 "WHERE status = 'dead' AND id IN (%1)")
                      .arg(placeholders(ids.size())),
                  bound(ids));
    });
}

QCoro::Task<void> LocalDatabase::retryAllGivenUpRpcs()
{
    return orLogVoid(QStringLiteral("retryAllGivenUpRpcs failed:"), [](Connection &c) {
        c.execute(QStringLiteral(
            "UPDATE sync_rpc_queue SET status = 'pending', retry_count = 0 WHERE status = 'dead'"));
    });
}

QCoro::Task<void> LocalDatabase::discardGivenUpRpcs(QStringList ids)
{
    return withConnection([ids](Connection &c) {
        if (ids.isEmpty())
            return;
        // Only given-up calls are deleted, even if a listed id belongs to a pending call.
        c.execute(QStringLiteral("DELETE FROM sync_rpc_queue WHERE status = 'dead' AND id IN (%1)")
                      .arg(placeholders(ids.size())),
                  bound(ids));
    });
}

} // namespace menvo::db
