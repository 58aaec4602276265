/*
 * Guards each accepted TCP connection ahead of the HTTP server and writes its answers in order.
 * FrontServer attaches an HttpConnection to every socket before handing it on, so the watcher's
 * readyRead slot runs first and peeks at the bytes without taking them, tracking where each
 * request's head and body end. When a limit is crossed it refuses: it cuts the server off from the
 * socket, queues a JSON error that closes the connection, and lingers briefly so the client can
 * read it. Answers are reserved in request order by reserveAnswer and filled later by fillAnswer,
 * and one single-shot timer, chosen by rearm, serves the request, idle and linger deadlines.
 */
#include "http_front.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace menvo::gateway {

namespace {

// How long a refused connection stays open after its error is queued, so the client can read it,
// before the timer aborts it.
constexpr std::chrono::milliseconds kLingerAfterRefusal { 5000 };

// Codes not listed here still get a well-formed status line, with the generic phrase "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, const HttpLimits &limits)
    : QObject(socket), socket_(socket), limits_(limits)
{
    // One timer serves three deadlines; rearm picks which one runs and for how long.
    timer_.setSingleShot(true);
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    // On expiry, a refused connection is cut after its linger, a half-arrived request gets a 408,
    // and an idle one is aborted and its socket deleted, which also deletes this child watcher.
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (refused_) {
            socket_->abort();
        } else if (state_ == State::Body || !head_.isEmpty()) {
            refuse(408,
                   QStringLiteral("The request did not arrive whole within %1 ms")
                       .arg(limits_.requestTimeout.count()));
        } else {
            // Idle: nothing asked, nothing owed.
            socket_->abort();
            socket_->deleteLater();
        }
    });
    // Starts the idle clock, since a fresh connection has neither head bytes nor pending answers.
    rearm();
}

HttpConnection *HttpConnection::of(QTcpSocket *socket)
{
    // The watcher is made as the socket's direct child in incomingConnection, so a socket from
    // anywhere else gives null.
    return socket->findChild<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly);
}

QByteArray HttpConnection::statusLine(int status)
{
    return QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
}

QByteArray HttpConnection::errorAnswer(int status, const QString &message)
{
    const QJsonObject error { { QStringLiteral("code"), QString::number(status) },
                              { QStringLiteral("message"), message },
                              { QStringLiteral("details"), QJsonValue() },
                              { QStringLiteral("hint"), QJsonValue() } };
    const QByteArray body = QJsonDocument(error).toJson(QJsonDocument::Compact);
    // Connection: close here matches the close flag that refuse passes to fillAnswer, so the
    // client expects the stream to end after this answer.
    return statusLine(status) + "Content-Type: application/json; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

quint64 HttpConnection::reserveAnswer()
{
    // An empty optional marks a place not yet filled; flush stops at it, so an answer that
    // finishes early waits for the ones before it. Slots number from zero, and answers_ holds them
    // offset by firstPending_.
    answers_.emplace_back();
    const quint64 slot = nextSlot_++;
    rearm();
    return slot;
}

void HttpConnection::fillAnswer(quint64 slot, QByteArray bytes, bool close)
{
    // Example: with firstPending_ 4 and two queued places, only slots 4 and 5 are accepted; slot 3
    // was already written and slot 6 was never reserved.
    if (slot < firstPending_ || slot - firstPending_ >= answers_.size())
        return; // the connection closed before this answer's turn
    answers_[slot - firstPending_] = std::make_pair(std::move(bytes), close);
    flush();
}

void HttpConnection::flush()
{
    while (!answers_.empty() && answers_.front()) {
        auto [bytes, close] = std::move(*answers_.front());
        answers_.pop_front();
        ++firstPending_;
        socket_->write(bytes);
        if (close) {
            // Moves firstPending_ past every reserved slot, so late fillAnswer calls for them fall
            // out of range and are dropped. Example: slots 3 to 5 queued and slot 3 closing:
            // firstPending_ becomes 4 after the pop, then 6.
            firstPending_ += answers_.size();
            answers_.clear();
            socket_->disconnectFromHost();
            break;
        }
    }
    rearm();
}

void HttpConnection::rearm()
{
    // Checked in priority order: handed over, refused, mid-request, awaiting answers, idle.
    if (state_ == State::Handed) {
        timer_.stop();
    } else if (refused_) {
        // The linger starts once and is not restarted by later bytes or writes.
        if (!timer_.isActive())
            timer_.start(kLingerAfterRefusal);
    } else if (state_ == State::Body || !head_.isEmpty()) {
        // A request counts from its first byte: trickling bytes do not extend its time.
        if (!timer_.isActive() || timer_.interval() != int(limits_.requestTimeout.count()))
            timer_.start(limits_.requestTimeout);
    } else if (!answers_.empty()) {
        // The timer stays stopped while a worker holds an answer slot, however long the work
        // takes.
        timer_.stop(); // the statement timeout bounds the work
    } else {
        // Each call restarts the idle clock, so every write or finished exchange gives a
        // kept-alive connection a full idleTimeout again.
        timer_.start(limits_.idleTimeout);
    }
}

void HttpConnection::onReadyRead()
{
    // After an upgrade the websocket side owns the socket.
    if (state_ == State::Handed)
        return;
    if (refused_) {
        socket_->readAll(); // drained so the client can read the refusal
        return;
    }
    const bool wasInRequest = state_ == State::Body || !head_.isEmpty();
    // Peek, not read: the bytes stay in the socket for the HTTP server, whose readyRead slot runs
    // after this one.
    const QByteArray chunk = socket_->peek(socket_->bytesAvailable());
    qsizetype at = 0;
    // Pipelined requests may share one chunk; consume continues until the chunk is used up, a
    // refusal, a hand-over, or a head that needs more bytes.
    while (at < chunk.size() && !refused_ && state_ != State::Handed)
        if (!consume(chunk, at))
            break;
    const bool inRequest = state_ == State::Body || !head_.isEmpty();
    if (!wasInRequest && inRequest)
        timer_.stop(); // a new request starts its own clock
    rearm();
}

// Takes the bytes of `chunk` from `at` that belong to the current request part; false when the
// rest of the chunk is needed to go on.
bool HttpConnection::consume(const QByteArray &chunk, qsizetype &at)
{
    if (state_ == State::Body) {
        // Body bytes are only counted off, never kept here.
        const qint64 n = std::min<qint64>(bodyLeft_, chunk.size() - at);
        bodyLeft_ -= n;
        at += qsizetype(n);
        // A body that ends mid-chunk lets the next request's head start in the same chunk.
        if (bodyLeft_ == 0)
            state_ = State::Head;
        return true;
    }
    // Empty lines between requests are allowed.
    while (head_.isEmpty() && at < chunk.size() && (chunk[at] == '\r' || chunk[at] == '\n'))
        ++at;
    if (at >= chunk.size())
        return false;
    const qsizetype before = head_.size();
    head_ += QByteArrayView(chunk).sliced(at);
    // Searching from three bytes before the new data finds a terminator split across chunks, such
    // as "\r\n" ending one chunk and "\r\n" starting the next.
    const qsizetype end = head_.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
    if (end < 0) {
        at = chunk.size();
        const qsizetype lineEnd = head_.indexOf("\r\n");
        // Without a line end, the whole buffer is the request line so far; with one, the headers
        // are what follows it. Both limits are checked as the bytes arrive.
        if (lineEnd < 0 ? head_.size() > limits_.maxRequestLineBytes : lineEnd > limits_.maxRequestLineBytes)
            refuse(
                414,
                QStringLiteral("The request line is longer than %1 bytes").arg(limits_.maxRequestLineBytes));
        else if (lineEnd >= 0 && head_.size() - lineEnd > limits_.maxHeaderBytes)
            refuse(431, QStringLiteral("The headers are larger than %1 bytes").arg(limits_.maxHeaderBytes));
        return false;
    }
    // Only this chunk's share of the head is consumed. Example: before 10, at 0, terminator at 15:
    // the head ends at 19, so 19 − 10 = 9 chunk bytes are used and at becomes 9.
    at += end + 4 - before;
    // Drops the bytes past the blank line, which belong to the body or the next request.
    head_.truncate(end + 4);
    return headComplete();
}

bool HttpConnection::headComplete()
{
    const QByteArray head = std::exchange(head_, {});
    const qsizetype lineEnd = head.indexOf("\r\n");
    // Checked again here because a head that completes within one chunk never passes through
    // consume's partial checks.
    if (lineEnd > limits_.maxRequestLineBytes) {
        refuse(414,
               QStringLiteral("The request line is longer than %1 bytes").arg(limits_.maxRequestLineBytes));
        return false;
    }
    if (head.size() - lineEnd > limits_.maxHeaderBytes) {
        refuse(431, QStringLiteral("The headers are larger than %1 bytes").arg(limits_.maxHeaderBytes));
        return false;
    }
    // A missing target gives an empty path, which only the upgrade check uses.
    const QList<QByteArray> requestLine = head.left(lineEnd).split(' ');
    const QByteArray target = requestLine.value(1);
    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    std::optional<qint64> length;
    bool upgrade = false;
    // Splitting on \n leaves a \r at each line end, which trimmed removes; a line with no name
    // before a colon is skipped.
    for (const QByteArray &line : head.mid(lineEnd + 2).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            // Repeated Content-Length headers must agree; a conflict, a negative value or a
            // non-number is refused.
            if (!ok || n < 0 || (length && *length != n)) {
                refuse(400, QStringLiteral("Invalid Content-Length"));
                return false;
            }
            length = n;
        } else if (name == "transfer-encoding") {
            // Any Transfer-Encoding is refused, so a body's length comes from Content-Length
            // alone.
            refuse(411, QStringLiteral("A body must come with a Content-Length"));
            return false;
        } else if (name == "upgrade") {
            upgrade = true;
        }
    }
    if (upgrade) {
        if (path != limits_.upgradePath) {
            refuse(400,
                   QStringLiteral("Protocol upgrades are offered on %1 only")
                       .arg(QString::fromLatin1(limits_.upgradePath)));
            return false;
        }
        state_ = State::Handed; // the websocket server takes the connection from here
        // Returning false ends this chunk's loop, so no later bytes are inspected.
        return false;
    }
    // A missing Content-Length counts as an empty body.
    if (length.value_or(0) > limits_.maxBodyBytes) {
        refuse(413, QStringLiteral("The body is larger than %1 bytes").arg(limits_.maxBodyBytes));
        return false;
    }
    bodyLeft_ = length.value_or(0);
    state_ = bodyLeft_ > 0 ? State::Body : State::Head;
    return true;
}

void HttpConnection::refuse(int status, const QString &message)
{
    // Nothing more of this connection reaches the HTTP server: its parser would buffer it.
    QObject::disconnect(socket_, &QTcpSocket::readyRead, nullptr, nullptr);
    // Drops what is already buffered; later bytes are drained by onReadyRead while refused_ is
    // set.
    socket_->readAll();
    refused_ = true;
    head_.clear();
    // Reconnected only to this watcher, so further bytes keep being drained rather than left in
    // the socket buffer.
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    // Stopped so that reserveAnswer's rearm starts a fresh linger.
    timer_.stop();
    // The error takes the next place, after answers still owed to earlier requests, and closes the
    // connection once it is written.
    const quint64 slot = reserveAnswer();
    fillAnswer(slot, errorAnswer(status, message), true);
}

FrontServer::FrontServer(HttpLimits limits, QObject *parent) : QTcpServer(parent), limits_(std::move(limits))
{ }

void FrontServer::incomingConnection(qintptr handle)
{
    auto *socket = new QTcpSocket(this);
    // A descriptor that cannot be adopted is dropped without a watcher or a pending connection.
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    new HttpConnection(socket, limits_); // a child of the socket, connected before the server
    addPendingConnection(socket);
}

} // namespace menvo::gateway
