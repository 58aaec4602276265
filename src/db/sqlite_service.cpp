/*
 * Maps "sqlite:<name>" URLs to Database objects in the config folder and keeps two per-URL maps:
 * the Database once one has been created, and the error text when path checks or folder creation
 * failed before it could be. Every query path goes through database(), which rethrows a remembered
 * error, otherwise creates or reuses the Database and awaits its load with that URL's migrations,
 * throwing on a load error. forgetFailedLoad clears the remembered error and drops a Database
 * whose reload still fails. close removes only a Database whose load reports no error.
 */
#include "db/sqlite_service.h"

#include <QDir>
#include <QRegularExpression>

namespace menvo::db {

SqliteSqlService::SqliteSqlService(QString configDir, QMap<QString, QList<host::Migration>> migrationsByUrl)
    : configDir_(std::move(configDir)), migrations_(std::move(migrationsByUrl))
{ }

SqliteSqlService::~SqliteSqlService() = default;

QString SqliteSqlService::resolvePath(const QString &configDir, const QString &url)
{
    // The name must start with a letter, digit or underscore and may then hold dots and dashes, so
    // "a.db" passes while "sub/a.db" fails here; "a..b" passes the pattern but is caught by the
    // ".." test.
    static const QRegularExpression plainName(QStringLiteral(R"(^[A-Za-z0-9_][A-Za-z0-9_.-]*$)"));
    const QString prefix = QStringLiteral("sqlite:");
    if (!url.startsWith(prefix))
        throw DbError(QStringLiteral("unsupported database URL \"%1\"").arg(url));
    const QString name = url.mid(prefix.size());
    if (!plainName.match(name).hasMatch() || name.contains(QStringLiteral("..")))
        throw DbError(QStringLiteral("database name \"%1\" must be a plain file name").arg(name));
    return QDir(configDir).filePath(name);
}

QCoro::Task<std::shared_ptr<Database>> SqliteSqlService::database(QString url)
{
    // Only path and folder errors are stored here; a failed Database::load leaves the Database in
    // databases_, and each later call awaits its load again.
    if (const auto failed = failures_.constFind(url); failed != failures_.cend())
        throw DbError(*failed);
    std::shared_ptr<Database> db = databases_.value(url);
    if (!db) {
        QString path;
        try {
            path = resolvePath(configDir_, url);
            if (!QDir().mkpath(configDir_))
                throw DbError(QStringLiteral("cannot create the folder %1").arg(configDir_));
        } catch (const DbError &e) {
            failures_.insert(url, QString::fromUtf8(e.what()));
            throw;
        }
        // The Database is stored before its load is awaited, so a caller arriving during the load
        // reuses it instead of opening the file a second time.
        db = std::make_shared<Database>(path);
        databases_.insert(url, db);
    }
    // Concurrent first callers all wait for the same load.
    const QString error = co_await db->load(migrations_.value(url));
    if (!error.isEmpty())
        throw DbError(error);
    co_return db;
}

QCoro::Task<void> SqliteSqlService::forgetFailedLoad(QString url)
{
    failures_.remove(url);
    const std::shared_ptr<Database> db = databases_.value(url);
    if (!db)
        co_return;
    const QString error = co_await db->load(migrations_.value(url));
    // The identity check stops a Database that replaced this one during the await from being
    // removed.
    if (!error.isEmpty() && databases_.value(url) == db)
        databases_.remove(url);
}

QCoro::Task<QString> SqliteSqlService::load(QString url)
{
    co_await database(url);
    co_return url;
}

QCoro::Task<ExecResult> SqliteSqlService::execute(QString db, QString query, QVariantList values)
{
    std::shared_ptr<Database> database = co_await this->database(db);
    co_return co_await database->execute(std::move(query), std::move(values));
}

QCoro::Task<Rows> SqliteSqlService::select(QString db, QString query, QVariantList values)
{
    std::shared_ptr<Database> database = co_await this->database(db);
    co_return co_await database->select(std::move(query), std::move(values));
}

QCoro::Task<bool> SqliteSqlService::close(QString db)
{
    // Only a healthy database is closed; a failed load stays failed for the life of the process.
    const auto it = databases_.find(db);
    if (it == databases_.end())
        co_return false;
    const QString error = co_await (*it)->load({});
    if (!error.isEmpty())
        co_return false;
    // Another close may have finished while this one waited for the load.
    const auto current = databases_.find(db);
    if (current == databases_.end())
        co_return false;
    // Erasing drops only the map's shared_ptr; a caller still holding the Database keeps it alive.
    databases_.erase(current);
    co_return true;
}

} // namespace menvo::db
