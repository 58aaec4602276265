#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace menvo::backend {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    Headers headers;
    QByteArray body;
};

struct HttpResponse
{
    int status = 0;
    Headers headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
};

// Sends one request and answers whatever status came back. Throws BackendError::network when no
// answer arrived and BackendError::timeout after `timeout`; the reply is aborted then.
class HttpTransport
{
public:
    explicit HttpTransport(QNetworkAccessManager &network);
    QCoro::Task<HttpResponse> send(HttpRequest request, std::chrono::milliseconds timeout);
    QNetworkAccessManager &network() const { return network_; }

private:
    QNetworkAccessManager &network_;
};

} // namespace menvo::backend
