/*
 * Wraps libpq for the gateway: blocking connections that reopen themselves, owned results, and
 * per-request transactions run under a database role. PgConnection runs each statement through
 * withRetry, which reconnects once when a connection was lost between transactions, and turns any
 * failed result into a PgError built by errorOf. PgResult takes ownership of a libpq result and
 * frees it exactly once. PgTransaction issues BEGIN and SET LOCAL ROLE, publishes the caller's
 * claims for that transaction only, and rolls back on destruction unless commit ran.
 */
#include "pg.h"

#include <libpq-fe.h>
#include <vector>

namespace menvo::gateway {

namespace {

PgError errorOf(const PGresult *res, pg_conn *conn)
{
    auto field = [res](int code) {
        const char *v = res ? PQresultErrorField(res, code) : nullptr;
        return v ? QString::fromUtf8(v) : QString();
    };
    // With no result, or one without diagnostic fields, the message falls back to the connection's
    // error text and the state to 08006.
    QString state = field(PG_DIAG_SQLSTATE);
    QString message = field(PG_DIAG_MESSAGE_PRIMARY);
    if (message.isEmpty())
        message = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    if (state.isEmpty())
        state = QStringLiteral("08006"); // connection failure
    return PgError(state, message, field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT));
}

} // namespace

PgResult::PgResult(pg_result *result) : result_(result) { }

PgResult::~PgResult()
{
    if (result_)
        PQclear(result_);
}

// A moved-from result holds null, so its destructor frees nothing.
PgResult::PgResult(PgResult &&other) noexcept : result_(other.result_)
{
    other.result_ = nullptr;
}

PgResult &PgResult::operator=(PgResult &&other) noexcept
{
    if (this != &other) {
        if (result_)
            PQclear(result_);
        result_ = other.result_;
        other.result_ = nullptr;
    }
    return *this;
}

int PgResult::rows() const
{
    return PQntuples(result_);
}

int PgResult::columns() const
{
    return PQnfields(result_);
}

QString PgResult::columnName(int column) const
{
    return QString::fromUtf8(PQfname(result_, column));
}

bool PgResult::isNull(int row, int column) const
{
    return PQgetisnull(result_, row, column) != 0;
}

QByteArray PgResult::value(int row, int column) const
{
    // The length is passed so a value keeps any embedded zero bytes.
    return QByteArray(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
}

qint64 PgResult::affected() const
{
    const char *n = PQcmdTuples(result_);
    // PQcmdTuples gives an empty string for commands that report no row count, which becomes 0.
    return n && *n ? QByteArray(n).toLongLong() : 0;
}

PgConnection::PgConnection(const QString &conninfo, QString onConnect, Open open)
    : conninfo_(conninfo), onConnect_(std::move(onConnect))
{
    if (open == Open::Now)
        ensureOpen();
}

PgConnection::~PgConnection()
{
    if (conn_)
        PQfinish(conn_);
}

bool PgConnection::isOk() const
{
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

int PgConnection::socket() const
{
    return conn_ ? PQsocket(conn_) : -1;
}

void PgConnection::close()
{
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
}

void PgConnection::ensureOpen()
{
    if (isOk())
        return;
    if (conn_)
        PQfinish(conn_);
    // A failed connect is finished and nulled before throwing, so the next call tries afresh.
    conn_ = PQconnectdb(conninfo_.toUtf8().constData());
    if (PQstatus(conn_) != CONNECTION_OK) {
        const QString message = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
        PQfinish(conn_);
        conn_ = nullptr;
        throw PgError(QStringLiteral("08001"), message);
    }
    // Runs through withRetry, whose ensureOpen now finds the connection OK and returns at once.
    if (!onConnect_.isEmpty())
        execScript(onConnect_);
}

template<typename Run> PGresult *PgConnection::withRetry(Run run)
{
    ensureOpen();
    // Sampled before running: after a connection lost mid-transaction, a retry would run the
    // statement outside the transaction the caller began.
    const bool betweenTransactions = PQtransactionStatus(conn_) == PQTRANS_IDLE;
    PGresult *res = run();
    const ExecStatusType status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && betweenTransactions
        && PQstatus(conn_) == CONNECTION_BAD) {
        PQclear(res);
        ensureOpen();
        res = run();
    }
    return res;
}

PgResult PgConnection::exec(const QString &sql, const QList<std::optional<QString>> &params)
{
    std::vector<QByteArray> storage;
    std::vector<const char *> values;
    // Reserved up front so push_back never reallocates, which keeps the constData pointers stored
    // in values valid.
    storage.reserve(std::size_t(params.size()));
    for (const auto &p : params) {
        if (p) {
            storage.push_back(p->toUtf8());
            values.push_back(storage.back().constData());
        } else {
            values.push_back(nullptr);
        }
    }
    const QByteArray text = sql.toUtf8();
    PGresult *res = withRetry([&] {
        // Parameter types are left to the server; values are sent as text and results come back as
        // text.
        return PQexecParams(conn_, text.constData(), int(values.size()), nullptr, values.data(), nullptr,
                            nullptr, 0);
    });
    const ExecStatusType status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        PgError error = errorOf(res, conn_);
        PQclear(res);
        throw error;
    }
    return PgResult(res);
}

void PgConnection::execScript(const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    // PQexec accepts several statements in one string, which the transaction's combined BEGIN and
    // SET LOCAL ROLE relies on.
    PGresult *res = withRetry([&] { return PQexec(conn_, text.constData()); });
    const ExecStatusType status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        PgError error = errorOf(res, conn_);
        PQclear(res);
        throw error;
    }
    PQclear(res);
}

PgTransaction::PgTransaction(PgConnection &conn, const QString &role, const QByteArray &claimsJson)
    : conn_(conn)
{
    static const QStringList roles { QStringLiteral("anon"), QStringLiteral("authenticated"),
                                     QStringLiteral("service_role") };
    // The role is spliced into the SQL text, so only these three known names get that far.
    if (!roles.contains(role))
        throw PgError(QStringLiteral("42501"), QStringLiteral("unknown role"));
    try {
        conn_.execScript(QStringLiteral("BEGIN; SET LOCAL ROLE %1").arg(role));
        // The third argument, true, makes the setting local, so it ends with the transaction.
        conn_.exec(QStringLiteral("SELECT set_config('request.jwt.claims', $1, true)"),
                   { QString::fromUtf8(claimsJson) });
    } catch (...) {
        // The destructor of a half-built object does not run: close the transaction here, or the
        // shared connection would stay in an aborted one.
        try {
            conn_.execScript(QStringLiteral("ROLLBACK"));
        } catch (...) {
            // A broken connection has no transaction left to close.
        }
        throw;
    }
}

PgTransaction::~PgTransaction()
{
    if (open_) {
        try {
            conn_.execScript(QStringLiteral("ROLLBACK"));
        } catch (...) {
            // A broken connection rolls back by itself.
        }
    }
}

PgResult PgTransaction::exec(const QString &sql, const QList<std::optional<QString>> &params)
{
    return conn_.exec(sql, params);
}

void PgTransaction::commit()
{
    // If COMMIT throws, open_ stays true and the destructor still attempts a ROLLBACK.
    conn_.execScript(QStringLiteral("COMMIT"));
    open_ = false;
}

QString quoteIdent(const QString &name)
{
    QString escaped = name;
    // Example: a"b becomes "a""b".
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace menvo::gateway
