// Prepares what `bench/startup.sh` starts the app on for the figure a user feels: a configuration
// folder with a local mirror shaped like the large seed (300 patients, 1,000 plans, a year of
// measurements and of food logs), owned by its nutritionist, and that nutritionist's stored
// session for the given backend address (nothing needs to answer there). Prints how long the
// bootstrap's idempotent schema pass takes on that mirror, opened anew each time.
//
// Run: ./build-bench/bench/bench_startup_seed CONFIG_DIR BACKEND_URL

#include "backend/session.h"
#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "bench_support.h"
#include "db/local_database.h"
#include "db/sqlite_service.h"
#include "host/identity.h"
#include "host/migrations.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <cstdio>
#include <vector>

using namespace menvo;
using menvo::test::runTask;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_startup_seed CONFIG_DIR BACKEND_URL\n");
        return 2;
    }
    const QString configDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(configDir);
    const QString target = QDir(configDir).filePath(QStringLiteral("quillane.db"));
    QFile::remove(target);

    // The clock of the seed's "today"; the app runs on the real one, so the figures are about the
    // amount of data, not which patients need attention.
    test::FakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc()));
    {
        bench::SeededDatabase seeded(QStringLiteral("bench-startup"), clock);
        if (!bench::seedLargePlans(seeded, std::span(&bench::kLargeSeedFoodLogs, 1)))
            return 1;
        runTask(seeded.local().setLocalOwner(QStringLiteral("nut")));
        runTask(seeded.database().run(
            [target](db::Connection &c) { c.execute(QStringLiteral("VACUUM INTO ?"), { target }); }));
    }

    // The idempotent pass the app runs at every start, on the filled mirror.
    std::vector<qint64> passes;
    for (int i = 0; i < 5; ++i) {
        QMap<QString, QList<host::Migration>> migrations;
        migrations.insert(host::Identity::databaseUrl, host::databaseMigrations());
        db::SqliteSqlService service(configDir, migrations);
        db::LocalDatabase local(service, clock);
        QElapsedTimer t;
        t.start();
        if (!runTask(local.initializeDatabase()))
            return 1;
        passes.push_back(t.nsecsElapsed());
    }
    std::printf("bootstrap on the filled mirror (open, migrations check, schema pass): median %.1f ms\n",
                bench::medianNs(passes) / 1e6);

    // The nutritionist's session, where the app looks for it when no keychain answers.
    backend::FileSessionStorage storage(QDir(configDir).filePath(QStringLiteral("session")));
    backend::ClientOptions options;
    options.url = QUrl(QString::fromLocal8Bit(argv[2]));
    options.anonKey = QStringLiteral("startup-benchmark");
    backend::SupabaseClient client(options, storage, clock);
    backend::Session session;
    session.accessToken = QStringLiteral("startup-benchmark-token");
    session.refreshToken = QStringLiteral("startup-benchmark-refresh");
    session.expiresIn = 3600;
    session.expiresAt = QDateTime::currentSecsSinceEpoch() + 24 * 3600;
    session.user.id = QStringLiteral("nut");
    session.user.email = QStringLiteral("n@example.com");
    runTask(
        storage.setItem(client.auth().storageKey(),
                        QString::fromUtf8(QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact))));
    return 0;
}
