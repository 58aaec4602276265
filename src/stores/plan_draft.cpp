/*
 * Saves and restores an unsaved meal-plan editor draft as compact JSON text in a key-value store,
 * one entry per user and plan. planDraftToJson writes the plan fields, optional markers and the
 * nested days, meals and items. planDraftFromJson reads them back through the strict readers and
 * rejects the whole draft when any required member is missing or mistyped. An empty key makes the
 * storage calls do nothing, and storage exceptions never escape them: writes and removes log them,
 * and reads answer nothing.
 */
#include "stores/plan_draft.h"

#include "host/key_value_store.h"
#include "host/log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace menvo::stores {

namespace {

// Strict readers: each answers false when the member is missing or of another type.
bool readString(const QJsonObject &o, const char *name, QString &out)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool readNumber(const QJsonObject &o, const char *name, double &out)
{
    const QJsonValue v = o.value(QLatin1String(name));
    // Non-finite values are refused so that the later qint64 conversions of order and savedAt
    // start from a real number.
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return false;
    out = v.toDouble();
    return true;
}

bool readOrder(const QJsonObject &o, qint64 &out)
{
    double value = 0;
    if (!readNumber(o, "order", value))
        return false;
    // The double is truncated toward zero, so an order of 2.9 reads back as 2.
    out = qint64(value);
    return true;
}

std::optional<WorkingItem> readItem(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    WorkingItem item;
    double calories = 0, protein = 0, carbs = 0, fat = 0, serving = 0;
    // All eleven members are required. One bad member drops this item, and that failure climbs
    // through readMeal and readDay until planDraftFromJson returns nothing for the whole draft.
    if (!readString(o, "id", item.id) || !readString(o, "food_id", item.foodId)
        || !readString(o, "food_name", item.foodName) || !readString(o, "quantity", item.quantity)
        || !readOrder(o, item.order) || !readNumber(o, "calories", calories)
        || !readNumber(o, "protein", protein) || !readNumber(o, "carbs", carbs) || !readNumber(o, "fat", fat)
        || !readNumber(o, "serving_size", serving) || !readString(o, "serving_unit", item.servingUnit))
        return std::nullopt;
    // Nutrition is stored per serving, in the order calories, protein, carbs, fat. The serving
    // size and unit are kept beside it rather than folded in.
    item.perServing = { calories, protein, carbs, fat };
    item.servingSize = serving;
    return item;
}

std::optional<WorkingMeal> readMeal(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    WorkingMeal meal;
    if (!readString(o, "id", meal.id) || !readString(o, "meal_type", meal.mealType)
        || !readOrder(o, meal.order) || !o.value(QLatin1String("items")).isArray())
        return std::nullopt;
    // Items stay in array order. The "order" member is carried along but is not used to sort them
    // here.
    for (const QJsonValue &entry : o.value(QLatin1String("items")).toArray()) {
        const std::optional<WorkingItem> item = readItem(entry);
        if (!item)
            return std::nullopt;
        meal.items << *item;
    }
    return meal;
}

std::optional<WorkingDay> readDay(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    WorkingDay day;
    if (!readString(o, "id", day.id) || !readString(o, "day_name", day.dayName) || !readOrder(o, day.order)
        || !o.value(QLatin1String("meals")).isArray())
        return std::nullopt;
    for (const QJsonValue &entry : o.value(QLatin1String("meals")).toArray()) {
        const std::optional<WorkingMeal> meal = readMeal(entry);
        if (!meal)
            return std::nullopt;
        day.meals << *meal;
    }
    return day;
}

} // namespace

QString planDraftKey(const QString &userId, const QString &planId)
{
    // With no user there is no key. writePlanDraft, readPlanDraft and removePlanDraft all treat
    // the empty key as nothing to do.
    if (userId.isEmpty())
        return {};
    // For example, user "u1" with plan "p9" gives the prefix plus "u1:plan:p9", and an empty plan
    // id gives the prefix plus "u1:@new".
    return kPlanDraftPrefix + userId + QLatin1Char(':')
        + (planId.isEmpty() ? QStringLiteral("@new") : QStringLiteral("plan:") + planId);
}

QStringList planDraftKeysToRemove(const QString &userId, const QString &planId, bool openedAsNew)
{
    QStringList keys;
    if (userId.isEmpty())
        return keys;
    keys << planDraftKey(userId, planId);
    // A plan opened as new that has since gained an id may still have its draft under the "@new"
    // key, so both keys are listed. For example, planId "p9" with openedAsNew gives the
    // "u1:plan:p9" key and then the "u1:@new" key.
    if (openedAsNew && !planId.isEmpty())
        keys << planDraftKey(userId, {});
    return keys;
}

QString planDraftToJson(const PlanDraft &draft)
{
    const PlanFields &f = draft.fields;
    // The targets are written as strings, which planDraftFromJson requires. savedAt goes out as a
    // double because JSON numbers are doubles.
    QJsonObject o {
        { QStringLiteral("planName"), f.name },
        { QStringLiteral("description"), f.description },
        { QStringLiteral("clientId"), f.clientId },
        { QStringLiteral("isActive"), f.active },
        { QStringLiteral("targetCalories"), f.calories },
        { QStringLiteral("targetProtein"), f.protein },
        { QStringLiteral("targetCarbs"), f.carbs },
        { QStringLiteral("targetFat"), f.fat },
        { QStringLiteral("waterTargetMl"), f.water },
        { QStringLiteral("savedAt"), double(draft.savedAt) },
    };
    // endDate is written only when hasEndDate is set, so on reading its absence leaves hasEndDate
    // false.
    if (draft.hasEndDate)
        o.insert(QStringLiteral("endDate"), f.endDate);
    if (draft.asTemplate)
        o.insert(QStringLiteral("asTemplate"), *draft.asTemplate);
    if (draft.basedOnUpdatedAt)
        o.insert(QStringLiteral("basedOnUpdatedAt"), double(*draft.basedOnUpdatedAt));
    // basedOn is always written, even when empty, so a draft written here always carries the
    // array.
    o.insert(QStringLiteral("basedOn"), QJsonArray::fromStringList(draft.basedOn));
    QJsonArray days;
    for (const WorkingDay &day : draft.days) {
        QJsonArray meals;
        for (const WorkingMeal &meal : day.meals) {
            QJsonArray items;
            for (const WorkingItem &item : meal.items)
                items.append(QJsonObject { { QStringLiteral("id"), item.id },
                                           { QStringLiteral("food_id"), item.foodId },
                                           { QStringLiteral("food_name"), item.foodName },
                                           { QStringLiteral("quantity"), item.quantity },
                                           { QStringLiteral("order"), double(item.order) },
                                           { QStringLiteral("calories"), item.perServing.calories },
                                           { QStringLiteral("protein"), item.perServing.protein },
                                           { QStringLiteral("carbs"), item.perServing.carbs },
                                           { QStringLiteral("fat"), item.perServing.fat },
                                           { QStringLiteral("serving_size"), item.servingSize },
                                           { QStringLiteral("serving_unit"), item.servingUnit } });
            meals.append(QJsonObject { { QStringLiteral("id"), meal.id },
                                       { QStringLiteral("meal_type"), meal.mealType },
                                       { QStringLiteral("order"), double(meal.order) },
                                       { QStringLiteral("items"), items } });
        }
        days.append(QJsonObject { { QStringLiteral("id"), day.id },
                                  { QStringLiteral("day_name"), day.dayName },
                                  { QStringLiteral("order"), double(day.order) },
                                  { QStringLiteral("meals"), meals } });
    }
    o.insert(QStringLiteral("days"), days);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::optional<PlanDraft> planDraftFromJson(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Text that does not parse, or parses to something other than an object, gives no draft at
    // all.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    PlanDraft draft;
    PlanFields &f = draft.fields;
    double savedAt = 0;
    // Each of these members must be present with the right type, and isActive must be a JSON bool.
    // Any one failing rejects the whole draft.
    if (!readString(o, "planName", f.name) || !readString(o, "description", f.description)
        || !readString(o, "clientId", f.clientId) || !o.value(QLatin1String("isActive")).isBool()
        || !readString(o, "targetCalories", f.calories) || !readString(o, "targetProtein", f.protein)
        || !readString(o, "targetCarbs", f.carbs) || !readString(o, "targetFat", f.fat)
        || !readString(o, "waterTargetMl", f.water) || !readNumber(o, "savedAt", savedAt)
        || !o.value(QLatin1String("days")).isArray())
        return std::nullopt;
    f.active = o.value(QLatin1String("isActive")).toBool();
    draft.savedAt = qint64(savedAt);
    // endDate is optional, but when it is present and not a string the draft is refused rather
    // than the member being skipped.
    if (o.contains(QLatin1String("endDate"))) {
        if (!readString(o, "endDate", f.endDate))
            return std::nullopt;
        draft.hasEndDate = true;
    }
    if (o.contains(QLatin1String("asTemplate"))) {
        if (!o.value(QLatin1String("asTemplate")).isBool())
            return std::nullopt;
        draft.asTemplate = o.value(QLatin1String("asTemplate")).toBool();
    }
    // What the draft was based on: ignored when malformed (an older draft has none).
    double basedOnUpdatedAt = 0;
    if (readNumber(o, "basedOnUpdatedAt", basedOnUpdatedAt))
        draft.basedOnUpdatedAt = qint64(basedOnUpdatedAt);
    // A missing or non-array basedOn reads as an empty array, and entries that are not strings are
    // dropped one by one.
    for (const QJsonValue &id : o.value(QLatin1String("basedOn")).toArray())
        if (id.isString())
            draft.basedOn << id.toString();
    // Days keep their stored order. One malformed day, meal or item discards the entire draft.
    for (const QJsonValue &entry : o.value(QLatin1String("days")).toArray()) {
        const std::optional<WorkingDay> day = readDay(entry);
        if (!day)
            return std::nullopt;
        draft.days << *day;
    }
    return draft;
}

bool isMeaningful(const PlanDraft &draft)
{
    // Only a name with non-space characters or at least one day counts. For example, a name of "
    // " with no days but filled targets is not meaningful.
    return !draft.fields.name.trimmed().isEmpty() || !draft.days.isEmpty();
}

bool writePlanDraft(host::KeyValueStore &storage, const QString &key, const PlanDraft &draft)
{
    if (key.isEmpty())
        return false;
    // A storage exception is logged and turned into false, so the caller learns only that the
    // write did not happen.
    try {
        storage.set(key, planDraftToJson(draft));
        return true;
    } catch (const std::exception &error) {
        log::error(log::mealPlans(), QStringLiteral("Could not write the plan draft:"), error);
        return false;
    }
}

std::optional<PlanDraft> readPlanDraft(const host::KeyValueStore &storage, const QString &key)
{
    if (key.isEmpty())
        return std::nullopt;
    try {
        const std::optional<QString> text = storage.get(key);
        // A missing entry and one whose text no longer parses both answer nothing, and a caller
        // cannot tell them apart.
        return text ? planDraftFromJson(*text) : std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void removePlanDraft(host::KeyValueStore &storage, const QString &key)
{
    if (key.isEmpty())
        return;
    // A failure to remove is only logged, so the old draft may still be found by a later
    // readPlanDraft.
    try {
        storage.remove(key);
    } catch (const std::exception &error) {
        log::error(log::mealPlans(), QStringLiteral("Could not remove the plan draft:"), error);
    }
}

} // namespace menvo::stores
