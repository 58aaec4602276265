/*
 * Tests the local record layer against a fresh temporary database in each test. The record
 * descriptors are checked against the live schema, and typed records go through insert, read,
 * update and remove. Constraints are probed with raw SQL, a meal plan tree is assembled from its
 * linked tables, and transactions must roll back and stay usable when the work fails. runTask
 * drives each returned task to completion and passes its DbError on to the test.
 */
#include "support/temp_database.h"

#include <QTest>

using namespace menvo;
using menvo::test::runTask;
using menvo::test::TempDatabase;

class TestRecords : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempDatabase> db;

private Q_SLOTS:
    // Runs before each test function, so every test starts from a newly initialized schema with no
    // rows; a failed initialize stops the test before any query runs.
    void init()
    {
        db = std::make_unique<TempDatabase>();
        QVERIFY(db->initialize());
    }
    // Releasing the database after each test means no rows, statement hooks or open transactions
    // carry over into the next init.
    void cleanup() { db.reset(); }

    void everyRecordMatchesItsTable()
    {
        // The drift check compares against these lists, so they must be exactly the live columns
        // (in any order: a migrated install has its late columns at the end).
        for (const db::TableDescriptor *table : db::recordTables()) {
            QStringList declared = table->columnNames(), live = db->columnsOf(table->table);
            // Both sides are sorted before comparing, so a missing, extra, duplicated or renamed
            // column still fails.
            declared.sort();
            live.sort();
            QCOMPARE(declared, live);
        }
    }

    void insertFillsDefaultsAndReadsBackTyped()
    {
        // localDb is the typed record API; every record call below goes through it rather than
        // through raw SQL.
        auto &records = db->local().localDb();
        db::MealPlans plan;
        plan.id = db::newId();
        plan.professionalId = QStringLiteral("pro");
        plan.name = QStringLiteral("Cut");
        plan.targetCalories = 1850.5;
        plan.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000999, QTimeZone::utc()); // rounds down
        runTask(records.insert(plan));

        const std::optional<db::MealPlans> read = runTask(records.get<db::MealPlans>(*plan.id));
        QVERIFY(read);
        // The 999 ms given at insert are gone, so the stored time keeps whole seconds and
        // truncates instead of rounding up to 1700000001.
        QCOMPARE(read->createdAt->toSecsSinceEpoch(), 1700000000);
        // updatedAt was never set on the plan, so insert stamped it from the test clock; the
        // comparison is in seconds to match that.
        QCOMPARE(read->updatedAt->toSecsSinceEpoch(), db->clock.nowSeconds()); // filled with the current time
        QCOMPARE(read->isActive, std::optional<bool>(false)); // SQL default, as a boolean
        QCOMPARE(read->targetCalories, std::optional<double>(1850.5));
        QCOMPARE(read->clientId, std::nullopt); // a plan without a patient
        QCOMPARE(read->endDate, std::nullopt); // open-ended
        QCOMPARE(read->pendingSync, std::optional<bool>(false));
        QCOMPARE(read->syncedAt, std::nullopt); // never confirmed by the server

        // Only the columns listed are written: end_date takes its new value and description is
        // cleared, and update reports one affected row.
        db::MealPlans changed = *read;
        changed.endDate = QStringLiteral("2026-06-30");
        changed.description.reset();
        QCOMPARE(
            runTask(records.update(changed, { QStringLiteral("end_date"), QStringLiteral("description") })),
            1);
        QCOMPARE(runTask(records.get<db::MealPlans>(*plan.id))->endDate,
                 std::optional<QString>(QStringLiteral("2026-06-30")));
        // A column name the table lacks makes update throw DbError instead of being skipped.
        QVERIFY_THROWS_EXCEPTION(db::DbError,
                                 runTask(records.update(changed, { QStringLiteral("no_such_column") })));

        // remove reports the number of deleted rows; afterwards get gives an empty optional rather
        // than throwing.
        QCOMPARE(runTask(records.remove<db::MealPlans>(*plan.id)), 1);
        QVERIFY(!runTask(records.get<db::MealPlans>(*plan.id)));
    }

    // Each row is one raw statement and whether the database should accept it; constraints runs it
    // after seeding link row 'a' for the same professional and patient.
    void constraints_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("accepted");
        // %1 is the row id and %2 the service type; professional and patient always equal those of
        // seeded row 'a'.
        const QString pc =
            QStringLiteral("INSERT INTO professional_clients (id, professional_id, client_id, service_type, "
                           "invited_at) VALUES ('%1', 'pro', 'pat', '%2', 1)");
        QTest::newRow("same patient, other service")
            << pc.arg(QStringLiteral("b"), QStringLiteral("training")) << true;
        // Rejection here needs row 'a', whose service_type is left unset, to end up with
        // nutrition, so this row also depends on that column default.
        QTest::newRow("same three values")
            << pc.arg(QStringLiteral("b"), QStringLiteral("nutrition")) << false;
        QTest::newRow("sex outside the two values") << QStringLiteral(
            "INSERT INTO profiles (id, email, role, sex, created_at) VALUES ('x', 'e', 'client', 'other', 1)")
                                                    << false;
        QTest::newRow("unknown role") << QStringLiteral(
            "INSERT INTO profiles (id, email, role, created_at) VALUES ('x', 'e', 'coach', 1)")
                                      << false;
        // Changes the seeded row; accepted means the local schema places no limit on goal values.
        QTest::newRow("goal is the server's check")
            << QStringLiteral("UPDATE professional_clients SET goal = 'bulk' WHERE id = 'a'") << true;
    }
    void constraints()
    {
        QFETCH(QString, sql);
        QFETCH(bool, accepted);
        // The seed goes in before the probed statement, so the duplicate case has a row to collide
        // with and the update case a row to change.
        db->exec(
            QStringLiteral("INSERT INTO professional_clients (id, professional_id, client_id, invited_at) "
                           "VALUES ('a', 'pro', 'pat', 1)"));
        // Only a DbError counts as a rejection; any other exception escapes and fails the test.
        bool ok = true;
        try {
            db->exec(sql);
        } catch (const db::DbError &) {
            ok = false;
        }
        QCOMPARE(ok, accepted);
    }

    void planTreeFollowsTheRelations()
    {
        auto &records = db->local().localDb();
        db->exec(QStringLiteral("INSERT INTO foods (id, name, calories) VALUES ('oats', 'Oats', 389)"));
        db->exec(QStringLiteral("INSERT INTO meal_plans (id, professional_id, name, created_at, updated_at) "
                                "VALUES ('p', 'pro', 'Plan', 1, 1)"));
        // "order" is quoted because ORDER is an SQL keyword; the placeholders are bound from the
        // list given to exec.
        const QString day =
            QStringLiteral("INSERT INTO meal_plan_days (id, meal_plan_id, day_name, \"order\", deleted_at) "
                           "VALUES (?, 'p', ?, ?, ?)");
        // Inserted before Monday but with order 1, so the tree must sort days by their order
        // column, not by insertion.
        db->exec(day, { QStringLiteral("d2"), QStringLiteral("Tuesday"), 1, QVariant() });
        db->exec(day, { QStringLiteral("d1"), QStringLiteral("Monday"), 0, QVariant() });
        // A deleted_at value makes this day a tombstone.
        db->exec(day, { QStringLiteral("dx"), QStringLiteral("Removed"), 2, 99 });
        db->exec(QStringLiteral("INSERT INTO meals (id, meal_plan_day_id, meal_type, \"order\") VALUES "
                                "('m1', 'd1', 'breakfast', 0), ('m2', 'd1', 'lunch', 1)"));
        // i1 has order 0 but is inserted second, and points at a food id that foods does not hold.
        db->exec(QStringLiteral("INSERT INTO meal_items (id, meal_id, food_id, quantity, \"order\") VALUES "
                                "('i2', 'm1', 'oats', 2, 1), ('i1', 'm1', 'missing', 1, 0)"));

        const std::optional<db::PlanTree> tree = runTask(records.loadPlanTree(QStringLiteral("p")));
        QVERIFY(tree);
        QCOMPARE(tree->days.size(), 2); // the tombstoned day is hidden
        QCOMPARE(*tree->days.at(0).day.dayName, QStringLiteral("Monday"));
        QCOMPARE(tree->days.at(0).meals.size(), 2);
        const auto &items = tree->days.at(0).meals.at(0).items;
        QCOMPARE(items.size(), 2);
        // Items sort by order, so i1 comes first although it was inserted after i2.
        QCOMPARE(*items.at(0).item.id, QStringLiteral("i1"));
        QVERIFY(!items.at(0).food); // an item whose food is not mirrored
        QCOMPARE(*items.at(1).food->name, QStringLiteral("Oats"));
        // Tuesday has no meals, which gives an empty meal list rather than dropping the day.
        QVERIFY(tree->days.at(1).meals.isEmpty());

        // Passing true includes tombstoned days, giving three; an unknown plan id gives no tree at
        // all.
        QCOMPARE(runTask(records.loadPlanTree(QStringLiteral("p"), true))->days.size(), 3);
        QVERIFY(!runTask(records.loadPlanTree(QStringLiteral("nope"))));
    }

    // The work inserts and then throws, so transaction must undo the insert and let the work's
    // DbError reach the caller.
    void transactionRollsBackOnError()
    {
        auto database = db->database();
        auto work = [](db::Connection &c) {
            c.execute(QStringLiteral("INSERT INTO foods (id, name) VALUES ('kept?', 'x')"));
            throw db::DbError(QStringLiteral("stop"));
        };
        QVERIFY_THROWS_EXCEPTION(db::DbError, runTask(database->transaction(std::move(work))));
        QCOMPARE(db->scalar(QStringLiteral("SELECT COUNT(*) FROM foods")).toInt(), 0);
    }

    // Refusing ROLLBACK covers the case where cleanup itself fails after the work has already
    // failed.
    void transactionWhoseRollbackFailsIsNotLeftOpen()
    {
        auto database = db->database();
        // The hook sees each statement's text before it runs; only the exact text ROLLBACK is
        // refused.
        database->setStatementHook([](const QString &sql) {
            if (sql == QLatin1String("ROLLBACK"))
                throw db::DbError(QStringLiteral("rollback refused"));
        });
        auto work = [](db::Connection &c) {
            c.execute(QStringLiteral("INSERT INTO foods (id, name) VALUES ('kept?', 'x')"));
            throw db::DbError(QStringLiteral("stop"));
        };
        QString thrown;
        try {
            runTask(database->transaction(std::move(work)));
        } catch (const db::DbError &e) {
            thrown = QString::fromUtf8(e.what());
        }
        QCOMPARE(thrown, QStringLiteral("stop")); // the failure of the work, not of its rollback
        // The hook is cleared so the count and the next transaction below run normally.
        database->setStatementHook({});

        // Still inside the transaction, this connection would see its own uncommitted row, and
        // the next transaction could not begin.
        QCOMPARE(db->scalar(QStringLiteral("SELECT COUNT(*) FROM foods")).toInt(), 0);
        auto next = [](db::Connection &c) {
            c.execute(QStringLiteral("INSERT INTO foods (id, name) VALUES ('f', 'y')"));
        };
        // This transaction can begin and commit only if the first one was closed despite its
        // refused rollback.
        runTask(database->transaction(std::move(next)));
        // The handle is released before reopening, so the final count comes from a new connection
        // that sees only committed data: the single row 'f'.
        database.reset();
        db->reopen();
        QCOMPARE(db->scalar(QStringLiteral("SELECT COUNT(*) FROM foods")).toInt(), 1);
    }

    void valuesAreAlwaysBound()
    {
        // The quote and semicolon would end the literal and drop the table if this text were
        // spliced into SQL.
        const QString hostile = QStringLiteral("x'); DROP TABLE foods; --");
        db->exec(QStringLiteral("INSERT INTO foods (id, name) VALUES (?, ?)"), { hostile, hostile });
        // Reading it back by the same string as key proves it was stored as plain data and that
        // foods still exists.
        QCOMPARE(*runTask(db->local().localDb().get<db::Foods>(hostile))->name, hostile);
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
