/*
 * Builds the backend's error values and reads them out of server answers. The Http, Network and
 * Timeout kinds of BackendError are made here, along with the edge-function error that keeps its
 * headers and body. errorFromResponse turns a 4xx/5xx answer into a BackendError by taking the
 * message, code, details and hint from whichever JSON shape the server used. It keeps the status
 * in every case and uses a body that is not a JSON object as plain text.
 */
#include "backend/backend_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace menvo::backend {

BackendError::BackendError(int httpStatus, QString code, QString message, QString details, QString hint)
    : sync::BackendError(httpStatus, std::move(code), std::move(message), std::move(details), std::move(hint))
{ }

BackendError BackendError::network(QNetworkReply::NetworkError error, const QString &message)
{
    // The constructor always makes an Http error, so the kind and Qt's reason are set afterwards;
    // status 0 marks that no answer arrived.
    BackendError e(0, QString(), message);
    e.kind_ = Kind::Network;
    e.networkError_ = error;
    return e;
}

BackendError BackendError::timeout(const QString &what)
{
    BackendError e(0, QString(), what + QStringLiteral(" timed out"));
    e.kind_ = Kind::Timeout;
    e.networkError_ = QNetworkReply::TimeoutError;
    return e;
}

namespace {

QString functionErrorCode(const QJsonValue &body)
{
    // A body that is not an object reads as empty and gives an empty code. Otherwise the first
    // string among reason, code and error wins: {"code":"x","reason":"y"} gives "y".
    const QJsonObject o = body.toObject();
    for (const auto *name : { "reason", "code", "error" }) {
        const QJsonValue v = o.value(QLatin1String(name));
        if (v.isString())
            return v.toString();
    }
    return {};
}

} // namespace

FunctionsHttpError::FunctionsHttpError(int httpStatus, QList<QPair<QByteArray, QByteArray>> headers,
                                       QJsonValue body)
    : BackendError(httpStatus, functionErrorCode(body),
                   QStringLiteral("Edge Function returned a non-2xx status code")),
      headers_(std::move(headers)), body_(std::move(body))
{ }

QByteArray FunctionsHttpError::header(const QByteArray &name) const
{
    // The first header with a matching name wins; later duplicates are never returned.
    for (const auto &[key, value] : headers_) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

} // namespace menvo::backend

namespace menvo::backend {

namespace {

QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return {};
}

} // namespace

BackendError errorFromResponse(const HttpResponse &response)
{
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (!doc.isObject()) {
        // Non-JSON text is cut to 500 characters; an empty 502 body falls back to "HTTP status
        // 502".
        QString text = QString::fromUtf8(response.body).trimmed();
        if (text.size() > 500)
            text = text.left(500);
        if (text.isEmpty())
            text = QStringLiteral("HTTP status %1").arg(response.status);
        return BackendError(response.status, QString(), text);
    }
    const QJsonObject o = doc.object();
    QString message;
    QString messageKey;
    // The first non-empty string among these keys becomes the message, and its key is remembered
    // so "error" never serves as both message and code.
    for (const auto *key : { "msg", "error_description", "message", "error" }) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString() && !v.toString().isEmpty()) {
            message = v.toString();
            messageKey = QLatin1String(key);
            break;
        }
    }
    // REST carries the SQLSTATE or PGRST code in "code"; auth puts its status number there and
    // the name in "error_code"; storage and older auth servers name the error in "error".
    QString code;
    // {"code":400,"error_code":"invalid_grant","msg":"…"} has a numeric code, so error_code is
    // used; {"error":"invalid_grant","error_description":"…"} takes it from error; {"error":"x"}
    // alone gives message "x" and no code.
    if (o.value(QStringLiteral("code")).isString())
        code = o.value(QStringLiteral("code")).toString();
    else if (o.value(QStringLiteral("error_code")).isString())
        code = o.value(QStringLiteral("error_code")).toString();
    else if (o.value(QStringLiteral("error")).isString() && messageKey != QLatin1String("error"))
        code = o.value(QStringLiteral("error")).toString();
    // Without a message the code stands in, and without either the status text does.
    if (message.isEmpty())
        message = code.isEmpty() ? QStringLiteral("HTTP status %1").arg(response.status) : code;
    return BackendError(response.status, code, message, textOf(o.value(QStringLiteral("details"))),
                        textOf(o.value(QStringLiteral("hint"))));
}

} // namespace menvo::backend
