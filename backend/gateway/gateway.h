#pragma once

#include "catalog.h"
#include "gateway_config.h"
#include "pg.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonObject>
#include <QUrlQuery>

#include <memory>

namespace menvo::gateway {

class Realtime;

struct HttpRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
};

struct HttpReply
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpReply json(int status, const QByteArray &body);
    static HttpReply empty(int status) { return HttpReply{status, {}, {}}; }
};

// Who is calling: the role the database sees, and the claims it reads through auth.uid().
struct Caller
{
    QString role = QStringLiteral("anon");
    QJsonObject claims;
    QString userId;
    QString sessionId;
    QByteArray claimsJson() const;
};

// The local stand-in for a hosted project: auth, REST, RPC, storage, functions and realtime over
// one PostgreSQL database, each request run as the caller's role so row-level security decides.
class Gateway : public QAbstractHttpServer
{
    Q_OBJECT
public:
    explicit Gateway(GatewayConfig config, QObject *parent = nullptr);
    ~Gateway() override;

    bool listen();
    quint16 port() const { return port_; }

    // Exposed for the realtime endpoint: a verified caller from a token, or nothing.
    std::optional<Caller> callerFromToken(const QByteArray &token);
    // Whether a session still stands (not signed out, not past its end). Throws PgError.
    bool sessionLive(const QString &sessionId, const QString &userId);
    const GatewayConfig &config() const { return config_; }
    PgConnection &db() { return db_; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    HttpReply dispatch(const HttpRequest &request);
    Caller requireApiKey(const HttpRequest &request);

    HttpReply rest(const HttpRequest &request, const QString &table);
    HttpReply rpc(const HttpRequest &request, const QString &function);
    HttpReply auth(const HttpRequest &request, const QString &route);
    HttpReply storage(const HttpRequest &request, const QString &route);
    HttpReply functions(const HttpRequest &request, const QString &name);

    // Auth helpers.
    HttpReply issueSession(const QString &userId);
    HttpReply sessionReply(const QString &userId, const QString &sessionId, const QByteArray &refreshToken);
    QByteArray userJson(const QString &userId);
    HttpReply consentPage(const HttpRequest &request);
    HttpReply consentAnswer(const HttpRequest &request);

    GatewayConfig config_;
    PgConnection db_;
    Catalog catalog_;
    std::unique_ptr<Realtime> realtime_;
    quint16 port_ = 0;
};

} // namespace menvo::gateway
