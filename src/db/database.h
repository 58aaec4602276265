#pragma once

#include "db/connection.h"
#include "db/db_error.h"
#include "host/migrations.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <type_traits>

namespace menvo::db {

// One database file behind one connection on its own thread. Calls run one at a time in arrival
// order; each is atomic on its own. `transaction` runs a function on the database thread inside
// BEGIN IMMEDIATE … COMMIT (ROLLBACK when it throws), for bulk work and read-check-write steps.
// When even the ROLLBACK fails, the connection is closed (which rolls the transaction back) and a
// fresh one takes its place, so no later statement runs inside the failed transaction.
class Database
{
public:
    explicit Database(QString path);
    ~Database();

    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const QString &path() const { return path_; }

    // Opens the file and applies pending migrations. Answers the error text, empty on success.
    // Only the first call does the work; every later call reports the same outcome.
    QFuture<QString> load(QList<host::Migration> migrations);

    QCoro::Task<ExecResult> execute(QString sql, QVariantList params = {});
    QCoro::Task<Rows> select(QString sql, QVariantList params = {});

    template<typename F> auto run(F fn) -> QCoro::Task<std::invoke_result_t<F &, Connection &>>;
    template<typename F> auto transaction(F fn) -> QCoro::Task<std::invoke_result_t<F &, Connection &>>;

    // Runs on the database thread before each statement (see Connection::setStatementHook).
    void setStatementHook(Connection::StatementHook hook);

private:
    template<typename R> struct Outcome
    {
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value {};
        std::exception_ptr error;
    };

    Connection &connection();
    // Closes the connection and opens the file anew; on the database thread only. A failure to
    // reopen leaves no connection, and every later call fails with that error.
    void replaceConnection() noexcept;

    QString path_;
    QThreadPool pool_;
    std::unique_ptr<Connection> connection_;
    Connection::StatementHook hook_;
    QString loadError_;
    std::optional<QFuture<QString>> loading_;
};

template<typename F> auto Database::run(F fn) -> QCoro::Task<std::invoke_result_t<F &, Connection &>>
{
    using R = std::invoke_result_t<F &, Connection &>;
    QFuture<Outcome<R>> future = QtConcurrent::run(&pool_, [this, fn = std::move(fn)]() mutable {
        Outcome<R> out;
        try {
            if constexpr (std::is_void_v<R>) {
                fn(connection());
                out.value = true;
            } else {
                out.value.emplace(fn(connection()));
            }
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
    Outcome<R> out = co_await future;
    if (out.error)
        std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*out.value);
}

template<typename F> auto Database::transaction(F fn) -> QCoro::Task<std::invoke_result_t<F &, Connection &>>
{
    using R = std::invoke_result_t<F &, Connection &>;
    return run([this, fn = std::move(fn)](Connection &c) mutable -> R {
        c.execute(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            if constexpr (std::is_void_v<R>) {
                fn(c);
                c.execute(QStringLiteral("COMMIT"));
            } else {
                R result = fn(c);
                c.execute(QStringLiteral("COMMIT"));
                return result;
            }
        } catch (...) {
            try {
                c.execute(QStringLiteral("ROLLBACK"));
            } catch (...) {
                // Left open, the transaction would swallow every later statement of this
                // connection. The failure that got us here is still the one worth reporting.
                replaceConnection();
            }
            throw;
        }
    });
}

} // namespace menvo::db
