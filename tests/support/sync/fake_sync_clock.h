#pragma once

#include "sync/sync_clock.h"

#include <map>
#include <memory>

namespace menvo::test::sync {

// A clock for the sync engine whose time moves only in advance(); due timers fire in order of
// their due time (then of creation), each at its own instant.
class FakeSyncClock final : public menvo::sync::Clock
{
public:
    explicit FakeSyncClock(qint64 startMs = 1772443800000) : state_(std::make_shared<State>())
    {
        state_->now = startMs;
    }

    qint64 nowMs() const override { return state_->now; }

    std::unique_ptr<menvo::sync::Timer> startTimer(qint64 ms, bool repeating,
                                                   std::function<void()> callback) override
    {
        const quint64 id = state_->nextId++;
        // A repeating timer of 0 ms would fire forever within one advance().
        const qint64 interval = repeating ? std::max<qint64>(1, ms) : std::max<qint64>(0, ms);
        state_->timers.emplace(id,
                               Entry { state_->now + interval, interval, repeating, std::move(callback) });
        return std::make_unique<Handle>(state_, id);
    }

    // Moves time forward by `ms`, firing every timer that falls due on the way.
    void advance(qint64 ms)
    {
        const qint64 target = state_->now + ms;
        for (;;) {
            auto next = state_->timers.end();
            for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it) {
                if (it->second.due <= target
                    && (next == state_->timers.end() || it->second.due < next->second.due))
                    next = it;
            }
            if (next == state_->timers.end())
                break;
            state_->now = std::max(state_->now, next->second.due);
            // Copy: the callback may drop its own handle.
            auto callback = next->second.callback;
            if (next->second.repeating)
                next->second.due += next->second.interval;
            else
                state_->timers.erase(next);
            callback();
        }
        state_->now = std::max(state_->now, target);
    }

    int activeTimers() const { return int(state_->timers.size()); }

private:
    struct Entry
    {
        qint64 due;
        qint64 interval;
        bool repeating;
        std::function<void()> callback;
    };
    struct State
    {
        qint64 now = 0;
        quint64 nextId = 0;
        std::map<quint64, Entry> timers;
    };
    class Handle final : public menvo::sync::Timer
    {
    public:
        Handle(std::weak_ptr<State> state, quint64 id) : state_(std::move(state)), id_(id) { }
        ~Handle() override
        {
            if (auto s = state_.lock())
                s->timers.erase(id_);
        }

    private:
        std::weak_ptr<State> state_;
        quint64 id_;
    };

    std::shared_ptr<State> state_;
};

} // namespace menvo::test::sync
