/*
 * Formats a day's food logs and totals and computes patient adherence over two seven-day windows.
 * IntakeStore fills its State from the local database: loadDailyLogs turns each read row into a
 * DailyLog with fromRead and sums the rows with summarize, and loadAdherence reads fourteen days
 * of logged dates and reduces them with adherenceSummary. Each load takes a ticket before its
 * await and writes state and emits changed only if that ticket is still current. reset invalidates
 * both ticket series, so loads still in flight no longer write.
 */
#include "stores/intake_store.h"

#include "db/local_database.h"
#include "host/clock.h"
#include "host/log.h"
#include "stores/food_store.h"
#include "stores/user_errors.h"

#include <QSet>
#include <cmath>

namespace menvo::stores {

namespace {

// Up to two decimals, without trailing zeros ("1.5", "2", "0.33").
QString twoDecimals(double value)
{
    // Rounds to hundredths first, then prints up to 15 significant digits, so 0.3333 becomes 0.33
    // → "0.33" and 2.0 prints "2"; values below 0.005 print "0".
    return QString::number(std::round(value * 100) / 100, 'g', 15);
}

// The serving falls back field by field: a log with a size but no unit takes the size from the log
// and the unit from the food, if a food is present.
DailyLog fromRead(db::DayLogRead read)
{
    DailyLog log;
    // The serving fields must be read before read.log and read.food are moved below, or they would
    // copy moved-from values.
    log.servingSize =
        read.log.servingSize ? read.log.servingSize : (read.food ? read.food->servingSize : std::nullopt);
    log.servingUnit =
        read.log.servingUnit ? read.log.servingUnit : (read.food ? read.food->servingUnit : std::nullopt);
    log.log = std::move(read.log);
    log.food = std::move(read.food);
    return log;
}

} // namespace

QString foodName(const DailyLog &log, const QString &language)
{
    return log.food ? localizedFoodName(*log.food, language) : QString();
}

QString quantityText(const DailyLog &log)
{
    // A missing, NaN or infinite quantity is shown as 1, e.g. "1×".
    const double quantity = log.log.quantity && std::isfinite(*log.log.quantity) ? *log.log.quantity : 1.0;
    QString text = twoDecimals(quantity) + QChar(0x00D7);
    const QString unit = log.servingUnit.value_or(QString()).trimmed();
    // The unit is trimmed, so a blank unit drops the part in parentheses; quantity 1.5 with size
    // 100 and unit "g" gives "1.5× (150 g)".
    if (log.servingSize && std::isfinite(*log.servingSize) && *log.servingSize > 0 && !unit.isEmpty())
        text += QStringLiteral(" (%1 %2)").arg(twoDecimals(quantity * *log.servingSize), unit);
    return text;
}

DailySummary summarize(const QList<DailyLog> &logs)
{
    DailySummary sum;
    for (const DailyLog &l : logs) {
        // Each macro is summed independently, so a log with calories but no protein still adds its
        // calories.
        sum.totalCalories += l.log.calories.value_or(0);
        sum.totalProtein += l.log.protein.value_or(0);
        sum.totalCarbs += l.log.carbs.value_or(0);
        sum.totalFat += l.log.fat.value_or(0);
    }
    return sum;
}

AdherenceSummary adherenceSummary(const QStringList &clientIds,
                                  const QList<QPair<QString, QString>> &loggedDays, const QDate &today)
{
    AdherenceSummary out;
    // A set of ids, so a client listed twice counts once in totalCount.
    const QSet<QString> patients(clientIds.cbegin(), clientIds.cend());
    out.totalCount = int(patients.size());
    // Returning here leaves percent 0 and deltaPoints empty, and keeps percentOf below from
    // dividing by zero.
    if (patients.isEmpty())
        return out;
    // yyyy-mm-dd compares as text in date order.
    const QString todayText = today.toString(Qt::ISODate);
    // The current window is today and the six days before it; the previous window is the seven
    // days before that (today-13 to today-7).
    const QString currentStart = today.addDays(-6).toString(Qt::ISODate);
    const QString previousStart = today.addDays(-13).toString(Qt::ISODate);
    QSet<QString> current;
    QSet<QString> previous;
    for (const auto &[clientId, day] : loggedDays) {
        // Days after today are ignored, and the sets count each client at most once per window,
        // however many days they logged.
        if (!patients.contains(clientId) || day > todayText)
            continue;
        if (day >= currentStart)
            current.insert(clientId);
        else if (day >= previousStart)
            previous.insert(clientId);
    }
    const auto percentOf = [total = out.totalCount](qsizetype count) {
        // For example, 2 of 3 clients gives (400+3)/6 = 67, and 1 of 8 gives 12.5 %, which becomes
        // (200+8)/16 = 13.
        return int((200 * count + total) / (2 * total)); // rounded, halves up
    };
    out.loggedCount = int(current.size());
    out.percent = percentOf(current.size());
    // The change is taken between the rounded percentages, e.g. 67 now against 33 before gives 34
    // points.
    out.deltaPoints = out.percent - percentOf(previous.size());
    return out;
}

IntakeStore::IntakeStore(Services services, QObject *parent) : QObject(parent), s_(services) { }

QCoro::Task<void> IntakeStore::loadAdherence(QStringList clientIds)
{
    // The ticket is taken before any await, so a later call or reset makes this one stale.
    const LatestLoad::Ticket ticket = adherenceLoads_.begin();
    clientIds.removeDuplicates();
    const QDate today = s_.clock.localDate();
    // With no patients there is no read; the zero summary is stored and emitted at once.
    if (clientIds.isEmpty()) {
        state_.adherence = adherenceSummary({}, {}, today);
        Q_EMIT changed();
        co_return;
    }
    try {
        QCoro::Task<QList<QPair<QString, QString>>> reading =
            s_.local.readLoggedDays(clientIds, today.addDays(-13), today);
        const QList<QPair<QString, QString>> days = co_await std::move(reading);
        // A stale result is dropped without emitting changed.
        if (!adherenceLoads_.isCurrent(ticket))
            co_return;
        state_.adherence = adherenceSummary(clientIds, days, today);
    } catch (...) {
        if (!adherenceLoads_.isCurrent(ticket))
            co_return;
        log::error(log::activity(), QStringLiteral("Error computing adherence:"),
                   userMessage(std::current_exception()));
        // A failed current load clears the summary instead of keeping an older one.
        state_.adherence.reset();
    }
    Q_EMIT changed();
}

QCoro::Task<void> IntakeStore::loadDailyLogs(QString clientId, QString date)
{
    const LatestLoad::Ticket ticket = loads_.begin();
    // isLoading is published before the await; the previous dailyLogs stay in state until the new
    // ones arrive.
    state_.isLoading = true;
    Q_EMIT changed();
    QList<db::DayLogRead> reads;
    try {
        QCoro::Task<QList<db::DayLogRead>> reading = s_.local.readDayLogs(clientId, date);
        reads = co_await std::move(reading);
    } catch (...) {
        // Only the current request records the error, but the exception is rethrown either way, so
        // the caller always sees the failure.
        if (loads_.isCurrent(ticket)) {
            state_.error = userMessage(std::current_exception());
            state_.isLoading = false;
            Q_EMIT changed();
        }
        throw;
    }
    if (!loads_.isCurrent(ticket))
        co_return;
    QList<DailyLog> logs;
    logs.reserve(reads.size());
    for (db::DayLogRead &read : reads)
        logs << fromRead(std::move(read));
    // The totals are computed from logs before logs is moved into state.
    state_.dailySummary = summarize(logs);
    state_.dailyLogs = std::move(logs);
    // clientId and date are written only on success, so holds() answers true only for a pair that
    // actually loaded.
    state_.clientId = clientId;
    state_.date = date;
    state_.loaded = true;
    state_.isLoading = false;
    state_.error.reset();
    Q_EMIT changed();
}

void IntakeStore::reset()
{
    // Both ticket series are invalidated before the state is cleared, so an await that finishes
    // later finds its ticket stale and writes nothing.
    loads_.invalidate();
    adherenceLoads_.invalidate();
    state_ = State {};
    Q_EMIT changed();
}

} // namespace menvo::stores
