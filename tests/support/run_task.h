#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::test {

// Runs a coroutine to completion from a test, spinning the event loop, and hands back its value
// or rethrows its exception. A coroutine that never ends throws std::runtime_error after the
// timeout instead of blocking the suite.
template<typename T> T runTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    // Shared with the coroutine so a timed-out run never writes into a finished stack frame.
    struct State
    {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    auto wrapper = [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<void> {
        try {
            s->value.emplace(co_await std::move(t));
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    };
    auto running = wrapper(std::move(task), state);
    QDeadlineTimer deadline(timeoutMs);
    while (!state->done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!state->done)
        throw std::runtime_error("coroutine did not finish in time");
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(*state->value);
}

inline void runTask(QCoro::Task<void> task, int timeoutMs = 10000)
{
    auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    runTask<bool>(wrapped(std::move(task)), timeoutMs);
}

} // namespace menvo::test
