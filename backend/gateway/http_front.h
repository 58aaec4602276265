#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <deque>
#include <optional>

class QTcpSocket;

namespace menvo::gateway {

struct HttpLimits
{
    qsizetype maxRequestLineBytes = 16 * 1024;
    qsizetype maxHeaderBytes = 32 * 1024;
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    std::chrono::milliseconds requestTimeout { 30000 };
    std::chrono::milliseconds idleTimeout { 60000 };
    QByteArray upgradePath; // the one path where a websocket upgrade is let through
};

// Watches the bytes of one connection before Qt HttpServer parses them. Qt HttpServer 6.4 hands
// over a request only once it is whole, body included, and has no size limits or timeouts of its
// own; this object sees every chunk first (it is connected to readyRead before the server), so
// it can refuse an oversized request line, head or body, a stray upgrade or a request that
// trickles in, as soon as the bytes show it, and close idle connections. It also writes the
// answers, in request order, as the workers finish them.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, const HttpLimits &limits);

    // The watcher of a socket accepted by FrontServer, or null.
    static HttpConnection *of(QTcpSocket *socket);

    // Reserves the place of the next answer; requests reach the server in arrival order.
    quint64 reserveAnswer();
    // Fills a reserved place with the whole answer (status line to body) and writes every answer
    // that is now next in line; `close` ends the connection after it.
    void fillAnswer(quint64 slot, QByteArray bytes, bool close);

    // A complete answer with a JSON body in the REST error shape, closing the connection.
    static QByteArray errorAnswer(int status, const QString &message);
    static QByteArray statusLine(int status);

private:
    enum class State
    {
        Head,
        Body,
        Handed
    };

    void onReadyRead();
    bool consume(const QByteArray &chunk, qsizetype &at);
    bool headComplete();
    void refuse(int status, const QString &message);
    void flush();
    void rearm();

    QTcpSocket *socket_;
    HttpLimits limits_;
    State state_ = State::Head;
    QByteArray head_;
    qint64 bodyLeft_ = 0;
    bool refused_ = false;
    quint64 nextSlot_ = 0;
    quint64 firstPending_ = 0;
    std::deque<std::optional<std::pair<QByteArray, bool>>> answers_;
    QTimer timer_;
};

// A TCP server whose sockets each get an HttpConnection watcher before Qt HttpServer sees them.
class FrontServer : public QTcpServer
{
    Q_OBJECT
public:
    FrontServer(HttpLimits limits, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr handle) override;

private:
    HttpLimits limits_;
};

} // namespace menvo::gateway
