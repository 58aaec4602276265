/*
 * Fakes the HTTP layer for tests. FakeNetwork takes the place of QNetworkAccessManager, so code
 * that sends requests through it gets FakeReply objects rather than real traffic. createRequest
 * logs each request as a FakeRequest, then takes a FakeResponse from the handler for its method
 * and path, else from the fallback, else a JSON 404, and wraps it in a FakeReply. A reply delivers
 * on the next event-loop turn unless it is held; a held reply waits for releaseHeld or is aborted,
 * and the network counts aborts. Tests read the log through requests, requestsTo and count.
 */
#pragma once

#include <QBuffer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <utility>

namespace menvo::test {

// One request as the fake network received it.
struct FakeRequest
{
    // The verb as text; custom verbs come from CustomVerbAttribute in methodOf.
    QByteArray method;
    QUrl url;
    // Kept in the order the request listed them; lookups by name ignore case.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QString path() const { return url.path(); }
    // Returns the first match, or an empty array when the header is absent; use hasHeader to tell
    // an absent header from an empty value.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &entry : headers) {
            if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    // A query parameter, decoded.
    QString query(const QString &key) const { return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded); }
    // Gives an empty object when the body is not a JSON object.
    QJsonObject jsonObject() const { return QJsonDocument::fromJson(body).object(); }
};

// What the fake answers: a status with headers and body, a connection-level failure, or nothing
// until released (or aborted by the client's timeout).
struct FakeResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Any value other than NoError makes deliver finish with that error and skip the status and
    // body.
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    bool held = false;

    // Serializes objects and arrays directly. A scalar is wrapped in a one-element array and the
    // brackets are cut off, because QJsonDocument holds only objects and arrays; for example, true
    // becomes "[true]", which becomes "true".
    static FakeResponse json(int status, const QJsonValue &value)
    {
        FakeResponse r;
        r.status = status;
        r.headers = { { "Content-Type", "application/json" } };
        if (value.isObject())
            r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        else if (value.isArray())
            r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
        else
            r.body = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        return r;
    }
    static FakeResponse raw(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {})
    {
        FakeResponse r;
        r.status = status;
        r.body = std::move(body);
        r.headers = std::move(headers);
        return r;
    }
    static FakeResponse empty(int status) { return raw(status, {}); }
    static FakeResponse failure(QNetworkReply::NetworkError error)
    {
        FakeResponse r;
        // Zero because no HTTP response ever arrives.
        r.status = 0;
        r.networkError = error;
        return r;
    }
    // Sent only when FakeNetwork::releaseHeld() is called; a timeout aborts it before that.
    FakeResponse heldBack() const
    {
        FakeResponse r = *this;
        r.held = true;
        return r;
    }
};

class FakeReply final : public QNetworkReply
{
public:
    FakeReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
              FakeResponse response, QObject *parent)
        : QNetworkReply(parent), response_(std::move(response))
    {
        // Copies the request, URL and operation so the client can read them from the reply, as
        // from a real one. open makes the device readable.
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly);
        // The zero-delay timer delivers only after createRequest has returned, so the client has
        // time to connect to the reply's signals.
        if (!response_.held)
            QTimer::singleShot(0, this, [this] { deliver(); });
    }

    // Turns false once the reply has finished, so releaseHeld skips aborted replies.
    bool isHeld() const { return response_.held && !isFinished(); }
    std::function<void()> onAbort;

    void deliver()
    {
        // Prevents a second delivery after an abort or an earlier release.
        if (isFinished())
            return;
        if (response_.networkError != NoError) {
            finishWithError(response_.networkError, QStringLiteral("fake network failure"));
            return;
        }
        // Status and headers are set before metaDataChanged, and the body before readyRead and
        // finished, in the same order a real reply uses.
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, response_.status);
        for (const auto &[name, value] : response_.headers)
            setRawHeader(name, value);
        buffer_.setData(response_.body);
        buffer_.open(QIODevice::ReadOnly);
        Q_EMIT metaDataChanged();
        // The error is set before readyRead and finished, so code reacting to either signal
        // already sees it through error().
        if (response_.status >= 400)
            setError(errorForStatus(response_.status),
                     QStringLiteral("server replied with status %1").arg(response_.status));
        if (!response_.body.isEmpty())
            Q_EMIT readyRead();
        setFinished(true);
        if (response_.status >= 400)
            Q_EMIT errorOccurred(error());
        Q_EMIT finished();
    }

    // Calls onAbort before finishing, so FakeNetwork counts the abort. An already-finished reply
    // is neither counted nor changed.
    void abort() override
    {
        if (isFinished())
            return;
        if (onAbort)
            onAbort();
        finishWithError(OperationCanceledError, QStringLiteral("Operation canceled"));
    }
    qint64 bytesAvailable() const override
    {
        // Adds whatever the base device has buffered to what remains in the body buffer.
        return buffer_.bytesAvailable() + QNetworkReply::bytesAvailable();
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override { return buffer_.read(data, maxSize); }

private:
    // The content-level errors Qt sets for a status, so the client sees what a real reply shows.
    static NetworkError errorForStatus(int status)
    {
        // For example, 401 maps to AuthenticationRequiredError, 503 to InternalServerError and 418
        // to UnknownContentError.
        switch (status) {
        case 401:
            return AuthenticationRequiredError;
        case 403:
            return ContentAccessDenied;
        case 404:
            return ContentNotFoundError;
        case 409:
            return ContentConflictError;
        default:
            return status >= 500 ? InternalServerError : UnknownContentError;
        }
    }

    // Sets no status code and no body, so the client sees only a connection-level failure.
    void finishWithError(NetworkError code, const QString &text)
    {
        setError(code, text);
        setFinished(true);
        Q_EMIT errorOccurred(code);
        Q_EMIT finished();
    }

    FakeResponse response_;
    QBuffer buffer_;
};

// An in-memory server behind QNetworkAccessManager: handlers per method and path answer canned
// responses, every request is logged, and answers can be held back (to hang a call or to let
// several calls meet) and released later. An unknown route answers 404.
class FakeNetwork final : public QNetworkAccessManager
{
public:
    using Handler = std::function<FakeResponse(const FakeRequest &)>;

    using QNetworkAccessManager::QNetworkAccessManager;

    // Replaces any handler of the same method and path.
    void on(const QByteArray &method, const QString &path, Handler handler)
    {
        // Keys combine method and path, so the same path can have a different handler for each
        // verb.
        handlers_.insert(routeKey(method, path), std::move(handler));
    }
    void on(const QByteArray &method, const QString &path, const FakeResponse &response)
    {
        // Every matching request gets a copy of the same response.
        on(method, path, [response](const FakeRequest &) { return response; });
    }
    // Used only when no handler matches the method and path.
    void setFallback(Handler handler) { fallback_ = std::move(handler); }

    const QList<FakeRequest> &requests() const { return requests_; }
    // Compares only the path, so requests that differ only in their query all match.
    QList<FakeRequest> requestsTo(const QByteArray &method, const QString &path) const
    {
        QList<FakeRequest> out;
        for (const FakeRequest &r : requests_) {
            if (r.method == method && r.path() == path)
                out.append(r);
        }
        return out;
    }
    qsizetype count(const QByteArray &method, const QString &path) const
    {
        return requestsTo(method, path).size();
    }
    // Clears only the log; handlers, the fallback and the tracked replies stay as they are.
    void clearLog() { requests_.clear(); }

    // Sends the answers held back so far; answers how many were sent.
    int releaseHeld()
    {
        int released = 0;
        // Works on a copy, because a delivered reply can prompt the client to send a new request,
        // which appends to replies_ during the loop. Replies created that way are not released by
        // this call.
        const auto replies = replies_;
        for (const QPointer<FakeReply> &reply : replies) {
            // The QPointer is null once the reply has been deleted, so deleted replies are
            // skipped.
            if (reply && reply->isHeld()) {
                reply->deliver();
                ++released;
            }
        }
        return released;
    }
    // Replies the client gave up on (its timeout aborts them).
    int abortedCount() const { return aborted_; }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override
    {
        FakeRequest logged;
        logged.method = methodOf(op, request);
        logged.url = request.url();
        for (const QByteArray &name : request.rawHeaderList())
            logged.headers.append({ name, request.rawHeader(name) });
        // readAll consumes the outgoing device, so the body is read once and stored in the log.
        if (outgoingData)
            logged.body = outgoingData->readAll();
        requests_.append(logged);

        // This default is used when neither a route nor the fallback applies.
        FakeResponse response = FakeResponse::json(
            404, QJsonObject { { QStringLiteral("message"), QStringLiteral("no fake route") } });
        const auto it = handlers_.constFind(routeKey(logged.method, logged.path()));
        if (it != handlers_.cend())
            response = (*it)(logged);
        else if (fallback_)
            response = fallback_(logged);
        auto *reply = new FakeReply(request, op, std::move(response), this);
        // The lambda captures this, so each abort raises abortedCount on this network.
        reply->onAbort = [this] { ++aborted_; };
        // Kept as weak pointers so releaseHeld can find held replies without owning them.
        replies_.append(reply);
        return reply;
    }

private:
    static QString routeKey(const QByteArray &method, const QString &path)
    {
        // For example, method "GET" and path "/x" give the key "GET /x".
        return QString::fromLatin1(method) + QLatin1Char(' ') + path;
    }
    static QByteArray methodOf(Operation op, const QNetworkRequest &request)
    {
        switch (op) {
        case HeadOperation:
            return "HEAD";
        case GetOperation:
            return "GET";
        case PutOperation:
            return "PUT";
        case PostOperation:
            return "POST";
        case DeleteOperation:
            return "DELETE";
        default:
            // For any other operation, the verb comes from the request's CustomVerbAttribute.
            return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        }
    }

    QHash<QString, Handler> handlers_;
    Handler fallback_;
    QList<FakeRequest> requests_;
    QList<QPointer<FakeReply>> replies_;
    int aborted_ = 0;
};

} // namespace menvo::test
