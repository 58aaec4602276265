#include "gateway.h"

#include "api_error.h"
#include "jwt.h"
#include "postgrest.h"
#include "realtime.h"

#include <QDateTime>
#include <QDir>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace menvo::gateway {

namespace {

QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    default: return "OTHER";
    }
}

QByteArray restError(const ApiError &e)
{
    QJsonObject o{{QStringLiteral("code"), e.code},
                  {QStringLiteral("message"), e.message},
                  {QStringLiteral("details"), e.details.isEmpty() ? QJsonValue() : QJsonValue(e.details)},
                  {QStringLiteral("hint"), e.hint.isEmpty() ? QJsonValue() : QJsonValue(e.hint)}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

ApiError fromPg(const PgError &e, bool anonymous)
{
    return ApiError(statusForSqlState(e.sqlState, anonymous), e.sqlState, e.message, e.detail, e.hint);
}

QStringList preferences(const HttpRequest &r)
{
    QStringList out;
    for (const QByteArray &p : r.header("prefer").split(','))
        out << QString::fromUtf8(p.trimmed());
    return out;
}

// The JSON value of an argument as the text PostgreSQL parses into the parameter's type.
std::optional<QString> argumentText(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return std::nullopt;
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(v.toDouble(), 'g', 17);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
    return std::nullopt;
}

bool isIdentifier(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(s).hasMatch();
}

} // namespace

QByteArray Caller::claimsJson() const
{
    return QJsonDocument(claims).toJson(QJsonDocument::Compact);
}

HttpReply HttpReply::json(int status, const QByteArray &body)
{
    return HttpReply{status, body, {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")}}};
}

Gateway::Gateway(GatewayConfig config, QObject *parent)
    // Outside a request's transaction the gateway acts as the service role (auth tables, schema
    // reads); each request switches to the caller's role for its own transaction.
    : QAbstractHttpServer(parent), config_(std::move(config)), db_(config_.databaseUrl, QStringLiteral("SET ROLE service_role"))
{
    catalog_.load(db_);
    realtime_ = std::make_unique<Realtime>(*this);
}

Gateway::~Gateway() = default;

bool Gateway::listen()
{
    auto *server = new QTcpServer(this);
    if (!server->listen(config_.bindAddress, config_.port))
        return false;
    port_ = server->serverPort();
    bind(server);
    return true;
}

std::optional<Caller> Gateway::callerFromToken(const QByteArray &token)
{
    const auto claims = verifyJwt(token, config_.jwtSecret, QDateTime::currentSecsSinceEpoch());
    if (!claims)
        return std::nullopt;
    Caller caller;
    caller.claims = *claims;
    caller.role = claims->value(QStringLiteral("role")).toString();
    if (caller.role == QLatin1String("authenticated")) {
        caller.userId = claims->value(QStringLiteral("sub")).toString();
        caller.sessionId = claims->value(QStringLiteral("session_id")).toString();
        // A token whose session has ended (sign-out) is no longer honoured.
        if (!sessionLive(caller.sessionId, caller.userId))
            return std::nullopt;
    } else if (caller.role != QLatin1String("anon") && caller.role != QLatin1String("service_role")) {
        return std::nullopt;
    }
    return caller;
}

bool Gateway::sessionLive(const QString &sessionId, const QString &userId)
{
    return db_.exec(QStringLiteral("SELECT 1 FROM auth.sessions WHERE id::text = $1 AND user_id::text = $2 "
                                   "AND (not_after IS NULL OR not_after > now())"),
                    {sessionId, userId})
               .rows()
           > 0;
}

Caller Gateway::requireApiKey(const HttpRequest &request)
{
    const QByteArray apikey = request.header("apikey");
    if (apikey.isEmpty())
        throw ApiError(401, QStringLiteral("PGRST301"), QStringLiteral("No API key found in request"));
    const auto key = callerFromToken(apikey);
    if (!key || key->role == QLatin1String("authenticated"))
        throw ApiError(401, QStringLiteral("PGRST301"), QStringLiteral("Invalid API key"));
    const auto bearer = bearerToken(request.header("authorization"));
    if (!bearer)
        return *key;
    const auto caller = callerFromToken(*bearer);
    if (!caller)
        throw ApiError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired or invalid"));
    return *caller;
}

bool Gateway::handleRequest(const QHttpServerRequest &raw, QTcpSocket *socket)
{
    HttpRequest request;
    request.method = methodName(raw.method());
    request.path = raw.url().path();
    // Form encoding: '+' in a query is a space (a literal plus arrives as %2B).
    QString query = raw.url().query(QUrl::FullyEncoded);
    query.replace(QLatin1Char('+'), QStringLiteral("%20"));
    request.query = QUrlQuery(query);
    for (const auto &[name, value] : raw.headers())
        request.headers.insert(name.toLower(), value);
    request.body = raw.body();

    // A websocket upgrade on the realtime path is handed to newWebSocketConnection by leaving
    // the answer unwritten; anything else on that path is a plain request and refused.
    if (request.path == QLatin1String("/realtime/v1/websocket")) {
        if (request.header("upgrade").toLower() == "websocket")
            return true;
        QHttpServerResponder responder = makeResponder(raw, socket);
        responder.write(QByteArrayLiteral("{\"message\":\"Upgrade Required\"}"), "application/json",
                        QHttpServerResponder::StatusCode::UpgradeRequired);
        return true;
    }

    HttpReply reply;
    if (request.body.size() > config_.maxBodyBytes)
        reply = HttpReply::json(413, QByteArrayLiteral("{\"message\":\"Payload Too Large\"}"));
    else
        reply = dispatch(request);

    QHttpServerResponder responder = makeResponder(raw, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
    bool hasType = false;
    for (const auto &[name, value] : reply.headers) {
        hasType = hasType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        responder.writeHeader(name, value);
    }
    if (!hasType && !reply.body.isEmpty())
        responder.writeHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8"));
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
    return true;
}

void Gateway::missingHandler(const QHttpServerRequest &raw, QTcpSocket *socket)
{
    makeResponder(raw, socket).write(QByteArrayLiteral("{\"message\":\"not found\"}"), "application/json",
                                     QHttpServerResponder::StatusCode::NotFound);
}

HttpReply Gateway::dispatch(const HttpRequest &request)
{
    const QString path = request.path;
    try {
        if (request.method == "OPTIONS")
            return HttpReply::empty(204);
        if (path.startsWith(QLatin1String("/auth/v1/")))
            return auth(request, path.mid(9));
        if (path.startsWith(QLatin1String("/rest/v1/rpc/")))
            return rpc(request, path.mid(13));
        if (path.startsWith(QLatin1String("/rest/v1/")))
            return rest(request, path.mid(9));
        if (path.startsWith(QLatin1String("/storage/v1/")))
            return storage(request, path.mid(12));
        if (path.startsWith(QLatin1String("/functions/v1/")))
            return functions(request, path.mid(14));
        return HttpReply::json(404, QByteArrayLiteral("{\"message\":\"not found\"}"));
    } catch (const ApiError &e) {
        return HttpReply::json(e.status, restError(e));
    } catch (const PgError &e) {
        return HttpReply::json(statusForSqlState(e.sqlState, true), restError(fromPg(e, true)));
    }
}

HttpReply Gateway::rest(const HttpRequest &request, const QString &table)
{
    const Caller caller = requireApiKey(request);
    const bool anonymous = caller.role == QLatin1String("anon");
    if (!catalog_.hasTable(table))
        catalog_.load(db_); // a table created since start-up
    const RestQuery query(catalog_, table, request.query);
    const QStringList prefer = preferences(request);
    const bool returnRows = prefer.contains(QStringLiteral("return=representation"));
    const bool single = request.header("accept").contains("application/vnd.pgrst.object+json");

    Statement statement;
    int successStatus = 200;
    if (request.method == "GET" || request.method == "HEAD") {
        statement = query.select();
    } else if (request.method == "POST" || request.method == "PATCH") {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || doc.isNull())
            throw ApiError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        QStringList columns;
        const QString listed = request.query.queryItemValue(QStringLiteral("columns"), QUrl::FullyDecoded);
        if (!listed.isEmpty()) {
            for (QString c : listed.split(QLatin1Char(','))) {
                c = c.trimmed();
                if (c.startsWith(QLatin1Char('"')) && c.endsWith(QLatin1Char('"')))
                    c = c.mid(1, c.size() - 2);
                columns << c;
            }
        }
        if (request.method == "POST") {
            const QJsonArray rows = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
            if (columns.isEmpty())
                for (const QJsonValue &row : rows)
                    for (const QString &key : row.toObject().keys())
                        if (!columns.contains(key))
                            columns << key;
            QStringList onConflict;
            const QString conflict = request.query.queryItemValue(QStringLiteral("on_conflict"), QUrl::FullyDecoded);
            if (!conflict.isEmpty())
                onConflict = conflict.split(QLatin1Char(','));
            else if (prefer.contains(QStringLiteral("resolution=merge-duplicates"))
                     || prefer.contains(QStringLiteral("resolution=ignore-duplicates")))
                onConflict = {QStringLiteral("id")};
            statement = query.insert(QJsonDocument(rows).toJson(QJsonDocument::Compact), columns, onConflict,
                                     prefer.contains(QStringLiteral("resolution=merge-duplicates")), returnRows);
            successStatus = 201;
        } else {
            if (!doc.isObject())
                throw ApiError(400, QStringLiteral("PGRST102"), QStringLiteral("An update takes one JSON object"));
            if (columns.isEmpty())
                columns = doc.object().keys();
            statement = query.update(request.body, columns, returnRows);
            successStatus = returnRows ? 200 : 204;
        }
    } else if (request.method == "DELETE") {
        statement = query.remove(returnRows);
        successStatus = returnRows ? 200 : 204;
    } else {
        throw ApiError(405, QStringLiteral("PGRST117"), QStringLiteral("Unsupported HTTP method"));
    }

    try {
        PgTransaction tx(db_, caller.role, caller.claimsJson());
        const PgResult result = tx.exec(statement.sql, statement.params);
        const QByteArray rows = result.value(0, 0);
        const qint64 n = result.text(0, 1).toLongLong();
        QList<QPair<QByteArray, QByteArray>> headers;
        if (prefer.contains(QStringLiteral("count=exact")) && request.method == "GET") {
            const Statement count = query.count();
            const qint64 total = tx.exec(count.sql, count.params).text(0, 0).toLongLong();
            const QByteArray range = n > 0 ? QByteArray::number(query.offset()) + '-' + QByteArray::number(query.offset() + n - 1)
                                           : QByteArrayLiteral("*");
            headers.append({QByteArrayLiteral("Content-Range"), range + '/' + QByteArray::number(total)});
        }
        if (single && n != 1)
            throw ApiError(406, QStringLiteral("PGRST116"), QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                           QStringLiteral("The result contains %1 rows").arg(n));
        tx.commit();
        HttpReply reply;
        reply.status = successStatus;
        reply.headers = headers;
        if (request.method == "GET" || returnRows) {
            reply.body = single ? QJsonDocument(QJsonDocument::fromJson(rows).array().first().toObject()).toJson(QJsonDocument::Compact)
                                : rows;
            reply.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
        }
        if (request.method == "HEAD")
            reply.body.clear();
        return reply;
    } catch (const PgError &e) {
        throw fromPg(e, anonymous);
    }
}

HttpReply Gateway::rpc(const HttpRequest &request, const QString &function)
{
    const Caller caller = requireApiKey(request);
    const bool anonymous = caller.role == QLatin1String("anon");
    if (!catalog_.function(function))
        catalog_.load(db_);
    const FunctionInfo *fn = catalog_.function(function);
    if (!fn)
        throw ApiError(404, QStringLiteral("PGRST202"),
                       QStringLiteral("Could not find the function public.%1 in the schema cache").arg(function));
    QJsonObject args;
    if (!request.body.trimmed().isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(request.body);
        if (!doc.isObject())
            throw ApiError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        args = doc.object();
    }
    for (const auto &[name, value] : request.query.queryItems(QUrl::FullyDecoded))
        args.insert(name, value);

    Params params;
    QStringList named;
    for (auto it = args.constBegin(); it != args.constEnd(); ++it) {
        if (!isIdentifier(it.key()) || !fn->argNames.contains(it.key()))
            throw ApiError(404, QStringLiteral("PGRST202"),
                           QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                               .arg(function, args.keys().join(QStringLiteral(", "))));
        named << QStringLiteral("%1 => %2").arg(quoteIdent(it.key()), bindValue(params, argumentText(it.value())));
    }
    const QString call = QStringLiteral("public.%1(%2)").arg(quoteIdent(function), named.join(QStringLiteral(", ")));
    QString sql;
    if (fn->returnsSet)
        sql = QStringLiteral("SELECT coalesce(json_agg(r), '[]'::json)::text FROM %1 r").arg(call);
    else if (fn->returnsRow)
        sql = QStringLiteral("SELECT row_to_json(r)::text FROM %1 r").arg(call);
    else
        sql = QStringLiteral("SELECT to_json(%1)::text").arg(call);
    try {
        PgTransaction tx(db_, caller.role, caller.claimsJson());
        const PgResult result = tx.exec(sql, params);
        tx.commit();
        // A closed account leaves no files behind: its avatars live outside the database.
        if (function == QLatin1String("delete_account") && !caller.userId.isEmpty()) {
            db_.exec(QStringLiteral("DELETE FROM storage.objects WHERE bucket_id = 'avatars' AND name LIKE $1 || '/%'"),
                     {caller.userId});
            QDir(QDir(config_.storageDir).filePath(QStringLiteral("avatars/") + caller.userId)).removeRecursively();
        }
        if (fn->returnsVoid)
            return HttpReply::empty(204);
        return HttpReply::json(200, result.rows() == 0 || result.isNull(0, 0) ? QByteArrayLiteral("null") : result.value(0, 0));
    } catch (const PgError &e) {
        throw fromPg(e, anonymous);
    }
}

} // namespace menvo::gateway
