/*
 * Keeps the professional's plan list, the backlog list and the open plan tree in memory, and
 * mirrors into them every write made through s_.local. Each public operation calls beginOperation
 * (loading on, error cleared) and wraps its do* coroutine in tracked. On failure tracked stores
 * the user message and rethrows; on success it turns loading off. Loads take a serial per kind
 * (list, backlog, detail) so only the latest writes its answer. session_, raised by reset(), stops
 * creations and copies from reloading a list of an ended session. Partial edits become a row
 * holding only the changed fields plus the names of their columns, and that pair is both written
 * to the database and merged into memory.
 */
#include "stores/meal_plan_store.h"

#include "db/local_database.h"
#include "host/clock.h"
#include "host/log.h"
#include "stores/user_errors.h"

#include <QSet>
#include <stdexcept>
#include <type_traits>

namespace menvo::stores {

namespace {

// Table names handed to softDeleteMealPlanNode. doDeleteNode compares against kPlans to tell a
// plan from a day, meal or item.
const QString kPlans = QStringLiteral("meal_plans");
const QString kDays = QStringLiteral("meal_plan_days");
const QString kMeals = QStringLiteral("meals");
const QString kItems = QStringLiteral("meal_items");

// Copies of a bulk assignment written per transaction.
constexpr qsizetype kCopiesPerTransaction = 25;

// Sets `field` and names its column when the change is present.
template<typename Field, typename Change>
void apply(const Change &change, Field &field, const char *column, QStringList &columns)
{
    // An absent change leaves the field alone. A present one is assigned as it is, so a nullable
    // change that holds nothing clears the field and still names its column.
    if (!change)
        return;
    field = *change;
    columns << QString::fromLatin1(column);
}

// The plan's fields that the changes name, for the row and for the list in memory alike.
QStringList applyChanges(const MealPlanChanges &changes, db::MealPlans &plan)
{
    // The order of the calls does not matter. The returned names are the columns that the update
    // writes and that mergeColumns copies into memory.
    QStringList columns;
    apply(changes.name, plan.name, "name", columns);
    apply(changes.description, plan.description, "description", columns);
    apply(changes.isActive, plan.isActive, "is_active", columns);
    apply(changes.targetCalories, plan.targetCalories, "target_calories", columns);
    apply(changes.targetProtein, plan.targetProtein, "target_protein", columns);
    apply(changes.targetCarbs, plan.targetCarbs, "target_carbs", columns);
    apply(changes.targetFat, plan.targetFat, "target_fat", columns);
    apply(changes.waterTargetMl, plan.waterTargetMl, "water_target_ml", columns);
    apply(changes.endDate, plan.endDate, "end_date", columns);
    apply(changes.clientId, plan.clientId, "client_id", columns);
    return columns;
}

QStringList applyChanges(const DayChanges &changes, db::MealPlanDays &day)
{
    QStringList columns;
    apply(changes.dayName, day.dayName, "day_name", columns);
    apply(changes.order, day.order, "order", columns);
    return columns;
}

QStringList applyChanges(const MealChanges &changes, db::Meals &meal)
{
    QStringList columns;
    apply(changes.mealType, meal.mealType, "meal_type", columns);
    apply(changes.notes, meal.notes, "notes", columns);
    apply(changes.order, meal.order, "order", columns);
    return columns;
}

// A serving size or nutrient changed to nothing is written as 0.
NullableChange<double> orZero(const NullableChange<double> &change)
{
    // No change stays no change, and a change to nothing becomes 0.0. So a cleared serving size
    // reaches the row and memory as 0, not as a null.
    if (!change)
        return std::nullopt;
    return std::optional<double>(change->value_or(0.0));
}

QStringList applyChanges(const MealItemChanges &changes, db::MealItems &item)
{
    QStringList columns;
    // quantity and order are taken as given; the serving size and the nutrients go through orZero.
    apply(changes.quantity, item.quantity, "quantity", columns);
    apply(changes.order, item.order, "order", columns);
    apply(orZero(changes.servingSize), item.servingSize, "serving_size", columns);
    apply(orZero(changes.calories), item.calories, "calories", columns);
    apply(orZero(changes.protein), item.protein, "protein", columns);
    apply(orZero(changes.carbs), item.carbs, "carbs", columns);
    apply(orZero(changes.fat), item.fat, "fat", columns);
    return columns;
}

// Copies the named columns of `from` into `to` (both of one record type).
template<typename R> void mergeColumns(const R &from, R &to, const QStringList &columns)
{
    // Works by position: the i-th field that forEachField visits must be the descriptor's i-th
    // column. For a named column, a second walk finds the field at the same index in `to`.
    const db::TableDescriptor &d = R::descriptor();
    int i = 0;
    from.forEachField([&](db::Kind, const auto &field) {
        const QString &name = d.columns[std::size_t(i)].name;
        const int index = i++;
        if (!columns.contains(name))
            return;
        int j = 0;
        to.forEachField([&](db::Kind, auto &target) {
            if (j++ == index) {
                // A compile-time check. The inner lambda is instantiated for every pair of field
                // types and only same-typed pairs may compile an assignment. For one record type,
                // the field at the matching index always has the same type.
                if constexpr (std::is_same_v<std::decay_t<decltype(target)>, std::decay_t<decltype(field)>>)
                    target = field;
            }
        });
    });
}

void mergePlan(db::MealPlans &plan, const db::MealPlans &changed, const QStringList &columns)
{
    mergeColumns(changed, plan, columns);
}

} // namespace

// Counts the succeeded outcomes: 2 of 3 gives Partial, 3 of 3 gives All, and 0 of 3 gives None. An
// empty list also gives None.
AssignSummary summarize(const QList<AssignOutcome> &outcomes)
{
    qsizetype done = 0;
    for (const AssignOutcome &o : outcomes)
        done += o.succeeded() ? 1 : 0;
    if (done == 0)
        return AssignSummary::None;
    return done == outcomes.size() ? AssignSummary::All : AssignSummary::Partial;
}

MealPlanStore::MealPlanStore(Services services, QObject *parent) : QObject(parent), s_(services) { }

void MealPlanStore::setState(const std::function<void(State &)> &change)
{
    change(state_);
    Q_EMIT changed();
}

// Clears the last error, so each new operation starts without the previous message.
void MealPlanStore::beginOperation()
{
    setState([](State &s) {
        s.isLoading = true;
        s.error.reset();
    });
}

// Turns the exception into its user message and stops the loading flag.
void MealPlanStore::failOperation(const std::exception_ptr &error)
{
    const QString message = userMessage(error);
    setState([&](State &s) {
        s.error = message;
        s.isLoading = false;
    });
}

void MealPlanStore::endOperation()
{
    setState([](State &s) { s.isLoading = false; });
}

// The exception is recorded and then rethrown, so the caller still sees it, and endOperation runs
// only after success. The value is held in an optional because it is produced inside the try and
// returned after it.
template<typename T> QCoro::Task<T> MealPlanStore::tracked(QCoro::Task<T> work)
{
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(work);
        } catch (...) {
            failOperation(std::current_exception());
            throw;
        }
        endOperation();
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(work));
        } catch (...) {
            failOperation(std::current_exception());
            throw;
        }
        endOperation();
        co_return std::move(*value);
    }
}

void MealPlanStore::reset()
{
    // session_ stops pending reloads and any savePlan opened under the old session. Each serial
    // voids the load of its kind that is in flight, and then the state is wiped.
    ++session_;
    ++listSerial_;
    ++backlogSerial_;
    ++detailSerial_;
    setState([](State &s) { s = State {}; });
}

// Reading.

QCoro::Task<void> MealPlanStore::loadMealPlans(QString professionalId)
{
    // This function returns the task rather than being a coroutine, so beginOperation runs at call
    // time.
    beginOperation();
    return tracked(doLoadMealPlans(std::move(professionalId)));
}

QCoro::Task<void> MealPlanStore::doLoadMealPlans(QString professionalId)
{
    // The serial is taken before awaiting. A later list load, or the reload after a create or
    // copy, raises it, and this answer is then discarded.
    const quint64 serial = ++listSerial_;
    QCoro::Task<QList<MealPlan>> reading = s_.local.listMealPlans(professionalId);
    QList<MealPlan> plans = co_await std::move(reading);
    if (serial == listSerial_)
        setState([&](State &s) { s.mealPlans = std::move(plans); });
}

QCoro::Task<void> MealPlanStore::loadBacklogPlans(QString professionalId)
{
    beginOperation();
    return tracked(doLoadBacklogPlans(std::move(professionalId)));
}

QCoro::Task<void> MealPlanStore::doLoadBacklogPlans(QString professionalId)
{
    const quint64 serial = ++backlogSerial_;
    // The backlog list follows the same rule, read with true as the second argument.
    QCoro::Task<QList<MealPlan>> reading = s_.local.listMealPlans(professionalId, true);
    QList<MealPlan> plans = co_await std::move(reading);
    if (serial == backlogSerial_)
        setState([&](State &s) { s.backlogPlans = std::move(plans); });
}

QCoro::Task<void> MealPlanStore::loadMealPlanWithDetails(QString planId)
{
    beginOperation();
    return tracked(doLoadDetails(std::move(planId)));
}

QCoro::Task<void> MealPlanStore::doLoadDetails(QString planId)
{
    const quint64 serial = ++detailSerial_;
    // The previous tree is cleared at once, so it is not shown while another plan loads.
    setState([](State &s) { s.currentPlan.reset(); });
    QCoro::Task<std::optional<db::PlanTree>> reading = s_.local.localDb().loadPlanTree(planId);
    std::optional<db::PlanTree> tree = co_await std::move(reading);
    if (serial == detailSerial_)
        setState([&](State &s) { s.currentPlan = std::move(tree); });
}

QCoro::Task<void> MealPlanStore::savePlan(db::PlanWrite write, std::optional<quint64> epoch)
{
    // Not a coroutine, so a mismatched epoch throws straight to the caller before beginOperation,
    // leaving the loading flag and the error untouched. An absent epoch skips the check.
    if (epoch && *epoch != session_)
        throw std::runtime_error("the session the plan was opened in has ended");
    beginOperation();
    return tracked(doSave(std::move(write)));
}

QCoro::Task<void> MealPlanStore::doSave(db::PlanWrite write)
{
    // planId is read before write is moved into the call.
    const QString planId = write.planId;
    // An empty write skips the database but still reloads the tree.
    if (!write.isEmpty()) {
        QCoro::Task<void> writing = s_.local.applyPlanWrite(std::move(write));
        co_await std::move(writing);
    }
    // The serial is raised only after the write, so a detail load started before it drops its
    // answer and the tree shown is the one read after this write.
    const quint64 serial = ++detailSerial_;
    QCoro::Task<std::optional<db::PlanTree>> reading = s_.local.localDb().loadPlanTree(planId);
    std::optional<db::PlanTree> tree = co_await std::move(reading);
    if (serial == detailSerial_)
        setState([&](State &s) { s.currentPlan = std::move(tree); });
}

// The plan row.

QCoro::Task<QString> MealPlanStore::createMealPlan(NewMealPlan plan)
{
    beginOperation();
    return tracked(doCreate(std::move(plan)));
}

QCoro::Task<QString> MealPlanStore::doCreate(NewMealPlan plan)
{
    db::MealPlans row;
    row.id = db::newId();
    row.professionalId = plan.professionalId;
    row.clientId = plan.clientId;
    row.name = plan.name;
    row.description = plan.description;
    row.isActive = false; // activation is a step of its own
    row.targetCalories = plan.targetCalories;
    row.targetProtein = plan.targetProtein;
    row.targetCarbs = plan.targetCarbs;
    row.targetFat = plan.targetFat;
    row.waterTargetMl = plan.waterTargetMl;
    row.endDate = plan.endDate;
    // The id is generated locally. It is returned even when the session ended during the insert
    // and the list is therefore not reloaded.
    const QString id = *row.id;
    const quint64 session = session_;
    QCoro::Task<void> inserting = s_.local.insertPending(row);
    co_await std::move(inserting);
    // Reloads only in the session that created the plan, so the plan does not land in a later
    // session's lists.
    if (session == session_) {
        QCoro::Task<void> reloading = doLoadMealPlans(plan.professionalId);
        co_await std::move(reloading);
    }
    co_return id;
}

QCoro::Task<void> MealPlanStore::updateMealPlan(QString planId, MealPlanChanges changes)
{
    beginOperation();
    return tracked(doUpdate(std::move(planId), std::move(changes)));
}

QCoro::Task<void> MealPlanStore::doUpdate(QString planId, MealPlanChanges changes)
{
    db::MealPlans row;
    row.id = planId;
    QStringList columns = applyChanges(changes, row);
    // Every plan update also writes updated_at. Example: changing only the name writes ["name",
    // "updated_at"], and mergePlan copies just those two fields into each in-memory copy of the
    // plan.
    row.updatedAt = s_.clock.now();
    columns << QStringLiteral("updated_at");
    QCoro::Task<qint64> writing = s_.local.updatePending(row, columns);
    co_await std::move(writing);
    setState([&](State &s) {
        // The same plan may sit in the list, in the backlog and in the open tree; each one is
        // updated.
        for (MealPlan &plan : s.mealPlans)
            if (plan.id == planId)
                mergePlan(plan, row, columns);
        for (MealPlan &plan : s.backlogPlans)
            if (plan.id == planId)
                mergePlan(plan, row, columns);
        if (s.currentPlan && s.currentPlan->plan.id == planId)
            mergePlan(s.currentPlan->plan, row, columns);
    });
}

QCoro::Task<void> MealPlanStore::deactivateMealPlan(QString planId)
{
    // Goes through updateMealPlan, so it also gets beginOperation, tracking and updated_at.
    MealPlanChanges changes;
    changes.isActive = false;
    return updateMealPlan(std::move(planId), changes);
}

QCoro::Task<void> MealPlanStore::assignMealPlanToClient(QString planId, QString clientId)
{
    beginOperation();
    return tracked(doAssign(std::move(planId), std::move(clientId)));
}

QCoro::Task<void> MealPlanStore::doAssign(QString planId, QString clientId)
{
    // The bool tells whether the assignment switched the plan off, and memory mirrors it.
    QCoro::Task<bool> writing = s_.local.assignMealPlan(planId, clientId, s_.clock.now());
    const bool switchedOff = co_await std::move(writing);
    setState([&](State &s) {
        // An assigned plan leaves the backlog; in the list and the open tree it gets the new
        // client.
        s.backlogPlans.removeIf([&](const MealPlan &plan) { return plan.id == planId; });
        const auto mirror = [&](MealPlan &plan) {
            if (plan.id != planId)
                return;
            plan.clientId = clientId;
            if (switchedOff)
                plan.isActive = false;
        };
        for (MealPlan &plan : s.mealPlans)
            mirror(plan);
        if (s.currentPlan)
            mirror(s.currentPlan->plan);
    });
}

QCoro::Task<void> MealPlanStore::activateMealPlan(QString planId, QString clientId)
{
    beginOperation();
    return tracked(doActivate(std::move(planId), std::move(clientId)));
}

QCoro::Task<void> MealPlanStore::doActivate(QString planId, QString clientId)
{
    QCoro::Task<QStringList> writing = s_.local.activateMealPlan(planId, clientId);
    // The ids the database switched off.
    const QStringList switchedOff = co_await std::move(writing);
    setState([&](State &s) {
        const auto mirror = [&](MealPlan &plan) {
            // Checked in order: the plan itself becomes active, then any other active plan of the
            // same client is switched off, then any plan the database reported as switched off,
            // whatever its client.
            if (plan.id == planId)
                plan.isActive = true;
            else if (plan.clientId == clientId && plan.isActive.value_or(false))
                plan.isActive = false;
            else if (switchedOff.contains(plan.id.value_or(QString())))
                plan.isActive = false;
        };
        for (MealPlan &plan : s.mealPlans)
            mirror(plan);
        if (s.currentPlan)
            mirror(s.currentPlan->plan);
    });
}

QCoro::Task<void> MealPlanStore::deleteMealPlan(QString planId)
{
    beginOperation();
    return tracked(doDeleteNode(kPlans, std::move(planId)));
}

QCoro::Task<void> MealPlanStore::doDeleteNode(QString table, QString id)
{
    // Memory changes only after the database call returns; if it throws, nothing is removed.
    QCoro::Task<void> writing = s_.local.softDeleteMealPlanNode(table, id);
    co_await std::move(writing);
    setState([&](State &s) {
        // A plan leaves both lists and closes the open tree if it was shown there. A day, meal or
        // item is removed only from the open tree.
        if (table == kPlans) {
            const auto same = [&](const MealPlan &plan) { return plan.id == id; };
            s.mealPlans.removeIf(same);
            s.backlogPlans.removeIf(same);
            if (s.currentPlan && s.currentPlan->plan.id == id)
                s.currentPlan.reset();
            return;
        }
        if (s.currentPlan)
            s.currentPlan->removeNode(id);
    });
}

// Copies.

QCoro::Task<QString> MealPlanStore::copyMealPlan(QString planId, QString professionalId, QString name,
                                                 std::optional<QString> clientId)
{
    beginOperation();
    return tracked(
        doCopy(std::move(planId), std::move(professionalId), std::move(name), std::move(clientId)));
}

QCoro::Task<QString> MealPlanStore::doCopy(QString planId, QString professionalId, QString name,
                                           std::optional<QString> clientId)
{
    // The same session guard as for creation; the copy's id is returned either way.
    const quint64 session = session_;
    QCoro::Task<QString> copying =
        s_.local.copyMealPlan(planId, db::PlanCopyTarget { professionalId, name, clientId });
    const QString id = co_await std::move(copying);
    if (session == session_) {
        QCoro::Task<void> reloading = doLoadMealPlans(professionalId);
        co_await std::move(reloading);
    }
    co_return id;
}

QCoro::Task<QList<AssignOutcome>> MealPlanStore::assignMealPlanToClients(QString planId,
                                                                         QStringList clientIds,
                                                                         QString professionalId,
                                                                         QString planName)
{
    clientIds.removeDuplicates(); // keeps the first of each, in order
    QList<AssignOutcome> outcomes;
    // No clients means no work and an empty list.
    if (clientIds.isEmpty())
        co_return outcomes;
    // The first client receives the plan itself. assignMealPlanToClient tracks its own loading
    // flag and error, and its failure is recorded here instead of ending the method; the copies go
    // ahead regardless.
    try {
        QCoro::Task<void> assigning = assignMealPlanToClient(planId, clientIds.first());
        co_await std::move(assigning);
        outcomes << AssignOutcome { clientIds.first(), nullptr };
    } catch (...) {
        outcomes << AssignOutcome { clientIds.first(), std::current_exception() };
    }
    // A single client needs no copies.
    if (clientIds.size() == 1)
        co_return outcomes;

    // The source of every copy, read once: the plan's live tree as it stands after the first
    // patient received it (the assignment changes only its patient).
    std::optional<db::PlanTree> source;
    // A failed or empty read is kept here and given as the error of every copy, and no insert is
    // tried.
    std::exception_ptr sourceError;
    try {
        QCoro::Task<std::optional<db::PlanTree>> reading = s_.local.localDb().loadPlanTree(planId);
        source = co_await std::move(reading);
        if (!source)
            throw db::DbError(QStringLiteral("Meal plan %1 not found").arg(planId));
    } catch (...) {
        sourceError = std::current_exception();
    }
    // The copies go kCopiesPerTransaction to a transaction: one commit for many copies, while
    // the database stays free for other work between the batches.
    for (qsizetype start = 1; start < clientIds.size(); start += kCopiesPerTransaction) {
        // Example: 60 clients after deduplication leave copies for clients 1 to 59, in batches
        // starting at 1, 26 and 51 with 25, 25 and 9 clients.
        const QStringList batch = clientIds.mid(start, kCopiesPerTransaction);
        // Each batch counts as its own operation for the loading flag and the error text.
        beginOperation();
        QList<db::PlanCopyOutcome> copied;
        std::exception_ptr batchError = sourceError;
        if (!batchError) {
            QList<db::PlanCopyTarget> targets;
            for (const QString &clientId : batch)
                targets << db::PlanCopyTarget { professionalId, planName, clientId };
            try {
                QCoro::Task<QList<db::PlanCopyOutcome>> copying =
                    s_.local.insertMealPlanCopies(*source, targets);
                // All targets of a batch go into one call, so a throw from the call itself becomes
                // the error of the whole batch.
                copied = co_await std::move(copying);
            } catch (...) {
                batchError = std::current_exception();
            }
        }
        std::exception_ptr lastError;
        for (qsizetype i = 0; i < batch.size(); ++i) {
            // copied is read by position, which relies on one outcome per target in target order.
            const std::exception_ptr error = batchError ? batchError : copied.at(i).error;
            outcomes << AssignOutcome { batch.at(i), error };
            if (error)
                lastError = error;
        }
        // The last failing copy's error becomes the store's error. A client's failure is returned
        // in its outcome rather than thrown.
        if (lastError)
            failOperation(lastError);
        else
            endOperation();
    }
    // The outcomes follow the deduplicated client order.
    co_return outcomes;
}

// Days, meals and items.

QCoro::Task<QString> MealPlanStore::addDay(QString planId, QString dayName, qint64 order)
{
    beginOperation();
    return tracked(doAddDay(std::move(planId), std::move(dayName), order));
}

QCoro::Task<QString> MealPlanStore::doAddDay(QString planId, QString dayName, qint64 order)
{
    db::MealPlanDays day;
    day.id = db::newId();
    day.mealPlanId = planId;
    day.dayName = dayName;
    day.order = order;
    QCoro::Task<void> inserting = s_.local.insertPending(day);
    co_await std::move(inserting);
    // The in-memory copy is marked pendingSync. It is appended to the open tree only when that
    // tree is this plan, and always at the end, whatever its order value.
    day.pendingSync = true;
    setState([&](State &s) {
        if (s.currentPlan && s.currentPlan->plan.id == planId)
            s.currentPlan->days << db::PlanTree::Day { day, {} };
    });
    co_return *day.id;
}

QCoro::Task<void> MealPlanStore::updateDay(QString dayId, DayChanges changes)
{
    beginOperation();
    return tracked(doUpdateDay(std::move(dayId), std::move(changes)));
}

QCoro::Task<void> MealPlanStore::doUpdateDay(QString dayId, DayChanges changes)
{
    db::MealPlanDays row;
    row.id = dayId;
    // Unlike plan updates, day, meal and item updates write no updated_at column.
    const QStringList columns = applyChanges(changes, row);
    QCoro::Task<qint64> writing = s_.local.updatePending(row, columns);
    co_await std::move(writing);
    setState([&](State &s) {
        // Only the open tree is updated; a day of a plan not shown changes only in the database.
        if (db::PlanTree::Day *day = s.currentPlan ? s.currentPlan->findDay(dayId) : nullptr)
            mergeColumns(row, day->day, columns);
    });
}

QCoro::Task<void> MealPlanStore::deleteDay(QString dayId)
{
    beginOperation();
    return tracked(doDeleteNode(kDays, std::move(dayId)));
}

QCoro::Task<QString> MealPlanStore::addMeal(QString dayId, QString mealType, std::optional<QString> notes,
                                            qint64 order)
{
    beginOperation();
    return tracked(doAddMeal(std::move(dayId), std::move(mealType), std::move(notes), order));
}

QCoro::Task<QString> MealPlanStore::doAddMeal(QString dayId, QString mealType, std::optional<QString> notes,
                                              qint64 order)
{
    db::Meals meal;
    meal.id = db::newId();
    meal.mealPlanDayId = dayId;
    meal.mealType = mealType;
    meal.notes = notes;
    meal.order = order;
    QCoro::Task<void> inserting = s_.local.insertPending(meal);
    co_await std::move(inserting);
    meal.pendingSync = true;
    setState([&](State &s) {
        // The meal is appended to its day in the open tree, when that day is there.
        if (db::PlanTree::Day *day = s.currentPlan ? s.currentPlan->findDay(dayId) : nullptr)
            day->meals << db::PlanTree::Meal { meal, {} };
    });
    co_return *meal.id;
}

QCoro::Task<void> MealPlanStore::updateMeal(QString mealId, MealChanges changes)
{
    beginOperation();
    return tracked(doUpdateMeal(std::move(mealId), std::move(changes)));
}

QCoro::Task<void> MealPlanStore::doUpdateMeal(QString mealId, MealChanges changes)
{
    db::Meals row;
    row.id = mealId;
    const QStringList columns = applyChanges(changes, row);
    QCoro::Task<qint64> writing = s_.local.updatePending(row, columns);
    co_await std::move(writing);
    setState([&](State &s) {
        if (db::PlanTree::Meal *meal = s.currentPlan ? s.currentPlan->findMeal(mealId) : nullptr)
            mergeColumns(row, meal->meal, columns);
    });
}

QCoro::Task<void> MealPlanStore::deleteMeal(QString mealId)
{
    beginOperation();
    return tracked(doDeleteNode(kMeals, std::move(mealId)));
}

QCoro::Task<QString> MealPlanStore::addMealItem(NewMealItem item)
{
    beginOperation();
    return tracked(doAddItem(std::move(item)));
}

QCoro::Task<QString> MealPlanStore::doAddItem(NewMealItem item)
{
    db::MealItems row;
    row.id = db::newId();
    row.mealId = item.mealId;
    row.foodId = item.foodId;
    row.quantity = item.quantity;
    row.order = item.order;
    // Where the caller gave nothing, the database row gets 0 and "g".
    row.servingSize = item.servingSize.value_or(0.0);
    row.servingUnit = item.servingUnit.value_or(QStringLiteral("g"));
    row.calories = item.calories.value_or(0.0);
    row.protein = item.protein.value_or(0.0);
    row.carbs = item.carbs.value_or(0.0);
    row.fat = item.fat.value_or(0.0);
    QCoro::Task<void> inserting = s_.local.insertPending(row);
    co_await std::move(inserting);
    // The food is read after the insert, to be shown with the item; it may be absent.
    QCoro::Task<std::optional<db::Foods>> reading = s_.local.localDb().get<db::Foods>(item.foodId);
    const std::optional<db::Foods> food = co_await std::move(reading);
    // In memory the item carries what the caller gave, nothing where it gave nothing.
    db::MealItems shown = row;
    // Example: without a serving size, the row stores 0.0 while the shown item holds nothing.
    shown.servingSize = item.servingSize;
    shown.servingUnit = item.servingUnit;
    shown.calories = item.calories;
    shown.protein = item.protein;
    shown.carbs = item.carbs;
    shown.fat = item.fat;
    shown.pendingSync = true;
    setState([&](State &s) {
        if (db::PlanTree::Meal *meal = s.currentPlan ? s.currentPlan->findMeal(item.mealId) : nullptr)
            meal->items << db::PlanTree::Item { shown, food };
    });
    co_return *row.id;
}

QCoro::Task<void> MealPlanStore::updateMealItem(QString itemId, MealItemChanges changes)
{
    beginOperation();
    return tracked(doUpdateItem(std::move(itemId), std::move(changes)));
}

QCoro::Task<void> MealPlanStore::doUpdateItem(QString itemId, MealItemChanges changes)
{
    db::MealItems row;
    row.id = itemId;
    // Through orZero, a nutrient the caller clears becomes 0 in both the row and the open tree.
    // This differs from a new item, whose missing values stay empty in memory.
    const QStringList columns = applyChanges(changes, row);
    QCoro::Task<qint64> writing = s_.local.updatePending(row, columns);
    co_await std::move(writing);
    setState([&](State &s) {
        if (db::PlanTree::Item *item = s.currentPlan ? s.currentPlan->findItem(itemId) : nullptr)
            mergeColumns(row, item->item, columns);
    });
}

QCoro::Task<void> MealPlanStore::deleteMealItem(QString itemId)
{
    beginOperation();
    return tracked(doDeleteNode(kItems, std::move(itemId)));
}

} // namespace menvo::stores
