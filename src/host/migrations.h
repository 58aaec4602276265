#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace menvo::host {

struct Migration
{
    qint64 version = 0;
    QString description;
    QByteArray sql; // exact bytes of the shipped file; the checksum covers every one of them
    QString kind = QStringLiteral("up");
};

// The shipped migrations of the local database, in ascending version order, read from the
// resources compiled into the program. Throws std::runtime_error if a file is missing.
QList<Migration> databaseMigrations();

} // namespace menvo::host
