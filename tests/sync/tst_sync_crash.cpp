// A pull killed with SIGKILL in the middle leaves a database the next launch opens, and the next
// pull completes it: every scope matches what the server shows the nutritionist, with nothing lost
// and nothing twice. The same for an incremental pull: the killed one had not moved the watermark,
// so the next one reads the changes again, a deletion included.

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
#include <QScopeGuard>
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

// The stored change-feed watermark, empty when there is none.
QString peekWatermark(const QString &file)
{
    try {
        SQLite::Database database(file.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement read(database, "SELECT watermark FROM sync_feed_state");
        return read.executeStep() ? QString::fromStdString(read.getColumn(0).getString()) : QString();
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace

class TstSyncCrash : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killedPullIsCompletedByTheNext_data()
    {
        QTest::addColumn<bool>("incremental");
        QTest::newRow("the first, full pull") << false;
        QTest::newRow("an incremental pull") << true;
    }

    void killedPullIsCompletedByTheNext()
    {
        QFETCH(bool, incremental);
        const test::TestBackend backend = test::TestBackend::fromFixture();
        QTemporaryDir config;
        const QString file = config.filePath(QStringLiteral("quillane.db"));
        // Rows of this test on a demo patient: one that stays, one deleted and one added between
        // the two pulls of the incremental case. Removed at the end.
        const QString kept = QStringLiteral("00000000-0000-4000-8000-00000c7a5401");
        const QString gone = QStringLiteral("00000000-0000-4000-8000-00000c7a5402");
        const QString added = QStringLiteral("00000000-0000-4000-8000-00000c7a5403");
        const QString demoPatient =
            QStringLiteral(
                "(select pc.client_id from public.professional_clients pc join public.profiles p on "
                "p.id = pc.professional_id where p.email = '%1' and pc.status = 'active' order by "
                "pc.client_id limit 1)")
                .arg(backend.var(QStringLiteral("MENVO_DEMO_EMAIL")));
        const auto cleanUp = qScopeGuard([&] {
            backend.sql(QStringLiteral("delete from public.food_logs where id in ('%1', '%2', '%3')")
                            .arg(kept, gone, added));
        });
        backend.sql(QStringLiteral("insert into public.food_logs (id, client_id, meal_type) select "
                                   "unnest(array['%1', '%2']::uuid[]), %3, 'lunch'")
                        .arg(kept, gone, demoPatient));

        QProcess child;
        child.start(QStringLiteral(MENVO_SYNC_CRASH_CHILD),
                    incremental ? QStringList { config.path(), QStringLiteral("again") }
                                : QStringList { config.path() });
        QVERIFY(child.waitForStarted());
        QByteArray said;
        QString watermark;
        if (incremental) {
            QTRY_VERIFY2_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("first pull over"),
                                      child.readAllStandardError().constData(), 120000);
            watermark = peekWatermark(file);
            QVERIFY(!watermark.isEmpty());
            backend.sql(
                QStringLiteral("delete from public.food_logs where id = '%1'; insert into "
                               "public.food_logs (id, client_id, meal_type) select '%2', %3, 'dinner'")
                    .arg(gone, added, demoPatient));
            child.write("go\n");
        }
        QTRY_VERIFY2_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("pulling"),
                                  child.readAllStandardError().constData(), 30000);
        // Killed while the fourth write waits: the links have landed, the logs have not.
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("write 4\n"), 30000);
        child.kill();
        child.waitForFinished();
        said += child.readAllStandardOutput();
        QVERIFY2(!said.contains("\ndone\n"), "the pull ended before it could be killed");
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const int logsAtKill = peekCount(file, "food_logs");
        // The killed pull did not move the watermark.
        QCOMPARE(peekWatermark(file), watermark);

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
        if (incremental) {
            QVERIFY(!pull.lastReport().full);
            QCOMPARE(peekCount(file, "food_logs") - logsAtKill, 0); // one added, one deleted
            const db::Rows ours = test::runTask(
                database->select(QStringLiteral("SELECT id FROM food_logs WHERE id IN (?, ?, ?) ORDER BY id"),
                                 { kept, gone, added }));
            QCOMPARE(ours.values.size(), 2);
            QCOMPARE(ours.values.at(0).first().toString(), kept);
            QCOMPARE(ours.values.at(1).first().toString(), added);
        } else {
            QVERIFY(logsAtKill < localCount(QStringLiteral("food_logs")).values.first().first().toInt());
        }
        QCOMPARE(test::runTask(database->select(QStringLiteral("PRAGMA integrity_check")))
                     .values.first()
                     .first()
                     .toString(),
                 QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TstSyncCrash)
#include "tst_sync_crash.moc"
