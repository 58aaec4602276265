#include "sync/push_tables.h"

#include "db/schema.h"
#include "sync/pull_helpers.h"

#include <QJsonObject>
#include <vector>

namespace menvo::sync {

namespace {

// How one pushed column is made from the local row.
struct Column
{
    enum class As
    {
        Value,
        Time,
        Flag
    };

    QString name;
    As as = As::Value;
    // Sent when the local value is missing or null; undefined: the value goes as it is.
    QJsonValue fallback = QJsonValue(QJsonValue::Undefined);
};

Column value(const char *name)
{
    return { QString::fromLatin1(name) };
}
Column orDefault(const char *name, QJsonValue fallback)
{
    return { QString::fromLatin1(name), Column::As::Value, std::move(fallback) };
}
Column orNull(const char *name)
{
    return orDefault(name, QJsonValue::Null);
}
Column time(const char *name)
{
    return { QString::fromLatin1(name), Column::As::Time };
}
Column flag(const char *name)
{
    return { QString::fromLatin1(name), Column::As::Flag };
}

bool isMissing(const QJsonValue &v)
{
    return v.isNull() || v.isUndefined();
}

// Stored as 0/1; only 1 is true.
bool isSet(const QJsonValue &v)
{
    return (v.isDouble() && v.toDouble() == 1.0) || (v.isBool() && v.toBool());
}

QJsonObject project(const QJsonObject &row, const std::vector<Column> &columns)
{
    QJsonObject out;
    for (const Column &column : columns) {
        const QJsonValue v = row.value(column.name);
        switch (column.as) {
        case Column::As::Time:
            out.insert(column.name, epochSecondsToIsoValue(v));
            break;
        case Column::As::Flag:
            out.insert(column.name, isSet(v));
            break;
        case Column::As::Value:
            // An absent column with no default stays absent (inserting undefined adds nothing).
            out.insert(column.name, isMissing(v) && !column.fallback.isUndefined() ? column.fallback : v);
            break;
        }
    }
    return out;
}

bool hasDeletionTime(const QJsonObject &row)
{
    return !isMissing(row.value(QLatin1String("deleted_at")));
}

PushTable table(const QString &name, std::vector<Column> columns, bool tombstones)
{
    PushTable t;
    t.tableName = name;
    t.mapRow = [columns = std::move(columns)](const QJsonObject &row) -> std::optional<QJsonObject> {
        return project(row, columns);
    };
    if (tombstones)
        t.isDelete = hasDeletionTime;
    return t;
}

std::vector<Column> anthropometryColumns()
{
    std::vector<Column> columns = { value("id"), value("client_id"), orNull("measured_by"),
                                    time("measured_at") };
    // Measurements and results, null when missing.
    for (const char *name : { "sex",
                              "age_years",
                              "weight_kg",
                              "height_cm",
                              "sitting_height_cm",
                              "body_fat_pct",
                              "waist_cm",
                              "hip_cm",
                              "chest_cm",
                              "arm_right_cm",
                              "arm_left_cm",
                              "thigh_right_cm",
                              "thigh_left_cm",
                              "calf_right_cm",
                              "calf_left_cm",
                              "head_cm",
                              "arm_flexed_tensed_cm",
                              "forearm_cm",
                              "chest_mesosternal_cm",
                              "thigh_upper_cm",
                              "biacromial_cm",
                              "chest_transverse_cm",
                              "chest_anteroposterior_cm",
                              "biiliocristal_cm",
                              "humerus_biepicondylar_cm",
                              "femur_biepicondylar_cm",
                              "triceps_mm",
                              "subscapular_mm",
                              "biceps_mm",
                              "suprailiac_mm",
                              "supraespinal_mm",
                              "calf_mm",
                              "abdominal_mm",
                              "thigh_mm",
                              "chest_mm",
                              "midaxillary_mm",
                              "adipose_mass_kg",
                              "adipose_mass_pct",
                              "muscle_mass_kg",
                              "muscle_mass_pct",
                              "residual_mass_kg",
                              "residual_mass_pct",
                              "bone_mass_kg",
                              "bone_mass_pct",
                              "skin_mass_kg",
                              "skin_mass_pct",
                              "endomorph",
                              "mesomorph",
                              "ectomorph",
                              "somatocarta_x",
                              "somatocarta_y",
                              "bmi",
                              "bsa_m2",
                              "whr",
                              "ponderal_index",
                              "bmr_kcal",
                              "bmr_formula",
                              "protocol",
                              "caliper_brand",
                              "scale_brand",
                              "tape_brand",
                              "tem_mm",
                              "anthropometrist_name",
                              "formula_used",
                              "photo_front_url",
                              "photo_side_url",
                              "photo_back_url",
                              "notes" })
        columns.push_back(orNull(name));
    return columns;
}

} // namespace

QList<PushTable> pushTables(host::Clock &clock)
{
    const QJsonValue zero(0);

    // The patient's sex, birth date and default formula are written on the server only through
    // queued function calls (a user may update only their own profile row), so they are not sent.
    // The role is the server's (chosen at sign-up or by the browser sign-in's confirmation, and
    // refused as a change once confirmed): a local copy, possibly older than the server's, is never
    // sent. The e-mail goes along for the insert's sake; the server keeps the account's own.
    PushTable profiles = table(QStringLiteral("profiles"),
                               { value("id"), value("email"), orNull("full_name"), orNull("avatar_url"),
                                 value("language"), time("created_at") },
                               false);
    profiles.mapRow = [base = profiles.mapRow, &clock](const QJsonObject &row) -> std::optional<QJsonObject> {
        std::optional<QJsonObject> out = base(row);
        out->insert(QStringLiteral("updated_at"), clock.now().toUTC().toString(Qt::ISODateWithMs));
        return out;
    };

    // The goal travels as a queued call; status and data sharing are decided on the server.
    PushTable professionalClients = table(QStringLiteral("professional_clients"),
                                          { value("id"), value("professional_id"), value("client_id"),
                                            orDefault("service_type", QStringLiteral("nutrition")) },
                                          true);

    PushTable mealPlans =
        table(QStringLiteral("meal_plans"),
              { value("id"), value("professional_id"), orNull("client_id"), value("name"),
                orNull("description"), flag("is_active"), orNull("target_calories"), orNull("target_protein"),
                orNull("target_carbs"), orNull("target_fat"), orNull("water_target_ml"), orNull("end_date"),
                time("created_at"), time("updated_at") },
              true);

    PushTable mealPlanDays =
        table(QStringLiteral("meal_plan_days"),
              { value("id"), value("meal_plan_id"), value("day_name"), orDefault("order", zero) }, true);

    PushTable meals = table(QStringLiteral("meals"),
                            { value("id"), value("meal_plan_day_id"), value("meal_type"), orNull("notes"),
                              orDefault("order", zero) },
                            true);

    PushTable mealItems =
        table(QStringLiteral("meal_items"),
              { value("id"), value("meal_id"), value("food_id"), orDefault("quantity", 1),
                orDefault("serving_size", zero), orDefault("serving_unit", QStringLiteral("g")),
                orDefault("calories", zero), orDefault("protein", zero), orDefault("carbs", zero),
                orDefault("fat", zero), orDefault("order", zero) },
              true);

    // Catalogue foods belong to the server; only the user's own (custom) foods are pushed. The
    // English name is the catalogue's and is never written from here.
    PushTable foods = table(
        QStringLiteral("foods"),
        { value("id"), value("name"), value("name_es"), orNull("name_it"), value("brand"), orNull("barcode"),
          orDefault("serving_size", zero), orDefault("serving_unit", QStringLiteral("g")), value("calories"),
          value("protein"), value("carbs"), value("fat"), orDefault("fiber", zero), value("sugar"),
          orNull("sodium"), value("source"), value("source_id"), orNull("created_by"), flag("is_public") },
        false);
    foods.mapRow = [base = foods.mapRow](const QJsonObject &row) -> std::optional<QJsonObject> {
        if (row.value(QLatin1String("source")) != QJsonValue(QStringLiteral("custom")))
            return std::nullopt;
        return base(row);
    };

    PushTable anthropometry = table(QStringLiteral("anthropometry"), anthropometryColumns(), true);

    // A session's repeated readings go after the session itself. An older server may not have
    // the table: the session syncs without them and they wait on this device.
    PushTable readings = table(QStringLiteral("anthropometry_readings"),
                               { value("id"), value("anthropometry_id"), value("client_id"),
                                 orNull("measured_by"), value("site"), value("reading_1"),
                                 orNull("reading_2"), orNull("reading_3"), time("created_at") },
                               false);
    readings.mayBeMissing = true;

    QList<PushTable> tables = { profiles, professionalClients, mealPlans, mealPlanDays, meals, mealItems,
                                foods,    anthropometry,       readings };
    // The order is the local schema's push order; a table added there must be added here too.
    Q_ASSERT(tables.size() == db::kSyncTables.size());
    for (qsizetype i = 0; i < tables.size(); ++i)
        Q_ASSERT(tables.at(i).tableName == db::kSyncTables.at(i));
    return tables;
}

} // namespace menvo::sync
