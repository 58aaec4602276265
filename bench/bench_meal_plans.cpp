// The meal plans screen and its heavy operations on a database shaped like the large seed: 300
// linked patients (three plans each) and 100 templates, 1,000 plans in all, each of seven days of
// five meals of three items (about 105,000 items), 1,500 foods, a year of monthly measurements.
//
// Figures (median of many rounds), each against a bare-SQL baseline run in the same process on a
// connection of its own:
// - opening /meal-plans: MealPlanStore::loadMealPlans and PatientStore::loadPatients, as the
//   screen does on arrival; baseline: the same statements run bare;
// - one full plan tree: MealPlanStore::loadMealPlanWithDetails; baseline: the same statements;
// - a bulk assignment to 50 patients: assignMealPlanToClients (the template to the first, 49
//   copies, 25 to a transaction) and the one list reload after it; baseline: the same
//   transactions and savepoints holding INSERT … SELECT statements that copy the tree with ids
//   derived from the source's, then the same list read.
//
// Run: ./build-bench/bench/bench_meal_plans [rounds]

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "large_seed.h"
#include "seeded_database.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_store.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>
#include <vector>

using namespace menvo;
using menvo::test::runTask;

namespace {

struct Captured
{
    QStringList statements;
};

// Runs `work` with every statement it sends recorded.
template<typename F> QStringList capture(db::Database &database, F work)
{
    auto captured = std::make_shared<Captured>();
    auto on = [captured](db::Connection &c) {
        c.setStatementHook([captured](const QString &sql) { captured->statements << sql; });
    };
    runTask(database.run(on));
    work();
    auto off = [](db::Connection &c) { c.setStatementHook({}); };
    runTask(database.run(off));
    return captured->statements;
}

// Binds `value` to every parameter of each statement and runs it, as the stores did.
void runBare(db::Connection &bare, const QStringList &statements, const QString &value)
{
    for (const QString &sql : statements) {
        QVariantList params;
        for (qsizetype i = 0, n = sql.count(QLatin1Char('?')); i < n; ++i)
            params << value;
        bare.select(sql, params);
    }
}

// The floor of a copy: the tree copied by INSERT … SELECT statements under new random ids (the
// b-trees take them at random places, as they take UUIDs), mapped from the source's in a
// temporary table.
void bareCopy(db::Connection &bare, const QString &source, const QString &clientId)
{
    bare.execute(QStringLiteral("SAVEPOINT plan_copy"));
    bare.execute(QStringLiteral("DELETE FROM temp.id_map"));
    const QString newId = QStringLiteral("lower(hex(randomblob(16)))");
    bare.execute(QStringLiteral("INSERT INTO temp.id_map (old, new) VALUES (?, %1)").arg(newId), { source });
    bare.execute(QStringLiteral("INSERT INTO temp.id_map (old, new) SELECT id, %1 FROM meal_plan_days "
                                "WHERE meal_plan_id = ? AND deleted_at IS NULL")
                     .arg(newId),
                 { source });
    const QString liveDays =
        QStringLiteral("SELECT id FROM meal_plan_days WHERE meal_plan_id = ? AND deleted_at IS NULL");
    const QString liveMeals =
        QStringLiteral("SELECT id FROM meals WHERE meal_plan_day_id IN (%1) AND deleted_at IS NULL")
            .arg(liveDays);
    bare.execute(
        QStringLiteral("INSERT INTO temp.id_map (old, new) SELECT id, %1 FROM (%2)").arg(newId, liveMeals),
        { source });
    bare.execute(QStringLiteral("INSERT INTO temp.id_map (old, new) SELECT id, %1 FROM meal_items "
                                "WHERE meal_id IN (%2) AND deleted_at IS NULL")
                     .arg(newId, liveMeals),
                 { source });
    bare.execute(
        QStringLiteral(
            "INSERT INTO meal_plans (id, professional_id, client_id, name, description, is_active, "
            "target_calories, target_protein, target_carbs, target_fat, water_target_ml, created_at, "
            "updated_at, pending_sync) SELECT n.new, professional_id, ?, name, description, 0, "
            "target_calories, "
            "target_protein, target_carbs, target_fat, water_target_ml, 1, 1, 1 FROM meal_plans p "
            "JOIN temp.id_map n ON n.old = p.id WHERE p.id = ?"),
        { clientId, source });
    bare.execute(QStringLiteral(
        "INSERT INTO meal_plan_days (id, meal_plan_id, day_name, \"order\", pending_sync) "
        "SELECT n.new, p.new, d.day_name, d.\"order\", 1 FROM temp.id_map n "
        "CROSS JOIN meal_plan_days d ON d.id = n.old JOIN temp.id_map p ON p.old = d.meal_plan_id"));
    bare.execute(QStringLiteral(
        "INSERT INTO meals (id, meal_plan_day_id, meal_type, notes, \"order\", pending_sync) "
        "SELECT n.new, p.new, m.meal_type, m.notes, m.\"order\", 1 FROM temp.id_map n "
        "CROSS JOIN meals m ON m.id = n.old JOIN temp.id_map p ON p.old = m.meal_plan_day_id"));
    bare.execute(QStringLiteral(
        "INSERT INTO meal_items (id, meal_id, food_id, quantity, serving_size, serving_unit, calories, "
        "protein, "
        "carbs, fat, \"order\", pending_sync) SELECT n.new, p.new, i.food_id, i.quantity, i.serving_size, "
        "i.serving_unit, i.calories, i.protein, i.carbs, i.fat, i.\"order\", 1 FROM temp.id_map n "
        "CROSS JOIN meal_items i ON i.id = n.old JOIN temp.id_map p ON p.old = i.meal_id"));
    bare.execute(QStringLiteral("RELEASE plan_copy"));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 40;
    const int assignRounds = std::max(3, rounds / 8);

    test::FakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc()));
    bench::SeededDatabase seeded(QStringLiteral("bench-meal-plans"), clock);
    const double seconds = seeded.seed(bench::kLargePlanSeed);
    if (seconds < 0)
        return 1;
    db::LocalDatabase &local = seeded.local();
    db::Database &database = seeded.database();
    const auto counts =
        runTask(database.select(QStringLiteral("SELECT (SELECT COUNT(*) FROM meal_plans), (SELECT COUNT(*) "
                                               "FROM meal_plan_days), (SELECT COUNT(*) FROM meals), "
                                               "(SELECT COUNT(*) FROM meal_items)")));
    const QVariantList &c = counts.values.first();
    std::printf("seeded in %.1f s: %lld plans, %lld days, %lld meals, %lld items\n", seconds,
                c.at(0).toLongLong(), c.at(1).toLongLong(), c.at(2).toLongLong(), c.at(3).toLongLong());

    backend::MemorySessionStorage storage;
    backend::ClientOptions options;
    options.url = QUrl(QStringLiteral("http://127.0.0.1:9"));
    options.anonKey = QStringLiteral("anon");
    backend::SupabaseClient client(options, storage, clock);
    stores::PatientStore patients(stores::PatientStore::Services { local, client, clock });
    stores::MealPlanStore plans(stores::MealPlanStore::Services { local, clock });
    const QString me = QStringLiteral("nut");
    const QString treePlan = QStringLiteral("plan-450");

    const QStringList listStatements = capture(database, [&] {
        runTask(plans.loadMealPlans(me));
        runTask(patients.loadPatients(me));
    });
    const QStringList treeStatements =
        capture(database, [&] { runTask(plans.loadMealPlanWithDetails(treePlan)); });
    const auto &tree = *plans.state().currentPlan;
    qsizetype items = 0;
    for (const auto &day : tree.days)
        for (const auto &meal : day.meals)
            items += meal.items.size();
    std::printf("list: %lld plans, %lld patients in %lld statements; tree: %lld days, %lld items in %lld "
                "statements\n",
                qlonglong(plans.state().mealPlans.size()), qlonglong(patients.state().patients.size()),
                qlonglong(listStatements.size()), qlonglong(tree.days.size()), qlonglong(items),
                qlonglong(treeStatements.size()));

    db::Connection bare(seeded.path());
    bare.execute(QStringLiteral("CREATE TEMP TABLE id_map (old TEXT PRIMARY KEY, new TEXT NOT NULL)"));
    std::printf("tree query plans:\n");
    for (const QString &sql : treeStatements) {
        QVariantList params;
        for (qsizetype i = 0, n = sql.count(QLatin1Char('?')); i < n; ++i)
            params << treePlan;
        std::printf("  %s\n", qPrintable(sql.left(100)));
        for (const QVariantList &row :
             bare.select(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, params).values)
            std::printf("      %s\n", qPrintable(row.last().toString()));
    }

    std::vector<qint64> list, bareList, treeNs, bareTree;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        runTask(plans.loadMealPlans(me));
        runTask(patients.loadPatients(me));
        list.push_back(t.nsecsElapsed());

        t.restart();
        runBare(bare, listStatements, me);
        bareList.push_back(t.nsecsElapsed());

        t.restart();
        runTask(plans.loadMealPlanWithDetails(treePlan));
        treeNs.push_back(t.nsecsElapsed());

        t.restart();
        runBare(bare, treeStatements, treePlan);
        bareTree.push_back(t.nsecsElapsed());
    }

    // Bulk assignment: a fresh template per round goes to 50 active patients.
    std::vector<qint64> assign, bareAssign;
    qsizetype failures = 0;
    for (int r = 0; r < assignRounds; ++r) {
        QStringList targets;
        for (int p = 1; targets.size() < 50; ++p)
            if (p % 20 != 0)
                targets << QStringLiteral("patient-%1").arg(p + r);
        const QString source =
            runTask(local.copyMealPlan(QStringLiteral("plan-%1").arg(901 + r),
                                       db::PlanCopyTarget { me, QStringLiteral("Template"), {} }));
        QElapsedTimer t;
        t.start();
        const QList<stores::AssignOutcome> outcomes =
            runTask(plans.assignMealPlanToClients(source, targets, me, QStringLiteral("Template")), 120000);
        runTask(plans.loadMealPlans(me));
        assign.push_back(t.nsecsElapsed());
        for (const stores::AssignOutcome &o : outcomes)
            failures += o.succeeded() ? 0 : 1;

        const QString bareSource = QStringLiteral("plan-%1").arg(951 + r);
        t.restart();
        bare.execute(QStringLiteral("UPDATE meal_plans SET client_id = ?, pending_sync = 1 WHERE id = ?"),
                     { targets.first(), bareSource });
        // The same transactions as the store: 25 copies to a commit, each under a savepoint.
        for (qsizetype p = 1; p < targets.size(); ++p) {
            if (p % 25 == 1)
                bare.execute(QStringLiteral("BEGIN IMMEDIATE"));
            bareCopy(bare, bareSource, targets.at(p));
            if (p % 25 == 0 || p + 1 == targets.size())
                bare.execute(QStringLiteral("COMMIT"));
        }
        bare.select(listStatements.first(), { me });
        bareAssign.push_back(t.nsecsElapsed());
    }

    const auto medianMs = [](std::vector<qint64> ns) { return bench::medianNs(std::move(ns)) / 1e6; };
    const double l = medianMs(list), bl = medianMs(bareList), tr = medianMs(treeNs), bt = medianMs(bareTree);
    const double a = medianMs(assign), ba = medianMs(bareAssign);
    std::printf("median of %d rounds (bulk assignment: %d rounds, %lld failed copies):\n", rounds,
                assignRounds, qlonglong(failures));
    std::printf("  opening /meal-plans:          %8.2f ms (bare SQL %8.2f ms, ratio %.2fx)\n", l, bl, l / bl);
    std::printf("  one full plan tree:           %8.2f ms (bare SQL %8.2f ms, ratio %.2fx)\n", tr, bt,
                tr / bt);
    std::printf("  bulk assign to 50 + reload:   %8.2f ms (bare SQL %8.2f ms, ratio %.2fx)\n", a, ba, a / ba);
    std::printf("  goal 100 ms for the list and the tree: %s\n", l <= 100 && tr <= 100 ? "met" : "missed");
    return l <= 100 && tr <= 100 && failures == 0 ? 0 : 1;
}
