#include "stores/activity_store.h"

#include "db/database.h"
#include "db/local_database.h"
#include "host/clock.h"
#include "host/log.h"
#include "stores/patient_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace menvo::stores {

namespace {

struct ActivityRows
{
    db::Rows lastLogs; // client id, latest logged_date
    db::Rows weekDates; // client id, logged_date on or after the window's first day
    db::Rows lastMeasured; // client id, latest live measured_at
    db::Rows plans; // client id, is_active, deleted_at, end_date
};

// Four set-based reads, back to back on the database thread. The client ids travel as one JSON
// array; each per-client maximum is an index seek (the min/max optimisation on
// (client_id, logged_date) and on the live (client_id, measured_at) index), and the week's dates
// are one range per client on the same log index. CROSS JOIN keeps the id list as the outer loop.
ActivityRows readActivity(db::Connection &c, const QString &idsJson, const QString &windowStart)
{
    ActivityRows out;
    out.lastLogs = c.select(QStringLiteral("SELECT ids.value, (SELECT max(f.logged_date) FROM food_logs f "
                                           "WHERE f.client_id = ids.value) FROM json_each(?) ids"),
                            { idsJson });
    out.weekDates =
        c.select(QStringLiteral("SELECT DISTINCT f.client_id, f.logged_date FROM json_each(?) ids "
                                "CROSS JOIN food_logs f ON f.client_id = ids.value AND f.logged_date >= ?"),
                 { idsJson, windowStart });
    out.lastMeasured =
        c.select(QStringLiteral("SELECT ids.value, (SELECT max(a.measured_at) FROM anthropometry a "
                                "WHERE a.client_id = ids.value AND a.deleted_at IS NULL) "
                                "FROM json_each(?) ids"),
                 { idsJson });
    out.plans = c.select(
        QStringLiteral("SELECT m.client_id, m.is_active, m.deleted_at, m.end_date FROM json_each(?) ids "
                       "CROSS JOIN meal_plans m ON m.client_id = ids.value"),
        { idsJson });
    return out;
}

QHash<QString, ActivityEntry> buildEntries(const QStringList &clientIds, const ActivityRows &rows,
                                           const QDate &today, const QTimeZone &zone)
{
    QHash<QString, ActivityEntry> entries;
    for (const QString &id : clientIds)
        entries.insert(id, ActivityEntry {});

    for (const QVariantList &r : rows.lastLogs.values) {
        if (!r.at(1).isNull())
            entries[r.at(0).toString()].lastLogDate = leadingDate(r.at(1).toString());
    }

    QHash<QString, QSet<QDate>> logged;
    for (const QVariantList &r : rows.weekDates.values) {
        const std::optional<QDate> date = leadingDate(r.at(1).toString());
        if (!date)
            continue;
        const qint64 distance = daysFrom(*date, today);
        if (distance >= 0 && distance <= 6)
            logged[r.at(0).toString()].insert(*date);
    }
    for (auto it = logged.cbegin(); it != logged.cend(); ++it)
        entries[it.key()].daysLogged7 = int(it->size());

    for (const QVariantList &r : rows.lastMeasured.values) {
        if (!r.at(1).isNull())
            entries[r.at(0).toString()].lastMeasuredAt =
                QDateTime::fromSecsSinceEpoch(r.at(1).toLongLong(), QTimeZone::utc());
    }

    QHash<QString, QList<PlanFacts>> plans;
    for (const QVariantList &r : rows.plans.values)
        plans[r.at(0).toString()].append(
            PlanFacts { r.at(1).toLongLong() != 0, !r.at(2).isNull(),
                        r.at(3).isNull() ? std::nullopt : std::optional<QString>(r.at(3).toString()) });
    for (auto it = plans.cbegin(); it != plans.cend(); ++it) {
        const PlanStatus status = planStatus(*it, zone);
        ActivityEntry &entry = entries[it.key()];
        entry.hasActivePlan = status.hasActivePlan;
        entry.planEndDate = status.endDate;
    }
    return entries;
}

} // namespace

ActivityStore::ActivityStore(Services services, QObject *parent) : QObject(parent), s_(services) { }

QCoro::Task<void> ActivityStore::load(QStringList clientIds)
{
    const LatestLoad::Ticket serial = loads_.begin();
    clientIds.removeDuplicates();
    if (clientIds.isEmpty()) {
        state_ = State {};
        state_.loaded = true;
        Q_EMIT changed();
        co_return;
    }

    const QTimeZone zone = s_.clock.timeZone();
    const QDate today = s_.clock.localDate();
    const QString windowStart = today.addDays(-6).toString(Qt::ISODate);
    const QString idsJson = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(clientIds)).toJson(QJsonDocument::Compact));
    try {
        std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
        auto read = [idsJson, windowStart](db::Connection &c) {
            return readActivity(c, idsJson, windowStart);
        };
        const ActivityRows rows = co_await database->run(std::move(read));
        if (!loads_.isCurrent(serial))
            co_return;
        state_.byClient = buildEntries(clientIds, rows, today, zone);
        state_.loaded = true;
        state_.error = false;
    } catch (const std::exception &e) {
        if (!loads_.isCurrent(serial))
            co_return;
        log::error(log::activity(), QStringLiteral("Error loading patient activity:"), e);
        state_.byClient.clear();
        state_.loaded = false;
        state_.error = true;
    }
    Q_EMIT changed();
}

void ActivityStore::reset()
{
    loads_.invalidate();
    state_ = State {};
    Q_EMIT changed();
}

std::optional<ActivitySnapshot> ActivityStore::snapshotFor(const PatientRow &row) const
{
    const auto it = state_.byClient.constFind(row.clientId);
    if (it == state_.byClient.cend())
        return std::nullopt;
    return composeSnapshot(*it, row.goal,
                           row.trends ? std::optional<PatientTrend>(row.trends->bodyFat) : std::nullopt);
}

QHash<QString, ActivitySnapshot> ActivityStore::snapshotsFor(const QList<PatientRow> &rows) const
{
    QHash<QString, ActivitySnapshot> out;
    for (const PatientRow &row : rows) {
        if (std::optional<ActivitySnapshot> snapshot = snapshotFor(row))
            out.insert(row.clientId, *snapshot);
    }
    return out;
}

} // namespace menvo::stores
