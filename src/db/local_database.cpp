/*
 * Wraps a shared SQL service and a clock in one database object and runs its one-time bootstrap.
 * The bootstrap keeps schema drift and carries on in a degraded state instead of failing.
 */
#include "db/local_database.h"

#include <QUuid>

namespace menvo::db {

QString newId()
{
    // QUuid::createUuid draws from the system's cryptographic random source.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// records_ gets a callable that goes back through getDatabase, so the record layer uses the same
// handle this object loads.
LocalDatabase::LocalDatabase(SqliteSqlService &sql, host::Clock &clock, QString url)
    : sql_(sql), clock_(clock), url_(std::move(url)), records_([this] { return getDatabase(); }, clock)
{ }

QCoro::Task<std::shared_ptr<Database>> LocalDatabase::getDatabase()
{
    co_return co_await sql_.database(url_);
}

QCoro::Task<bool> LocalDatabase::initializeDatabase()
{
    // Only a completed bootstrap is skipped. A throw leaves bootstrapped_ false, so the next call
    // runs the bootstrap again.
    if (bootstrapped_)
        co_return true;
    try {
        auto bootstrap = [](Connection &c) { return runBootstrap(c); };
        const BootstrapOutcome outcome = co_await withConnection(std::move(bootstrap));
        // A failed hand-off is only logged; the bootstrap still counts as done.
        if (!outcome.handoffError.isEmpty())
            log::error(log::db(), QStringLiteral("professional_clients tombstone hand-off failed:"),
                       outcome.handoffError);
        if (outcome.drift) {
            drift_.emplace(*outcome.drift);
            log::error(log::db(), QStringLiteral("schema drift — continuing degraded:"),
                       drift_->report().message());
        }
    } catch (const std::exception &e) {
        log::error(log::db(), QStringLiteral("initializeDatabase failed:"), e);
        co_return false;
    }
    bootstrapped_ = true;
    co_return true;
}

} // namespace menvo::db
