/*
 * Merges pages of rows pulled from the server into the local SQLite mirror, removes local rows the
 * server no longer lists, and stores each user's feed position. Each pulled table has a TableSpec,
 * built once from its record descriptor, that upsertSql turns into one INSERT … ON CONFLICT DO
 * UPDATE … WHERE statement. mergePage and mergePlanPage run a whole page in one transaction: they
 * parse the JSON, read the queued patient calls once, then upsert row by row, recording a failing
 * row and going on. Plan pages merge top-down through days, meals and items. The prune methods
 * read local row states, pass them to a caller-supplied planner, and delete the ids it returns.
 */
#include "db/pull_store.h"

#include "db/database.h"
#include "db/db_error.h"
#include "db/local_database.h"
#include "db/records.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTimeZone>
#include <cmath>

namespace menvo::db {

namespace {

// Queued calls that will change a column the pull would otherwise overwrite.
enum class Guard
{
    // None means the column always takes the server's value. Each other value maps to one queued
    // call name in queuedCalls: set_patient_goal, set_patient_demographics and
    // set_patient_anthro_formula.
    None,
    Goal,
    Demographics,
    Formula
};

// One column of a pulled table, as makeSpec derives it from the descriptor and the per-table
// lists.
struct Column
{
    QString name;
    // Decides how sqlValue reads the JSON value for this column.
    Kind kind = Kind::Text;
    QVariant fallback; // stored when the server sends null or nothing (a null QVariant is NULL)
    // Set from the descriptor's Fill::Now. A null server value then stores the merge time `now`
    // instead of the fallback.
    bool fillNow = false;
    // True for columns refreshed on conflict. A column with false is written only when the row is
    // first inserted.
    bool update = false;
    // Only takes effect when update is also true. A guarded insert-only column gets no CASE and no
    // bound flag.
    Guard guard = Guard::None;
};

// How one table takes a pulled row: the columns written, the conflict key, the column that names
// the patient the row belongs to (for the queued-delete rule), and the statement built from them.
struct TableSpec
{
    QString table;
    // The label a MergeFailure carries. All plan-tree specs use "meal_plan", so a failure anywhere
    // in a tree reports as the plan.
    QString what;
    // The columns of the ON CONFLICT target. For most tables this is id; for links it is the
    // three-column key.
    QStringList conflict;
    // Empty for foods and the plan children. Those rows are then never skipped for a queued
    // delete, and every guard flag is looked up under an empty id.
    QString clientColumn;
    // When true, a locally tombstoned row also refuses the server's update.
    bool hasDeletedAt = false;
    QList<Column> columns;
    // Built once by upsertSql and reused for every row of every page.
    QString sql;
};

// Wraps a name in double quotes, so that a column such as "order", an SQL keyword, can be used as
// an identifier.
QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// INSERT … ON CONFLICT (key) DO UPDATE SET <listed columns>, synced_at WHERE <no local work>. The
// WHERE makes the write itself refuse a row with local work, and a refused row counts as no
// change. A guarded column keeps its local value while its flag (bound per row) is set.
QString upsertSql(const TableSpec &spec)
{
    // The placeholders come in a fixed order: one per column in VALUES, then synced_at, then one
    // per guarded, updated column in SET. upsertRow binds its params in this same order.
    QStringList names;
    QStringList marks;
    QStringList sets;
    for (const Column &col : spec.columns) {
        names << quoted(col.name);
        marks << QStringLiteral("?");
        // An insert-only column stays in the INSERT list but gets no SET entry and no change test.
        if (!col.update)
            continue;
        // The guarded form binds one extra ? flag per row. When the flag is 1, the CASE keeps the
        // local value.
        if (col.guard == Guard::None)
            sets << QStringLiteral("%1 = excluded.%1").arg(quoted(col.name));
        else
            sets << QStringLiteral("%1 = CASE WHEN ? THEN %2.%1 ELSE excluded.%1 END")
                        .arg(quoted(col.name), quoted(spec.table));
    }
    // synced_at is set on every write the WHERE allows, so a written row always records the time
    // of this merge.
    sets << QStringLiteral("synced_at = excluded.synced_at");
    QStringList conflict;
    for (const QString &key : spec.conflict)
        conflict << quoted(key);
    // A row with pending_sync = 1 is never overwritten. The local work wins until it is pushed.
    QString guard = QStringLiteral("%1.pending_sync = 0").arg(quoted(spec.table));
    if (spec.hasDeletedAt)
        guard += QStringLiteral(" AND %1.deleted_at IS NULL").arg(quoted(spec.table));
    // A row the server sends unchanged is not written again: most of a steady-state pull is
    // such rows, and skipping their writes is most of the merge's cost.
    QStringList changed { QStringLiteral("%1.synced_at IS NULL").arg(quoted(spec.table)) };
    // IS NOT is null-aware, so a change between NULL and a value counts while NULL against NULL
    // does not. A guarded column whose server value differs still counts as a change, even though
    // the CASE keeps its local value.
    for (const Column &col : spec.columns) {
        if (col.update)
            changed << QStringLiteral("%1.%2 IS NOT excluded.%2").arg(quoted(spec.table), quoted(col.name));
    }
    guard += QStringLiteral(" AND (%1)").arg(changed.join(QStringLiteral(" OR ")));
    // For daysSpec the result reads: INSERT INTO "meal_plan_days" ("id", "meal_plan_id",
    // "day_name", "order", synced_at, pending_sync) VALUES (?, ?, ?, ?, ?, 0) ON CONFLICT ("id")
    // DO UPDATE SET "day_name" = excluded."day_name", "order" = excluded."order", synced_at =
    // excluded.synced_at WHERE … pending_sync = 0 AND … deleted_at IS NULL AND (… synced_at IS
    // NULL OR "day_name" differs OR "order" differs).
    return QStringLiteral("INSERT INTO %1 (%2, synced_at, pending_sync) VALUES (%3, ?, 0) "
                          "ON CONFLICT (%4) DO UPDATE SET %5 WHERE %6")
        .arg(quoted(spec.table), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")),
             conflict.join(QStringLiteral(", ")), sets.join(QStringLiteral(", ")), guard);
}

// Builds a table's spec from its record descriptor (for the column kinds and the record's
// "current time" fills), the columns written on insert and those refreshed on conflict.
TableSpec makeSpec(const TableDescriptor &descriptor, QString what, QStringList inserted,
                   const QStringList &updated, QStringList conflict, QString clientColumn,
                   const QHash<QString, QVariant> &fallbacks = {}, const QHash<QString, Guard> &guards = {})
{
    // The inserted list sets the column and parameter order. An updated name missing from inserted
    // is never written.
    TableSpec spec;
    spec.table = descriptor.table;
    spec.what = std::move(what);
    spec.conflict = std::move(conflict);
    spec.clientColumn = std::move(clientColumn);
    // Probed in the descriptor, so the tombstone test is added only for tables that have the
    // column.
    spec.hasDeletedAt = descriptor.column(QStringLiteral("deleted_at")) != nullptr;
    for (const QString &name : inserted) {
        const ColumnInfo *info = descriptor.column(name);
        // This throw happens while a spec accessor's static is being built. The static then stays
        // uninitialized, and the next call tries again.
        if (!info)
            throw DbError(QStringLiteral("no column %1 in %2").arg(name, descriptor.table));
        Column col;
        col.name = name;
        col.kind = info->kind;
        // A name without a fallback gives a null QVariant, which binds as NULL.
        col.fallback = fallbacks.value(name);
        col.fillNow = info->fill == Fill::Now;
        col.update = updated.contains(name);
        col.guard = guards.value(name, Guard::None);
        spec.columns << col;
    }
    spec.sql = upsertSql(spec);
    return spec;
}

// Removes every occurrence of each dropped name and returns the remaining names in their original
// order.
QStringList without(QStringList names, const QStringList &dropped)
{
    for (const QString &name : dropped)
        names.removeAll(name);
    return names;
}

// Every column of a record but the sync bookkeeping (and the tombstone).
QStringList dataColumns(const TableDescriptor &descriptor)
{
    // The columns come in the descriptor's order, which becomes the spec's column and parameter
    // order.
    return without(
        descriptor.columnNames(),
        { QStringLiteral("synced_at"), QStringLiteral("pending_sync"), QStringLiteral("deleted_at") });
}

// Turns a list of Latin-1 literals into a QStringList.
QStringList list(std::initializer_list<const char *> names)
{
    QStringList out;
    for (const char *name : names)
        out << QString::fromLatin1(name);
    return out;
}

// A profile names its patient by its own id, so clientColumn is "id". The guards keep sex and
// birth_date while a demographics call is queued, and the default formula while a formula call is
// queued. id, role and created_at are insert-only, and a missing language falls back to "en".
const TableSpec &profilesSpec()
{
    static const TableSpec spec = [] {
        const QStringList inserted =
            list({ "id", "email", "full_name", "role", "avatar_url", "language", "sex", "birth_date",
                   "default_anthro_formula", "created_at", "updated_at" });
        const QStringList updated = list({ "email", "full_name", "avatar_url", "language", "sex",
                                           "birth_date", "default_anthro_formula", "updated_at" });
        return makeSpec(Profiles::descriptor(), QStringLiteral("profile"), inserted, updated,
                        { QStringLiteral("id") }, QStringLiteral("id"),
                        { { QStringLiteral("language"), QStringLiteral("en") } },
                        { { QStringLiteral("sex"), Guard::Demographics },
                          { QStringLiteral("birth_date"), Guard::Demographics },
                          { QStringLiteral("default_anthro_formula"), Guard::Formula } });
    }();
    return spec;
}

// A link is matched on (professional_id, client_id, service_type), not on id. The goal goes
// through goalValue and is kept while a goal call is queued. Missing status, service_type and
// share_cross_data fall back to "pending", "nutrition" and 0.
const TableSpec &linksSpec()
{
    static const TableSpec spec = [] {
        const QStringList inserted =
            list({ "id", "professional_id", "client_id", "gym_id", "goal", "status", "service_type",
                   "share_cross_data", "invited_at", "accepted_at" });
        const QStringList updated =
            list({ "id", "gym_id", "goal", "status", "share_cross_data", "accepted_at" });
        return makeSpec(ProfessionalClients::descriptor(), QStringLiteral("professional_client"), inserted,
                        updated, list({ "professional_id", "client_id", "service_type" }),
                        QStringLiteral("client_id"),
                        { { QStringLiteral("status"), QStringLiteral("pending") },
                          { QStringLiteral("service_type"), QStringLiteral("nutrition") },
                          { QStringLiteral("share_cross_data"), 0 } },
                        { { QStringLiteral("goal"), Guard::Goal } });
    }();
    return spec;
}

// Every data column is written on insert. On conflict only the measurement values are refreshed,
// so the session's patient and other keys keep their first values.
const TableSpec &anthropometrySpec()
{
    static const TableSpec spec = [] {
        const QStringList updated =
            list({ "measured_at", "sex", "age_years", "weight_kg", "height_cm", "body_fat_pct", "notes" });
        return makeSpec(Anthropometry::descriptor(), QStringLiteral("anthropometry"),
                        dataColumns(Anthropometry::descriptor()), updated, { QStringLiteral("id") },
                        QStringLiteral("client_id"));
    }();
    return spec;
}

// A session's readings are written once, with the session; a later write only corrects them.
const TableSpec &readingsSpec()
{
    static const TableSpec spec = [] {
        const QStringList inserted = dataColumns(AnthropometryReadings::descriptor());
        return makeSpec(AnthropometryReadings::descriptor(), QStringLiteral("anthropometry_reading"),
                        inserted, list({ "site", "reading_1", "reading_2", "reading_3" }),
                        { QStringLiteral("id") }, QStringLiteral("client_id"));
    }();
    return spec;
}

// Everything but the identity, patient, food and source columns is refreshed. A missing quantity
// falls back to 1.
const TableSpec &foodLogsSpec()
{
    static const TableSpec spec = [] {
        const QStringList inserted = dataColumns(FoodLogs::descriptor());
        return makeSpec(FoodLogs::descriptor(), QStringLiteral("food_log"), inserted,
                        without(inserted, list({ "id", "client_id", "food_id", "source" })),
                        { QStringLiteral("id") }, QStringLiteral("client_id"),
                        { { QStringLiteral("quantity"), 1 } });
    }();
    return spec;
}

// Because deleted_at is in the update list, a tombstone from the server reaches a synced local
// row. A row already tombstoned locally still refuses it through the deleted_at IS NULL test.
const TableSpec &waterLogsSpec()
{
    static const TableSpec spec = [] {
        // The tombstone travels here: a water log's deletion is the patient's, pulled as data.
        const QStringList inserted =
            list({ "id", "client_id", "amount_ml", "logged_at", "logged_date", "deleted_at" });
        return makeSpec(WaterLogs::descriptor(), QStringLiteral("water_log"), inserted,
                        list({ "amount_ml", "logged_at", "logged_date", "deleted_at" }),
                        { QStringLiteral("id") }, QStringLiteral("client_id"));
    }();
    return spec;
}

// Foods have no patient column, so no queued call skips or guards them. The source and creator
// stay as first inserted.
const TableSpec &foodsSpec()
{
    static const TableSpec spec = [] {
        const QStringList inserted = dataColumns(Foods::descriptor());
        const QHash<QString, QVariant> fallbacks = {
            { QStringLiteral("serving_size"), 0 },
            { QStringLiteral("serving_unit"), QStringLiteral("g") },
            { QStringLiteral("calories"), 0 },
            { QStringLiteral("protein"), 0 },
            { QStringLiteral("carbs"), 0 },
            { QStringLiteral("fat"), 0 },
            // A food the server sent without the flag is kept private: an edit pushed later must
            // not publish it.
            { QStringLiteral("is_public"), 0 },
        };
        return makeSpec(Foods::descriptor(), QStringLiteral("food"), inserted,
                        without(inserted, list({ "id", "source_id", "created_by" })),
                        { QStringLiteral("id") }, QString(), fallbacks);
    }();
    return spec;
}

// client_id is refreshed, so a plan the server reassigns moves to its new patient locally. A
// missing is_active stores 0.
const TableSpec &plansSpec()
{
    static const TableSpec spec = [] {
        const QStringList inserted =
            list({ "id", "professional_id", "client_id", "name", "description", "is_active",
                   "target_calories", "target_protein", "target_carbs", "target_fat", "water_target_ml",
                   "end_date", "created_at", "updated_at" });
        const QStringList updated =
            list({ "name", "description", "is_active", "target_calories", "target_protein", "target_carbs",
                   "target_fat", "water_target_ml", "end_date", "client_id", "updated_at" });
        return makeSpec(MealPlans::descriptor(), QStringLiteral("meal_plan"), inserted, updated,
                        { QStringLiteral("id") }, QStringLiteral("client_id"),
                        { { QStringLiteral("is_active"), 0 } });
    }();
    return spec;
}

// The children never move on conflict: their parent column is insert-only.
const TableSpec &daysSpec()
{
    static const TableSpec spec =
        makeSpec(MealPlanDays::descriptor(), QStringLiteral("meal_plan"),
                 list({ "id", "meal_plan_id", "day_name", "order" }), list({ "day_name", "order" }),
                 { QStringLiteral("id") }, QString(), { { QStringLiteral("order"), 0 } });
    return spec;
}

// Same shape as days, one level down. meal_plan_day_id is insert-only and filled from the parent
// day.
const TableSpec &mealsSpec()
{
    static const TableSpec spec = makeSpec(Meals::descriptor(), QStringLiteral("meal_plan"),
                                           list({ "id", "meal_plan_day_id", "meal_type", "notes", "order" }),
                                           list({ "meal_type", "notes", "order" }), { QStringLiteral("id") },
                                           QString(), { { QStringLiteral("order"), 0 } });
    return spec;
}

// Every column but the ids is refreshed. The nutrient fallbacks keep a row with missing values
// readable as zeros, and the quantity fallback is 1.
const TableSpec &itemsSpec()
{
    static const TableSpec spec = [] {
        const QStringList inserted = list({ "id", "meal_id", "food_id", "quantity", "serving_size",
                                            "serving_unit", "calories", "protein", "carbs", "fat", "order" });
        const QHash<QString, QVariant> fallbacks = {
            { QStringLiteral("quantity"), 1 },
            { QStringLiteral("serving_size"), 0 },
            { QStringLiteral("serving_unit"), QStringLiteral("g") },
            { QStringLiteral("calories"), 0 },
            { QStringLiteral("protein"), 0 },
            { QStringLiteral("carbs"), 0 },
            { QStringLiteral("fat"), 0 },
            { QStringLiteral("order"), 0 },
        };
        return makeSpec(MealItems::descriptor(), QStringLiteral("meal_plan"), inserted,
                        without(inserted, list({ "id", "meal_id" })), { QStringLiteral("id") }, QString(),
                        fallbacks);
    }();
    return spec;
}

// Plans and their children have no PullTable case here. Plan pages go through mergePlans instead.
const TableSpec &specOf(PullTable table)
{
    switch (table) {
    case PullTable::Profiles:
        return profilesSpec();
    case PullTable::ProfessionalClients:
        return linksSpec();
    case PullTable::Anthropometry:
        return anthropometrySpec();
    case PullTable::FoodLogs:
        return foodLogsSpec();
    case PullTable::WaterLogs:
        return waterLogsSpec();
    case PullTable::Foods:
        return foodsSpec();
    case PullTable::AnthropometryReadings:
        return readingsSpec();
    }
    // Reached only for a value outside the enum's listed cases.
    throw DbError(QStringLiteral("unknown pull table"));
}

// A server value as the local column stores it; null when it is missing or cannot be read as
// the column's kind.
QVariant sqlValue(const QJsonValue &v, Kind kind)
{
    switch (kind) {
    case Kind::Text:
        if (v.isString())
            return v.toString();
        if (v.isDouble())
            return QString::number(v.toDouble(), 'g', 17);
        if (v.isBool())
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return {};
    case Kind::Integer:
        if (v.isDouble() && std::isfinite(v.toDouble()))
            return QVariant::fromValue<qint64>(std::llround(v.toDouble()));
        if (v.isBool())
            return QVariant::fromValue<qint64>(v.toBool() ? 1 : 0);
        if (v.isString()) {
            bool ok = false;
            const qint64 n = v.toString().toLongLong(&ok);
            return ok ? QVariant::fromValue<qint64>(n) : QVariant();
        }
        return {};
    case Kind::Real:
        if (v.isDouble())
            return v.toDouble();
        if (v.isString()) {
            bool ok = false;
            const double d = v.toString().toDouble(&ok);
            return ok ? QVariant(d) : QVariant();
        }
        return {};
    case Kind::Boolean:
        if (v.isBool())
            return QVariant::fromValue<qint64>(v.toBool() ? 1 : 0);
        if (v.isDouble())
            return QVariant::fromValue<qint64>(v.toDouble() != 0 ? 1 : 0);
        return {};
    case Kind::Seconds:
        if (v.isString()) {
            // Time strings are parsed by isoToEpochSeconds, and one it rejects stores null.
            const auto seconds = isoToEpochSeconds(v.toString());
            return seconds ? QVariant::fromValue<qint64>(*seconds) : QVariant();
        }
        if (v.isDouble() && std::isfinite(v.toDouble()))
            return QVariant::fromValue<qint64>(qint64(std::floor(v.toDouble())));
        return {};
    case Kind::Millis:
        return {};
    }
    return {};
}

// A goal the local mirror accepts, else NULL.
QVariant goalValue(const QJsonValue &v)
{
    const QString goal = v.toString();
    if (goal == QLatin1String("lose") || goal == QLatin1String("maintain") || goal == QLatin1String("gain"))
        return goal;
    return QVariant();
}

// Patients named by queued (or set-aside) calls, by what those calls will change.
struct QueuedCalls
{
    // Each set holds the p_client_id of calls of one kind. deleted collects
    // delete_nutrition_patient calls, and mergeRows and mergePlans skip those patients' rows
    // entirely.
    QSet<QString> goal;
    QSet<QString> demographics;
    QSet<QString> formula;
    QSet<QString> deleted;

    // Answers the per-row flag bound to a guarded column's CASE. The answer 1 keeps the local
    // value.
    bool guards(Guard guard, const QString &clientId) const
    {
        switch (guard) {
        case Guard::None:
            return false;
        case Guard::Goal:
            return goal.contains(clientId);
        case Guard::Demographics:
            return demographics.contains(clientId);
        case Guard::Formula:
            return formula.contains(clientId);
        }
        return false;
    }
};

// Read inside the merge's transaction, so a call queued during the pull is either seen here or
// queued after the page was written (and its local effect written after that).
QueuedCalls queuedCalls(Connection &c)
{
    // json_valid keeps a malformed args text from failing the query. Such a call yields NULL, and
    // the row is dropped by the empty check below.
    const Rows rows = c.select(QStringLiteral(
        "SELECT fn, CASE WHEN json_valid(args) THEN json_extract(args, '$.p_client_id') END FROM "
        "sync_rpc_queue "
        "WHERE fn IN ('set_patient_goal', 'set_patient_demographics', 'set_patient_anthro_formula', "
        "'delete_nutrition_patient')"));
    QueuedCalls calls;
    for (const QVariantList &row : rows.values) {
        const QString fn = row.at(0).toString();
        const QString client = row.at(1).toString();
        if (client.isEmpty())
            continue;
        // The query's WHERE admits four names, so the final else only ever sees
        // delete_nutrition_patient.
        if (fn == QLatin1String("set_patient_goal"))
            calls.goal.insert(client);
        else if (fn == QLatin1String("set_patient_demographics"))
            calls.demographics.insert(client);
        else if (fn == QLatin1String("set_patient_anthro_formula"))
            calls.formula.insert(client);
        else
            calls.deleted.insert(client);
    }
    return calls;
}

// A single object is treated as a one-row page. Any other non-array, or bad JSON, throws before
// any row is written, failing the whole page.
QJsonArray parseRows(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw DbError(QStringLiteral("unreadable server rows: %1").arg(error.errorString()));
    if (doc.isObject())
        return QJsonArray { doc.object() };
    if (!doc.isArray())
        throw DbError(QStringLiteral("unreadable server rows: not a list"));
    return doc.array();
}

// A numeric id is written with 17 significant digits, so 42 becomes "42". A missing id gives an
// empty string.
QString idOf(const QJsonObject &row)
{
    const QJsonValue id = row.value(QLatin1String("id"));
    if (id.isDouble())
        return QString::number(id.toDouble(), 'g', 17);
    return id.toString();
}

// Every pulled row gets a summary in the result, including rows skipped or failed. Only link rows
// carry client_id, status and change_xid besides the id.
QJsonObject summaryOf(PullTable table, const QJsonObject &row)
{
    QJsonObject out { { QStringLiteral("id"), row.value(QLatin1String("id")) } };
    if (table == PullTable::ProfessionalClients) {
        out.insert(QStringLiteral("client_id"), row.value(QLatin1String("client_id")));
        out.insert(QStringLiteral("status"), row.value(QLatin1String("status")));
        out.insert(QStringLiteral("change_xid"), row.value(QLatin1String("change_xid")));
    }
    return out;
}

// Writes one row; answers whether the row was written (false: the local row has local work, or
// it already holds what the server sent). `parentColumn`/`parentId` fill a child's parent when
// the server row does not carry it.
bool upsertRow(Connection &c, const TableSpec &spec, const QJsonObject &row, const QueuedCalls &calls,
               qint64 now, const QString &parentColumn = {}, const QString &parentId = {})
{
    // Four extra slots are reserved on top of one per column: synced_at plus a few guard flags.
    QVariantList params;
    params.reserve(spec.columns.size() + 4);
    QVariantList flags;
    // A row lacking the client column gives an empty id, which matches no queued call.
    const QString clientId =
        spec.clientColumn.isEmpty() ? QString() : row.value(spec.clientColumn).toString();
    for (const Column &col : spec.columns) {
        const QJsonValue raw = row.value(col.name);
        QVariant value = col.guard == Guard::Goal ? goalValue(raw) : sqlValue(raw, col.kind);
        // Substitution order for a null value: the parent id for the parent column, then `now` for
        // a Fill::Now column, then the fallback. For example, an item without meal_id gets the
        // enclosing meal's id, and an item without quantity gets 1.
        if (value.isNull()) {
            if (!parentColumn.isEmpty() && col.name == parentColumn)
                value = parentId;
            else if (col.fillNow)
                value = QVariant::fromValue<qint64>(now);
            else
                value = col.fallback;
        }
        params << value;
        // Flags are collected separately and appended after synced_at, matching the SET
        // placeholders that follow the VALUES list in the SQL.
        if (col.update && col.guard != Guard::None)
            flags << QVariant::fromValue<qint64>(calls.guards(col.guard, clientId) ? 1 : 0);
    }
    params << QVariant::fromValue<qint64>(now);
    params << flags;
    // A conflict whose WHERE refuses the update changes no row, so it reports 0 and this returns
    // false.
    return c.execute(spec.sql, params).rowsAffected > 0;
}

// Deletes the measurements and logs that `clientFilter` selects, except rows with local work.
qint64 deletePatientRows(Connection &c, const QString &clientFilter, const QVariantList &params)
{
    // The same params are bound to each of the three statements. clientFilter must therefore use
    // exactly those placeholders, in that order.
    const QString synced = clientFilter + QStringLiteral(" AND pending_sync = 0");
    qint64 deleted = 0;
    // A session whose readings still wait to be sent is local work too: deleting it would take
    // them along.
    deleted += c.execute(QStringLiteral("DELETE FROM anthropometry WHERE ") + synced
                             + QStringLiteral(" AND deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM "
                                              "anthropometry_readings r WHERE r.anthropometry_id = "
                                              "anthropometry.id AND r.pending_sync = 1)"),
                         params)
                   .rowsAffected;
    // Food logs have no tombstone check here, unlike the other two tables.
    deleted += c.execute(QStringLiteral("DELETE FROM food_logs WHERE ") + synced, params).rowsAffected;
    // A tombstoned water log is left, since its deletion still has to be pushed.
    deleted += c.execute(QStringLiteral("DELETE FROM water_logs WHERE ") + synced
                             + QStringLiteral(" AND deleted_at IS NULL"),
                         params)
                   .rowsAffected;
    return deleted;
}

// A link removed on the server and made again for the same patient arrives under a new id. The
// old local row (when it carries no local work) goes, and with it the patient's synced rows, as a
// pull that saw the link gone would have left them: deletions made in between were not readable
// and an empty read of the patient proves nothing, so the patient starts from nothing and the
// reread brings back what exists. An old row with local work stays and the new one is refused.
void replaceOldLink(Connection &c, const QJsonObject &row)
{
    // A missing service_type is matched as "nutrition", the same value the link spec's fallback
    // stores.
    const QString client = row.value(QLatin1String("client_id")).toString();
    const Rows old = c.select(
        QStringLiteral("SELECT id FROM professional_clients WHERE professional_id = ? AND client_id = ? "
                       "AND service_type = ? AND id <> ? AND pending_sync = 0 AND deleted_at IS NULL"),
        { row.value(QLatin1String("professional_id")).toString(), client,
          row.value(QLatin1String("service_type")).toString(QStringLiteral("nutrition")), idOf(row) });
    // Returning here leaves the patient's rows alone: no synced old link exists under another id.
    if (old.isEmpty())
        return;
    // Only the first row the select returned is deleted.
    c.execute(QStringLiteral("DELETE FROM professional_clients WHERE id = ?"),
              { old.values.first().first() });
    // The filter is on client_id alone, so it removes the patient's synced rows whatever link they
    // came from.
    deletePatientRows(c, QStringLiteral("client_id = ?"), { client });
}

// A link row with the replacement of an older one for its patient: both or neither.
void mergeLinkRow(Connection &c, const TableSpec &spec, const QJsonObject &row, const QueuedCalls &calls,
                  qint64 now)
{
    // The savepoint nests inside the page's transaction. A failure undoes just this row's two
    // steps and leaves the transaction open for the rest of the page.
    c.execute(QStringLiteral("SAVEPOINT link_row"));
    try {
        replaceOldLink(c, row);
        upsertRow(c, spec, row, calls, now);
    } catch (...) {
        // ROLLBACK TO keeps the savepoint on the stack, so RELEASE must follow to drop it before
        // rethrowing.
        c.execute(QStringLiteral("ROLLBACK TO link_row"));
        c.execute(QStringLiteral("RELEASE link_row"));
        throw;
    }
    // upsertRow's answer is not used here. A refused link row still counts as merged.
    c.execute(QStringLiteral("RELEASE link_row"));
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// The queued calls are read once, after the page has been parsed. Every row of the page is judged
// against that one snapshot.
PageMerge mergeRows(Connection &c, PullTable table, const QByteArray &json, qint64 now)
{
    const QJsonArray rows = parseRows(json);
    const TableSpec &spec = specOf(table);
    const QueuedCalls calls = queuedCalls(c);
    PageMerge out;
    out.rows.reserve(rows.size());
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        out.rows << summaryOf(table, row);
        // A patient with a queued delete gets no writes, though the row's summary is already
        // recorded.
        if (!spec.clientColumn.isEmpty() && calls.deleted.contains(row.value(spec.clientColumn).toString()))
            continue;
        // A row that throws becomes a MergeFailure, and the loop goes on with the next row.
        try {
            if (table == PullTable::ProfessionalClients)
                mergeLinkRow(c, spec, row, calls, now);
            else
                upsertRow(c, spec, row, calls, now);
        } catch (const std::exception &e) {
            out.failures << MergeFailure { spec.what, errorText(e) };
        }
    }
    return out;
}

// Records the server's child ids for every plan in the page, including plans later skipped or
// failed. A plan without days still gets an empty entry in daysByPlan, and likewise for meals and
// items.
void collectChildIds(const QJsonObject &plan, PlanPageMerge &out)
{
    const QString planId = idOf(plan);
    QStringList &days = out.daysByPlan[planId];
    for (const QJsonValue &dayValue : plan.value(QLatin1String("meal_plan_days")).toArray()) {
        const QJsonObject day = dayValue.toObject();
        const QString dayId = idOf(day);
        days << dayId;
        QStringList &meals = out.mealsByDay[dayId];
        for (const QJsonValue &mealValue : day.value(QLatin1String("meals")).toArray()) {
            const QJsonObject meal = mealValue.toObject();
            const QString mealId = idOf(meal);
            meals << mealId;
            QStringList &items = out.itemsByMeal[mealId];
            for (const QJsonValue &itemValue : meal.value(QLatin1String("meal_items")).toArray())
                items << idOf(itemValue.toObject());
        }
    }
}

// Merges one row of a plan tree; answers whether its subtree may merge too: the row was written,
// or it was left alone only because it already matched the server (not for local work).
bool mergeTreeRow(Connection &c, const TableSpec &spec, const QJsonObject &row, const QueuedCalls &calls,
                  qint64 now, const QString &parentColumn = {}, const QString &parentId = {})
{
    if (upsertRow(c, spec, row, calls, now, parentColumn, parentId))
        return true;
    const Rows local =
        c.select(QStringLiteral("SELECT pending_sync = 0 AND deleted_at IS NULL FROM %1 WHERE id = ?")
                     .arg(quoted(spec.table)),
                 { idOf(row) });
    // The select yields 1 or 0 from the comparison expression. An empty result counts as false.
    return !local.isEmpty() && local.values.first().first().toLongLong() != 0;
}

// One plan and its tree, top-down; a row with local work is skipped with everything below it.
void mergePlanTree(Connection &c, const QJsonObject &plan, const QueuedCalls &calls, qint64 now)
{
    // A plan with local work stops the whole tree, so its children keep their local state too.
    if (!mergeTreeRow(c, plansSpec(), plan, calls, now))
        return;
    const QString planId = idOf(plan);
    for (const QJsonValue &dayValue : plan.value(QLatin1String("meal_plan_days")).toArray()) {
        const QJsonObject day = dayValue.toObject();
        // The parent id is the server plan's id, which fills meal_plan_id when the day row omits
        // it.
        if (!mergeTreeRow(c, daysSpec(), day, calls, now, QStringLiteral("meal_plan_id"), planId))
            continue;
        const QString dayId = idOf(day);
        for (const QJsonValue &mealValue : day.value(QLatin1String("meals")).toArray()) {
            const QJsonObject meal = mealValue.toObject();
            if (!mergeTreeRow(c, mealsSpec(), meal, calls, now, QStringLiteral("meal_plan_day_id"), dayId))
                continue;
            const QString mealId = idOf(meal);
            // Items are leaves, so their upsert result is not needed.
            for (const QJsonValue &itemValue : meal.value(QLatin1String("meal_items")).toArray())
                upsertRow(c, itemsSpec(), itemValue.toObject(), calls, now, QStringLiteral("meal_id"),
                          mealId);
        }
    }
}

// No savepoint surrounds a tree. If a row throws partway, rows of that plan written before it stay
// in the page's transaction, and the plan is recorded as a failure.
PlanPageMerge mergePlans(Connection &c, const QByteArray &json, qint64 now)
{
    const QJsonArray plans = parseRows(json);
    const QueuedCalls calls = queuedCalls(c);
    PlanPageMerge out;
    out.plans.reserve(plans.size());
    for (const QJsonValue &value : plans) {
        const QJsonObject plan = value.toObject();
        out.plans << QJsonObject { { QStringLiteral("id"), plan.value(QLatin1String("id")) } };
        collectChildIds(plan, out);
        // The ids were already collected above, so a skipped plan still appears in the child maps.
        if (calls.deleted.contains(plan.value(QLatin1String("client_id")).toString()))
            continue;
        try {
            mergePlanTree(c, plan, calls, now);
        } catch (const std::exception &e) {
            out.failures << MergeFailure { plansSpec().what, errorText(e) };
        }
    }
    return out;
}

// Packs the ids into one compact JSON array bound to a single parameter, which json_each expands
// in SQL. For example, the ids a and b become ["a","b"].
QString jsonIds(const QStringList &ids)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
}

// Expects the column order id, pending_sync, deleted flag, then the parent or client id, as each
// caller's SELECT lists them.
QList<LocalRowState> rowStates(const Rows &rows)
{
    QList<LocalRowState> out;
    out.reserve(rows.size());
    for (const QVariantList &row : rows.values)
        out << LocalRowState { row.at(0).toString(), row.at(1).toLongLong() != 0, row.at(2).toLongLong() != 0,
                               row.at(3).toString() };
    return out;
}

// An empty list runs no statement and returns 0.
qint64 deleteIds(Connection &c, const QString &table, const QStringList &ids)
{
    if (ids.isEmpty())
        return 0;
    return c
        .execute(
            QStringLiteral("DELETE FROM %1 WHERE id IN (SELECT value FROM json_each(?))").arg(quoted(table)),
            { jsonIds(ids) })
        .rowsAffected;
}

} // namespace

// Returns whole seconds since the epoch, or nullopt when Qt cannot read the text. Only a date part
// of exactly ten characters, followed by either T or a space, is accepted.
std::optional<qint64> isoToEpochSeconds(const QString &text)
{
    QString t = text.trimmed();
    const qsizetype tee = t.indexOf(QLatin1Char('T'));
    if (tee < 0) {
        // The server's other spelling of a time ("2026-03-02 09:30:00+00").
        const qsizetype space = t.indexOf(QLatin1Char(' '));
        // The space must sit right after a ten-character date. Anything else is rejected rather
        // than guessed.
        if (space != 10)
            return std::nullopt;
        t[space] = QLatin1Char('T');
    }
    // Qt reads at most milliseconds: cut longer fractions (rounding down keeps whole seconds right).
    const qsizetype dot = t.indexOf(QLatin1Char('.'), 10);
    if (dot > 0) {
        qsizetype end = dot + 1;
        while (end < t.size() && t.at(end).isDigit())
            ++end;
        // Six fraction digits, for example .123456, are cut to .123 by removing the three after
        // the first three.
        if (end - dot - 1 > 3)
            t.remove(dot + 4, end - dot - 4);
    }
    // A short offset ("+00") becomes "+00:00"; no zone at all is read as UTC.
    const qsizetype zone = std::max(t.lastIndexOf(QLatin1Char('+')), t.lastIndexOf(QLatin1Char('-')));
    // An index above 10 skips the hyphens inside the date part, which sit at 4 and 7. A sign with
    // exactly two digits after it gets ":00".
    if (zone > 10) {
        if (t.size() - zone == 3)
            t += QStringLiteral(":00");
    } else if (!t.endsWith(QLatin1Char('Z'))) {
        t += QLatin1Char('Z');
    }
    const QDateTime at = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!at.isValid())
        return std::nullopt;
    const qint64 ms = at.toMSecsSinceEpoch();
    // Rounds toward negative infinity. For example, -1500 ms gives -((1500 + 999) / 1000) = -2,
    // while 1500 ms gives 1.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// Holds references, so the LocalDatabase and Clock must outlive the store.
PullStore::PullStore(LocalDatabase &local, host::Clock &clock) : local_(local), clock_(clock) { }

// The time is read once, before any await, so every row of the page gets the same synced_at and
// Fill::Now value.
QCoro::Task<PageMerge> PullStore::mergePage(PullTable table, QByteArray json)
{
    const qint64 now = clock_.nowSeconds();
    std::shared_ptr<Database> db = co_await local_.getDatabase();
    // The JSON is moved into the closure, which runs on the database inside one transaction.
    auto work = [table, json = std::move(json), now](Connection &c) {
        return mergeRows(c, table, json, now);
    };
    PageMerge merged = co_await db->transaction(std::move(work));
    co_return merged;
}

QCoro::Task<PlanPageMerge> PullStore::mergePlanPage(QByteArray json)
{
    const qint64 now = clock_.nowSeconds();
    std::shared_ptr<Database> db = co_await local_.getDatabase();
    auto work = [json = std::move(json), now](Connection &c) { return mergePlans(c, json, now); };
    PlanPageMerge merged = co_await db->transaction(std::move(work));
    co_return merged;
}

// Links are scoped by professional and service type alone. The other three tables are scoped by
// the given client ids and, when present, the given ids.
QCoro::Task<qint64> PullStore::pruneRows(PruneScope scope, RowPlanner plan)
{
    std::shared_ptr<Database> db = co_await local_.getDatabase();
    auto work = [scope = std::move(scope), plan = std::move(plan)](Connection &c) -> qint64 {
        QString table;
        Rows rows;
        switch (scope.kind) {
        case PruneScope::Kind::Links:
            table = QStringLiteral("professional_clients");
            rows = c.select(QStringLiteral("SELECT id, pending_sync, deleted_at IS NOT NULL, client_id "
                                           "FROM professional_clients WHERE professional_id = ? "
                                           "AND service_type = 'nutrition'"),
                            { scope.professionalId });
            break;
        case PruneScope::Kind::Anthropometry:
            table = QStringLiteral("anthropometry");
            break;
        case PruneScope::Kind::FoodLogs:
            table = QStringLiteral("food_logs");
            break;
        case PruneScope::Kind::WaterLogs:
            table = QStringLiteral("water_logs");
            break;
        }
        if (scope.kind != PruneScope::Kind::Links) {
            // Food logs have no tombstone flag to read, so a literal 0 reports every one as not
            // deleted.
            const QString deleted = scope.kind == PruneScope::Kind::FoodLogs
                ? QStringLiteral("0")
                : QStringLiteral("deleted_at IS NOT NULL");
            if (scope.ids)
                rows = c.select(QStringLiteral("SELECT id, pending_sync, %1, client_id FROM %2 "
                                               "WHERE id IN (SELECT value FROM json_each(?)) "
                                               "AND client_id IN (SELECT value FROM json_each(?))")
                                    .arg(deleted, quoted(table)),
                                { jsonIds(*scope.ids), jsonIds(scope.clientIds) });
            else
                rows = c.select(QStringLiteral("SELECT id, pending_sync, %1, client_id FROM %2 "
                                               "WHERE client_id IN (SELECT value FROM json_each(?))")
                                    .arg(deleted, quoted(table)),
                                { jsonIds(scope.clientIds) });
        }
        // deleteIds removes exactly the ids the planner returns, with no further check on
        // pending_sync. Which rows survive is the planner's choice alone.
        return deleteIds(c, table, plan(rowStates(rows)));
    };
    const qint64 deleted = co_await db->transaction(std::move(work));
    co_return deleted;
}

// Passes the professional's local plan tree to the planner, then deletes the rows it names, all in
// one transaction.
QCoro::Task<TreeDeletion> PullStore::prunePlanTrees(QString professionalId, TreePlanner plan,
                                                    std::optional<QStringList> planIds)
{
    std::shared_ptr<Database> db = co_await local_.getDatabase();
    auto work = [professionalId = std::move(professionalId), plan = std::move(plan),
                 planIds = std::move(planIds)](Connection &c) {
        // The plans looked at: all of the professional's, or only the named ones.
        const QString only =
            planIds ? QStringLiteral(" AND p.id IN (SELECT value FROM json_each(?))") : QString();
        // The professional id is bound first, followed by the JSON ids, matching the order of the
        // ? marks in each query.
        QVariantList params { professionalId };
        if (planIds)
            params << jsonIds(*planIds);
        LocalPlanTree tree;
        tree.plans =
            rowStates(c.select(QStringLiteral("SELECT p.id, p.pending_sync, p.deleted_at IS NOT NULL, NULL "
                                              "FROM meal_plans p WHERE p.professional_id = ?")
                                   + only,
                               params));
        // With no plans in scope the planner is not called and nothing is deleted.
        if (tree.plans.isEmpty())
            return TreeDeletion {};
        tree.days = rowStates(
            c.select(QStringLiteral("SELECT d.id, d.pending_sync, d.deleted_at IS NOT NULL, d.meal_plan_id "
                                    "FROM meal_plan_days d JOIN meal_plans p ON p.id = d.meal_plan_id "
                                    "WHERE p.professional_id = ?")
                         + only,
                     params));
        tree.meals =
            rowStates(c.select(QStringLiteral("SELECT m.id, m.pending_sync, m.deleted_at IS NOT NULL, "
                                              "m.meal_plan_day_id FROM meals m "
                                              "JOIN meal_plan_days d ON d.id = m.meal_plan_day_id "
                                              "JOIN meal_plans p ON p.id = d.meal_plan_id "
                                              "WHERE p.professional_id = ?")
                                   + only,
                               params));
        tree.items = rowStates(
            c.select(QStringLiteral("SELECT i.id, i.pending_sync, i.deleted_at IS NOT NULL, i.meal_id "
                                    "FROM meal_items i JOIN meals m ON m.id = i.meal_id "
                                    "JOIN meal_plan_days d ON d.id = m.meal_plan_day_id "
                                    "JOIN meal_plans p ON p.id = d.meal_plan_id "
                                    "WHERE p.professional_id = ?")
                         + only,
                     params));
        const TreeDeletion doomed = plan(tree);
        // Children first, so no moment leaves a child whose parent is gone.
        deleteIds(c, QStringLiteral("meal_items"), doomed.items);
        deleteIds(c, QStringLiteral("meals"), doomed.meals);
        deleteIds(c, QStringLiteral("meal_plan_days"), doomed.days);
        deleteIds(c, QStringLiteral("meal_plans"), doomed.plans);
        return doomed;
    };
    TreeDeletion deleted = co_await db->transaction(std::move(work));
    co_return deleted;
}

// Uses run rather than transaction, as the work only reads. No stored row for the user gives
// nullopt.
QCoro::Task<std::optional<FeedState>> PullStore::feedState(QString userId)
{
    std::shared_ptr<Database> db = co_await local_.getDatabase();
    auto work = [userId = std::move(userId)](Connection &c) -> std::optional<FeedState> {
        const Rows rows =
            c.select(QStringLiteral("SELECT feed_version, watermark, full_pull_at FROM sync_feed_state "
                                    "WHERE user_id = ?"),
                     { userId });
        if (rows.isEmpty())
            return std::nullopt;
        const QVariantList &row = rows.values.first();
        // The third column is kept as fullPullAtMs, the same field saveFeedState writes back.
        return FeedState { row.at(0).toInt(), row.at(1).toString(), row.at(2).toLongLong() };
    };
    const std::optional<FeedState> state = co_await db->run(std::move(work));
    co_return state;
}

// One row per user: a second save replaces the version, watermark and full-pull time together.
QCoro::Task<void> PullStore::saveFeedState(QString userId, FeedState state)
{
    std::shared_ptr<Database> db = co_await local_.getDatabase();
    auto work = [userId = std::move(userId), state = std::move(state)](Connection &c) {
        c.execute(
            QStringLiteral("INSERT INTO sync_feed_state (user_id, feed_version, watermark, full_pull_at) "
                           "VALUES (?, ?, ?, ?) ON CONFLICT (user_id) DO UPDATE SET "
                           "feed_version = excluded.feed_version, watermark = excluded.watermark, "
                           "full_pull_at = excluded.full_pull_at"),
            { userId, state.version, state.watermark, state.fullPullAtMs });
    };
    co_await db->transaction(std::move(work));
}

// Removes the synced measurements, logs and profiles of patients whom no local link names, and
// returns the total count deleted.
QCoro::Task<qint64> PullStore::pruneUnlinkedPatients(QString professionalId)
{
    std::shared_ptr<Database> db = co_await local_.getDatabase();
    auto work = [professionalId = std::move(professionalId)](Connection &c) -> qint64 {
        // A patient is linked while any local link row names them, synced or not.
        qint64 deleted = deletePatientRows(
            c, QStringLiteral("client_id NOT IN (SELECT client_id FROM professional_clients)"), {});
        // The professional's own profile is kept even without a link naming it, and so is any
        // profile with pending work. By SQL rules, a NULL client_id in professional_clients would
        // make NOT IN match nothing.
        deleted += c.execute(QStringLiteral("DELETE FROM profiles WHERE id <> ? AND pending_sync = 0 "
                                            "AND id NOT IN (SELECT client_id FROM professional_clients)"),
                             { professionalId })
                       .rowsAffected;
        return deleted;
    };
    const qint64 deleted = co_await db->transaction(std::move(work));
    co_return deleted;
}

} // namespace menvo::db
