#include "pg_pool.h"

#include <QMutexLocker>

namespace menvo::gateway {

namespace {

// The connection a worker holds while it runs a job; empty on every other thread.
thread_local PgConnection *tLeased = nullptr;

} // namespace

PgPool::PgPool(const QString &conninfo, const QString &onConnect, int workers)
    : conninfo_(conninfo), onConnect_(onConnect), control_(conninfo, onConnect)
{
    threads_.setMaxThreadCount(std::max(1, workers));
    // Workers keep their threads (and so the pool keeps its connections warm) for good.
    threads_.setExpiryTimeout(-1);
}

PgPool::~PgPool()
{
    threads_.waitForDone();
}

PgConnection &PgPool::current()
{
    return tLeased ? *tLeased : control_;
}

std::unique_ptr<PgConnection> PgPool::lease()
{
    QMutexLocker lock(&mutex_);
    if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return connection;
    }
    // Never more connections than workers: each running job holds one.
    return std::make_unique<PgConnection>(conninfo_, onConnect_, PgConnection::Open::OnFirstUse);
}

void PgPool::giveBack(std::unique_ptr<PgConnection> connection)
{
    QMutexLocker lock(&mutex_);
    idle_.push_back(std::move(connection));
}

void PgPool::run(std::function<void()> job, int priority)
{
    threads_.start(
        [this, job = std::move(job)] {
            std::unique_ptr<PgConnection> connection = lease();
            tLeased = connection.get();
            job();
            tLeased = nullptr;
            giveBack(std::move(connection));
        },
        priority);
}

PgTransaction::PgTransaction(PgPool &pool, const QString &role, const QByteArray &claimsJson)
    : PgTransaction(pool.current(), role, claimsJson)
{ }

} // namespace menvo::gateway
