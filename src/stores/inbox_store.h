#pragma once

#include <QDateTime>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::db {
class LocalDatabase;
}
namespace menvo::host {
class Clock;
}

namespace menvo::stores {

struct InboxItem
{
    QString id;
    QString type;
    QJsonObject data;
    QDateTime receivedAt;
    std::optional<QDateTime> readAt;

    bool isUnread() const { return !readAt.has_value(); }
};

// The notification inbox of the signed-in nutritionist: at most 200 entries, newest first, kept in
// the local database (read state is local only). Every operation started before a reset (sign-out
// raises the generation) or for another owner than the current one is undone or dropped.
class InboxStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCap = 200;

    struct State
    {
        QList<InboxItem> entries; // newest first
        int unreadCount = 0;
        std::optional<QString> ownerId;
    };
    // Whether the caller (a listener instance) is still the current one.
    using StillCurrent = std::function<bool()>;
    // The identity a broadcast may carry: its id and server time.
    struct Identity
    {
        QString id;
        QDateTime createdAt;
    };

    InboxStore(db::LocalDatabase &local, host::Clock &clock, QObject *parent = nullptr);

    const State &state() const { return state_; }
    quint64 generation() const { return generation_; }

    QCoro::Task<void> load(QString userId);
    QCoro::Task<void> receive(QString userId, QString kind, QJsonObject data, StillCurrent stillCurrent,
                              std::optional<Identity> identity = std::nullopt);
    QCoro::Task<void> backfill(QString userId, QList<InboxItem> entries, StillCurrent stillCurrent,
                               std::optional<QDateTime> newCursor);
    QCoro::Task<std::optional<QDateTime>> backfillCursor(QString userId);
    QCoro::Task<void> markRead(QString userId, QString entryId);
    QCoro::Task<void> markAllRead(QString userId);
    // Sign-out: empties the store, forgets the owner and raises the generation.
    void reset();

Q_SIGNALS:
    void changed();

private:
    // A turn in the line of persisting operations: `previous` ends when the operation before this
    // one is done; destroying the turn lets the next one go.
    struct Turn;
    Turn takeTurn();
    // Stop unless the store has no owner (adopt `userId`) or already belongs to `userId`.
    bool adoptOwner(const QString &userId);
    bool isStale(quint64 generation, const QString &userId, const StillCurrent &stillCurrent) const;
    // Entries of `incoming` replace those of the same id (keeping a read time the incoming one
    // lacks); the rest stay. Newest first, at most kCap.
    void merge(const QList<InboxItem> &incoming);
    void recount();
    // Deletes rows this store inserted for an operation that went stale meanwhile.
    QCoro::Task<void> undoInserts(QString userId, QStringList ids);

    db::LocalDatabase &local_;
    host::Clock &clock_;
    State state_;
    quint64 generation_ = 0;
    // Inserts, their staleness check and their undo run one operation at a time, so an undo can
    // only ever remove rows its own operation inserted.
    QFuture<void> lastTurn_;
};

} // namespace menvo::stores
