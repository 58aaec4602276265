#pragma once

#include "backend/auth_client.h"
#include "backend/backend_error.h"
#include "backend/http.h"
#include "backend/query_builder.h"
#include "backend/realtime.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <memory>

namespace menvo::backend {

struct StorageObject
{
    QString key; // "avatars/u1/avatar.png"
    QString id;
};

// The one backend client of the process: auth, REST tables, RPC, storage, edge functions and
// realtime over one QNetworkAccessManager. Data calls carry the apikey header and the session's
// bearer (the anon key when signed out); a call answered 401 while signed in refreshes the
// session once and is sent again.
class SupabaseClient : public QObject
{
    Q_OBJECT
public:
    SupabaseClient(ClientOptions options, SessionStorage &storage, host::Clock &clock,
                   QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);
    ~SupabaseClient() override;

    AuthClient &auth() { return *auth_; }
    RealtimeClient &realtime() { return *realtime_; }
    const ClientOptions &options() const { return options_; }
    HttpTransport &http() { return http_; }

    QueryBuilder from(const QString &table) { return QueryBuilder(*this, table); }

    // POST /rest/v1/rpc/<fn> with the named arguments; the function's JSON result. Aborting
    // `abort` makes the call fail (see AbortController).
    QCoro::Task<QJsonValue> rpc(QString fn, QJsonObject args = {},
                                std::shared_ptr<AbortController> abort = nullptr);

    // Storage: POST /storage/v1/object/<bucket>/<path> (x-upsert when `upsert`).
    QCoro::Task<StorageObject> upload(QString bucket, QString path, QByteArray data, QString contentType,
                                      bool upsert = true);
    // DELETE /storage/v1/object/<bucket> {"prefixes": paths}; the removed objects' names.
    QCoro::Task<QStringList> removeObjects(QString bucket, QStringList paths);
    QUrl publicUrl(const QString &bucket, const QString &path) const;
    // Whether `url` names a public object of `bucket` on this project's own storage (same scheme,
    // host and port; no user info).
    bool isPublicObjectUrl(const QUrl &url, const QString &bucket) const;
    // GET of a public object of `bucket`, at most `maxBytes` long. Anything not on this project's
    // storage is refused without a request; a longer answer fails (see HttpRequest::maxBodyBytes);
    // a non-2xx answer is thrown.
    QCoro::Task<QByteArray> fetchPublicObject(QUrl url, QString bucket, qint64 maxBytes);

    // POST /functions/v1/<name>; a non-2xx answer throws FunctionsHttpError.
    QCoro::Task<QJsonValue> invokeFunction(QString name, QJsonObject body);

    // Sends a data request (REST, RPC, storage, functions) with the common headers and the bearer,
    // refreshing once on 401 while signed in. Answers the response whatever its status.
    QCoro::Task<HttpResponse> sendData(HttpRequest request);

private:
    ClientOptions options_;
    std::unique_ptr<QNetworkAccessManager> ownNetwork_;
    HttpTransport http_;
    std::unique_ptr<AuthClient> auth_;
    std::unique_ptr<RealtimeClient> realtime_;
};

} // namespace menvo::backend
