/*
 * Sends the project's REST, storage and functions requests over one HTTP layer and owns the auth
 * and realtime clients that share its settings. Every call but fetchPublicObject goes through
 * sendData, which adds the key, bearer token and client-info headers and retries once after a 401
 * with a refreshed token. Addresses are built by endpoint, encodedPath and encodedUrl so names
 * with spaces or slashes stay single segments. Error statuses are thrown as BackendError or
 * FunctionsHttpError; bodies are parsed by jsonOf into any JSON value.
 */
#include "backend/supabase_client.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace menvo::backend {

namespace {

// Joins the project path and an API path without doubled slashes: a project path "/base//" plus
// "/rest/v1" gives "/base/rest/v1". Any query on the project address is dropped.
QUrl endpoint(const QUrl &projectUrl, const QString &path)
{
    QUrl url = projectUrl;
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    url.setQuery(QString());
    return url;
}

// Each segment of a storage path encoded on its own, the slashes kept.
QString encodedPath(const QString &path)
{
    // SkipEmptyParts drops leading, trailing and doubled slashes, and each part is percent-encoded
    // alone: "a//b c/" becomes "a/b%20c".
    QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (QString &segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}

QUrl encodedUrl(const QUrl &projectUrl, const QString &encoded)
{
    QUrl url = endpoint(projectUrl, QString());
    // The base is read fully encoded so it joins the already-encoded segments in one form, and
    // strict mode keeps their percent escapes as written instead of encoding them again.
    QString base = url.path(QUrl::FullyEncoded);
    url.setPath(base + encoded, QUrl::StrictMode);
    return url;
}

// A JSON answer of any kind (object, array, scalar); an empty body is null, any other text a string.
QJsonValue jsonOf(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return QJsonValue();
    // Wrapping the body in brackets lets a bare scalar parse: "42" reads as [42] and gives 42.
    // Text that is not JSON fails to parse and comes back as a string.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + body + ']');
    if (doc.isArray())
        return doc.array().at(0);
    return QString::fromUtf8(body);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// A network manager of its own is made only when none is passed; http_ uses whichever exists.
SupabaseClient::SupabaseClient(ClientOptions options, SessionStorage &storage, host::Clock &clock,
                               QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), options_(std::move(options)),
      ownNetwork_(network ? nullptr : std::make_unique<QNetworkAccessManager>()),
      http_(network ? *network : *ownNetwork_),
      auth_(std::make_unique<AuthClient>(options_, http_, storage, clock)),
      realtime_(std::make_unique<RealtimeClient>(options_.url, options_.anonKey))
{
    // Private channels join with the user's token; every change of it reaches the socket,
    // including a session restored from the storage at start.
    connect(auth_.get(), &AuthClient::accessTokenChanged, realtime_.get(),
            [this](const QString &token) { realtime_->setAuth(token); });
}

SupabaseClient::~SupabaseClient()
{
    // The realtime socket and the auth timers go before the network they use.
    realtime_.reset();
    auth_.reset();
}

QCoro::Task<HttpResponse> SupabaseClient::sendData(HttpRequest request)
{
    const QString token = co_await auth_->accessToken();
    const bool signedIn = auth_->currentSession().has_value();
    // Takes the request by value, so the retry starts from the original headers and never carries
    // two Authorization lines.
    const auto withAuth = [this](HttpRequest r, const QString &bearer) {
        r.headers.append({ "apikey", options_.anonKey.toUtf8() });
        r.headers.append({ "Authorization", "Bearer " + bearer.toUtf8() });
        r.headers.append({ "X-Client-Info", options_.clientInfo.toUtf8() });
        return r;
    };
    HttpResponse response = co_await http_.send(withAuth(request, token), options_.requestTimeout);
    // signedIn was read before the send, so a 401 for an anonymous caller is returned as is.
    if (response.status != 401 || !signedIn)
        co_return response;

    // The token was refused: refresh once (unless another call already did) and send again. A
    // second 401 is the answer; a refused refresh signs out and the first 401 stands.
    const auto current = auth_->currentSession();
    QString fresh;
    // The session already holds a different token than the one sent, so a concurrent call
    // refreshed it; that token is reused without another refresh.
    if (current && current->accessToken != token) {
        fresh = current->accessToken;
    } else {
        try {
            fresh = (co_await auth_->refreshSession()).accessToken;
        } catch (const BackendError &) { }
    }
    if (fresh.isEmpty())
        co_return response;
    co_return co_await http_.send(withAuth(request, fresh), options_.requestTimeout);
}

QCoro::Task<QJsonValue> SupabaseClient::rpc(QString fn, QJsonObject args,
                                            std::shared_ptr<AbortController> abort)
{
    HttpRequest request;
    request.abort = std::move(abort);
    request.method = "POST";
    request.url = encodedUrl(options_.url, QStringLiteral("/rest/v1/rpc/") + encodedPath(fn));
    // PostgREST reads Content-Profile as the schema the function is looked up in.
    request.headers = { { "Content-Profile", "public" }, { "Content-Type", "application/json" } };
    request.body = compact(args);
    const HttpResponse response = co_await sendData(std::move(request));
    // Any status from 400 up is thrown; a 3xx answer passes through and is parsed like success.
    if (response.status >= 400)
        throw errorFromResponse(response);
    co_return jsonOf(response.body);
}

QCoro::Task<StorageObject> SupabaseClient::upload(QString bucket, QString path, QByteArray data,
                                                  QString contentType, bool upsert)
{
    HttpRequest request;
    request.method = "POST";
    request.url = encodedUrl(options_.url,
                             QStringLiteral("/storage/v1/object/") + encodedPath(bucket) + QLatin1Char('/')
                                 + encodedPath(path));
    // With x-upsert false, an existing object at the path is not overwritten.
    request.headers = { { "x-upsert", upsert ? "true" : "false" },
                        { "cache-control", "max-age=3600" },
                        { "content-type", contentType.toUtf8() } };
    request.body = std::move(data);
    const HttpResponse response = co_await sendData(std::move(request));
    if (response.status >= 400)
        throw errorFromResponse(response);
    // Missing Key or Id fields come back as empty strings.
    const QJsonObject answer = jsonOf(response.body).toObject();
    co_return StorageObject { answer.value(QStringLiteral("Key")).toString(),
                              answer.value(QStringLiteral("Id")).toString() };
}

QCoro::Task<QStringList> SupabaseClient::removeObjects(QString bucket, QStringList paths)
{
    HttpRequest request;
    request.method = "DELETE";
    request.url = encodedUrl(options_.url, QStringLiteral("/storage/v1/object/") + encodedPath(bucket));
    request.headers = { { "Content-Type", "application/json" } };
    request.body = compact(QJsonObject { { QStringLiteral("prefixes"), QJsonArray::fromStringList(paths) } });
    const HttpResponse response = co_await sendData(std::move(request));
    if (response.status >= 400)
        throw errorFromResponse(response);
    QStringList removed;
    // Only names in an array answer are returned; any other answer gives an empty list.
    for (const QJsonValue &object : jsonOf(response.body).toArray())
        removed.append(object.toObject().value(QStringLiteral("name")).toString());
    co_return removed;
}

QUrl SupabaseClient::publicUrl(const QString &bucket, const QString &path) const
{
    return encodedUrl(options_.url,
                      QStringLiteral("/storage/v1/object/public/") + encodedPath(bucket) + QLatin1Char('/')
                          + encodedPath(path));
}

// Accepts only an address on this project's scheme, host and port with no user info, under
// public/<bucket>/ with a name after it. The decoded path is checked, so an encoded "/../" is
// caught too. port(-1) compares ports as written: one naming the default port explicitly differs
// from one that omits it.
bool SupabaseClient::isPublicObjectUrl(const QUrl &url, const QString &bucket) const
{
    const QUrl base = options_.url;
    const QString prefix = QStringLiteral("/storage/v1/object/public/") + bucket + QLatin1Char('/');
    const QString path = url.path(QUrl::FullyDecoded);
    return url.isValid() && url.scheme() == base.scheme() && url.host() == base.host()
        && url.port(-1) == base.port(-1) && url.userInfo().isEmpty() && path.startsWith(prefix)
        && path.size() > prefix.size() && !path.contains(QStringLiteral("/../"))
        && !path.contains(QStringLiteral("/./"));
}

QCoro::Task<QByteArray> SupabaseClient::fetchPublicObject(QUrl url, QString bucket, qint64 maxBytes)
{
    // The check runs before any request, so a foreign address is never fetched.
    if (!isPublicObjectUrl(url, bucket))
        throw BackendError(400, QStringLiteral("foreign_object"),
                           QStringLiteral("Not an object of this project's storage"));
    HttpRequest request;
    request.url = url;
    // Only the anon key is sent, not the user's token, and there is no 401 retry.
    request.headers = { { "apikey", options_.anonKey.toUtf8() } };
    request.maxBodyBytes = maxBytes;
    const HttpResponse response = co_await http_.send(request, options_.requestTimeout);
    if (response.status < 200 || response.status >= 300)
        throw BackendError(response.status, QString(), QStringLiteral("GET public object failed"));
    co_return response.body;
}

QCoro::Task<QJsonValue> SupabaseClient::invokeFunction(QString name, QJsonObject body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = encodedUrl(options_.url, QStringLiteral("/functions/v1/") + encodedPath(name));
    request.headers = { { "Content-Type", "application/json" } };
    request.body = compact(body);
    const HttpResponse response = co_await sendData(std::move(request));
    // Unlike rpc, any status outside 2xx fails here, and the error keeps the headers and parsed
    // body for the caller.
    if (response.status < 200 || response.status >= 300)
        throw FunctionsHttpError(response.status, response.headers, jsonOf(response.body));
    co_return jsonOf(response.body);
}

} // namespace menvo::backend
