// The pending count the sidebar reads every five seconds, on a database shaped like the large
// seed: 300 patients, about 1,000 plans of 7 days × 5 meals × 3 foods (some 148,000 plan rows),
// 70 foods, 1,500 measurements and 900,000 food logs, with a handful of changes pending, one of
// them set aside, and two queued calls.
//
// Figures (median of many): countPendingRows through LocalDatabase (the database thread and the
// coroutine hand-over included) against the same statement run bare on a connection of its own,
// first with the partial indexes on the pending flag, then without them.
//
// The file lives on disk (a temporary folder in the current directory), as it does for users.
// Run: ./build-bench/bench/bench_pending_count [rounds]

#include "seeded_database.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace menvo;
using menvo::test::runTask;

namespace {

// One statement per table, each generating its rows; ids are deterministic text.
const char *const kSeed[] = {
    "INSERT INTO profiles (id, email, full_name, role, created_at, synced_at) "
    "SELECT 'patient-' || value, 'p' || value || '@example.com', 'Patient ' || value, 'client', 1, 1 "
    "FROM generate_series(1, 300)",
    "INSERT INTO profiles (id, email, role, created_at, synced_at) VALUES ('nut', 'n@example.com', "
    "'nutritionist', 1, 1)",
    "INSERT INTO professional_clients (id, professional_id, client_id, status, invited_at, synced_at) "
    "SELECT 'link-' || value, 'nut', 'patient-' || value, 'active', 1, 1 FROM generate_series(1, 300)",
    "INSERT INTO foods (id, name, calories, synced_at) SELECT 'food-' || value, 'Food ' || value, 100, 1 "
    "FROM generate_series(1, 70)",
    "INSERT INTO meal_plans (id, professional_id, client_id, name, created_at, updated_at, synced_at) "
    "SELECT 'plan-' || value, 'nut', CASE WHEN value <= 900 THEN 'patient-' || ((value - 1) / 3 + 1) END, "
    "'Plan ' || value, 1, 1, 1 FROM generate_series(1, 997)",
    "INSERT INTO meal_plan_days (id, meal_plan_id, day_name, \"order\", synced_at) "
    "SELECT 'day-' || p.value || '-' || d.value, 'plan-' || p.value, 'Day', d.value, 1 "
    "FROM generate_series(1, 997) p, generate_series(0, 6) d",
    "INSERT INTO meals (id, meal_plan_day_id, meal_type, \"order\", synced_at) "
    "SELECT day.id || '-' || m.value, day.id, 'lunch', m.value, 1 FROM meal_plan_days day, "
    "generate_series(0, 4) m",
    "INSERT INTO meal_items (id, meal_id, food_id, \"order\", synced_at) "
    "SELECT meal.id || '-' || i.value, meal.id, 'food-' || (i.value + 1), i.value, 1 "
    "FROM meals meal, generate_series(0, 2) i",
    "INSERT INTO anthropometry (id, client_id, measured_at, weight_kg, synced_at) "
    "SELECT 'anthro-' || value, 'patient-' || ((value - 1) % 300 + 1), value, 70, 1 FROM generate_series(1, "
    "1500)",
    "INSERT INTO food_logs (id, client_id, food_id, meal_type, logged_at, logged_date, calories, synced_at) "
    "SELECT 'log-' || value, 'patient-' || ((value - 1) % 300 + 1), 'food-' || ((value - 1) % 70 + 1), "
    "'lunch', "
    "1700000000 + value * 35, '2026-01-01', 250, 1 FROM generate_series(1, 900000)",
    // The work waiting to be sent.
    "UPDATE meal_items SET pending_sync = 1 WHERE id IN ('day-5-2-1-0', 'day-5-2-1-1', 'day-600-3-4-2')",
    "UPDATE meal_plans SET pending_sync = 1 WHERE id = 'plan-5'",
    "UPDATE anthropometry SET pending_sync = 1 WHERE id = 'anthro-1499'",
    "UPDATE profiles SET pending_sync = 1 WHERE id = 'nut'",
    "INSERT INTO sync_dead_letters (table_name, row_id, attempts, last_error, dead_at) "
    "VALUES ('meal_items', 'day-600-3-4-2', 10, 'refused', 1)",
    "INSERT INTO sync_rpc_queue (id, fn, args, enqueued_at) VALUES "
    "('q1', 'set_patient_goal', '{\"p_client_id\":\"patient-1\"}', 1), "
    "('q2', 'set_patient_demographics', '{\"p_client_id\":\"patient-2\"}', 2)",
};

const char *const kPartialIndexes[] = { "profiles", "professional_clients", "meal_plans", "meal_plan_days",
                                        "meals",    "meal_items",           "foods",      "anthropometry" };

struct Figures
{
    double serviceUs;
    double bareUs;
    qint64 count;
};

Figures measure(db::LocalDatabase &local, const QString &sql, const QString &path, int rounds)
{
    Figures f {};
    std::vector<qint64> viaService;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        const std::optional<qint64> count = runTask(local.countPendingRows());
        viaService.push_back(t.nsecsElapsed());
        f.count = count.value_or(-1);
    }
    // The same text on a connection of its own, on this thread, as the baseline.
    db::Connection bare(path);
    std::vector<qint64> direct;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        bare.select(sql);
        direct.push_back(t.nsecsElapsed());
    }
    f.serviceUs = bench::medianNs(viaService) / 1000.0;
    f.bareUs = bench::medianNs(direct) / 1000.0;
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(20, std::atoi(argv[1])) : 300;

    test::FakeClock clock;
    bench::SeededDatabase seeded(QStringLiteral("bench-pending"), clock);
    const double seconds = seeded.seed(kSeed);
    if (seconds < 0)
        return 1;
    db::LocalDatabase &local = seeded.local();
    db::Database *database = &seeded.database();
    const QString path = seeded.path();
    const auto rows = runTask(database->select(
        QStringLiteral("SELECT (SELECT COUNT(*) FROM meal_plans) + (SELECT COUNT(*) FROM meal_plan_days) + "
                       "(SELECT COUNT(*) FROM meals) + (SELECT COUNT(*) FROM meal_items), (SELECT COUNT(*) "
                       "FROM food_logs)")));
    std::printf("seeded in %.1f s: %lld plan rows, %lld food logs\n", seconds,
                rows.values.first().at(0).toLongLong(), rows.values.first().at(1).toLongLong());

    // The statement countPendingRows runs, caught on its way to SQLite.
    auto captured = std::make_shared<QString>();
    runTask(database->run([captured](db::Connection &c) {
        c.setStatementHook([captured](const QString &sql) { *captured = sql; });
    }));
    runTask(local.countPendingRows());
    runTask(database->run([](db::Connection &c) { c.setStatementHook({}); }));

    const Figures with = measure(local, *captured, path, rounds);
    runTask(database->run([](db::Connection &c) {
        for (const char *table : kPartialIndexes)
            c.execute(QStringLiteral("DROP INDEX idx_%1_pending").arg(QLatin1String(table)));
    }));
    const Figures without = measure(local, *captured, path, rounds);

    std::printf("countPendingRows (median of %d), count %lld:\n", rounds, with.count);
    std::printf(
        "  with the partial indexes:    LocalDatabase %8.1f us, bare connection %8.1f us, ratio %.1fx\n",
        with.serviceUs, with.bareUs, with.serviceUs / with.bareUs);
    std::printf(
        "  without them:                LocalDatabase %8.1f us, bare connection %8.1f us, ratio %.1fx\n",
        without.serviceUs, without.bareUs, without.serviceUs / without.bareUs);
    std::printf("  the indexes make it %.0fx faster; goal 5 ms: %s\n", without.serviceUs / with.serviceUs,
                with.serviceUs <= 5000 ? "met" : "missed");
    return with.count == without.count ? 0 : 1;
}
