/*
 * Builds the list of shipped migrations from a fixed table, reading each SQL file from the
 * compiled-in resources in table order; the first missing file aborts with an exception instead of
 * returning a partial list.
 */
#include "host/migrations.h"

#include <QFile>
#include <stdexcept>

namespace menvo::host {

namespace {

struct Entry
{
    // Versions ascend with the table's order, which databaseMigrations keeps as is.
    qint64 version;
    const char *description;
    // File name relative to the :/migrations/ resource folder.
    const char *file;
};

// Descriptions are stored in every install's ledger; they never change once shipped.
constexpr Entry kMigrations[] = {
    { 1, "create_quillane_db", "0001_init.sql" },
    { 2, "patient_demographics", "0002_patient_demographics.sql" },
    { 3, "meal_plan_water_target", "0003_meal_plan_water_target.sql" },
    { 4, "sync_dead_letters", "0004_sync_dead_letters.sql" },
    { 5, "sync_rpc_queue", "0005_sync_rpc_queue.sql" },
    { 6, "professional_clients_service_type_unique", "0006_professional_clients_service_type_unique.sql" },
    { 7, "water_logs", "0007_water_logs.sql" },
    { 8, "notification_inbox", "0008_notification_inbox.sql" },
    { 9, "patient_goal_water_tombstone_plan_end_date",
      "0009_patient_goal_water_tombstone_plan_end_date.sql" },
    { 10, "notification_backfill_cursor", "0010_notification_backfill_cursor.sql" },
    { 11, "local_owner", "0011_local_owner.sql" },
    { 12, "sync_feed_state", "0012_sync_feed_state.sql" },
    { 13, "anthropometry_readings", "0013_anthropometry_readings.sql" },
};

} // namespace

QList<Migration> databaseMigrations()
{
    QList<Migration> out;
    for (const Entry &e : kMigrations) {
        QFile file(QStringLiteral(":/migrations/") + QString::fromLatin1(e.file));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(std::string("missing migration resource ") + e.file);
        // The bytes are kept unchanged, and kind keeps its default "up".
        out.append(Migration { e.version, QString::fromLatin1(e.description), file.readAll() });
    }
    return out;
}

} // namespace menvo::host
