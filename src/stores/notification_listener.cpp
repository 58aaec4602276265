/*
 * Keeps one live subscription per signed-in user to a private realtime channel and turns its
 * broadcasts into inbox entries, desktop notifications and row-change signals. start() makes a
 * shared Instance, and connectInstance() refreshes the socket token, joins "user:<id>" and
 * registers handlers that hold only a weak reference to that instance. Each handler checks isLive
 * first, so callbacks of a stopped or replaced instance do nothing. Every Subscribed status asks
 * for a backfill; runBackfills runs those one pass at a time per instance, and backfillOnce
 * queries the notifications table from the inbox store's cursor. Desktop permission state sits in
 * a separately shared object that the permission coroutines also hold.
 */
#include "stores/notification_listener.h"

#include "backend/supabase_client.h"
#include "host/clock.h"
#include "i18n/translator.h"
#include "stores/inbox_store.h"
#include "stores/notifications.h"

#include <QFuture>
#include <QJsonArray>
#include <QPointer>
#include <QPromise>
#include <algorithm>
#include <chrono>
#include <qcoro/qcorofuture.h>

namespace menvo::stores {

namespace {

// The broadcast event routed to onNotification; the only other event this listener registers is
// "rows_changed".
const QString kEvent = QStringLiteral("notification");
// Rows come back newest first with this limit, so when the window holds more rows than this, one
// run fetches only the newest of them.
constexpr int kBackfillPage = 200;
// How far back a backfill reaches, in seconds; it also bounds a cursor older than that.
constexpr qint64 kBackfillReachSeconds = 720LL * 3600; // 30 days
// A backfill starts five minutes before the stored cursor, so each window overlaps the previous
// run instead of starting exactly at its newest row.
constexpr qint64 kCursorOverlapSeconds = 5 * 60;

// Parses an ISO timestamp with milliseconds and normalises it to UTC; a non-string or unparsable
// value yields nothing, which makes a live payload lose its identity and a backfilled row get
// skipped.
std::optional<QDateTime> serverTime(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

// A missing or non-object "data" becomes an empty object, so rendering and storage always receive
// an object.
QJsonObject dataOf(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

} // namespace

// One start() of the listener; handlers and coroutines keep it, weakly or by copy, to tell whether
// it has since been stopped or replaced.
struct NotificationListener::Instance
{
    QString userId;
    // Set only by stop() and never cleared, so a cancelled instance stays finished for good.
    bool cancelled = false;
    // QPointer turns null if the channel object is destroyed elsewhere, so stop() does not call
    // into a deleted channel.
    QPointer<backend::RealtimeChannel> channel;
    // backfillRunning marks a runBackfills loop in progress; backfillAgain records requests that
    // arrive during it, so the loop makes one more pass instead of a second run starting
    // alongside.
    bool backfillRunning = false;
    bool backfillAgain = false;
};

namespace {

// The desktop permission as this process knows it; shared with the desktop-notification
// coroutines, which may outlive a listener instance.
struct PermissionState
{
    bool refused = false; // a "denied" answer, for the rest of the process
    // Later callers await this same future, so only one permission request is outstanding at a
    // time.
    std::optional<QFuture<bool>> checking; // the permission check in flight
};

} // namespace

// Adds nothing to PermissionState, so desktop_ converts to the shared_ptr<PermissionState> that
// the desktop coroutines take.
struct NotificationListener::DesktopState : PermissionState
{
};

// desktop_ is created once and survives start/stop cycles, so a refusal recorded for one user
// still holds after another user starts.
NotificationListener::NotificationListener(backend::SupabaseClient &client, InboxStore &inbox,
                                           DesktopNotifier &notifier, host::Clock &clock, QObject *parent)
    : QObject(parent), desktop_(std::make_shared<DesktopState>()), client_(client), inbox_(inbox),
      notifier_(notifier), clock_(clock)
{ }

NotificationListener::~NotificationListener()
{
    // Cancelling first means late callbacks stop at the cancelled flag instead of touching this
    // listener.
    stop();
}

std::optional<QString> NotificationListener::userId() const
{
    // No user before start(), after stop(), or for an instance that has been cancelled.
    if (!current_ || current_->cancelled)
        return std::nullopt;
    return current_->userId;
}

bool NotificationListener::isLive(const std::shared_ptr<Instance> &instance) const
{
    // A null instance, as lock() gives for an expired weak pointer, counts as not live.
    return instance && !instance->cancelled && current_ == instance;
}

void NotificationListener::start(const QString &userId)
{
    // A repeated start for the same live user does nothing, so the channel is not dropped and
    // rejoined; a different user replaces the instance.
    if (current_ && current_->userId == userId && !current_->cancelled)
        return;
    // The old instance is cancelled before the new one becomes current_, so from here on its
    // pending callbacks fail isLive.
    stop();
    auto instance = std::make_shared<Instance>();
    instance->userId = userId;
    current_ = instance;
    // The returned task is not awaited; connectInstance checks isLive itself after each await.
    connectInstance(instance);
}

void NotificationListener::stop()
{
    // std::exchange clears current_ before the unsubscribe, so anything calling isLive during it
    // already sees no current instance; a second stop() returns at once.
    const std::shared_ptr<Instance> instance = std::exchange(current_, nullptr);
    if (!instance)
        return;
    instance->cancelled = true;
    if (instance->channel)
        instance->channel->unsubscribe();
    instance->channel = nullptr;
}

QCoro::Task<void> NotificationListener::connectInstance(std::shared_ptr<Instance> instance)
{
    try {
        // Refreshes the realtime socket's token before joining a private channel; a cancelled
        // instance skips setAuth, so a stopped user's token is not applied.
        QCoro::Task<QString> reading = client_.auth().accessToken();
        const QString token = co_await std::move(reading);
        if (!instance->cancelled)
            client_.realtime().setAuth(token);
    } catch (...) {
        // The channel then joins with whatever token the socket holds.
    }
    // Checked again after the await because stop() or a start() for another user may have run
    // meanwhile, and a replaced instance must not join a channel.
    if (!isLive(instance))
        co_return;

    backend::RealtimeChannel *channel =
        client_.realtime().channel(QStringLiteral("user:") + instance->userId, /*isPrivate=*/true);
    instance->channel = channel;
    // The handlers capture only a weak pointer, so the channel holding them does not keep a
    // finished instance alive.
    const std::weak_ptr<Instance> weak = instance;
    channel->onBroadcast(kEvent, [this, weak](const QJsonObject &payload) {
        const std::shared_ptr<Instance> current = weak.lock();
        if (isLive(current))
            onNotification(current, payload);
    });
    // A missing "table" or "client_id" reaches the signal as an empty string.
    channel->onBroadcast(QStringLiteral("rows_changed"), [this, weak](const QJsonObject &payload) {
        const std::shared_ptr<Instance> current = weak.lock();
        if (isLive(current))
            Q_EMIT rowsChanged(payload.value(QLatin1String("table")).toString(),
                               payload.value(QLatin1String("client_id")).toString());
    });
    // Catches up on notifications broadcast while the channel was not joined; statuses other than
    // Subscribed are ignored.
    channel->subscribe([this, weak](backend::ChannelStatus status, const QString &) {
        const std::shared_ptr<Instance> current = weak.lock();
        if (status == backend::ChannelStatus::Subscribed && isLive(current))
            requestBackfill(current);
    });
}

namespace {

// Tells whether desktop notifications may be shown, with at most one check running: the first
// caller puts a promise's future in state->checking, and concurrent callers await that future
// instead of asking again. A permission already granted needs no prompt; otherwise the notifier is
// asked, and a "denied" answer sets refused so later notifications skip the check. Any exception
// counts as not granted.
QCoro::Task<bool> desktopPermission(DesktopNotifier &notifier, std::shared_ptr<PermissionState> state)
{
    if (state->checking) {
        QFuture<bool> running = *state->checking;
        const bool granted = co_await running;
        co_return granted;
    }
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    state->checking = promise->future();
    bool granted = false;
    try {
        // An unknown permission (no value) is treated like not granted and leads to a request.
        if (notifier.isPermissionGranted() == std::optional<bool>(true)) {
            granted = true;
        } else {
            QCoro::Task<QString> asking = notifier.requestPermission();
            const QString answer = co_await std::move(asking);
            if (answer == QLatin1String("denied"))
                state->refused = true;
            // Only "granted" allows showing; "prompt"-style answers refuse this notification
            // without setting refused, so the next one asks again.
            granted = answer == QLatin1String("granted");
        }
    } catch (...) {
        granted = false;
    }
    // The in-flight marker is cleared before the result is published, so callers arriving after
    // this start a fresh check while those already waiting get this answer.
    state->checking.reset();
    promise->addResult(granted);
    promise->finish();
    co_return granted;
}

// Shows a desktop notification when allowed; every failure is ignored.
QCoro::Task<void> showOnDesktop(DesktopNotifier &notifier, std::shared_ptr<PermissionState> state,
                                QString title, QString body)
{
    if (state->refused)
        co_return;
    try {
        QCoro::Task<bool> checking = desktopPermission(notifier, state);
        if (!co_await std::move(checking))
            co_return;
        QCoro::Task<void> showing = notifier.notify(title, body);
        co_await std::move(showing);
    } catch (...) { }
}

// Wraps InboxStore::receive so that this coroutine, which nobody awaits, swallows any exception;
// stillCurrent is passed on for the store to consult.
QCoro::Task<void> receiveQuietly(InboxStore &inbox, QString userId, QString kind, QJsonObject data,
                                 InboxStore::StillCurrent stillCurrent,
                                 std::optional<InboxStore::Identity> identity)
{
    try {
        QCoro::Task<void> receiving = inbox.receive(userId, kind, data, std::move(stillCurrent), identity);
        co_await std::move(receiving);
    } catch (...) { }
}

} // namespace

// Payloads without a string type, or of a kind renderNotification does not know, are dropped
// before anything is stored or shown. The text is rendered in the language current when the
// payload arrives.
void NotificationListener::onNotification(const std::shared_ptr<Instance> &instance,
                                          const QJsonObject &payload)
{
    const QJsonValue type = payload.value(QStringLiteral("type"));
    if (!type.isString())
        return;
    const QString kind = type.toString();
    const QJsonObject data = dataOf(payload.value(QStringLiteral("data")));
    const std::optional<RenderedNotification> rendered =
        renderNotification(kind, data, i18n::currentLanguage());
    if (!rendered)
        return;

    // An identity is attached only for a non-empty string id together with a parseable created_at;
    // otherwise the item goes to the inbox without one.
    std::optional<InboxStore::Identity> identity;
    const QJsonValue id = payload.value(QStringLiteral("id"));
    const std::optional<QDateTime> createdAt = serverTime(payload.value(QStringLiteral("created_at")));
    if (id.isString() && !id.toString().isEmpty() && createdAt)
        identity = InboxStore::Identity { id.toString(), *createdAt };

    const std::weak_ptr<Instance> weak = instance;
    // The same test as isLive, made through the weak pointer so the store's later calls do not
    // keep the instance alive.
    InboxStore::StillCurrent stillCurrent = [this, weak] {
        const std::shared_ptr<Instance> current = weak.lock();
        return current && !current->cancelled && current_ == current;
    };
    // Both coroutines start without being awaited, so the inbox write and the desktop notification
    // go ahead independently and a failure in one does not stop the other.
    receiveQuietly(inbox_, instance->userId, kind, data, std::move(stillCurrent), identity);
    showOnDesktop(notifier_, desktop_, rendered->title, rendered->body);
}

// Any number of requests made during a run collapse into a single extra pass through
// backfillAgain.
void NotificationListener::requestBackfill(const std::shared_ptr<Instance> &instance)
{
    if (instance->backfillRunning) {
        instance->backfillAgain = true;
        return;
    }
    runBackfills(instance);
}

// backfillAgain is cleared at the start of each pass, so only requests made during that pass cause
// another; the loop also ends once the instance is cancelled. backfillFinished follows every pass
// of a live instance, whether it succeeded or threw.
QCoro::Task<void> NotificationListener::runBackfills(std::shared_ptr<Instance> instance)
{
    instance->backfillRunning = true;
    do {
        instance->backfillAgain = false;
        try {
            QCoro::Task<void> running = backfillOnce(instance);
            co_await std::move(running);
        } catch (...) {
            // A failed run leaves the cursor as it was; the next subscription tries again.
        }
        if (isLive(instance))
            Q_EMIT backfillFinished();
    } while (instance->backfillAgain && !instance->cancelled);
    instance->backfillRunning = false;
}

QCoro::Task<void> NotificationListener::backfillOnce(std::shared_ptr<Instance> instance)
{
    const QString userId = instance->userId;
    QCoro::Task<std::optional<QDateTime>> readingCursor = inbox_.backfillCursor(userId);
    const std::optional<QDateTime> cursor = co_await std::move(readingCursor);
    if (!isLive(instance))
        co_return;

    // Example: with a cursor at 11:58 the start is 11:53, unless that lies before the floor 720
    // hours back from now; with no cursor the start is the floor itself.
    const QDateTime now = clock_.now().toUTC();
    const QDateTime floor = now.addSecs(-kBackfillReachSeconds);
    QDateTime start = floor;
    if (cursor)
        start = std::max(floor, cursor->toUTC().addSecs(-kCursorOverlapSeconds));

    backend::QueryBuilder query = client_.from(QStringLiteral("notifications"));
    // Sorting newest first before the limit means a page always holds the most recent rows of the
    // window.
    query.select(QStringLiteral("id, type, data, created_at"))
        .eq(QStringLiteral("profile_id"), userId)
        .gte(QStringLiteral("created_at"), start.toString(Qt::ISODateWithMs))
        .order(QStringLiteral("created_at"), /*ascending=*/false)
        .limit(kBackfillPage);
    QCoro::Task<QJsonArray> reading = query.rows();
    const QJsonArray rows = co_await std::move(reading);
    if (!isLive(instance))
        co_return;

    std::optional<QDateTime> newest;
    QList<InboxItem> shown;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        const QJsonValue id = row.value(QStringLiteral("id"));
        const QJsonValue type = row.value(QStringLiteral("type"));
        const std::optional<QDateTime> createdAt = serverTime(row.value(QStringLiteral("created_at")));
        // Rows without a non-empty string id, a string type or a parseable created_at are skipped
        // and do not move the cursor.
        if (!id.isString() || id.toString().isEmpty() || !type.isString() || !createdAt)
            continue;
        // Kinds this application does not show still move the cursor past them.
        if (!newest || *createdAt > *newest)
            newest = createdAt;
        // Only kinds that have a route are stored; the rest only moved newest above.
        if (notificationRoute(type.toString()))
            shown.append(InboxItem { id.toString(), type.toString(),
                                     dataOf(row.value(QStringLiteral("data"))), *createdAt, std::nullopt });
    }
    // With no valid row the store is not called, so the cursor stays where it was.
    if (!newest)
        co_return;
    std::reverse(shown.begin(), shown.end()); // oldest first

    const std::weak_ptr<Instance> weak = instance;
    InboxStore::StillCurrent stillCurrent = [this, weak] {
        const std::shared_ptr<Instance> current = weak.lock();
        return current && !current->cancelled && current_ == current;
    };
    // newest rather than the newest shown item is passed, so the cursor can move on even when
    // every row was of an unshown kind and shown is empty.
    QCoro::Task<void> storing = inbox_.backfill(userId, shown, std::move(stillCurrent), newest);
    co_await std::move(storing);
}

} // namespace menvo::stores
