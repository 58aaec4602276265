// One patient's page: the food logs of a day, the water totals of a week, what a deletion would
// lose, and the complete export. Each read is a fixed number of statements, whatever the
// number of rows.

#include "db/local_database.h"

namespace menvo::db {

// Returns the client's logs for one date in logged_at order, with rowid breaking ties, each paired
// with its food when the mirror holds it; two statements whatever the number of logs.
QCoro::Task<QList<DayLogRead>> LocalDatabase::readDayLogs(QString clientId, QString date)
{
    // Both statements walk the (client_id, logged_date) index.
    return withConnection([clientId, date](Connection &c) {
        const QVariantList day { clientId, date };
        const QList<FoodLogs> logs =
            records::select<FoodLogs>(c, QStringLiteral("\"client_id\" = ? AND \"logged_date\" = ?"), day,
                                      QStringLiteral("\"logged_at\", rowid"));
        // Foods are fetched only when there are logs, bound with the same two parameters, and
        // keyed by id for the lookups below.
        QHash<QString, Foods> foods;
        if (!logs.isEmpty()) {
            for (Foods &food : records::select<Foods>(
                     c,
                     QStringLiteral("\"id\" IN (SELECT food_id FROM food_logs WHERE client_id = ? AND "
                                    "logged_date = ?)"),
                     day))
                foods.insert(*food.id, std::move(food));
        }
        QList<DayLogRead> out;
        out.reserve(logs.size());
        for (const FoodLogs &log : logs) {
            // A log with no foodId, or whose food is absent from the mirror, keeps food as
            // nullopt.
            DayLogRead read { log, std::nullopt };
            if (log.foodId) {
                const auto found = foods.constFind(*log.foodId);
                if (found != foods.cend())
                    read.food = *found;
            }
            out << std::move(read);
        }
        return out;
    });
}

// Sums each day's non-null amount_ml over live water logs from `from` to `to`, both ends included,
// giving one pair per date in date order; dates without logs are absent rather than zero.
QCoro::Task<QList<QPair<QString, double>>> LocalDatabase::readWaterTotals(QString clientId, QString from,
                                                                          QString to)
{
    return withConnection([clientId, from, to](Connection &c) {
        const Rows rows = c.select(
            QStringLiteral("SELECT logged_date, SUM(amount_ml) FROM water_logs WHERE client_id = ? AND "
                           "deleted_at IS NULL AND logged_date >= ? AND logged_date <= ? AND "
                           "amount_ml IS NOT NULL GROUP BY logged_date ORDER BY logged_date"),
            { clientId, from, to });
        QList<QPair<QString, double>> out;
        for (const QVariantList &row : rows.values)
            out.append({ row.at(0).toString(), row.at(1).toDouble() });
        return out;
    });
}

QCoro::Task<std::optional<PatientExportRead>> LocalDatabase::readPatientExport(QString professionalId,
                                                                               QString clientId)
{
    // One transaction: a pull that lands meanwhile is either wholly in the export or not at all.
    return inTransaction([professionalId, clientId](Connection &c) -> std::optional<PatientExportRead> {
        // If several live nutrition links match, rowid order makes the one with the lowest rowid
        // the export's link.
        const QList<ProfessionalClients> links = records::select<ProfessionalClients>(
            c,
            QStringLiteral("\"professional_id\" = ? AND \"client_id\" = ? AND \"service_type\" = 'nutrition' "
                           "AND \"deleted_at\" IS NULL"),
            { professionalId, clientId }, QStringLiteral("rowid"));
        // With no live link nothing else is read and the caller gets nullopt.
        if (links.isEmpty())
            return std::nullopt;
        PatientExportRead out;
        out.link = links.first();
        // nullopt when the mirror has no profile row for the client; the export is still returned.
        out.profile = records::get<Profiles>(c, clientId);
        out.measurements = records::select<Anthropometry>(
            c, QStringLiteral("\"client_id\" = ? AND \"measured_by\" = ? AND \"deleted_at\" IS NULL"),
            { clientId, professionalId }, QStringLiteral("\"measured_at\", rowid"));
        // Each nested subquery contains only the plans query's two placeholders, because days
        // wraps plans, meals wraps days, and items and food names wrap meals; so every select
        // binds this same pair.
        const QVariantList owner { professionalId, clientId };
        const QString plans = QStringLiteral(
            "SELECT id FROM meal_plans WHERE professional_id = ? AND client_id = ? AND deleted_at IS NULL");
        const QString days = QStringLiteral("SELECT id FROM meal_plan_days WHERE deleted_at IS NULL AND "
                                            "meal_plan_id IN (%1)")
                                 .arg(plans);
        const QString meals =
            QStringLiteral("SELECT id FROM meals WHERE deleted_at IS NULL AND meal_plan_day_id IN (%1)")
                .arg(days);
        out.plans = records::select<MealPlans>(c, QStringLiteral("\"id\" IN (") + plans + QLatin1Char(')'),
                                               owner, QStringLiteral("rowid"));
        out.days = records::select<MealPlanDays>(c, QStringLiteral("\"id\" IN (") + days + QLatin1Char(')'),
                                                 owner, QStringLiteral("rowid"));
        out.meals = records::select<Meals>(c, QStringLiteral("\"id\" IN (") + meals + QLatin1Char(')'), owner,
                                           QStringLiteral("rowid"));
        // Items carry their own deleted_at filter; their meals, days and plans are filtered inside
        // the subqueries.
        out.items = records::select<MealItems>(
            c, QStringLiteral("\"deleted_at\" IS NULL AND \"meal_id\" IN (") + meals + QLatin1Char(')'),
            owner, QStringLiteral("rowid"));
        const Rows names = c.select(
            QStringLiteral("SELECT id, name FROM foods WHERE id IN (SELECT food_id FROM meal_items WHERE "
                           "deleted_at IS NULL AND meal_id IN (%1))")
                .arg(meals),
            owner);
        // Foods with a null name are left out of the map, so a lookup for them finds nothing.
        for (const QVariantList &row : names.values)
            if (!row.at(1).isNull())
                out.foodNames.insert(row.at(0).toString(), row.at(1).toString());
        return out;
    });
}

QCoro::Task<bool> LocalDatabase::sharesCrossData(QString professionalId, QString clientId)
{
    return withConnection([professionalId, clientId](Connection &c) {
        // True only for a live, active nutrition link whose share_cross_data is 1; pending or
        // deleted links count as not sharing.
        return !c.select(QStringLiteral("SELECT 1 FROM professional_clients WHERE professional_id = ? AND "
                                        "client_id = ? AND service_type = 'nutrition' AND status = 'active' "
                                        "AND deleted_at IS NULL AND share_cross_data = 1 LIMIT 1"),
                         { professionalId, clientId })
                    .isEmpty();
    });
}

QCoro::Task<UnsentPatientWork> LocalDatabase::countUnsentPatientWork(QString clientId)
{
    return withConnection([clientId](Connection &c) {
        // Only anthropometry rows waiting to be pushed count toward rows; pending rows of other
        // tables are not counted here.
        UnsentPatientWork out;
        // count(*) always returns exactly one row, so the first value of the first row is the
        // count, zero when nothing matches.
        out.rows = c.select(QStringLiteral("SELECT count(*) FROM anthropometry WHERE client_id = ? AND "
                                           "pending_sync = 1"),
                            { clientId })
                       .values.first()
                       .first()
                       .toLongLong();
        // Queued calls are matched on the p_client_id field of their JSON args, and calls with
        // status dead are left out of the count.
        out.calls = c.select(QStringLiteral("SELECT count(*) FROM sync_rpc_queue WHERE status != 'dead' AND "
                                            "json_extract(args, '$.p_client_id') = ?"),
                             { clientId })
                        .values.first()
                        .first()
                        .toLongLong();
        return out;
    });
}

} // namespace menvo::db
