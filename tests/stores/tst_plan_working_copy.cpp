// The builder's working copy without widgets: scaling and sums, naming new days and meals, moves
// and their selection, loading a stored plan, validation, the write a save makes (only what
// changed), and that write applied to a real local database in one transaction.

#include "db/db_error.h"
#include "i18n/translator.h"
#include "stores/plan_working_copy.h"
#include "support/run_task.h"
#include "support/temp_database.h"

#include <QTest>
#include <memory>

using namespace menvo;
using namespace menvo::stores;
using test::runTask;

// Registers Macros with the meta-type system so QTest::addColumn<Macros> and QFETCH can carry it
// through the data rows of scaling_data.
Q_DECLARE_METATYPE(menvo::stores::Macros)

namespace {

// Professional id passed to every planWrite call and stored in the stored plan's professionalId;
// newPlans checks that a new plan's row carries it.
const QString kMe = QStringLiteral("me");

// Builds a Food whose macros are given for one serving of `serving` units (grams unless a unit is
// passed), named "Food " followed by the id.
Food food(const QString &id, double serving, double kcal, double protein, double carbs, double fat,
          const QString &unit = QStringLiteral("g"))
{
    Food f;
    f.id = id;
    f.name = QStringLiteral("Food ") + id;
    f.servingSize = serving;
    f.servingUnit = unit;
    f.calories = kcal;
    f.protein = protein;
    f.carbs = carbs;
    f.fat = fat;
    return f;
}

// A stored plan: two days (monday, tuesday), monday with breakfast (two items) and lunch.
db::PlanTree storedPlan()
{
    db::PlanTree tree;
    tree.plan.id = QStringLiteral("p");
    tree.plan.professionalId = kMe;
    tree.plan.clientId = QStringLiteral("c1");
    tree.plan.name = QStringLiteral("Plan");
    tree.plan.isActive = true;
    tree.plan.targetCalories = 2000;
    tree.plan.waterTargetMl = 2500;
    // Every day belongs to plan "p"; `order` is the position the working copy is expected to keep
    // in step with the list index.
    const auto day = [](const QString &id, const QString &name, qint64 order) {
        db::PlanTree::Day d;
        d.day.id = id;
        d.day.mealPlanId = QStringLiteral("p");
        d.day.dayName = name;
        d.day.order = order;
        return d;
    };
    const auto meal = [](const QString &id, const QString &type, qint64 order) {
        db::PlanTree::Meal m;
        m.meal.id = id;
        m.meal.mealType = type;
        m.meal.order = order;
        return m;
    };
    // Stores the item the way a saved plan holds it: the food's macros scaled by quantity over
    // serving size, plus the food itself attached.
    const auto item = [](const QString &id, const Food &f, double quantity, qint64 order) {
        db::PlanTree::Item i;
        i.item.id = id;
        i.item.foodId = f.id;
        i.item.quantity = quantity;
        i.item.servingSize = f.servingSize;
        i.item.servingUnit = f.servingUnit;
        // For oats, 150 of a 100 g serving gives a ratio of 1.5: 300 kcal, 15 protein, 30 carbs
        // and 7.5 fat. For milk, 2 of a 1 cup serving gives 120 kcal. The serving size must be
        // non-zero, and food() always sets it.
        const double ratio = quantity / *f.servingSize;
        i.item.calories = *f.calories * ratio;
        i.item.protein = *f.protein * ratio;
        i.item.carbs = *f.carbs * ratio;
        i.item.fat = *f.fat * ratio;
        i.item.order = order;
        // Keeping the joined food lets fromPlan show its name; loadsAStoredPlan resets it to get
        // the lost-food case.
        i.food = f;
        return i;
    };
    db::PlanTree::Day monday = day(QStringLiteral("d1"), QStringLiteral("monday"), 0);
    db::PlanTree::Meal breakfast = meal(QStringLiteral("m1"), QStringLiteral("breakfast"), 0);
    breakfast.items << item(QStringLiteral("i1"), food(QStringLiteral("oats"), 100, 200, 10, 20, 5), 150, 0);
    breakfast.items << item(QStringLiteral("i2"),
                            food(QStringLiteral("milk"), 1, 60, 3, 5, 3, QStringLiteral("cup")), 2, 1);
    monday.meals << breakfast << meal(QStringLiteral("m2"), QStringLiteral("lunch"), 1);
    // Tuesday has no meals, so removals and moves can act on an empty day.
    tree.days << monday << day(QStringLiteral("d2"), QStringLiteral("tuesday"), 1);
    return tree;
}

// Day names in list order, so tests can check which weekday each new day was given.
QStringList dayNames(const PlanWorkingCopy &copy)
{
    QStringList names;
    for (const WorkingDay &day : copy.days)
        names << day.dayName;
    return names;
}

} // namespace

class TstPlanWorkingCopy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function, so any text the code under test translates compares against
    // the English strings here.
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    void scaling_data()
    {
        QTest::addColumn<Macros>("perServing");
        QTest::addColumn<QVariant>("quantity");
        QTest::addColumn<QVariant>("serving");
        QTest::addColumn<Macros>("expected");
        const Macros oats { 200, 10, 20, 5 };
        // The ratio is 1.505. 200 becomes 301 and 10 becomes 15.05, kept to one decimal as 15.1.
        // 20 becomes 30.1, and 5 becomes 7.525, which is kept as 7.5.
        QTest::newRow("150,5 of 100 g")
            << oats << QVariant(150.5) << QVariant(100.0) << Macros { 301, 15.1, 30.1, 7.5 };
        // A missing or zero serving size cannot be divided by, so the per-serving values are
        // returned unscaled.
        QTest::newRow("no serving size: as is") << oats << QVariant(300.0) << QVariant() << oats;
        QTest::newRow("zero serving size: as is") << oats << QVariant(300.0) << QVariant(0.0) << oats;
        // A missing quantity counts as exactly one serving.
        QTest::newRow("no quantity: one serving") << oats << QVariant() << QVariant(100.0) << oats;
        // At a ratio of 0.5, calories 2.5 become 3 and protein 0.25 becomes 0.3. Carbs 0.125 go
        // down to 0.1 and fat 0.025 to 0.0.
        QTest::newRow("halves round up") << Macros { 5, 0.5, 0.25, 0.05 } << QVariant(50.0) << QVariant(100.0)
                                         << Macros { 3, 0.3, 0.1, 0.0 };
        QTest::newRow("zero quantity") << oats << QVariant(0.0) << QVariant(100.0) << Macros {};
    }
    void scaling()
    {
        QFETCH(Macros, perServing);
        QFETCH(QVariant, quantity);
        QFETCH(QVariant, serving);
        QFETCH(Macros, expected);
        // An invalid QVariant in a row stands for an absent value, so it is passed on as nullopt.
        const auto opt = [](const QVariant &v) {
            return v.isValid() ? std::optional(v.toDouble()) : std::nullopt;
        };
        QCOMPARE(scaleItemMacros(perServing, opt(quantity), opt(serving)), expected);
    }

    // Grams are rounded to one decimal after each addition, so 0.1 added thrice is 0.3.
    void sums()
    {
        // An empty list sums to all-zero macros.
        QCOMPARE(sumMacros({}), Macros {});
        // Calories 100 + 50 + 1 = 151. For carbs, 0.1 + 0.2 = 0.3, then adding 0.04 gives 0.34,
        // which is rounded back to 0.3.
        QCOMPARE(sumMacros({ { 100, 0.1, 0.1, 0.1 }, { 50, 0.1, 0.2, 0.1 }, { 1, 0.1, 0.04, 0.1 } }),
                 (Macros { 151, 0.3, 0.3, 0.3 }));
    }

    void namesForNewDaysAndMeals()
    {
        PlanWorkingCopy copy = PlanWorkingCopy::newPlan();
        // addDay returns the index of the appended day. On an empty plan the seven calls give
        // indices 0 to 6 and fill the week from monday.
        for (int i = 0; i < 7; ++i)
            QCOMPARE(copy.addDay(1000), i);
        QCOMPARE(dayNames(copy).first(), QStringLiteral("monday"));
        QCOMPARE(dayNames(copy).last(), QStringLiteral("sunday"));
        copy.days[2].dayName = QStringLiteral("monday"); // wednesday is now free
        // The new day takes the first weekday that no existing day uses.
        copy.addDay(1000);
        QCOMPARE(copy.days.last().dayName, QStringLiteral("wednesday"));
        copy.addDay(1000); // all seven used: weekdays[8 mod 7]
        QCOMPARE(copy.days.last().dayName, QStringLiteral("tuesday"));
        // With eight days already in the list, the ninth gets order 8, which is its index.
        QCOMPARE(copy.days.last().order, 8);
        // New ids are local ids: "local-", then the number passed to addDay, then seven lowercase
        // letters or digits.
        QVERIFY(isLocalId(copy.days.last().id));
        QVERIFY(QRegularExpression(QStringLiteral("^local-1000-[0-9a-z]{7}$"))
                    .match(copy.days.last().id)
                    .hasMatch());

        // After breakfast and lunch are taken, the next meal gets the first unused type in the
        // list, which is morning_snack.
        copy.addMeal(0, 1);
        copy.days[0].meals[0].mealType = QStringLiteral("breakfast");
        copy.addMeal(0, 1);
        copy.days[0].meals[1].mealType = QStringLiteral("lunch");
        copy.addMeal(0, 1);
        QCOMPARE(copy.days[0].meals[2].mealType, QStringLiteral("morning_snack"));
        // These three calls use up the remaining meal types.
        for (int i = 0; i < 3; ++i)
            copy.addMeal(0, 1);
        copy.addMeal(0, 1); // six types used: types[6 mod 6]
        QCOMPARE(copy.days[0].meals.last().mealType, QStringLiteral("breakfast"));
        // The meal's order equals its index, 6, as the seventh meal of the day.
        QCOMPARE(copy.days[0].meals.last().order, 6);
    }

    // `after` is where the selected day ends up. Moving index 2 to 0 pushes the day at index 1
    // down to 2. Moving 0 to 3 pulls the day at index 2 up to 1. A selection outside the moved
    // range stays where it is.
    void moves_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("after");
        QTest::newRow("third to first, second selected") << 2 << 0 << 1 << 2;
        QTest::newRow("the moved day stays selected") << 2 << 0 << 2 << 0;
        QTest::newRow("down past the selection") << 0 << 3 << 2 << 1;
        QTest::newRow("selection beyond the move") << 0 << 1 << 4 << 4;
        QTest::newRow("selection before the move") << 3 << 4 << 1 << 1;
    }
    void moves()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, selected);
        QFETCH(int, after);
        // A new plan starts with no days, so the five addDay calls give indices 0 to 4.
        PlanWorkingCopy copy = PlanWorkingCopy::newPlan();
        for (int i = 0; i < 5; ++i)
            copy.addDay(1);
        // The selection is followed by id, because its index can shift during the move.
        const QString selectedDay = copy.days.at(selected).id;
        const QString movedName = copy.days.at(from).dayName;
        const DayMove move = copy.moveDay(from, to, selected);
        QCOMPARE(move.selected, after);
        QCOMPARE(copy.days.at(after).id, selectedDay);
        QCOMPARE(move.dayName, movedName);
        // position is the destination counted from one, and total is the number of days; both feed
        // the announcement of the move.
        QCOMPARE(move.position, to + 1);
        QCOMPARE(move.total, 5);
        // After the move, every day's order is renumbered to match its list index.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(copy.days.at(i).order, i);
    }

    void removalsRenumberAndKeepASelection()
    {
        PlanWorkingCopy copy = PlanWorkingCopy::fromPlan(storedPlan(), QStringLiteral("en"));
        // Removing oats leaves milk, and its order is renumbered from 1 to 0.
        copy.removeItem(0, 0, 0);
        QCOMPARE(copy.days[0].meals[0].items.size(), 1);
        QCOMPARE(copy.days[0].meals[0].items[0].order, 0);
        // With breakfast gone, lunch moves to the front and takes order 0.
        copy.removeMeal(0, 0);
        QCOMPARE(copy.days[0].meals[0].mealType, QStringLiteral("lunch"));
        QCOMPARE(copy.days[0].meals[0].order, 0);
        // removeDay returns the new selection. Removing monday while tuesday (index 1) is selected
        // moves the selection down to 0, where tuesday now is.
        QCOMPARE(copy.removeDay(0, 1), 0);
        QCOMPARE(copy.days[0].order, 0);
        // Removing the only day still returns 0, even though the list is now empty.
        QCOMPARE(copy.removeDay(0, 0), 0);
        QVERIFY(copy.days.isEmpty());
    }

    // Per-serving values come back from the stored amounts; a zero quantity takes the food's.
    void loadsAStoredPlan()
    {
        db::PlanTree tree = storedPlan();
        // A copy of oats saved with quantity, calories and protein at zero. Its carbs and fat are
        // left at the stored values.
        db::PlanTree::Item zero = tree.days[0].meals[0].items[0];
        zero.item.id = QStringLiteral("i0");
        zero.item.quantity = 0.0;
        zero.item.calories = 0.0;
        zero.item.protein = 0.0;
        tree.days[0].meals[0].items << zero;
        // Another copy of oats that has lost its food and serving unit, as a row whose food is
        // gone would arrive.
        db::PlanTree::Item lost = tree.days[0].meals[0].items[0];
        lost.item.id = QStringLiteral("i9");
        lost.item.servingUnit.reset();
        lost.food.reset();
        tree.days[0].meals[0].items << lost;

        const PlanWorkingCopy copy = PlanWorkingCopy::fromPlan(tree, QStringLiteral("en"));
        QCOMPARE(copy.fields.name, QStringLiteral("Plan"));
        QCOMPARE(copy.fields.calories, QStringLiteral("2000"));
        QCOMPARE(copy.fields.water, QStringLiteral("2500"));
        // The tree sets no protein target, so the field loads as blank text.
        QCOMPARE(copy.fields.protein, QString());
        QVERIFY(copy.fields.active);
        const QList<WorkingItem> &items = copy.days[0].meals[0].items;
        QCOMPARE(items[0].quantity, QStringLiteral("150"));
        // The per-serving values are recovered by dividing the stored amounts by the ratio: 300
        // kcal / 1.5 = 200, and so on.
        QCOMPARE(items[0].perServing, (Macros { 200, 10, 20, 5 }));
        QCOMPARE(PlanWorkingCopy::itemMacros(items[0]), (Macros { 300, 15, 30, 7.5 }));
        QCOMPARE(items[1].servingUnit, QStringLiteral("cup"));
        // A zero quantity cannot be divided back, so the per-serving values come from the attached
        // food.
        QCOMPARE(items[2].perServing, (Macros { 200, 10, 20, 5 }));
        QCOMPARE(items[3].foodName, QStringLiteral("Unknown food"));
        // Without a stored unit the item falls back to grams.
        QCOMPARE(items[3].servingUnit, QStringLiteral("g"));
        // Quantities as loaded are kept per item id. itemQuantities shows that an amount equal to
        // its baseline is not checked against the limit.
        QCOMPARE(copy.baselineQuantities.value(QStringLiteral("i1")), QStringLiteral("150"));
        // Oats 300 + milk 120 + the zero item 0 + the lost item 300. The lost item keeps its
        // serving size of 100 and its quantity of 150, so it scales like oats.
        QCOMPARE(copy.dayTotals(0).calories, 300 + 120 + 0 + 300);
    }

    void validation_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("messageKey");
        QTest::addColumn<QVariant>("min");
        // A blank optional field gives no error. The key of a field without an error reads as
        // empty.
        QTest::newRow("blank is fine") << "calories"
                                       << ""
                                       << "" << QVariant();
        // A comma is read as the decimal separator, so 2000,5 is accepted.
        QTest::newRow("calories in range") << "calories"
                                           << "2000,5"
                                           << "" << QVariant();
        // Range errors carry their bounds in `values`. The rows check only "min": 0 for calories
        // and protein, and 1 for water.
        QTest::newRow("calories too high") << "calories"
                                           << "10001"
                                           << "errors.numberBetween" << QVariant(0.0);
        // A comma followed by exactly three digits is refused as ambiguous, whatever the range.
        QTest::newRow("calories 2,000") << "calories"
                                        << "2,000"
                                        << "mealPlan.thousandsAmbiguous" << QVariant();
        QTest::newRow("protein not a number") << "protein"
                                              << "abc"
                                              << "errors.numberBetween" << QVariant(0.0);
        // Water refuses a fractional amount with the range error, and its minimum is 1.
        QTest::newRow("water 2500.5") << "water"
                                      << "2500.5"
                                      << "errors.numberBetween" << QVariant(1.0);
        QTest::newRow("water 0") << "water"
                                 << "0"
                                 << "errors.numberBetween" << QVariant(1.0);
        // A dot followed by three digits is ambiguous in the same way as a comma.
        QTest::newRow("water 2.000") << "water"
                                     << "2.000"
                                     << "mealPlan.thousandsAmbiguous" << QVariant();
        QTest::newRow("water 2500") << "water"
                                    << "2500"
                                    << "" << QVariant();
        // A day past the end of the month is refused rather than rolled over into March.
        QTest::newRow("end date rolls over") << "endDate"
                                             << "2024-02-30"
                                             << "mealPlan.endsOnInvalid" << QVariant();
        // Month and day must have two digits each.
        QTest::newRow("end date short") << "endDate"
                                        << "2024-2-3"
                                        << "mealPlan.endsOnInvalid" << QVariant();
        // 2024 is a leap year, so February 29 is a valid end date.
        QTest::newRow("end date fine") << "endDate"
                                       << "2024-02-29"
                                       << "" << QVariant();
    }
    void validation()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, messageKey);
        QFETCH(QVariant, min);
        PlanWorkingCopy copy = PlanWorkingCopy::newPlan();
        // Any field name other than the three numeric ones selects the end date.
        QString *target = field == QLatin1String("calories") ? &copy.fields.calories
            : field == QLatin1String("protein")              ? &copy.fields.protein
            : field == QLatin1String("water")                ? &copy.fields.water
                                                             : &copy.fields.endDate;
        *target = text;
        const PlanValidation result = copy.validate();
        // QHash::value returns a default entry for a field without an error, whose messageKey is
        // empty.
        QCOMPARE(result.fields.value(field).messageKey, messageKey);
        QCOMPARE(result.ok(), messageKey.isEmpty());
        // The minimum is checked only for rows that give one.
        if (min.isValid())
            QCOMPARE(result.fields.value(field).values.value(QStringLiteral("min")), min);
    }

    // Blank and out-of-range amounts are errors, the first in plan order is named; a stored
    // amount from before the limit passes while it is left alone.
    void itemQuantities()
    {
        db::PlanTree tree = storedPlan();
        // An amount of 7500 is stored; the copy must load it without raising an error.
        tree.days[0].meals[0].items[0].item.quantity = 7500.0;
        PlanWorkingCopy copy = PlanWorkingCopy::fromPlan(tree, QStringLiteral("en"));
        QVERIFY(copy.validate().ok());
        // 7600 differs from the baseline, so the limit applies and it fails.
        copy.days[0].meals[0].items[0].quantity = QStringLiteral("7600");
        // Whitespace only counts as a blank amount, which is an error of its own.
        copy.days[0].meals[0].items[1].quantity = QStringLiteral(" ");
        copy.addMeal(1, 5);
        // The new item has a local id and no baseline, so its 6000 is checked against the limit.
        copy.addItem(1, 0, food(QStringLiteral("egg"), 50, 70, 6, 0, 5), QStringLiteral("en"), 5);
        copy.days[1].meals[0].items[0].quantity = QStringLiteral("6000");
        const PlanValidation result = copy.validate();
        // Errors are keyed by item id, one for each of the three bad amounts.
        QCOMPARE(result.items.size(), 3);
        // The first error in plan order is monday's first item (7600), not the blank one after it.
        QCOMPARE(result.firstItem->day, 0);
        QCOMPARE(result.firstItem->item, 0);
        QVERIFY(!result.firstItem->empty);
        QVERIFY(result.items.value(QStringLiteral("i2")).empty);
        QCOMPARE(result.items.value(copy.days[1].meals[0].items[0].id).day, 1);
        // Putting back the stored text "7500" passes again, and 5000 passes on the new item.
        copy.days[0].meals[0].items[0].quantity = QStringLiteral("7500");
        copy.days[0].meals[0].items[1].quantity = QStringLiteral("2");
        copy.days[1].meals[0].items[0].quantity = QStringLiteral("5000");
        QVERIFY(copy.validate().ok());
    }

    void writes_data()
    {
        QTest::addColumn<int>("edit");
        QTest::addColumn<int>("rows");
        // `rows` is what write.rowCount() must return after edit number `edit` in writes().
        QTest::newRow("unchanged: nothing") << 0 << 0;
        QTest::newRow("one quantity: one item") << 1 << 1;
        QTest::newRow("a renamed plan: its row") << 2 << 1;
        QTest::newRow("a deleted meal: one row") << 3 << 1;
        QTest::newRow("switched off: deactivation only") << 4 << 1;
        // Moving a day changes the order of both days, so two day rows are written.
        QTest::newRow("a day moved up: two days") << 5 << 2;
        // One row each for the day, its meal and its item.
        QTest::newRow("a new day with a meal and an item") << 6 << 3;
    }
    void writes()
    {
        QFETCH(int, edit);
        QFETCH(int, rows);
        const db::PlanTree tree = storedPlan();
        PlanWorkingCopy copy = PlanWorkingCopy::fromPlan(tree, QStringLiteral("en"));
        // The ids the copy was built from, taken before any edit; deletions are worked out from
        // this set.
        const QSet<QString> basedOn = copy.nodeIds();
        switch (edit) {
        case 1:
            // 200 of a 100 g oats serving gives a ratio of 2, so 400 kcal.
            copy.days[0].meals[0].items[0].quantity = QStringLiteral("200");
            break;
        case 2:
            // The name is trimmed before writing, and only the name column is listed as changed.
            copy.fields.name = QStringLiteral("  Renamed ");
            break;
        case 3:
            copy.removeMeal(0, 1);
            break;
        case 4:
            copy.fields.active = false;
            break;
        case 5:
            // moveDay(from, to, selected): tuesday moves to the front.
            copy.moveDay(1, 0, 0);
            break;
        case 6: {
            const int day = copy.addDay(1);
            copy.addMeal(day, 1);
            copy.addItem(day, 0, food(QStringLiteral("egg"), 50, 70, 6, 0, 5), QStringLiteral("en"), 1);
            break;
        }
        default:
            break;
        }
        // Filled by planWrite with the id written for each local id.
        QHash<QString, QString> ids;
        const PlanWrite write = planWrite(copy, tree, basedOn, kMe, &ids);
        QCOMPARE(write.rowCount(), rows);
        // A stored tree is passed in, so the write updates the plan instead of inserting it.
        QVERIFY(!write.isNew);
        switch (edit) {
        case 1:
            QCOMPARE(write.itemUpdates.first().quantity, 200.0);
            QCOMPARE(write.itemUpdates.first().calories, 400.0);
            break;
        case 2:
            QCOMPARE(write.changedPlanColumns, QStringList { QStringLiteral("name") });
            QCOMPARE(write.planRow.name, QStringLiteral("Renamed"));
            break;
        case 3:
            QCOMPARE(write.deletedMeals, QStringList { QStringLiteral("m2") });
            break;
        case 4:
            QCOMPARE(write.activate, std::optional<bool>(false));
            break;
        case 6:
            // The new rows are linked by their written ids, not by local ones.
            QCOMPARE(write.newItems.first().mealId, write.newMeals.first().id);
            QCOMPARE(write.newMeals.first().dayId, write.newDays.first().id);
            QCOMPARE(ids.value(copy.days.last().id), write.newDays.first().id);
            QVERIFY(!isLocalId(write.newDays.first().id));
            // 50 of a 50 g egg serving is a ratio of 1, so 70 kcal.
            QCOMPARE(write.newItems.first().calories, 70.0);
            break;
        default:
            break;
        }
    }

    // Deletions follow the ids the copy was made from: a day added elsewhere since survives, and
    // the patient is written only when the choice changed.
    void staleCopiesDeleteOnlyWhatTheyKnew()
    {
        db::PlanTree tree = storedPlan();
        PlanWorkingCopy copy = PlanWorkingCopy::fromPlan(tree, QStringLiteral("en"));
        const QSet<QString> basedOn = copy.nodeIds();
        // Stands for a day added on another device: it is in the current tree but not in basedOn.
        db::PlanTree::Day added = tree.days[1];
        added.day.id = QStringLiteral("d3");
        tree.days << added;
        // removeDay(day, selection) removes tuesday (d2).
        copy.removeDay(1, 0);
        const PlanWrite write = planWrite(copy, tree, basedOn, kMe);
        QCOMPARE(write.deletedDays, QStringList { QStringLiteral("d2") });
        // The patient choice is untouched, so client_id is not among the changed columns.
        QVERIFY(!write.changedPlanColumns.contains(QStringLiteral("client_id")));

        // The plan is active, so moving it to another patient also activates it for that patient.
        copy.fields.clientId = QStringLiteral("c2");
        const PlanWrite moved = planWrite(copy, tree, basedOn, kMe);
        QCOMPARE(moved.planRow.clientId, QStringLiteral("c2"));
        QCOMPARE(moved.activate, std::optional<bool>(true));
        QCOMPARE(moved.activateFor, QStringLiteral("c2"));

        // planWrite does not accept unreadable text and throws, so validate() must pass before a
        // write is built.
        copy.days[0].meals[0].items[0].quantity = QStringLiteral("x");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, planWrite(copy, tree, basedOn, kMe));
    }

    // A new plan is inserted inactive and activated last when a patient is chosen with the
    // switch on; a template is never active.
    void newPlans()
    {
        PlanWorkingCopy copy = PlanWorkingCopy::newPlan(QStringLiteral("c1"));
        copy.fields.name = QStringLiteral(" New ");
        copy.fields.active = true;
        copy.fields.water = QStringLiteral("2500");
        // With no stored tree and an empty id set, every row is an insert.
        const PlanWrite write = planWrite(copy, std::nullopt, {}, kMe);
        QVERIFY(write.isNew);
        QCOMPARE(write.planRow.isActive, false);
        QCOMPARE(write.planRow.name, QStringLiteral("New"));
        // The water text is parsed into the integer column.
        QCOMPARE(write.planRow.waterTargetMl, 2500);
        QCOMPARE(write.planRow.professionalId, kMe);
        QCOMPARE(write.activate, std::optional<bool>(true));
        copy.fields.clientId.clear();
        // Without a patient the optional activate stays unset.
        QVERIFY(!planWrite(copy, std::nullopt, {}, kMe).activate);
    }

    // Applied to the database: one transaction; a failure anywhere writes nothing; a row that
    // vanished meanwhile is not found instead of "saved".
    void appliesInOneTransaction()
    {
        test::TempDatabase db;
        QVERIFY(db.initialize());
        // An active plan for the same patient, which activating the new plan must switch off.
        db.exec(QStringLiteral("INSERT INTO meal_plans (id, professional_id, client_id, name, is_active, "
                               "created_at, updated_at, "
                               "synced_at, pending_sync) VALUES ('old', 'me', 'c1', 'Old', 1, 1, 1, 1, 0)"));
        PlanWorkingCopy copy = PlanWorkingCopy::newPlan(QStringLiteral("c1"));
        copy.fields.name = QStringLiteral("Week");
        copy.fields.active = true;
        // Two days, each with one meal holding one oats item. Day d is the d-th day added, so
        // addMeal(d, …) reaches it.
        for (int d = 0; d < 2; ++d) {
            copy.addDay(1);
            copy.addMeal(d, 1);
            copy.addItem(d, 0, food(QStringLiteral("oats"), 100, 200, 10, 20, 5), QStringLiteral("en"), 1);
        }
        const PlanWrite write = planWrite(copy, std::nullopt, {}, kMe);
        // Reads the first column of the query's single result as an int.
        const auto count = [&db](const char *sql) { return db.scalar(QString::fromLatin1(sql)).toInt(); };

        // The last statement fails: nothing of the plan stays.
        auto statements = std::make_shared<int>(0);
        // The counter lives in a shared_ptr so every copy of the hook shares it. Only the first
        // statement containing "is_active = 1" throws, so clearing the hook later is enough for a
        // clean run.
        db.database()->setStatementHook([statements](const QString &sql) {
            if (sql.contains(QLatin1String("is_active = 1")) && ++*statements == 1)
                throw db::DbError(QStringLiteral("disk I/O error"));
        });
        QVERIFY_THROWS_EXCEPTION(db::DbError, runTask(db.local().applyPlanWrite(write)));
        // The new plan, with its days, meals and items, was rolled back; only 'old' remains.
        QCOMPARE(count("SELECT COUNT(*) FROM meal_plans"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM meal_items"), 0);
        // The earlier deactivation of 'old' was rolled back too.
        QCOMPARE(count("SELECT is_active FROM meal_plans WHERE id = 'old'"), 1);

        db.database()->setStatementHook({});
        runTask(db.local().applyPlanWrite(write));
        QCOMPARE(count("SELECT COUNT(*) FROM meal_plan_days WHERE pending_sync = 1"), 2);
        // 200 calories per item is what the oats food gives for one 100 g serving.
        QCOMPARE(count("SELECT COUNT(*) FROM meal_items WHERE pending_sync = 1 AND calories = 200"), 2);
        // The old plan for the patient is deactivated and the new one active.
        QCOMPARE(count("SELECT is_active FROM meal_plans WHERE id = 'old'"), 0);
        QCOMPARE(db.scalar(QStringLiteral("SELECT is_active FROM meal_plans WHERE id = ?"), { write.planId })
                     .toInt(),
                 1);

        // Read back, edited, and saved again: only the item changes.
        const std::optional<db::PlanTree> stored = runTask(db.local().localDb().loadPlanTree(write.planId));
        QVERIFY(stored);
        PlanWorkingCopy again = PlanWorkingCopy::fromPlan(*stored, QStringLiteral("en"));
        const QSet<QString> basedOn = again.nodeIds();
        // A copy built from the stored tree, unedited, produces an empty write.
        QVERIFY(planWrite(again, stored, basedOn, kMe).isEmpty());
        again.days[1].meals[0].items[0].quantity = QStringLiteral("50");
        // Clears the flags, so only the rows this save touches come back flagged.
        db.exec(QStringLiteral("UPDATE meal_items SET pending_sync = 0"));
        runTask(db.local().applyPlanWrite(planWrite(again, stored, basedOn, kMe)));
        QCOMPARE(count("SELECT COUNT(*) FROM meal_items WHERE pending_sync = 1"), 1);
        // 50 g of oats is half a serving: 100 kcal.
        QCOMPARE(count("SELECT calories FROM meal_items WHERE quantity = 50"), 100);

        // The item was deleted on another device meanwhile: not found, nothing written.
        db.exec(QStringLiteral("UPDATE meal_items SET deleted_at = 5, pending_sync = 0 WHERE quantity = 50"));
        again.days[1].meals[0].items[0].quantity = QStringLiteral("60");
        // The rename rides in the same write, so its rollback shows the whole save failed.
        again.fields.name = QStringLiteral("Renamed");
        QVERIFY_THROWS_EXCEPTION(db::DbError,
                                 runTask(db.local().applyPlanWrite(planWrite(again, stored, basedOn, kMe))));
        // The plan's name is still "Week": nothing of the failed write was kept.
        QCOMPARE(db.scalar(QStringLiteral("SELECT name FROM meal_plans WHERE id = ?"), { write.planId })
                     .toString(),
                 QStringLiteral("Week"));
    }
};

QTEST_MAIN(TstPlanWorkingCopy)
#include "tst_plan_working_copy.moc"
