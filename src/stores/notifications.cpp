/*
 * Maps notification kinds to the screens they open and renders a notification's title and body
 * from the translation catalogue. The kinds list behind notificationRoute decides which kinds
 * exist, and renderNotification refuses any kind missing from it. Rendering turns the payload's
 * scalar values into placeholders, then replaces mealType with its translated, lower-cased name
 * when the value is one of the six known meal types.
 */
#include "stores/notifications.h"

#include "host/paths.h"
#include "i18n/translator.h"

#include <QLocale>
#include <QStringList>
#include <QVariantHash>

namespace menvo::stores {

namespace {

// Each shown kind with the screen it opens.
const QList<QPair<QString, QString>> &kinds()
{
    // A function-local static built on first use; its order does not matter, since lookup is by
    // kind.
    static const QList<QPair<QString, QString>> list {
        { QStringLiteral("patient_accepted_invite"), paths::patients() },
        { QStringLiteral("patient_logged_meal"), paths::patients() },
        { QStringLiteral("patient_missed_meals"), paths::patients() },
        { QStringLiteral("patient_water_goal"), paths::patients() },
        { QStringLiteral("weekly_nutrition_report"), paths::dashboard() },
    };
    return list;
}

const QStringList &mealTypes()
{
    static const QStringList types { QStringLiteral("breakfast"), QStringLiteral("morning_snack"),
                                     QStringLiteral("lunch"),     QStringLiteral("afternoon_snack"),
                                     QStringLiteral("dinner"),    QStringLiteral("evening_snack") };
    return types;
}

// The data's scalar values as placeholder values; objects, arrays and nulls are dropped.
QVariantHash placeholders(const QJsonObject &data)
{
    QVariantHash values;
    // Example: {"count": 3, "late": true, "extra": {}} gives count as plainNumber(3), late as
    // "true", and no entry for extra.
    for (auto it = data.begin(); it != data.end(); ++it) {
        const QJsonValue value = it.value();
        if (value.isString())
            values.insert(it.key(), value.toString());
        else if (value.isDouble())
            values.insert(it.key(), i18n::plainNumber(value.toDouble()));
        else if (value.isBool())
            values.insert(it.key(), value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return values;
}

// A known meal type becomes its name in `language`, in lower case (the language's own rules where
// the catalogue has the language, plain lower-casing for the English text others fall back to).
QString mealTypeName(const QString &type, const QString &language)
{
    const QString name = i18n::trIn(language, QStringLiteral("mealTypes.") + type);
    return i18n::Translator::isSupported(language) ? QLocale(language).toLower(name) : name.toLower();
}

} // namespace

std::optional<RenderedNotification> renderNotification(const QString &kind, const QJsonObject &data,
                                                       const QString &language)
{
    if (!notificationRoute(kind))
        return std::nullopt;
    QVariantHash values = placeholders(data);
    const QJsonValue mealType = data.value(QStringLiteral("mealType"));
    // A mealType outside this list keeps the raw string that placeholders already inserted.
    if (mealType.isString() && mealTypes().contains(mealType.toString()))
        values.insert(QStringLiteral("mealType"), mealTypeName(mealType.toString(), language));
    // The catalogue keys are "notifications.<kind>.title" and "notifications.<kind>.body", both
    // filled from the same values.
    const QString prefix = QStringLiteral("notifications.") + kind;
    return RenderedNotification { i18n::trIn(language, prefix + QStringLiteral(".title"), values),
                                  i18n::trIn(language, prefix + QStringLiteral(".body"), values) };
}

std::optional<QString> notificationRoute(const QString &kind)
{
    // A linear scan; an empty or unknown kind returns nothing.
    for (const auto &[name, route] : kinds()) {
        if (name == kind)
            return route;
    }
    return std::nullopt;
}

} // namespace menvo::stores
