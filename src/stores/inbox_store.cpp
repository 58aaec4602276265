/*
 * Keeps one owner's notification list in memory and mirrors it in the local database through
 * LocalDatabase. receive and backfill persist rows one operation at a time by chaining promises
 * through lastTurn_, then merge the accepted items into state_ and emit changed. Every
 * asynchronous method takes generation_ before its first await and afterwards compares it and the
 * owner, and where given the caller's StillCurrent. reset raises the generation, so work started
 * earlier drops its result or deletes the rows it inserted. load, markRead and markAllRead do not
 * queue behind the turns.
 */
#include "stores/inbox_store.h"

#include "db/local_database.h"
#include "host/clock.h"
#include "host/log.h"

#include <QHash>
#include <QPromise>
#include <algorithm>
#include <memory>
#include <qcoro/qcorofuture.h>

namespace menvo::stores {

struct InboxStore::Turn
{
    QFuture<void> previous;
    std::shared_ptr<QPromise<void>> done;

    Turn(QFuture<void> before, std::shared_ptr<QPromise<void>> mine)
        : previous(std::move(before)), done(std::move(mine))
    { }
    // Moving leaves the source's `done` empty, so only the last holder finishes the promise;
    // copying is forbidden so no two turns can finish it.
    Turn(Turn &&) = default;
    Turn(const Turn &) = delete;
    ~Turn()
    {
        // A moved-from turn has no promise. Finishing here, when the coroutine holding the turn
        // returns, covers every early co_return and runs after any undo it awaited.
        if (done)
            done->finish();
    }
};

InboxStore::InboxStore(db::LocalDatabase &local, host::Clock &clock, QObject *parent)
    : QObject(parent), local_(local), clock_(clock)
{ }

InboxStore::Turn InboxStore::takeTurn()
{
    auto mine = std::make_shared<QPromise<void>>();
    // Started at once, so its future stays unfinished until the returned turn is destroyed.
    mine->start();
    Turn turn(lastTurn_, mine);
    // The next caller waits on this future; the returned turn keeps the future that was last
    // before this call.
    lastTurn_ = mine->future();
    return turn;
}

bool InboxStore::adoptOwner(const QString &userId)
{
    // With an owner already set, another user is refused without any change: owner "u1" and userId
    // "u2" give false, so receive and backfill return.
    if (state_.ownerId)
        return *state_.ownerId == userId;
    state_.ownerId = userId;
    Q_EMIT changed();
    return true;
}

bool InboxStore::isStale(quint64 generation, const QString &userId, const StillCurrent &stillCurrent) const
{
    // A missing stillCurrent counts as current; only a given one that now answers false makes the
    // operation stale.
    return generation != generation_ || state_.ownerId != userId || (stillCurrent && !stillCurrent());
}

void InboxStore::merge(const QList<InboxItem> &incoming)
{
    // Incoming items come first, so the stable sort below keeps an incoming entry ahead of an
    // existing one with the same receivedAt.
    QList<InboxItem> merged = incoming;
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < merged.size(); ++i)
        byId.insert(merged.at(i).id, i);
    for (const InboxItem &existing : std::as_const(state_.entries)) {
        const auto found = byId.constFind(existing.id);
        if (found == byId.cend()) {
            merged.append(existing);
            continue;
        }
        // The incoming copy wins and only the existing read time is carried over: existing A read
        // at 10:00 plus incoming unread A gives A read at 10:00, so a repeated notification does
        // not turn unread again.
        InboxItem &item = merged[*found];
        if (item.isUnread() && existing.readAt)
            item.readAt = existing.readAt;
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const InboxItem &a, const InboxItem &b) { return a.receivedAt > b.receivedAt; });
    // Truncating after the sort drops the oldest: 198 entries plus 5 new ones keep the 200 newest.
    if (merged.size() > kCap)
        merged.resize(kCap);
    state_.entries = std::move(merged);
    recount();
}

void InboxStore::recount()
{
    state_.unreadCount = int(std::count_if(state_.entries.cbegin(), state_.entries.cend(),
                                           [](const InboxItem &e) { return e.isUnread(); }));
}

QCoro::Task<void> InboxStore::undoInserts(QString userId, QStringList ids)
{
    for (const QString &id : std::as_const(ids)) {
        // Each id is tried on its own; a failed delete is logged and the loop goes on with the
        // rest.
        try {
            QCoro::Task<void> removing = local_.deleteInboxNotification(userId, id);
            co_await std::move(removing);
        } catch (const std::exception &e) {
            log::error(log::inbox(), QStringLiteral("could not remove a late notification:"), e);
        }
    }
}

QCoro::Task<void> InboxStore::load(QString userId)
{
    // Another owner's entries are discarded before the read, so this user's rows never merge into
    // them.
    if (state_.ownerId != userId) {
        state_ = State {};
        state_.ownerId = userId;
        Q_EMIT changed();
    }
    const quint64 generation = generation_;
    QCoro::Task<QList<db::InboxEntry>> listing = local_.listInboxNotifications(userId);
    const QList<db::InboxEntry> persisted = co_await std::move(listing);
    // A reset or owner change during the read drops its result; items received meanwhile stay,
    // since merge keeps entries the stored list lacks.
    if (generation != generation_ || state_.ownerId != userId)
        co_return;
    QList<InboxItem> items;
    items.reserve(persisted.size());
    for (const db::InboxEntry &e : persisted)
        items.append(InboxItem { e.id, e.type, e.data, e.receivedAt, e.readAt });
    merge(items);
    Q_EMIT changed();
}

QCoro::Task<void> InboxStore::receive(QString userId, QString kind, QJsonObject data,
                                      StillCurrent stillCurrent, std::optional<Identity> identity)
{
    // Checked before adopting an owner, so a listener that is no longer current cannot claim an
    // empty store.
    if (stillCurrent && !stillCurrent())
        co_return;
    if (!adoptOwner(userId))
        co_return;
    const quint64 generation = generation_;
    // Without an identity the item gets a fresh id and the local clock's time, so two such calls
    // give two entries.
    InboxItem item { identity ? identity->id : db::newId(), kind, data,
                     identity ? identity->createdAt : clock_.now(), std::nullopt };

    Turn turn = takeTurn();
    // Copied out so the turn itself stays whole; its destructor at the end of this coroutine lets
    // the next operation go only after any undo below.
    QFuture<void> previous = turn.previous;
    co_await previous;
    if (isStale(generation, userId, stillCurrent))
        co_return;

    // Inserted through the batch operation, which tells whether the row is new: only a row this
    // call created may be removed again below.
    QStringList inserted;
    try {
        QCoro::Task<QStringList> persisting = local_.insertBackfilledInboxNotifications(
            userId, { db::NewInboxEntry { item.id, userId, item.type, item.data, item.receivedAt } });
        inserted = co_await std::move(persisting);
    } catch (const std::exception &e) {
        log::error(log::inbox(), QStringLiteral("could not persist notification:"), e);
    }
    if (isStale(generation, userId, stillCurrent)) {
        QCoro::Task<void> undoing = undoInserts(userId, inserted);
        co_await std::move(undoing);
        co_return;
    }
    merge({ item });
    Q_EMIT changed();
}

QCoro::Task<void> InboxStore::backfill(QString userId, QList<InboxItem> entries, StillCurrent stillCurrent,
                                       std::optional<QDateTime> newCursor)
{
    // Nothing to store and no cursor to move: no turn is taken and nothing is emitted.
    if (entries.isEmpty() && !newCursor)
        co_return;
    if (stillCurrent && !stillCurrent())
        co_return;
    if (!adoptOwner(userId))
        co_return;
    const quint64 generation = generation_;

    Turn turn = takeTurn();
    QFuture<void> previous = turn.previous;
    co_await previous;
    if (isStale(generation, userId, stillCurrent))
        co_return;

    QList<db::NewInboxEntry> rows;
    rows.reserve(entries.size());
    for (const InboxItem &e : std::as_const(entries))
        rows.append(db::NewInboxEntry { e.id, userId, e.type, e.data, e.receivedAt });
    bool persisted = true;
    QStringList inserted;
    try {
        QCoro::Task<QStringList> persisting = local_.insertBackfilledInboxNotifications(userId, rows);
        inserted = co_await std::move(persisting);
    } catch (const std::exception &e) {
        log::error(log::inbox(), QStringLiteral("could not persist backfilled notifications:"), e);
        persisted = false;
    }
    if (isStale(generation, userId, stillCurrent)) {
        QCoro::Task<void> undoing = undoInserts(userId, inserted);
        co_await std::move(undoing);
        co_return;
    }

    // Entries already in the inbox (received live, perhaps read) are neither added again nor made
    // unread; when nothing could be persisted, all of them are still shown.
    QList<InboxItem> kept;
    for (InboxItem e : std::as_const(entries)) {
        // When the insert worked, an id absent from `inserted` was already stored and is skipped:
        // entries A and B with inserted {B} keep only B.
        if (persisted && !inserted.contains(e.id))
            continue;
        // Backfilled entries are shown unread, whatever readAt the caller passed.
        e.readAt.reset();
        kept.append(e);
    }
    merge(kept);
    Q_EMIT changed();

    // The cursor moves only when the entries were stored; after a failed insert the saved cursor
    // stays where it was.
    if (!persisted || !newCursor)
        co_return;
    try {
        QCoro::Task<void> advancing = local_.advanceBackfillCursor(userId, *newCursor);
        co_await std::move(advancing);
        // A sign-out may have wiped the cursor table before this write landed.
        if (isStale(generation, userId, stillCurrent)) {
            QCoro::Task<void> clearing = local_.clearBackfillCursorIfAt(userId, *newCursor);
            co_await std::move(clearing);
        }
    } catch (const std::exception &e) {
        log::error(log::inbox(), QStringLiteral("could not save the backfill cursor:"), e);
    }
}

QCoro::Task<std::optional<QDateTime>> InboxStore::backfillCursor(QString userId)
{
    QCoro::Task<std::optional<QDateTime>> reading = local_.getBackfillCursor(userId);
    co_return co_await std::move(reading);
}

QCoro::Task<void> InboxStore::markRead(QString userId, QString entryId)
{
    // Taken before the write: if a reset happens during it, the row stays marked in the database
    // but state_ is left untouched.
    const quint64 generation = generation_;
    const QDateTime now = clock_.now();
    try {
        QCoro::Task<void> writing = local_.markInboxNotificationRead(userId, entryId, now);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        log::error(log::inbox(), QStringLiteral("could not mark notification read:"), e);
        co_return;
    }
    if (generation != generation_ || state_.ownerId != userId)
        co_return;
    for (InboxItem &e : state_.entries) {
        // Only an unread entry takes the new time; an earlier read time is kept.
        if (e.id == entryId && e.isUnread())
            e.readAt = now;
    }
    recount();
    Q_EMIT changed();
}

QCoro::Task<void> InboxStore::markAllRead(QString userId)
{
    const quint64 generation = generation_;
    const QDateTime now = clock_.now();
    try {
        QCoro::Task<void> writing = local_.markAllInboxNotificationsRead(userId, now);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        log::error(log::inbox(), QStringLiteral("could not mark notifications read:"), e);
        co_return;
    }
    if (generation != generation_ || state_.ownerId != userId)
        co_return;
    for (InboxItem &e : state_.entries) {
        if (e.isUnread())
            e.readAt = now;
    }
    recount();
    Q_EMIT changed();
}

void InboxStore::reset()
{
    // lastTurn_ is kept: queued operations still wait their turn, then find the generation moved
    // and stop or undo their inserts.
    ++generation_;
    state_ = State {};
    Q_EMIT changed();
}

} // namespace menvo::stores
