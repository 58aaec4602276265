#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <functional>
#include <memory>

namespace menvo::sync {

// A running timer. Destroying the handle stops it; a handle may be destroyed from inside its
// own callback.
class Timer
{
public:
    virtual ~Timer() = default;
};

// The engine's only source of time: the current instant and timers. Tests substitute a clock
// whose time moves only when the test advances it.
class Clock
{
public:
    virtual ~Clock() = default;

    virtual qint64 nowMs() const = 0;
    // Calls `callback` after `ms` milliseconds, and then every `ms` milliseconds when
    // `repeating` is set, until the returned handle is destroyed.
    virtual std::unique_ptr<Timer> startTimer(qint64 ms, bool repeating, std::function<void()> callback) = 0;

    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs(), QTimeZone::utc()); }
    std::unique_ptr<Timer> singleShot(qint64 ms, std::function<void()> callback)
    {
        return startTimer(ms, false, std::move(callback));
    }
    std::unique_ptr<Timer> repeating(qint64 ms, std::function<void()> callback)
    {
        return startTimer(ms, true, std::move(callback));
    }
};

// Wall time and QTimer, on the thread that creates the timers.
class QtClock final : public Clock
{
public:
    qint64 nowMs() const override;
    std::unique_ptr<Timer> startTimer(qint64 ms, bool repeating, std::function<void()> callback) override;

    static QtClock &instance();
};

} // namespace menvo::sync
