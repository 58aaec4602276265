/*
 * Serves canned HTTP responses to tests on localhost. Each accepted socket collects bytes until a
 * blank line ends the request headers, then the request path picks a Route whose Mode decides the
 * status, the headers and how much of the body is sent. Unknown paths get a 404, and requests
 * counts every complete request head received.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace menvo::test {

// A stand-in for the update server on 127.0.0.1: answers GETs of the paths it was given, each in
// one of the ways a real server or network can misbehave.
class UpdateServer : public QTcpServer
{
public:
    enum class Mode
    {
        Normal, // Content-Length and the whole body
        NoLength, // no Content-Length: the body ends when the connection closes
        LongerThanAnnounced, // announces fewer bytes than it sends
        Truncated, // announces the whole body, sends half, closes
        Slow, // the whole body in small pieces, 5 ms apart
        Stalled, // the headers and a first piece, then nothing
        NotFound,
        ServerError,
        Redirect, // 302 to `location`
    };

    struct Route
    {
        QByteArray body;
        Mode mode = Mode::Normal;
        QByteArray location = {};
    };

    explicit UpdateServer(quint16 port = 0)
    {
        // Port 0 lets the system pick a free port; url() reads back the one actually bound.
        if (!listen(QHostAddress::LocalHost, port))
            qFatal("the update server cannot listen");
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        });
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
    void route(const QByteArray &path, Route route) { routes_.insert(path, std::move(route)); }
    int requests = 0;

private:
    void answer(QTcpSocket *socket)
    {
        // Bytes are buffered per socket, because a request head can arrive over several readyRead
        // signals.
        QByteArray &pending = buffers_[socket];
        pending += socket->readAll();
        if (!pending.contains("\r\n\r\n"))
            return;
        ++requests;
        // The path is the second space-separated word of the request line, e.g. "GET /latest.json
        // HTTP/1.1" gives "/latest.json"; any query string stays part of it and must match the
        // route exactly.
        const QByteArray path = pending.split(' ').value(1);
        pending.clear();
        const auto it = routes_.constFind(path);
        const Route r = it == routes_.cend() ? Route { {}, Mode::NotFound } : *it;
        // A negative length leaves out the Content-Length header; every response also says
        // Connection: close.
        const auto head = [&](int status, const char *reason, qint64 length, const QByteArray &extra = {}) {
            QByteArray h =
                "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nConnection: close\r\n";
            if (length >= 0)
                h += "Content-Length: " + QByteArray::number(length) + "\r\n";
            socket->write(h + extra + "\r\n");
        };
        const auto close = [socket] {
            socket->flush();
            socket->disconnectFromHost();
        };
        switch (r.mode) {
        case Mode::Normal:
            head(200, "OK", r.body.size());
            socket->write(r.body);
            return close();
        case Mode::NoLength:
            head(200, "OK", -1);
            socket->write(r.body);
            return close();
        case Mode::LongerThanAnnounced:
            // For a 1000-byte body this announces 500 bytes and sends all 1000.
            head(200, "OK", r.body.size() / 2);
            socket->write(r.body);
            return close();
        case Mode::Truncated:
            head(200, "OK", r.body.size());
            socket->write(r.body.left(r.body.size() / 2));
            return close();
        case Mode::Slow: {
            head(200, "OK", r.body.size());
            auto *timer = new QTimer(socket);
            // The count lives in a shared pointer because the timer slot runs after answer()
            // returns; it grows by 4096 even on a short final write, which still ends the loop
            // once it passes the body size.
            auto sent = std::make_shared<qsizetype>(0);
            connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = r.body] {
                socket->write(body.mid(*sent, 4096));
                *sent += 4096;
                if (*sent >= body.size()) {
                    timer->stop();
                    socket->flush();
                    socket->disconnectFromHost();
                }
            });
            timer->start(5);
            return;
        }
        // The socket is left open with no close, so a client stops only through its own timeout or
        // abort.
        case Mode::Stalled:
            head(200, "OK", r.body.size());
            socket->write(r.body.left(16));
            socket->flush();
            return;
        case Mode::NotFound:
            head(404, "Not Found", 0);
            return close();
        case Mode::ServerError:
            head(500, "Internal Server Error", 0);
            return close();
        case Mode::Redirect:
            head(302, "Found", 0, "Location: " + r.location + "\r\n");
            return close();
        }
    }

    QHash<QByteArray, Route> routes_;
    QHash<QTcpSocket *, QByteArray> buffers_;
};

} // namespace menvo::test
