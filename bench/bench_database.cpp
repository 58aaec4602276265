// Database service figures: the latency of one select round trip through the database thread
// (median of many, against the same statement run directly on the connection), and the rows per
// second of 10,000 inserts inside one transaction against 10,000 separate execute calls.
//
// The file lives on disk (a temporary folder in the current directory), as it does for users.
// Run: ./build/bench/bench_database [rounds]

#include "db/local_database.h"
#include "host/migrations.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace menvo;
using menvo::test::runTask;

namespace {

double median(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return double(ns[ns.size() / 2]);
}

QString insertSql()
{
    return QStringLiteral(
        "INSERT INTO foods (id, name, calories, protein, carbs, fat) VALUES (?, ?, ?, ?, ?, ?)");
}

QVariantList foodRow(int i)
{
    return {
        QStringLiteral("food-%1").arg(i), QStringLiteral("Food %1").arg(i), 100.0 + i % 50, 5.0, 12.0, 3.0
    };
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
    const int rows = 10000;

    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("bench-db-XXXXXX")));
    QMap<QString, QList<host::Migration>> migrations;
    migrations.insert(host::Identity::databaseUrl, host::databaseMigrations());
    db::SqliteSqlService service(dir.path(), migrations);
    test::FakeClock clock;
    db::LocalDatabase local(service, clock);
    if (!runTask(local.initializeDatabase()))
        return 1;
    auto database = runTask(local.getDatabase());
    runTask(database->execute(insertSql(), foodRow(0)));
    const QString lookup = QStringLiteral("SELECT id, name, calories FROM foods WHERE id = ?");
    const QVariantList key { QStringLiteral("food-0") };

    // Round trips through the service: the caller's thread hands the statement over and waits.
    std::vector<qint64> viaService, direct;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        runTask(database->select(lookup, key));
        viaService.push_back(t.nsecsElapsed());
    }
    // The same statement on the connection itself, on the database thread, as the baseline.
    auto measureDirect = [lookup, key, rounds](db::Connection &c) {
        std::vector<qint64> out;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            c.select(lookup, key);
            out.push_back(t.nsecsElapsed());
        }
        return out;
    };
    direct = runTask(database->run(std::move(measureDirect)), 600000);

    const double serviceUs = median(viaService) / 1000.0, directUs = median(direct) / 1000.0;
    std::printf(
        "select round trip (median of %d): service %.1f us, direct on connection %.1f us, ratio %.1fx\n",
        rounds, serviceUs, directUs, serviceUs / directUs);

    // 10,000 inserts in one transaction.
    QElapsedTimer t;
    t.start();
    auto bulk = [rows](db::Connection &c) {
        for (int i = 1; i <= rows; ++i)
            c.execute(insertSql(), foodRow(i));
    };
    runTask(database->transaction(std::move(bulk)), 600000);
    const double inTransaction = rows / (t.nsecsElapsed() / 1e9);

    // 10,000 separate execute calls, each its own implicit transaction and round trip.
    t.restart();
    for (int i = rows + 1; i <= 2 * rows; ++i)
        runTask(database->execute(insertSql(), foodRow(i)));
    const double separate = rows / (t.nsecsElapsed() / 1e9);
    std::printf(
        "10,000-row insert: one transaction %.0f rows/s, separate executes %.0f rows/s, ratio %.1fx\n",
        inTransaction, separate, inTransaction / separate);
    return 0;
}
