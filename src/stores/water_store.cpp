/*
 * Reads a patient's daily water totals for the days ending on a date and publishes them as state,
 * signalling changed() at each step. Each loadRecent takes a ticket from loads_, so only the
 * newest request writes state. reset invalidates tickets, so a load still awaiting the database
 * drops its result.
 */
#include "stores/water_store.h"

#include "db/local_database.h"
#include "stores/user_errors.h"

#include <QDate>
#include <cmath>

namespace menvo::stores {

QStringList datesEndingOn(const QString &endDate, int count)
{
    const QDate end = QDate::fromString(endDate, Qt::ISODate);
    QStringList dates;
    if (!end.isValid())
        return dates;
    // With count 3 this yields end minus two days, end minus one day, then end. With a count of
    // zero or less the loop never runs and the list is empty.
    for (int back = count - 1; back >= 0; --back)
        dates << end.addDays(-back).toString(Qt::ISODate);
    return dates;
}

WaterStore::WaterStore(Services services, QObject *parent) : QObject(parent), s_(services) { }

QCoro::Task<void> WaterStore::loadRecent(QString clientId, QString endDate, int count)
{
    const LatestLoad::Ticket ticket = loads_.begin();
    state_.requestId = ticket;
    state_.isLoading = true;
    Q_EMIT changed();
    const QStringList dates = datesEndingOn(endDate, count);
    QList<QPair<QString, double>> totals;
    try {
        if (dates.isEmpty())
            throw std::invalid_argument("not a date: " + endDate.toStdString());
        QCoro::Task<QList<QPair<QString, double>>> reading =
            s_.local.readWaterTotals(clientId, dates.first(), dates.last());
        totals = co_await std::move(reading);
    } catch (...) {
        if (loads_.isCurrent(ticket)) {
            state_.clientId = clientId;
            state_.endDate = endDate;
            state_.days.clear();
            state_.loaded = false;
            state_.error = userMessage(std::current_exception());
            state_.isLoading = false;
            Q_EMIT changed();
        }
        // The failure is rethrown after the state is written, so the caller still sees it. A
        // request that is no longer current rethrows without touching state.
        throw;
    }
    if (!loads_.isCurrent(ticket))
        co_return;
    QList<WaterDay> days;
    for (const QString &date : dates)
        days.append({ date, 0 });
    for (const auto &[date, total] : totals) {
        const qsizetype at = dates.indexOf(date);
        // Totals whose date is not in the list, or that are not finite, are skipped. A date that
        // appears several times in totals adds up.
        if (at >= 0 && std::isfinite(total))
            days[at].totalMl += total;
    }
    state_.clientId = clientId;
    state_.endDate = endDate;
    state_.days = std::move(days);
    state_.loaded = true;
    state_.isLoading = false;
    state_.error.reset();
    Q_EMIT changed();
}

void WaterStore::reset()
{
    loads_.invalidate();
    state_ = State {};
    Q_EMIT changed();
}

} // namespace menvo::stores
