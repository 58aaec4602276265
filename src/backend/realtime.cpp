/*
 * Runs a realtime connection over one WebSocket that many topic channels share. RealtimeClient
 * owns the socket, the heartbeat, the reconnect backoff and the list of joins awaiting a reply
 * (keyed by ref); each RealtimeChannel is a child QObject tracking a state (Idle, Joining, Joined,
 * Errored, Left) and whether it is wanted. subscribe() marks a channel wanted and opens the
 * socket; onConnected joins every wanted Idle or Errored channel, and incoming text or binary
 * frames go through dispatch, which settles join replies through pending_ or routes broadcasts and
 * lifecycle events by wire topic. Failures move a channel to Errored and schedule a rejoin; a lost
 * socket clears pending joins and reconnects while any channel is wanted, and the socket closes
 * once none is. Callbacks may delete channels or the client, so loops run over copies guarded by
 * QPointer.
 */
#include "backend/realtime.h"

#include "host/log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>

namespace menvo::backend {

namespace {

// Every topic is sent with this prefix; dispatch matches incoming topics against it, so channel
// "room1" answers to "realtime:room1".
const QString kTopicPrefix = QStringLiteral("realtime:");
const QString kSocketClosed = QStringLiteral("socket closed");

void logInfo(const QString &text)
{
    log::info(log::realtime(), QStringLiteral("") + text);
}

void logWarning(const QString &text)
{
    log::warning(log::realtime(), QStringLiteral("") + text);
}

// The server's reason if it gave one, else the bare status: status "error" with no reason yields
// "error".
QString replyReason(const QString &status, const QJsonObject &response)
{
    const QString reason = response.value(QStringLiteral("reason")).toString();
    return reason.isEmpty() ? status : reason;
}

// A frame's join_ref or ref as text; null when absent.
QString refText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // Numeric refs become text, so a reply carrying 7 matches the "7" made by makeRef.
    if (value.isDouble())
        return QString::number(value.toInteger());
    return {};
}

} // namespace

QString channelStatusName(ChannelStatus status)
{
    // A value outside the enum falls through to an empty string.
    switch (status) {
    case ChannelStatus::Subscribed:
        return QStringLiteral("SUBSCRIBED");
    case ChannelStatus::ChannelError:
        return QStringLiteral("CHANNEL_ERROR");
    case ChannelStatus::TimedOut:
        return QStringLiteral("TIMED_OUT");
    case ChannelStatus::Closed:
        return QStringLiteral("CLOSED");
    }
    return {};
}

// ---- RealtimeChannel ---------------------------------------------------------------------------

RealtimeChannel::RealtimeChannel(RealtimeClient &client, QString topic, bool isPrivate)
    : QObject(&client), client_(client), topic_(std::move(topic)), private_(isPrivate)
{
    // Both timers are single-shot; each attempt starts them again explicitly.
    joinTimer_.setSingleShot(true);
    rejoinTimer_.setSingleShot(true);
    connect(&joinTimer_, &QTimer::timeout, this, &RealtimeChannel::onJoinTimeout);
    connect(&rejoinTimer_, &QTimer::timeout, this, [this] {
        // The rejoin runs only if the channel is still wanted, the socket is open and it is
        // neither joining nor left; otherwise onConnected does the join.
        if (wanted_ && client_.open_ && (state_ == State::Errored || state_ == State::Idle))
            sendJoin();
    });
}

RealtimeChannel::~RealtimeChannel()
{
    // Deleted without unsubscribe(): still leave, so the server stops sending.
    if (state_ != State::Left)
        leave();
}

QString RealtimeChannel::wireTopic() const
{
    return kTopicPrefix + topic_;
}

RealtimeChannel &RealtimeChannel::onBroadcast(const QString &event, BroadcastCallback callback)
{
    broadcastCallbacks_.emplace_back(event, std::move(callback));
    return *this;
}

void RealtimeChannel::subscribe(StatusCallback callback)
{
    // One subscribe per channel: a second call while wanted, or any call after leave, is ignored
    // and its callback dropped. disconnect() keeps wanted_ set, so subscribing again after it is
    // ignored too.
    if (state_ == State::Left || wanted_) {
        logWarning(QStringLiteral("subscribe of %1 ignored: already subscribed or left").arg(topic_));
        return;
    }
    statusCallback_ = std::move(callback);
    wanted_ = true;
    state_ = State::Idle;
    rejoinAttempts_ = 0;
    // If the socket is still connecting, no join is sent here; onConnected joins every wanted Idle
    // channel.
    client_.ensureConnected();
    if (client_.open_)
        sendJoin();
}

void RealtimeChannel::unsubscribe()
{
    if (state_ == State::Left)
        return;
    // Both are captured before leave() clears wanted_; Closed is reported only to a channel that
    // was subscribed, after it has left the client's list.
    const bool wasSubscribed = wanted_;
    const StatusCallback callback = statusCallback_;
    leave();
    // deleteLater, so a call from inside one of this channel's own callbacks does not free it
    // while deliver or report is still running.
    deleteLater();
    if (wasSubscribed && callback)
        callback(ChannelStatus::Closed, QString());
}

void RealtimeChannel::leave()
{
    // phx_leave is sent only when the server may hold a join, under the current joinRef_ so it
    // names that join.
    if (client_.open_ && (state_ == State::Joining || state_ == State::Joined))
        client_.send(joinRef_, client_.makeRef(), wireTopic(), QStringLiteral("phx_leave"), {});
    joinTimer_.stop();
    rejoinTimer_.stop();
    wanted_ = false;
    state_ = State::Left;
    // Detached before maybeDisconnect, so the socket closes when this was the last wanted channel.
    client_.detach(this);
    client_.maybeDisconnect();
}

void RealtimeChannel::sendJoin()
{
    // An explicit join cancels any scheduled rejoin, keeping one join in flight.
    rejoinTimer_.stop();
    // A fresh ref per attempt: replies and lifecycle events carrying an older ref are treated as
    // stale in dispatch.
    joinRef_ = client_.makeRef();
    // Broadcasts without ack or self-echo, presence disabled, no postgres change subscriptions,
    // and the channel's private flag.
    QJsonObject payload {
        { QStringLiteral("config"),
          QJsonObject {
              { QStringLiteral("broadcast"),
                QJsonObject { { QStringLiteral("ack"), false }, { QStringLiteral("self"), false } } },
              { QStringLiteral("presence"),
                QJsonObject { { QStringLiteral("key"), QString() }, { QStringLiteral("enabled"), false } } },
              { QStringLiteral("postgres_changes"), QJsonArray() },
              { QStringLiteral("private"), private_ } } }
    };
    // The token is added only when set; setAuth pushes later tokens to joined private channels.
    if (!client_.accessToken_.isEmpty())
        payload.insert(QStringLiteral("access_token"), client_.accessToken_);
    // Registered before sending, so the reply found by ref in dispatch reaches this channel.
    client_.pending_.emplace_back(joinRef_, RealtimeClient::PendingJoin { this, joinRef_ });
    state_ = State::Joining;
    // Stopped by a reply, a failure or leave; if it fires first, onJoinTimeout runs.
    joinTimer_.start(client_.timing_.joinTimeout);
    client_.send(joinRef_, joinRef_, wireTopic(), QStringLiteral("phx_join"), payload);
}

void RealtimeChannel::scheduleRejoin()
{
    if (!wanted_ || !client_.open_)
        return; // the next connect rejoins
    // Post-increment: the first retry waits backoff[0], the next backoff[1], clamped to the last
    // entry; a successful join resets the count.
    rejoinTimer_.start(client_.backoffDelay(rejoinAttempts_++));
}

void RealtimeChannel::fail(ChannelStatus status, const QString &reason)
{
    // Idle-and-wanted counts as active, so a socket lost before the join was sent is still
    // reported; Errored and Left channels ignore further failures, giving one report per attempt.
    const bool active =
        state_ == State::Joining || state_ == State::Joined || (state_ == State::Idle && wanted_);
    if (!active)
        return;
    joinTimer_.stop();
    // Drops this channel's pending joins so a late reply cannot mark it Joined.
    client_.pending_.erase(std::remove_if(client_.pending_.begin(), client_.pending_.end(),
                                          [this](const auto &p) { return p.second.channel == this; }),
                           client_.pending_.end());
    state_ = State::Errored;
    // State and rejoin are set before the report, so a callback that unsubscribes stops the rejoin
    // timer through leave().
    scheduleRejoin();
    report(status, reason);
}

void RealtimeChannel::onJoinReply(const QString &status, const QJsonObject &response)
{
    joinTimer_.stop();
    // Any status other than "ok" counts as a refusal.
    if (status == QLatin1String("ok")) {
        state_ = State::Joined;
        // Success resets the backoff, so the next failure retries from the first delay.
        rejoinAttempts_ = 0;
        logInfo(QStringLiteral("joined %1").arg(topic_));
        report(ChannelStatus::Subscribed, QString());
        return;
    }
    const QString reason = replyReason(status, response);
    logWarning(QStringLiteral("join of %1 refused: %2").arg(topic_, reason));
    state_ = State::Errored;
    scheduleRejoin();
    report(ChannelStatus::ChannelError, reason);
}

void RealtimeChannel::onJoinTimeout()
{
    // A timeout queued before the state changed is ignored.
    if (state_ != State::Joining)
        return;
    logWarning(QStringLiteral("join of %1 timed out").arg(topic_));
    // Copied because the leave must name the timed-out join, and the pending entry under that ref
    // is erased first.
    const QString staleRef = joinRef_;
    client_.pending_.erase(std::remove_if(client_.pending_.begin(), client_.pending_.end(),
                                          [&](const auto &p) { return p.first == staleRef; }),
                           client_.pending_.end());
    // The server may still hold the join: leave it so the retry starts clean.
    if (client_.open_)
        client_.send(staleRef, client_.makeRef(), wireTopic(), QStringLiteral("phx_leave"), {});
    state_ = State::Errored;
    scheduleRejoin();
    report(ChannelStatus::TimedOut, QStringLiteral("join timed out"));
}

void RealtimeChannel::deliver(const QString &event, const QJsonObject &payload)
{
    // Broadcasts reach only joined channels; frames arriving while joining or after an error are
    // dropped.
    if (state_ != State::Joined)
        return;
    // Matching callbacks are copied first, so a callback that calls onBroadcast cannot disturb the
    // iteration over broadcastCallbacks_.
    std::vector<BroadcastCallback> callbacks;
    for (const auto &[name, callback] : broadcastCallbacks_) {
        if (name == event && callback)
            callbacks.push_back(callback);
    }
    // The loop stops if a callback deletes the channel or moves it out of Joined.
    const QPointer<RealtimeChannel> self(this);
    for (const auto &callback : callbacks) {
        if (!self || state_ != State::Joined)
            return;
        callback(payload);
    }
}

void RealtimeChannel::report(ChannelStatus status, const QString &reason)
{
    // Invoked on a copy, so the running function stays valid even if the callback deletes the
    // channel.
    const StatusCallback callback = statusCallback_;
    if (callback)
        callback(status, reason);
}

// ---- RealtimeClient ----------------------------------------------------------------------------

RealtimeClient::RealtimeClient(QUrl projectUrl, QString anonKey, QObject *parent)
    : QObject(parent), url_(std::move(projectUrl)), anonKey_(std::move(anonKey))
{
    // The heartbeat timer repeats; the reconnect timer fires once per scheduled attempt.
    reconnectTimer_.setSingleShot(true);
    connect(&heartbeatTimer_, &QTimer::timeout, this, &RealtimeClient::sendHeartbeat);
    connect(&reconnectTimer_, &QTimer::timeout, this, [this] {
        // Reconnects only if some channel still wants the socket and none was opened meanwhile.
        if (anyWanted() && !socket_)
            openSocket();
    });
}

RealtimeClient::~RealtimeClient()
{
    // Timers stop and open_ clears first, so nothing is sent or reopened during teardown.
    heartbeatTimer_.stop();
    reconnectTimer_.stop();
    open_ = false;
    if (socket_) {
        // Later: this client may be going away inside one of the socket's own signals.
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
        socket_->deleteLater();
    }
    socket_ = nullptr;
    // Channels (listed, or left and waiting for deleteLater) detach themselves from this client
    // when deleted: delete them while its members still exist.
    channels_.clear();
    // Channels are direct children; with channels_ emptied, their destructors call leave(), whose
    // send, detach and maybeDisconnect find no socket and nothing to remove.
    qDeleteAll(findChildren<RealtimeChannel *>(QString(), Qt::FindDirectChildrenOnly));
}

QUrl RealtimeClient::socketUrl(const QUrl &projectUrl, const QString &anonKey)
{
    QUrl url = projectUrl;
    url.setScheme(projectUrl.scheme() == QLatin1String("https") ? QStringLiteral("wss")
                                                                : QStringLiteral("ws"));
    QString path = projectUrl.path();
    // Trailing slashes are stripped so the joined path never holds a double slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/realtime/v1/websocket"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("apikey"), anonKey);
    query.addQueryItem(QStringLiteral("vsn"), QStringLiteral("2.0.0"));
    url.setQuery(query);
    url.setFragment(QString());
    return url;
}

RealtimeChannel *RealtimeClient::channel(const QString &topic, bool isPrivate)
{
    // One channel per topic: a repeated call returns the existing one whatever isPrivate says.
    // Left channels are detached, so a call after unsubscribe creates a new channel.
    for (RealtimeChannel *existing : channels_) {
        if (existing->topic_ == topic)
            return existing;
    }
    // Parented to this client by the constructor, so the client's destructor deletes any still
    // alive.
    auto *created = new RealtimeChannel(*this, topic, isPrivate);
    channels_.push_back(created);
    return created;
}

void RealtimeClient::setAuth(const QString &accessToken)
{
    accessToken_ = accessToken;
    // An empty token only closes the socket when no channel is wanted; wanted channels stay
    // joined.
    if (accessToken_.isEmpty()) {
        maybeDisconnect();
        return;
    }
    if (!open_)
        return; // joins pick the token up
    // Only joined private channels get the new token, sent on their join ref.
    const std::vector<RealtimeChannel *> channels = channels_;
    for (RealtimeChannel *channel : channels) {
        if (channel->private_ && channel->state_ == RealtimeChannel::State::Joined)
            send(channel->joinRef_, makeRef(), channel->wireTopic(), QStringLiteral("access_token"),
                 QJsonObject { { QStringLiteral("access_token"), accessToken_ } });
    }
}

void RealtimeClient::disconnect()
{
    // Unlike maybeDisconnect, this closes even with wanted channels; they keep wanted_, are marked
    // Errored and reported Closed, and rejoin on the next connect, for instance one opened by
    // another channel's subscribe.
    reconnectTimer_.stop();
    reconnectAttempts_ = 0;
    closeSocket();
    // Held by QPointer because report callbacks may delete or unsubscribe channels.
    std::vector<QPointer<RealtimeChannel>> wanted;
    for (RealtimeChannel *channel : channels_) {
        if (channel->wanted_)
            wanted.emplace_back(channel);
    }
    for (const auto &channel : wanted) {
        if (!channel || !channel->wanted_)
            continue;
        channel->joinTimer_.stop();
        channel->rejoinTimer_.stop();
        channel->state_ = RealtimeChannel::State::Errored;
        channel->report(ChannelStatus::Closed, QStringLiteral("disconnected"));
    }
}

bool RealtimeClient::isConnected() const
{
    return open_;
}

QString RealtimeClient::makeRef()
{
    // Counter shared by joins, leaves, heartbeats and token pushes; the first ref is "1".
    return QString::number(++ref_);
}

std::chrono::milliseconds RealtimeClient::backoffDelay(int attempt) const
{
    if (timing_.backoff.isEmpty())
        return std::chrono::milliseconds(1000);
    // Attempt 0 takes the first entry and attempts past the end reuse the last: with {1s, 2s, 5s},
    // attempt 7 waits 5s; an empty list gives a fixed 1000 ms.
    return timing_.backoff.at(std::clamp<qsizetype>(attempt, 0, timing_.backoff.size() - 1));
}

void RealtimeClient::send(const QJsonValue &joinRef, const QJsonValue &ref, const QString &topic,
                          const QString &event, const QJsonObject &payload)
{
    // Frames are dropped while connecting or after a loss; joins are resent by onConnected.
    if (!socket_ || !open_)
        return;
    // An empty join ref (a channel that never joined) goes out as JSON null; the frame is
    // [join_ref, ref, topic, event, payload].
    const QJsonArray frame { joinRef.isString() && joinRef.toString().isEmpty() ? QJsonValue() : joinRef, ref,
                             topic, event, payload };
    socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

bool RealtimeClient::anyWanted() const
{
    return std::any_of(channels_.begin(), channels_.end(),
                       [](const RealtimeChannel *c) { return c->wanted_; });
}

void RealtimeClient::ensureConnected()
{
    // No second socket while one is connecting or open, or while a reconnect is pending; that
    // timer will open it.
    if (socket_ || reconnectTimer_.isActive())
        return;
    openSocket();
}

void RealtimeClient::openSocket()
{
    // Not a child of this client: a socket is only ever deleted later, never inside its own signal.
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    // Every handler below checks socket == socket_, so signals from a replaced socket are ignored.
    socket_ = socket;
    // open_ turns true only in onConnected.
    open_ = false;
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket == socket_)
            onConnected();
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == socket_)
            onSocketLost(kSocketClosed);
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                if (socket == socket_)
                    onSocketLost(socket->errorString());
            });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
        if (socket == socket_)
            onText(text);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray &data) {
        if (socket == socket_)
            onBinary(data);
    });
    logInfo(QStringLiteral("connecting to %1").arg(url_.host()));
    socket->open(socketUrl(url_, anonKey_));
}

void RealtimeClient::onConnected()
{
    open_ = true;
    reconnectAttempts_ = 0;
    // A heartbeat pending from the old connection must not count as a timeout on this one.
    pendingHeartbeat_.clear();
    heartbeatTimer_.start(timing_.heartbeat);
    logInfo(QStringLiteral("connected"));
    std::vector<QPointer<RealtimeChannel>> channels(channels_.begin(), channels_.end());
    for (const auto &channel : channels) {
        // Stops if joining caused the socket to be lost meanwhile.
        if (!socket_ || !open_)
            return;
        if (channel && channel->wanted_
            && (channel->state_ == RealtimeChannel::State::Idle
                || channel->state_ == RealtimeChannel::State::Errored)) {
            channel->rejoinAttempts_ = 0;
            channel->sendJoin();
        }
    }
}

void RealtimeClient::onSocketLost(const QString &reason)
{
    // A second loss signal for a socket already dropped is ignored.
    if (!socket_)
        return;
    logWarning(QStringLiteral("connection lost: %1").arg(reason));
    // Aborted rather than closed: the peer is gone or no longer answering.
    QWebSocket *socket = socket_.data();
    socket_ = nullptr;
    open_ = false;
    heartbeatTimer_.stop();
    pendingHeartbeat_.clear();
    // Outstanding joins are discarded; the channels are failed below and rejoin after
    // reconnecting.
    pending_.clear();
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();

    // Scheduled before the channels fail, and with open_ false their scheduleRejoin leaves the
    // rejoin to onConnected.
    if (anyWanted())
        scheduleReconnect();
    std::vector<QPointer<RealtimeChannel>> channels(channels_.begin(), channels_.end());
    const QPointer<RealtimeClient> self(this);
    for (const auto &channel : channels) {
        // A status callback may delete this client; the loop then stops.
        if (!self)
            return;
        if (channel && channel->wanted_)
            channel->fail(ChannelStatus::ChannelError, kSocketClosed);
    }
}

void RealtimeClient::closeSocket()
{
    // The state is reset even with no socket, covering a close while still connecting.
    heartbeatTimer_.stop();
    pendingHeartbeat_.clear();
    pending_.clear();
    open_ = false;
    if (!socket_)
        return;
    QWebSocket *socket = socket_.data();
    socket_ = nullptr;
    QObject::disconnect(socket, nullptr, this, nullptr);
    // A clean close lets frames already queued (a last phx_leave) reach the server first.
    if (socket->state() == QAbstractSocket::ConnectedState) {
        // The socket deletes itself when the close completes, or after joinTimeout if the
        // handshake never finishes.
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(timing_.joinTimeout, socket, &QObject::deleteLater);
        socket->close();
    } else {
        socket->abort();
        socket->deleteLater();
    }
    logInfo(QStringLiteral("disconnected"));
}

void RealtimeClient::scheduleReconnect()
{
    if (reconnectTimer_.isActive())
        return;
    // The delay grows with consecutive failed attempts; onConnected resets the count.
    const auto delay = backoffDelay(reconnectAttempts_++);
    logInfo(QStringLiteral("reconnecting in %1 ms").arg(delay.count()));
    reconnectTimer_.start(delay);
}

void RealtimeClient::maybeDisconnect()
{
    if (anyWanted())
        return;
    reconnectTimer_.stop();
    reconnectAttempts_ = 0;
    closeSocket();
}

void RealtimeClient::sendHeartbeat()
{
    if (!open_)
        return;
    if (!pendingHeartbeat_.isEmpty()) {
        // A heartbeat unanswered when the next is due counts as a dead connection, so one
        // heartbeat interval is the reply deadline.
        onSocketLost(QStringLiteral("heartbeat timeout"));
        return;
    }
    pendingHeartbeat_ = makeRef();
    send(QJsonValue(), pendingHeartbeat_, QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {});
}

void RealtimeClient::onText(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // Accepts the five-element array form and the object form; anything else is logged and
    // dropped.
    if (doc.isArray() && doc.array().size() == 5) {
        const QJsonArray a = doc.array();
        dispatch(a.at(0), a.at(1), a.at(2).toString(), a.at(3).toString(), a.at(4).toObject());
    } else if (doc.isObject()) {
        const QJsonObject o = doc.object();
        dispatch(o.value(QStringLiteral("join_ref")), o.value(QStringLiteral("ref")),
                 o.value(QStringLiteral("topic")).toString(), o.value(QStringLiteral("event")).toString(),
                 o.value(QStringLiteral("payload")).toObject());
    } else {
        logWarning(QStringLiteral("unreadable frame ignored"));
    }
}

void RealtimeClient::onBinary(const QByteArray &data)
{
    // A user broadcast: kind 4 | topic length | event length | metadata length | payload encoding
    // (1 = JSON) | topic | event | metadata | payload.
    constexpr int kHeader = 5;
    if (data.size() < kHeader || quint8(data.at(0)) != 4) {
        logWarning(QStringLiteral("binary frame of an unknown kind ignored"));
        return;
    }
    const int topicLength = quint8(data.at(1));
    const int eventLength = quint8(data.at(2));
    const int metaLength = quint8(data.at(3));
    const int encoding = quint8(data.at(4));
    // Each length is one byte, so topic, event and metadata hold at most 255 bytes each; the
    // payload is whatever follows.
    if (data.size() < kHeader + topicLength + eventLength + metaLength) {
        logWarning(QStringLiteral("truncated binary frame ignored"));
        return;
    }
    if (encoding != 1) {
        logWarning(QStringLiteral("binary broadcast payload ignored"));
        return;
    }
    qsizetype at = kHeader;
    const QString topic = QString::fromUtf8(data.mid(at, topicLength));
    at += topicLength;
    const QString event = QString::fromUtf8(data.mid(at, eventLength));
    at += eventLength;
    const QJsonObject meta = QJsonDocument::fromJson(data.mid(at, metaLength)).object();
    at += metaLength;
    // A payload that is not a JSON object yields an empty object.
    const QJsonObject payload = QJsonDocument::fromJson(data.mid(at)).object();
    // Rebuilt in the shape of a text broadcast payload, so dispatch treats both alike.
    QJsonObject message { { QStringLiteral("type"), QStringLiteral("broadcast") },
                          { QStringLiteral("event"), event },
                          { QStringLiteral("payload"), payload } };
    if (!meta.isEmpty())
        message.insert(QStringLiteral("meta"), meta);
    // Without refs, a binary broadcast is never taken as stale.
    dispatch(QJsonValue(), QJsonValue(), topic, QStringLiteral("broadcast"), message);
}

void RealtimeClient::dispatch(const QJsonValue &joinRef, const QJsonValue &ref, const QString &topic,
                              const QString &event, const QJsonObject &payload)
{
    if (event == QLatin1String("phx_reply")) {
        const QString refString = refText(ref);
        if (topic == QLatin1String("phoenix")) {
            // Only the reply to the latest heartbeat clears it.
            if (!refString.isEmpty() && refString == pendingHeartbeat_)
                pendingHeartbeat_.clear();
            return;
        }
        const auto it = std::find_if(pending_.begin(), pending_.end(),
                                     [&](const auto &p) { return p.first == refString; });
        // Replies to leaves, token pushes or discarded joins have no pending entry and are
        // ignored.
        if (it == pending_.end())
            return;
        const PendingJoin join = it->second;
        pending_.erase(it);
        RealtimeChannel *channel = join.channel;
        // The entry is consumed either way, but applied only if the channel is still Joining under
        // that same join ref.
        if (channel && channel->joinRef_ == join.joinRef
            && channel->state_ == RealtimeChannel::State::Joining)
            channel->onJoinReply(payload.value(QStringLiteral("status")).toString(),
                                 payload.value(QStringLiteral("response")).toObject());
        return;
    }

    // Broadcasts and lifecycle events go to every channel on the wire topic; held by QPointer
    // since callbacks may delete channels or the client.
    std::vector<QPointer<RealtimeChannel>> targets;
    for (RealtimeChannel *channel : channels_) {
        if (channel->wireTopic() == topic)
            targets.emplace_back(channel);
    }
    const QString joinRefString = refText(joinRef);
    const QPointer<RealtimeClient> self(this);
    for (const auto &channel : targets) {
        if (!self)
            return;
        if (!channel)
            continue;
        if (event == QLatin1String("broadcast")) {
            if (payload.value(QStringLiteral("type")).toString() == QLatin1String("broadcast"))
                channel->deliver(payload.value(QStringLiteral("event")).toString(),
                                 payload.value(QStringLiteral("payload")).toObject());
            continue;
        }
        const bool error = event == QLatin1String("phx_error");
        // Any other event, such as presence or postgres changes, is ignored.
        if (!error && event != QLatin1String("phx_close"))
            continue;
        // A lifecycle event of an earlier join of this topic is stale.
        if (!joinRefString.isEmpty() && joinRefString != channel->joinRef_)
            continue;
        // Idle, Errored and Left channels ignore lifecycle events.
        if (channel->state_ != RealtimeChannel::State::Joined
            && channel->state_ != RealtimeChannel::State::Joining)
            continue;
        const QString reason = payload.value(QStringLiteral("reason")).toString();
        logWarning(QStringLiteral("server %1 %2")
                       .arg(error ? QStringLiteral("errored") : QStringLiteral("closed"), channel->topic_));
        // A fixed reason stands in when the server sends none.
        channel->fail(error ? ChannelStatus::ChannelError : ChannelStatus::Closed,
                      reason.isEmpty()
                          ? (error ? QStringLiteral("channel error") : QStringLiteral("channel closed"))
                          : reason);
    }
}

void RealtimeClient::detach(RealtimeChannel *channel)
{
    // Removes every entry for this channel; nothing happens if it is absent.
    channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
}

} // namespace menvo::backend
