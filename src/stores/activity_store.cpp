/*
 * Builds each listed patient's recent-activity entry from one local read and combines entries with
 * a row's goal and body-fat trend into snapshots. load takes a LatestLoad ticket, awaits the read,
 * folds it through buildEntries into state_.byClient and emits changed; snapshotFor and
 * snapshotsFor only read that state. reset invalidates tickets, so loads still in flight return
 * without writing.
 */
#include "stores/activity_store.h"

#include "db/local_database.h"
#include "host/clock.h"
#include "host/log.h"
#include "stores/patient_store.h"

#include <QSet>

namespace menvo::stores {

namespace {

// Every requested id gets an empty entry, so a patient with no rows still has a snapshot; a key
// found only in the read is added too, since operator[] inserts.
QHash<QString, ActivityEntry> buildEntries(const QStringList &clientIds, const db::PatientActivityRead &read,
                                           const QDate &today, const QTimeZone &zone)
{
    QHash<QString, ActivityEntry> entries;
    for (const QString &id : clientIds)
        entries.insert(id, ActivityEntry {});

    for (auto it = read.lastLogDate.cbegin(); it != read.lastLogDate.cend(); ++it)
        entries[it.key()].lastLogDate = leadingDate(*it);

    // A set per client, so two logs on one day count once: with logs on today, today and today
    // minus 3, daysLogged7 is 2.
    QHash<QString, QSet<QDate>> logged;
    for (const auto &[clientId, loggedDate] : read.recentLogDates) {
        const std::optional<QDate> date = leadingDate(loggedDate);
        if (!date)
            continue;
        const qint64 distance = daysFrom(*date, today);
        // Distances 0 to 6 keep the same seven days as the read's today minus 6 to today window.
        if (distance >= 0 && distance <= 6)
            logged[clientId].insert(*date);
    }
    for (auto it = logged.cbegin(); it != logged.cend(); ++it)
        entries[it.key()].daysLogged7 = int(it->size());

    for (auto it = read.lastMeasuredAt.cbegin(); it != read.lastMeasuredAt.cend(); ++it)
        entries[it.key()].lastMeasuredAt = *it;

    // Plans are grouped first because planStatus judges all of a client's plans together.
    QHash<QString, QList<PlanFacts>> plans;
    for (const db::PatientPlanFacts &plan : read.plans)
        plans[plan.clientId].append(PlanFacts { plan.isActive, plan.deleted, plan.endDate });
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
    // The ticket comes before the empty-list shortcut, so even an empty load supersedes older
    // ones.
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

    try {
        const db::PatientActivityRead read =
            co_await s_.local.readPatientActivity(clientIds, today.addDays(-6), today);
        // Checked after the await: a newer load or a reset may have started while this one read.
        if (!loads_.isCurrent(serial))
            co_return;
        state_.byClient = buildEntries(clientIds, read, today, zone);
        state_.loaded = true;
        state_.error = false;
    } catch (const std::exception &e) {
        if (!loads_.isCurrent(serial))
            co_return;
        log::error(log::activity(), QStringLiteral("Error loading patient activity:"), e);
        // A failure drops old entries rather than showing another patient list's data.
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
