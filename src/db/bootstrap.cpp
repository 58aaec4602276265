/*
 * Brings the local database up to the declared schema in a fixed order. It runs the embedded
 * schema script one statement at a time, then tries to add each late column and ignores any
 * failure, then copies deleted_at over from the legacy professional_clients table, and last
 * compares the live tables with the declared record tables. A failing script statement propagates
 * as DbError. A failing hand-off is kept as text in the outcome instead of being thrown. The drift
 * check comes last so that it sees the columns the additive step has just added.
 */
#include "db/bootstrap.h"

#include "db/connection.h"
#include "db/records.h"

#include <QFile>

namespace menvo::db {

// Each entry becomes one "ALTER TABLE <table> ADD COLUMN <definition>" with the definition pasted
// in as it stands. The length 13 is also written in the header's extern declaration, so both must
// change together.
const AdditiveColumn kAdditiveColumns[13] = {
    { "foods", "name_es TEXT" },
    { "foods", "name_it TEXT" },
    { "foods", "name_en TEXT" },
    { "profiles", "sex TEXT CHECK (sex IN ('male', 'female'))" },
    { "profiles", "birth_date TEXT" },
    { "anthropometry", "sex TEXT CHECK (sex IN ('male', 'female'))" },
    { "anthropometry", "age_years REAL" },
    { "meal_plans", "water_target_ml INTEGER" },
    { "professional_clients", "deleted_at INTEGER" },
    { "professional_clients", "goal TEXT" },
    { "water_logs", "deleted_at INTEGER" },
    { "meal_plans", "end_date TEXT" },
    { "anthropometry", "calf_mm REAL" },
};

// With missingColumns {("foods", ["name_es", "name_it"])} this yields the header, then "  foods:
// missing name_es, name_it", then the closing instruction, joined by newlines.
QString SchemaDriftReport::message() const
{
    QStringList lines { QStringLiteral("The local database does not match the declared schema:") };
    for (const QString &table : absentTables)
        lines << QStringLiteral("  %1: table missing entirely").arg(table);
    for (const auto &[table, columns] : missingColumns)
        lines << QStringLiteral("  %1: missing %2").arg(table, columns.join(QStringLiteral(", ")));
    lines << QStringLiteral("Add each missing column to the bootstrap's additive column list; never edit a "
                            "migration that has shipped.");
    return lines.join(QLatin1Char('\n'));
}

QByteArray bootstrapSchemaScript()
{
    // The ":/" prefix is a Qt resource path, so the script is built into the program rather than
    // read from disk.
    QFile file(QStringLiteral(":/db/bootstrap_schema.sql"));
    if (!file.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("the bootstrap schema is missing from the program"));
    return file.readAll();
}

QStringList splitScript(const QByteArray &script)
{
    QStringList out;
    // Splits on every ';' regardless of quoting, so the script may use ';' only between
    // statements.
    for (const QString &piece : QString::fromUtf8(script).split(QLatin1Char(';'))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            out << trimmed;
    }
    return out;
}

void restoreProfessionalClientsTombstones(Connection &c)
{
    const Rows legacy = c.select(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'professional_clients_legacy'"));
    // Once the table has been dropped below, every later launch returns here.
    if (legacy.isEmpty())
        return;
    const Rows columns =
        c.select(QStringLiteral("SELECT name FROM pragma_table_info('professional_clients_legacy')"));
    bool hasDeletedAt = false;
    // Compared without regard to case, as SQLite treats column names.
    for (const QVariantList &row : columns.values)
        hasDeletedAt = hasDeletedAt
            || row.first().toString().compare(QLatin1String("deleted_at"), Qt::CaseInsensitive) == 0;
    // Only ids whose legacy deleted_at is non-null are updated, so other rows keep their current
    // value.
    if (hasDeletedAt)
        c.execute(QStringLiteral(
            "UPDATE professional_clients SET deleted_at = ("
            "SELECT l.deleted_at FROM professional_clients_legacy l WHERE l.id = professional_clients.id) "
            "WHERE id IN (SELECT id FROM professional_clients_legacy WHERE deleted_at IS NOT NULL)"));
    // Dropped even when there was no deleted_at to copy. executeScript also clears the statement
    // cache.
    c.executeScript("DROP TABLE professional_clients_legacy");
}

SchemaDriftReport checkSchemaDrift(Connection &c)
{
    SchemaDriftReport report;
    for (const TableDescriptor *table : recordTables()) {
        const Rows live = c.select(QStringLiteral("SELECT name FROM pragma_table_info(?)"), { table->table });
        if (live.isEmpty()) {
            report.absentTables << table->table;
            continue;
        }
        QStringList liveNames;
        for (const QVariantList &row : live.values)
            liveNames << row.first().toString();
        QStringList missing;
        // Only declared columns that are missing count as drift; extra live columns are not
        // reported.
        for (const ColumnInfo &col : table->columns)
            if (!liveNames.contains(col.name, Qt::CaseInsensitive))
                missing << col.name;
        if (!missing.isEmpty())
            report.missingColumns.append({ table->table, missing });
    }
    return report;
}

BootstrapOutcome runBootstrap(Connection &c)
{
    for (const QString &statement : splitScript(bootstrapSchemaScript()))
        c.executeScript(statement.toUtf8());

    // Only DbError is swallowed, so any other exception still ends the bootstrap.
    for (const AdditiveColumn &col : kAdditiveColumns) {
        try {
            c.executeScript(QByteArray("ALTER TABLE ") + col.table + " ADD COLUMN " + col.definition);
        } catch (const DbError &) {
            // Expected on every install that already has the column.
        }
    }

    BootstrapOutcome outcome;
    // Any std::exception here is kept as text, so the drift check still runs.
    try {
        restoreProfessionalClientsTombstones(c);
    } catch (const std::exception &e) {
        outcome.handoffError = QString::fromUtf8(e.what());
    }

    SchemaDriftReport drift = checkSchemaDrift(c);
    // An empty report leaves drift as nullopt.
    if (!drift.isEmpty())
        outcome.drift = std::move(drift);
    return outcome;
}

} // namespace menvo::db
