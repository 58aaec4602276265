#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

namespace menvo::backend {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Lets the code that started requests give up on them: abort() aborts the replies of the requests
// sent with this controller that are still in flight, and makes any request sent with it later
// fail at once without reaching the network. Requests sent without it, or with another one, are
// never touched. Both kinds of abort fail as BackendError::network(OperationCanceledError).
// Aborting is final; a new batch of requests takes a new controller.
class AbortController : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void abort();
    bool isAborted() const { return aborted_; }

Q_SIGNALS:
    void aborted();

private:
    bool aborted_ = false;
};

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    Headers headers;
    QByteArray body;
    // When set and aborted, the request fails (see AbortController).
    std::shared_ptr<AbortController> abort = nullptr;
    // When above 0, an answer whose body is (or announces to be) longer is cut off and fails as
    // BackendError::network(UnknownContentError) without being kept.
    qint64 maxBodyBytes = 0;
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
