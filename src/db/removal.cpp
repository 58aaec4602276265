// Operations that delete local data: discarding given-up rows, purging a removed patient and the
// wipe at sign-out. Discard and purge run in one transaction so a failure leaves nothing half
// done; the wipe instead goes table by table and carries on past a failing one, so that as much
// of the signed-out account's data as possible is gone.

#include "db/local_database.h"

namespace menvo::db {

namespace {

// Descendants of a plan-tree row, deepest first, as (table, SELECT of their ids by the root id).
QList<QPair<QString, QString>> descendantsOf(const QString &table)
{
    const QString daysOfPlan = QStringLiteral("SELECT id FROM meal_plan_days WHERE meal_plan_id = ?");
    const QString mealsOfDays = QStringLiteral("SELECT id FROM meals WHERE meal_plan_day_id IN (%1)");
    const QString itemsOfMeals = QStringLiteral("SELECT id FROM meal_items WHERE meal_id IN (%1)");
    if (table == QLatin1String("meal_plans"))
        return { { QStringLiteral("meal_items"), itemsOfMeals.arg(mealsOfDays.arg(daysOfPlan)) },
                 { QStringLiteral("meals"), mealsOfDays.arg(daysOfPlan) },
                 { QStringLiteral("meal_plan_days"), daysOfPlan } };
    if (table == QLatin1String("meal_plan_days"))
        return { { QStringLiteral("meal_items"),
                   itemsOfMeals.arg(QStringLiteral("SELECT id FROM meals WHERE meal_plan_day_id = ?")) },
                 { QStringLiteral("meals"),
                   QStringLiteral("SELECT id FROM meals WHERE meal_plan_day_id = ?") } };
    if (table == QLatin1String("meals"))
        return { { QStringLiteral("meal_items"),
                   QStringLiteral("SELECT id FROM meal_items WHERE meal_id = ?") } };
    return {};
}

// Deletes the given-up entries of the selected rows, then the rows themselves.
void deleteSelected(Connection &c, const QString &table, const QString &idsSql, const QVariantList &params)
{
    c.execute(QStringLiteral("DELETE FROM sync_dead_letters WHERE table_name = '%1' AND row_id IN (%2)")
                  .arg(table, idsSql),
              params);
    c.execute(QStringLiteral("DELETE FROM \"%1\" WHERE id IN (%2)").arg(table, idsSql), params);
}

void discardOne(Connection &c, const RowRef &ref)
{
    const QVariantList key { ref.table, ref.rowId };
    if (c.select(QStringLiteral("SELECT 1 FROM sync_dead_letters WHERE table_name = ? AND row_id = ? AND "
                                "dead_at IS NOT NULL"),
                 key)
            .isEmpty())
        return;

    const Rows row =
        c.select(QStringLiteral("SELECT synced_at FROM \"%1\" WHERE id = ?").arg(ref.table), { ref.rowId });
    if (!row.isEmpty()) {
        const bool neverSynced = row.values.first().first().isNull();
        if (neverSynced && ref.table != QLatin1String("profiles")) {
            // The server has never seen it: the row and everything under it go.
            for (const auto &[table, idsSql] : descendantsOf(ref.table))
                deleteSelected(c, table, idsSql, { ref.rowId });
            c.execute(QStringLiteral("DELETE FROM \"%1\" WHERE id = ?").arg(ref.table), { ref.rowId });
        } else {
            // Keep the server's row and drop the local change; the next pull restores its values.
            const QString undoTombstone =
                kTombstoneTables.contains(ref.table) ? QStringLiteral(", deleted_at = NULL") : QString();
            c.execute(QStringLiteral("UPDATE \"%1\" SET pending_sync = 0%2 WHERE id = ?")
                          .arg(ref.table, undoTombstone),
                      { ref.rowId });
        }
    }
    c.execute(QStringLiteral("DELETE FROM sync_dead_letters WHERE table_name = ? AND row_id = ?"), key);
}

} // namespace

QCoro::Task<void> LocalDatabase::discardDeadLetteredRows(QList<RowRef> rows)
{
    for (const RowRef &ref : rows)
        assertSyncTable(ref.table);
    return inTransaction([rows](Connection &c) {
        for (const RowRef &ref : rows)
            discardOne(c, ref);
    });
}

QCoro::Task<void> LocalDatabase::purgePatientData(QString clientId)
{
    return inTransaction([clientId](Connection &c) {
        const QString plans = QStringLiteral("SELECT id FROM meal_plans WHERE client_id = ?");
        const QString days =
            QStringLiteral("SELECT id FROM meal_plan_days WHERE meal_plan_id IN (%1)").arg(plans);
        const QString meals = QStringLiteral("SELECT id FROM meals WHERE meal_plan_day_id IN (%1)").arg(days);
        const QString items = QStringLiteral("SELECT id FROM meal_items WHERE meal_id IN (%1)").arg(meals);
        const QVariantList id { clientId };
        deleteSelected(c, QStringLiteral("meal_items"), items, id);
        deleteSelected(c, QStringLiteral("meals"), meals, id);
        deleteSelected(c, QStringLiteral("meal_plan_days"), days, id);
        deleteSelected(c, QStringLiteral("meal_plans"), plans, id);
        deleteSelected(c, QStringLiteral("anthropometry_readings"),
                       QStringLiteral("SELECT id FROM anthropometry_readings WHERE client_id = ?"), id);
        deleteSelected(c, QStringLiteral("anthropometry"),
                       QStringLiteral("SELECT id FROM anthropometry WHERE client_id = ?"), id);
        c.execute(QStringLiteral("DELETE FROM food_logs WHERE client_id = ?"), id);
        c.execute(QStringLiteral("DELETE FROM water_logs WHERE client_id = ?"), id);
        // Only the nutrition relationship goes; a training one with the same patient stays.
        deleteSelected(
            c, QStringLiteral("professional_clients"),
            QStringLiteral(
                "SELECT id FROM professional_clients WHERE client_id = ? AND service_type = 'nutrition'"),
            id);
        deleteSelected(c, QStringLiteral("profiles"),
                       QStringLiteral("SELECT id FROM profiles WHERE id = ? AND NOT EXISTS ("
                                      "SELECT 1 FROM professional_clients WHERE client_id = ?)"),
                       { clientId, clientId });
    });
}

namespace {

// The account's tables, children before parents, then the queue, the inbox and its cursor, and
// how far the pull has read the server's change feed.
const QStringList &accountTables()
{
    static const QStringList tables = {
        QStringLiteral("meal_items"),
        QStringLiteral("meals"),
        QStringLiteral("meal_plan_days"),
        QStringLiteral("meal_plans"),
        QStringLiteral("food_logs"),
        QStringLiteral("water_logs"),
        QStringLiteral("anthropometry_readings"),
        QStringLiteral("anthropometry"),
        QStringLiteral("foods"),
        QStringLiteral("professional_clients"),
        QStringLiteral("profiles"),
        QStringLiteral("sync_rpc_queue"),
        QStringLiteral("notification_inbox"),
        QStringLiteral("notification_backfill_cursor"),
        QStringLiteral("sync_feed_state"),
    };
    return tables;
}

} // namespace

QCoro::Task<void> LocalDatabase::clearAllLocalData()
{
    for (const QString &table : accountTables()) {
        auto wipe = [table](Connection &c) { c.execute(QStringLiteral("DELETE FROM \"%1\"").arg(table)); };
        co_await orLogVoid(QStringLiteral("clearAllLocalData(%1) failed:").arg(table), std::move(wipe));
    }
    co_await clearAllDeadLetters();
}

QCoro::Task<std::optional<QString>> LocalDatabase::getLocalOwner()
{
    auto read = [](Connection &c) -> std::optional<QString> {
        const Rows rows = c.select(QStringLiteral("SELECT user_id FROM local_owner WHERE id = 1"));
        if (rows.isEmpty())
            return std::nullopt;
        return rows.values.first().first().toString();
    };
    co_return co_await withConnection(std::move(read));
}

QCoro::Task<void> LocalDatabase::setLocalOwner(QString userId)
{
    const qint64 now = clock_.nowMs();
    // A named lambda: g++ 12 destroys a temporary that lives across a co_await twice.
    auto write = [userId, now](Connection &c) {
        c.execute(QStringLiteral("INSERT INTO local_owner (id, user_id, recorded_at) VALUES (1, ?, ?) "
                                 "ON CONFLICT (id) DO UPDATE SET user_id = excluded.user_id, recorded_at = "
                                 "excluded.recorded_at"),
                  { userId, now });
    };
    co_await withConnection(std::move(write));
}

QCoro::Task<void> LocalDatabase::wipeForNewOwner(QString userId)
{
    const qint64 now = clock_.nowMs();
    auto wipe = [userId, now](Connection &c) {
        for (const QString &table : accountTables())
            c.execute(QStringLiteral("DELETE FROM \"%1\"").arg(table));
        c.execute(QStringLiteral("DELETE FROM sync_dead_letters"));
        c.execute(QStringLiteral("INSERT INTO local_owner (id, user_id, recorded_at) VALUES (1, ?, ?) "
                                 "ON CONFLICT (id) DO UPDATE SET user_id = excluded.user_id, recorded_at = "
                                 "excluded.recorded_at"),
                  { userId, now });
    };
    co_await inTransaction(std::move(wipe));
}

QCoro::Task<void> LocalDatabase::setProfileRole(QString userId, QString role)
{
    auto write = [userId, role](Connection &c) {
        c.execute(QStringLiteral("UPDATE profiles SET role = ? WHERE id = ?"), { role, userId });
    };
    co_await withConnection(std::move(write));
}

} // namespace menvo::db
