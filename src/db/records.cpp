/*
 * Builds each record type's column descriptor once, keeps all thirteen in one registry, and
 * converts field values to and from the QVariant form SQL queries carry. Each descriptor is
 * expanded from the same field list that declares its struct, so its columns follow field order.
 * The toSql and fromSql overloads map an empty optional to a NULL QVariant and back. The Kind
 * argument matters only for date-times, where it chooses whole epoch seconds or milliseconds.
 */
#include "db/records.h"

#include "db/db_error.h"

namespace menvo::db {

// Returns a function-local static, so each descriptor is built on first call and its address stays
// valid for the life of the program.
#define MENVO_DEFINE_DESCRIPTOR(Type, tableName, recordName, FIELDS)                                         \
    const TableDescriptor &Type::descriptor()                                                                \
    {                                                                                                        \
        static const TableDescriptor d { QStringLiteral(tableName),                                          \
                                         QStringLiteral(recordName),                                         \
                                         { FIELDS(MENVO_DESCRIBE_FIELD) } };                                 \
        return d;                                                                                            \
    }

// Each line gives a record its SQL table name and a second, camel-case name. The field list must
// be the one passed to MENVO_RECORD for that type, or fields and columns stop lining up.
MENVO_DEFINE_DESCRIPTOR(Profiles, "profiles", "profiles", MENVO_PROFILES)
MENVO_DEFINE_DESCRIPTOR(ProfessionalClients, "professional_clients", "professionalClients",
                        MENVO_PROFESSIONAL_CLIENTS)
MENVO_DEFINE_DESCRIPTOR(MealPlans, "meal_plans", "mealPlans", MENVO_MEAL_PLANS)
MENVO_DEFINE_DESCRIPTOR(MealPlanDays, "meal_plan_days", "mealPlanDays", MENVO_MEAL_PLAN_DAYS)
MENVO_DEFINE_DESCRIPTOR(Meals, "meals", "meals", MENVO_MEALS)
MENVO_DEFINE_DESCRIPTOR(MealItems, "meal_items", "mealItems", MENVO_MEAL_ITEMS)
MENVO_DEFINE_DESCRIPTOR(Foods, "foods", "foods", MENVO_FOODS)
MENVO_DEFINE_DESCRIPTOR(FoodLogs, "food_logs", "foodLogs", MENVO_FOOD_LOGS)
MENVO_DEFINE_DESCRIPTOR(WaterLogs, "water_logs", "waterLogs", MENVO_WATER_LOGS)
MENVO_DEFINE_DESCRIPTOR(Anthropometry, "anthropometry", "anthropometry", MENVO_ANTHROPOMETRY)
MENVO_DEFINE_DESCRIPTOR(AnthropometryReadings, "anthropometry_readings", "anthropometryReadings",
                        MENVO_ANTHROPOMETRY_READINGS)
MENVO_DEFINE_DESCRIPTOR(SyncRpcQueue, "sync_rpc_queue", "syncRpcQueue", MENVO_SYNC_RPC_QUEUE)
MENVO_DEFINE_DESCRIPTOR(NotificationInbox, "notification_inbox", "notificationInbox",
                        MENVO_NOTIFICATION_INBOX)

const std::vector<const TableDescriptor *> &recordTables()
{
    // Holds pointers to the static descriptors and never copies them. The order here is the order
    // callers see tables in. A new table needs an entry here as well as its MENVO_RECORD and
    // MENVO_DEFINE_DESCRIPTOR lines.
    static const std::vector<const TableDescriptor *> tables = {
        &Profiles::descriptor(),
        &ProfessionalClients::descriptor(),
        &MealPlans::descriptor(),
        &MealPlanDays::descriptor(),
        &Meals::descriptor(),
        &MealItems::descriptor(),
        &Foods::descriptor(),
        &FoodLogs::descriptor(),
        &WaterLogs::descriptor(),
        &Anthropometry::descriptor(),
        &AnthropometryReadings::descriptor(),
        &SyncRpcQueue::descriptor(),
        &NotificationInbox::descriptor(),
    };
    return tables;
}

QStringList TableDescriptor::columnNames() const
{
    QStringList out;
    out.reserve(qsizetype(columns.size()));
    for (const ColumnInfo &c : columns)
        out << c.name;
    return out;
}

// Linear scan with an exact, case-sensitive match that returns the first column of that name, or
// nullptr if there is none. The pointer points into the static descriptor.
const ColumnInfo *TableDescriptor::column(const QString &name) const
{
    for (const ColumnInfo &c : columns)
        if (c.name == name)
            return &c;
    return nullptr;
}

void assertSyncTable(const QString &table)
{
    // Throws DbError naming the table when it is not in kSyncTables.
    if (!kSyncTables.contains(table))
        throw DbError(QStringLiteral("Invalid sync table: %1").arg(table));
}

qint64 toEpochSeconds(const QDateTime &t)
{
    const qint64 ms = t.toMSecsSinceEpoch();
    // Floors instead of truncating, so pre-epoch times round down. For example -1500 ms gives
    // -((1500 + 999) / 1000) = -2, not -1, and 1500 ms gives 1.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// Every overload takes a Kind so all field types share one call shape, but only the QDateTime
// overloads read it.
QVariant toSql(const std::optional<QString> &v, Kind)
{
    return v ? QVariant(*v) : QVariant();
}

QVariant toSql(const std::optional<qint64> &v, Kind)
{
    return v ? QVariant::fromValue(*v) : QVariant();
}

QVariant toSql(const std::optional<double> &v, Kind)
{
    return v ? QVariant(*v) : QVariant();
}

QVariant toSql(const std::optional<bool> &v, Kind)
{
    return v ? QVariant::fromValue<qint64>(*v ? 1 : 0) : QVariant();
}

QVariant toSql(const std::optional<QDateTime> &v, Kind kind)
{
    // An invalid QDateTime is written as NULL, the same as an empty optional.
    if (!v || !v->isValid())
        return QVariant();
    return QVariant::fromValue<qint64>(kind == Kind::Millis ? v->toMSecsSinceEpoch() : toEpochSeconds(*v));
}

void fromSql(const QVariant &v, Kind, std::optional<QString> &out)
{
    out = v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

void fromSql(const QVariant &v, Kind, std::optional<qint64> &out)
{
    out = v.isNull() ? std::nullopt : std::optional<qint64>(v.toLongLong());
}

void fromSql(const QVariant &v, Kind, std::optional<double> &out)
{
    out = v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

void fromSql(const QVariant &v, Kind, std::optional<bool> &out)
{
    out = v.isNull() ? std::nullopt : std::optional<bool>(v.toLongLong() != 0);
}

void fromSql(const QVariant &v, Kind kind, std::optional<QDateTime> &out)
{
    if (v.isNull()) {
        out.reset();
        return;
    }
    const qint64 n = v.toLongLong();
    // The value is always read as UTC. A Seconds column therefore comes back at whole-second
    // precision and in UTC, whatever zone it was written from.
    out = kind == Kind::Millis ? QDateTime::fromMSecsSinceEpoch(n, QTimeZone::utc())
                               : QDateTime::fromSecsSinceEpoch(n, QTimeZone::utc());
}

} // namespace menvo::db
