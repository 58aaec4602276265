#pragma once

#include "backend/http.h"
#include "sync/backend_error.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>

namespace menvo::backend {

// A failed backend call. It is the sync engine's error type, so the engine classifies what the
// client throws without knowing the client, plus how the call failed:
// - Http: the server answered with a 4xx/5xx status (httpStatus > 0, code/message from the body);
// - Network: no answer arrived (httpStatus 0); networkError() is Qt's reason (host unreachable,
//   connection refused …), decided from the reply's error type, never from message text;
// - Timeout: no answer within the call's bound (httpStatus 0).
class BackendError : public sync::BackendError
{
public:
    enum class Kind
    {
        Http,
        Network,
        Timeout
    };

    BackendError(int httpStatus, QString code, QString message, QString details = {}, QString hint = {});
    static BackendError network(QNetworkReply::NetworkError error, const QString &message);
    static BackendError timeout(const QString &what);

    Kind kind() const { return kind_; }
    QNetworkReply::NetworkError networkError() const { return networkError_; }
    bool isNetworkFailure() const { return kind_ != Kind::Http; }

private:
    Kind kind_ = Kind::Http;
    QNetworkReply::NetworkError networkError_ = QNetworkReply::NoError;
};

// An authentication call refused by the server (sign-in, sign-up, refresh, code exchange …).
class AuthError : public BackendError
{
public:
    using BackendError::BackendError;
    AuthError(const BackendError &base) : BackendError(base) { }
};

// An edge function answered with a non-2xx status: the status, the response headers (for
// Retry-After) and the JSON body ({"reason": …}, {"retryAfterSeconds": …}) travel with it.
class FunctionsHttpError : public BackendError
{
public:
    FunctionsHttpError(int httpStatus, QList<QPair<QByteArray, QByteArray>> headers, QJsonValue body);
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return headers_; }
    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
    const QJsonValue &body() const { return body_; }

private:
    QList<QPair<QByteArray, QByteArray>> headers_;
    QJsonValue body_;
};

// The error of an answer with a 4xx/5xx status, the HTTP status kept. Reads every shape the
// backend uses: REST {"code","message","details","hint"}; auth {"code": <status>, "error_code",
// "msg"} or the older {"error","error_description"}; storage {"statusCode","error","message"}.
// A body that is not JSON becomes the message as it is.
BackendError errorFromResponse(const HttpResponse &response);

} // namespace menvo::backend
