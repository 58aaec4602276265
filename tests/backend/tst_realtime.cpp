/*
 * Checks the realtime client against a fake server that exchanges JSON frames with it over a local
 * WebSocket. Each frame is a five-element array of join ref, ref, topic, event and payload. Each
 * test builds a FakeRealtimeServer, points a RealtimeClient at it with the short timings from
 * fastTiming, and subscribes channels with a StatusLog callback. It then reads back the frames the
 * server recorded and the status names the channel reported. The server answers joins, leaves and
 * heartbeats by itself, so a test steers outcomes through its public knobs and injects broadcasts,
 * closes or dropped connections with send, sendBinary and dropClient. QTRY macros spin the event
 * loop until the asynchronous traffic has settled.
 */
#include "backend/realtime.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace std::chrono_literals;
using menvo::backend::ChannelStatus;
using menvo::backend::RealtimeChannel;
using menvo::backend::RealtimeClient;

namespace {

// Text that is not a JSON array yields an empty array, and at() on it returns undefined values, so
// a malformed frame is still recorded and simply matches no event or topic.
QJsonArray parseArray(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

// Plays the realtime server on a local port: records every frame the client sends, answers joins
// and heartbeats as told, and sends frames of its own to the connected client.
class FakeRealtimeServer : public QObject
{
public:
    // Ok replies with status ok, Refuse replies with status error and the refusal reason, and
    // Ignore sends no reply at all, so the client's join timeout has to fire.
    enum class JoinAnswer
    {
        Ok,
        Refuse,
        Ignore
    };

    // Listens on a localhost port chosen by the system, and aborts the whole run if it cannot.
    // Each accepted socket replaces client_, so after a reconnect, send targets the newest
    // connection. The counters and requestUrls record every handshake for the tests to assert on.
    FakeRealtimeServer()
    {
        if (!server_.listen(QHostAddress::LocalHost))
            qFatal("cannot listen");
        connect(&server_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = server_.nextPendingConnection()) {
                ++connections;
                requestUrls.append(socket->requestUrl());
                client_ = socket;
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this](const QString &text) { onFrame(parseArray(text)); });
                // The socket is deleted later on disconnect, and client_ is a QPointer, so it
                // becomes null instead of dangling.
                connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                    ++disconnections;
                    socket->deleteLater();
                });
            }
        });
    }

    // The project URL uses http on the listening port, so the client must derive the ws URL and
    // the realtime path itself.
    QUrl projectUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }

    // Keeps frames whose event at index 3 matches and, when topic is non-empty, whose topic at
    // index 2 matches. Arrival order is kept, so first() is the earliest match.
    QList<QJsonArray> framesOf(const QString &event, const QString &topic = QString()) const
    {
        QList<QJsonArray> out;
        for (const QJsonArray &frame : frames) {
            if (frame.at(3).toString() == event && (topic.isEmpty() || frame.at(2).toString() == topic))
                out.append(frame);
        }
        return out;
    }

    // QVERIFY in a void helper returns from the helper and fails the running test, so sending with
    // no connected client is reported as a failure rather than a crash.
    void send(const QJsonArray &frame)
    {
        QVERIFY(client_);
        client_->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }
    void sendBinary(const QByteArray &data)
    {
        QVERIFY(client_);
        client_->sendBinaryMessage(data);
    }
    // abort drops the connection without a close handshake, so the client sees a sudden loss
    // instead of an orderly close.
    void dropClient()
    {
        QVERIFY(client_);
        client_->abort();
    }

    // How the first join of each topic is answered; later joins are accepted.
    JoinAnswer firstJoin = JoinAnswer::Ok;
    // This is the reason sent with a refused join. The refused row of joinOutcome expects this
    // exact text as its first status reason.
    QString refusal =
        QStringLiteral("Unauthorized: you do not have permissions to read from this Channel topic");
    // When false, heartbeats go unanswered, and the heartbeat test relies on this to make the
    // client give up on the socket.
    bool answerHeartbeats = true;

    QList<QJsonArray> frames;
    QList<QUrl> requestUrls;
    int connections = 0;
    int disconnections = 0;

private:
    // The frame is recorded before any answer is sent. Each reply copies the frame's join ref and
    // ref, so the client can match the phx_reply to its pending request.
    void onFrame(const QJsonArray &frame)
    {
        frames.append(frame);
        const QString topic = frame.at(2).toString();
        const QString event = frame.at(3).toString();
        const auto reply = [&](const QString &status, const QJsonObject &response) {
            send(QJsonArray { frame.at(0), frame.at(1), topic, QStringLiteral("phx_reply"),
                              QJsonObject { { QStringLiteral("status"), status },
                                            { QStringLiteral("response"), response } } });
        };
        if (event == QLatin1String("heartbeat")) {
            if (answerHeartbeats)
                reply(QStringLiteral("ok"), {});
        } else if (event == QLatin1String("phx_join")) {
            // The frame was appended above, so a count of one means this is the topic's first
            // join. For example, a retry sees a count of two and is accepted whatever firstJoin
            // says.
            const bool first = framesOf(QStringLiteral("phx_join"), topic).size() == 1;
            const JoinAnswer answer = first ? firstJoin : JoinAnswer::Ok;
            if (answer == JoinAnswer::Ok)
                reply(QStringLiteral("ok"),
                      QJsonObject { { QStringLiteral("postgres_changes"), QJsonArray() } });
            else if (answer == JoinAnswer::Refuse)
                reply(QStringLiteral("error"), QJsonObject { { QStringLiteral("reason"), refusal } });
        } else if (event == QLatin1String("phx_leave")) {
            // Leaves are always acknowledged. Any other event, such as access_token, is only
            // recorded and gets no reply.
            reply(QStringLiteral("ok"), {});
        }
    }

    QWebSocketServer server_ { QStringLiteral("fake realtime"), QWebSocketServer::NonSecureMode };
    QPointer<QWebSocket> client_;
};

// Status reports of one channel as "NAME" entries, with their reasons alongside.
struct StatusLog
{
    QStringList names;
    QStringList reasons;
    // Each report appends to both lists, so index i of names and index i of reasons describe the
    // same report.
    RealtimeChannel::StatusCallback callback()
    {
        return [this](ChannelStatus status, const QString &reason) {
            names.append(menvo::backend::channelStatusName(status));
            reasons.append(reason);
        };
    }
};

// Builds a binary broadcast: five header bytes, of which the middle three hold the byte lengths of
// topic, event and meta, followed by the four parts back to back. Each length is cast to a single
// char, so each of those parts must stay under 256 bytes. The payload has no length byte and runs
// to the end of the frame.
QByteArray binaryBroadcast(const QByteArray &topic, const QByteArray &event, const QByteArray &meta,
                           const QByteArray &payload)
{
    QByteArray frame;
    frame.append(char(4));
    frame.append(char(topic.size()));
    frame.append(char(event.size()));
    frame.append(char(meta.size()));
    frame.append(char(1));
    return frame + topic + event + meta + payload;
}

// Both refs are null because a server push answers no request. The user event name and its payload
// are nested inside the frame's payload object.
QJsonArray broadcastFrame(const QString &topic, const QString &event, const QJsonObject &payload)
{
    return QJsonArray { QJsonValue(), QJsonValue(), topic, QStringLiteral("broadcast"),
                        QJsonObject { { QStringLiteral("type"), QStringLiteral("broadcast") },
                                      { QStringLiteral("event"), event },
                                      { QStringLiteral("payload"), payload } } };
}

// The short join timeout and backoff let retries finish within the default QTRY wait. The
// hour-long heartbeat keeps beats out of tests that count frames; for example, joinFrame expects
// exactly one frame.
menvo::backend::RealtimeTiming fastTiming()
{
    menvo::backend::RealtimeTiming timing;
    timing.heartbeat = 1h; // tests of the heartbeat shorten it themselves
    timing.joinTimeout = 500ms;
    timing.backoff = { 10ms, 20ms };
    return timing;
}

} // namespace

class TestRealtime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void socketUrl_data();
    void socketUrl();
    void joinFrame_data();
    void joinFrame();
    void joinOutcome_data();
    void joinOutcome();
    void serverEndsChannel_data();
    void serverEndsChannel();
    void broadcastDelivery_data();
    void broadcastDelivery();
    void heartbeat_data();
    void heartbeat();
    void setAuthReachesJoinedPrivateChannels();
    void reconnectsAndRejoins();
    void unsubscribeLeaves_data();
    void unsubscribeLeaves();
};

// The rows check that http maps to ws and https to wss, that a trailing slash is not doubled, and
// that a base path stays in front of the realtime path. The key and protocol version go into the
// query.
void TestRealtime::socketUrl_data()
{
    QTest::addColumn<QUrl>("project");
    QTest::addColumn<QUrl>("expected");
    QTest::newRow("http") << QUrl(QStringLiteral("http://127.0.0.1:54321"))
                          << QUrl(QStringLiteral(
                                 "ws://127.0.0.1:54321/realtime/v1/websocket?apikey=anon-key&vsn=2.0.0"));
    QTest::newRow("https, trailing slash")
        << QUrl(QStringLiteral("https://abc.supabase.co/"))
        << QUrl(QStringLiteral("wss://abc.supabase.co/realtime/v1/websocket?apikey=anon-key&vsn=2.0.0"));
    QTest::newRow("behind a path")
        << QUrl(QStringLiteral("https://example.org/api"))
        << QUrl(QStringLiteral("wss://example.org/api/realtime/v1/websocket?apikey=anon-key&vsn=2.0.0"));
}

void TestRealtime::socketUrl()
{
    QFETCH(QUrl, project);
    QFETCH(QUrl, expected);
    // socketUrl is called statically, so this check needs no server or connection.
    QCOMPARE(RealtimeClient::socketUrl(project, QStringLiteral("anon-key")), expected);
}

void TestRealtime::joinFrame_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<bool>("isPrivate");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("expectedPayload");
    QTest::newRow("private, signed in")
        << QStringLiteral("user:u1") << true << QStringLiteral("jwt-1")
        << QStringLiteral(
               R"({"config":{"broadcast":{"ack":false,"self":false},"presence":{"key":"","enabled":false},)"
               R"("postgres_changes":[],"private":true},"access_token":"jwt-1"})");
    QTest::newRow("public, signed out")
        << QStringLiteral("room:lobby") << false << QString()
        << QStringLiteral(
               R"({"config":{"broadcast":{"ack":false,"self":false},"presence":{"key":"","enabled":false},)"
               R"("postgres_changes":[],"private":false}})");
}

// Checks the handshake URL, and that the only frame sent is the join, with its payload config and
// token.
void TestRealtime::joinFrame()
{
    QFETCH(QString, topic);
    QFETCH(bool, isPrivate);
    QFETCH(QString, token);
    QFETCH(QString, expectedPayload);

    FakeRealtimeServer server;
    RealtimeClient client(server.projectUrl(), QStringLiteral("anon-key"));
    client.setTiming(fastTiming());
    client.setAuth(token);
    StatusLog log;
    client.channel(topic, isPrivate)->subscribe(log.callback());

    // Waits for the ok reply to reach the channel, so every frame is already recorded before it is
    // inspected.
    QTRY_COMPARE(log.names, QStringList { QStringLiteral("SUBSCRIBED") });
    QVERIFY(client.isConnected());
    QCOMPARE(server.requestUrls.size(), 1);
    QCOMPARE(server.requestUrls.first().path(), QStringLiteral("/realtime/v1/websocket"));
    const QUrlQuery query(server.requestUrls.first());
    QCOMPARE(query.queryItemValue(QStringLiteral("apikey")), QStringLiteral("anon-key"));
    QCOMPARE(query.queryItemValue(QStringLiteral("vsn")), QStringLiteral("2.0.0"));

    QCOMPARE(server.frames.size(), 1);
    const QJsonArray join = server.frames.first();
    // The ref's value is not fixed, so only its form as an unsigned decimal string is checked
    // here. The expected frame below reuses it.
    bool numeric = false;
    join.at(0).toString().toULongLong(&numeric);
    QVERIFY(numeric);
    // Expects the same value as join ref and ref, and the topic prefixed with realtime:. The
    // private row carries the token, while the signed-out row has no access_token key at all.
    const QJsonArray expected { join.at(0), join.at(0), QStringLiteral("realtime:") + topic,
                                QStringLiteral("phx_join"),
                                QJsonDocument::fromJson(expectedPayload.toUtf8()).object() };
    QCOMPARE(join, expected);
}

void TestRealtime::joinOutcome_data()
{
    QTest::addColumn<FakeRealtimeServer::JoinAnswer>("answer");
    QTest::addColumn<QStringList>("expectedStatuses");
    QTest::addColumn<QString>("expectedFirstReason");
    QTest::newRow("accepted") << FakeRealtimeServer::JoinAnswer::Ok
                              << QStringList { QStringLiteral("SUBSCRIBED") } << QString();
    QTest::newRow("refused, retried")
        << FakeRealtimeServer::JoinAnswer::Refuse
        << QStringList { QStringLiteral("CHANNEL_ERROR"), QStringLiteral("SUBSCRIBED") }
        << QStringLiteral("Unauthorized: you do not have permissions to read from this Channel topic");
    QTest::newRow("unanswered, retried")
        << FakeRealtimeServer::JoinAnswer::Ignore
        << QStringList { QStringLiteral("TIMED_OUT"), QStringLiteral("SUBSCRIBED") }
        << QStringLiteral("join timed out");
}

// A refused or unanswered first join is reported as CHANNEL_ERROR or TIMED_OUT with a reason. The
// client then retries after the backoff, and the second join succeeds.
void TestRealtime::joinOutcome()
{
    QFETCH(FakeRealtimeServer::JoinAnswer, answer);
    QFETCH(QStringList, expectedStatuses);
    QFETCH(QString, expectedFirstReason);

    FakeRealtimeServer server;
    server.firstJoin = answer;
    RealtimeClient client(server.projectUrl(), QStringLiteral("anon-key"));
    client.setTiming(fastTiming());
    client.setAuth(QStringLiteral("jwt-1"));
    StatusLog log;
    client.channel(QStringLiteral("user:u1"))->subscribe(log.callback());

    QTRY_COMPARE(log.names, expectedStatuses);
    QCOMPARE(log.reasons.first(), expectedFirstReason);
    const QList<QJsonArray> joins = server.framesOf(QStringLiteral("phx_join"));
    // There is one join per status report: the accepted row has one of each, and a retried row has
    // two of each.
    QCOMPARE(joins.size(), expectedStatuses.size());
    // The retry must carry a larger ref than the first attempt. The refs are compared as numbers,
    // because as strings "10" would sort below "9".
    if (joins.size() == 2)
        QVERIFY(joins.at(1).at(0).toString().toULongLong() > joins.at(0).at(0).toString().toULongLong());
    // An unanswered join is left before it is tried again.
    const QList<QJsonArray> leaves = server.framesOf(QStringLiteral("phx_leave"));
    if (answer == FakeRealtimeServer::JoinAnswer::Ignore) {
        QCOMPARE(leaves.size(), 1);
        // The leave reuses the timed-out join's ref, which ties it to that attempt.
        QCOMPARE(leaves.first().at(0), joins.first().at(0));
    } else {
        // An accepted or refused join produces no leave.
        QVERIFY(leaves.isEmpty());
    }
}

void TestRealtime::serverEndsChannel_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("staleJoinRef");
    QTest::addColumn<QStringList>("expectedStatuses");
    QTest::newRow("phx_error") << QStringLiteral("phx_error") << false
                               << QStringList { QStringLiteral("SUBSCRIBED"), QStringLiteral("CHANNEL_ERROR"),
                                                QStringLiteral("SUBSCRIBED") };
    QTest::newRow("phx_close") << QStringLiteral("phx_close") << false
                               << QStringList { QStringLiteral("SUBSCRIBED"), QStringLiteral("CLOSED"),
                                                QStringLiteral("SUBSCRIBED") };
    QTest::newRow("phx_close of an earlier join")
        << QStringLiteral("phx_close") << true << QStringList { QStringLiteral("SUBSCRIBED") };
}

// A phx_error or phx_close from the server carrying the current join ref ends the channel,
// reported as CHANNEL_ERROR or CLOSED, and the client then rejoins. A close carrying a different
// join ref is ignored.
void TestRealtime::serverEndsChannel()
{
    QFETCH(QString, event);
    QFETCH(bool, staleJoinRef);
    QFETCH(QStringList, expectedStatuses);

    FakeRealtimeServer server;
    RealtimeClient client(server.projectUrl(), QStringLiteral("anon-key"));
    client.setTiming(fastTiming());
    client.setAuth(QStringLiteral("jwt-1"));
    StatusLog log;
    int delivered = 0;
    client.channel(QStringLiteral("user:u1"))
        ->onBroadcast(QStringLiteral("notification"), [&](const QJsonObject &) { ++delivered; })
        .subscribe(log.callback());
    QTRY_COMPARE(log.names.size(), 1);

    const QJsonValue joinRef = server.framesOf(QStringLiteral("phx_join")).first().at(0);
    // In the stale row, the close carries a fixed join ref in place of the one from this channel's
    // join.
    server.send(QJsonArray { staleJoinRef ? QJsonValue(QStringLiteral("999999")) : joinRef, QJsonValue(),
                             QStringLiteral("realtime:user:u1"), event, QJsonObject() });
    if (staleJoinRef) {
        // Frames arrive in order: once the broadcast is in, the stale close has been handled.
        server.send(broadcastFrame(QStringLiteral("realtime:user:u1"), QStringLiteral("notification"), {}));
        QTRY_COMPARE(delivered, 1);
    }
    QTRY_COMPARE(log.names, expectedStatuses);
    // A single join in the stale row shows that no rejoin happened.
    QCOMPARE(server.framesOf(QStringLiteral("phx_join")).size(), staleJoinRef ? 1 : 2);
}

void TestRealtime::broadcastDelivery_data()
{
    QTest::addColumn<bool>("binary");
    QTest::newRow("text frame") << false;
    QTest::newRow("binary frame") << true;
}

// Runs the same check for text and binary frames. Only a broadcast whose topic and event both
// match reaches the listener, and its payload arrives unchanged.
void TestRealtime::broadcastDelivery()
{
    QFETCH(bool, binary);

    FakeRealtimeServer server;
    RealtimeClient client(server.projectUrl(), QStringLiteral("anon-key"));
    client.setTiming(fastTiming());
    client.setAuth(QStringLiteral("jwt-1"));
    StatusLog log;
    QList<QJsonObject> notifications;
    client.channel(QStringLiteral("user:u1"))
        ->onBroadcast(QStringLiteral("notification"), [&](const QJsonObject &p) { notifications.append(p); })
        .subscribe(log.callback());
    QTRY_COMPARE(log.names.size(), 1);

    const QJsonObject payload { { QStringLiteral("id"), QStringLiteral("n1") },
                                { QStringLiteral("type"), QStringLiteral("patient_logged_meal") },
                                { QStringLiteral("data"),
                                  QJsonObject { { QStringLiteral("mealType"), QStringLiteral("lunch") } } } };
    const QJsonObject other { { QStringLiteral("id"), QStringLiteral("x") } };
    const auto sendBroadcast = [&](const QString &topic, const QString &event, const QJsonObject &body) {
        // The binary frame carries a meta part, so the delivered object must be the payload alone,
        // without the meta mixed in.
        if (binary)
            server.sendBinary(binaryBroadcast(topic.toUtf8(), event.toUtf8(),
                                              QByteArrayLiteral(R"({"id":"m1"})"),
                                              QJsonDocument(body).toJson(QJsonDocument::Compact)));
        else
            server.send(broadcastFrame(topic, event, body));
    };
    // Another event of the topic and the same event of another topic go nowhere.
    sendBroadcast(QStringLiteral("realtime:user:u1"), QStringLiteral("typing"), other);
    sendBroadcast(QStringLiteral("realtime:user:u2"), QStringLiteral("notification"), other);
    // This broadcast is sent last, and frames arrive in order. A count of one after it therefore
    // means the two earlier sends were dropped, not merely delayed.
    sendBroadcast(QStringLiteral("realtime:user:u1"), QStringLiteral("notification"), payload);

    QTRY_COMPARE(notifications.size(), 1);
    QCOMPARE(notifications.first(), payload);
}

void TestRealtime::heartbeat_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("answered") << true;
    QTest::newRow("unanswered") << false;
}

// With a 150 ms beat, an answered socket survives several beats on one connection, while an
// unanswered one is replaced and the channel rejoins.
void TestRealtime::heartbeat()
{
    QFETCH(bool, answered);

    FakeRealtimeServer server;
    server.answerHeartbeats = answered;
    RealtimeClient client(server.projectUrl(), QStringLiteral("anon-key"));
    // No setAuth is called here, so the channel joins without a token.
    auto timing = fastTiming();
    timing.heartbeat = 150ms;
    client.setTiming(timing);
    StatusLog log;
    client.channel(QStringLiteral("user:u1"))->subscribe(log.callback());

    if (answered) {
        // Three beats show that the timer repeats, and the single connection shows that no beat
        // caused a reconnect.
        QTRY_VERIFY(server.framesOf(QStringLiteral("heartbeat")).size() >= 3);
        QCOMPARE(server.connections, 1);
        QCOMPARE(log.names, QStringList { QStringLiteral("SUBSCRIBED") });
    } else {
        // The second beat finds the first unanswered: the socket is dropped and opened again.
        QTRY_VERIFY(log.names.size() >= 3);
        QCOMPARE(log.names.mid(0, 3),
                 (QStringList { QStringLiteral("SUBSCRIBED"), QStringLiteral("CHANNEL_ERROR"),
                                QStringLiteral("SUBSCRIBED") }));
        // The check is at least two, because beats on the new socket also go unanswered and may
        // cause further reconnects.
        QVERIFY(server.connections >= 2);
    }
    // A beat has a null join ref, a non-empty ref, the phoenix topic and an empty payload.
    const QJsonArray beat = server.framesOf(QStringLiteral("heartbeat")).first();
    QCOMPARE(beat.size(), 5);
    QVERIFY(beat.at(0).isNull());
    QVERIFY(!beat.at(1).toString().isEmpty());
    QCOMPARE(beat.at(2).toString(), QStringLiteral("phoenix"));
    QCOMPARE(beat.at(4).toObject(), QJsonObject());
}

// After a token change, the client sends an access_token frame to the joined private channel only.
// The public lobby gets none, so exactly one update is expected.
void TestRealtime::setAuthReachesJoinedPrivateChannels()
{
    FakeRealtimeServer server;
    RealtimeClient client(server.projectUrl(), QStringLiteral("anon-key"));
    client.setTiming(fastTiming());
    client.setAuth(QStringLiteral("jwt-1"));
    StatusLog privateLog, publicLog;
    client.channel(QStringLiteral("user:u1"))->subscribe(privateLog.callback());
    RealtimeChannel *lobby = client.channel(QStringLiteral("room:lobby"), false);
    lobby->subscribe(publicLog.callback());
    QTRY_COMPARE(privateLog.names.size(), 1);
    QTRY_COMPARE(publicLog.names.size(), 1);

    client.setAuth(QStringLiteral("jwt-2"));
    // The leave follows anything setAuth sent.
    lobby->unsubscribe();
    // Once the leave has arrived, every access_token frame is already recorded, so they can be
    // counted without a further wait.
    QTRY_COMPARE(server.framesOf(QStringLiteral("phx_leave")).size(), 1);

    const QList<QJsonArray> updates = server.framesOf(QStringLiteral("access_token"));
    QCOMPARE(updates.size(), 1);
    const QJsonArray join =
        server.framesOf(QStringLiteral("phx_join"), QStringLiteral("realtime:user:u1")).first();
    // The update carries the private channel's join ref, its topic, the new token, and a ref newer
    // than the join's.
    QCOMPARE(updates.first().at(0), join.at(0));
    QCOMPARE(updates.first().at(2).toString(), QStringLiteral("realtime:user:u1"));
    QCOMPARE(updates.first().at(4).toObject(),
             (QJsonObject { { QStringLiteral("access_token"), QStringLiteral("jwt-2") } }));
    QVERIFY(updates.first().at(1).toString().toULongLong() > join.at(1).toString().toULongLong());
}

// The server aborts the socket. The channel reports CHANNEL_ERROR with the reason "socket closed",
// the client opens a second connection and rejoins, and broadcasts flow again.
void TestRealtime::reconnectsAndRejoins()
{
    FakeRealtimeServer server;
    RealtimeClient client(server.projectUrl(), QStringLiteral("anon-key"));
    client.setTiming(fastTiming());
    client.setAuth(QStringLiteral("jwt-1"));
    StatusLog log;
    QList<QJsonObject> notifications;
    client.channel(QStringLiteral("user:u1"))
        ->onBroadcast(QStringLiteral("notification"), [&](const QJsonObject &p) { notifications.append(p); })
        .subscribe(log.callback());
    QTRY_COMPARE(log.names.size(), 1);

    // The token changes before the drop, so the rejoin has to send jwt-2 rather than the token
    // used at the first subscribe.
    client.setAuth(QStringLiteral("jwt-2"));
    server.dropClient();
    QTRY_COMPARE(log.names,
                 (QStringList { QStringLiteral("SUBSCRIBED"), QStringLiteral("CHANNEL_ERROR"),
                                QStringLiteral("SUBSCRIBED") }));
    QCOMPARE(log.reasons.at(1), QStringLiteral("socket closed"));
    QCOMPARE(server.connections, 2);
    const QList<QJsonArray> joins = server.framesOf(QStringLiteral("phx_join"));
    QCOMPARE(joins.size(), 2);
    QCOMPARE(joins.at(1).at(4).toObject().value(QStringLiteral("access_token")).toString(),
             QStringLiteral("jwt-2"));

    const QJsonObject payload { { QStringLiteral("type"), QStringLiteral("weekly_nutrition_report") } };
    server.send(broadcastFrame(QStringLiteral("realtime:user:u1"), QStringLiteral("notification"), payload));
    // A listener registered before the drop still receives broadcasts on the new connection.
    QTRY_COMPARE(notifications, QList<QJsonObject> { payload });
}

void TestRealtime::unsubscribeLeaves_data()
{
    QTest::addColumn<QString>("from");
    QTest::newRow("directly") << QStringLiteral("direct");
    QTest::newRow("inside the status callback") << QStringLiteral("status");
    QTest::newRow("inside a broadcast callback") << QStringLiteral("broadcast");
}

// unsubscribe is called directly, from inside the status callback, and from inside a broadcast
// listener. Each time it must send one leave with the join's ref and report CLOSED.
void TestRealtime::unsubscribeLeaves()
{
    QFETCH(QString, from);

    FakeRealtimeServer server;
    RealtimeClient client(server.projectUrl(), QStringLiteral("anon-key"));
    client.setTiming(fastTiming());
    client.setAuth(QStringLiteral("jwt-1"));
    StatusLog log;
    int laterListenerCalls = 0;
    // The QPointer lets the test see the channel object destroyed after its leave, when no channel
    // remains on the client.
    QPointer<RealtimeChannel> channel = client.channel(QStringLiteral("user:u1"));
    channel
        ->onBroadcast(QStringLiteral("notification"),
                      [&](const QJsonObject &) {
                          if (from == QLatin1String("broadcast"))
                              channel->unsubscribe();
                      })
        .onBroadcast(QStringLiteral("notification"), [&](const QJsonObject &) { ++laterListenerCalls; })
        .subscribe([&](ChannelStatus status, const QString &reason) {
            // log.callback() builds a new forwarding lambda on each call, but every one appends to
            // the same log.
            log.callback()(status, reason);
            if (status == ChannelStatus::Subscribed && from == QLatin1String("status"))
                channel->unsubscribe();
        });
    QTRY_VERIFY(!log.names.isEmpty());
    if (from == QLatin1String("direct"))
        channel->unsubscribe();
    else if (from == QLatin1String("broadcast"))
        server.send(broadcastFrame(QStringLiteral("realtime:user:u1"), QStringLiteral("notification"), {}));

    QTRY_COMPARE(log.names, (QStringList { QStringLiteral("SUBSCRIBED"), QStringLiteral("CLOSED") }));
    QTRY_COMPARE(server.framesOf(QStringLiteral("phx_leave")).size(), 1);
    const QJsonArray join = server.framesOf(QStringLiteral("phx_join")).first();
    const QJsonArray leave = server.framesOf(QStringLiteral("phx_leave")).first();
    QCOMPARE(leave.at(0), join.at(0));
    QCOMPARE(leave.at(2).toString(), QStringLiteral("realtime:user:u1"));
    QCOMPARE(leave.at(4).toObject(), QJsonObject());
    // The count is zero in every row. In the direct and status rows no broadcast is ever sent.
    QCOMPARE(laterListenerCalls, 0);
    // No channel remains: the socket closes and the channel object goes away.
    QTRY_COMPARE(server.disconnections, 1);
    QVERIFY(!client.isConnected());
    QTRY_VERIFY(channel.isNull());
}

QTEST_GUILESS_MAIN(TestRealtime)
#include "tst_realtime.moc"
