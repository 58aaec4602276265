/*
 * Loads a meal plan with its days, meals, items and foods from the local database, and finds or
 * removes nodes in the loaded tree in memory. The synchronous loader runs one query per level,
 * each filtered by a subquery over the level above. It then groups the rows by parent id from the
 * bottom up into nested lists. RecordLayer::loadPlanTree runs that loader on the database thread,
 * and the find and remove helpers walk the nested lists in memory.
 */
#include "db/record_layer.h"

#include <QHash>

namespace menvo::db {

QString quoteIdentifier(const QString &name)
{
    // Doubling each double quote keeps a name that contains quotes inside one SQL identifier: a"b
    // becomes "a""b".
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

namespace records {

std::optional<PlanTree> loadPlanTree(Connection &c, const QString &planId, bool includeDeleted,
                                     bool withFoods)
{
    // The filter is appended to each level and to each subquery, so a tombstoned day also hides
    // its meals and items, even when those rows are live.
    const QString live = includeDeleted ? QString() : QStringLiteral(" AND \"deleted_at\" IS NULL");
    const QList<MealPlans> plans = select<MealPlans>(c, QStringLiteral("\"id\" = ?") + live, { planId });
    if (plans.isEmpty())
        return std::nullopt;

    PlanTree tree;
    tree.plan = plans.first();
    const QString byOrder = QStringLiteral("\"order\" ASC, \"id\" ASC");
    const QList<MealPlanDays> days =
        select<MealPlanDays>(c, QStringLiteral("\"meal_plan_id\" = ?") + live, { planId }, byOrder);
    const QString daysOfPlan =
        QStringLiteral("SELECT \"id\" FROM \"meal_plan_days\" WHERE \"meal_plan_id\" = ?") + live;
    // The nested subqueries hold a single placeholder between them, so each level binds only
    // planId.
    const QList<Meals> meals = select<Meals>(
        c, QStringLiteral("\"meal_plan_day_id\" IN (%1)").arg(daysOfPlan) + live, { planId }, byOrder);
    const QString mealsOfPlan =
        QStringLiteral("SELECT \"id\" FROM \"meals\" WHERE \"meal_plan_day_id\" IN (%1)").arg(daysOfPlan)
        + live;
    const QList<MealItems> items = select<MealItems>(
        c, QStringLiteral("\"meal_id\" IN (%1)").arg(mealsOfPlan) + live, { planId }, byOrder);
    QList<Foods> foods;
    // With no items, no food can match, so the query is skipped.
    if (withFoods && !items.isEmpty())
        foods = select<Foods>(
            c,
            QStringLiteral("\"id\" IN (SELECT \"food_id\" FROM \"meal_items\" WHERE \"meal_id\" IN (%1)%2)")
                .arg(mealsOfPlan, live),
            { planId });

    QHash<QString, Foods> foodById;
    for (const Foods &f : foods)
        foodById.insert(*f.id, f);
    QHash<QString, QList<PlanTree::Item>> itemsByMeal;
    for (const MealItems &item : items) {
        // An item with no food id, or whose food is not stored locally, carries no food.
        const auto food = foodById.constFind(item.foodId.value_or(QString()));
        itemsByMeal[*item.mealId] << PlanTree::Item { item,
                                                      food == foodById.cend() ? std::nullopt
                                                                              : std::optional<Foods>(*food) };
    }
    // Grouping keeps the order each query returned within a parent, so every level stays in
    // "order", then "id".
    QHash<QString, QList<PlanTree::Meal>> mealsByDay;
    for (const Meals &meal : meals)
        mealsByDay[*meal.mealPlanDayId] << PlanTree::Meal { meal, itemsByMeal.value(*meal.id) };
    for (const MealPlanDays &day : days)
        tree.days << PlanTree::Day { day, mealsByDay.value(*day.id) };
    return tree;
}

} // namespace records

QCoro::Task<std::optional<PlanTree>> RecordLayer::loadPlanTree(QString planId, bool includeDeleted)
{
    auto db = co_await database_();
    auto work = [planId, includeDeleted](Connection &c) {
        // withFoods keeps its default of true, so the foods are read too.
        return records::loadPlanTree(c, planId, includeDeleted);
    };
    co_return co_await db->run(std::move(work));
}

PlanTree::Day *PlanTree::findDay(const QString &id)
{
    for (Day &day : days)
        if (day.day.id == id)
            return &day;
    return nullptr;
}

PlanTree::Meal *PlanTree::findMeal(const QString &id)
{
    for (Day &day : days)
        for (Meal &meal : day.meals)
            if (meal.meal.id == id)
                return &meal;
    return nullptr;
}

PlanTree::Item *PlanTree::findItem(const QString &id)
{
    for (Day &day : days)
        for (Meal &meal : day.meals)
            for (Item &item : meal.items)
                if (item.item.id == id)
                    return &item;
    return nullptr;
}

bool PlanTree::removeNode(const QString &id)
{
    // Day ids are checked first, then each day's meals and that day's items in turn; the search
    // stops at the first list that loses a node.
    if (days.removeIf([&](const Day &d) { return d.day.id == id; }) > 0)
        return true;
    for (Day &day : days) {
        if (day.meals.removeIf([&](const Meal &m) { return m.meal.id == id; }) > 0)
            return true;
        for (Meal &meal : day.meals)
            if (meal.items.removeIf([&](const Item &i) { return i.item.id == id; }) > 0)
                return true;
    }
    return false;
}

} // namespace menvo::db
