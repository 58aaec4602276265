/*
 * Brings a database up to date by recording each applied migration in a ledger table and refusing
 * to run when that ledger disagrees with the migrations this build knows. runMigrations creates
 * the ledger if needed and stops on any row left with success 0. It then compares stored checksums
 * with migrationChecksum of each known migration's text. Unapplied migrations run in ascending
 * version order, each script committed together with its ledger row, and the row's execution time
 * is filled in after the commit.
 */
#include "db/migration_runner.h"

#include "db/connection.h"
#include "db/db_error.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMap>

namespace menvo::db {

// Hashing the raw bytes means any change to the text, even whitespace, yields a different 48-byte
// digest and trips the modified check below.
QByteArray migrationChecksum(const QByteArray &sql)
{
    return QCryptographicHash::hash(sql, QCryptographicHash::Sha384);
}

void runMigrations(Connection &c, const QList<host::Migration> &migrations)
{
    c.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ("
                             "version BIGINT PRIMARY KEY, "
                             "description TEXT NOT NULL, "
                             "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
                             "success BOOLEAN NOT NULL, "
                             "checksum BLOB NOT NULL, "
                             "execution_time BIGINT NOT NULL)")
                  .arg(kMigrationLedger));

    // Any row with success 0 stops the run before anything else is read or applied, and only the
    // lowest such version is named in the error.
    const Rows dirty =
        c.select(QStringLiteral("SELECT version FROM %1 WHERE success = 0 ORDER BY version LIMIT 1")
                     .arg(kMigrationLedger));
    if (!dirty.isEmpty())
        throw DbError(QStringLiteral("migration %1 is partially applied; fix and remove its row from the "
                                     "migration ledger (%2)")
                          .arg(dirty.values.first().first().toLongLong())
                          .arg(kMigrationLedger));

    const Rows applied = c.select(
        QStringLiteral("SELECT version, checksum FROM %1 ORDER BY version ASC").arg(kMigrationLedger));
    QMap<qint64, QByteArray> appliedChecksums;
    for (const QVariantList &row : applied.values)
        appliedChecksums.insert(row.at(0).toLongLong(), row.at(1).toByteArray());

    // Keyed by version, so the loop below runs in ascending order whatever the list's order; a
    // version listed twice keeps only its later entry.
    QMap<qint64, const host::Migration *> known;
    for (const host::Migration &m : migrations)
        known.insert(m.version, &m);
    // Checked before any migration runs, so an applied version this build lacks leaves the
    // database untouched.
    for (auto it = appliedChecksums.cbegin(); it != appliedChecksums.cend(); ++it)
        if (!known.contains(it.key()))
            throw DbError(QStringLiteral(
                              "migration %1 was previously applied but is missing in the resolved migrations")
                              .arg(it.key()));

    for (const host::Migration *m : std::as_const(known)) {
        const QByteArray checksum = migrationChecksum(m->sql);
        const auto stored = appliedChecksums.constFind(m->version);
        if (stored != appliedChecksums.cend()) {
            if (*stored != checksum)
                throw DbError(QStringLiteral("migration %1 was previously applied but has been modified")
                                  .arg(m->version));
            continue;
        }

        QElapsedTimer timer;
        timer.start();
        // BEGIN IMMEDIATE takes the write lock up front, so the script and its ledger row commit
        // or roll back together.
        c.execute(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            c.executeScript(m->sql);
            // execution_time starts at -1 and is set by the UPDATE after COMMIT; a row still
            // holding -1 was committed without its timing.
            c.execute(
                QStringLiteral("INSERT INTO %1 (version, description, success, checksum, execution_time) "
                               "VALUES (?, ?, 1, ?, -1)")
                    .arg(kMigrationLedger),
                { m->version, m->description, checksum });
            c.execute(QStringLiteral("COMMIT"));
        } catch (const std::exception &e) {
            try {
                // A failing rollback is swallowed so that the thrown error carries the migration's
                // version, description and the script's own message.
                c.execute(QStringLiteral("ROLLBACK"));
            } catch (...) {
                // Reported below through the original error.
            }
            throw DbError(QStringLiteral("migration %1 (%2) failed: %3")
                              .arg(m->version)
                              .arg(m->description, QString::fromUtf8(e.what())));
        }
        // nsecsElapsed counts nanoseconds from just before BEGIN to just after COMMIT.
        c.execute(QStringLiteral("UPDATE %1 SET execution_time = ? WHERE version = ?").arg(kMigrationLedger),
                  { timer.nsecsElapsed(), m->version });
    }
}

} // namespace menvo::db
