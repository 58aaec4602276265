/*
 * Builds the patient export JSON and its file name. patientExportJson assembles the top-level
 * object: patient fields from the profile and link, the live measurement sessions each turned into
 * an object by measurementJson, and the live plans each built by planJson. planJson nests days,
 * meals and items, each picked out by liveChildren. OrderedJson keeps members in the order they
 * are added, so the sequence of add calls is itself the document's format. Every time goes through
 * isoText, so the same UTC text with milliseconds appears in the output and serves as the sort
 * key.
 */
#include "export/patient_export.h"

#include "anthropometry/indices.h"
#include "export/files.h"
#include "export/ordered_json.h"

#include <QSet>
#include <algorithm>
#include <tuple>

namespace menvo::exports {

using db::Anthropometry;

namespace {

QString isoText(const std::optional<QDateTime> &time)
{
    // An absent or invalid time gives an empty string. isoOrNull turns that into null, and the
    // sorts below place it first.
    return time && time->isValid() ? time->toUTC().toString(Qt::ISODateWithMs) : QString();
}

OrderedJson isoOrNull(const std::optional<QDateTime> &time)
{
    const QString text = isoText(time);
    return text.isEmpty() ? OrderedJson() : OrderedJson(text);
}

// "weight_kg" → "weightKg".
QString lowerCamel(const QString &column)
{
    // Each underscore is dropped and upper-cases the character after it; a leading underscore
    // upper-cases the first letter, and "a__b" becomes "aB".
    QString name;
    bool upper = false;
    for (const QChar c : column) {
        if (c == QLatin1Char('_')) {
            upper = true;
            continue;
        }
        name += upper ? c.toUpper() : c;
        upper = false;
    }
    return name;
}

// Text, numbers and flags as themselves (null when missing); times as ISO text.
template<typename T> OrderedJson fieldValue(const std::optional<T> &v)
{
    // This relies on OrderedJson's optional constructor, which turns an absent value into null.
    return v;
}
// The non-template overload is preferred for QDateTime fields, so times become ISO text instead of
// going to the template.
OrderedJson fieldValue(const std::optional<QDateTime> &v)
{
    return isoOrNull(v);
}

OrderedJson measurementJson(const Anthropometry &session)
{
    static const QSet<QString> kBookkeeping = { QStringLiteral("pending_sync"), QStringLiteral("synced_at"),
                                                QStringLiteral("deleted_at") };
    const auto &columns = Anthropometry::descriptor().columns;
    OrderedJson json = OrderedJson::object();
    size_t column = 0;
    // The counter pairs each visited field with the descriptor column at the same position, so
    // this depends on forEachField visiting fields in column order.
    session.forEachField([&](db::Kind, const auto &field) {
        const QString &name = columns.at(column++).name;
        if (!kBookkeeping.contains(name))
            json.add(lowerCamel(name), fieldValue(field));
    });

    // The stored measurements and stored indices are handed to derivedIndices, and its results are
    // appended as a nested "derived" object after all the columns.
    anthropometry::StoredSessionValues stored;
    stored.weightKg = session.weightKg;
    stored.heightCm = session.heightCm;
    stored.waistCm = session.waistCm;
    stored.hipCm = session.hipCm;
    stored.bmi = session.bmi;
    stored.bsaM2 = session.bsaM2;
    stored.whr = session.whr;
    stored.ponderalIndex = session.ponderalIndex;
    const anthropometry::DerivedIndices derived = anthropometry::derivedIndices(stored);
    json.add(QStringLiteral("derived"),
             OrderedJson::object()
                 .add(QStringLiteral("bmi"), derived.bmi)
                 .add(QStringLiteral("bsaM2"), derived.bsaM2)
                 .add(QStringLiteral("whr"), derived.whr)
                 .add(QStringLiteral("ponderalIndex"), derived.ponderalIndex));
    return json;
}

// The live rows whose parent is `parentId`, by `order` (rows without one last), ties by id.
template<typename Row, typename Parent>
QList<const Row *> liveChildren(const QList<Row> &rows, Parent parent, const std::optional<QString> &parentId)
{
    // Both the link and parentId are optionals compared with ==, and rows with deletedAt set are
    // skipped.
    QList<const Row *> children;
    for (const Row &row : rows)
        if (!row.deletedAt && row.*parent == parentId)
            children << &row;
    // The first key puts rows that have an order before rows without one. Orders 2, none and 1
    // come out as 1, 2, none, and an absent id sorts as an empty string among ties.
    std::stable_sort(children.begin(), children.end(), [](const Row *a, const Row *b) {
        return std::tuple(!a->order.has_value(), a->order.value_or(0), a->id.value_or(QString()))
            < std::tuple(!b->order.has_value(), b->order.value_or(0), b->id.value_or(QString()));
    });
    return children;
}

OrderedJson planJson(const db::MealPlans &plan, const db::PatientExportRead &data)
{
    OrderedJson days = OrderedJson::array();
    for (const db::MealPlanDays *day : liveChildren(data.days, &db::MealPlanDays::mealPlanId, plan.id)) {
        OrderedJson meals = OrderedJson::array();
        for (const db::Meals *meal : liveChildren(data.meals, &db::Meals::mealPlanDayId, day->id)) {
            OrderedJson items = OrderedJson::array();
            for (const db::MealItems *item : liveChildren(data.items, &db::MealItems::mealId, meal->id)) {
                // The name is looked up only when the item has a foodId; a missing id or an
                // unknown food gives a null foodName.
                const auto food =
                    item->foodId ? data.foodNames.constFind(*item->foodId) : data.foodNames.cend();
                items.append(OrderedJson::object()
                                 .add(QStringLiteral("foodName"),
                                      food != data.foodNames.cend() ? OrderedJson(*food) : OrderedJson())
                                 .add(QStringLiteral("quantity"), item->quantity)
                                 .add(QStringLiteral("servingSize"), item->servingSize)
                                 .add(QStringLiteral("servingUnit"), item->servingUnit)
                                 .add(QStringLiteral("calories"), item->calories)
                                 .add(QStringLiteral("protein"), item->protein)
                                 .add(QStringLiteral("carbs"), item->carbs)
                                 .add(QStringLiteral("fat"), item->fat));
            }
            meals.append(OrderedJson::object()
                             .add(QStringLiteral("mealType"), meal->mealType)
                             .add(QStringLiteral("notes"), meal->notes)
                             .add(QStringLiteral("items"), items));
        }
        days.append(OrderedJson::object()
                        .add(QStringLiteral("dayName"), day->dayName)
                        .add(QStringLiteral("meals"), meals));
    }
    // The plan's members are written in fixed order, with days always last.
    return OrderedJson::object()
        .add(QStringLiteral("id"), plan.id)
        .add(QStringLiteral("name"), plan.name)
        .add(QStringLiteral("description"), plan.description)
        .add(QStringLiteral("isActive"), plan.isActive)
        .add(QStringLiteral("targetCalories"), plan.targetCalories)
        .add(QStringLiteral("targetProtein"), plan.targetProtein)
        .add(QStringLiteral("targetCarbs"), plan.targetCarbs)
        .add(QStringLiteral("targetFat"), plan.targetFat)
        .add(QStringLiteral("waterTargetMl"), plan.waterTargetMl)
        .add(QStringLiteral("endDate"), plan.endDate)
        .add(QStringLiteral("createdAt"), isoOrNull(plan.createdAt))
        .add(QStringLiteral("days"), days);
}

} // namespace

QByteArray patientExportJson(const db::PatientExportRead &data, const QString &clientId, const QDateTime &now)
{
    const std::optional<db::Profiles> &profile = data.profile;
    // Reads one optional text field of the profile through a member pointer, or gives null when
    // there is no profile.
    const auto fromProfile = [&](std::optional<QString> db::Profiles::*field) {
        return profile ? OrderedJson((*profile).*field) : OrderedJson();
    };
    // The patient id is always clientId. The email falls back to an empty string rather than null,
    // unlike the other profile fields.
    const OrderedJson patient =
        OrderedJson::object()
            .add(QStringLiteral("id"), clientId)
            .add(QStringLiteral("fullName"), fromProfile(&db::Profiles::fullName))
            .add(QStringLiteral("email"), profile && profile->email ? *profile->email : QString())
            .add(QStringLiteral("sex"), fromProfile(&db::Profiles::sex))
            .add(QStringLiteral("birthDate"), fromProfile(&db::Profiles::birthDate))
            .add(QStringLiteral("goal"), data.link.goal)
            .add(QStringLiteral("defaultAnthroFormula"), fromProfile(&db::Profiles::defaultAnthroFormula));

    // Ordered by the ISO text of the time, as the document shows it; a session without one first.
    QList<const Anthropometry *> sessions;
    // Soft-deleted sessions are left out of the export.
    for (const Anthropometry &session : data.measurements)
        if (!session.deletedAt)
            sessions << &session;
    // The ISO texts share one UTC format, so comparing them as text follows time order.
    // stable_sort keeps read order among equal times.
    std::stable_sort(sessions.begin(), sessions.end(), [](const Anthropometry *a, const Anthropometry *b) {
        return isoText(a->measuredAt) < isoText(b->measuredAt);
    });
    OrderedJson measurements = OrderedJson::array();
    for (const Anthropometry *session : sessions)
        measurements.append(measurementJson(*session));

    QList<const db::MealPlans *> plans;
    for (const db::MealPlans &plan : data.plans)
        if (!plan.deletedAt)
            plans << &plan;
    // Plans are ordered by their creation text, then by id; an absent id compares as an empty
    // string.
    std::stable_sort(plans.begin(), plans.end(), [](const db::MealPlans *a, const db::MealPlans *b) {
        return std::tuple(isoText(a->createdAt), a->id.value_or(QString()))
            < std::tuple(isoText(b->createdAt), b->id.value_or(QString()));
    });
    OrderedJson mealPlans = OrderedJson::array();
    for (const db::MealPlans *plan : plans)
        mealPlans.append(planJson(*plan, data));

    // format and version come first, so a reader can identify the document before reading the
    // rest.
    return OrderedJson::object()
        .add(QStringLiteral("format"), QStringLiteral("zorvane-patient-export"))
        .add(QStringLiteral("version"), 1)
        .add(QStringLiteral("exportedAt"), now.toUTC().toString(Qt::ISODateWithMs))
        .add(QStringLiteral("patient"), patient)
        .add(QStringLiteral("measurements"), measurements)
        .add(QStringLiteral("mealPlans"), mealPlans)
        .serialize(2);
}

QString patientExportFileName(const db::PatientExportRead &data, const QString &clientId,
                              const QDate &utcDate)
{
    // The first of the full name, the e-mail and the id that is not blank, even when its slug is empty.
    QString source = clientId;
    // The full name is tried before the email, and a value counts only if it is not blank after
    // trimming.
    if (const std::optional<db::Profiles> &profile = data.profile) {
        for (const std::optional<QString> &text : { profile->fullName, profile->email })
            if (text && !text->trimmed().isEmpty()) {
                source = *text;
                break;
            }
    }
    // The slug can come out empty even from a non-blank source; the shorter name without a slug
    // part is then used.
    const QString slug = foldedSlug(source);
    const QString date = utcDate.toString(Qt::ISODate);
    return slug.isEmpty() ? QStringLiteral("zorvane-patient-%1.json").arg(date)
                          : QStringLiteral("zorvane-patient-%1-%2.json").arg(slug, date);
}

} // namespace menvo::exports
