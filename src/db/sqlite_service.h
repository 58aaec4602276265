#pragma once

#include "db/database.h"
#include "host/sql_service.h"

#include <QMap>
#include <memory>

namespace menvo::db {

// The host's database service: "sqlite:<name>" is the file <name> in the user config folder. The
// first load of a URL opens it and runs its migrations; that outcome, success or failure, is kept
// and handed to every later caller, until a failure is explicitly forgotten.
class SqliteSqlService final : public host::SqlService
{
public:
    SqliteSqlService(QString configDir, QMap<QString, QList<host::Migration>> migrationsByUrl);
    ~SqliteSqlService() override;

    // "sqlite:quillane.db" → <configDir>/quillane.db. Only a plain file name is accepted, so a
    // URL can never point outside the config folder.
    static QString resolvePath(const QString &configDir, const QString &url);

    QCoro::Task<QString> load(QString url) override;
    QCoro::Task<ExecResult> execute(QString db, QString query, QVariantList values) override;
    QCoro::Task<Rows> select(QString db, QString query, QVariantList values) override;
    QCoro::Task<bool> close(QString db) override;

    // The loaded database behind a URL, for transactions; throws DbError when the load failed.
    QCoro::Task<std::shared_ptr<Database>> database(QString url);
    // Forgets a failed load of the URL, so the next caller opens the file anew (the user asked to
    // try again after fixing what was wrong). A healthy or running load is left alone.
    QCoro::Task<void> forgetFailedLoad(QString url);

private:
    QString configDir_;
    QMap<QString, QList<host::Migration>> migrations_;
    QMap<QString, std::shared_ptr<Database>> databases_;
    QMap<QString, QString> failures_; // URL → error of a load that failed before a database existed
};

} // namespace menvo::db
