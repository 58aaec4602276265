#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QWebSocket;

namespace menvo::backend {

class RealtimeClient;

enum class ChannelStatus
{
    Subscribed,
    ChannelError,
    TimedOut,
    Closed
};
QString channelStatusName(ChannelStatus status); // "SUBSCRIBED", "CHANNEL_ERROR", "TIMED_OUT", "CLOSED"

// The intervals of the realtime socket. Tests shorten them; the defaults are the ones the hosted
// service expects.
struct RealtimeTiming
{
    std::chrono::milliseconds heartbeat { 25000 };
    std::chrono::milliseconds joinTimeout { 10000 };
    // Delays before the n-th reconnect or rejoin attempt; the last one repeats.
    QList<std::chrono::milliseconds> backoff { std::chrono::milliseconds(1000),
                                               std::chrono::milliseconds(2000),
                                               std::chrono::milliseconds(5000),
                                               std::chrono::milliseconds(10000) };
};

// One Phoenix channel ("realtime:<topic>"). Joins with the current access token when private;
// after a reconnect it rejoins by itself, and every successful (re)join reports Subscribed again.
// A refused, timed-out, errored or server-closed join is retried with backoff for as long as the
// channel stays subscribed.
class RealtimeChannel : public QObject
{
    Q_OBJECT
public:
    using StatusCallback = std::function<void(ChannelStatus status, const QString &reason)>;
    using BroadcastCallback = std::function<void(const QJsonObject &payload)>;

    ~RealtimeChannel() override;

    const QString &topic() const { return topic_; } // without the "realtime:" prefix
    bool isPrivate() const { return private_; }
    // Registers a listener for broadcast `event` (before subscribe()).
    RealtimeChannel &onBroadcast(const QString &event, BroadcastCallback callback);
    void subscribe(StatusCallback callback);
    // Leaves the channel and removes it from the client; the object is deleted later.
    void unsubscribe();

private:
    friend class RealtimeClient;
    enum class State
    {
        Idle,
        Joining,
        Joined,
        Errored,
        Left
    };

    RealtimeChannel(RealtimeClient &client, QString topic, bool isPrivate);
    QString wireTopic() const;
    void sendJoin();
    // Sends phx_leave when joined or joining and removes this channel from the client.
    void leave();
    void scheduleRejoin();
    // Drops the join in flight or in place, reporting `status` when the channel was joined or joining.
    void fail(ChannelStatus status, const QString &reason);
    void onJoinReply(const QString &status, const QJsonObject &response);
    void onJoinTimeout();
    void deliver(const QString &event, const QJsonObject &payload);
    // Calls the status callback on a copy, so the callback may unsubscribe or delete this channel.
    void report(ChannelStatus status, const QString &reason);

    RealtimeClient &client_;
    QString topic_;
    bool private_;
    State state_ = State::Idle;
    bool wanted_ = false; // subscribed and not left: (re)join whenever the socket is open
    QString joinRef_;
    StatusCallback statusCallback_;
    std::vector<std::pair<QString, BroadcastCallback>> broadcastCallbacks_;
    QTimer joinTimer_;
    QTimer rejoinTimer_;
    int rejoinAttempts_ = 0;
};

// The realtime socket: GET /realtime/v1/websocket?apikey=<anon>&vsn=2.0.0, Phoenix frames (text
// arrays and binary broadcasts), a heartbeat every 25 s, reconnects with backoff 1, 2, 5, 10 s and
// rejoins of every channel, and access-token updates sent to joined channels. The socket opens on
// the first subscribe and closes when no subscribed channel remains.
class RealtimeClient : public QObject
{
    Q_OBJECT
public:
    RealtimeClient(QUrl projectUrl, QString anonKey, QObject *parent = nullptr);
    ~RealtimeClient() override;

    // The websocket address for a project: http becomes ws, https becomes wss.
    static QUrl socketUrl(const QUrl &projectUrl, const QString &anonKey);

    // The channel of `topic`: the existing one when the topic is already open here.
    RealtimeChannel *channel(const QString &topic, bool isPrivate = true);
    // The token private joins carry; joined channels receive it as "access_token".
    void setAuth(const QString &accessToken);
    // Closes the socket without reconnecting; subscribed channels report Closed and rejoin on the
    // next subscribe().
    void disconnect();
    bool isConnected() const;

    void setTiming(RealtimeTiming timing) { timing_ = std::move(timing); }
    const RealtimeTiming &timing() const { return timing_; }

private:
    friend class RealtimeChannel;
    // A join waiting for its phx_reply.
    struct PendingJoin
    {
        QPointer<RealtimeChannel> channel;
        QString joinRef;
    };

    QString makeRef();
    std::chrono::milliseconds backoffDelay(int attempt) const;
    void send(const QJsonValue &joinRef, const QJsonValue &ref, const QString &topic, const QString &event,
              const QJsonObject &payload);
    void ensureConnected();
    void openSocket();
    void onConnected();
    // The socket went away (closed, errored, or given up on): channels report, then reconnect.
    void onSocketLost(const QString &reason);
    void closeSocket();
    void scheduleReconnect();
    void maybeDisconnect();
    void sendHeartbeat();
    void onText(const QString &text);
    void onBinary(const QByteArray &data);
    void dispatch(const QJsonValue &joinRef, const QJsonValue &ref, const QString &topic,
                  const QString &event, const QJsonObject &payload);
    void detach(RealtimeChannel *channel);
    bool anyWanted() const;

    QUrl url_;
    QString anonKey_;
    QString accessToken_;
    RealtimeTiming timing_;
    QPointer<QWebSocket> socket_;
    bool open_ = false;
    quint64 ref_ = 0;
    QString pendingHeartbeat_;
    QTimer heartbeatTimer_;
    QTimer reconnectTimer_;
    int reconnectAttempts_ = 0;
    std::vector<RealtimeChannel *> channels_;
    std::vector<std::pair<QString, PendingJoin>> pending_; // by ref
};

} // namespace menvo::backend
