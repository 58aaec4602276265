#pragma once

// A local database on disk (a temporary folder in the current directory, as users have it),
// migrated and bootstrapped, then filled by generator statements in one transaction. The
// statements are written with generate_series(a, b) for reading; each is turned into a recursive
// CTE (the function is an extension the SQLite library may lack).

#include "db/connection.h"
#include "db/local_database.h"
#include "db/sqlite_service.h"
#include "host/identity.h"
#include "host/migrations.h"
#include "support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <span>
#include <vector>

namespace menvo::bench {

inline QString seedStatement(const char *text)
{
    static const QRegularExpression series(QStringLiteral("generate_series\\((\\d+), (\\d+)\\)"));
    return QString::fromUtf8(text).replace(
        series,
        QStringLiteral("(WITH RECURSIVE s(value) AS (SELECT \\1 UNION ALL SELECT value + 1 FROM s "
                       "WHERE value < \\2) SELECT value FROM s)"));
}

// The middle of the measured durations, in nanoseconds.
inline double medianNs(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return double(ns[ns.size() / 2]);
}

class SeededDatabase
{
public:
    SeededDatabase(const QString &prefix, host::Clock &clock)
        : dir_(QDir::current().filePath(prefix + QStringLiteral("-XXXXXX"))),
          service_(dir_.path(), migrations()), local_(service_, clock)
    { }

    // Bootstraps and runs the statements (then ANALYZE); answers the seconds it took, or a
    // negative value when the database could not be set up.
    double seed(std::span<const char *const> statements)
    {
        if (!test::runTask(local_.initializeDatabase()))
            return -1;
        database_ = test::runTask(local_.getDatabase());
        QElapsedTimer seeding;
        seeding.start();
        test::runTask(database_->transaction([statements](db::Connection &c) {
            for (const char *statement : statements)
                c.execute(seedStatement(statement));
            c.execute(QStringLiteral("ANALYZE"));
        }),
                      1800000);
        return seeding.nsecsElapsed() / 1e9;
    }

    db::LocalDatabase &local() { return local_; }
    db::Database &database() { return *database_; }
    // For a bare connection of its own, the baseline of the measurements.
    QString path() const { return dir_.filePath(QStringLiteral("quillane.db")); }

private:
    static QMap<QString, QList<host::Migration>> migrations()
    {
        QMap<QString, QList<host::Migration>> out;
        out.insert(host::Identity::databaseUrl, host::databaseMigrations());
        return out;
    }

    QTemporaryDir dir_;
    db::SqliteSqlService service_;
    db::LocalDatabase local_;
    std::shared_ptr<db::Database> database_;
};

} // namespace menvo::bench
