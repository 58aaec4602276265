// Feeds a websocket text frame to the realtime endpoint's message parsing (parsePhoenixMessage,
// what Realtime::handleMessage reads a client's frame with) and checks:
//  - it takes exactly the frames the protocol has: a JSON array of five elements (vsn 2.0.0) or a
//    JSON object (vsn 1.0.0); anything else is turned down, without a crash;
//  - what it takes has the documented shape: topic and event are the frame's strings, empty when
//    the frame holds another type there (a number or an object never names a channel or an
//    event); the payload is the frame's object, empty otherwise; join_ref and ref are exactly what
//    the client sent, kept for the reply to echo;
//  - the reply handleMessage builds from it (a phx_reply echoing the refs and topic) makes a frame
//    of either version with the documented shape, which reads back as the same reply: encoding
//    what was read gives the same text again.
//
// Input: the frame's text.

#include "fuzz_check.h"
#include "realtime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <optional>

using namespace menvo::gateway;

namespace {

// The fields of a frame of either version, read straight from its JSON.
struct Fields
{
    QJsonValue joinRef;
    QJsonValue ref;
    QJsonValue topic;
    QJsonValue event;
    QJsonValue payload;
};

std::optional<Fields> fieldsOf(const QJsonDocument &doc)
{
    if (doc.isArray() && doc.array().size() == 5) {
        const QJsonArray a = doc.array();
        return Fields { a.at(0), a.at(1), a.at(2), a.at(3), a.at(4) };
    }
    if (doc.isObject()) {
        const QJsonObject o = doc.object();
        return Fields { o.value(QStringLiteral("join_ref")), o.value(QStringLiteral("ref")),
                        o.value(QStringLiteral("topic")), o.value(QStringLiteral("event")),
                        o.value(QStringLiteral("payload")) };
    }
    return std::nullopt;
}

// The shape of every frame the gateway sends: string topic and event, an object payload.
void checkSentShape(const QString &frame, bool arrays)
{
    const QJsonDocument doc = QJsonDocument::fromJson(frame.toUtf8());
    FUZZ_CHECK(arrays ? doc.isArray() && doc.array().size() == 5 : doc.isObject());
    const auto fields = fieldsOf(doc);
    FUZZ_CHECK(fields);
    FUZZ_CHECK(fields->topic.isString() && fields->event.isString() && fields->payload.isObject());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(menvo::fuzz::bytes(data, size));
    const auto message = parsePhoenixMessage(text);
    const auto fields = fieldsOf(QJsonDocument::fromJson(text.toUtf8()));
    FUZZ_CHECK(message.has_value() == fields.has_value());
    if (!message)
        return 0;

    FUZZ_CHECK(message->topic == (fields->topic.isString() ? fields->topic.toString() : QString()));
    FUZZ_CHECK(message->event == (fields->event.isString() ? fields->event.toString() : QString()));
    FUZZ_CHECK(message->payload == (fields->payload.isObject() ? fields->payload.toObject() : QJsonObject()));
    FUZZ_CHECK(message->joinRef == fields->joinRef);
    FUZZ_CHECK(message->ref == fields->ref);

    const PhoenixMessage reply { message->joinRef, message->ref, message->topic, QStringLiteral("phx_reply"),
                                 QJsonObject { { QStringLiteral("status"), QStringLiteral("ok") },
                                               { QStringLiteral("response"), QJsonObject() } } };
    for (const bool arrays : { true, false }) {
        const QString frame = phoenixFrame(reply, arrays);
        checkSentShape(frame, arrays);
        const auto back = parsePhoenixMessage(frame);
        FUZZ_CHECK(back);
        FUZZ_CHECK(back->event == reply.event && back->payload == reply.payload);
        FUZZ_CHECK(phoenixFrame(*back, arrays) == frame);
    }
    return 0;
}
