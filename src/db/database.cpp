/*
 * Database keeps its single Connection on a one-thread pool. load opens and migrates the file once
 * on that thread. execute, select, run and transaction queue their work behind whatever came
 * earlier. replaceConnection and setStatementHook touch connection_ and hook_ only from that same
 * thread.
 */
#include "db/database.h"

#include "db/migration_runner.h"

namespace menvo::db {

Database::Database(QString path) : path_(std::move(path))
{
    // One long-lived worker: statements run strictly one after another, in arrival order.
    pool_.setMaxThreadCount(1);
    // With no expiry the worker thread never exits, so the connection is always used from the same
    // thread.
    pool_.setExpiryTimeout(-1);
}

Database::~Database()
{
    // Waits so that no queued task touches this object after it is destroyed.
    pool_.waitForDone();
}

QFuture<QString> Database::load(QList<host::Migration> migrations)
{
    // Later calls get the first future even when they pass different migrations.
    if (!loading_) {
        loading_ = QtConcurrent::run(&pool_, [this, migrations = std::move(migrations)]() -> QString {
            try {
                auto opened = std::make_unique<Connection>(path_);
                runMigrations(*opened, migrations);
                // Assigned only after migrations succeed, so a failed load leaves no connection
                // and connection() reports loadError_.
                connection_ = std::move(opened);
            } catch (const std::exception &e) {
                loadError_ = QString::fromUtf8(e.what());
            }
            return loadError_;
        });
    }
    return *loading_;
}

Connection &Database::connection()
{
    if (!connection_)
        throw DbError(loadError_.isEmpty() ? QStringLiteral("the database is not loaded") : loadError_);
    return *connection_;
}

QCoro::Task<ExecResult> Database::execute(QString sql, QVariantList params)
{
    return run(
        [sql = std::move(sql), params = std::move(params)](Connection &c) { return c.execute(sql, params); });
}

QCoro::Task<Rows> Database::select(QString sql, QVariantList params)
{
    return run(
        [sql = std::move(sql), params = std::move(params)](Connection &c) { return c.select(sql, params); });
}

void Database::replaceConnection() noexcept
{
    // Closing a connection rolls back the transaction it has open.
    connection_.reset();
    try {
        auto fresh = std::make_unique<Connection>(path_);
        // The new connection keeps the current statement hook.
        fresh->setStatementHook(hook_);
        connection_ = std::move(fresh);
    } catch (const std::exception &e) {
        loadError_ = QString::fromUtf8(e.what());
    }
}

void Database::setStatementHook(Connection::StatementHook hook)
{
    // Set on the database thread so that it cannot race a running statement. The wait blocks the
    // caller until earlier queued work is done.
    QFuture<void> done = QtConcurrent::run(&pool_, [this, hook = std::move(hook)]() mutable {
        hook_ = std::move(hook);
        if (connection_)
            connection_->setStatementHook(hook_);
    });
    done.waitForFinished();
}

} // namespace menvo::db
