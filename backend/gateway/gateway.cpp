/*
 * Turns each parsed HTTP request into a reply from one PostgreSQL database. handleRequest copies
 * the raw request into an HttpRequest, reserves an answer slot on the connection and hands the
 * work to the pool. On the pool, dispatch routes by path prefix to the auth, REST, RPC, storage or
 * functions handler. Each handler authenticates through requireApiKey, runs its SQL in a
 * PgTransaction under the caller's role and claims, and throws ApiError or PgError, which dispatch
 * turns into the JSON error shape. The finished bytes are queued back to the gateway's thread,
 * where finished moves the queue counters and releases a parked heavy read before the slot is
 * filled. Across threads the pool shares the catalog, guarded by catalogMutex_; the counters
 * change only in handleRequest, submit and finished.
 */
#include "gateway.h"

#include "api_error.h"
#include "http_front.h"
#include "jwt.h"
#include "postgrest.h"
#include "realtime.h"

#include <QDateTime>
#include <QDir>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace menvo::gateway {

namespace {

// Any method outside the seven listed becomes "OTHER", which rest answers with 405 PGRST117.
QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    default:
        return "OTHER";
    }
}

// Empty details and hint become JSON null rather than empty strings, so the body always carries
// all four keys.
QByteArray restError(const ApiError &e)
{
    QJsonObject o { { QStringLiteral("code"), e.code },
                    { QStringLiteral("message"), e.message },
                    { QStringLiteral("details"), e.details.isEmpty() ? QJsonValue() : QJsonValue(e.details) },
                    { QStringLiteral("hint"), e.hint.isEmpty() ? QJsonValue() : QJsonValue(e.hint) } };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The SQLSTATE becomes the error code, and the HTTP status comes from statusForSqlState, which is
// also told whether the caller is anonymous.
ApiError fromPg(const PgError &e, bool anonymous)
{
    return ApiError(statusForSqlState(e.sqlState, anonymous), e.sqlState, e.message, e.detail, e.hint);
}

// Splits the Prefer header on commas and trims each entry, so "return=representation, count=exact"
// yields two entries that later checks match by exact string.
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
    // Null and undefined give no text, which is passed to bindValue as std::nullopt. Numbers use
    // 17 significant digits so a double keeps its exact value, e.g. 0.1 becomes
    // 0.10000000000000001. Arrays and objects go as compact JSON text.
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

// handleRequest answers any request to this path that is not a websocket upgrade with 426 Upgrade
// Required.
const QString kRealtimePath = QStringLiteral("/realtime/v1/websocket");

// What every connection of the gateway runs first: the service role outside a request's own
// transaction, and a bound on any one statement.
QString sessionSetup(const GatewayConfig &config)
{
    // The count is the millisecond value the config parses, and PostgreSQL takes a unitless
    // statement_timeout as milliseconds, so 5000 ms gives SET statement_timeout = 5000.
    return QStringLiteral("SET ROLE service_role; SET statement_timeout = %1")
        .arg(config.statementTimeout.count());
}

// An answer larger than the gateway lets out, in the REST error shape.
ApiError tooLarge(qint64 size, qint64 cap)
{
    // Uses SQLSTATE 54000 with status 400 for both the cap on database reads and the final check
    // in answerBytes.
    return ApiError(400, QStringLiteral("54000"),
                    QStringLiteral("The response would be %1 bytes, more than the %2 this server sends")
                        .arg(size)
                        .arg(cap),
                    {}, QStringLiteral("Ask for fewer rows, fewer columns or fewer embedded resources"));
}

// A read that embeds other tables may cost far more than it looks.
bool isHeavy(const HttpRequest &request)
{
    // Only GET or HEAD under /rest/v1/ counts, and only when the decoded select parameter contains
    // '(', as in select=id,author(name). An rpc path also starts with /rest/v1/, so an rpc GET
    // with such a select is heavy too.
    return (request.method == "GET" || request.method == "HEAD")
        && request.path.startsWith(QLatin1String("/rest/v1/"))
        && request.query.queryItemValue(QStringLiteral("select"), QUrl::FullyDecoded)
               .contains(QLatin1Char('('));
}

bool isIdentifier(const QString &s)
{
    // Static, so the pattern compiles once. It accepts user_id but not 2fa or first-name; rpc uses
    // it on argument names before they reach SQL.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(s).hasMatch();
}

} // namespace

QByteArray Caller::claimsJson() const
{
    // The compact JSON of the verified claims, handed to PgTransaction along with the role.
    return QJsonDocument(claims).toJson(QJsonDocument::Compact);
}

// Sets the JSON content type itself, so answerBytes does not add a second one.
HttpReply HttpReply::json(int status, const QByteArray &body)
{
    return HttpReply { status,
                       body,
                       { { QByteArrayLiteral("Content-Type"),
                           QByteArrayLiteral("application/json; charset=utf-8") } } };
}

Gateway::Gateway(GatewayConfig config, QObject *parent)
    // Outside a request's transaction the gateway acts as the service role (auth tables, schema
    // reads); each request switches to the caller's role for its own transaction.
    : QAbstractHttpServer(parent), config_(std::move(config)),
      db_(config_.databaseUrl, sessionSetup(config_), config_.dbPoolSize)
{
    // Loads the schema description during construction, so catalog_ is set before any request can
    // ask for it.
    catalog(true);
    realtime_ = std::make_unique<Realtime>(*this);
}

Gateway::~Gateway()
{
    // Jobs still running use the members destroyed below.
    db_.drain();
}

// Copies the configured HTTP limits into the front server and gives it the realtime path for
// upgrades. On a failed listen the server is deleted and false returned, leaving port_ at 0. On
// success the bound port is read back, so a configured port of 0 reports the port the system
// picked. bind then lets QAbstractHttpServer send that server's requests to handleRequest.
bool Gateway::listen()
{
    HttpLimits limits;
    limits.maxRequestLineBytes = config_.maxRequestLineBytes;
    limits.maxHeaderBytes = config_.maxHeaderBytes;
    limits.maxBodyBytes = config_.maxBodyBytes;
    limits.requestTimeout = config_.requestTimeout;
    limits.idleTimeout = config_.idleTimeout;
    limits.upgradePath = kRealtimePath.toLatin1();
    auto *server = new FrontServer(limits, this);
    if (!server->listen(config_.bindAddress, config_.port)) {
        delete server;
        return false;
    }
    port_ = server->serverPort();
    bind(server);
    return true;
}

// The shared_ptr lets a request keep the schema it started with while another thread swaps in a
// fresh one. A reload reads the database before taking the lock, so readers are not held up by the
// schema read; two concurrent reloads leave whichever stores last.
std::shared_ptr<const Catalog> Gateway::catalog(bool reload)
{
    if (reload) {
        auto fresh = std::make_shared<Catalog>();
        fresh->load(db_);
        QMutexLocker lock(&catalogMutex_);
        catalog_ = std::move(fresh);
    }
    QMutexLocker lock(&catalogMutex_);
    return catalog_;
}

// Only three roles pass. anon and service_role need just a valid signature and unexpired token;
// authenticated also needs its session live in auth.sessions. Any other role, or a token verifyJwt
// rejects, gives nothing.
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

// Ids are compared as text, so a malformed id matches no row instead of failing a cast. A session
// with no not_after never ends by time. The query uses db_.exec, not a request's transaction.
bool Gateway::sessionLive(const QString &sessionId, const QString &userId)
{
    return db_.exec(QStringLiteral("SELECT 1 FROM auth.sessions WHERE id::text = $1 AND user_id::text = $2 "
                                   "AND (not_after IS NULL OR not_after > now())"),
                    { sessionId, userId })
               .rows()
        > 0;
}

// Two tokens are involved. The apikey header must verify as anon or service_role; a user's token
// is refused as a key. A bearer token in Authorization, when bearerToken finds one, then replaces
// the key as the caller, so an anon key alone makes an anonymous caller.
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
    // Header names are lower-cased so HttpRequest::header can look them up with lower-case
    // literals.
    for (const auto &[name, value] : raw.headers())
        request.headers.insert(name.toLower(), value);
    request.body = raw.body();
    request.peer = socket->peerAddress();

    // A websocket upgrade on the realtime path is handed to newWebSocketConnection by leaving
    // the answer unwritten (the front lets upgrades through on this path only).
    if (request.path == kRealtimePath && request.header("upgrade").toLower() == "websocket")
        return true;

    // Returning false for a socket without an HttpConnection makes QAbstractHttpServer call
    // missingHandler.
    HttpConnection *connection = HttpConnection::of(socket);
    if (!connection)
        return false;
    // Each return below fills this slot once, either at once or later from the pool's result.
    const quint64 slot = connection->reserveAnswer();
    // The client's Connection: close travels with its answer; the overload answer closes the
    // connection either way.
    const bool close = request.header("connection").toLower() == "close";
    if (request.path == kRealtimePath) {
        const QByteArray body = QByteArrayLiteral("{\"message\":\"Upgrade Required\"}");
        connection->fillAnswer(slot, answerBytes(HttpReply::json(426, body), false), close);
        return true;
    }
    // The limit counts requests handed to the pool and not yet answered, including heavy reads
    // parked in heavyWaiting_. Past it the client gets 503 and the connection is closed.
    if (queued_ >= config_.maxQueuedRequests) {
        connection->fillAnswer(
            slot, HttpConnection::errorAnswer(503, QStringLiteral("The server is busy; try again shortly")),
            true);
        return true;
    }

    ++queued_;
    // The heavy flag is fixed here and carried into both lambdas, so finished releases the counter
    // that submit took.
    const bool heavy = isHeavy(request);
    QPointer<HttpConnection> target(connection);
    submit(
        [this, request = std::move(request), target, slot, close, heavy] {
            // dispatch and answerBytes run on a pool worker; only the finished bytes cross back to
            // the gateway's thread.
            const QByteArray bytes = answerBytes(dispatch(request), request.method == "HEAD");
            // Back on the event loop: the connection may have gone meanwhile.
            QMetaObject::invokeMethod(
                this,
                [this, target, slot, bytes, close, heavy] {
                    // Runs even when the connection has gone, so the counters and the heavy queue
                    // move on regardless.
                    finished(heavy);
                    if (target)
                        target->fillAnswer(slot, bytes, close);
                },
                Qt::QueuedConnection);
        },
        heavy);
    return true;
}

// Heavy work may use half the workers, rounded down but at least one. With 5 workers, 2 heavy
// reads run, and a third waits in heavyWaiting_ until finished frees a share.
void Gateway::submit(std::function<void()> work, bool heavy)
{
    if (heavy) {
        if (heavyRunning_ >= std::max(1, db_.workers() / 2)) {
            heavyWaiting_.push_back(std::move(work));
            return;
        }
        ++heavyRunning_;
    }
    // Cheap requests overtake queued heavy ones.
    db_.run(std::move(work), heavy ? 0 : 1);
}

// Runs once per submitted request, on the gateway's thread. A parked heavy job goes back through
// submit, which counts it as running again; the share freed just above lets it start at once.
void Gateway::finished(bool heavy)
{
    --queued_;
    if (!heavy)
        return;
    --heavyRunning_;
    if (!heavyWaiting_.empty()) {
        auto next = std::move(heavyWaiting_.front());
        heavyWaiting_.pop_front();
        submit(std::move(next), true);
    }
}

// An oversized body is replaced with the 54000 error reply, which is then encoded through the same
// path. Content-Type is added only when the reply has a body and names none, compared
// case-insensitively. HEAD keeps the real status and headers but sends Content-Length 0 and no
// body.
QByteArray Gateway::answerBytes(const HttpReply &reply, bool head) const
{
    if (reply.body.size() > config_.maxResponseBytes) {
        const ApiError e = tooLarge(reply.body.size(), config_.maxResponseBytes);
        return answerBytes(HttpReply::json(e.status, restError(e)), head);
    }
    QByteArray out = HttpConnection::statusLine(reply.status);
    bool hasType = false;
    for (const auto &[name, value] : reply.headers) {
        hasType = hasType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        out += name + ": " + value + "\r\n";
    }
    if (!hasType && !reply.body.isEmpty())
        out += "Content-Type: application/json; charset=utf-8\r\n";
    out += "Content-Length: " + QByteArray::number(head ? 0 : reply.body.size()) + "\r\n\r\n";
    if (!head)
        out += reply.body;
    return out;
}

// Reached when handleRequest returns false; answers 404 through Qt's own responder instead of an
// HttpConnection slot.
void Gateway::missingHandler(const QHttpServerRequest &raw, QTcpSocket *socket)
{
    makeResponder(raw, socket)
        .write(QByteArrayLiteral("{\"message\":\"not found\"}"), "application/json",
               QHttpServerResponder::StatusCode::NotFound);
}

// Prefixes are tested most specific first, so /rest/v1/rpc/ reaches rpc before the /rest/v1/ test.
// Each handler gets the rest of the path, e.g. /rest/v1/posts gives "posts". OPTIONS gets 204 on
// every path before any key check.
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
        // A PgError that reaches this point unconverted is mapped as for an anonymous caller.
        return HttpReply::json(statusForSqlState(e.sqlState, true), restError(fromPg(e, true)));
    } catch (const std::exception &) {
        // A worker must never let an exception escape: it would end the process.
        return HttpReply::json(
            500, restError(ApiError(500, QStringLiteral("XX000"), QStringLiteral("Internal error"))));
    }
}

// Builds one Statement from RestQuery by method and runs it in the caller's transaction. GET and
// HEAD select; POST inserts and answers 201; PATCH and DELETE answer 204 unless
// return=representation asks for the rows.
HttpReply Gateway::rest(const HttpRequest &request, const QString &table)
{
    const Caller caller = requireApiKey(request);
    const bool anonymous = caller.role == QLatin1String("anon");
    std::shared_ptr<const Catalog> schema = catalog();
    if (!schema->hasTable(table))
        schema = catalog(true); // a table created since start-up
    const RestQuery query(*schema, table, request.query, config_.maxQueryDepth);
    const QStringList prefer = preferences(request);
    const bool returnRows = prefer.contains(QStringLiteral("return=representation"));
    // The object Accept type asks for one object instead of an array; it is checked against the
    // row count after the statement runs.
    const bool single = request.header("accept").contains("application/vnd.pgrst.object+json");

    Statement statement;
    int successStatus = 200;
    if (request.method == "GET" || request.method == "HEAD") {
        statement = query.select();
    } else if (request.method == "POST" || request.method == "PATCH") {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
        // An empty body gives a null document and is refused here too.
        if (parseError.error != QJsonParseError::NoError || doc.isNull())
            throw ApiError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        QStringList columns;
        // columns=a,"b" limits the written columns; surrounding double quotes are stripped, so "b"
        // becomes b.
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
            // A single object is wrapped into a one-element array, so insert always gets an array
            // of rows.
            const QJsonArray rows = doc.isArray() ? doc.array() : QJsonArray { doc.object() };
            for (const QJsonValue &row : rows)
                if (!row.isObject())
                    throw ApiError(400, QStringLiteral("PGRST102"),
                                   QStringLiteral("All rows must be JSON objects"));
            // Without columns=, the list is the union of every row's keys, e.g. [{"a":1},{"b":2}]
            // gives a and b.
            if (columns.isEmpty())
                for (const QJsonValue &row : rows)
                    for (const QString &key : row.toObject().keys())
                        if (!columns.contains(key))
                            columns << key;
            QStringList onConflict;
            const QString conflict =
                request.query.queryItemValue(QStringLiteral("on_conflict"), QUrl::FullyDecoded);
            // on_conflict names the conflict target. Without it, either duplicates preference
            // targets id; only merge-duplicates sets the flag passed to insert.
            if (!conflict.isEmpty())
                onConflict = conflict.split(QLatin1Char(','));
            else if (prefer.contains(QStringLiteral("resolution=merge-duplicates"))
                     || prefer.contains(QStringLiteral("resolution=ignore-duplicates")))
                onConflict = { QStringLiteral("id") };
            // An empty array, or rows that are all {}, leaves no columns and is refused.
            if (columns.isEmpty())
                throw ApiError(400, QStringLiteral("PGRST102"),
                               QStringLiteral("An insert needs at least one column"));
            statement =
                query.insert(QJsonDocument(rows).toJson(QJsonDocument::Compact), columns, onConflict,
                             prefer.contains(QStringLiteral("resolution=merge-duplicates")), returnRows);
            successStatus = 201;
        } else {
            if (!doc.isObject())
                throw ApiError(400, QStringLiteral("PGRST102"),
                               QStringLiteral("An update takes one JSON object"));
            // PATCH defaults to the keys of its one object, and the raw body is passed on, not the
            // parsed document.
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
        // A read's size is checked where the rows are: an answer over the cap never leaves the
        // database. Written rows are bounded by the request body already.
        const bool read = request.method == "GET" || request.method == "HEAD";
        // Column 0 holds the JSON only when it fits the cap, otherwise NULL; column 1 is the row
        // count and column 2 the full size. With a 1000-byte cap and 1500 bytes of JSON, the row
        // carries NULL, and tooLarge reports 1500.
        const QString sql = read
            ? QStringLiteral("SELECT CASE WHEN octet_length(c.j) <= %1 THEN c.j END, c.n, octet_length(c.j) "
                             "FROM (%2) c(j, n)")
                  .arg(QString::number(config_.maxResponseBytes), statement.sql)
            : statement.sql;
        const PgResult result = tx.exec(sql, statement.params);
        if (read && result.text(0, 2).toLongLong() > config_.maxResponseBytes)
            throw tooLarge(result.text(0, 2).toLongLong(), config_.maxResponseBytes);
        // Writes are read at the same two columns, so each statement from RestQuery yields its
        // JSON in column 0 and a count in column 1.
        const QByteArray rows = result.value(0, 0);
        const qint64 n = result.text(0, 1).toLongLong();
        QList<QPair<QByteArray, QByteArray>> headers;
        if (prefer.contains(QStringLiteral("count=exact")) && request.method == "GET") {
            const Statement count = query.count();
            const qint64 total = tx.exec(count.sql, count.params).text(0, 0).toLongLong();
            const QByteArray range = n > 0
                ? QByteArray::number(query.offset()) + '-' + QByteArray::number(query.offset() + n - 1)
                : QByteArrayLiteral("*");
            headers.append({ QByteArrayLiteral("Content-Range"), range + '/' + QByteArray::number(total) });
        }
        // Checked before commit, so a write that touches several rows under the object Accept type
        // is never committed.
        if (single && n != 1)
            throw ApiError(406, QStringLiteral("PGRST116"),
                           QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                           QStringLiteral("The result contains %1 rows").arg(n));
        tx.commit();
        HttpReply reply;
        reply.status = successStatus;
        reply.headers = headers;
        // A body goes out for GET and for writes with return=representation; in the single case
        // the one-element array is unwrapped to its object.
        if (request.method == "GET" || returnRows) {
            reply.body = single ? QJsonDocument(QJsonDocument::fromJson(rows).array().first().toObject())
                                      .toJson(QJsonDocument::Compact)
                                : rows;
            reply.headers.append(
                { QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8") });
        }
        if (request.method == "HEAD")
            reply.body.clear();
        return reply;
    } catch (const PgError &e) {
        // Database errors inside the transaction are mapped with the caller's real anonymous flag,
        // not dispatch's default.
        throw fromPg(e, anonymous);
    }
}

// Finds the function, reloading the catalog once if it is absent. Arguments come from the JSON
// body object merged with the query parameters; a query parameter replaces a body key of the same
// name and always arrives as a string.
HttpReply Gateway::rpc(const HttpRequest &request, const QString &function)
{
    const Caller caller = requireApiKey(request);
    const bool anonymous = caller.role == QLatin1String("anon");
    std::shared_ptr<const Catalog> schema = catalog();
    if (!schema->function(function))
        schema = catalog(true);
    const FunctionInfo *fn = schema->function(function);
    if (!fn)
        throw ApiError(
            404, QStringLiteral("PGRST202"),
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
        // A name that is not an identifier or not a declared argument gets the 404 listing every
        // supplied name. Otherwise the name is quoted and its value bound as a parameter, so
        // {"n":3} binds the text 3 for argument n.
        if (!isIdentifier(it.key()) || !fn->argNames.contains(it.key()))
            throw ApiError(404, QStringLiteral("PGRST202"),
                           QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                               .arg(function, args.keys().join(QStringLiteral(", "))));
        named << QStringLiteral("%1 => %2")
                     .arg(quoteIdent(it.key()), bindValue(params, argumentText(it.value())));
    }
    const QString call =
        QStringLiteral("public.%1(%2)").arg(quoteIdent(function), named.join(QStringLiteral(", ")));
    QString sql;
    // The shape follows the catalog: a set is aggregated to a JSON array, '[]' when empty; a row
    // becomes a JSON object; anything else goes through to_json.
    if (fn->returnsSet)
        sql = QStringLiteral("SELECT coalesce(json_agg(r), '[]'::json)::text FROM %1 r").arg(call);
    else if (fn->returnsRow)
        sql = QStringLiteral("SELECT row_to_json(r)::text FROM %1 r").arg(call);
    else
        sql = QStringLiteral("SELECT to_json(%1)::text").arg(call);
    try {
        PgTransaction tx(db_, caller.role, caller.claimsJson());
        // The same cap as REST reads: column 0 is NULL when the JSON is over the cap, and column 1
        // holds its size.
        const PgResult result =
            tx.exec(QStringLiteral("SELECT CASE WHEN octet_length(c.j) <= %1 THEN c.j END, octet_length(c.j) "
                                   "FROM (%2) c(j)")
                        .arg(QString::number(config_.maxResponseBytes), sql),
                    params);
        if (result.rows() > 0 && result.text(0, 1).toLongLong() > config_.maxResponseBytes)
            throw tooLarge(result.text(0, 1).toLongLong(), config_.maxResponseBytes);
        tx.commit();
        // A closed account leaves no files behind: its avatars live outside the database.
        if (function == QLatin1String("delete_account") && !caller.userId.isEmpty()) {
            // Runs after commit through db_.exec, outside the caller's transaction, and removes
            // objects whose names start with the user's id and a slash.
            db_.exec(QStringLiteral(
                         "DELETE FROM storage.objects WHERE bucket_id = 'avatars' AND name LIKE $1 || '/%'"),
                     { caller.userId });
            QDir(QDir(config_.storageDir).filePath(QStringLiteral("avatars/") + caller.userId))
                .removeRecursively();
        }
        // A void function answers 204 with no body; otherwise no row or an SQL NULL becomes the
        // JSON literal null.
        if (fn->returnsVoid)
            return HttpReply::empty(204);
        return HttpReply::json(
            200, result.rows() == 0 || result.isNull(0, 0) ? QByteArrayLiteral("null") : result.value(0, 0));
    } catch (const PgError &e) {
        throw fromPg(e, anonymous);
    }
}

} // namespace menvo::gateway
