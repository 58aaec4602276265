#pragma once

#include "sync/backend_error.h"
#include "sync/sync_clock.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <vector>

namespace menvo::sync {

// An event that happens once and that any number of coroutines can wait for. Waiters that
// arrive after it happened continue at once. Waiters are resumed in arrival order, from inside
// fire().
class OneShot
{
public:
    bool hasFired() const { return state_->fired; }

    void fire()
    {
        // Keep the state alive while waiters run: one of them may drop the last OneShot.
        auto state = state_;
        if (state->fired)
            return;
        state->fired = true;
        auto waiters = std::move(state->waiters);
        state->waiters.clear();
        for (auto handle : waiters)
            handle.resume();
    }

    auto operator co_await() const noexcept
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->fired; }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            void await_resume() const noexcept { }
        };
        return Awaiter { state_ };
    }

private:
    struct State
    {
        bool fired = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

namespace detail {

template<typename T> struct Race
{
    std::optional<T> value;
    std::exception_ptr error;
    bool timedOut = false;
    OneShot settled;
    std::unique_ptr<Timer> timer;
};

template<> struct Race<void>
{
    std::exception_ptr error;
    bool timedOut = false;
    OneShot settled;
    std::unique_ptr<Timer> timer;
};

template<typename T> QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<Race<T>> race)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            race->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        race->error = std::current_exception();
    }
    if (race->settled.hasFired())
        co_return; // the deadline won; the late result goes nowhere
    race->timer.reset();
    race->settled.fire();
}

} // namespace detail

// Waits for `task` at most `ms` milliseconds. When the bound passes first this throws
// SyncTimeoutError(phase, ms) and leaves `task` running on its own: its late result or error is
// dropped. The task must therefore own (or outlive-safely reference) everything it touches.
template<typename T> QCoro::Task<T> withDeadline(Clock &clock, QCoro::Task<T> task, qint64 ms, QString phase)
{
    auto race = std::make_shared<detail::Race<T>>();
    std::weak_ptr<detail::Race<T>> weak = race;
    race->timer = clock.singleShot(ms, [weak] {
        if (auto r = weak.lock(); r && !r->settled.hasFired()) {
            r->timedOut = true;
            r->settled.fire();
        }
    });
    detail::runInto(std::move(task), race);
    co_await race->settled;
    race->timer.reset();
    if (race->timedOut)
        throw SyncTimeoutError(phase, ms);
    if (race->error)
        std::rethrow_exception(race->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*race->value);
}

} // namespace menvo::sync
