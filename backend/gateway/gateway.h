#pragma once

#include "catalog.h"
#include "gateway_config.h"
#include "pg.h"
#include "pg_pool.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QMutex>
#include <QUrlQuery>
#include <deque>
#include <functional>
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
    QHostAddress peer; // the client's address

    QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
};

struct HttpReply
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpReply json(int status, const QByteArray &body);
    static HttpReply empty(int status) { return HttpReply { status, {}, {} }; }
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
// Requests run on a small pool of worker threads, each with its own database connection; the
// event loop only moves bytes, answers realtime and hands work out. Reads that embed other tables
// take at most half of the workers, so cheap requests always find one free.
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
    PgPool &db() { return db_; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    HttpReply dispatch(const HttpRequest &request);
    // The current schema description; `reload` reads it again first (a table created since).
    std::shared_ptr<const Catalog> catalog(bool reload = false);
    // Runs a request on the pool; heavy ones wait on the event loop while their share is busy.
    void submit(std::function<void()> work, bool heavy);
    void finished(bool heavy);
    QByteArray answerBytes(const HttpReply &reply, bool head) const;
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
    PgPool db_;
    QMutex catalogMutex_;
    std::shared_ptr<const Catalog> catalog_;
    std::unique_ptr<Realtime> realtime_;
    quint16 port_ = 0;
    int queued_ = 0; // requests handed to the pool and not yet answered
    int heavyRunning_ = 0; // of which embedding reads running
    std::deque<std::function<void()>> heavyWaiting_;
};

} // namespace menvo::gateway
