#pragma once

#include "host/sql_service.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <unordered_map>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace menvo::db {

using host::ExecResult;
using host::Rows;

// One SQLite connection, used from the database thread only. Statements are prepared once and
// kept for reuse; every value is a bound parameter.
class Connection
{
public:
    // Opens (creating when missing) the file at `path`, with foreign-key enforcement on.
    explicit Connection(const QString &path);
    ~Connection();

    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    ExecResult execute(const QString &sql, const QVariantList &params = {});
    Rows select(const QString &sql, const QVariantList &params = {});
    // Runs a text of several statements as it stands (migrations); no parameters.
    void executeScript(const QByteArray &script);

    // Called before every statement; throwing from it fails that statement. Tests use it to
    // count statements or to fail the i-th one.
    using StatementHook = std::function<void(const QString &sql)>;
    void setStatementHook(StatementHook hook) { hook_ = std::move(hook); }

private:
    SQLite::Statement &prepare(const QString &sql);

    std::unique_ptr<SQLite::Database> db_;
    std::unordered_map<QString, std::unique_ptr<SQLite::Statement>> statements_;
    // The statement used last and its text (shared with the cache's key).
    QString lastSql_;
    SQLite::Statement *last_ = nullptr;
    StatementHook hook_;
};

} // namespace menvo::db
