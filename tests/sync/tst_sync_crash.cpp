// A pull killed with SIGKILL in the middle leaves a database the next launch opens, and the next
// pull completes it: every scope matches what the server shows the nutritionist, with nothing lost
// and nothing twice.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "db/sqlite_service.h"
#include "host/migrations.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/test_backend.h"
#include "sync/pull.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

using namespace menvo;

namespace {

// Rows of a table as another process sees them (the child holds the database open).
int peekCount(const QString &file, const char *table)
{
    try {
        SQLite::Database database(file.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement count(database, std::string("SELECT count(*) FROM ") + table);
        return count.executeStep() ? count.getColumn(0).getInt() : 0;
    } catch (const std::exception &) {
        return 0; // not created yet
    }
}

} // namespace

class TstSyncCrash : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killedPullIsCompletedByTheNext()
    {
        const test::TestBackend backend = test::TestBackend::fromFixture();
        QTemporaryDir config;
        const QString file = config.filePath(QStringLiteral("quillane.db"));

        QProcess child;
        child.start(QStringLiteral(MENVO_SYNC_CRASH_CHILD), { config.path() });
        QVERIFY(child.waitForStarted());
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("pulling"),
                                  child.readAllStandardError().constData(), 30000);
        // Killed while the fourth write waits: the links have landed, the logs have not.
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("write 4\n"), 30000);
        child.kill();
        child.waitForFinished();
        said += child.readAllStandardOutput();
        QVERIFY2(!said.contains("done"), "the pull ended before it could be killed");
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const int logsAtKill = peekCount(file, "food_logs");

        // The next launch.
        QMap<QString, QList<host::Migration>> migrations;
        migrations.insert(host::Identity::databaseUrl, host::databaseMigrations());
        db::SqliteSqlService sql(config.path(), std::move(migrations));
        test::FakeClock clock(QDateTime::currentDateTimeUtc());
        db::LocalDatabase local(sql, clock);
        QVERIFY(test::runTask(local.initializeDatabase()));
        backend::MemorySessionStorage storage;
        backend::SupabaseClient client(backend.clientOptions(), storage, clock);
        const backend::Session session = test::runTask(
            client.auth().signInWithPassword(backend.var(QStringLiteral("MENVO_DEMO_EMAIL")),
                                             backend.var(QStringLiteral("MENVO_DEMO_PASSWORD"))));
        const QString me = session.user.id;
        sync::Pull pull(client, local, clock);
        test::runTask(pull.run(me, [] { return false; }), 120000);

        std::shared_ptr<db::Database> database = test::runTask(local.getDatabase());
        auto localCount = [&](const QString &table) {
            return test::runTask(
                database->select(QStringLiteral("SELECT count(*), count(DISTINCT id) FROM %1").arg(table)));
        };
        const QString patients =
            QStringLiteral("(SELECT client_id FROM public.professional_clients WHERE professional_id = "
                           "'%1' AND service_type = 'nutrition')")
                .arg(me);
        const QList<QPair<QString, QString>> scopes = {
            { QStringLiteral("professional_clients"),
              QStringLiteral("professional_id = '%1' AND service_type = 'nutrition'").arg(me) },
            { QStringLiteral("meal_plans"), QStringLiteral("professional_id = '%1'").arg(me) },
            { QStringLiteral("anthropometry"), QStringLiteral("client_id IN %1").arg(patients) },
            { QStringLiteral("food_logs"), QStringLiteral("client_id IN %1").arg(patients) },
            { QStringLiteral("water_logs"), QStringLiteral("client_id IN %1").arg(patients) },
        };
        for (const auto &[table, scope] : scopes) {
            const db::Rows counted = localCount(table);
            const int rows = counted.values.first().at(0).toInt();
            QCOMPARE(rows, counted.values.first().at(1).toInt());
            QCOMPARE(rows,
                     backend.visibleCount(
                         me, QStringLiteral("SELECT count(*) FROM public.%1 WHERE %2").arg(table, scope)));
        }
        // The killed pull had not reached the logs (or not all of them); the next one did.
        QVERIFY(logsAtKill < localCount(QStringLiteral("food_logs")).values.first().first().toInt());
        QCOMPARE(test::runTask(database->select(QStringLiteral("PRAGMA integrity_check")))
                     .values.first()
                     .first()
                     .toString(),
                 QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TstSyncCrash)
#include "tst_sync_crash.moc"
