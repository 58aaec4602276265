// The patients' side of the mirror: a nutritionist's links, their patients' profiles and
// measurements, invitations, and the reads of the activity view and the roster.

#include "db/local_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace menvo::db {

namespace {

// The nutritionist's live nutrition links; the reads of the patients screen all start from it.
const QString kLinksWhere =
    QStringLiteral("professional_id = ? AND service_type = 'nutrition' AND deleted_at IS NULL");

// Maps an absent optional to a null QVariant, which binds as SQL NULL, and a present one to its
// string.
QVariant opt(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// Serialises the ids as a compact JSON array, such as ["a","b"], so that json_each can unpack them
// from one bound parameter; an empty list gives [] and the queries using it return no rows.
QString idsAsJson(const QStringList &clientIds)
{
    QJsonArray ids;
    for (const QString &id : clientIds)
        ids.append(id);
    return QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact));
}

// The distinct (client, logged_date) pairs of the patients over the days from `first` to `last`:
// one statement for any number of patients, asking the (client_id, logged_date) index once per
// patient and day whether a log is there. Its cost follows patients × days, not the number of
// logs (a patient logging eight meals a day costs what one logging once does), and no DISTINCT
// pass is needed: each pair is produced at most once.
QList<QPair<QString, QString>> loggedDays(Connection &c, const QString &idsJson, const QDate &first,
                                          const QDate &last)
{
    // Both ends are included: first and last three days apart give four dates, while first after
    // last gives an empty array and so no pairs.
    QJsonArray days;
    for (QDate d = first; d <= last; d = d.addDays(1))
        days.append(d.toString(Qt::ISODate));
    // MATERIALIZED builds the day list once, and CROSS JOIN keeps the ids as the outer loop in
    // SQLite, so each probe is one seek on (client_id, logged_date). The days array is bound
    // first, then the ids.
    const Rows dates =
        c.select(QStringLiteral("WITH d(day) AS MATERIALIZED (SELECT value FROM json_each(?)) "
                                "SELECT ids.value, d.day FROM json_each(?) ids CROSS JOIN d "
                                "WHERE EXISTS (SELECT 1 FROM food_logs f WHERE f.client_id = ids.value "
                                "AND f.logged_date = d.day)"),
                 { QString::fromUtf8(QJsonDocument(days).toJson(QJsonDocument::Compact)), idsJson });
    QList<QPair<QString, QString>> out;
    out.reserve(dates.size());
    for (const QVariantList &r : dates.values)
        out.append({ r.at(0).toString(), r.at(1).toString() });
    return out;
}

// Deletes the dead-letter rows recorded for that professional_clients id; when none match, nothing
// is deleted.
void dropGivenUpMark(Connection &c, const QVariant &relationId)
{
    c.execute(QStringLiteral("DELETE FROM sync_dead_letters WHERE table_name = 'professional_clients' "
                             "AND row_id = ?"),
              { relationId });
}

} // namespace

// Returns the live nutrition links, the linked patients' profiles and each patient's two newest
// live measurements, sorted by client and then newest first.
QCoro::Task<PatientLinksRead> LocalDatabase::readPatientLinks(QString professionalId)
{
    // Back to back on the database thread. The two newest live measurements of each patient are
    // two steps down the live (client_id, measured_at) index per patient, whatever the history's
    // length (a window over every measurement cost twice as much with a year of them).
    return withConnection([professionalId](Connection &c) {
        const QVariantList who { professionalId };
        PatientLinksRead out;
        out.links = records::select<ProfessionalClients>(c, kLinksWhere, who);
        // With no links the profile and measurement queries are skipped.
        if (out.links.isEmpty())
            return out;
        // The subquery holds the single placeholder of kLinksWhere, so both reads below bind only
        // the professional id.
        const QString clients =
            QStringLiteral("SELECT client_id FROM professional_clients WHERE ") + kLinksWhere;
        out.profiles =
            records::select<Profiles>(c, QStringLiteral("\"id\" IN (") + clients + QLatin1Char(')'), who);
        // For each linked client the inner query takes the two newest live measurements, with id
        // breaking measured_at ties; a patient with one measurement contributes one row, and a
        // patient with none contributes no row.
        out.recentMeasurements = records::select<Anthropometry>(
            c,
            QStringLiteral("\"id\" IN (SELECT a.id FROM (") + clients
                + QStringLiteral(") linked JOIN anthropometry a ON a.id IN (SELECT n.id FROM anthropometry n "
                                 "WHERE n.client_id = linked.client_id AND n.deleted_at IS NULL "
                                 "ORDER BY n.measured_at DESC, n.id DESC LIMIT 2))"),
            who, QStringLiteral("\"client_id\", \"measured_at\" DESC, \"id\" DESC"));
        return out;
    });
}

QCoro::Task<std::optional<Profiles>> LocalDatabase::readProfile(QString id)
{
    return withConnection([id](Connection &c) { return records::get<Profiles>(c, id); });
}

QCoro::Task<std::optional<ProfessionalClients>> LocalDatabase::readLink(QString relationId)
{
    return withConnection(
        [relationId](Connection &c) { return records::get<ProfessionalClients>(c, relationId); });
}

// True when any nutrition link of the client has a gym_id; status and deleted_at are not checked,
// so a deleted link still counts.
QCoro::Task<bool> LocalDatabase::isGymManaged(QString clientId)
{
    return withConnection([clientId](Connection &c) {
        return !c.select(QStringLiteral("SELECT 1 FROM professional_clients WHERE client_id = ? "
                                        "AND service_type = 'nutrition' AND gym_id IS NOT NULL LIMIT 1"),
                         { clientId })
                    .isEmpty();
    });
}

// Writes a pending nutrition link for the invitation and a stub client profile in one transaction,
// clearing dead-letter marks for both the new relation id and any earlier one.
QCoro::Task<void> LocalDatabase::mirrorInvitation(InvitationMirror invitation)
{
    return inTransaction([i = std::move(invitation)](Connection &c) {
        // The invitation time is stored as epoch seconds and used for both invited_at and
        // synced_at.
        const qint64 at = i.at.toSecsSinceEpoch();
        // Read before the upsert because the upsert replaces an existing row's id with the
        // invitation's, after which the earlier id could no longer be found.
        const Rows old =
            c.select(QStringLiteral("SELECT id FROM professional_clients WHERE professional_id = ? "
                                    "AND client_id = ? AND service_type = 'nutrition'"),
                     { i.professionalId, i.clientId });
        // On an existing (professional, client, nutrition) row the upsert resets it to pending,
        // clears accepted_at and deleted_at, and marks it as synced, while share_cross_data keeps
        // its stored value.
        c.execute(
            QStringLiteral(
                "INSERT INTO professional_clients (id, professional_id, client_id, service_type, status, "
                "share_cross_data, invited_at, accepted_at, synced_at, pending_sync) "
                "VALUES (?, ?, ?, 'nutrition', 'pending', 0, ?, NULL, ?, 0) "
                "ON CONFLICT (professional_id, client_id, service_type) DO UPDATE SET id = excluded.id, "
                "status = 'pending', invited_at = excluded.invited_at, accepted_at = NULL, "
                "synced_at = excluded.synced_at, pending_sync = 0, deleted_at = NULL"),
            { i.relationId, i.professionalId, i.clientId, at, at });
        // The old id's given-up mark names a row that is now clean, so it goes too.
        dropGivenUpMark(c, i.relationId);
        if (!old.isEmpty())
            dropGivenUpMark(c, old.values.first().first());
        // An existing profile is left untouched; a new one gets an empty email when the invitation
        // has none.
        c.execute(
            QStringLiteral(
                "INSERT INTO profiles (id, email, full_name, role, created_at, synced_at, pending_sync) "
                "VALUES (?, COALESCE(?, ''), NULL, 'client', ?, ?, 0) ON CONFLICT (id) DO NOTHING"),
            { i.clientId, opt(i.clientEmail), at, at });
    });
}

QCoro::Task<void> LocalDatabase::setInvitedAt(QString relationId, QDateTime at)
{
    // The seconds are computed when the task is created, not when it runs on the database thread.
    return withConnection([relationId, seconds = at.toSecsSinceEpoch()](Connection &c) {
        c.execute(QStringLiteral("UPDATE professional_clients SET invited_at = ? WHERE id = ?"),
                  { seconds, relationId });
    });
}

QCoro::Task<std::optional<QString>> LocalDatabase::tombstonePendingInvitation(QString relationId)
{
    // now is taken when the task is created. Returns nullopt when the row is absent and its status
    // otherwise; only a pending row gets deleted_at and is queued for push, so callers compare the
    // result with pending to learn whether it was withdrawn.
    return inTransaction([relationId, now = clock_.nowSeconds()](Connection &c) -> std::optional<QString> {
        const Rows rows =
            c.select(QStringLiteral("SELECT status FROM professional_clients WHERE id = ?"), { relationId });
        if (rows.isEmpty())
            return std::nullopt;
        const QString status = rows.values.first().first().toString();
        if (status != QLatin1String("pending"))
            return status;
        c.execute(QStringLiteral("UPDATE professional_clients SET deleted_at = ? WHERE id = ?"),
                  { now, relationId });
        markPendingSyncIn(c, QStringLiteral("professional_clients"), { relationId });
        return status;
    });
}

QCoro::Task<void> LocalDatabase::recordInvitationAnswer(QString relationId, QString status,
                                                        std::optional<QDateTime> acceptedAt)
{
    // A missing acceptedAt binds NULL, which clears accepted_at.
    const QVariant accepted = acceptedAt ? QVariant(acceptedAt->toSecsSinceEpoch()) : QVariant();
    return withConnection([relationId, status, accepted](Connection &c) {
        // Rows with unpushed local changes or a deleted_at are left unchanged, so an incoming
        // answer does not overwrite them.
        c.execute(QStringLiteral("UPDATE professional_clients SET status = ?, accepted_at = ? "
                                 "WHERE id = ? AND pending_sync = 0 AND deleted_at IS NULL"),
                  { status, accepted, relationId });
    });
}

QCoro::Task<void> LocalDatabase::dropLink(QString relationId)
{
    // Removes the row outright rather than tombstoning it, together with its dead-letter mark, in
    // one transaction.
    return inTransaction([relationId](Connection &c) {
        dropGivenUpMark(c, relationId);
        c.execute(QStringLiteral("DELETE FROM professional_clients WHERE id = ?"), { relationId });
    });
}

QCoro::Task<void> LocalDatabase::setProfileDefaultFormula(QString clientId, QString formula)
{
    return withConnection([clientId, formula](Connection &c) {
        c.execute(QStringLiteral("UPDATE profiles SET default_anthro_formula = ? WHERE id = ?"),
                  { formula, clientId });
    });
}

QCoro::Task<void> LocalDatabase::setProfileDemographics(QString clientId, std::optional<QString> sex,
                                                        std::optional<QString> birthDate)
{
    // Absent values bind NULL, so passing nullopt clears sex or birth_date.
    return withConnection([clientId, sex = opt(sex), birth = opt(birthDate)](Connection &c) {
        c.execute(QStringLiteral("UPDATE profiles SET sex = ?, birth_date = ? WHERE id = ?"),
                  { sex, birth, clientId });
    });
}

QCoro::Task<void> LocalDatabase::setNutritionGoal(QString clientId, std::optional<QString> goal)
{
    return withConnection([clientId, value = opt(goal)](Connection &c) {
        // Sets the goal on every nutrition link of the client, for any professional and including
        // deleted links.
        c.execute(QStringLiteral("UPDATE professional_clients SET goal = ? "
                                 "WHERE client_id = ? AND service_type = 'nutrition'"),
                  { value, clientId });
    });
}

// Returns, per patient, the latest food-log date, the logged days in the window, the latest live
// measurement time and one fact row for each meal plan.
QCoro::Task<PatientActivityRead> LocalDatabase::readPatientActivity(QStringList clientIds, QDate windowStart,
                                                                    QDate windowEnd)
{
    // Four set-based reads. The client ids travel as one JSON array; each per-client maximum is an
    // index seek (the min/max optimisation on (client_id, logged_date) and on the live
    // (client_id, measured_at) index), and the window's dates are the logged days' read.
    return withConnection([idsJson = idsAsJson(clientIds), windowStart, windowEnd](Connection &c) {
        PatientActivityRead out;
        const Rows lastLogs =
            c.select(QStringLiteral("SELECT ids.value, (SELECT max(f.logged_date) FROM food_logs f "
                                    "WHERE f.client_id = ids.value) FROM json_each(?) ids"),
                     { idsJson });
        // json_each yields one row per id, and max is NULL for a patient with no logs, so such
        // patients are absent from lastLogDate.
        for (const QVariantList &r : lastLogs.values)
            if (!r.at(1).isNull())
                out.lastLogDate.insert(r.at(0).toString(), r.at(1).toString());
        out.recentLogDates = loggedDays(c, idsJson, windowStart, windowEnd);
        const Rows measured =
            c.select(QStringLiteral("SELECT ids.value, (SELECT max(a.measured_at) FROM anthropometry a "
                                    "WHERE a.client_id = ids.value AND a.deleted_at IS NULL) "
                                    "FROM json_each(?) ids"),
                     { idsJson });
        // measured_at holds epoch seconds, which become UTC date-times; patients without live
        // measurements are skipped through the NULL check.
        for (const QVariantList &r : measured.values)
            if (!r.at(1).isNull())
                out.lastMeasuredAt.insert(
                    r.at(0).toString(),
                    QDateTime::fromSecsSinceEpoch(r.at(1).toLongLong(), QTimeZone::utc()));
        // Every plan row of each patient is returned, inactive and deleted ones included. Each row
        // becomes a PatientPlanFacts made of the client id, the active flag, whether deleted_at is
        // set and the optional end date.
        const Rows plans = c.select(
            QStringLiteral("SELECT m.client_id, m.is_active, m.deleted_at, m.end_date FROM json_each(?) ids "
                           "CROSS JOIN meal_plans m ON m.client_id = ids.value"),
            { idsJson });
        for (const QVariantList &r : plans.values)
            out.plans.append(PatientPlanFacts {
                r.at(0).toString(), r.at(1).toLongLong() != 0, !r.at(2).isNull(),
                r.at(3).isNull() ? std::nullopt : std::optional<QString>(r.at(3).toString()) });
        return out;
    });
}

QCoro::Task<QList<QPair<QString, QString>>> LocalDatabase::readLoggedDays(QStringList clientIds, QDate first,
                                                                          QDate last)
{
    // The same query the activity view uses for its window, here for any range of days.
    return withConnection([idsJson = idsAsJson(clientIds), first, last](Connection &c) {
        return loggedDays(c, idsJson, first, last);
    });
}

// Lists pending and active live links with the patient's name and email, using empty strings when
// there is no profile.
QCoro::Task<QList<RosterPatient>> LocalDatabase::listRosterPatients(QString professionalId)
{
    return withConnection([professionalId](Connection &c) {
        // The sort key falls back from a trimmed name to the email. A name of only spaces trims to
        // empty, NULLIF turns it into NULL, and the email is used instead; lower makes the
        // comparison ignore case.
        const Rows rows = c.select(
            QStringLiteral("SELECT pc.client_id, COALESCE(p.full_name, ''), COALESCE(p.email, '') "
                           "FROM professional_clients pc LEFT JOIN profiles p ON p.id = pc.client_id "
                           "WHERE pc.professional_id = ? AND pc.deleted_at IS NULL "
                           "AND pc.status IN ('pending', 'active') "
                           "ORDER BY lower(COALESCE(NULLIF(trim(p.full_name), ''), p.email, ''))"),
            { professionalId });
        QList<RosterPatient> out;
        out.reserve(rows.size());
        for (const QVariantList &r : rows.values)
            out.append({ r.at(0).toString(), r.at(1).toString(), r.at(2).toString() });
        return out;
    });
}

// Lists the professional's live plans, most recently updated first, with any nonzero is_active
// read as true.
QCoro::Task<QList<RosterPlan>> LocalDatabase::listRosterPlans(QString professionalId)
{
    return withConnection([professionalId](Connection &c) {
        const Rows rows = c.select(QStringLiteral("SELECT id, name, is_active FROM meal_plans "
                                                  "WHERE professional_id = ? AND deleted_at IS NULL "
                                                  "ORDER BY updated_at DESC"),
                                   { professionalId });
        QList<RosterPlan> out;
        out.reserve(rows.size());
        for (const QVariantList &r : rows.values)
            out.append({ r.at(0).toString(), r.at(1).toString(), r.at(2).toLongLong() != 0 });
        return out;
    });
}

} // namespace menvo::db
