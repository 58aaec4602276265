#pragma once

#include "db/bootstrap.h"
#include "db/patient_reads.h"
#include "db/plan_write.h"
#include "db/record_layer.h"
#include "db/sqlite_service.h"
#include "host/clock.h"
#include "host/identity.h"
#include "host/log.h"

#include <QHash>
#include <QJsonObject>
#include <QPair>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <optional>

namespace menvo::db {

// The number of notification-inbox entries kept per user, and the most a listing returns.
inline constexpr int kInboxCap = 200;

struct DeadLetteredRow
{
    QString table;
    QString rowId;
    std::optional<QString> lastError;
    std::optional<QString> subjectId; // the patient the row belongs to, where it has one
    qint64 attempts = 0;
    std::optional<QDateTime> deadAt;
};

struct QueuedRpc
{
    QString id;
    QString fn;
    QJsonObject args;
    QString enqueuedAt; // ISO 8601, from the stored milliseconds
};

// A queued backend call the engine gave up on (status 'dead').
struct GivenUpCall
{
    QString id;
    QString fn;
    QJsonObject args;
    std::optional<QString> lastError;
    qint64 retryCount = 0;
    QDateTime enqueuedAt;
};

struct InboxEntry
{
    QString id;
    QString type;
    QJsonObject data;
    QDateTime receivedAt;
    std::optional<QDateTime> readAt;
};

struct NewInboxEntry
{
    QString id;
    QString userId;
    QString type;
    QJsonObject data;
    QDateTime receivedAt;
};

struct RowRef
{
    QString table;
    QString rowId;
    bool operator==(const RowRef &) const = default;
};

// A new identifier: a random version-4 UUID in lower case.
QString newId();

// What the patients screen reads of a nutritionist's nutrition links: the live links, their
// patients' profiles, and the two newest live measurements of each patient (newest first).
struct PatientLinksRead
{
    QList<ProfessionalClients> links;
    QList<Profiles> profiles;
    QList<Anthropometry> recentMeasurements; // by client, newest first within one
};

// A pending invitation the server has just created, as the mirror records it.
struct InvitationMirror
{
    QString relationId;
    QString professionalId;
    QString clientId;
    std::optional<QString> clientEmail;
    QDateTime at;
};

// One patient's plan as the activity view weighs it.
struct PatientPlanFacts
{
    QString clientId;
    bool isActive = false;
    bool deleted = false;
    std::optional<QString> endDate;
};

// What the activity view reads for a set of patients.
struct PatientActivityRead
{
    QHash<QString, QString> lastLogDate; // client id → latest logged_date
    QList<QPair<QString, QString>> recentLogDates; // (client id, logged_date) within the window
    QHash<QString, QDateTime> lastMeasuredAt; // client id → latest live measured_at
    QList<PatientPlanFacts> plans;
};

// The roster's view of a nutritionist's patients and plans.
struct RosterPatient
{
    QString clientId;
    QString fullName; // empty when unknown
    QString email; // empty when unknown
};
struct RosterPlan
{
    QString id;
    QString name;
    bool isActive = false;
};

// Where a copy of a meal plan goes: its owner, its name and its patient (none: a template).
struct PlanCopyTarget
{
    QString professionalId;
    QString name;
    std::optional<QString> clientId;
};

// One copy's outcome: the new plan's id, or the failure that undid it.
struct PlanCopyOutcome
{
    std::optional<QString> id;
    std::exception_ptr error;
};

// markPendingSync and markPendingSyncCascade for use inside a transaction: they run on the
// caller's connection and let a failure reach it, so the rows and their marks are written
// together or not at all. Ids go up to 500 to a statement.
void markPendingSyncIn(Connection &c, const QString &table, const QStringList &ids);
void markPendingSyncCascadeIn(Connection &c, const QString &table, const QStringList &ids);

// The application's single way into the local database: the shared handle, the bootstrap, the
// record layer and every operation with rules of its own. Operations that feed displays or the
// sync engine's reads log "[db] <operation>(<args>) failed: <error>" and answer a neutral value;
// the others let the error reach the caller. Operations that name a table check it first with
// assertSyncTable, before any statement runs.
class LocalDatabase
{
public:
    LocalDatabase(SqliteSqlService &sql, host::Clock &clock, QString url = host::Identity::databaseUrl);

    // The loaded database; the first outcome of the load, failure included, is final.
    QCoro::Task<std::shared_ptr<Database>> getDatabase();
    QCoro::Task<bool> initializeDatabase();
    // Lets the next getDatabase open the file again after a failed open.
    QCoro::Task<void> forgetFailedOpen() { return sql_.forgetFailedLoad(url_); }
    std::optional<SchemaDriftError> getSchemaDriftError() const { return drift_; }
    RecordLayer &localDb() { return records_; }

    // Pending flags.
    QCoro::Task<void> markPendingSync(QString table, QString id);
    QCoro::Task<void> markPendingSyncCascade(QString table, QString id);

    // The sync engine's local-store operations. Rows are JSON objects keyed by column name, each
    // value typed by its column: text as strings, integers (flags and epoch times included) as
    // integers, reals as doubles, NULL as null. A row read twice compares equal value for value.
    QCoro::Task<QList<QJsonObject>> getPendingSync(QString table);
    QCoro::Task<void> clearPendingSync(QString table, QString id);
    // clearPendingSync, but only while stillMatches(the row as it is now) holds; the read, the
    // check and the clear are one transaction, so no edit can land between them. Answers whether
    // it cleared; a row that no longer exists is left alone. Failures reach the caller.
    QCoro::Task<bool>
    clearPendingSyncIfUnchanged(QString table, QString id,
                                std::function<bool(const QJsonObject &current)> stillMatches);
    QCoro::Task<std::optional<QJsonObject>> readRow(QString table, QString id);
    QCoro::Task<void> hardDeleteRow(QString table, QString id);
    QCoro::Task<qint64> markRowAttempt(QString table, QString id);
    QCoro::Task<void> deadLetterRow(QString table, QString id, QString error);
    QCoro::Task<QList<QueuedRpc>> getQueuedRpcs();
    QCoro::Task<void> removeQueuedRpc(QString id);
    QCoro::Task<qint64> markRpcAttempt(QString id);
    QCoro::Task<void> deadLetterRpc(QString id, QString error);

    // Queue writer: answers the new entry's id.
    QCoro::Task<QString> enqueueRpc(QString fn, QJsonObject args);

    // Given-up rows.
    QCoro::Task<QList<DeadLetteredRow>> getDeadLetteredRows();
    QCoro::Task<void> retryDeadLetteredRows(QList<RowRef> rows);
    QCoro::Task<void> discardDeadLetteredRows(QList<RowRef> rows);
    QCoro::Task<void> retryDeadLetters();
    QCoro::Task<void> clearAllDeadLetters();

    // Counts.
    QCoro::Task<std::optional<qint64>> countPendingRows();
    QCoro::Task<qint64> countUnpushedRows();

    // Removal and wipe.
    QCoro::Task<void> purgePatientData(QString clientId);
    QCoro::Task<void> clearAllLocalData();
    // The account whose data the mirror holds; nothing on a fresh install. Failures reach the
    // caller, which must treat an unreadable owner as a foreign one.
    QCoro::Task<std::optional<QString>> getLocalOwner();
    QCoro::Task<void> setLocalOwner(QString userId);
    // Empties every table of the account (as clearAllLocalData) and records the new owner, in one
    // transaction: either the new account finds nothing of the old one, or it fails as a whole.
    QCoro::Task<void> wipeForNewOwner(QString userId);

    // The role of a profile row as the server confirmed it. Not marked pending: the server
    // already holds it, and a later push of the row carries it unchanged.
    QCoro::Task<void> setProfileRole(QString userId, QString role);

    // Notification inbox and backfill cursor.
    QCoro::Task<void> insertInboxNotification(NewInboxEntry entry);
    QCoro::Task<QStringList> insertBackfilledInboxNotifications(QString userId, QList<NewInboxEntry> entries);
    QCoro::Task<QList<InboxEntry>> listInboxNotifications(QString userId);
    QCoro::Task<void> deleteInboxNotification(QString userId, QString id);
    QCoro::Task<void> markInboxNotificationRead(QString userId, QString id, QDateTime at);
    QCoro::Task<void> markAllInboxNotificationsRead(QString userId, QDateTime at);
    QCoro::Task<std::optional<QDateTime>> getBackfillCursor(QString userId);
    QCoro::Task<void> advanceBackfillCursor(QString userId, QDateTime at);
    QCoro::Task<void> clearBackfillCursor(QString userId);
    // Deletes the user's cursor only while it still holds `at`, so a late undo cannot remove a
    // cursor that another run has moved on since.
    QCoro::Task<void> clearBackfillCursorIfAt(QString userId, QDateTime at);

    // Queued calls given up on, newest first; like given-up rows they wait for the user. Retry
    // puts them back in the queue at their old place with a fresh count; discard deletes them.
    // Only given-up entries are touched. The read logs "[db] getGivenUpRpcs failed:" and
    // answers an empty list; retryAllGivenUpRpcs logs too; the others fail.
    QCoro::Task<QList<GivenUpCall>> getGivenUpRpcs();
    QCoro::Task<void> retryGivenUpRpcs(QStringList ids);
    QCoro::Task<void> retryAllGivenUpRpcs();
    QCoro::Task<void> discardGivenUpRpcs(QStringList ids);

    // Meal plans (meal_plans.cpp). Every write below is one transaction holding the rows it
    // changes and their pending marks: the sync engine reads committed rows only, so it never
    // pushes half of an operation, and a failure leaves the data as it was. Failures reach the
    // caller.
    // The professional's live plans, newest created_at first (templates only: client_id null).
    QCoro::Task<QList<MealPlans>> listMealPlans(QString professionalId, bool templatesOnly = false);
    // Inserts the record with pending_sync 1 and marks it pending (markPendingSync).
    template<typename R> QCoro::Task<void> insertPending(R record)
    {
        assertSyncTable(R::descriptor().table);
        record.pendingSync = true;
        const QDateTime now = clock_.now();
        auto work = [record, now](Connection &c) {
            records::insert<R>(c, record, now);
            markPendingSyncIn(c, R::descriptor().table, { *record.id });
        };
        co_await inTransaction(std::move(work));
    }
    // Writes the named columns plus pending_sync 1 and marks the row pending; answers the number
    // of rows changed (0: no such row, and nothing is marked).
    template<typename R> QCoro::Task<qint64> updatePending(R record, QStringList columns)
    {
        assertSyncTable(R::descriptor().table);
        record.pendingSync = true;
        if (!columns.contains(QStringLiteral("pending_sync")))
            columns << QStringLiteral("pending_sync");
        auto work = [record, columns](Connection &c) -> qint64 {
            const qint64 changed = records::update<R>(c, record, columns);
            if (changed > 0)
                markPendingSyncIn(c, R::descriptor().table, { *record.id });
            return changed;
        };
        co_return co_await inTransaction(std::move(work));
    }
    // Makes the plan its patient's only active plan: every other active plan of the patient
    // (tombstoned ones included) is switched off and marked pending with its given-up mark
    // re-armed, and the plan is switched on and marked pending, all in one step, so no crash can
    // leave the patient with two active plans or none. Answers the ids switched off.
    QCoro::Task<QStringList> activateMealPlan(QString planId, QString clientId);
    // Moves a plan to a patient and marks it pending. A plan that arrives at a new patient arrives
    // inactive, even if its active flag was set while it was a template: the patient may already
    // have an active plan, and activation is the one step that keeps a patient at one. Answers
    // whether the active flag was cleared; throws DbError "Meal plan <id> not found" when the
    // plan is missing or deleted.
    QCoro::Task<bool> assignMealPlan(QString planId, QString clientId, QDateTime at);
    // Tombstones a row of the plan tree ("meal_plans", "meal_plan_days", "meals" or "meal_items")
    // and everything below it, deleted or not, deepest first, all with one deleted_at; the
    // descendants are marked pending with their given-up marks re-armed, the row itself afresh.
    QCoro::Task<void> softDeleteMealPlanNode(QString table, QString id);
    // A save of the plan builder, whole or not at all: the plan row (inserted, or only its
    // changed columns), deletions (each with everything below it), inserts parents first, the
    // updates, the activation last; every written row marked pending. A plan, day, meal or item
    // to change that is gone (deleted, or never stored) throws DbError "… not found", and then
    // nothing is written.
    QCoro::Task<void> applyPlanWrite(PlanWrite write);
    // A deep copy of a plan's live rows under new ids: inactive, without an end date, for the
    // target's professional, name and patient. The read and every insert are one transaction: a
    // failed copy leaves no row behind. Throws DbError "Meal plan <id> not found" when the plan
    // is missing or deleted. Answers the new plan's id.
    QCoro::Task<QString> copyMealPlan(QString planId, PlanCopyTarget target);
    // The same from a tree read earlier.
    QCoro::Task<QString> insertMealPlanCopy(PlanTree source, PlanCopyTarget target);
    // One source copied for many targets in one transaction, each copy under a savepoint of its
    // own: a copy that fails is rolled back alone (no row of it remains) and the others go on;
    // one commit for all of them instead of one per copy. Answers an outcome per target, in
    // order; when the transaction itself fails (its commit, or a rollback to a savepoint), it
    // throws and none of the copies exists.
    QCoro::Task<QList<PlanCopyOutcome>> insertMealPlanCopies(PlanTree source, QList<PlanCopyTarget> targets);

    // Patients (patients.cpp). Reads feed displays and let failures reach the caller, which
    // decides what to show; writes are one transaction each.
    QCoro::Task<PatientLinksRead> readPatientLinks(QString professionalId);
    QCoro::Task<std::optional<Profiles>> readProfile(QString id);
    QCoro::Task<std::optional<ProfessionalClients>> readLink(QString relationId);
    // Whether any nutrition link of the patient belongs to a gym.
    QCoro::Task<bool> isGymManaged(QString clientId);
    // Records a fresh invitation: a cancelled (or otherwise kept) local link of the same patient is
    // revived in place under the new id, given-up marks of the old and new id go, and a stub
    // profile is added when the patient has none.
    QCoro::Task<void> mirrorInvitation(InvitationMirror invitation);
    QCoro::Task<void> setInvitedAt(QString relationId, QDateTime at);
    // Tombstones the link and marks it pending, but only while it is pending; the check and the
    // write are one step, so a pull cannot slip an acceptance in between. Answers the status the
    // link had (nothing: no such link).
    QCoro::Task<std::optional<QString>> tombstonePendingInvitation(QString relationId);
    // Takes the server's answer to an invitation over a clean, live local link.
    QCoro::Task<void> recordInvitationAnswer(QString relationId, QString status,
                                             std::optional<QDateTime> acceptedAt);
    // Removes a link the server no longer has, with its given-up mark: nothing is left to push.
    QCoro::Task<void> dropLink(QString relationId);
    // Mirrors of queued profile and link changes (the queued call carries them to the server).
    QCoro::Task<void> setProfileDefaultFormula(QString clientId, QString formula);
    QCoro::Task<void> setProfileDemographics(QString clientId, std::optional<QString> sex,
                                             std::optional<QString> birthDate);
    QCoro::Task<void> setNutritionGoal(QString clientId, std::optional<QString> goal);
    // Food logs, measurements and plans of the patients, for the activity view.
    // The window's logged days run from windowStart to windowEnd, both included.
    QCoro::Task<PatientActivityRead> readPatientActivity(QStringList clientIds, QDate windowStart,
                                                         QDate windowEnd);
    // The distinct (client id, logged_date) pairs of the patients' food logs on the days from
    // `first` to `last`, in one statement: the logged days the adherence figures count.
    QCoro::Task<QList<QPair<QString, QString>>> readLoggedDays(QStringList clientIds, QDate first,
                                                               QDate last);
    // The roster: pending and active patients by name (or e-mail), live plans newest edit first.
    QCoro::Task<QList<RosterPatient>> listRosterPatients(QString professionalId);
    QCoro::Task<QList<RosterPlan>> listRosterPlans(QString professionalId);

    // One patient's page (patient_detail.cpp). Failures reach the caller.
    // The food logs of one day, oldest first (ties in insertion order), each with its food.
    QCoro::Task<QList<DayLogRead>> readDayLogs(QString clientId, QString date);
    // Live water totals by logged_date from `from` to `to` inclusive (yyyy-mm-dd), as
    // (date, total ml) pairs; rows without a date or an amount count for nothing.
    QCoro::Task<QList<QPair<QString, double>>> readWaterTotals(QString clientId, QString from, QString to);
    // Everything the patient's export holds, in one transaction; nothing when the professional has
    // no live nutrition link with the patient.
    QCoro::Task<std::optional<PatientExportRead>> readPatientExport(QString professionalId, QString clientId);
    // Whether the nutritionist's live, active nutrition link with the patient shares cross data.
    QCoro::Task<bool> sharesCrossData(QString professionalId, QString clientId);
    // The patient's measurements not yet pushed and the live queued calls naming the patient.
    QCoro::Task<UnsentPatientWork> countUnsentPatientWork(QString clientId);

private:
    // Runs fn(Connection&) on the database thread; failures reach the caller.
    template<typename F> auto withConnection(F fn) -> QCoro::Task<std::invoke_result_t<F &, Connection &>>
    {
        std::shared_ptr<Database> db = co_await getDatabase();
        co_return co_await db->run(std::move(fn));
    }
    template<typename F> auto inTransaction(F fn) -> QCoro::Task<std::invoke_result_t<F &, Connection &>>
    {
        std::shared_ptr<Database> db = co_await getDatabase();
        co_return co_await db->transaction(std::move(fn));
    }
    // The same, but a failure is logged as "<prefix> <error>" and the fallback answered.
    template<typename T, typename F> QCoro::Task<T> orLog(QString prefix, T fallback, F fn)
    {
        try {
            co_return co_await withConnection(std::move(fn));
        } catch (const std::exception &e) {
            log::error(log::db(), prefix, e);
        }
        co_return fallback;
    }
    template<typename F> QCoro::Task<void> orLogVoid(QString prefix, F fn)
    {
        try {
            co_await withConnection(std::move(fn));
        } catch (const std::exception &e) {
            log::error(log::db(), prefix, e);
        }
    }

    SqliteSqlService &sql_;
    host::Clock &clock_;
    QString url_;
    RecordLayer records_;
    bool bootstrapped_ = false;
    std::optional<SchemaDriftError> drift_;
};

} // namespace menvo::db
