#pragma once

#include "db/records.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace menvo::db {

// The rows one save of a meal plan writes: a new plan's row, or the changed columns of an
// existing one; the nodes deleted, inserted and updated; the activation. Applied whole by
// LocalDatabase::applyPlanWrite in one transaction.
struct PlanWrite
{
    struct NewDay
    {
        QString id, planId, dayName;
        qint64 order = 0;
    };
    struct NewMeal
    {
        QString id, dayId, mealType;
        qint64 order = 0;
    };
    struct NewItem
    {
        QString id, mealId, foodId;
        double quantity = 0;
        qint64 order = 0;
        double servingSize = 0;
        QString servingUnit;
        double calories = 0, protein = 0, carbs = 0, fat = 0;
    };
    struct DayUpdate
    {
        QString id;
        std::optional<QString> dayName;
        std::optional<qint64> order;
    };
    struct MealUpdate
    {
        QString id;
        std::optional<QString> mealType;
        std::optional<qint64> order;
    };
    struct ItemUpdate
    {
        QString id;
        std::optional<double> quantity;
        std::optional<qint64> order;
        double servingSize = 0;
        double calories = 0, protein = 0, carbs = 0, fat = 0;
    };

    QString planId; // for a new plan: the id to insert under
    bool isNew = false;
    db::MealPlans planRow; // a new plan's row; for an existing plan, only the changed fields set
    QStringList changedPlanColumns; // existing plan: the columns that change
    // Activation when a patient is chosen: true to activate, false to deactivate, none to leave.
    std::optional<bool> activate;
    QString activateFor;
    QStringList deletedDays, deletedMeals, deletedItems;
    QList<NewDay> newDays;
    QList<NewMeal> newMeals;
    QList<NewItem> newItems;
    QList<DayUpdate> dayUpdates;
    QList<MealUpdate> mealUpdates;
    QList<ItemUpdate> itemUpdates;

    // Rows touched, the activation counted as one.
    int rowCount() const
    {
        const int planRows = (isNew || !changedPlanColumns.isEmpty()) ? 1 : 0;
        return planRows + (activate ? 1 : 0)
            + int(deletedDays.size() + deletedMeals.size() + deletedItems.size() + newDays.size()
                  + newMeals.size() + newItems.size() + dayUpdates.size() + mealUpdates.size()
                  + itemUpdates.size());
    }
    bool isEmpty() const { return rowCount() == 0; }
};

} // namespace menvo::db
