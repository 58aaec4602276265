#pragma once

#include "db/db_error.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <optional>

namespace menvo::db {

class Connection;

struct SchemaDriftReport
{
    QStringList absentTables;
    QList<QPair<QString, QStringList>> missingColumns; // table → declared columns it lacks

    bool isEmpty() const { return absentTables.isEmpty() && missingColumns.isEmpty(); }
    QString message() const;
};

// The file lacks tables or columns the records declare. The app keeps running on it, degraded.
class SchemaDriftError : public DbError
{
public:
    explicit SchemaDriftError(SchemaDriftReport report)
        : DbError(report.message()), report_(std::move(report))
    { }
    const SchemaDriftReport &report() const { return report_; }

private:
    SchemaDriftReport report_;
};

// Late columns, added on every launch with errors ignored (on most installs they already exist).
struct AdditiveColumn
{
    const char *table;
    const char *definition;
};
extern const AdditiveColumn kAdditiveColumns[13];

// The bootstrap's text: the whole live schema as idempotent statements.
QByteArray bootstrapSchemaScript();
// The script split on ";", each piece trimmed, empty pieces dropped.
QStringList splitScript(const QByteArray &script);

struct BootstrapOutcome
{
    QString handoffError; // empty when the tombstone hand-off succeeded or had nothing to do
    std::optional<SchemaDriftReport> drift;
};

// Runs the script, the additive list, the tombstone hand-off and the drift check on the database
// thread. Throws DbError when the script itself fails.
BootstrapOutcome runBootstrap(Connection &c);

// Carries deleted_at from the legacy table left by the professional_clients rebuild onto the
// rows with the same id, then drops the legacy table. Throws on the first failing step.
void restoreProfessionalClientsTombstones(Connection &c);

SchemaDriftReport checkSchemaDrift(Connection &c);

} // namespace menvo::db
