#pragma once

#include "db/local_database.h"
#include "fake_clock.h"
#include "host/migrations.h"
#include "run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace menvo::test {

// A database file in a fresh temporary config folder, opened through the real service with the
// shipped migrations (or the ones given). reopen() simulates the next launch of the program: a
// new service and data-access module on the same file.
class TempDatabase
{
public:
    explicit TempDatabase(QList<host::Migration> migrations = host::databaseMigrations())
    {
        reopen(std::move(migrations));
    }

    void reopen(QList<host::Migration> migrations = host::databaseMigrations())
    {
        local_.reset();
        service_.reset();
        QMap<QString, QList<host::Migration>> byUrl;
        byUrl.insert(host::Identity::databaseUrl, std::move(migrations));
        service_ = std::make_unique<db::SqliteSqlService>(dir_.path(), std::move(byUrl));
        local_ = std::make_unique<db::LocalDatabase>(*service_, clock);
    }

    QString path() const { return dir_.filePath(QStringLiteral("quillane.db")); }
    db::SqliteSqlService &service() { return *service_; }
    db::LocalDatabase &local() { return *local_; }
    std::shared_ptr<db::Database> database() { return runTask(local_->getDatabase()); }

    // Loads (migrating) and bootstraps; fails the calling test through the return value.
    bool initialize() { return runTask(local_->initializeDatabase()); }

    db::Rows select(const QString &sql, const QVariantList &params = {})
    {
        return runTask(database()->select(sql, params));
    }
    qint64 exec(const QString &sql, const QVariantList &params = {})
    {
        return runTask(database()->execute(sql, params)).rowsAffected;
    }
    QVariant scalar(const QString &sql, const QVariantList &params = {})
    {
        const db::Rows rows = select(sql, params);
        return rows.isEmpty() ? QVariant() : rows.values.first().first();
    }
    QStringList columnsOf(const QString &table)
    {
        QStringList out;
        for (const QVariantList &row :
             select(QStringLiteral("SELECT name FROM pragma_table_info(?)"), { table }).values)
            out << row.first().toString();
        return out;
    }

    FakeClock clock;

private:
    // In MENVO_TEST_DB_DIR when set (the benchmarks put it on a real disk); else in memory-backed
    // /dev/shm where there is one: the file is real, its fsyncs cost nothing.
    static QString tempTemplate()
    {
        const QString chosen = qEnvironmentVariable("MENVO_TEST_DB_DIR");
        const QString shm = QStringLiteral("/dev/shm");
        const QString base = !chosen.isEmpty() ? chosen
            : QFileInfo(shm).isWritable()      ? shm
                                               : QDir::tempPath();
        return QDir(base).filePath(QStringLiteral("menvo-test-XXXXXX"));
    }

    QTemporaryDir dir_ { tempTemplate() };
    std::unique_ptr<db::SqliteSqlService> service_;
    std::unique_ptr<db::LocalDatabase> local_;
};

} // namespace menvo::test
