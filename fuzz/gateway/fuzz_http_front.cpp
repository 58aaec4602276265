// Feeds a connection's bytes to the request front's framing (HttpFraming, what HttpConnection reads
// before Qt HttpServer parses anything), once whole and once split into chunks the way TCP may
// deliver them, and checks what the front promises:
//  - the outcome does not depend on the split: the same heads, bodies, refusal and state;
//  - each head let through is the stream's own bytes at its place (after any blank lines), ends at
//    its first blank line, and its request line and headers are within the limits;
//  - its body length is the Content-Length its headers give (zero without one), within the limit,
//    and the next request starts right after that many bytes: nothing is read twice or skipped,
//    and a request still arriving is reported as such;
//  - no head with Transfer-Encoding gets through (a body must come with a length); an upgrade only
//    on the upgrade path, and nothing is read after it;
//  - a refusal is a 4xx whose error answer is itself well framed.
//
// Input: one byte n (taken mod 8), n chunk sizes (each byte + 1, used in turn; with none, one byte
// at a time), then the stream.

#include "fuzz_check.h"
#include "http_front.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <algorithm>
#include <optional>

using namespace menvo::gateway;

namespace {

// Small enough that short inputs reach every limit.
const HttpLimits &limits()
{
    static const HttpLimits l = [] {
        HttpLimits out;
        out.maxRequestLineBytes = 400;
        out.maxHeaderBytes = 1000;
        out.maxBodyBytes = 2000;
        out.upgradePath = QByteArrayLiteral("/realtime/v1/websocket");
        return out;
    }();
    return l;
}

struct Outcome
{
    QList<HttpFrame> frames;
    std::optional<HttpRefusal> refusal;
    bool inRequest = false;
    bool handed = false;
};

// Feeds the stream in chunks of the given sizes, in turn (one chunk when there are none), and
// stops where HttpConnection stops: at a refusal or an upgrade.
Outcome run(QByteArrayView stream, const QList<qsizetype> &sizes)
{
    HttpFraming framing(limits());
    Outcome out;
    qsizetype at = 0;
    qsizetype turn = 0;
    while (at < stream.size() && !framing.refusal() && !framing.handed()) {
        const qsizetype n =
            sizes.isEmpty() ? stream.size() - at : std::min(sizes[turn++ % sizes.size()], stream.size() - at);
        out.frames += framing.feed(stream.sliced(at, n));
        at += n;
    }
    out.refusal = framing.refusal();
    out.inRequest = framing.inRequest();
    out.handed = framing.handed();
    return out;
}

void checkSame(const Outcome &a, const Outcome &b)
{
    FUZZ_CHECK(a.frames.size() == b.frames.size());
    for (qsizetype i = 0; i < a.frames.size(); ++i) {
        FUZZ_CHECK(a.frames[i].head == b.frames[i].head);
        FUZZ_CHECK(a.frames[i].bodyLength == b.frames[i].bodyLength);
        FUZZ_CHECK(a.frames[i].upgrade == b.frames[i].upgrade);
    }
    FUZZ_CHECK(a.refusal.has_value() == b.refusal.has_value());
    if (a.refusal) {
        FUZZ_CHECK(a.refusal->status == b.refusal->status);
        FUZZ_CHECK(a.refusal->message == b.refusal->message);
    }
    FUZZ_CHECK(a.handed == b.handed);
    if (!a.refusal)
        FUZZ_CHECK(a.inRequest == b.inRequest);
}

bool isBlankLineByte(char c)
{
    return c == '\r' || c == '\n';
}

// One head on its own: its end, its limits, and what its headers say about the body.
void checkHead(const HttpFrame &frame)
{
    const QByteArray &head = frame.head;
    FUZZ_CHECK(!head.isEmpty() && !isBlankLineByte(head.front()));
    FUZZ_CHECK(head.endsWith("\r\n\r\n") && head.indexOf("\r\n\r\n") == head.size() - 4);
    const qsizetype lineEnd = head.indexOf("\r\n");
    FUZZ_CHECK(lineEnd <= limits().maxRequestLineBytes);
    FUZZ_CHECK(head.size() - lineEnd <= limits().maxHeaderBytes);
    FUZZ_CHECK(frame.bodyLength >= 0 && frame.bodyLength <= limits().maxBodyBytes);

    // The headers read the plain way: the name before the first colon, in any case, spaces around
    // name and value dropped.
    std::optional<qint64> length;
    bool upgrade = false;
    for (const QByteArray &line : head.mid(lineEnd + 2).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        FUZZ_CHECK(name != "transfer-encoding");
        if (name == "upgrade")
            upgrade = true;
        if (name == "content-length") {
            bool ok = false;
            const qint64 n = line.mid(colon + 1).trimmed().toLongLong(&ok);
            FUZZ_CHECK(ok && n >= 0 && (!length || *length == n));
            length = n;
        }
    }
    FUZZ_CHECK(upgrade == frame.upgrade);
    if (frame.upgrade) {
        const QByteArray target = head.left(lineEnd).split(' ').value(1);
        FUZZ_CHECK(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'))
                   == limits().upgradePath);
        FUZZ_CHECK(frame.bodyLength == 0); // the websocket server reads what follows
    } else {
        FUZZ_CHECK(frame.bodyLength == length.value_or(0));
    }
}

// The heads and bodies tile the stream: blank lines, a head, its body, and so on.
void checkTiling(QByteArrayView stream, const Outcome &outcome)
{
    qint64 at = 0;
    for (qsizetype i = 0; i < outcome.frames.size(); ++i) {
        const HttpFrame &frame = outcome.frames[i];
        const bool last = i == outcome.frames.size() - 1;
        while (at < stream.size() && isBlankLineByte(stream[at]))
            ++at;
        FUZZ_CHECK(at + frame.head.size() <= stream.size());
        FUZZ_CHECK(stream.sliced(at, frame.head.size()) == QByteArrayView(frame.head));
        at += frame.head.size();
        if (frame.upgrade) {
            FUZZ_CHECK(last && outcome.handed);
            return;
        }
        FUZZ_CHECK(last || at + frame.bodyLength <= stream.size()); // only the last body may be short
        at += frame.bodyLength;
    }
    FUZZ_CHECK(!outcome.handed);
    if (outcome.refusal)
        return;
    // Past the last whole request: part of a body, part of a head, or blank lines only.
    bool begun = at > stream.size();
    for (qint64 i = at; i < stream.size() && !begun; ++i)
        begun = !isBlankLineByte(stream[i]);
    FUZZ_CHECK(outcome.inRequest == begun);
}

void checkRefusal(const HttpRefusal &refusal)
{
    static const QList<int> statuses = { 400, 411, 413, 414, 431 };
    FUZZ_CHECK(statuses.contains(refusal.status));
    FUZZ_CHECK(!refusal.message.isEmpty());
    const QByteArray answer = HttpConnection::errorAnswer(refusal.status, refusal.message);
    FUZZ_CHECK(answer.startsWith("HTTP/1.1 " + QByteArray::number(refusal.status) + ' '));
    const qsizetype end = answer.indexOf("\r\n\r\n");
    FUZZ_CHECK(end > 0);
    const QByteArray body = answer.mid(end + 4);
    FUZZ_CHECK(
        answer.left(end + 2).contains("\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"));
    FUZZ_CHECK(answer.left(end + 2).contains("\r\nConnection: close\r\n"));
    const QJsonObject error = QJsonDocument::fromJson(body).object();
    FUZZ_CHECK(error.value(QStringLiteral("code")).toString() == QString::number(refusal.status));
    FUZZ_CHECK(error.value(QStringLiteral("message")).toString() == refusal.message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype count = data[0] % 8;
    if (size < size_t(1 + count))
        return 0;
    QList<qsizetype> sizes;
    for (qsizetype i = 0; i < count; ++i)
        sizes << qsizetype(data[1 + i]) + 1;
    if (sizes.isEmpty())
        sizes << 1;
    const QByteArray stream = menvo::fuzz::bytes(data + 1 + count, size - 1 - size_t(count));

    const Outcome whole = run(stream, {});
    checkSame(whole, run(stream, sizes));
    for (const HttpFrame &f : whole.frames)
        checkHead(f);
    checkTiling(stream, whole);
    if (whole.refusal)
        checkRefusal(*whole.refusal);
    return 0;
}
