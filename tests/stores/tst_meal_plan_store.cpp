// MealPlanStore over a real local database: activation, bulk assignment with a failing copy,
// deletion and copy with every statement failing in turn, copies without end dates, the tree
// read (its statement count and a missing food), and the builder's steps on currentPlan.

#include "db/db_error.h"
#include "stores/meal_plan_store.h"
#include "support/run_task.h"
#include "support/temp_database.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <atomic>
#include <memory>

using namespace menvo;
using test::runTask;

namespace {

// Tests MealPlanStore on a temporary local database. Each test builds its own Rig, which
// initialises the schema, puts a store over it, seeds plan, day, meal, item, food and given-up
// rows with plain SQL, then calls store operations and compares tables and store state. A
// statement hook on the connection records every SQL statement and can throw DbError at a chosen
// index. That lets the failure tests fail each statement of a transaction in turn and compare a
// full dump of the tables with a snapshot taken first. Another hook holds the database thread on a
// semaphore to sign out while a write is still running. kMe is the professional id of every seeded
// plan and every list load.
const QString kMe = QStringLiteral("me");

// Holds one temporary database and a store over it; the database member is declared before the
// store, so it exists when the store is built from db.local() and db.clock.
struct Rig
{
    // QVERIFY only returns from the constructor on failure, so a failed initialisation shows up as
    // a test failure while the Rig is still usable by the caller.
    Rig() { QVERIFY(db.initialize()); }

    // Seeds a synced plan (pending_sync 0) named "Plan " plus its id, with fixed description and
    // targets; created_at and updated_at both take createdAt, 100 by default. A null client makes
    // it a template.
    void plan(const QString &id, const QVariant &client, bool active = false, const QVariant &endDate = {},
              qint64 createdAt = 100, const QVariant &deletedAt = {})
    {
        db.exec(QStringLiteral(
                    "INSERT INTO meal_plans (id, professional_id, client_id, name, description, is_active, "
                    "target_calories, water_target_ml, end_date, created_at, updated_at, synced_at, "
                    "pending_sync, deleted_at) VALUES (?, ?, ?, ?, 'desc', ?, 2000, 1500, ?, ?, ?, 1, 0, ?)"),
                { id, kMe, client, QStringLiteral("Plan ") + id, active ? 1 : 0, endDate, createdAt,
                  createdAt, deletedAt });
    }
    // Every seeded day is a synced monday; a non-null deletedAt makes it a tombstone.
    void day(const QString &id, const QString &plan, int order, const QVariant &deletedAt = {})
    {
        db.exec(
            QStringLiteral(
                "INSERT INTO meal_plan_days (id, meal_plan_id, day_name, \"order\", synced_at, deleted_at) "
                "VALUES (?, ?, 'monday', ?, 1, ?)"),
            { id, plan, order, deletedAt });
    }
    // Every seeded meal is a synced lunch with the note 'n'.
    void meal(const QString &id, const QString &day, int order, const QVariant &deletedAt = {})
    {
        db.exec(QStringLiteral("INSERT INTO meals (id, meal_plan_day_id, meal_type, notes, \"order\", "
                               "synced_at, deleted_at) "
                               "VALUES (?, ?, 'lunch', 'n', ?, 1, ?)"),
                { id, day, order, deletedAt });
    }
    // The food id is stored as given and need not exist in foods, which the missing-food test
    // uses.
    void item(const QString &id, const QString &meal, const QString &food, int order,
              const QVariant &deletedAt = {})
    {
        db.exec(QStringLiteral(
                    "INSERT INTO meal_items (id, meal_id, food_id, quantity, serving_size, serving_unit, "
                    "calories, protein, carbs, fat, \"order\", synced_at, deleted_at) "
                    "VALUES (?, ?, ?, 150, 100, 'g', 200, 10, 20, 5, ?, 1, ?)"),
                { id, meal, food, order, deletedAt });
    }
    // A food row with a fixed 100 serving size and 120 calories, so tree reads can attach it to
    // items.
    void food(const QString &id, const QString &name)
    {
        db.exec(
            QStringLiteral("INSERT INTO foods (id, name, serving_size, calories) VALUES (?, ?, 100, 120)"),
            { id, name });
    }
    // Marks a row as given up by sync, with an attempt count and a dead_at of 5.
    void deadLetter(const QString &table, const QString &id, int attempts = 3)
    {
        db.exec(
            QStringLiteral(
                "INSERT INTO sync_dead_letters (table_name, row_id, attempts, dead_at) VALUES (?, ?, ?, 5)"),
            { table, id, attempts });
    }

    // A plan with two live days of two meals of two items, plus a tombstoned day, meal and item.
    void fullPlan(const QString &id, const QVariant &client = {})
    {
        // Tombstones are written with deleted_at 50. Day 2 is dead, so its meals and items no
        // longer count; meal 1 of day 1 is dead; item 1 of each day-0 meal is dead. That leaves 3
        // days, 6 meals and 12 items in the tables but only 2 live days and 4 live items: day 0
        // has 1+1 and day 1 has 2.
        plan(id, client, false, QStringLiteral("2026-06-30"));
        for (int d = 0; d < 3; ++d) {
            const QString dayId = id + QStringLiteral("-d%1").arg(d);
            day(dayId, id, d, d == 2 ? QVariant(50) : QVariant());
            for (int m = 0; m < 2; ++m) {
                const QString mealId = dayId + QStringLiteral("-m%1").arg(m);
                meal(mealId, dayId, m, m == 1 && d == 1 ? QVariant(50) : QVariant());
                for (int i = 0; i < 2; ++i)
                    item(mealId + QStringLiteral("-i%1").arg(i), mealId, QStringLiteral("food-1"), i,
                         i == 1 && d == 0 ? QVariant(50) : QVariant());
            }
        }
        // Gives the plan's first item a given-up mark, so delete and copy must keep or restore it.
        deadLetter(QStringLiteral("meal_items"), id + QStringLiteral("-d0-m0-i0"));
    }

    // Everything the plan tables and the given-up marks hold, for before/after comparisons.
    QList<QVariantList> dump()
    {
        QList<QVariantList> out;
        for (const char *sql :
             { "SELECT * FROM meal_plans ORDER BY id", "SELECT * FROM meal_plan_days ORDER BY id",
               "SELECT * FROM meals ORDER BY id", "SELECT * FROM meal_items ORDER BY id",
               "SELECT * FROM sync_dead_letters ORDER BY table_name, row_id" }) {
            // Each query's text is put before its rows, so moving rows between tables or emptying
            // one always changes the dump.
            out << QVariantList { QString::fromLatin1(sql) };
            out << db.select(QString::fromLatin1(sql)).values;
        }
        return out;
    }
    qint64 count(const QString &sql, const QVariantList &params = {})
    {
        // Reads the first column of the first row as an integer, for counts and single values.
        return db.scalar(sql, params).toLongLong();
    }

    test::TempDatabase db;
    // The store reads and writes through the same local connection and fake clock that the tests
    // seed and inspect.
    stores::MealPlanStore store { stores::MealPlanStore::Services { db.local(), db.clock } };
};

// Statements seen by the connection, with an optional failure of the one at `failAt`.
struct StatementLog
{
    // Every statement the connection ran, in order, including one that was made to throw.
    QStringList seen;
    // Index of the statement to fail; -1 fails none.
    int failAt = -1;
};

// The log is shared with the hook, so it outlives the lambda and can be read after the operation;
// replacing or clearing the hook detaches it.
void hook(Rig &rig, const std::shared_ptr<StatementLog> &log)
{
    rig.db.database()->setStatementHook([log](const QString &sql) {
        // The index is taken before the statement is appended, so failAt 0 fails the first
        // statement and seen.value(failAt) names the failed one.
        const int index = int(log->seen.size());
        log->seen << sql;
        if (index == log->failAt)
            throw db::DbError(QStringLiteral("disk I/O error"));
    });
}

} // namespace

class TstMealPlanStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The builder's save: an empty write touches no row, and the plan is read back in place of
    // the old one without the current plan ever going empty.
    void savingNothingWritesNothing()
    {
        Rig rig;
        rig.fullPlan(QStringLiteral("p"), QStringLiteral("c1"));
        // The plan must be loaded first, so that the save has a currentPlan to replace.
        runTask(rig.store.loadMealPlanWithDetails(QStringLiteral("p")));
        QVERIFY(rig.store.state().currentPlan);
        auto log = std::make_shared<StatementLog>();
        hook(rig, log);
        bool emptied = false;
        // Checked at every change signal, so even a brief moment without a current plan during the
        // reload is caught.
        connect(&rig.store, &stores::MealPlanStore::changed, this,
                [&] { emptied = emptied || !rig.store.state().currentPlan; });
        db::PlanWrite write;
        write.planId = QStringLiteral("p");
        runTask(rig.store.savePlan(write));
        // A write with no parts may still read the plan back, but every statement it runs must be
        // a SELECT.
        for (const QString &sql : std::as_const(log->seen))
            QVERIFY2(sql.trimmed().startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive), qPrintable(sql));
        QVERIFY(!emptied);
        QCOMPARE(rig.store.state().currentPlan->plan.id, QStringLiteral("p"));
    }

    void activatingAPlanSwitchesTheOtherOffInOneStep()
    {
        Rig rig;
        rig.plan(QStringLiteral("a"), QStringLiteral("c1"));
        rig.plan(QStringLiteral("b"), QStringLiteral("c1"), true);
        rig.plan(QStringLiteral("other"), QStringLiteral("c2"), true);
        // Both plans get given-up marks, with different counts, so the test can see which is
        // removed and which is re-armed.
        rig.deadLetter(QStringLiteral("meal_plans"), QStringLiteral("a"), 2);
        rig.deadLetter(QStringLiteral("meal_plans"), QStringLiteral("b"), 4);
        runTask(rig.store.loadMealPlans(kMe));
        // Moving the clock makes the written updated_at differ from the seeded 100.
        rig.db.clock.advanceSeconds(60);

        runTask(rig.store.activateMealPlan(QStringLiteral("a"), QStringLiteral("c1")));
        const auto row = [&](const char *id) {
            return rig.db
                .select(
                    QStringLiteral("SELECT is_active, pending_sync, updated_at FROM meal_plans WHERE id = ?"),
                    { QString::fromLatin1(id) })
                .values.first();
        };
        const qint64 now = rig.db.clock.nowSeconds();
        // Each row is is_active, pending_sync and updated_at: both plans of the patient are
        // rewritten pending at the same time, one on and one off.
        QCOMPARE(row("a"), (QVariantList { 1, 1, now }));
        QCOMPARE(row("b"), (QVariantList { 0, 1, now }));
        QCOMPARE(row("other"), (QVariantList { 1, 0, 100 })); // another patient's plan is left alone
        // The activated plan starts afresh; the one switched off keeps its count, re-armed.
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM sync_dead_letters WHERE row_id = 'a'")), 0);
        QCOMPARE(
            rig.db
                .select(QStringLiteral("SELECT attempts, dead_at FROM sync_dead_letters WHERE row_id = 'b'"))
                .values,
            (QList<QVariantList> { { 4, QVariant() } }));
        for (const stores::MealPlan &plan : rig.store.state().mealPlans)
            QCOMPARE(*plan.isActive, *plan.id != QLatin1String("b"));
        QVERIFY(!rig.store.state().isLoading);

        // A failure halfway through (the new plan's switch) leaves B the active one.
        rig.db.exec(QStringLiteral(
            "UPDATE meal_plans SET is_active = CASE id WHEN 'b' THEN 1 ELSE 0 END, pending_sync = 0 "
            "WHERE client_id = 'c1'"));
        // Throws on the statement that switches a on, which in this operation comes after b has
        // been switched off.
        rig.db.database()->setStatementHook([](const QString &sql) {
            if (sql.contains(QLatin1String("SET is_active = 1")))
                throw db::DbError(QStringLiteral("disk I/O error"));
        });
        // The DbError reaches the caller through the task.
        QVERIFY_THROWS_EXCEPTION(
            db::DbError, runTask(rig.store.activateMealPlan(QStringLiteral("a"), QStringLiteral("c1"))));
        rig.db.database()->setStatementHook({});
        // The switch-off of b was rolled back with the failing step, so b is still the patient's
        // one active plan and no row is pending.
        QCOMPARE(
            rig.db
                .select(QStringLiteral("SELECT id FROM meal_plans WHERE client_id = 'c1' AND is_active = 1"))
                .values,
            (QList<QVariantList> { { QStringLiteral("b") } }));
        QCOMPARE(rig.count(QStringLiteral(
                     "SELECT count(*) FROM meal_plans WHERE client_id = 'c1' AND pending_sync = 1")),
                 0);
        // The store also keeps the failure's text in its state.
        QCOMPARE(rig.store.state().error, QStringLiteral("disk I/O error"));
    }

    // A plan arriving at a patient arrives inactive, whatever its flag said as a template, so the
    // patient keeps one active plan; a plan already with that patient keeps its flag.
    void assigningKeepsOneActivePlan_data()
    {
        QTest::addColumn<QVariant>("from");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("activeAfter");
        QTest::newRow("active template") << QVariant() << true << false;
        QTest::newRow("inactive template") << QVariant() << false << false;
        QTest::newRow("active, same patient") << QVariant(QStringLiteral("p1")) << true << true;
        QTest::newRow("active, other patient") << QVariant(QStringLiteral("p2")) << true << false;
    }
    void assigningKeepsOneActivePlan()
    {
        QFETCH(QVariant, from);
        QFETCH(bool, active);
        QFETCH(bool, activeAfter);
        Rig rig;
        rig.plan(QStringLiteral("t"), from, active);
        // The patient's current plan is active unless the template is already that patient's plan,
        // so p1 starts with at most one active plan. In the same-patient row, t is the active one.
        rig.plan(QStringLiteral("current"), QStringLiteral("p1"),
                 from.isNull() || from != QStringLiteral("p1"));
        runTask(rig.store.loadMealPlans(kMe));

        runTask(rig.store.assignMealPlanToClient(QStringLiteral("t"), QStringLiteral("p1")));

        QCOMPARE(rig.db
                     .select(QStringLiteral(
                         "SELECT client_id, is_active, pending_sync FROM meal_plans WHERE id = 't'"))
                     .values,
                 (QList<QVariantList> { { QStringLiteral("p1"), activeAfter ? 1 : 0, 1 } }));
        // In every row the patient ends with exactly one active plan: t where it stays active,
        // otherwise the current plan.
        QCOMPARE(rig.count(QStringLiteral(
                     "SELECT count(*) FROM meal_plans WHERE client_id = 'p1' AND is_active = 1")),
                 1);
        // The store's own list must match the stored flag for t.
        for (const stores::MealPlan &plan : rig.store.state().mealPlans)
            if (plan.id == QLatin1String("t"))
                QCOMPARE(plan.isActive.value_or(false), activeAfter);
    }

    // A plan deleted (here or by a pull) while the dialog was open is assigned to nobody: every
    // patient's outcome is a failure, not a success that wrote nothing.
    void assigningAPlanThatIsGoneFailsForEveryone_data()
    {
        QTest::addColumn<bool>("tombstoned");
        QTest::newRow("deleted here") << true;
        QTest::newRow("gone from the database") << false;
    }
    void assigningAPlanThatIsGoneFailsForEveryone()
    {
        QFETCH(bool, tombstoned);
        Rig rig;
        rig.fullPlan(QStringLiteral("t"));
        // One row tombstones the plan through the store; the other removes the row outright, as a
        // pull would.
        if (tombstoned)
            runTask(rig.store.deleteMealPlan(QStringLiteral("t")));
        else
            rig.db.exec(QStringLiteral("DELETE FROM meal_plans WHERE id = 't'"));
        const QList<stores::AssignOutcome> outcomes = runTask(rig.store.assignMealPlanToClients(
            QStringLiteral("t"), { QStringLiteral("p1"), QStringLiteral("p2") }, kMe,
            QStringLiteral("Plan t")));
        // Each requested patient gets an outcome, even though nothing is written.
        QCOMPARE(outcomes.size(), 2);
        QVERIFY(!outcomes.at(0).succeeded() && !outcomes.at(1).succeeded());
        QCOMPARE(stores::summarize(outcomes), stores::AssignSummary::None);
        // The template has no client and no copy was made, so no plan belongs to any patient.
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM meal_plans WHERE client_id IS NOT NULL")), 0);
    }

    // The template goes to the first patient; the second's copy fails, the third's succeeds.
    void assigningToThreePatientsWhenTheSecondCopyFails()
    {
        Rig rig;
        rig.fullPlan(QStringLiteral("t"));
        // p1 already has an active plan, so the template it receives must stay inactive.
        rig.plan(QStringLiteral("old"), QStringLiteral("p1"), true);
        runTask(rig.store.loadMealPlans(kMe));
        runTask(rig.store.loadBacklogPlans(kMe));
        // Only the template counts as a backlog plan; the plan with a client does not.
        QCOMPARE(rig.store.state().backlogPlans.size(), 1);

        auto log = std::make_shared<StatementLog>();
        std::atomic<int> copies = 0;
        // The counter rises on every items insert, so only the first copy's item write throws.
        rig.db.database()->setStatementHook([log, &copies](const QString &sql) {
            log->seen << sql;
            // The first copy fails on its items, after its plan, days and meals were written.
            if (sql.startsWith(QLatin1String("INSERT INTO \"meal_items\"")) && copies++ == 0)
                throw db::DbError(QStringLiteral("database or disk is full"));
        });
        // p1 is listed twice; outcomes come once per distinct patient, in first-seen order, so
        // there are three.
        const QList<stores::AssignOutcome> outcomes = runTask(rig.store.assignMealPlanToClients(
            QStringLiteral("t"),
            { QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p1"), QStringLiteral("p3") }, kMe,
            QStringLiteral("Plan t")));
        rig.db.database()->setStatementHook({});

        QCOMPARE(outcomes.size(), 3);
        QCOMPARE(outcomes.at(0).clientId, QStringLiteral("p1"));
        QCOMPARE(outcomes.at(1).clientId, QStringLiteral("p2"));
        QCOMPARE(outcomes.at(2).clientId, QStringLiteral("p3"));
        // The first patient receives the template itself, so the first copy, p2's, is the one that
        // fails.
        QVERIFY(outcomes.at(0).succeeded() && !outcomes.at(1).succeeded() && outcomes.at(2).succeeded());
        QCOMPARE(stores::summarize(outcomes), stores::AssignSummary::Partial);

        // The template itself is now the first patient's, still inactive (its active plan stays).
        QCOMPARE(rig.db
                     .select(QStringLiteral(
                         "SELECT client_id, is_active, pending_sync FROM meal_plans WHERE id = 't'"))
                     .values,
                 (QList<QVariantList> { { QStringLiteral("p1"), 0, 1 } }));
        // The template now has a client and leaves the backlog.
        QVERIFY(rig.store.state().backlogPlans.isEmpty());
        // Nothing of the failed copy remains; the third patient has a whole one.
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM meal_plans WHERE client_id = 'p2'")), 0);
        const QString copy =
            rig.db.scalar(QStringLiteral("SELECT id FROM meal_plans WHERE client_id = 'p3'")).toString();
        QCOMPARE(
            rig.db.scalar(QStringLiteral("SELECT name FROM meal_plans WHERE id = ?"), { copy }).toString(),
            QStringLiteral("Plan t"));
        // Three day rows of the template, tombstone included, plus the two live days of p3's copy;
        // likewise 12 template items plus 4 copied ones.
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM meal_plan_days")), 3 + 2);
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM meal_items")), 12 + 4); // the live items only
        // The source tree was read once, for both copies.
        const QStringList dayReads =
            log->seen.filter(QRegularExpression(QStringLiteral("^SELECT \"id\", \"meal_plan_id\"")));
        QCOMPARE(dayReads.size(), 1);
        // The list is not reloaded by the store: the caller does it once.
        QCOMPARE(rig.store.state().mealPlans.size(), 2);
    }

    void bulkSummaries_data()
    {
        QTest::addColumn<QList<bool>>("results");
        QTest::addColumn<int>("summary");
        QTest::newRow("one") << QList<bool> { true } << int(stores::AssignSummary::All);
        QTest::newRow("all") << QList<bool> { true, true } << int(stores::AssignSummary::All);
        QTest::newRow("none") << QList<bool> { false, false } << int(stores::AssignSummary::None);
        QTest::newRow("partial") << QList<bool> { false, true } << int(stores::AssignSummary::Partial);
    }
    void bulkSummaries()
    {
        QFETCH(QList<bool>, results);
        QFETCH(int, summary);
        QList<stores::AssignOutcome> outcomes;
        // A null exception pointer marks a success and any stored exception a failure.
        for (bool ok : results)
            outcomes << stores::AssignOutcome { QStringLiteral("x"),
                                                ok ? nullptr
                                                   : std::make_exception_ptr(std::runtime_error("no")) };
        // Compared as int because the data column holds the summary as int; one success alone
        // counts as All.
        QCOMPARE(int(stores::summarize(outcomes)), summary);
    }

    // Each statement of the operation's transaction fails in turn; every time the tables (and the
    // given-up marks) are exactly as before.
    void aFailingStatementLeavesTheDataWhole_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("delete") << QStringLiteral("delete");
        QTest::newRow("copy") << QStringLiteral("copy");
    }
    void aFailingStatementLeavesTheDataWhole()
    {
        QFETCH(QString, operation);
        const auto run = [&](Rig &rig) {
            if (operation == QLatin1String("delete"))
                runTask(rig.store.deleteMealPlan(QStringLiteral("p")));
            else
                runTask(rig.store.copyMealPlan(QStringLiteral("p"), kMe, QStringLiteral("Copy"),
                                               QStringLiteral("c1")));
        };
        // A clean run counts the statements up to the commit (a copy's list reload follows it).
        int statements = 0;
        {
            Rig rig;
            rig.fullPlan(QStringLiteral("p"), QStringLiteral("c1"));
            const QList<QVariantList> before = rig.dump();
            auto log = std::make_shared<StatementLog>();
            hook(rig, log);
            run(rig);
            // Counts the statements up to and including COMMIT, so the loop below also fails the
            // COMMIT itself.
            statements = int(log->seen.indexOf(QStringLiteral("COMMIT"))) + 1;
            // A real operation runs more than five statements and changes the tables.
            QVERIFY(statements > 5);
            QVERIFY(rig.dump() != before);
        }
        // Each index gets a new Rig, so a failure at one index cannot affect the next.
        for (int i = 0; i < statements; ++i) {
            Rig rig;
            rig.fullPlan(QStringLiteral("p"), QStringLiteral("c1"));
            const QList<QVariantList> before = rig.dump();
            auto log = std::make_shared<StatementLog>();
            log->failAt = i;
            hook(rig, log);
            bool failed = false;
            try {
                run(rig);
            } catch (const db::DbError &) {
                failed = true;
            }
            // The hook is cleared before dumping, so the dump's own reads are not logged.
            rig.db.database()->setStatementHook({});
            QVERIFY2(failed, qPrintable(QStringLiteral("statement %1 did not fail the operation").arg(i)));
            // Whatever statement fails, every table and given-up mark must match the snapshot.
            QVERIFY2(rig.dump() == before,
                     qPrintable(QStringLiteral("statement %1: %2").arg(i).arg(log->seen.value(i))));
            // The store records an error for every failed run.
            QVERIFY(rig.store.state().error.has_value());
        }
    }

    // A bulk assignment with each statement of its copies failing in turn: a patient either has
    // a whole copy (and is reported as assigned) or nothing (and is reported as failed).
    void aFailingStatementInABulkAssignmentLeavesWholeCopiesOnly()
    {
        const QStringList patients { QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3") };
        int statements = 0;
        {
            Rig rig;
            rig.fullPlan(QStringLiteral("t"));
            auto log = std::make_shared<StatementLog>();
            hook(rig, log);
            runTask(
                rig.store.assignMealPlanToClients(QStringLiteral("t"), patients, kMe, QStringLiteral("T")));
            // Here every statement is counted, including any after the last commit, since any of
            // them could break a copy.
            statements = int(log->seen.size());
        }
        for (int i = 0; i < statements; ++i) {
            Rig rig;
            rig.fullPlan(QStringLiteral("t"));
            auto log = std::make_shared<StatementLog>();
            log->failAt = i;
            hook(rig, log);
            // A failure inside a bulk assignment is reported in the outcomes instead of being
            // thrown.
            const QList<stores::AssignOutcome> outcomes = runTask(
                rig.store.assignMealPlanToClients(QStringLiteral("t"), patients, kMe, QStringLiteral("T")));
            rig.db.database()->setStatementHook({});
            const QString where = QStringLiteral("statement %1: %2").arg(i).arg(log->seen.value(i));
            QCOMPARE(outcomes.size(), 3);
            // Every failed statement costs at least one patient their assignment.
            QVERIFY2(stores::summarize(outcomes) != stores::AssignSummary::All, qPrintable(where));
            // Index 0 is skipped: the first patient receives the template itself, so only later
            // patients have copies to check.
            for (qsizetype p = 1; p < outcomes.size(); ++p) {
                const QVariantList params { outcomes.at(p).clientId };
                const qint64 plans =
                    rig.count(QStringLiteral("SELECT count(*) FROM meal_plans WHERE client_id = ?"), params);
                const qint64 items =
                    rig.count(QStringLiteral("SELECT count(*) FROM meal_items WHERE meal_id IN (SELECT id "
                                             "FROM meals WHERE meal_plan_day_id IN "
                                             "(SELECT id FROM meal_plan_days WHERE meal_plan_id IN (SELECT "
                                             "id FROM meal_plans WHERE client_id = ?)))"),
                              params);
                QVERIFY2(plans == (outcomes.at(p).succeeded() ? 1 : 0), qPrintable(where));
                // A whole copy has exactly the 4 live items of fullPlan; a failed patient has no
                // plan and no items.
                QVERIFY2(items == (outcomes.at(p).succeeded() ? 4 : 0), qPrintable(where));
            }
        }
    }

    void deletingSharesOneTimestampAndReachesDeletedChildren()
    {
        Rig rig;
        rig.fullPlan(QStringLiteral("p"), QStringLiteral("c1"));
        runTask(rig.store.loadMealPlans(kMe));
        runTask(rig.store.loadMealPlanWithDetails(QStringLiteral("p")));
        // The clock moves 500 seconds past the seeded tombstones' 50, so rows already deleted can
        // be told apart if they keep their old time.
        rig.db.clock.advanceSeconds(500);
        runTask(rig.store.deleteMealPlan(QStringLiteral("p")));
        const qint64 now = rig.db.clock.nowSeconds();
        // One distinct row per table means every row, including those already tombstoned, now
        // carries the same new deleted_at and is pending.
        for (const char *table : { "meal_plans", "meal_plan_days", "meals", "meal_items" })
            QCOMPARE(rig.db
                         .select(QStringLiteral("SELECT DISTINCT deleted_at, pending_sync FROM %1")
                                     .arg(QLatin1String(table)))
                         .values,
                     (QList<QVariantList> { { now, 1 } }));
        // The child's given-up mark is re-armed with its count, not removed.
        QCOMPARE(rig.db.select(QStringLiteral("SELECT attempts, dead_at FROM sync_dead_letters")).values,
                 (QList<QVariantList> { { 3, QVariant() } }));
        QVERIFY(rig.store.state().mealPlans.isEmpty());
        // Deleting the loaded plan clears both the list and currentPlan.
        QVERIFY(!rig.store.state().currentPlan);
    }

    // Duplicating keeps the patient and the tree's live rows under new ids, inactive and without
    // the end date.
    void aCopyIsInactiveWithoutAnEndDate()
    {
        Rig rig;
        rig.fullPlan(QStringLiteral("p"), QStringLiteral("c1"));
        // The source is made active, so the copy's 0 shows that copies start inactive.
        rig.db.exec(QStringLiteral("UPDATE meal_plans SET is_active = 1"));
        const QString id = runTask(rig.store.copyMealPlan(
            QStringLiteral("p"), kMe, QStringLiteral("Plan p (copy)"), QStringLiteral("c1")));
        QVERIFY(id != QLatin1String("p"));
        QCOMPARE(rig.db
                     .select(QStringLiteral(
                                 "SELECT client_id, name, description, is_active, end_date, target_calories, "
                                 "water_target_ml, pending_sync, deleted_at FROM meal_plans WHERE id = ?"),
                             { id })
                     .values.first(),
                 (QVariantList { QStringLiteral("c1"), QStringLiteral("Plan p (copy)"),
                                 QStringLiteral("desc"), 0, QVariant(), 2000.0, 1500, 1, QVariant() }));
        rig.db.database()->setStatementHook({});
        std::optional<db::PlanTree> source =
            runTask(rig.db.local().localDb().loadPlanTree(QStringLiteral("p")));
        std::optional<db::PlanTree> copy = runTask(rig.db.local().localDb().loadPlanTree(id));
        // Only the 2 live days are copied, not the tombstoned third.
        QCOMPARE(copy->days.size(), 2);
        for (qsizetype d = 0; d < source->days.size(); ++d) {
            QCOMPARE(copy->days[d].day.order, source->days[d].day.order);
            QCOMPARE(copy->days[d].meals.size(), source->days[d].meals.size());
            for (qsizetype m = 0; m < source->days[d].meals.size(); ++m) {
                const auto &from = source->days[d].meals[m];
                const auto &to = copy->days[d].meals[m];
                QCOMPARE(to.meal.notes, from.meal.notes);
                QCOMPARE(to.items.size(), from.items.size());
                for (qsizetype i = 0; i < from.items.size(); ++i) {
                    // Every item gets a new id but keeps its values and is pending.
                    QVERIFY(to.items[i].item.id != from.items[i].item.id);
                    QCOMPARE(to.items[i].item.calories, from.items[i].item.calories);
                    QCOMPARE(to.items[i].item.quantity, from.items[i].item.quantity);
                    QCOMPARE(to.items[i].item.pendingSync, std::optional<bool>(true));
                }
            }
        }
        // Unlike a bulk assignment, a copy reloads the list, which now holds the source and the
        // copy.
        QCOMPARE(rig.store.state().mealPlans.size(), 2); // reloaded

        // A missing plan fails with its not-found message and writes nothing.
        QVERIFY_THROWS_EXCEPTION(
            db::DbError,
            runTask(rig.store.copyMealPlan(QStringLiteral("gone"), kMe, QStringLiteral("x"), std::nullopt)));
        // The error text names the missing id.
        QCOMPARE(rig.store.state().error, QStringLiteral("Meal plan gone not found"));
        // The failed copy wrote no plan.
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM meal_plans")), 2);
    }

    // The tree read costs the same number of statements for one day as for many, and an item whose
    // food is not stored locally comes without one.
    void theTreeReadIsSetBasedAndToleratesAMissingFood()
    {
        Rig rig;
        rig.food(QStringLiteral("food-1"), QStringLiteral("Oats"));
        rig.plan(QStringLiteral("small"), {});
        rig.day(QStringLiteral("s-d"), QStringLiteral("small"), 0);
        rig.meal(QStringLiteral("s-m"), QStringLiteral("s-d"), 0);
        rig.item(QStringLiteral("s-i0"), QStringLiteral("s-m"), QStringLiteral("food-1"), 0);
        // The second item points at a food id that has no row in foods.
        rig.item(QStringLiteral("s-i1"), QStringLiteral("s-m"), QStringLiteral("missing"), 1);
        // The big plan has many more rows than the small one.
        rig.fullPlan(QStringLiteral("big"));

        auto log = std::make_shared<StatementLog>();
        hook(rig, log);
        runTask(rig.store.loadMealPlanWithDetails(QStringLiteral("small")));
        const qsizetype small = log->seen.size();
        log->seen.clear();
        runTask(rig.store.loadMealPlanWithDetails(QStringLiteral("big")));
        // Both reads run the same number of statements, so the count does not grow with days,
        // meals or items.
        QCOMPARE(log->seen.size(), small);
        rig.db.database()->setStatementHook({});

        runTask(rig.store.loadMealPlanWithDetails(QStringLiteral("small")));
        const auto &items = rig.store.state().currentPlan->days.first().meals.first().items;
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).food->name, QStringLiteral("Oats"));
        // The item whose food is not stored comes back with no food rather than failing the read.
        QVERIFY(!items.at(1).food);
        // The small plan was seeded without an end date.
        QVERIFY(!rig.store.state().currentPlan->plan.endDate);

        // Loading an id with no plan clears currentPlan.
        runTask(rig.store.loadMealPlanWithDetails(QStringLiteral("nothing")));
        QVERIFY(!rig.store.state().currentPlan);
    }

    void createAndTemplatesList()
    {
        Rig rig;
        // created_at 10 for old; gone is created at 20 and tombstoned at 30, so it appears in no
        // list.
        rig.plan(QStringLiteral("old"), {}, false, {}, 10);
        rig.plan(QStringLiteral("gone"), {}, false, {}, 20, 30);
        stores::NewMealPlan plan;
        plan.professionalId = kMe;
        plan.clientId = QStringLiteral("c1");
        plan.name = QStringLiteral("New");
        plan.targetCalories = 1800.0;
        // Moving the clock makes the new plan's created_at later than old's.
        rig.db.clock.advanceSeconds(10);
        const QString id = runTask(rig.store.createMealPlan(plan));
        QCOMPARE(rig.store.state().mealPlans.size(), 2);
        // The list is newest first, so the new plan leads and gone is left out.
        QCOMPARE(rig.store.state().mealPlans.first().id, id);
        QCOMPARE(rig.store.state().mealPlans.first().isActive, std::optional<bool>(false));
        QCOMPARE(rig.count(QStringLiteral("SELECT pending_sync FROM meal_plans WHERE id = ?"), { id }), 1);
        runTask(rig.store.loadBacklogPlans(kMe));
        // Only old is a backlog plan: the new plan has a client and gone is deleted.
        QCOMPARE(rig.store.state().backlogPlans.size(), 1);
        QCOMPARE(rig.store.state().backlogPlans.first().id, QStringLiteral("old"));

        stores::MealPlanChanges changes;
        changes.name = QStringLiteral("Renamed");
        // An engaged but empty value, which the update writes as NULL, as the row check below
        // shows.
        changes.targetCalories = std::optional<double>();
        runTask(rig.store.updateMealPlan(id, changes));
        QCOMPARE(
            rig.db.select(QStringLiteral("SELECT name, target_calories FROM meal_plans WHERE id = ?"), { id })
                .values.first(),
            (QVariantList { QStringLiteral("Renamed"), QVariant() }));
        QCOMPARE(rig.store.state().mealPlans.first().name, QStringLiteral("Renamed"));
        QVERIFY(!rig.store.state().mealPlans.first().targetCalories);

        // reset() empties both lists.
        rig.store.reset();
        QVERIFY(rig.store.state().mealPlans.isEmpty() && rig.store.state().backlogPlans.isEmpty());
    }

    // A create or copy still writing when the user signs out must not bring the old lists back.
    void aWriteInFlightAtSignOutLeavesTheListsEmpty_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("create") << false;
        QTest::newRow("copy") << true;
    }
    void aWriteInFlightAtSignOutLeavesTheListsEmpty()
    {
        QFETCH(bool, copy);
        Rig rig;
        rig.plan(QStringLiteral("p"), QStringLiteral("c1"));
        stores::NewMealPlan plan;
        plan.professionalId = kMe;
        plan.name = QStringLiteral("New");
        // The database thread waits at the write's first statement until the user has signed out.
        auto gate = std::make_shared<QSemaphore>(0);
        // Only the first statement waits; exchange makes every later statement pass straight
        // through.
        auto held = std::make_shared<std::atomic<bool>>(false);
        rig.db.database()->setStatementHook([gate, held](const QString &) {
            if (!held->exchange(true))
                gate->acquire();
        });
        // The task starts the write, which then waits inside the hook while reset() runs on this
        // thread.
        QCoro::Task<QString> writing = copy
            ? rig.store.copyMealPlan(QStringLiteral("p"), kMe, QStringLiteral("Copy"), std::nullopt)
            : rig.store.createMealPlan(plan);
        rig.store.reset();
        // Lets the held statement go on once the lists have been reset.
        gate->release();
        runTask(std::move(writing));
        rig.db.database()->setStatementHook({});
        // Both the seeded plan and the new or copied one are in the table.
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM meal_plans")),
                 2); // the write itself went through
        // The write's end must not refill the list that reset() emptied.
        QVERIFY(rig.store.state().mealPlans.isEmpty());
    }

    // The builder's steps, lightly: each writes its row pending and mirrors it into currentPlan.
    void builderStepsMirrorIntoTheCurrentPlan()
    {
        Rig rig;
        rig.food(QStringLiteral("food-1"), QStringLiteral("Oats"));
        rig.plan(QStringLiteral("p"), {});
        runTask(rig.store.loadMealPlanWithDetails(QStringLiteral("p")));
        const QString day = runTask(rig.store.addDay(QStringLiteral("p"), QStringLiteral("monday"), 0));
        // The meal is added without notes.
        const QString meal = runTask(rig.store.addMeal(day, QStringLiteral("breakfast"), std::nullopt, 0));
        stores::NewMealItem newItem;
        newItem.mealId = meal;
        newItem.foodId = QStringLiteral("food-1");
        newItem.quantity = 50;
        newItem.calories = 60;
        // The item is given only quantity and calories; everything else is left unset.
        const QString item = runTask(rig.store.addMealItem(newItem));
        QCOMPARE(
            rig.db
                .select(QStringLiteral("SELECT serving_size, serving_unit, calories, protein, pending_sync "
                                       "FROM meal_items WHERE id = ?"),
                        { item })
                .values.first(),
            (QVariantList { 0.0, QStringLiteral("g"), 60.0, 0.0, 1 }));
        const db::PlanTree &tree = *rig.store.state().currentPlan;
        const auto &shown = tree.days.first().meals.first().items.first();
        QCOMPARE(shown.item.calories, std::optional<double>(60));
        // The mirrored item in currentPlan keeps protein unset while the table holds 0.0.
        QVERIFY(!shown.item.protein); // given as nothing
        QCOMPARE(shown.food->name, QStringLiteral("Oats"));
        QVERIFY(!tree.days.first().meals.first().meal.notes);

        stores::MealItemChanges changes;
        changes.quantity = 75;
        // An engaged but empty value, which this update stores as 0.0 for fat, as the row check
        // below shows.
        changes.fat = std::optional<double>();
        runTask(rig.store.updateMealItem(item, changes));
        QCOMPARE(rig.db.select(QStringLiteral("SELECT quantity, fat FROM meal_items WHERE id = ?"), { item })
                     .values.first(),
                 (QVariantList { 75.0, 0.0 }));
        // The changed quantity is mirrored into currentPlan as well as written.
        QCOMPARE(rig.store.state().currentPlan->days.first().meals.first().items.first().item.quantity,
                 std::optional<double>(75));

        runTask(rig.store.deleteDay(day));
        // Deleting the day removes it from currentPlan.
        QVERIFY(rig.store.state().currentPlan->days.isEmpty());
        // The day's one meal and one item are tombstoned with it.
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM meal_items WHERE deleted_at IS NOT NULL")),
                 1);
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM meals WHERE deleted_at IS NOT NULL")), 1);
    }
};

// Runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstMealPlanStore)
#include "tst_meal_plan_store.moc"
