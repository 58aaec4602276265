#include "sync/sync_clock.h"

#include <QPointer>
#include <QTimer>
#include <limits>

namespace menvo::sync {

namespace {

class QtTimer final : public Timer
{
public:
    QtTimer(qint64 ms, bool repeating, std::function<void()> callback) : timer_(new QTimer)
    {
        timer_->setSingleShot(!repeating);
        timer_->setTimerType(Qt::PreciseTimer);
        // QTimer takes an int; longer waits are not something the engine asks for.
        timer_->setInterval(static_cast<int>(qBound<qint64>(0, ms, qint64(std::numeric_limits<int>::max()))));
        QObject::connect(timer_.data(), &QTimer::timeout, timer_.data(), std::move(callback));
        timer_->start();
    }
    ~QtTimer() override
    {
        // deleteLater: the handle may be dropped by the timer's own callback.
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
        }
    }

private:
    QPointer<QTimer> timer_;
};

} // namespace

qint64 QtClock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::unique_ptr<Timer> QtClock::startTimer(qint64 ms, bool repeating, std::function<void()> callback)
{
    return std::make_unique<QtTimer>(ms, repeating, std::move(callback));
}

QtClock &QtClock::instance()
{
    static QtClock clock;
    return clock;
}

} // namespace menvo::sync
