#pragma once

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

namespace menvo::host {

// Every reader of the time goes through a Clock so tests can move time by hand.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    virtual QTimeZone timeZone() const = 0;

    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
    qint64 nowSeconds() const { return now().toSecsSinceEpoch(); }
    QDate localDate() const { return now().toTimeZone(timeZone()).date(); }
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    QTimeZone timeZone() const override { return QTimeZone::systemTimeZone(); }

    static SystemClock &instance();
};

} // namespace menvo::host
