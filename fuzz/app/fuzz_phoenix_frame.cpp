// The realtime socket's frame reader, fed one frame as the service would send it: a first byte 'B'
// sends the rest as a binary frame, anything else sends the rest as a text frame. A loopback
// websocket server plays the service for the real RealtimeClient, whose channel "user:u1" is
// joined and listens for the broadcasts "notification" and "sentinel". After the frame the server
// sends a sentinel broadcast; its arrival (or, after a failure, the rejoin) marks the frame as
// handled. An independent reading of the Phoenix wire format says what the frame means, and the
// client must do exactly that:
// - a frame that is no Phoenix message (text: a 5-element array [join_ref, ref, topic, event,
//   payload] or an object with those members; binary: a user broadcast, kind 4, JSON payload)
//   changes nothing;
// - a broadcast on the channel's topic reaches the listener of its event once, with its payload
//   object; on another topic, or of another event, it reaches no one;
// - phx_error / phx_close on the topic, of the current join or naming none, fails the channel once
//   (CHANNEL_ERROR / CLOSED, with the server's reason when it gave one) and it joins again; one
//   naming an earlier join changes nothing; replies to nothing asked change nothing;
// - no frame makes the client drop or reopen its socket.

#include "backend/realtime.h"
#include "fuzz_check.h"
#include "fuzz_event_loop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

using namespace menvo;
using backend::ChannelStatus;

namespace {

using menvo::fuzz::spinUntil;

const QString kTopic = QStringLiteral("realtime:user:u1");
const QStringList kListened = { QStringLiteral("notification"), QStringLiteral("sentinel") };

QString compact(const QJsonArray &frame)
{
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

// The realtime service on 127.0.0.1: it accepts every join and otherwise only sends what it is
// told to.
class LoopbackServer : public QObject
{
public:
    LoopbackServer()
    {
        FUZZ_CHECK(server_.listen(QHostAddress::LocalHost, 0));
        connect(&server_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = server_.nextPendingConnection()) {
                ++connections;
                peer = socket;
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this](const QString &text) { answer(text); });
                connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl projectUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }
    void sendText(const QString &text)
    {
        if (peer)
            peer->sendTextMessage(text);
    }
    void sendBinary(const QByteArray &data)
    {
        if (peer)
            peer->sendBinaryMessage(data);
    }

    QPointer<QWebSocket> peer;
    QString joinRef; // of the client's latest join
    int connections = 0;

private:
    void answer(const QString &text)
    {
        const QJsonArray frame = QJsonDocument::fromJson(text.toUtf8()).array();
        if (frame.at(3).toString() != QLatin1String("phx_join"))
            return;
        joinRef = frame.at(0).toString();
        const QJsonObject ok { { QStringLiteral("status"), QStringLiteral("ok") },
                               { QStringLiteral("response"), QJsonObject {} } };
        sendText(compact({ frame.at(0), frame.at(1), frame.at(2), QStringLiteral("phx_reply"), ok }));
    }

    QWebSocketServer server_ { QStringLiteral("loopback realtime"), QWebSocketServer::NonSecureMode };
};

struct Delivery
{
    QString event;
    QJsonObject payload;
    bool operator==(const Delivery &) const = default;
};

struct StatusReport
{
    ChannelStatus status;
    QString reason;
};

// What a frame means to a client joined to kTopic under `joinRef` and listening to kListened.
struct Meaning
{
    QList<Delivery> deliveries;
    std::optional<ChannelStatus> failure;
    QString reason; // the server's, when it gave one
};

// The join a lifecycle event names: none (the event is for whatever join is current), or the
// reference's text. A number names the join of that integral reference; a fractional one names
// no join that can exist.
std::optional<QString> namedJoin(const QJsonValue &value)
{
    if (value.isString()) {
        if (value.toString().isEmpty())
            return std::nullopt;
        return value.toString();
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::trunc(number) != number)
            return QStringLiteral("<no such join>");
        return QString::number(value.toInteger());
    }
    return std::nullopt;
}

Meaning meaningOf(const QJsonValue &joinRefValue, const QJsonValue &topicValue, const QJsonValue &eventValue,
                  const QJsonValue &payloadValue, const QString &joinRef)
{
    Meaning meaning;
    // Only text names a topic or an event.
    const QString topic = topicValue.isString() ? topicValue.toString() : QString();
    const QString event = eventValue.isString() ? eventValue.toString() : QString();
    const QJsonObject payload = payloadValue.toObject();
    if (topic != kTopic)
        return meaning; // heartbeat replies, other topics: nothing this channel sees
    if (event == QLatin1String("broadcast")) {
        const QJsonValue inner = payload.value(QLatin1String("event"));
        if (payload.value(QLatin1String("type")) == QJsonValue(QStringLiteral("broadcast"))
            && inner.isString() && kListened.contains(inner.toString()))
            meaning.deliveries << Delivery { inner.toString(),
                                             payload.value(QLatin1String("payload")).toObject() };
        return meaning;
    }
    const bool error = event == QLatin1String("phx_error");
    if (!error && event != QLatin1String("phx_close"))
        return meaning; // replies to nothing asked, presence, token updates …
    const std::optional<QString> named = namedJoin(joinRefValue);
    if (named && *named != joinRef)
        return meaning; // an earlier join's
    meaning.failure = error ? ChannelStatus::ChannelError : ChannelStatus::Closed;
    const QJsonValue reason = payload.value(QLatin1String("reason"));
    meaning.reason = reason.isString() ? reason.toString() : QString();
    return meaning;
}

Meaning meaningOfText(const QString &text, const QString &joinRef)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isArray() && doc.array().size() == 5) {
        const QJsonArray a = doc.array();
        return meaningOf(a.at(0), a.at(2), a.at(3), a.at(4), joinRef);
    }
    if (doc.isObject()) {
        const QJsonObject o = doc.object();
        return meaningOf(o.value(QLatin1String("join_ref")), o.value(QLatin1String("topic")),
                         o.value(QLatin1String("event")), o.value(QLatin1String("payload")), joinRef);
    }
    return {};
}

// kind 4 | topic length | event length | metadata length | payload encoding (1: JSON) | topic |
// event | metadata | payload: a broadcast of `event` on `topic`.
Meaning meaningOfBinary(const QByteArray &data)
{
    Meaning meaning;
    if (data.size() < 5 || quint8(data.at(0)) != 4 || quint8(data.at(4)) != 1)
        return meaning;
    const qsizetype topicLength = quint8(data.at(1));
    const qsizetype eventLength = quint8(data.at(2));
    const qsizetype metaLength = quint8(data.at(3));
    if (data.size() < 5 + topicLength + eventLength + metaLength)
        return meaning;
    const QString topic = QString::fromUtf8(data.mid(5, topicLength));
    const QString event = QString::fromUtf8(data.mid(5 + topicLength, eventLength));
    const QJsonObject payload =
        QJsonDocument::fromJson(data.mid(5 + topicLength + eventLength + metaLength)).object();
    if (topic == kTopic && kListened.contains(event))
        meaning.deliveries << Delivery { event, payload };
    return meaning;
}

struct Harness
{
    LoopbackServer server;
    std::unique_ptr<backend::RealtimeClient> client;
    QList<Delivery> deliveries;
    QList<StatusReport> statuses;
};

Harness *harness = nullptr;

bool subscribed()
{
    return !harness->statuses.isEmpty() && harness->statuses.last().status == ChannelStatus::Subscribed;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_phoenix_frame";
    static char *argv[] = { name, nullptr };
    new QCoreApplication(argc, argv);
    // Every unreadable frame is logged; millions of such lines would only slow the run.
    QLoggingCategory::setFilterRules(QStringLiteral("menvo.*=false\nqt.*=false"));

    harness = new Harness;
    harness->client =
        std::make_unique<backend::RealtimeClient>(harness->server.projectUrl(), QStringLiteral("anon-key"));
    backend::RealtimeTiming timing;
    // Nothing fires on its own during a run; a failed channel rejoins at once.
    timing.heartbeat = std::chrono::hours(1);
    timing.joinTimeout = std::chrono::hours(1);
    timing.backoff = { std::chrono::milliseconds(0) };
    harness->client->setTiming(timing);
    harness->client->setAuth(QStringLiteral("fuzz-token"));
    backend::RealtimeChannel *channel = harness->client->channel(QStringLiteral("user:u1"));
    for (const QString &event : kListened) {
        channel->onBroadcast(event, [event](const QJsonObject &payload) {
            harness->deliveries << Delivery { event, payload };
        });
    }
    channel->subscribe([](ChannelStatus status, const QString &reason) {
        harness->statuses << StatusReport { status, reason };
    });
    FUZZ_CHECK(spinUntil(subscribed, 10000));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Harness &h = *harness;
    const bool binary = size > 0 && data[0] == 'B';
    const QByteArray body =
        size > 0 ? QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)) : QByteArray();
    const QString text = QString::fromUtf8(body);
    const Meaning meaning = binary ? meaningOfBinary(body) : meaningOfText(text, h.server.joinRef);

    h.deliveries.clear();
    h.statuses.clear();
    if (binary)
        h.server.sendBinary(body);
    else
        h.server.sendText(text);
    // A broadcast the frame cannot have made up: once it is in, the frame before it was handled.
    const QJsonObject mark { { QStringLiteral("nonce"),
                               QString::number(QRandomGenerator::global()->generate64(), 36) } };
    const Delivery sentinel { QStringLiteral("sentinel"), mark };
    h.server.sendText(compact({ QJsonValue(), QJsonValue(), kTopic, QStringLiteral("broadcast"),
                                QJsonObject { { QStringLiteral("type"), QStringLiteral("broadcast") },
                                              { QStringLiteral("event"), QStringLiteral("sentinel") },
                                              { QStringLiteral("payload"), mark } } }));
    const auto handled = [&h, &sentinel] {
        if (!h.deliveries.isEmpty() && h.deliveries.last() == sentinel)
            return true;
        // A failed channel drops the sentinel (it arrives before the join's reply); its rejoin ends
        // the wait instead.
        return h.statuses.size() >= 2 && subscribed();
    };
    FUZZ_CHECK(spinUntil(handled, 10000));

    if (meaning.failure) {
        FUZZ_CHECK(h.statuses.size() == 2);
        FUZZ_CHECK(h.statuses.first().status == *meaning.failure);
        FUZZ_CHECK(!h.statuses.first().reason.isEmpty());
        FUZZ_CHECK(meaning.reason.isEmpty() || h.statuses.first().reason == meaning.reason);
        FUZZ_CHECK(h.statuses.last().status == ChannelStatus::Subscribed);
        FUZZ_CHECK(h.deliveries == meaning.deliveries);
    } else {
        FUZZ_CHECK(h.statuses.isEmpty());
        FUZZ_CHECK(h.deliveries == meaning.deliveries + QList<Delivery> { sentinel });
    }
    FUZZ_CHECK(h.server.connections == 1);
    FUZZ_CHECK(h.client->isConnected());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
