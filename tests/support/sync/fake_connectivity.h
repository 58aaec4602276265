/*
 * Stands in for the platform's connectivity source. fetch() reports a copy of `state`, and set()
 * pushes changes to every subscriber. failFetch makes fetch() throw, and `fetches` shows how often
 * it was asked.
 */
#pragma once

#include "sync/sync_interfaces.h"

#include <map>
#include <stdexcept>

namespace menvo::test::sync {

class FakeConnectivity final : public menvo::sync::Connectivity
{
public:
    QCoro::Task<menvo::sync::ConnectivityState> fetch() override
    {
        ++fetches;
        if (failFetch)
            throw std::runtime_error("connectivity query failed");
        // A copy: QCoro moves from an lvalue handed to co_return.
        menvo::sync::ConnectivityState answer = state;
        co_return answer;
    }

    std::function<void()> subscribe(std::function<void(menvo::sync::ConnectivityState)> listener) override
    {
        const int id = nextId_++;
        listeners_.emplace(id, std::move(listener));
        // The returned function unsubscribes by id and captures this, so it must run before the
        // fake is destroyed.
        return [this, id] { listeners_.erase(id); };
    }

    // Changes the state and tells every listener, as the platform would.
    void set(menvo::sync::ConnectivityState next)
    {
        state = next;
        // Iterates a copy so a listener that unsubscribes during the call does not break the loop.
        const auto listeners = listeners_;
        for (const auto &l : listeners)
            l.second(next);
    }
    void goOnline() { set({ true, true }); }
    void goOffline() { set({ false, std::nullopt }); }

    int listenerCount() const { return int(listeners_.size()); }

    menvo::sync::ConnectivityState state { true, true };
    bool failFetch = false;
    int fetches = 0;

private:
    std::map<int, std::function<void(menvo::sync::ConnectivityState)>> listeners_;
    int nextId_ = 0;
};

} // namespace menvo::test::sync
