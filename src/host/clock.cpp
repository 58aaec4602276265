/*
 * Hands out one process-wide SystemClock, built on first use.
 */
#include "host/clock.h"

namespace menvo::host {

SystemClock &SystemClock::instance()
{
    static SystemClock clock;
    return clock;
}

} // namespace menvo::host
