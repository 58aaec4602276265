#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

struct pg_conn;
struct pg_result;

namespace menvo::gateway {

// An error answered by PostgreSQL, with the fields a REST error carries.
class PgError : public std::runtime_error
{
public:
    PgError(QString sqlState, QString message, QString detail = {}, QString hint = {})
        : std::runtime_error(message.toStdString()), sqlState(std::move(sqlState)),
          message(std::move(message)), detail(std::move(detail)), hint(std::move(hint))
    { }
    QString sqlState;
    QString message;
    QString detail;
    QString hint;
};

// Result rows as text (NULL = a null optional), columns in statement order.
class PgResult
{
public:
    explicit PgResult(pg_result *result);
    ~PgResult();
    PgResult(PgResult &&other) noexcept;
    PgResult &operator=(PgResult &&other) noexcept;
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;

    int rows() const;
    int columns() const;
    QString columnName(int column) const;
    bool isNull(int row, int column) const;
    QByteArray value(int row, int column) const;
    QString text(int row, int column) const { return QString::fromUtf8(value(row, column)); }
    qint64 affected() const;

private:
    pg_result *result_;
};

// One blocking libpq connection. Every value travels as a bound text parameter. A connection found
// broken between transactions (the server restarted) is opened again and the statement retried
// once; inside a transaction the failure is the caller's to see.
class PgConnection
{
public:
    enum class Open
    {
        Now,
        OnFirstUse
    };
    // `onConnect` runs after every (re)connection, e.g. to set the session's default role.
    explicit PgConnection(const QString &conninfo, QString onConnect = {}, Open open = Open::Now);
    ~PgConnection();

    // Params: a null optional binds SQL NULL.
    PgResult exec(const QString &sql, const QList<std::optional<QString>> &params = {});
    void execScript(const QString &sql);
    bool isOk() const;
    // Re-establishes a broken connection.
    void ensureOpen();
    // Drops the connection; the next statement opens a new one.
    void close();
    pg_conn *raw() const { return conn_; }
    int socket() const;

private:
    template<typename Run> pg_result *withRetry(Run run);

    QString conninfo_;
    QString onConnect_;
    pg_conn *conn_ = nullptr;
};

// Runs the statements of one request in a transaction as the given role with the caller's claims
// visible to row-level security and auth.uid().
class PgPool;

class PgTransaction
{
public:
    PgTransaction(PgConnection &conn, const QString &role, const QByteArray &claimsJson);
    // On the calling thread's connection of the pool.
    PgTransaction(PgPool &pool, const QString &role, const QByteArray &claimsJson);
    ~PgTransaction(); // rolls back unless committed
    PgResult exec(const QString &sql, const QList<std::optional<QString>> &params = {});
    void commit();

private:
    PgConnection &conn_;
    bool open_ = true;
};

QString quoteIdent(const QString &name);

} // namespace menvo::gateway
