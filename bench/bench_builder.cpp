// The meal plan builder on a database shaped like the large seed, with one plan of seven days of
// six meals and 150 items, offscreen. Figures, each beside a baseline measured in the same run:
// - a keystroke in a quantity field until the row and the day's totals are painted (p50, p95),
//   and how many widgets it made; baseline: a keystroke in a bare QLineEdit of the same window;
// - opening the stored plan to a filled form; baseline: the store's tree read alone;
// - saving it unchanged (rows written) and with one quantity changed (one transaction);
// - a new 150-item plan written in one transaction; baselines: the same rows as bare INSERTs in
//   one transaction, and the per-node store operations (one transaction each);
// - the plan's PDF; a draft write with ten other drafts present; the longest event-loop stall
//   while typing for five seconds with drafts written.
//
// Run: ./build-bench/bench/bench_builder [rounds]

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "bench_support.h"
#include "export/meal_plan_pdf.h"
#include "host/dialog.h"
#include "host/key_value_store.h"
#include "i18n/translator.h"
#include "large_seed.h"
#include "offscreen_window.h"
#include "seeded_database.h"
#include "stores/food_store.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_store.h"
#include "stores/plan_draft.h"
#include "support/fake_clock.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "ui/kit/fields.h"
#include "ui/kit/macro_summary.h"
#include "ui/kit/overlay.h"
#include "ui/kit/toast.h"
#include "ui/screens/meal_plan_builder/builder_screen.h"
#include "ui/screens/meal_plan_builder/meal_card.h"
#include "ui/shell/navigation_guard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <vector>

using namespace menvo;
using menvo::test::runTask;

namespace {

// One plan of seven days of six meals, 150 items spread over the 42 meals.
const char *const kBuilderPlan[] = {
    "INSERT INTO meal_plans (id, professional_id, client_id, name, is_active, target_calories, "
    "target_protein, "
    "target_carbs, target_fat, water_target_ml, created_at, updated_at, synced_at) VALUES ('builder', 'nut', "
    "'patient-1', 'Builder week', 0, 2200, 140, 250, 70, 2000, 1700000000, 1700000000, 1)",
    "INSERT INTO meal_plan_days (id, meal_plan_id, day_name, \"order\", synced_at) "
    "SELECT 'bday-' || value, 'builder', CASE value WHEN 1 THEN 'monday' WHEN 2 THEN 'tuesday' WHEN 3 THEN "
    "'wednesday' WHEN 4 THEN 'thursday' WHEN 5 THEN 'friday' WHEN 6 THEN 'saturday' ELSE 'sunday' END, "
    "value - 1, 1 FROM generate_series(1, 7)",
    "INSERT INTO meals (id, meal_plan_day_id, meal_type, \"order\", synced_at) "
    "SELECT 'bmeal-' || value, 'bday-' || ((value - 1) / 6 + 1), CASE (value - 1) % 6 WHEN 0 THEN "
    "'breakfast' "
    "WHEN 1 THEN 'morning_snack' WHEN 2 THEN 'lunch' WHEN 3 THEN 'afternoon_snack' WHEN 4 THEN 'dinner' ELSE "
    "'evening_snack' END, (value - 1) % 6, 1 FROM generate_series(1, 42)",
    "INSERT INTO meal_items (id, meal_id, food_id, quantity, serving_size, serving_unit, calories, protein, "
    "carbs, fat, \"order\", synced_at) SELECT 'bitem-' || value, 'bmeal-' || ((value - 1) % 42 + 1), "
    "'food-' || ((value * 31) % 1500 + 1), 120, 100, 'g', 180, 9, 22, 5, (value - 1) / 42, 1 "
    "FROM generate_series(1, 150)",
};

// Taking the samples by value lets the sort leave the caller's vector alone. The index is
// floor(size × p), capped at the last element, and the result is in milliseconds; 200 samples at p
// = 0.95 pick index 190, and 30 samples pick index 28.
double percentile(std::vector<qint64> ns, double p)
{
    std::sort(ns.begin(), ns.end());
    return double(ns[std::min(ns.size() - 1, size_t(double(ns.size()) * p))]) / 1e6;
}

void report(const char *what, const std::vector<qint64> &ns, const std::vector<qint64> &baseline)
{
    // Both medians are converted from nanoseconds to milliseconds. The ratio prints 0 when the
    // baseline median is 0, which avoids dividing by zero.
    const double m = bench::medianNs(ns) / 1e6, b = bench::medianNs(baseline) / 1e6;
    std::printf("%-44s %8.2f ms (p95 %7.2f) | baseline %8.3f ms | ratio %6.1fx\n", what, m,
                percentile(ns, 0.95), b, b > 0 ? m / b : 0.0);
}

} // namespace

int main(int argc, char *argv[])
{
    // The platform must be set before QApplication is constructed, because that is when Qt chooses
    // its platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A given round count is raised to at least 10: "./bench_builder 4" runs 10 rounds, and a
    // non-numeric argument, which atoi reads as 0, also gives 10. Without an argument, 30 rounds
    // run.
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 30;
    i18n::Translator::instance().setLanguage(QStringLiteral("en"));

    // The fixed clock gives every run the same timestamps.
    test::FakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc()));
    bench::SeededDatabase seeded(QStringLiteral("bench-builder"), clock);
    // The large seed plus the four statements above must load, or the run exits with 1.
    if (!bench::seedLargePlans(seeded, kBuilderPlan))
        return 1;
    db::LocalDatabase &local = seeded.local();

    backend::MemorySessionStorage storage;
    backend::SupabaseClient client(bench::unreachableBackend(), storage, clock);
    stores::PatientStore patients(stores::PatientStore::Services { local, client, clock });
    stores::MealPlanStore plans(stores::MealPlanStore::Services { local, clock });
    stores::FoodStore foods(
        stores::FoodStore::Services { local, client, clock, [] { return QStringLiteral("en"); },
                                      [] { return std::optional<QString>(QStringLiteral("nut")); } });
    ui::NavigationGuard guard;
    host::Dialog dialog;
    QTemporaryDir draftDir;
    // Keys under kPlanDraftPrefix are given a file store in a temporary directory, while other
    // preferences stay in memory; this is what lets the draft figures below include file writes.
    host::PrefixRoutedKeyValueStore preferences(std::make_unique<test::MemoryKeyValueStore>(),
                                                stores::kPlanDraftPrefix,
                                                std::make_unique<host::FileKeyValueStore>(draftDir.path()));
    runTask(patients.loadPatients(QStringLiteral("nut")));

    bench::OffscreenWindow host;
    QWidget &window = host.window;
    QVBoxLayout *column = host.column;
    ui::ToastStack *toasts = host.toasts;
    // The bare field lives in the same window, so its keystroke baseline pays the same window and
    // paint costs.
    auto *bare = new QLineEdit(&host.window);
    host.column->addWidget(bare);
    if (!host.show())
        return 1;
    const ui::MealPlanBuilderScreen::Deps deps { { *toasts, dialog, clock, [](const QString &) {},
                                                   QStringLiteral("nut"), preferences },
                                                 plans,
                                                 foods,
                                                 patients,
                                                 guard };

    // Opening the stored plan to a filled form, against the tree read alone.
    std::vector<qint64> open, read;
    // One screen is kept between rounds. Each round deletes the previous screen before timing; on
    // the first round this deletes a null pointer, which does nothing.
    ui::MealPlanBuilderScreen *screen = nullptr;
    for (int i = 0; i < rounds; ++i) {
        delete screen;
        QElapsedTimer t;
        t.start();
        screen = new ui::MealPlanBuilderScreen(deps, QStringLiteral("builder"), QString(), &window);
        column->addWidget(screen);
        // The screen fills its working copy asynchronously, so the event loop is spun until the
        // plan's days have arrived.
        while (screen->workingCopy().days.isEmpty())
            QApplication::processEvents();
        // repaint() paints synchronously, so the timed span includes drawing the filled form.
        screen->repaint();
        open.push_back(t.nsecsElapsed());
        t.restart();
        // Baseline: the same plan tree read straight from the local store, timed separately.
        runTask(local.localDb().loadPlanTree(QStringLiteral("builder")));
        read.push_back(t.nsecsElapsed());
    }
    report("open a stored plan to a filled form", open, read);
    QApplication::processEvents();

    // Keystrokes: the row and the totals repainted, no widget made.
    screen->mealCards().first()->setExpanded(true);
    QApplication::processEvents();
    QLineEdit *quantity = screen->mealCards().first()->rows().first()->quantityField();
    // The descendant widget count is taken before typing, so the report can show how many widgets
    // the keystrokes created.
    const qsizetype widgetsBefore = window.findChildren<QWidget *>().size();
    std::vector<qint64> typing, bareTyping;
    for (int i = 0; i < 200; ++i) {
        // Keys alternate between "5" and Backspace, so the field's text returns to where it began
        // after every pair; 200 keys make 100 pairs.
        const Qt::Key key = i % 2 ? Qt::Key_Backspace : Qt::Key_5;
        QElapsedTimer t;
        t.start();
        QTest::keyClick(quantity, key);
        // The row, which is the field's parent, and the macro summary are repainted synchronously,
        // so the sample covers painting as well as the update.
        quantity->parentWidget()->repaint();
        screen->summary()->repaint();
        typing.push_back(t.nsecsElapsed());
        t.restart();
        QTest::keyClick(bare, key);
        bare->repaint();
        bareTyping.push_back(t.nsecsElapsed());
    }
    // Stopping the draft timer keeps draft writes out of the measurements that follow.
    screen->draftTimer().stop();
    report("keystroke: row and totals repainted", typing, bareTyping);
    std::printf("%-44s %lld\n", "widgets made by 200 keystrokes",
                qlonglong(window.findChildren<QWidget *>().size() - widgetsBefore));

    // Saves: unchanged, then one quantity changed.
    const std::optional<db::PlanTree> stored =
        runTask(local.localDb().loadPlanTree(QStringLiteral("builder")));
    // basedOn holds the node ids of the stored tree, which planWrite compares the working copy
    // against.
    stores::PlanWorkingCopy copy = stores::PlanWorkingCopy::fromPlan(*stored, QStringLiteral("en"));
    const QSet<QString> basedOn = copy.nodeIds();
    // Prints how many rows planWrite would write for a copy that has not been changed.
    std::printf("%-44s %d rows\n", "unchanged save writes",
                stores::planWrite(copy, stored, basedOn, QStringLiteral("nut")).rowCount());
    std::vector<qint64> oneChange, oneBare;
    db::Connection connection(seeded.path());
    for (int i = 0; i < rounds; ++i) {
        // Each round gives the first item of the fourth day's third meal a new quantity, 100 + i,
        // so every save carries a real change.
        copy.days[3].meals[2].items[0].quantity = QString::number(100 + i);
        // The write is built outside the timer, so only applying it is timed.
        const db::PlanWrite write = stores::planWrite(copy, stored, basedOn, QStringLiteral("nut"));
        QElapsedTimer t;
        t.start();
        runTask(local.applyPlanWrite(write));
        oneChange.push_back(t.nsecsElapsed());
        t.restart();
        // Baseline: a single bare UPDATE of the same item in its own transaction, on a second
        // connection to the same database file.
        connection.execute(QStringLiteral("BEGIN"));
        connection.execute(
            QStringLiteral("UPDATE meal_items SET quantity = ?, pending_sync = 1 WHERE id = ?"),
            { 100 + i, write.itemUpdates.first().id });
        connection.execute(QStringLiteral("COMMIT"));
        oneBare.push_back(t.nsecsElapsed());
    }
    report("save with one quantity changed", oneChange, oneBare);

    // A new 150-item plan: one transaction, bare INSERTs, and node by node.
    stores::PlanWorkingCopy fresh = stores::PlanWorkingCopy::newPlan(QStringLiteral("patient-2"));
    fresh.fields.name = QStringLiteral("New week");
    fresh.days = copy.days;
    // Every day, meal and item receives a new local id from one running serial (7 + 42 + 150 = 199
    // ids), so planWrite sees the whole tree as new.
    int serial = 0;
    for (stores::WorkingDay &day : fresh.days) {
        day.id = stores::newLocalId(++serial);
        for (stores::WorkingMeal &meal : day.meals) {
            meal.id = stores::newLocalId(++serial);
            for (stores::WorkingItem &item : meal.items)
                item.id = stores::newLocalId(++serial);
        }
    }
    std::vector<qint64> created, createdBare, perNode;
    // These rounds use a third of the count, with a minimum of 5: the default 30 rounds give 10.
    for (int i = 0; i < std::max(5, rounds / 3); ++i) {
        const db::PlanWrite write = stores::planWrite(fresh, std::nullopt, {}, QStringLiteral("nut"));
        QElapsedTimer t;
        t.start();
        runTask(local.applyPlanWrite(write));
        created.push_back(t.nsecsElapsed());

        // A second write is built before the timer restarts, and its rows are inserted as bare
        // statements inside one transaction.
        const db::PlanWrite again = stores::planWrite(fresh, std::nullopt, {}, QStringLiteral("nut"));
        t.restart();
        connection.execute(QStringLiteral("BEGIN"));
        connection.execute(
            QStringLiteral("INSERT INTO meal_plans (id, professional_id, client_id, name, is_active, "
                           "created_at, updated_at, pending_sync) VALUES (?, 'nut', 'patient-2', ?, 0, "
                           "1, 1, 1)"),
            { again.planId, again.planRow.name.value_or(QString()) });
        for (const auto &d : again.newDays)
            connection.execute(
                QStringLiteral("INSERT INTO meal_plan_days (id, meal_plan_id, day_name, \"order\", "
                               "pending_sync) VALUES (?, ?, ?, ?, 1)"),
                { d.id, d.planId, d.dayName, d.order });
        for (const auto &m : again.newMeals)
            connection.execute(
                QStringLiteral("INSERT INTO meals (id, meal_plan_day_id, meal_type, \"order\", "
                               "pending_sync) VALUES (?, ?, ?, ?, 1)"),
                { m.id, m.dayId, m.mealType, m.order });
        for (const auto &it : again.newItems)
            connection.execute(
                QStringLiteral("INSERT INTO meal_items (id, meal_id, food_id, quantity, serving_size, "
                               "serving_unit, calories, protein, carbs, fat, \"order\", pending_sync) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)"),
                { it.id, it.mealId, it.foodId, it.quantity, it.servingSize, it.servingUnit, it.calories,
                  it.protein, it.carbs, it.fat, it.order });
        connection.execute(QStringLiteral("COMMIT"));
        createdBare.push_back(t.nsecsElapsed());

        // Node by node: one store call for the plan and one for each day, meal and item (1 + 7 +
        // 42 + 150 = 200 calls).
        t.restart();
        stores::NewMealPlan plan;
        plan.professionalId = QStringLiteral("nut");
        plan.clientId = QStringLiteral("patient-3");
        plan.name = QStringLiteral("Node by node");
        const QString planId = runTask(plans.createMealPlan(plan));
        for (const stores::WorkingDay &day : fresh.days) {
            const QString dayId = runTask(plans.addDay(planId, day.dayName, day.order));
            for (const stores::WorkingMeal &meal : day.meals) {
                const QString mealId = runTask(plans.addMeal(dayId, meal.mealType, std::nullopt, meal.order));
                for (const stores::WorkingItem &item : meal.items)
                    runTask(plans.addMealItem({ mealId, item.foodId, item.quantity.toDouble(), item.order,
                                                item.servingSize, item.servingUnit, item.perServing.calories,
                                                item.perServing.protein, item.perServing.carbs,
                                                item.perServing.fat }));
            }
        }
        perNode.push_back(t.nsecsElapsed());
    }
    report("new 150-item plan, one transaction", created, createdBare);
    report("  the same node by node (for comparison)", perNode, createdBare);

    // The plan's PDF.
    exports::MealPlanModel model;
    model.name = QStringLiteral("Builder week");
    model.targetCalories = 2200;
    // Every item takes the nutrient values 180, 9, 22 and 5, the same values the seed gives each
    // row.
    for (const stores::WorkingDay &day : copy.days) {
        exports::PlanDayModel d { day.dayName, {} };
        for (const stores::WorkingMeal &meal : day.meals) {
            exports::PlanMealModel m { meal.mealType, meal.mealType, {} };
            for (const stores::WorkingItem &item : meal.items)
                m.items << exports::PlanItemModel {
                    item.foodName, item.quantity.toDouble(), item.servingUnit, 180, 9, 22, 5
                };
            d.meals << m;
        }
        model.days << d;
    }
    exports::PlanExportContent content;
    content.columns = { QStringLiteral("Food"),      QStringLiteral("Quantity"),
                        QStringLiteral("Calories"),  QStringLiteral("Protein (g)"),
                        QStringLiteral("Carbs (g)"), QStringLiteral("Fat (g)") };
    std::vector<qint64> pdf, documentOnly;
    for (int i = 0; i < std::max(5, rounds / 3); ++i) {
        QElapsedTimer t;
        t.start();
        // The timed span covers building the document model and rendering it; the baseline builds
        // the model alone, so the difference is the rendering.
        const QByteArray bytes = exports::renderDocumentPdf(exports::planDocument(model, content));
        pdf.push_back(t.nsecsElapsed());
        t.restart();
        const exports::Document document = exports::planDocument(model, content);
        documentOnly.push_back(t.nsecsElapsed());
        // An empty PDF or an empty document fails the run with exit code 1.
        if (bytes.isEmpty() || document.sections.isEmpty())
            return 1;
    }
    report("plan PDF (baseline: its document model)", pdf, documentOnly);

    // A draft write with ten other drafts present.
    stores::PlanDraft draft;
    draft.fields = copy.fields;
    draft.days = copy.days;
    // Ten drafts under the keys other-0 to other-9 are written before timing starts.
    for (int i = 0; i < 10; ++i)
        stores::writePlanDraft(preferences,
                               stores::planDraftKey(QStringLiteral("nut"), QStringLiteral("other-%1").arg(i)),
                               draft);
    std::vector<qint64> drafts, draftJson;
    for (int i = 0; i < rounds; ++i) {
        // savedAt changes each round, so each write stores different content.
        draft.savedAt = i;
        QElapsedTimer t;
        t.start();
        stores::writePlanDraft(preferences,
                               stores::planDraftKey(QStringLiteral("nut"), QStringLiteral("builder")), draft);
        drafts.push_back(t.nsecsElapsed());
        t.restart();
        // Baseline: serialising the same draft to JSON without storing it.
        const QString json = stores::planDraftToJson(draft);
        draftJson.push_back(t.nsecsElapsed());
        if (json.isEmpty())
            return 1;
    }
    report("draft write, ten others present (b: JSON)", drafts, draftJson);

    // Typing for five seconds with drafts written along the way: the longest turn of the loop.
    qint64 longest = 0;
    QElapsedTimer span;
    span.start();
    int strokes = 0;
    // Runs for five seconds of wall time, whatever the number of keystrokes that fits.
    while (span.elapsed() < 5000) {
        QElapsedTimer t;
        t.start();
        // The pre-increment makes the first keystroke, stroke 1, a "5" and every even-numbered
        // stroke a Backspace.
        QTest::keyClick(quantity, ++strokes % 2 ? Qt::Key_5 : Qt::Key_Backspace);
        // Every twentieth keystroke fires the stopped draft timer's timeout signal directly, so
        // draft writes happen inside the measured loop.
        if (strokes % 20 == 0)
            QMetaObject::invokeMethod(&screen->draftTimer(), "timeout");
        // Processing events inside the timed span counts any work the keystroke queued.
        QApplication::processEvents();
        longest = std::max(longest, t.nsecsElapsed());
    }
    std::printf("%-44s %8.2f ms over %d keystrokes\n", "longest stall typing 5 s, drafts on",
                double(longest) / 1e6, strokes);
    // The screen is deleted while the application and its stores still exist.
    delete screen;
    return 0;
}
