#pragma once

// For targets whose code under test answers through Qt's event loop (sockets, the database
// thread): turns the loop until a condition holds.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <functional>

namespace menvo::fuzz {

// Turns the event loop until `done` holds; false when `timeoutMs` passed first.
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick; // wakes the wait below now and then, so the deadline is seen
    tick.start(50);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace menvo::fuzz
