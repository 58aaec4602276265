// The plan builder's draft reader, fed the text a draft file holds. The text is stored under a
// draft key in the file-per-key store drafts live in (host::FileKeyValueStore, in a private
// folder) and read with stores::readPlanDraft. Checked:
// - the text reads as a draft exactly when an independent reading of the draft format finds it
//   well formed: a JSON object; planName, description, clientId, targetCalories, targetProtein,
//   targetCarbs, targetFat and waterTargetMl text; isActive a boolean; savedAt a finite number;
//   endDate text and asTemplate a boolean where present; days an array of days, each with id and
//   day_name text, a finite order and meals, each with id and meal_type text, a finite order and
//   items, each with id, food_id, food_name, quantity and serving_unit text and finite order,
//   calories, protein, carbs, fat and serving_size; other members ignored. Anything else is no
//   draft;
// - a draft read carries the text's names, ids and counts, and what it was based on;
// - a draft written back (stores::writePlanDraft) reads back equal member by member, and writes
//   the same text again;
// - after stores::removePlanDraft there is no draft.

#include "fuzz_check.h"
#include "host/key_value_store.h"
#include "stores/plan_draft.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <optional>

using namespace menvo;
using namespace menvo::stores;

namespace {

bool isText(const QJsonObject &o, const char *name)
{
    return o.value(QLatin1String(name)).isString();
}

bool isNumber(const QJsonObject &o, const char *name)
{
    const QJsonValue v = o.value(QLatin1String(name));
    return v.isDouble() && std::isfinite(v.toDouble());
}

bool allTexts(const QJsonObject &o, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (!isText(o, name))
            return false;
    }
    return true;
}

bool allNumbers(const QJsonObject &o, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (!isNumber(o, name))
            return false;
    }
    return true;
}

bool wellFormedItem(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    return value.isObject() && allTexts(o, { "id", "food_id", "food_name", "quantity", "serving_unit" })
        && allNumbers(o, { "order", "calories", "protein", "carbs", "fat", "serving_size" });
}

bool wellFormedMeal(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    if (!value.isObject() || !allTexts(o, { "id", "meal_type" }) || !isNumber(o, "order")
        || !o.value(QLatin1String("items")).isArray())
        return false;
    for (const QJsonValue &item : o.value(QLatin1String("items")).toArray()) {
        if (!wellFormedItem(item))
            return false;
    }
    return true;
}

bool wellFormedDay(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    if (!value.isObject() || !allTexts(o, { "id", "day_name" }) || !isNumber(o, "order")
        || !o.value(QLatin1String("meals")).isArray())
        return false;
    for (const QJsonValue &meal : o.value(QLatin1String("meals")).toArray()) {
        if (!wellFormedMeal(meal))
            return false;
    }
    return true;
}

// The draft document, when the text is one.
std::optional<QJsonObject> wellFormedDraft(const QString &text)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    if (!allTexts(o,
                  { "planName", "description", "clientId", "targetCalories", "targetProtein", "targetCarbs",
                    "targetFat", "waterTargetMl" })
        || !o.value(QLatin1String("isActive")).isBool() || !isNumber(o, "savedAt")
        || !o.value(QLatin1String("days")).isArray())
        return std::nullopt;
    if (o.contains(QLatin1String("endDate")) && !isText(o, "endDate"))
        return std::nullopt;
    if (o.contains(QLatin1String("asTemplate")) && !o.value(QLatin1String("asTemplate")).isBool())
        return std::nullopt;
    for (const QJsonValue &day : o.value(QLatin1String("days")).toArray()) {
        if (!wellFormedDay(day))
            return std::nullopt;
    }
    return o;
}

bool sameItem(const WorkingItem &a, const WorkingItem &b)
{
    return a.id == b.id && a.foodId == b.foodId && a.foodName == b.foodName && a.quantity == b.quantity
        && a.order == b.order && a.perServing == b.perServing && a.servingSize == b.servingSize
        && a.servingUnit == b.servingUnit;
}

bool sameMeal(const WorkingMeal &a, const WorkingMeal &b)
{
    if (a.id != b.id || a.mealType != b.mealType || a.order != b.order || a.items.size() != b.items.size())
        return false;
    for (qsizetype i = 0; i < a.items.size(); ++i) {
        if (!sameItem(a.items.at(i), b.items.at(i)))
            return false;
    }
    return true;
}

bool sameDay(const WorkingDay &a, const WorkingDay &b)
{
    if (a.id != b.id || a.dayName != b.dayName || a.order != b.order || a.meals.size() != b.meals.size())
        return false;
    for (qsizetype i = 0; i < a.meals.size(); ++i) {
        if (!sameMeal(a.meals.at(i), b.meals.at(i)))
            return false;
    }
    return true;
}

bool sameDraft(const PlanDraft &a, const PlanDraft &b)
{
    if (!(a.fields == b.fields) || a.hasEndDate != b.hasEndDate || a.asTemplate != b.asTemplate
        || a.savedAt != b.savedAt || a.basedOnUpdatedAt != b.basedOnUpdatedAt || a.basedOn != b.basedOn
        || a.days.size() != b.days.size())
        return false;
    for (qsizetype i = 0; i < a.days.size(); ++i) {
        if (!sameDay(a.days.at(i), b.days.at(i)))
            return false;
    }
    return true;
}

// The members of the document a draft read from it must carry as they stand.
void checkCarried(const PlanDraft &draft, const QJsonObject &o)
{
    FUZZ_CHECK(draft.fields.name == o.value(QLatin1String("planName")).toString());
    FUZZ_CHECK(draft.fields.description == o.value(QLatin1String("description")).toString());
    FUZZ_CHECK(draft.fields.clientId == o.value(QLatin1String("clientId")).toString());
    FUZZ_CHECK(draft.fields.water == o.value(QLatin1String("waterTargetMl")).toString());
    FUZZ_CHECK(draft.fields.active == o.value(QLatin1String("isActive")).toBool());
    FUZZ_CHECK(draft.hasEndDate == o.contains(QLatin1String("endDate")));
    FUZZ_CHECK(draft.fields.endDate == o.value(QLatin1String("endDate")).toString());
    FUZZ_CHECK(draft.asTemplate.has_value() == o.contains(QLatin1String("asTemplate")));
    FUZZ_CHECK(draft.basedOnUpdatedAt.has_value() == isNumber(o, "basedOnUpdatedAt"));
    QStringList basedOn;
    for (const QJsonValue &id : o.value(QLatin1String("basedOn")).toArray()) {
        if (id.isString())
            basedOn << id.toString();
    }
    FUZZ_CHECK(draft.basedOn == basedOn);

    const QJsonArray days = o.value(QLatin1String("days")).toArray();
    FUZZ_CHECK(draft.days.size() == days.size());
    for (qsizetype d = 0; d < days.size(); ++d) {
        const QJsonObject day = days.at(d).toObject();
        const WorkingDay &readDay = draft.days.at(d);
        FUZZ_CHECK(readDay.id == day.value(QLatin1String("id")).toString());
        FUZZ_CHECK(readDay.dayName == day.value(QLatin1String("day_name")).toString());
        const QJsonArray meals = day.value(QLatin1String("meals")).toArray();
        FUZZ_CHECK(readDay.meals.size() == meals.size());
        for (qsizetype m = 0; m < meals.size(); ++m) {
            const QJsonObject meal = meals.at(m).toObject();
            const WorkingMeal &readMeal = readDay.meals.at(m);
            FUZZ_CHECK(readMeal.id == meal.value(QLatin1String("id")).toString());
            FUZZ_CHECK(readMeal.mealType == meal.value(QLatin1String("meal_type")).toString());
            const QJsonArray items = meal.value(QLatin1String("items")).toArray();
            FUZZ_CHECK(readMeal.items.size() == items.size());
            for (qsizetype i = 0; i < items.size(); ++i) {
                const QJsonObject item = items.at(i).toObject();
                const WorkingItem &readItem = readMeal.items.at(i);
                FUZZ_CHECK(readItem.id == item.value(QLatin1String("id")).toString());
                FUZZ_CHECK(readItem.foodId == item.value(QLatin1String("food_id")).toString());
                FUZZ_CHECK(readItem.quantity == item.value(QLatin1String("quantity")).toString());
                FUZZ_CHECK(readItem.perServing.calories == item.value(QLatin1String("calories")).toDouble());
                FUZZ_CHECK(readItem.servingSize == item.value(QLatin1String("serving_size")).toDouble());
            }
        }
    }
}

struct Harness
{
    QTemporaryDir folder;
    std::unique_ptr<host::FileKeyValueStore> store;
    QString key;

    explicit Harness(const QString &pattern) : folder(pattern) { }
};

Harness *harness = nullptr;

// In memory-backed /dev/shm where there is one: each draft write syncs its file.
QString folderTemplate()
{
    const QString shm = QStringLiteral("/dev/shm");
    const QString base = QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
    return QDir(base).filePath(QStringLiteral("menvo-fuzz-drafts-XXXXXX"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_plan_draft";
    static char *argv[] = { name, nullptr };
    new QCoreApplication(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("menvo.*=false"));
    harness = new Harness(folderTemplate());
    FUZZ_CHECK(harness->folder.isValid());
    harness->store =
        std::make_unique<host::FileKeyValueStore>(harness->folder.filePath(QStringLiteral("drafts")));
    harness->key = planDraftKey(QStringLiteral("u1"), QStringLiteral("p1"));
    FUZZ_CHECK(harness->key.startsWith(kPlanDraftPrefix));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Harness &h = *harness;
    const QString text = QString::fromUtf8(menvo::fuzz::bytes(data, size));

    h.store->set(h.key, text);
    const std::optional<PlanDraft> draft = readPlanDraft(*h.store, h.key);
    const std::optional<QJsonObject> document = wellFormedDraft(text);
    FUZZ_CHECK(draft.has_value() == document.has_value());

    if (draft) {
        checkCarried(*draft, *document);
        FUZZ_CHECK(writePlanDraft(*h.store, h.key, *draft));
        const std::optional<PlanDraft> again = readPlanDraft(*h.store, h.key);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(sameDraft(*draft, *again));
        FUZZ_CHECK(planDraftToJson(*again) == planDraftToJson(*draft));
        FUZZ_CHECK(isMeaningful(*again) == isMeaningful(*draft));
    }

    removePlanDraft(*h.store, h.key);
    FUZZ_CHECK(!readPlanDraft(*h.store, h.key).has_value());
    return 0;
}
