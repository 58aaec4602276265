// Child of tst_sync_crash: signs in as the demo nutritionist and pulls into the local database of
// the config folder given as argument, announcing on standard output when the pull starts. The
// test kills it with SIGKILL somewhere in the middle. With "again" as second argument it first
// pulls once in full ("first pull over"), waits for a line on standard input (the test changes the
// server meanwhile), and the pull that gets killed is the incremental one after it.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "db/sqlite_service.h"
#include "host/clock.h"
#include "host/migrations.h"
#include "support/run_task.h"
#include "support/test_backend.h"
#include "sync/pull.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

using namespace menvo;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const test::TestBackend backend = test::TestBackend::fromFixture();
    QMap<QString, QList<host::Migration>> migrations;
    migrations.insert(host::Identity::databaseUrl, host::databaseMigrations());
    db::SqliteSqlService sql(QString::fromLocal8Bit(argv[1]), std::move(migrations));
    db::LocalDatabase local(sql, host::SystemClock::instance());
    if (!test::runTask(local.initializeDatabase()))
        return 3;

    backend::MemorySessionStorage storage;
    backend::SupabaseClient client(backend.clientOptions(), storage, host::SystemClock::instance());
    const backend::Session session = test::runTask(client.auth().signInWithPassword(
        backend.var(QStringLiteral("MENVO_DEMO_EMAIL")), backend.var(QStringLiteral("MENVO_DEMO_PASSWORD"))));

    sync::Pull pull(client, local, host::SystemClock::instance());
    const bool again = argc > 2 && qstrcmp(argv[2], "again") == 0;
    if (again) {
        test::runTask(pull.run(session.user.id, [] { return false; }), 120000);
        std::puts("first pull over");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 4;
    }
    std::puts("pulling");
    std::fflush(stdout);
    // Every write is announced before it is made and waits a little, so the test can kill the
    // child at a known point in the middle of the pull however fast the machine is.
    int writes = 0;
    // An incremental pull has few writes: each waits longer, so the kill still lands in the middle.
    const unsigned long pause = again ? 300 : 20;
    test::runTask(pull.run(session.user.id,
                           [&writes, pause] {
                               std::printf("write %d\n", ++writes);
                               std::fflush(stdout);
                               QThread::msleep(pause);
                               return false;
                           }),
                  120000);
    std::puts("done");
    return 0;
}
