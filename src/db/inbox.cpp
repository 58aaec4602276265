// The local notification history and the cursor of the notification backfill.

#include "db/local_database.h"

#include <QJsonDocument>

namespace menvo::db {

namespace {

// An id that is already stored inserts nothing (rowsAffected 0), which is how the backfill tells
// its new entries apart.
const QString kInsert =
    QStringLiteral("INSERT OR IGNORE INTO notification_inbox (id, user_id, type, data, received_at) "
                   "VALUES (?, ?, ?, ?, ?)");

// Keeps the user's newest kInboxCap entries; equal times are decided by insertion order.
void trimInbox(Connection &c, const QString &userId)
{
    // userId is bound twice, once for the outer delete and once for the inner pick. With a cap of
    // 2 and entries received at 10, 10 and 8, the entry at 8 is deleted. If three entries shared
    // 10, the one inserted first (lowest rowid) would go.
    c.execute(QStringLiteral("DELETE FROM notification_inbox WHERE user_id = ? AND id NOT IN ("
                             "SELECT id FROM notification_inbox WHERE user_id = ? "
                             "ORDER BY received_at DESC, rowid DESC LIMIT ?)"),
              { userId, userId, kInboxCap });
}

QVariantList insertValues(const NewInboxEntry &e, const QString &userId)
{
    // Data is stored as compact JSON text and the receipt time as milliseconds since the epoch;
    // listInboxNotifications reads that time back as UTC.
    return { e.id, userId, e.type, QString::fromUtf8(QJsonDocument(e.data).toJson(QJsonDocument::Compact)),
             e.receivedAt.toMSecsSinceEpoch() };
}

QJsonObject parseData(const QVariant &stored)
{
    // A non-text value such as NULL, or text that is not a JSON object, yields an empty object.
    if (stored.typeId() != QMetaType::QString)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toString().toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

} // namespace

QCoro::Task<void> LocalDatabase::insertInboxNotification(NewInboxEntry entry)
{
    // The insert and the trim share one transaction. A duplicate id inserts nothing, but the trim
    // still runs.
    return inTransaction([entry](Connection &c) {
        c.execute(kInsert, insertValues(entry, entry.userId));
        trimInbox(c, entry.userId);
    });
}

QCoro::Task<QStringList> LocalDatabase::insertBackfilledInboxNotifications(QString userId,
                                                                           QList<NewInboxEntry> entries)
{
    // Answers before any transaction is opened.
    if (entries.isEmpty())
        co_return QStringList {};
    // The inserts and the trim commit together, so no reader ever sees more than the cap. A failed
    // trim only undoes its own statement: the inserts stand and their ids are answered.
    auto insertAll = [userId, entries](Connection &c) {
        // Only ids whose insert changed a row are collected, so duplicates are left out of the
        // answer.
        QStringList fresh;
        for (const NewInboxEntry &e : entries)
            if (c.execute(kInsert, insertValues(e, userId)).rowsAffected > 0)
                fresh << e.id;
        // The exception is logged and the function returns normally, so the transaction still
        // commits the inserts.
        try {
            trimInbox(c, userId);
        } catch (const std::exception &e) {
            log::error(log::db(), QStringLiteral("insertBackfilledInboxNotifications: trim failed:"), e);
        }
        return fresh;
    };
    QCoro::Task<QStringList> inserting = inTransaction(std::move(insertAll));
    co_return co_await std::move(inserting);
}

QCoro::Task<QList<InboxEntry>> LocalDatabase::listInboxNotifications(QString userId)
{
    return orLog(
        QStringLiteral("listInboxNotifications failed:"), QList<InboxEntry> {}, [userId](Connection &c) {
            // Ordered and limited the same way as trimInbox, so the list shows exactly the entries
            // a trim would keep.
            const Rows rows =
                c.select(QStringLiteral("SELECT id, type, data, received_at, read_at FROM notification_inbox "
                                        "WHERE user_id = ? ORDER BY received_at DESC, rowid DESC LIMIT ?"),
                         { userId, kInboxCap });
            QList<InboxEntry> out;
            for (const QVariantList &r : rows.values) {
                InboxEntry e { r.at(0).toString(), r.at(1).toString(), parseData(r.at(2)),
                               QDateTime::fromMSecsSinceEpoch(r.at(3).toLongLong(), QTimeZone::utc()),
                               std::nullopt };
                // readAt starts unset and is filled from the read_at column.
                fromSql(r.at(4), Kind::Millis, e.readAt);
                out << e;
            }
            return out;
        });
}

QCoro::Task<void> LocalDatabase::deleteInboxNotification(QString userId, QString id)
{
    // The user_id condition means an id belonging to another user is left untouched.
    return withConnection([userId, id](Connection &c) {
        c.execute(QStringLiteral("DELETE FROM notification_inbox WHERE user_id = ? AND id = ?"),
                  { userId, id });
    });
}

QCoro::Task<void> LocalDatabase::markInboxNotificationRead(QString userId, QString id, QDateTime at)
{
    const qint64 ms = at.toMSecsSinceEpoch();
    return withConnection([userId, id, ms](Connection &c) {
        // The read_at IS NULL condition keeps the first read time; marking the entry again does
        // not move it.
        c.execute(QStringLiteral("UPDATE notification_inbox SET read_at = ? WHERE user_id = ? AND id = ? "
                                 "AND read_at IS NULL"),
                  { ms, userId, id });
    });
}

QCoro::Task<void> LocalDatabase::markAllInboxNotificationsRead(QString userId, QDateTime at)
{
    const qint64 ms = at.toMSecsSinceEpoch();
    return withConnection([userId, ms](Connection &c) {
        c.execute(
            QStringLiteral("UPDATE notification_inbox SET read_at = ? WHERE user_id = ? AND read_at IS NULL"),
            { ms, userId });
    });
}

QCoro::Task<std::optional<QDateTime>> LocalDatabase::getBackfillCursor(QString userId)
{
    return orLog(QStringLiteral("getBackfillCursor failed:"), std::optional<QDateTime> {},
                 [userId](Connection &c) -> std::optional<QDateTime> {
                     const Rows rows =
                         c.select(QStringLiteral(
                                      "SELECT cursor_at FROM notification_backfill_cursor WHERE user_id = ?"),
                                  { userId });
                     std::optional<QDateTime> out;
                     // With no row for the user, the cursor stays nullopt.
                     if (!rows.isEmpty())
                         fromSql(rows.values.first().first(), Kind::Millis, out);
                     return out;
                 });
}

QCoro::Task<void> LocalDatabase::advanceBackfillCursor(QString userId, QDateTime at)
{
    const qint64 ms = at.toMSecsSinceEpoch();
    return withConnection([userId, ms](Connection &c) {
        // MAX keeps the cursor from moving backwards: if 2000 is stored and 1500 is passed, 2000
        // stays.
        c.execute(QStringLiteral(
                      "INSERT INTO notification_backfill_cursor (user_id, cursor_at) VALUES (?, ?) "
                      "ON CONFLICT (user_id) DO UPDATE SET cursor_at = MAX(cursor_at, excluded.cursor_at)"),
                  { userId, ms });
    });
}

QCoro::Task<void> LocalDatabase::clearBackfillCursor(QString userId)
{
    return withConnection([userId](Connection &c) {
        c.execute(QStringLiteral("DELETE FROM notification_backfill_cursor WHERE user_id = ?"), { userId });
    });
}

QCoro::Task<void> LocalDatabase::clearBackfillCursorIfAt(QString userId, QDateTime at)
{
    const qint64 ms = at.toMSecsSinceEpoch();
    return withConnection([userId, ms](Connection &c) {
        // Deletes only when the stored value still equals `at` to the millisecond, so an advance
        // made in between survives.
        c.execute(
            QStringLiteral("DELETE FROM notification_backfill_cursor WHERE user_id = ? AND cursor_at = ?"),
            { userId, ms });
    });
}

} // namespace menvo::db
