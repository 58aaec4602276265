/*
 * Holds the plan builder's rules for editing a plan in memory. fromPlan turns a stored plan tree
 * into text fields and a days, meals and items tree, and records each item's loaded quantity text
 * as a baseline. The add, remove and move methods edit that tree and renumber the siblings' order.
 * validate and quantityProblem check the typed text against the target rules and the item quantity
 * limit. planWrite compares the copy with the loaded tree and the node ids it was based on, and
 * produces new rows, changed columns, updates and deletions, swapping local ids for fresh ids.
 */
#include "stores/plan_working_copy.h"

#include "db/local_database.h"
#include "i18n/number_input.h"
#include "i18n/translator.h"

#include <QDate>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cmath>
#include <stdexcept>

namespace menvo::stores {

namespace {

// Halves round up: 2.5 gives 3, 0.25 at one decimal gives 0.3.
double roundWhole(double value)
{
    return std::floor(value + 0.5);
}

// Scales to tenths before rounding, so 12.34 becomes 123.4, then floor(123.9) = 123, giving 12.3.
double roundTenth(double value)
{
    return std::floor(value * 10 + 0.5) / 10;
}

// Fifteen significant digits keep typed values such as 0.1 from showing binary noise, and whole
// numbers such as 2000 print without a decimal part.
QString numberText(double value)
{
    return QString::number(value, 'g', 15);
}

// Keeps the value only when it is present and finite, so NaN or infinity count as absent.
std::optional<double> positive(const std::optional<double> &value)
{
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// One target field's rule: its key, the PlanFields member that holds its text, the inclusive
// range, whether only whole numbers pass, and whether the thousands-separator check applies.
struct TargetRule
{
    const char *field;
    QString PlanFields::*text;
    double min;
    double max;
    bool whole;
    bool thousandsAmbiguous;
};

// Drives both PlanFields::text, which looks keys up here, and validate, which checks each entry in
// turn; only calories and water get the thousands check and only water must be whole.
const TargetRule kTargetRules[] = {
    { "calories", &PlanFields::calories, 0, 10000, false, true },
    { "protein", &PlanFields::protein, 0, 1000, false, false },
    { "carbs", &PlanFields::carbs, 0, 1000, false, false },
    { "fat", &PlanFields::fat, 0, 1000, false, false },
    { "water", &PlanFields::water, 1, 20000, true, true },
};

// "2,000" or "2.000": one separator before exactly three digits reads as a decimal point (2),
// though the writer most likely meant two thousand.
bool looksLikeThousands(const QString &text)
{
    // Matches the trimmed text, so "12,500" and " 2.000 " match, while "1,5" and "1234,000" do
    // not.
    static const QRegularExpression pattern(QStringLiteral(R"(^[0-9]{1,3}[.,][0-9]{3}$)"));
    return pattern.match(text.trimmed()).hasMatch();
}

bool isCalendarDate(const QString &text)
{
    // The pattern only checks the shape, which would also let through a thirteenth month; QDate
    // then rejects dates that do not exist.
    static const QRegularExpression pattern(QStringLiteral(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}$)"));
    return pattern.match(text).hasMatch() && QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

// Whitespace-only text counts as no target without reaching the parser; otherwise the parser's
// answer passes through, so unreadable text is also absent.
std::optional<double> targetValue(const QString &text)
{
    return text.trimmed().isEmpty() ? std::nullopt : i18n::parseNumberInput(text);
}

// std::optional comparison: two absent values are equal, absent and present differ, and present
// values compare exactly.
template<typename T> bool differs(const std::optional<T> &stored, const std::optional<T> &value)
{
    return stored != value;
}

} // namespace

// A linear search over the target rules; any key that is not a target, "endDate" included, lands
// on the end date.
QString &PlanFields::text(const QString &key)
{
    for (const TargetRule &rule : kTargetRules)
        if (key == QLatin1String(rule.field))
            return this->*rule.text;
    return endDate;
}

const QString &PlanFields::text(const QString &key) const
{
    // Reuses the lookup of the non-const overload; the reference comes back as const and nothing
    // is written.
    return const_cast<PlanFields *>(this)->text(key);
}

Macros scaleItemMacros(const Macros &perServing, std::optional<double> quantity,
                       std::optional<double> servingSize)
{
    // With no serving size the factor below falls back to 1, so the per-serving values pass
    // through unscaled whatever the quantity.
    const double serving = servingSize.value_or(0);
    const double amount = quantity.value_or(serving);
    // Example: 200 kcal and 10.5 g protein per 100 g serving at a quantity of 150 give factor 1.5,
    // so 300 kcal and 15.75 g, which rounds to 15.8 g.
    const double factor = serving > 0 ? amount / serving : 1;
    return { roundWhole(perServing.calories * factor), roundTenth(perServing.protein * factor),
             roundTenth(perServing.carbs * factor), roundTenth(perServing.fat * factor) };
}

Macros sumMacros(const QList<Macros> &values)
{
    Macros total;
    for (const Macros &m : values) {
        total.calories += m.calories;
        // Rounding after each addition stops binary drift from showing, so 0.1 plus 0.2 is kept as
        // 0.3 rather than 0.30000000000000004. Calories are added as given, since scaleItemMacros
        // already made them whole.
        total.protein = roundTenth(total.protein + m.protein);
        total.carbs = roundTenth(total.carbs + m.carbs);
        total.fat = roundTenth(total.fat + m.fat);
    }
    return total;
}

const QStringList &weekdayKeys()
{
    // Built once on first call; addDay takes names from this order.
    static const QStringList keys { QStringLiteral("monday"),    QStringLiteral("tuesday"),
                                    QStringLiteral("wednesday"), QStringLiteral("thursday"),
                                    QStringLiteral("friday"),    QStringLiteral("saturday"),
                                    QStringLiteral("sunday") };
    return keys;
}

const QStringList &mealTypeKeys()
{
    // Six types in their display order; addMeal takes types from this order.
    static const QStringList keys { QStringLiteral("breakfast"), QStringLiteral("morning_snack"),
                                    QStringLiteral("lunch"),     QStringLiteral("afternoon_snack"),
                                    QStringLiteral("dinner"),    QStringLiteral("evening_snack") };
    return keys;
}

QString newLocalId(qint64 epochMs)
{
    // bounded(36) picks an index from 0 to 35, so each of the 7 suffix characters is a digit or a
    // lowercase letter. Two ids made in the same millisecond differ only by this suffix.
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString suffix;
    for (int i = 0; i < 7; ++i)
        suffix += QLatin1Char(digits[QRandomGenerator::global()->bounded(36)]);
    return QStringLiteral("local-%1-%2").arg(epochMs).arg(suffix);
}

bool isLocalId(const QString &id)
{
    // planWrite relies on this prefix to decide which ids are replaced by fresh ones.
    return id.startsWith(QLatin1String("local-"));
}

PlanWorkingCopy PlanWorkingCopy::newPlan(const QString &clientId)
{
    // No days and no baseline quantities; every other field keeps its default, so the plan starts
    // inactive with blank targets.
    PlanWorkingCopy copy;
    copy.fields.clientId = clientId;
    return copy;
}

PlanWorkingCopy PlanWorkingCopy::fromPlan(const db::PlanTree &tree, const QString &language)
{
    PlanWorkingCopy copy;
    const db::MealPlans &plan = tree.plan;
    // Missing stored values become blank text or false, so the form never needs to handle absent
    // values.
    copy.fields.name = plan.name.value_or(QString());
    copy.fields.description = plan.description.value_or(QString());
    copy.fields.clientId = plan.clientId.value_or(QString());
    copy.fields.active = plan.isActive.value_or(false);
    const auto text = [](const std::optional<double> &v) { return v ? numberText(*v) : QString(); };
    copy.fields.calories = text(plan.targetCalories);
    copy.fields.protein = text(plan.targetProtein);
    copy.fields.carbs = text(plan.targetCarbs);
    copy.fields.fat = text(plan.targetFat);
    // Water is stored as an integer and printed as one, while the other targets go through
    // numberText.
    copy.fields.water = plan.waterTargetMl ? QString::number(*plan.waterTargetMl) : QString();
    copy.fields.endDate = plan.endDate.value_or(QString());

    // Days, meals and items are kept in the order the tree holds them, and their stored order
    // values are copied as they are, with 0 for a missing one.
    for (const db::PlanTree::Day &day : tree.days) {
        WorkingDay wd {
            day.day.id.value_or(QString()), day.day.dayName.value_or(QString()), day.day.order.value_or(0), {}
        };
        for (const db::PlanTree::Meal &meal : day.meals) {
            WorkingMeal wm { meal.meal.id.value_or(QString()),
                             meal.meal.mealType.value_or(QString()),
                             meal.meal.order.value_or(0),
                             {} };
            for (const db::PlanTree::Item &entry : meal.items) {
                const db::MealItems &item = entry.item;
                const std::optional<Food> &food = entry.food;
                // The serving size comes from the item, then the food, then 100; with no food it
                // is 100 whatever the food would say.
                const double serving =
                    item.servingSize.value_or(food ? food->servingSize.value_or(100) : 100);
                const double quantity = item.quantity.value_or(0);
                // A missing quantity counts as 0, so the ratio is 0 and the lambda below falls
                // back to the food's values.
                const double ratio = serving > 0 ? quantity / serving : 1;
                // Per serving from the stored amount; a zero quantity says nothing about it, so
                // the food's own values stand in.
                const auto perServing = [&](const std::optional<double> &stored,
                                            std::optional<double> Food::*fromFood) {
                    // Example: a stored 300 kcal at quantity 150 with a 100 g serving gives ratio
                    // 1.5, so 200 kcal per serving. At quantity 0 a stored 0 kcal gives way to the
                    // food's 250. A missing stored value takes the food's value, else 0.
                    const std::optional<double> foodValue = food ? positive((*food).*fromFood) : std::nullopt;
                    if (!stored)
                        return foodValue.value_or(0);
                    if (ratio > 0)
                        return *stored / ratio;
                    return foodValue.value_or(*stored);
                };
                WorkingItem wi;
                wi.id = item.id.value_or(QString());
                wi.foodId = item.foodId.value_or(QString());
                // Without a food the name is the translated unknown-food text in the requested
                // language.
                wi.foodName = food ? localizedFoodName(*food, language)
                                   : i18n::trIn(language, QStringLiteral("food.unknownFood"));
                wi.quantity = item.quantity ? numberText(*item.quantity) : QString();
                wi.order = item.order.value_or(0);
                wi.perServing = { perServing(item.calories, &Food::calories),
                                  perServing(item.protein, &Food::protein),
                                  perServing(item.carbs, &Food::carbs), perServing(item.fat, &Food::fat) };
                wi.servingSize = serving;
                // The unit follows the same fallback as the serving size: the item's own, then the
                // food's, then grams.
                wi.servingUnit = item.servingUnit.value_or(food && food->servingUnit ? *food->servingUnit
                                                                                     : QStringLiteral("g"));
                // The baseline is the exact text shown for the quantity, so quantityProblem and
                // planWrite can tell an untouched quantity from an edited one.
                copy.baselineQuantities.insert(wi.id, wi.quantity);
                wm.items << wi;
            }
            wd.meals << wm;
        }
        copy.days << wd;
    }
    return copy;
}

int PlanWorkingCopy::addDay(qint64 nowMs)
{
    QSet<QString> used;
    for (const WorkingDay &day : std::as_const(days))
        used.insert(day.dayName);
    QString name;
    // Picks the first weekday no day uses, so after deleting Tuesday from Monday to Wednesday the
    // next new day is Tuesday again.
    for (const QString &key : weekdayKeys())
        if (!used.contains(key)) {
            name = key;
            break;
        }
    if (name.isEmpty())
        name = weekdayKeys().at(int(days.size() % 7));
    // The new day's order is the old count, which puts it last as long as the orders run from 0
    // without gaps; the remove and move methods keep them that way.
    days << WorkingDay { newLocalId(nowMs), name, qint64(days.size()), {} };
    return int(days.size() - 1);
}

int PlanWorkingCopy::addMeal(int day, qint64 nowMs)
{
    // The day index is not checked, so the caller must pass one in range.
    WorkingDay &d = days[day];
    QSet<QString> used;
    for (const WorkingMeal &meal : std::as_const(d.meals))
        used.insert(meal.mealType);
    QString type;
    for (const QString &key : mealTypeKeys())
        if (!used.contains(key)) {
            type = key;
            break;
        }
    // With all six types used the type cycles by count, so a seventh meal is another breakfast.
    if (type.isEmpty())
        type = mealTypeKeys().at(int(d.meals.size() % 6));
    d.meals << WorkingMeal { newLocalId(nowMs), type, qint64(d.meals.size()), {} };
    return int(d.meals.size() - 1);
}

void PlanWorkingCopy::addItem(int day, int meal, const Food &food, const QString &language, qint64 nowMs)
{
    // The day and meal indexes are not checked, so the caller must pass them in range.
    QList<WorkingItem> &items = days[day].meals[meal].items;
    WorkingItem item;
    item.id = newLocalId(nowMs);
    item.foodId = food.id.value_or(QString());
    item.foodName = localizedFoodName(food, language);
    item.servingSize = food.servingSize.value_or(100);
    // The quantity starts at one serving, so the scaling factor is 1 and the item shows the food's
    // own values.
    item.quantity = numberText(item.servingSize);
    // Missing food values become 0 here, which planWrite then writes as the item's macros.
    item.perServing = { food.calories.value_or(0), food.protein.value_or(0), food.carbs.value_or(0),
                        food.fat.value_or(0) };
    item.servingUnit = food.servingUnit.value_or(QStringLiteral("g"));
    items << item;
    // Every item of the meal is renumbered, so loaded items whose orders had gaps get new orders
    // that planWrite will write as updates.
    for (qsizetype i = 0; i < items.size(); ++i)
        items[i].order = i;
}

void PlanWorkingCopy::removeItem(int day, int meal, int item)
{
    QList<WorkingItem> &items = days[day].meals[meal].items;
    items.removeAt(item);
    // Renumbering keeps the orders contiguous; each later sibling's order drops by one and
    // planWrite writes it as an update.
    for (qsizetype i = 0; i < items.size(); ++i)
        items[i].order = i;
}

void PlanWorkingCopy::removeMeal(int day, int meal)
{
    QList<WorkingMeal> &meals = days[day].meals;
    meals.removeAt(meal);
    for (qsizetype i = 0; i < meals.size(); ++i)
        meals[i].order = i;
}

int PlanWorkingCopy::removeDay(int day, int selected)
{
    // The removed day's meals and items go with it; planWrite deletes the day alone, since its
    // children are covered by that deletion.
    days.removeAt(day);
    for (qsizetype i = 0; i < days.size(); ++i)
        days[i].order = i;
    if (days.isEmpty())
        return 0;
    // Clamps the selection to the last day. Example: with three days, selected 2 and day 2
    // removed, two days remain and the selection becomes min(2, 1) = 1. With no days left the
    // answer is 0.
    return std::min(selected, int(days.size() - 1));
}

DayMove PlanWorkingCopy::moveDay(int from, int to, int selected)
{
    // takeAt shortens the list first, so inserting at `to` leaves the moved day at index `to` in
    // either direction.
    const WorkingDay moved = days.takeAt(from);
    days.insert(to, moved);
    for (qsizetype i = 0; i < days.size(); ++i)
        days[i].order = i;
    int next = selected;
    // Days between the two positions shift toward the gap. Example: five days, day 1 moved to 3
    // with day 2 selected; day 2 slides down to index 1, so the selection becomes 1.
    if (selected == from)
        next = to;
    else if (from < selected && selected <= to)
        next = selected - 1;
    else if (to <= selected && selected < from)
        next = selected + 1;
    // The position is counted from 1 for the announcement, so a move to index 3 reads as position
    // 4.
    return { next, moved.dayName, to + 1, int(days.size()) };
}

Macros PlanWorkingCopy::itemMacros(const WorkingItem &item)
{
    // The quantity is always passed as present, so blank or unreadable text scales to zero rather
    // than falling back to one serving.
    return scaleItemMacros(item.perServing, i18n::parseNumberInput(item.quantity).value_or(0),
                           item.servingSize);
}

Macros PlanWorkingCopy::dayTotals(int day) const
{
    QList<Macros> values;
    // An index out of range gives all-zero totals rather than failing.
    if (day < 0 || day >= days.size())
        return {};
    // All items of the day go into one list, so the rounding per addition runs across meals in
    // plan order.
    for (const WorkingMeal &meal : days.at(day).meals)
        for (const WorkingItem &item : meal.items)
            values << itemMacros(item);
    return sumMacros(values);
}

std::optional<double> PlanWorkingCopy::target(const QString &field) const
{
    // Without this check the end date text would reach the number parser, because text() maps
    // "endDate" to that field.
    if (field == QLatin1String("endDate"))
        return std::nullopt;
    return targetValue(fields.text(field));
}

std::optional<bool> PlanWorkingCopy::quantityProblem(const WorkingItem &item) const
{
    // Whitespace-only counts as blank, which is reported apart from an invalid value.
    if (item.quantity.trimmed().isEmpty())
        return true;
    const std::optional<double> value = i18n::parseNumberInput(item.quantity);
    // A stored quantity from before the limit, left as it was, stays acceptable.
    const auto baseline = baselineQuantities.constFind(item.id);
    // The baseline check compares the untrimmed text, so a loaded "6000" left as it was passes,
    // while the same "6000" typed fresh fails the limit.
    if (value && baseline != baselineQuantities.cend() && *baseline == item.quantity)
        return std::nullopt;
    // Zero passes; negative values, values above kMaxItemQuantity (5000) and unreadable text fail.
    if (!value || *value < 0 || *value > kMaxItemQuantity)
        return false;
    return std::nullopt;
}

PlanValidation PlanWorkingCopy::validate() const
{
    PlanValidation result;
    for (const TargetRule &rule : kTargetRules) {
        const QString text = (fields.*rule.text).trimmed();
        // Targets are optional, so blank text gets no problem.
        if (text.isEmpty())
            continue;
        // Checked before parsing, so "2,000" in calories is flagged as ambiguous instead of being
        // read as 2 and failing the range.
        if (rule.thousandsAmbiguous && looksLikeThousands(text)) {
            result.fields.insert(QLatin1String(rule.field),
                                 { QStringLiteral("mealPlan.thousandsAmbiguous"), {} });
            continue;
        }
        const std::optional<double> value = i18n::parseNumberInput(text);
        // Only rules marked whole demand an integer, so water "1500.5" fails while protein "12.5"
        // passes.
        const bool whole = !rule.whole || (value && std::floor(*value) == *value);
        // Each field gets at most one problem, carrying its bounds as the message values; water
        // below 1, such as "0", fails here.
        if (!value || *value < rule.min || *value > rule.max || !whole)
            result.fields.insert(
                QLatin1String(rule.field),
                { QStringLiteral("errors.numberBetween"),
                  { { QStringLiteral("min"), rule.min }, { QStringLiteral("max"), rule.max } } });
    }
    // The end date is trimmed both for the blank test and for the date check.
    if (!fields.endDate.trimmed().isEmpty() && !isCalendarDate(fields.endDate.trimmed()))
        result.fields.insert(QStringLiteral("endDate"), { QStringLiteral("mealPlan.endsOnInvalid"), {} });

    for (int d = 0; d < days.size(); ++d)
        for (int m = 0; m < days.at(d).meals.size(); ++m)
            for (int i = 0; i < days.at(d).meals.at(m).items.size(); ++i) {
                const WorkingItem &item = days.at(d).meals.at(m).items.at(i);
                // Items are visited days first, then meals, then items, so firstItem is the
                // earliest problem in plan order and is set only once.
                if (const std::optional<bool> problem = quantityProblem(item)) {
                    const ItemProblem found { d, m, i, *problem };
                    result.items.insert(item.id, found);
                    if (!result.firstItem)
                        result.firstItem = found;
                }
            }
    return result;
}

QSet<QString> PlanWorkingCopy::nodeIds() const
{
    QSet<QString> ids;
    // Collects every day, meal and item id; planWrite treats ids missing from this set as removed.
    for (const WorkingDay &day : days) {
        ids.insert(day.id);
        for (const WorkingMeal &meal : day.meals) {
            ids.insert(meal.id);
            for (const WorkingItem &item : meal.items)
                ids.insert(item.id);
        }
    }
    return ids;
}

PlanWrite planWrite(const PlanWorkingCopy &copy, const std::optional<db::PlanTree> &loaded,
                    const QSet<QString> &basedOn, const QString &professionalId, QHash<QString, QString> *ids)
{
    PlanWrite write;
    const PlanFields &f = copy.fields;
    // Trims text and turns blank into absent, so a cleared description or end date is written as
    // null.
    const auto orNull = [](const QString &text) {
        const QString trimmed = text.trimmed();
        return trimmed.isEmpty() ? std::optional<QString>() : std::optional<QString>(trimmed);
    };
    const std::optional<QString> client = orNull(f.clientId);
    const std::optional<double> water = targetValue(f.water);
    // llround rounds halves away from zero, so text that never passed validation, such as
    // "1500.5", is written as 1501 ml.
    const std::optional<qint64> waterMl =
        water ? std::optional<qint64>(qint64(std::llround(*water))) : std::nullopt;

    db::MealPlans &row = write.planRow;
    if (!loaded) {
        write.isNew = true;
        write.planId = db::newId();
        row.id = write.planId;
        row.professionalId = professionalId;
        row.clientId = client;
        // The name is stored trimmed and, unlike the other text fields, never becomes null.
        row.name = f.name.trimmed();
        row.description = orNull(f.description);
        // Activation is asked for only when there is a patient; a template marked active is still
        // stored as inactive.
        row.isActive = false; // activation is its own step
        row.targetCalories = targetValue(f.calories);
        row.targetProtein = targetValue(f.protein);
        row.targetCarbs = targetValue(f.carbs);
        row.targetFat = targetValue(f.fat);
        row.waterTargetMl = waterMl;
        row.endDate = orNull(f.endDate);
        if (client && f.active) {
            write.activate = true;
            write.activateFor = *client;
        }
    } else {
        const db::MealPlans &was = loaded->plan;
        write.planId = was.id.value_or(QString());
        row.id = write.planId;
        QStringList &changed = write.changedPlanColumns;
        // Adds the column name to the changed list when its value differs and answers whether it
        // does, so each column is written only when it changed.
        const auto note = [&](bool differ, const char *column) {
            if (differ)
                changed << QLatin1String(column);
            return differ;
        };
        // A missing stored name reads as empty, so a missing name and a blank one count as equal.
        if (note(was.name.value_or(QString()) != f.name.trimmed(), "name"))
            row.name = f.name.trimmed();
        if (note(differs(was.description, orNull(f.description)), "description"))
            row.description = orNull(f.description);
        // The patient is written only when the user changed the choice.
        if (note(was.clientId.value_or(QString()) != f.clientId, "client_id"))
            row.clientId = client;
        if (note(differs(was.targetCalories, targetValue(f.calories)), "target_calories"))
            row.targetCalories = targetValue(f.calories);
        if (note(differs(was.targetProtein, targetValue(f.protein)), "target_protein"))
            row.targetProtein = targetValue(f.protein);
        if (note(differs(was.targetCarbs, targetValue(f.carbs)), "target_carbs"))
            row.targetCarbs = targetValue(f.carbs);
        if (note(differs(was.targetFat, targetValue(f.fat)), "target_fat"))
            row.targetFat = targetValue(f.fat);
        if (note(differs(was.waterTargetMl, waterMl), "water_target_ml"))
            row.waterTargetMl = waterMl;
        if (note(differs(was.endDate, orNull(f.endDate)), "end_date"))
            row.endDate = orNull(f.endDate);
        // Without a patient the flag is written as a column; with one, activation goes through the
        // separate step.
        const bool wasActive = was.isActive.value_or(false);
        if (!client) {
            if (note(wasActive != f.active, "is_active"))
                row.isActive = f.active;
        } else if (f.active && (!wasActive || changed.contains(QLatin1String("client_id")))) {
            write.activate = true;
            write.activateFor = *client;
        } else if (!f.active && wasActive) {
            // Set only for a plan that had a patient and was active; every other case leaves
            // activate as the write started it.
            write.activate = false;
        }
    }

    // Fresh ids for the nodes made on the builder.
    QHash<QString, QString> fresh;
    // Each local id maps to one fresh id, made on first use and remembered, so a new day's id is
    // the same in its own row and in its meals' day id. Ids that are not local pass through as
    // they are.
    const auto idOf = [&fresh](const QString &id) {
        if (!isLocalId(id))
            return id;
        auto it = fresh.find(id);
        if (it == fresh.end())
            it = fresh.insert(id, db::newId());
        return *it;
    };

    // What was loaded, by id, to compare with.
    QHash<QString, const db::PlanTree::Day *> loadedDays;
    QHash<QString, const db::PlanTree::Meal *> loadedMeals;
    QHash<QString, const db::PlanTree::Item *> loadedItems;
    // The map values point into `loaded`, which outlives this call; nodes without an id are keyed
    // by the empty string.
    if (loaded)
        for (const db::PlanTree::Day &day : loaded->days) {
            loadedDays.insert(day.day.id.value_or(QString()), &day);
            for (const db::PlanTree::Meal &meal : day.meals) {
                loadedMeals.insert(meal.meal.id.value_or(QString()), &meal);
                for (const db::PlanTree::Item &item : meal.items)
                    loadedItems.insert(item.item.id.value_or(QString()), &item);
            }
        }

    // Deletions: nodes the copy was made from and no longer holds; below a deleted parent the
    // parent's deletion covers them.
    const QSet<QString> kept = copy.nodeIds();
    for (auto it = loadedDays.cbegin(); it != loadedDays.cend(); ++it) {
        // Only nodes the copy was based on can be deleted, so a node added to the stored plan
        // after the copy was made survives the save.
        const bool dayGone = basedOn.contains(it.key()) && !kept.contains(it.key());
        if (dayGone) {
            write.deletedDays << it.key();
            // Skipping the deleted day's meals and items keeps only its own deletion in the write.
            continue;
        }
        for (const db::PlanTree::Meal &meal : (*it)->meals) {
            const QString mealId = meal.meal.id.value_or(QString());
            // A meal still present in the copy is kept even if its day changed; its items get the
            // same test below.
            if (basedOn.contains(mealId) && !kept.contains(mealId)) {
                write.deletedMeals << mealId;
                continue;
            }
            for (const db::PlanTree::Item &item : meal.items) {
                const QString itemId = item.item.id.value_or(QString());
                if (basedOn.contains(itemId) && !kept.contains(itemId))
                    write.deletedItems << itemId;
            }
        }
    }

    for (const WorkingDay &day : copy.days) {
        const QString dayId = idOf(day.id);
        const auto was = loadedDays.constFind(day.id);
        // Local ids are never in the loaded tree, so new days land here; an id that is not local
        // but no longer loaded is also written as new under that same id.
        if (was == loadedDays.cend()) {
            write.newDays << PlanWrite::NewDay { dayId, write.planId, day.dayName, day.order };
        } else {
            PlanWrite::DayUpdate update { dayId, {}, {} };
            if ((*was)->day.dayName.value_or(QString()) != day.dayName)
                update.dayName = day.dayName;
            // A missing stored order reads as -1, so it is always written out.
            if ((*was)->day.order.value_or(-1) != day.order)
                update.order = day.order;
            if (update.dayName || update.order)
                write.dayUpdates << update;
        }
        for (const WorkingMeal &meal : day.meals) {
            const QString mealId = idOf(meal.id);
            const auto wasMeal = loadedMeals.constFind(meal.id);
            if (wasMeal == loadedMeals.cend()) {
                write.newMeals << PlanWrite::NewMeal { mealId, dayId, meal.mealType, meal.order };
            } else {
                PlanWrite::MealUpdate update { mealId, {}, {} };
                if ((*wasMeal)->meal.mealType.value_or(QString()) != meal.mealType)
                    update.mealType = meal.mealType;
                if ((*wasMeal)->meal.order.value_or(-1) != meal.order)
                    update.order = meal.order;
                // The update carries only the fields that changed, and none is emitted when
                // nothing did.
                if (update.mealType || update.order)
                    write.mealUpdates << update;
            }
            for (const WorkingItem &item : meal.items) {
                const std::optional<double> quantity = i18n::parseNumberInput(item.quantity);
                // The throw can come after earlier rows were collected, and the whole write is
                // then lost, so callers should run validate first, whose quantity check rejects
                // unreadable text.
                if (!quantity)
                    throw std::invalid_argument("a quantity does not read as a number");
                // The macros are computed from the parsed quantity for both new and updated items.
                const Macros macros = scaleItemMacros(item.perServing, *quantity, item.servingSize);
                const auto wasItem = loadedItems.constFind(item.id);
                if (wasItem == loadedItems.cend()) {
                    write.newItems << PlanWrite::NewItem {
                        idOf(item.id),  mealId,           item.foodId,      *quantity,
                        item.order,     item.servingSize, item.servingUnit, macros.calories,
                        macros.protein, macros.carbs,     macros.fat
                    };
                    continue;
                }
                // Both tests must hold: retyping "150" as "150.0" changes the text but not the
                // number, so no update follows. An item with no baseline compares against empty
                // text.
                const bool quantityChanged = copy.baselineQuantities.value(item.id) != item.quantity
                    && (*wasItem)->item.quantity != quantity;
                const bool orderChanged = (*wasItem)->item.order.value_or(-1) != item.order;
                // An update carries the quantity, order, serving size and macros, whichever of
                // quantity or order caused it.
                if (quantityChanged || orderChanged)
                    write.itemUpdates
                        << PlanWrite::ItemUpdate { item.id,          quantity,        item.order,
                                                   item.servingSize, macros.calories, macros.protein,
                                                   macros.carbs,     macros.fat };
            }
        }
    }
    // The caller learns which fresh id replaced each local one only when it passes a map.
    if (ids)
        *ids = fresh;
    return write;
}

} // namespace menvo::stores
