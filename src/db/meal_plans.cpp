// Meal-plan writes that touch several rows: activation, soft deletion of a subtree and deep
// copies. Each runs in one transaction on the database thread, so what the sync engine reads
// (committed rows only, on the same connection) is always a whole operation or none of it.

#include "db/local_database.h"

namespace menvo::db {

namespace {

// Statement sizes: ids per IN list, rows per multi-row INSERT.
constexpr qsizetype kIdsPerStatement = 500;
// Each multi-row INSERT binds columns × rows values: with the 12 meal_items columns, a chunk of 25
// rows binds 300 values in one statement.
constexpr qsizetype kRowsPerInsert = 25;

// Builds n comma-separated placeholders for an IN list or a VALUES tuple; for example, marks(3)
// gives "?, ?, ?".
QString marks(qsizetype n)
{
    QStringList out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out << QStringLiteral("?");
    return out.join(QStringLiteral(", "));
}

// Keeps the ids in order, so each value lines up with the placeholder marks made for its slice.
QVariantList toVariants(const QStringList &ids)
{
    QVariantList out;
    out.reserve(ids.size());
    for (const QString &id : ids)
        out << id;
    return out;
}

// Runs `sql` (with "%1" standing for the marks of an id list) over the ids in slices, binding
// `leading` before each slice.
void forIdSlices(Connection &c, const QString &sql, const QVariantList &leading, const QStringList &ids)
{
    // Slices hold at most kIdsPerStatement ids: 1200 ids run as 500, 500 and 200, each slice with
    // `leading` bound first. An empty list runs no statement.
    for (qsizetype start = 0; start < ids.size(); start += kIdsPerStatement) {
        const QStringList slice = ids.mid(start, kIdsPerStatement);
        // The slice's marks fill the single %1 still left in sql. Callers that also splice in a
        // table name pass "%1" through their own arg call so that the placeholder survives for
        // this step.
        c.execute(sql.arg(marks(slice.size())), leading + toVariants(slice));
    }
}

// Reads the first value of each row as a string; the single-column id SELECTs in this file are
// read back this way.
QStringList column(const Rows &rows)
{
    QStringList out;
    out.reserve(rows.size());
    for (const QVariantList &row : rows.values)
        out << row.first().toString();
    return out;
}

// Multi-row INSERTs of kRowsPerInsert rows each.
void insertRows(Connection &c, const QString &table, const QStringList &columns,
                const QList<QVariantList> &rows)
{
    // Names are quoted because one of the columns is "order", an SQL keyword that cannot appear
    // bare in a column list.
    QStringList quoted;
    for (const QString &name : columns)
        quoted << quoteIdentifier(name);
    // One placeholder tuple per row, such as "(?, ?, ?, ?, ?)" for the five day columns.
    const QString tuple = QLatin1Char('(') + marks(columns.size()) + QLatin1Char(')');
    // Rows go out in chunks: 60 rows become statements of 25, 25 and 10 rows, and an empty list
    // writes nothing.
    for (qsizetype start = 0; start < rows.size(); start += kRowsPerInsert) {
        const qsizetype n = std::min(kRowsPerInsert, rows.size() - start);
        QStringList tuples;
        QVariantList values;
        for (qsizetype i = 0; i < n; ++i) {
            tuples << tuple;
            // Values are appended flat, row after row, so every row list must match `columns` in
            // length and order.
            values << rows.at(start + i);
        }
        c.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                      .arg(quoteIdentifier(table), quoted.join(QStringLiteral(", ")),
                           tuples.join(QStringLiteral(", "))),
                  values);
    }
}

// An absent field becomes an empty QVariant and a present one its value; the three overloads cover
// the text, real and integer fields the copy carries over.
QVariant opt(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant();
}
QVariant opt(const std::optional<double> &v)
{
    return v ? QVariant(*v) : QVariant();
}
QVariant opt(const std::optional<qint64> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// Copies one plan tree under fresh ids and answers the new plan's id. It runs on the caller's
// connection and does not catch, so whatever encloses it (transaction or savepoint) undoes a
// partial copy.
QString insertCopy(Connection &c, const PlanTree &source, const PlanCopyTarget &target, const QDateTime &now)
{
    MealPlans plan;
    // Every node gets a new id, and each child points at its new parent's id, so the copy shares
    // no row with its source.
    plan.id = newId();
    plan.professionalId = target.professionalId;
    plan.clientId = target.clientId;
    plan.name = target.name;
    plan.description = source.plan.description;
    // A copy never starts active. Making it active goes through activateMealPlan, which switches
    // the patient's other plans off.
    plan.isActive = false;
    plan.targetCalories = source.plan.targetCalories;
    plan.targetProtein = source.plan.targetProtein;
    plan.targetCarbs = source.plan.targetCarbs;
    plan.targetFat = source.plan.targetFat;
    plan.waterTargetMl = source.plan.waterTargetMl;
    plan.pendingSync = true; // end_date stays empty: a copy's dates are set anew
    records::insert(c, plan, now);
    markPendingSyncIn(c, QStringLiteral("meal_plans"), { *plan.id });
    // The children are inserted pending; under ids drawn just now they have no given-up mark to
    // lift, so marking them again would only rewrite every row a second time.

    QList<QVariantList> days, meals, items;
    // The walk collects rows per level and the inserts run days, then meals, then items, so each
    // child's parent already exists when the child is written.
    for (const PlanTree::Day &day : source.days) {
        const QString dayId = newId();
        // The trailing 1 fills pending_sync, the last of the five day columns below. The children
        // are born pending.
        days << QVariantList { dayId, *plan.id, opt(day.day.dayName), opt(day.day.order), 1 };
        for (const PlanTree::Meal &meal : day.meals) {
            const QString mealId = newId();
            meals << QVariantList {
                mealId, dayId, opt(meal.meal.mealType), opt(meal.meal.notes), opt(meal.meal.order), 1
            };
            for (const PlanTree::Item &item : meal.items) {
                const MealItems &i = item.item;
                const QString itemId = newId();
                // Twelve values, in the same order as the twelve meal_items columns passed to
                // insertRows below.
                items << QVariantList { itemId,
                                        mealId,
                                        opt(i.foodId),
                                        opt(i.quantity),
                                        opt(i.servingSize),
                                        opt(i.servingUnit),
                                        opt(i.calories),
                                        opt(i.protein),
                                        opt(i.carbs),
                                        opt(i.fat),
                                        opt(i.order),
                                        1 };
            }
        }
    }
    insertRows(c, QStringLiteral("meal_plan_days"),
               { QStringLiteral("id"), QStringLiteral("meal_plan_id"), QStringLiteral("day_name"),
                 QStringLiteral("order"), QStringLiteral("pending_sync") },
               days);
    insertRows(c, QStringLiteral("meals"),
               { QStringLiteral("id"), QStringLiteral("meal_plan_day_id"), QStringLiteral("meal_type"),
                 QStringLiteral("notes"), QStringLiteral("order"), QStringLiteral("pending_sync") },
               meals);
    insertRows(c, QStringLiteral("meal_items"),
               { QStringLiteral("id"), QStringLiteral("meal_id"), QStringLiteral("food_id"),
                 QStringLiteral("quantity"), QStringLiteral("serving_size"), QStringLiteral("serving_unit"),
                 QStringLiteral("calories"), QStringLiteral("protein"), QStringLiteral("carbs"),
                 QStringLiteral("fat"), QStringLiteral("order"), QStringLiteral("pending_sync") },
               items);
    return *plan.id;
}

// The tables of the plan tree, root first.
const QStringList kPlanTreeTables = { QStringLiteral("meal_plans"), QStringLiteral("meal_plan_days"),
                                      QStringLiteral("meals"), QStringLiteral("meal_items") };

// SELECT of the ids one level below `table`'s rows named by `parentIds` ("%1": their marks).
QString childIdsSql(const QString &table)
{
    // softDeleteSubtree only asks for the children of meal_plans, meal_plan_days or meals, so any
    // other name falls through to the meal_items query. None of these SELECTs filter deleted_at,
    // so tombstoned children are found too.
    if (table == QLatin1String("meal_plans"))
        return QStringLiteral("SELECT id FROM meal_plan_days WHERE meal_plan_id IN (%1)");
    if (table == QLatin1String("meal_plan_days"))
        return QStringLiteral("SELECT id FROM meals WHERE meal_plan_day_id IN (%1)");
    return QStringLiteral("SELECT id FROM meal_items WHERE meal_id IN (%1)");
}

// Collects the direct children of parentIds, 500 parents per statement, and appends the results of
// each slice. No parents means no statement and an empty list.
QStringList selectChildIds(Connection &c, const QString &table, const QStringList &parentIds)
{
    QStringList out;
    for (qsizetype start = 0; start < parentIds.size(); start += kIdsPerStatement) {
        const QStringList slice = parentIds.mid(start, kIdsPerStatement);
        out << column(c.select(childIdsSql(table).arg(marks(slice.size())), toVariants(slice)));
    }
    return out;
}

} // namespace

// The table name is spliced into the SQL text rather than bound, so it is checked before any
// statement is built.
void markPendingSyncIn(Connection &c, const QString &table, const QStringList &ids)
{
    assertSyncTable(table);
    // arg(table, "%1") fills in the table and puts back a literal %1, which forIdSlices replaces
    // with each slice's marks.
    forIdSlices(c,
                QStringLiteral("UPDATE \"%1\" SET pending_sync = 1 WHERE id IN (%2)")
                    .arg(table, QStringLiteral("%1")),
                {}, ids);
    // A fresh edit starts its attempt count again and lifts a given-up mark.
    forIdSlices(c, QStringLiteral("DELETE FROM sync_dead_letters WHERE table_name = ? AND row_id IN (%1)"),
                { table }, ids);
}

// Used for rows carried along by another change, such as subtree deletes and plans switched off.
// They are flagged like markPendingSyncIn's rows, but their sync_dead_letters rows stay; only
// dead_at is cleared.
void markPendingSyncCascadeIn(Connection &c, const QString &table, const QStringList &ids)
{
    assertSyncTable(table);
    forIdSlices(c,
                QStringLiteral("UPDATE \"%1\" SET pending_sync = 1 WHERE id IN (%2)")
                    .arg(table, QStringLiteral("%1")),
                {}, ids);
    // Re-sent with its parent but not edited itself: the attempt count carries on.
    forIdSlices(
        c,
        QStringLiteral("UPDATE sync_dead_letters SET dead_at = NULL WHERE table_name = ? AND row_id IN (%1)"),
        { table }, ids);
}

namespace {

// Soft-deletes the rows of `table` named by `ids` with everything below them, deepest first, all
// sharing one deleted_at.
void softDeleteSubtree(Connection &c, const QString &table, const QStringList &ids, qint64 now)
{
    // An empty list, as applyPlanWrite passes when nothing of a level was deleted, writes nothing.
    if (ids.isEmpty())
        return;
    // level is the table's depth in kPlanTreeTables. For "meals" (2) the loop runs once and
    // gathers item ids; for "meal_plans" (0) it gathers days, meals and items.
    const qsizetype level = kPlanTreeTables.indexOf(table);
    QList<QStringList> below;
    QStringList parents = ids;
    // Each pass replaces parents with the next level's ids, so below[i] holds the ids i+1 levels
    // beneath the named rows.
    for (qsizetype l = level; l + 1 < kPlanTreeTables.size(); ++l) {
        parents = selectChildIds(c, kPlanTreeTables.at(l), parents);
        below << parents;
    }
    // Writes run from the deepest level upward, with the named rows last, and every row is stamped
    // with the same now, so the whole subtree shares one deleted_at.
    for (qsizetype i = below.size() - 1; i >= 0; --i) {
        const QString child = kPlanTreeTables.at(level + 1 + i);
        forIdSlices(c,
                    QStringLiteral("UPDATE \"%1\" SET deleted_at = ?, pending_sync = 1 WHERE id IN (%2)")
                        .arg(child, QStringLiteral("%1")),
                    { now }, below.at(i));
        // Descendants get the cascade form and keep their attempt counts; only the rows the caller
        // named get markPendingSyncIn.
        markPendingSyncCascadeIn(c, child, below.at(i));
    }
    forIdSlices(c,
                QStringLiteral("UPDATE \"%1\" SET deleted_at = ?, pending_sync = 1 WHERE id IN (%2)")
                    .arg(table, QStringLiteral("%1")),
                { now }, ids);
    markPendingSyncIn(c, table, ids);
}

// Throws "<table> <id> not found" unless every row is there and not deleted.
void requireLive(Connection &c, const QString &table, const QStringList &ids)
{
    // Checks in slices of 500. Each slice is looked up among live rows, and the first id missing
    // from the result throws "<table> <id> not found".
    for (qsizetype start = 0; start < ids.size(); start += kIdsPerStatement) {
        const QStringList slice = ids.mid(start, kIdsPerStatement);
        const QStringList found =
            column(c.select(QStringLiteral("SELECT id FROM \"%1\" WHERE deleted_at IS NULL AND id IN (%2)")
                                .arg(table, marks(slice.size())),
                            toVariants(slice)));
        // A duplicate id is satisfied by the one row found, and an empty list passes without a
        // statement.
        for (const QString &id : slice)
            if (!found.contains(id))
                throw DbError(QStringLiteral("%1 %2 not found").arg(table, id));
    }
}

// Makes the plan the patient's only active plan; answers the plans switched off.
QStringList activateIn(Connection &c, const QString &planId, const QString &clientId, qint64 now)
{
    // The SELECT does not filter deleted_at, so a tombstoned plan still flagged active is switched
    // off as well.
    const QStringList others = column(c.select(
        QStringLiteral("SELECT id FROM meal_plans WHERE client_id = ? AND is_active = 1 AND id <> ?"),
        { clientId, planId }));
    // The plans switched off get the same updated_at the activated plan receives below.
    forIdSlices(c,
                QStringLiteral(
                    "UPDATE meal_plans SET is_active = 0, updated_at = ?, pending_sync = 1 WHERE id IN (%1)"),
                { now }, others);
    // These plans change only as a side effect of the activation, so their dead-letter rows keep
    // their attempt counts.
    markPendingSyncCascadeIn(c, QStringLiteral("meal_plans"), others);
    // The switch-off runs first and the activation second, both on the caller's connection, so the
    // one transaction holds both.
    c.execute(
        QStringLiteral("UPDATE meal_plans SET is_active = 1, updated_at = ?, pending_sync = 1 WHERE id = ?"),
        { now, planId });
    markPendingSyncIn(c, QStringLiteral("meal_plans"), { planId });
    return others;
}

} // namespace

// templatesOnly adds client_id IS NULL. The where text is built only from fixed strings, and
// professionalId is bound.
QCoro::Task<QList<MealPlans>> LocalDatabase::listMealPlans(QString professionalId, bool templatesOnly)
{
    const QString where = QStringLiteral("\"professional_id\" = ? AND \"deleted_at\" IS NULL")
        + (templatesOnly ? QStringLiteral(" AND \"client_id\" IS NULL") : QString());
    auto work = [professionalId, where](Connection &c) {
        // id breaks ties between plans with equal created_at, so the order stays the same from one
        // call to the next.
        return records::select<MealPlans>(c, where, { professionalId },
                                          QStringLiteral("\"created_at\" DESC, \"id\" DESC"));
    };
    co_return co_await withConnection(std::move(work));
}

QCoro::Task<QStringList> LocalDatabase::activateMealPlan(QString planId, QString clientId)
{
    // The time is read once, before the work is queued, so every row the activation touches gets
    // the same updated_at.
    const qint64 now = toEpochSeconds(clock_.now());
    auto work = [planId, clientId, now](Connection &c) { return activateIn(c, planId, clientId, now); };
    co_return co_await inTransaction(std::move(work));
}

QCoro::Task<bool> LocalDatabase::assignMealPlan(QString planId, QString clientId, QDateTime at)
{
    // Unlike activateMealPlan, the timestamp comes from the caller's at and not from the clock.
    const qint64 now = toEpochSeconds(at);
    auto work = [planId, clientId, now](Connection &c) {
        // A plan that is gone (or only a tombstone) is not assigned: writing nothing is no success.
        const Rows before =
            c.select(QStringLiteral("SELECT client_id IS NOT ? AND is_active = 1 FROM meal_plans "
                                    "WHERE id = ? AND deleted_at IS NULL"),
                     { clientId, planId });
        // A missing or tombstoned plan yields no row, and the throw aborts the transaction before
        // any write.
        if (before.isEmpty())
            throw DbError(QStringLiteral("Meal plan %1 not found").arg(planId));
        const bool switchOff = before.values.first().first().toBool();
        // The CASE clears is_active only when switchOff is set; otherwise the stored flag is
        // written back unchanged.
        c.execute(
            QStringLiteral(
                "UPDATE meal_plans SET client_id = ?, is_active = CASE WHEN ? THEN 0 ELSE is_active END, "
                "updated_at = ?, pending_sync = 1 WHERE id = ?"),
            { clientId, switchOff, now, planId });
        markPendingSyncIn(c, QStringLiteral("meal_plans"), { planId });
        return switchOff;
    };
    co_return co_await inTransaction(std::move(work));
}

QCoro::Task<void> LocalDatabase::softDeleteMealPlanNode(QString table, QString id)
{
    // Checked before anything runs, because softDeleteSubtree finds the levels below from the
    // table's index in that list.
    if (!kPlanTreeTables.contains(table))
        throw DbError(QStringLiteral("not a meal plan table: %1").arg(table));
    // Read before the work is queued, so every row in the subtree gets this one value as
    // deleted_at.
    const qint64 now = toEpochSeconds(clock_.now());
    auto work = [table, id, now](Connection &c) { softDeleteSubtree(c, table, { id }, now); };
    co_await inTransaction(std::move(work));
}

QCoro::Task<void> LocalDatabase::applyPlanWrite(PlanWrite write)
{
    // One clock reading serves both forms: at for records::insert and the plan's updated_at, and
    // now (epoch seconds) for the SQL stamps.
    const QDateTime at = clock_.now();
    const qint64 now = toEpochSeconds(at);
    auto work = [write = std::move(write), at, now](Connection &c) {
        const QString days = QStringLiteral("meal_plan_days"), meals = QStringLiteral("meals"),
                      items = QStringLiteral("meal_items"), plans = QStringLiteral("meal_plans");
        // A new plan is inserted whole. An existing one must be live first, and only then is
        // anything written.
        if (write.isNew) {
            MealPlans row = write.planRow;
            row.pendingSync = true;
            records::insert(c, row, at);
            markPendingSyncIn(c, plans, { write.planId });
        } else {
            // A gone plan throws here, before any part of the save is written, and the transaction
            // rolls back.
            requireLive(c, plans, { write.planId });
            // Only the changed columns, plus updated_at and pending_sync, are written. With no
            // changed column, the plan row is neither touched nor marked.
            if (!write.changedPlanColumns.isEmpty()) {
                MealPlans row = write.planRow;
                row.updatedAt = at;
                row.pendingSync = true;
                records::update(
                    c, row,
                    write.changedPlanColumns
                        + QStringList { QStringLiteral("updated_at"), QStringLiteral("pending_sync") });
                markPendingSyncIn(c, plans, { write.planId });
            }
        }

        // Deletions, each taking what is below it; the nodes must still be there.
        requireLive(c, days, write.deletedDays);
        requireLive(c, meals, write.deletedMeals);
        requireLive(c, items, write.deletedItems);
        // All three lists are checked before any deletion, then deleted from the bottom up. A
        // deleted meal's items are stamped again when their day goes in the same save, with the
        // same deleted_at.
        softDeleteSubtree(c, items, write.deletedItems, now);
        softDeleteSubtree(c, meals, write.deletedMeals, now);
        softDeleteSubtree(c, days, write.deletedDays, now);

        // Inserts, parents first, born pending.
        QList<QVariantList> dayRows, mealRows, itemRows;
        // Days go in before meals and meals before items, so a new child may name a parent created
        // in this same save.
        for (const PlanWrite::NewDay &d : write.newDays)
            dayRows << QVariantList { d.id, d.planId, d.dayName, d.order, 1 };
        for (const PlanWrite::NewMeal &m : write.newMeals)
            mealRows << QVariantList { m.id, m.dayId, m.mealType, m.order, 1 };
        for (const PlanWrite::NewItem &i : write.newItems)
            itemRows << QVariantList { i.id,          i.mealId,      i.foodId,   i.quantity,
                                       i.servingSize, i.servingUnit, i.calories, i.protein,
                                       i.carbs,       i.fat,         i.order,    1 };
        insertRows(c, days,
                   { QStringLiteral("id"), QStringLiteral("meal_plan_id"), QStringLiteral("day_name"),
                     QStringLiteral("order"), QStringLiteral("pending_sync") },
                   dayRows);
        insertRows(c, meals,
                   { QStringLiteral("id"), QStringLiteral("meal_plan_day_id"), QStringLiteral("meal_type"),
                     QStringLiteral("order"), QStringLiteral("pending_sync") },
                   mealRows);
        insertRows(c, items,
                   { QStringLiteral("id"), QStringLiteral("meal_id"), QStringLiteral("food_id"),
                     QStringLiteral("quantity"), QStringLiteral("serving_size"),
                     QStringLiteral("serving_unit"), QStringLiteral("calories"), QStringLiteral("protein"),
                     QStringLiteral("carbs"), QStringLiteral("fat"), QStringLiteral("order"),
                     QStringLiteral("pending_sync") },
                   itemRows);

        // Updates of the rows that changed; each must find its live row.
        const auto update = [&c](const QString &table, const QString &id, const QStringList &columns,
                                 QVariantList values) {
            // Builds "<column> = ?" per given column and appends the id last, to match WHERE id =
            // ?.
            QStringList sets;
            for (const QString &column : columns)
                sets << quoteIdentifier(column) + QStringLiteral(" = ?");
            values << id;
            const ExecResult done = c.execute(
                QStringLiteral("UPDATE \"%1\" SET %2, pending_sync = 1 WHERE id = ? AND deleted_at IS NULL")
                    .arg(table, sets.join(QStringLiteral(", "))),
                values);
            // No live row matched, whether deleted or never stored, so the whole save is undone.
            if (done.rowsAffected == 0)
                throw DbError(QStringLiteral("%1 %2 not found").arg(table, id));
            // Each updated row is marked as a fresh edit, which also lifts its given-up mark.
            markPendingSyncIn(c, table, { id });
        };
        for (const PlanWrite::DayUpdate &d : write.dayUpdates) {
            QStringList columns;
            QVariantList values;
            // The comma operator adds the column and its value under the one if, so names and
            // values stay paired.
            if (d.dayName)
                columns << QStringLiteral("day_name"), values << *d.dayName;
            if (d.order)
                columns << QStringLiteral("order"), values << *d.order;
            update(days, d.id, columns, values);
        }
        for (const PlanWrite::MealUpdate &m : write.mealUpdates) {
            QStringList columns;
            QVariantList values;
            if (m.mealType)
                columns << QStringLiteral("meal_type"), values << *m.mealType;
            if (m.order)
                columns << QStringLiteral("order"), values << *m.order;
            update(meals, m.id, columns, values);
        }
        for (const PlanWrite::ItemUpdate &i : write.itemUpdates) {
            // Serving size and the four nutrient values are always written, null or not; quantity
            // and order only when given.
            QStringList columns { QStringLiteral("serving_size"), QStringLiteral("calories"),
                                  QStringLiteral("protein"), QStringLiteral("carbs"), QStringLiteral("fat") };
            QVariantList values { i.servingSize, i.calories, i.protein, i.carbs, i.fat };
            if (i.quantity)
                columns << QStringLiteral("quantity"), values << *i.quantity;
            if (i.order)
                columns << QStringLiteral("order"), values << *i.order;
            update(items, i.id, columns, values);
        }

        // The activation last, so the patient's phone never sees an active plan without its days.
        if (write.activate) {
            // true runs the full activation for activateFor; false only switches this plan off and
            // leaves the patient's other plans as they are.
            if (*write.activate)
                activateIn(c, write.planId, write.activateFor, now);
            else
                c.execute(
                    QStringLiteral(
                        "UPDATE meal_plans SET is_active = 0, updated_at = ?, pending_sync = 1 WHERE id = ?"),
                    { now, write.planId });
            // Runs after activateIn's own mark as well. Repeating it sets the same flag and
            // deletes dead letters already gone.
            markPendingSyncIn(c, plans, { write.planId });
        }
    };
    co_await inTransaction(std::move(work));
}

QCoro::Task<QString> LocalDatabase::copyMealPlan(QString planId, PlanCopyTarget target)
{
    const QDateTime now = clock_.now();
    auto work = [planId, target, now](Connection &c) {
        // No tree throws the not-found error inside the transaction, so nothing of the copy is
        // written.
        const std::optional<PlanTree> source = records::loadPlanTree(c, planId, false, false);
        if (!source)
            throw DbError(QStringLiteral("Meal plan %1 not found").arg(planId));
        return insertCopy(c, *source, target, now);
    };
    co_return co_await inTransaction(std::move(work));
}

QCoro::Task<QString> LocalDatabase::insertMealPlanCopy(PlanTree source, PlanCopyTarget target)
{
    const QDateTime now = clock_.now();
    // The source travels inside the lambda, so the tree read earlier is copied as it was then and
    // is not read again.
    auto work = [source, target, now](Connection &c) { return insertCopy(c, source, target, now); };
    co_return co_await inTransaction(std::move(work));
}

QCoro::Task<QList<PlanCopyOutcome>> LocalDatabase::insertMealPlanCopies(PlanTree source,
                                                                        QList<PlanCopyTarget> targets)
{
    // One clock reading is passed to every copy's insertCopy, so all copies in this call carry the
    // same time.
    const QDateTime now = clock_.now();
    auto work = [source, targets, now](Connection &c) {
        QList<PlanCopyOutcome> out;
        for (const PlanCopyTarget &target : targets) {
            // The savepoint name is reused, which works because each is released before the next
            // target opens its own.
            c.execute(QStringLiteral("SAVEPOINT plan_copy"));
            try {
                const QString id = insertCopy(c, source, target, now);
                c.execute(QStringLiteral("RELEASE plan_copy"));
                // A copy that succeeds has an id and no exception.
                out << PlanCopyOutcome { id, nullptr };
            } catch (...) {
                // catch (...) keeps any exception, not only std::exception, for the caller to
                // inspect or rethrow per target.
                out << PlanCopyOutcome { std::nullopt, std::current_exception() };
                // A failure here means the transaction is gone: it throws, and every copy with it.
                c.execute(QStringLiteral("ROLLBACK TO plan_copy"));
                // ROLLBACK TO leaves the savepoint open, so RELEASE is still needed to close it
                // before the next target.
                c.execute(QStringLiteral("RELEASE plan_copy"));
            }
        }
        return out;
    };
    // One commit covers every surviving copy; if it fails, the exception reaches the caller and
    // none of the copies remains.
    co_return co_await inTransaction(std::move(work));
}

} // namespace menvo::db
