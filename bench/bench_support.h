#pragma once

// What the screen benchmarks share: the statements a run sends, caught on the database thread;
// a figure printed beside its bare-SQL baseline; the address of a backend nothing answers at.

#include "backend/supabase_client.h"
#include "db/database.h"
#include "large_seed.h"
#include "seeded_database.h"
#include "support/run_task.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace menvo::bench {

// The large plan shape and then `extra`, in one transaction; prints how long it took. False when
// the database could not be set up.
inline bool seedLargePlans(SeededDatabase &seeded, std::span<const char *const> extra = {})
{
    std::vector<const char *> statements(std::begin(kLargePlanSeed), std::end(kLargePlanSeed));
    statements.insert(statements.end(), extra.begin(), extra.end());
    const double seconds = seeded.seed(statements);
    if (seconds < 0)
        return false;
    std::printf("seeded in %.1f s (on disk: %s)\n", seconds, qPrintable(seeded.path()));
    return true;
}

// The SQL of every statement the database runs between start() and stop().
class StatementCapture
{
public:
    explicit StatementCapture(db::Database &database)
    {
        test::runTask(database.run([state = state_](db::Connection &c) {
            c.setStatementHook([state](const QString &sql) {
                const std::lock_guard<std::mutex> hold(state->lock);
                if (state->on)
                    state->statements << sql;
            });
        }));
    }

    void start()
    {
        const std::lock_guard<std::mutex> hold(state_->lock);
        state_->statements.clear();
        state_->on = true;
    }
    QStringList stop()
    {
        const std::lock_guard<std::mutex> hold(state_->lock);
        state_->on = false;
        return state_->statements;
    }

private:
    struct State
    {
        std::mutex lock;
        QStringList statements;
        bool on = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// "<what>  <median> ms | bare SQL <median> ms | ratio | goal … met/missed".
inline void reportAgainstBare(const char *what, const std::vector<qint64> &ns,
                              const std::vector<qint64> &baseline, double goalMs)
{
    const double m = medianNs(ns) / 1e6, b = medianNs(baseline) / 1e6;
    std::printf("%-44s %8.2f ms | bare SQL %7.2f ms | ratio %5.1fx | goal %3.0f ms %s\n", what, m, b,
                b > 0 ? m / b : 0.0, goalMs, m <= goalMs ? "met" : "missed");
}

// Runs the event loop until `ready` holds, looking again at each `signal` of `sender`; false
// when it still does not after `timeoutMs`.
template<typename Sender, typename Signal>
bool waitUntil(Sender *sender, Signal signal, const std::function<bool()> &ready, int timeoutMs = 10000)
{
    if (ready())
        return true;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(sender, signal, &loop, [&loop, &ready] {
        if (ready())
            loop.quit();
    });
    timeout.start(timeoutMs);
    loop.exec();
    return ready();
}

// A backend address nothing listens at: every call fails at once, as offline.
inline backend::ClientOptions unreachableBackend()
{
    backend::ClientOptions options;
    options.url = QUrl(QStringLiteral("http://127.0.0.1:9"));
    options.anonKey = QStringLiteral("anon");
    return options;
}

} // namespace menvo::bench
