#pragma once

#include "host/migrations.h"

namespace menvo::db {

class Connection;

// Name of the ledger table the runner keeps inside the database file.
inline const QString kMigrationLedger = QStringLiteral("_menvo_migrations");

// SHA-384 of the exact bytes of a migration's text.
QByteArray migrationChecksum(const QByteArray &sql);

// Applies every migration not yet in the ledger, each in its own transaction, after checking that
// the ledger has no half-applied row, no version unknown to this build and no changed text.
// Throws DbError on the first problem.
void runMigrations(Connection &connection, const QList<host::Migration> &migrations);

} // namespace menvo::db
