#pragma once

#include "host/clock.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::db {

class LocalDatabase;

// The tables a pull merges row by row from a page of server rows.
enum class PullTable
{
    Profiles,
    ProfessionalClients,
    Anthropometry,
    FoodLogs,
    WaterLogs,
    Foods,
    AnthropometryReadings
};

// One row the merge could not write: what it is ("profile", "food_log" …) and the error text.
struct MergeFailure
{
    QString what;
    QString message;
};

// What a merged page held. `rows` are the page's rows in the order read, cut down to "id" (and,
// for patient links, "client_id" and "status"): enough for paging, patient lists and prunes
// without handing whole rows back to the caller.
struct PageMerge
{
    QList<QJsonObject> rows;
    QList<MergeFailure> failures;
};

// A merged page of plan trees: the plans (cut down to "id") and every embedded child id the
// server returned, by parent, whether or not the local side took the row.
struct PlanPageMerge
{
    QList<QJsonObject> plans;
    QHash<QString, QStringList> daysByPlan;
    QHash<QString, QStringList> mealsByDay;
    QHash<QString, QStringList> itemsByMeal;
    QList<MergeFailure> failures;
};

// A local row as a prune sees it.
struct LocalRowState
{
    QString id;
    bool pendingSync = false;
    bool deleted = false;
    QString parentId;
};

// The local rows a prune may touch.
struct PruneScope
{
    enum class Kind
    {
        Links,
        Anthropometry,
        FoodLogs,
        WaterLogs
    };
    Kind kind = Kind::Links;
    QString professionalId; // Links: the nutritionist's links of service "nutrition"
    QStringList clientIds; // the others: the rows of these patients
    std::optional<QStringList> ids; // the others: only these rows of them
};

// How far the mirror has read the server's change feed for one account.
struct FeedState
{
    int version = 0;
    QString watermark; // the server's, as it wrote it
    qint64 fullPullAtMs = 0; // when the last full, reconciling pull ended
};

// Every local row of a professional's plan trees.
struct LocalPlanTree
{
    QList<LocalRowState> plans;
    QList<LocalRowState> days; // parentId: the plan
    QList<LocalRowState> meals; // parentId: the day
    QList<LocalRowState> items; // parentId: the meal
};

struct TreeDeletion
{
    QStringList plans;
    QStringList days;
    QStringList meals;
    QStringList items;
};

// The pull's writes into the local mirror. Each call is one transaction on the database thread,
// and the page's JSON is parsed there too, so a large page never costs the caller's thread.
//
// A merge never overwrites a row with local work: a row whose pending flag is set or that carries
// a deletion time is skipped by the upsert itself (ON CONFLICT … DO UPDATE … WHERE), so no edit
// can land between a check and the write. Queued backend calls protect what they will change:
// a link's goal while a set_patient_goal for its patient is queued, a patient's sex and birth
// date while a set_patient_demographics is, the default formula while a
// set_patient_anthro_formula is; while a delete_nutrition_patient is queued no row of that patient
// is written at all. A call that was set aside is still in the queue and protects the same way.
// Server times (ISO text) are stored as epoch seconds, booleans as 0/1; a new row gets
// synced_at = `now` and a clear pending flag, a changed one its listed columns and synced_at; a
// row that already holds what the server sent is not written again.
// A row that fails is reported and the other rows of the page still merge.
class PullStore
{
public:
    PullStore(LocalDatabase &local, host::Clock &clock);

    // `json`: the server's answer, an array of rows.
    QCoro::Task<PageMerge> mergePage(PullTable table, QByteArray json);
    // `json`: an array of plans with their embedded meal_plan_days, meals and meal_items. Each plan
    // merges top-down: a plan with local work is skipped with its whole tree, a day with its meals
    // and items, a meal with its items; an existing child keeps its local parent; a failure
    // abandons the rest of that plan's tree.
    QCoro::Task<PlanPageMerge> mergePlanPage(QByteArray json);

    // Reads the scope's local rows, asks `plan` (run on the database thread, in the same
    // transaction) which to delete and deletes them. Answers the number deleted.
    using RowPlanner = std::function<QStringList(const QList<LocalRowState> &)>;
    QCoro::Task<qint64> pruneRows(PruneScope scope, RowPlanner plan);
    // The same for the professional's plan trees (or only the plans `planIds` names); deletes
    // items, then meals, days and plans.
    using TreePlanner = std::function<TreeDeletion(const LocalPlanTree &)>;
    QCoro::Task<TreeDeletion> prunePlanTrees(QString professionalId, TreePlanner plan,
                                             std::optional<QStringList> planIds = std::nullopt);

    // The account's feed state, when a complete pull stored one.
    QCoro::Task<std::optional<FeedState>> feedState(QString userId);
    QCoro::Task<void> saveFeedState(QString userId, FeedState state);
    // Removes the measurements, logs and profiles of patients no local link names any more (a
    // link removed on the server), except rows with local work and the professional's own profile.
    QCoro::Task<qint64> pruneUnlinkedPatients(QString professionalId);

private:
    LocalDatabase &local_;
    host::Clock &clock_;
};

// Whole epoch seconds (rounded down) of an ISO 8601 time as the server writes it (any number of
// fraction digits, "Z" or an offset); nothing when the text is not such a time.
std::optional<qint64> isoToEpochSeconds(const QString &text);

} // namespace menvo::db
