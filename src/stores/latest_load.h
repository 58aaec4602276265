#pragma once

#include <QtGlobal>

namespace menvo::stores {

// "The latest load wins": every load takes a ticket when it starts and writes its answer only
// while that ticket is still the newest; a reset (sign-out) voids every ticket given out.
class LatestLoad
{
public:
    using Ticket = quint64;

    Ticket begin() { return ++serial_; }
    bool isCurrent(Ticket ticket) const { return ticket == serial_; }
    void invalidate() { ++serial_; }

private:
    quint64 serial_ = 0;
};

} // namespace menvo::stores
