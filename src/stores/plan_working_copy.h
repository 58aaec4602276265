#pragma once

#include "db/plan_write.h"
#include "db/record_layer.h"
#include "stores/food_store.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantHash>
#include <optional>

namespace menvo::stores {

// Calories, protein, carbs and fat of one item, one meal or one day.
struct Macros
{
    double calories = 0;
    double protein = 0;
    double carbs = 0;
    double fat = 0;
    bool operator==(const Macros &) const = default;
};

inline constexpr double kMaxItemQuantity = 5000;

// The per-serving values scaled to a quantity: factor = quantity / serving size when the serving
// size is above 0, else 1 (a missing quantity counts as the serving size). Calories to a whole
// number, the grams to one decimal; halves round up.
Macros scaleItemMacros(const Macros &perServing, std::optional<double> quantity,
                       std::optional<double> servingSize);
// The sum, the grams rounded to one decimal after each addition.
Macros sumMacros(const QList<Macros> &values);

// The weekday keys (monday first) and the meal type keys, in their fixed orders.
const QStringList &weekdayKeys();
const QStringList &mealTypeKeys();

// Ids of nodes made on the builder: "local-", the epoch milliseconds, "-" and 7 random base-36
// characters. The prefix tells the save that the node is new.
QString newLocalId(qint64 epochMs);
bool isLocalId(const QString &id);

struct WorkingItem
{
    QString id;
    QString foodId;
    QString foodName;
    QString quantity; // as typed
    qint64 order = 0;
    Macros perServing;
    double servingSize = 0;
    QString servingUnit;
};

struct WorkingMeal
{
    QString id;
    QString mealType;
    qint64 order = 0;
    QList<WorkingItem> items;
};

struct WorkingDay
{
    QString id;
    QString dayName;
    qint64 order = 0;
    QList<WorkingMeal> meals;
};

// The plan's own fields as typed.
struct PlanFields
{
    QString name;
    QString description;
    QString clientId; // empty: a template
    QString calories, protein, carbs, fat, water;
    QString endDate; // yyyy-mm-dd or blank
    bool active = false;
    // A target or the end date by its key: "calories", "protein", "carbs", "fat", "water",
    // anything else the end date.
    QString &text(const QString &key);
    const QString &text(const QString &key) const;
    bool operator==(const PlanFields &) const = default;
};

// What is wrong with one field: the catalogue key of its message and the message's values.
struct FieldProblem
{
    QString messageKey;
    QVariantHash values;
};

// Where an item's quantity fails: its place in the plan and whether it is blank.
struct ItemProblem
{
    int day = -1;
    int meal = -1;
    int item = -1;
    bool empty = false;
};

struct PlanValidation
{
    // By field: "calories", "protein", "carbs", "fat", "water", "endDate".
    QHash<QString, FieldProblem> fields;
    // By item id, and the first in plan order (days, then meals, then items).
    QHash<QString, ItemProblem> items;
    std::optional<ItemProblem> firstItem;
    bool ok() const { return fields.isEmpty() && items.isEmpty(); }
};

// A day move's outcome: the selection after it and the announcement's values.
struct DayMove
{
    int selected = 0;
    QString dayName; // the moved day's key
    int position = 0; // from 1
    int total = 0;
};

// The builder's working copy of one plan: its fields and its tree of days, meals and items, held
// in memory and edited without touching the database. Pure data and rules, so everything the
// screen does to a plan can be tested without widgets.
class PlanWorkingCopy
{
public:
    // An empty new plan, for the patient given (or a template).
    static PlanWorkingCopy newPlan(const QString &clientId = {});
    // The stored plan as the form shows it: per-serving values derived back from the stored
    // amounts, names in the language, and the quantities as loaded (the baseline).
    static PlanWorkingCopy fromPlan(const db::PlanTree &plan, const QString &language);

    PlanFields fields;
    QList<WorkingDay> days;
    // The quantity text of every item as loaded, by item id.
    QHash<QString, QString> baselineQuantities;

    // Appends a day named after the first weekday no day uses (else by the count); answers its
    // index.
    int addDay(qint64 nowMs);
    // Appends a meal to the day, of the first type the day lacks (else by the count); answers
    // its index.
    int addMeal(int day, qint64 nowMs);
    // Appends an item of the food at its serving size; the meal's items are renumbered.
    void addItem(int day, int meal, const Food &food, const QString &language, qint64 nowMs);
    void removeItem(int day, int meal, int item);
    void removeMeal(int day, int meal);
    // Answers the selection after removing the day at `day` while `selected` was selected.
    int removeDay(int day, int selected);
    // Moves the day from `from` to `to` (both in range) and renumbers; the selection keeps
    // pointing at the same day.
    DayMove moveDay(int from, int to, int selected);

    // The scaled values of one item (its quantity read from the text, 0 when unreadable).
    static Macros itemMacros(const WorkingItem &item);
    Macros dayTotals(int day) const;
    // The targets as read from the fields (absent when blank or unreadable).
    std::optional<double> target(const QString &field) const;

    PlanValidation validate() const;
    // The item's quantity problem, if any (also used while typing).
    std::optional<bool> quantityProblem(const WorkingItem &item) const; // true: blank, false: invalid

    // Every node id of the copy (days, meals and items).
    QSet<QString> nodeIds() const;
};

using PlanWrite = db::PlanWrite;

// The write for saving `copy`: `loaded` is the plan as it was loaded (none for a new plan),
// `basedOn` the node ids the copy was made from. Local ids are replaced by fresh ids in the
// write (the answer's `ids` maps them). Throws std::invalid_argument when a quantity does not read.
PlanWrite planWrite(const PlanWorkingCopy &copy, const std::optional<db::PlanTree> &loaded,
                    const QSet<QString> &basedOn, const QString &professionalId,
                    QHash<QString, QString> *ids = nullptr);

} // namespace menvo::stores
