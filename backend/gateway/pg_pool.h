#pragma once

#include "pg.h"

#include <QMutex>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <vector>

namespace menvo::gateway {

// The gateway's database connections: one for the event loop's own short statements (token
// checks, realtime joins, catalogue loads) and one per worker thread, so a slow statement holds
// its worker and nothing else. Code that runs SQL asks for the calling thread's connection and
// never shares one between threads.
class PgPool
{
public:
    // `workers` threads, each opening its connection on first use.
    PgPool(const QString &conninfo, const QString &onConnect, int workers);
    ~PgPool(); // waits for running jobs
    PgPool(const PgPool &) = delete;
    PgPool &operator=(const PgPool &) = delete;

    // The connection of the calling thread: a worker's own, else the event loop's.
    PgConnection &current();
    // Code written against one connection keeps working: it gets the calling thread's.
    operator PgConnection &() { return current(); }
    PgResult exec(const QString &sql, const QList<std::optional<QString>> &params = {})
    {
        return current().exec(sql, params);
    }
    void execScript(const QString &sql) { current().execScript(sql); }

    // Runs `job` on a worker thread; a higher `priority` runs before queued lower ones. The job
    // must not throw.
    void run(std::function<void()> job, int priority = 0);
    int workers() const { return threads_.maxThreadCount(); }
    // Waits until every queued and running job has finished.
    void drain() { threads_.waitForDone(); }

private:
    std::unique_ptr<PgConnection> lease();
    void giveBack(std::unique_ptr<PgConnection> connection);

    QString conninfo_;
    QString onConnect_;
    PgConnection control_;
    QMutex mutex_;
    std::vector<std::unique_ptr<PgConnection>> idle_;
    QThreadPool threads_;
};

} // namespace menvo::gateway
