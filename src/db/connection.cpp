#include "db/connection.h"

#include "db/db_error.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace menvo::db {

namespace {

// Prepared statements kept per connection; past this many the cache starts over.
constexpr std::size_t kStatementCacheSize = 128;

// Texts are converted into `texts`, which must stay alive and unchanged until the statement's
// bindings are cleared; its room is reserved here so that no string moves.
void bindAll(SQLite::Statement &stmt, const QVariantList &params, std::vector<std::string> &texts)
{
    texts.reserve(std::size_t(params.size()));
    if (params.size() != stmt.getBindParameterCount())
        throw DbError(QStringLiteral("statement expects %1 values, got %2")
                          .arg(stmt.getBindParameterCount())
                          .arg(params.size()));
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &v = params.at(i);
        const int index = i + 1;
        if (v.isNull()) {
            stmt.bind(index);
            continue;
        }
        switch (v.typeId()) {
        case QMetaType::Bool:
            stmt.bind(index, v.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            stmt.bind(index, static_cast<int64_t>(v.toLongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            stmt.bind(index, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = v.toByteArray();
            stmt.bind(index, bytes.constData(), int(bytes.size()));
            break;
        }
        default:
            // Bound without a copy: `texts` outlives the statement's use (see execute/select).
            texts.push_back(v.toString().toStdString());
            stmt.bindNoCopy(index, texts.back());
            break;
        }
    }
}

QVariant readColumn(const SQLite::Column &column)
{
    if (column.isInteger())
        return QVariant::fromValue<qint64>(column.getInt64());
    if (column.isFloat())
        return column.getDouble();
    if (column.isText())
        return QString::fromUtf8(column.getText(), column.getBytes());
    if (column.isBlob())
        return QByteArray(static_cast<const char *>(column.getBlob()), column.getBytes());
    return QVariant();
}

// Resets a cached statement however the use ended, so it holds no lock between uses.
struct ResetOnExit
{
    SQLite::Statement &stmt;
    ~ResetOnExit()
    {
        stmt.tryReset();
        stmt.clearBindings();
    }
};

} // namespace

Connection::Connection(const QString &path)
{
    try {
        db_ = std::make_unique<SQLite::Database>(path.toStdString(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db_->exec("PRAGMA foreign_keys = ON");
        // 32 MiB of page cache instead of SQLite's 2 MiB: a pull's page touches index pages all
        // over a large mirror, and with the small cache every transaction read them back from
        // the file and wrote them out again.
        db_->exec("PRAGMA cache_size = -32768");
    } catch (const SQLite::Exception &e) {
        throw DbError(QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(e.what())));
    }
}

Connection::~Connection()
{
    last_ = nullptr;
    statements_.clear();
}

SQLite::Statement &Connection::prepare(const QString &sql)
{
    if (hook_)
        hook_(sql);
    // The same text as the last statement, by its shared data: a merge runs one statement per
    // row, and hashing a long text for each would cost more than the step. `lastSql_` keeps that
    // data alive, so a matching address cannot belong to another text.
    if (last_ && sql.constData() == lastSql_.constData() && sql.size() == lastSql_.size())
        return *last_;
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        if (statements_.size() >= kStatementCacheSize) {
            last_ = nullptr;
            statements_.clear();
        }
        auto stmt = std::make_unique<SQLite::Statement>(*db_, sql.toStdString());
        it = statements_.emplace(sql, std::move(stmt)).first;
    }
    lastSql_ = it->first;
    last_ = it->second.get();
    return *last_;
}

ExecResult Connection::execute(const QString &sql, const QVariantList &params)
{
    try {
        SQLite::Statement &stmt = prepare(sql);
        std::vector<std::string> texts; // declared first: outlives the reset that unbinds them
        ResetOnExit reset { stmt };
        bindAll(stmt, params, texts);
        while (stmt.executeStep()) { }
        return ExecResult { sqlite3_changes64(db_->getHandle()), db_->getLastInsertRowid() };
    } catch (const SQLite::Exception &e) {
        throw DbError(QString::fromUtf8(e.what()));
    }
}

Rows Connection::select(const QString &sql, const QVariantList &params)
{
    try {
        SQLite::Statement &stmt = prepare(sql);
        std::vector<std::string> texts; // declared first: outlives the reset that unbinds them
        ResetOnExit reset { stmt };
        bindAll(stmt, params, texts);
        Rows rows;
        const int n = stmt.getColumnCount();
        rows.columns.reserve(n);
        for (int i = 0; i < n; ++i)
            rows.columns << QString::fromUtf8(stmt.getColumnName(i));
        while (stmt.executeStep()) {
            QVariantList row;
            row.reserve(n);
            for (int i = 0; i < n; ++i)
                row << readColumn(stmt.getColumn(i));
            rows.values << std::move(row);
        }
        return rows;
    } catch (const SQLite::Exception &e) {
        throw DbError(QString::fromUtf8(e.what()));
    }
}

void Connection::executeScript(const QByteArray &script)
{
    if (hook_)
        hook_(QString::fromUtf8(script));
    // A script may change the schema; statements prepared before it are dropped.
    statements_.clear();
    try {
        db_->exec(script.toStdString());
    } catch (const SQLite::Exception &e) {
        throw DbError(QString::fromUtf8(e.what()));
    }
}

} // namespace menvo::db
