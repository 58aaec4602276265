/*
 * Provides a host::Clock whose time and zone change only through set, the advance calls and
 * setTimeZone. By default it starts at 09:30 UTC on 2 March 2026, the same instant as kNow in the
 * triage tests.
 */
#pragma once

#include "host/clock.h"

namespace menvo::test {

// A clock that only moves when the test moves it.
class FakeClock final : public host::Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc()),
                       QTimeZone zone = QTimeZone::utc())
        : now_(std::move(start)), zone_(std::move(zone))
    { }

    QDateTime now() const override { return now_; }
    QTimeZone timeZone() const override { return zone_; }

    void set(const QDateTime &t) { now_ = t; }
    // Both advance calls add to the current value, so the start instant's zone is kept.
    void advanceMs(qint64 ms) { now_ = now_.addMSecs(ms); }
    void advanceSeconds(qint64 s) { now_ = now_.addSecs(s); }
    void setTimeZone(const QTimeZone &zone) { zone_ = zone; }

private:
    QDateTime now_;
    QTimeZone zone_;
};

} // namespace menvo::test
