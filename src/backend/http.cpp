#include "backend/http.h"

#include "backend/backend_error.h"

#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace menvo::backend {

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

void AbortController::abort()
{
    if (aborted_)
        return;
    aborted_ = true;
    Q_EMIT aborted();
}

HttpTransport::HttpTransport(QNetworkAccessManager &network) : network_(network) { }

QCoro::Task<HttpResponse> HttpTransport::send(HttpRequest request, std::chrono::milliseconds timeout)
{
    QNetworkRequest req(request.url);
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);
    // A redirect is an answer for the caller to read (browser sign-in ends in one to the app's
    // own scheme), never something to follow behind its back.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // Only the method and path name the call in the error: the query may hold filter values.
    const QString what = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.path();
    if (request.abort && request.abort->isAborted())
        throw BackendError::network(QNetworkReply::OperationCanceledError,
                                    what + QStringLiteral(" failed: OperationCanceledError"));

    struct DeleteLater
    {
        void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
    };
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        network_.sendCustomRequest(req, request.method, request.body));
    // The reply is the connection's context: once it is gone, a later abort cannot reach it.
    if (request.abort)
        QObject::connect(request.abort.get(), &AbortController::aborted, reply.get(), &QNetworkReply::abort);

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    timer.start(timeout);
    bool tooLarge = false;
    if (request.maxBodyBytes > 0) {
        const qint64 cap = request.maxBodyBytes;
        const auto check = [&tooLarge, cap, r = reply.get()](qint64 received) {
            const QVariant announced = r->header(QNetworkRequest::ContentLengthHeader);
            if (!tooLarge && (received > cap || (announced.isValid() && announced.toLongLong() > cap))) {
                tooLarge = true;
                r->abort();
            }
        };
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [check] { check(0); });
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                         [check](qint64 received, qint64) { check(received); });
    }
    co_await reply.get();
    timer.stop();

    if (timedOut)
        throw BackendError::timeout(what);
    if (tooLarge)
        throw BackendError::network(QNetworkReply::UnknownContentError,
                                    what + QStringLiteral(" failed: the answer is larger than allowed"));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt's connection-level reasons (refused, closed, host not found, TLS, proxy) sit below the
    // content errors; a status followed by such a failure (a cut-off body) is still no answer.
    const bool connectionFailed =
        reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied;
    if (connectionFailed || !status.isValid() || status.toInt() <= 0) {
        const QNetworkReply::NetworkError error =
            reply->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : reply->error();
        // Qt's own text can carry the whole address with its filter values: name the reason only.
        const char *reason = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
        throw BackendError::network(error,
                                    what + QStringLiteral(" failed: ")
                                        + QString::fromLatin1(reason ? reason : "UnknownNetworkError"));
    }
    HttpResponse response;
    response.status = status.toInt();
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    // An answer that announced no length is measured once it is in, too.
    if (request.maxBodyBytes > 0 && response.body.size() > request.maxBodyBytes)
        throw BackendError::network(QNetworkReply::UnknownContentError,
                                    what + QStringLiteral(" failed: the answer is larger than allowed"));
    co_return response;
}

} // namespace menvo::backend
