#pragma once

#include "db/plan_write.h"
#include "db/record_layer.h"
#include "db/records.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::host {
class Clock;
}
namespace menvo::db {
class LocalDatabase;
struct PlanCopyTarget;
struct PlanCopyOutcome;
} // namespace menvo::db

namespace menvo::stores {

// A plan as the lists show it, and a plan with its days, meals and items (each item with its
// food, or none when the food is not stored locally).
using MealPlan = db::MealPlans;
using MealPlanDetails = db::PlanTree;

// A change of a field that may be set to nothing: the outer optional says whether the field
// changes, the inner one its new value.
template<typename T> using NullableChange = std::optional<std::optional<T>>;

struct NewMealPlan
{
    QString professionalId;
    std::optional<QString> clientId;
    QString name;
    std::optional<QString> description;
    std::optional<double> targetCalories;
    std::optional<double> targetProtein;
    std::optional<double> targetCarbs;
    std::optional<double> targetFat;
    std::optional<qint64> waterTargetMl;
    std::optional<QString> endDate; // yyyy-mm-dd
};

struct MealPlanChanges
{
    std::optional<QString> name;
    NullableChange<QString> description;
    std::optional<bool> isActive;
    NullableChange<double> targetCalories;
    NullableChange<double> targetProtein;
    NullableChange<double> targetCarbs;
    NullableChange<double> targetFat;
    NullableChange<qint64> waterTargetMl;
    NullableChange<QString> endDate;
    NullableChange<QString> clientId;
};

struct DayChanges
{
    std::optional<QString> dayName;
    std::optional<qint64> order;
};

struct MealChanges
{
    std::optional<QString> mealType;
    NullableChange<QString> notes;
    std::optional<qint64> order;
};

// A serving size or nutrient changed to nothing is stored as 0.
struct MealItemChanges
{
    std::optional<double> quantity;
    std::optional<qint64> order;
    NullableChange<double> servingSize;
    NullableChange<double> calories;
    NullableChange<double> protein;
    NullableChange<double> carbs;
    NullableChange<double> fat;
};

struct NewMealItem
{
    QString mealId;
    QString foodId;
    double quantity = 0;
    qint64 order = 0;
    std::optional<double> servingSize; // stored as 0 when absent
    std::optional<QString> servingUnit; // stored as "g" when absent
    std::optional<double> calories; // the nutrients: stored as 0 when absent
    std::optional<double> protein;
    std::optional<double> carbs;
    std::optional<double> fat;
};

// One patient's outcome of a bulk assignment.
struct AssignOutcome
{
    QString clientId;
    std::exception_ptr error; // null: assigned
    bool succeeded() const { return !error; }
};

enum class AssignSummary
{
    All,
    None,
    Partial
};
// All: every outcome succeeded (and there was one); None: none did; Partial otherwise.
AssignSummary summarize(const QList<AssignOutcome> &outcomes);

// The nutritionist's meal plans: the lists, the plan being edited, and every write of the plan
// tree. Everything is read from and written to the local database; each write marks its rows
// pending for the sync engine. A write of several rows (activation, deletion, copy) is one
// transaction, so it lands whole or not at all.
class MealPlanStore : public QObject
{
    Q_OBJECT
public:
    struct State
    {
        QList<MealPlan> mealPlans; // newest created_at first
        QList<MealPlan> backlogPlans; // the templates (no patient), newest first
        std::optional<MealPlanDetails> currentPlan;
        bool isLoading = false;
        std::optional<QString> error; // the user-facing text of the last failure
    };

    struct Services
    {
        db::LocalDatabase &local;
        host::Clock &clock;
    };

    explicit MealPlanStore(Services services, QObject *parent = nullptr);

    const State &state() const { return state_; }

    // Every operation below sets isLoading and clears error while it runs; a failure leaves its
    // user-facing text in error and is thrown on. Overlapping loads of one list keep only the
    // latest request's result.
    QCoro::Task<void> loadMealPlans(QString professionalId);
    QCoro::Task<void> loadBacklogPlans(QString professionalId);
    // currentPlan becomes empty at once, then the plan with its live days, meals and items.
    QCoro::Task<void> loadMealPlanWithDetails(QString planId);

    // Inserts the plan (always inactive: activation is its own step), reloads mealPlans for the
    // professional and answers the new id.
    QCoro::Task<QString> createMealPlan(NewMealPlan plan);
    QCoro::Task<void> updateMealPlan(QString planId, MealPlanChanges changes);
    // The builder's save: the write applied in one step (nothing at all when it is empty), then
    // the plan read back into currentPlan, which is replaced, never emptied on the way. Given the
    // epoch its editor opened in, a save after a reset (a sign-out) since is refused, so the old
    // account's plan never lands in the emptied mirror.
    QCoro::Task<void> savePlan(db::PlanWrite write, std::optional<quint64> epoch = std::nullopt);
    // Moves on with every reset.
    quint64 epoch() const { return session_; }
    // Soft-deletes the plan with its days, meals and items in one step.
    QCoro::Task<void> deleteMealPlan(QString planId);
    // Makes the plan the patient's only active plan, in one step.
    QCoro::Task<void> activateMealPlan(QString planId, QString clientId);
    QCoro::Task<void> deactivateMealPlan(QString planId);
    // Moves the plan to the patient; whether it is active does not change.
    QCoro::Task<void> assignMealPlanToClient(QString planId, QString clientId);
    // A deep copy (inactive, no end date) in one step: a failed copy leaves nothing behind.
    // Reloads mealPlans for the professional and answers the new id.
    QCoro::Task<QString> copyMealPlan(QString planId, QString professionalId, QString name,
                                      std::optional<QString> clientId);
    // Duplicate ids are dropped (the first kept). The first patient gets the plan itself, each
    // later one a copy under the same name; one patient's failure does not stop the others, and a
    // failed copy leaves no row. The source is read once, the copies are written 25 to a
    // transaction, and mealPlans is not reloaded: the caller reloads once at the end. Never
    // throws for a single patient.
    QCoro::Task<QList<AssignOutcome>> assignMealPlanToClients(QString planId, QStringList clientIds,
                                                              QString professionalId, QString planName);

    // The builder's steps on the plan tree; each writes one row (a delete also its descendants)
    // and mirrors the change into currentPlan when it holds the parent.
    QCoro::Task<QString> addDay(QString planId, QString dayName, qint64 order);
    QCoro::Task<void> updateDay(QString dayId, DayChanges changes);
    QCoro::Task<void> deleteDay(QString dayId);
    QCoro::Task<QString> addMeal(QString dayId, QString mealType, std::optional<QString> notes, qint64 order);
    QCoro::Task<void> updateMeal(QString mealId, MealChanges changes);
    QCoro::Task<void> deleteMeal(QString mealId);
    QCoro::Task<QString> addMealItem(NewMealItem item);
    QCoro::Task<void> updateMealItem(QString itemId, MealItemChanges changes);
    QCoro::Task<void> deleteMealItem(QString itemId);

    // Sign-out: back to the initial state; loads in flight no longer write.
    void reset();

Q_SIGNALS:
    void changed();

private:
    void setState(const std::function<void(State &)> &change);
    void beginOperation();
    void failOperation(const std::exception_ptr &error);
    void endOperation();
    // Ends the operation begun by the caller around `work`: isLoading off, error on failure.
    template<typename T> QCoro::Task<T> tracked(QCoro::Task<T> work);

    QCoro::Task<void> doLoadMealPlans(QString professionalId);
    QCoro::Task<void> doLoadBacklogPlans(QString professionalId);
    QCoro::Task<void> doLoadDetails(QString planId);
    QCoro::Task<void> doSave(db::PlanWrite write);
    QCoro::Task<QString> doCreate(NewMealPlan plan);
    QCoro::Task<void> doUpdate(QString planId, MealPlanChanges changes);
    QCoro::Task<void> doDelete(QString planId);
    QCoro::Task<void> doActivate(QString planId, QString clientId);
    QCoro::Task<void> doDeactivate(QString planId);
    QCoro::Task<void> doAssign(QString planId, QString clientId);
    QCoro::Task<QString> doCopy(QString planId, QString professionalId, QString name,
                                std::optional<QString> clientId);
    QCoro::Task<QString> doAddDay(QString planId, QString dayName, qint64 order);
    QCoro::Task<void> doUpdateDay(QString dayId, DayChanges changes);
    QCoro::Task<QString> doAddMeal(QString dayId, QString mealType, std::optional<QString> notes,
                                   qint64 order);
    QCoro::Task<void> doUpdateMeal(QString mealId, MealChanges changes);
    QCoro::Task<QString> doAddItem(NewMealItem item);
    QCoro::Task<void> doUpdateItem(QString itemId, MealItemChanges changes);
    QCoro::Task<void> doDeleteNode(QString table, QString id);

    Services s_;
    State state_;
    quint64 listSerial_ = 0;
    quint64 backlogSerial_ = 0;
    quint64 detailSerial_ = 0;
    quint64 session_ = 0; // counts resets: a write begun before one does not reload the lists
};

} // namespace menvo::stores
