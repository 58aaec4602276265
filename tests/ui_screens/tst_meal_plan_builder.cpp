// The meal plan builder over a small local database, driven by keyboard and mouse: a new plan with
// a day, a meal, an item found in the picker and a patient; an edit with a move, a delete and a
// quantity change writing only what changed; the validation jump; the guard's save handler; and
// the form kept (not refilled) while edits are unsaved.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "host/dialog.h"
#include "i18n/translator.h"
#include "stores/food_store.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_store.h"
#include "stores/plan_draft.h"
#include "support/fake_client_options.h"
#include "support/fake_network.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "ui/kit/fields.h"
#include "ui/kit/macro_summary.h"
#include "ui/kit/overlay.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/screens/meal_plan_builder/builder_screen.h"
#include "ui/screens/meal_plan_builder/day_column.h"
#include "ui/screens/meal_plan_builder/food_picker.h"
#include "ui/screens/meal_plan_builder/meal_card.h"
#include "ui/shell/navigation_guard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <vector>

using namespace menvo;
using test::runTask;

namespace {

const QString kMe = QStringLiteral("me");

struct Fixture
{
    Fixture()
        : client(test::fakeClientOptions(), storage, db.clock, &network),
          patients(stores::PatientStore::Services { db.local(), client, db.clock }),
          plans(stores::MealPlanStore::Services { db.local(), db.clock }),
          foods(stores::FoodStore::Services { db.local(), client, db.clock,
                                              [] { return i18n::Translator::instance().language(); },
                                              [] { return std::optional<QString>(kMe); } })
    {
        QVERIFY(db.initialize());
        network.setFallback(
            [](const test::FakeRequest &) { return test::FakeResponse::json(200, QJsonArray {}); });
        db.exec(QStringLiteral("INSERT INTO profiles (id, email, full_name, role, created_at) VALUES "
                               "('ana', 'ana@example.test', 'Ana Ruiz', 'client', 0)"));
        db.exec(QStringLiteral(
            "INSERT INTO professional_clients (id, professional_id, client_id, status, "
            "service_type, invited_at) VALUES ('rel-ana', 'me', 'ana', 'active', 'nutrition', 0)"));
        db.exec(QStringLiteral(
            "INSERT INTO foods (id, name, serving_size, serving_unit, calories, protein, carbs, "
            "fat, is_public, source) VALUES ('oats', 'Oats', 100, 'g', 200, 10, 20, 5, 1, 'usda'), "
            "('milk', 'Milk', 1, 'cup', 60, 3, 5, 3, 1, 'usda')"));
    }

    // A stored plan of Ana: monday (breakfast with oats 150 g) and tuesday.
    void storedPlan()
    {
        db.exec(QStringLiteral("INSERT INTO meal_plans (id, professional_id, client_id, name, is_active, "
                               "target_calories, created_at, updated_at, synced_at, pending_sync) VALUES "
                               "('p', 'me', 'ana', 'Week', 1, 2000, 1, 1, 1, 0)"));
        db.exec(QStringLiteral(
            "INSERT INTO meal_plan_days (id, meal_plan_id, day_name, \"order\", synced_at, "
            "pending_sync) VALUES ('d1', 'p', 'monday', 0, 1, 0), ('d2', 'p', 'tuesday', 1, 1, 0), "
            "('d3', 'p', 'wednesday', 2, 1, 0)"));
        db.exec(QStringLiteral(
            "INSERT INTO meals (id, meal_plan_day_id, meal_type, \"order\", synced_at, "
            "pending_sync) VALUES ('m1', 'd1', 'breakfast', 0, 1, 0), ('m2', 'd1', 'lunch', 1, 1, 0)"));
        db.exec(QStringLiteral(
            "INSERT INTO meal_items (id, meal_id, food_id, quantity, serving_size, serving_unit, "
            "calories, protein, carbs, fat, \"order\", synced_at, pending_sync) VALUES "
            "('i1', 'm1', 'oats', 150, 100, 'g', 300, 15, 30, 7.5, 0, 1, 0)"));
    }

    // The stored plan opened in the builder.
    void openStored()
    {
        storedPlan();
        show(QStringLiteral("p"));
    }

    // Replaces a field's text by typing, as a user selecting it all and typing over it.
    static void retype(QLineEdit *field, const QString &text)
    {
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    void show(const QString &planId = {}, const QString &client = {})
    {
        window = std::make_unique<QWidget>();
        window->resize(1280, 900);
        auto *column = new QVBoxLayout(window.get());
        toasts = new ui::ToastStack(window.get());
        screen = new ui::MealPlanBuilderScreen(
            { { *toasts, dialog, db.clock, [this](const QString &path) { opened << path; }, kMe,
                preferences },
              plans,
              foods,
              patients,
              guard,
              [this](QObject *, std::function<void()> step) { quitSteps.push_back(std::move(step)); } },
            planId, client, window.get());
        column->addWidget(screen);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
    }

    template<typename T> T *child(const char *name) const
    {
        return screen->findChild<T *>(QString::fromLatin1(name));
    }
    QString lastToast() const
    {
        return toasts->toasts().isEmpty() ? QString() : toasts->toasts().last()->message();
    }
    qint64 pending(const char *table)
    {
        return db
            .scalar(
                QStringLiteral("SELECT COUNT(*) FROM %1 WHERE pending_sync = 1").arg(QLatin1String(table)))
            .toLongLong();
    }

    test::FakeNetwork network;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    stores::PatientStore patients;
    stores::MealPlanStore plans;
    stores::FoodStore foods;
    ui::NavigationGuard guard;
    host::Dialog dialog;
    test::MemoryKeyValueStore preferences;
    std::unique_ptr<QWidget> window;
    ui::ToastStack *toasts = nullptr;
    ui::MealPlanBuilderScreen *screen = nullptr;
    QStringList opened;
    std::vector<std::function<void()>> quitSteps;
};

} // namespace

class TstMealPlanBuilder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    // A new plan for Ana: a day, a meal, oats picked with the keyboard, 150,5 g typed, active on;
    // Ctrl+S writes it in one go, activated, and the screen moves to the plan's address.
    void newPlanByKeyboard()
    {
        Fixture f;
        f.show({}, QStringLiteral("ana"));
        QTRY_COMPARE(f.child<QComboBox>("planPatientSelect")->currentData().toString(),
                     QStringLiteral("ana"));
        auto *name = f.child<ui::TextField>("planNameField");
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Cut"));
        QVERIFY(f.screen->isDirty());
        QVERIFY(f.guard.isDirty());
        QCOMPARE(f.guard.leaveContext().planName, QStringLiteral("Cut"));
        QTest::keyClicks(f.child<ui::TextField>("caloriesTargetField"), QStringLiteral("2000"));
        f.child<QCheckBox>("planActiveSwitch")->click();

        f.screen->dayColumn()->addButton()->click();
        QCOMPARE(f.screen->workingCopy().days.first().dayName, QStringLiteral("monday"));
        f.child<QPushButton>("addMealButton")->click();
        QCOMPARE(f.screen->mealCards().size(), 1);
        QVERIFY(f.screen->mealCards().first()->isExpanded());
        f.screen->mealCards().first()->findChild<QPushButton *>(QStringLiteral("addItemButton"))->click();
        ui::FoodPicker *picker = f.screen->foodPicker();
        QTRY_VERIFY(picker->isOpen());
        QTest::keyClicks(picker->searchField(), QStringLiteral("oat"));
        picker->search().timer().stop();
        QMetaObject::invokeMethod(&picker->search().timer(), "timeout");
        QTRY_COMPARE(picker->results()->count(), 1);
        QCOMPARE(picker->highlighted(), 0);
        QTest::keyClick(picker->searchField(), Qt::Key_Down); // stays on the only row
        QCOMPARE(picker->highlighted(), 0);
        QTest::keyClick(picker->searchField(), Qt::Key_Return);
        QVERIFY(!picker->isOpen());
        QList<ui::ItemRow *> rows = f.screen->mealCards().first()->rows();
        QCOMPARE(rows.size(), 1);
        QTRY_COMPARE(QApplication::focusWidget(), rows.first()->quantityField());
        rows.first()->quantityField()->selectAll();
        QTest::keyClicks(rows.first()->quantityField(), QStringLiteral("150,5"));
        // One keystroke updates the row and the summary, not the structure.
        QCOMPARE(f.screen->mealCards().first()->rows().first(), rows.first());
        QCOMPARE(f.screen->summary()->bar(ui::MacroBar::Nutrient::Calories)->current(), 301.0);
        QCOMPARE(f.screen->summary()->bar(ui::MacroBar::Nutrient::Calories)->target(),
                 std::optional<double>(2000));

        QTest::keyClick(rows.first()->quantityField(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(f.opened.size(), 1);
        QVERIFY(f.opened.first().startsWith(QStringLiteral("/meal-plans/")));
        QCOMPARE(f.lastToast(), QStringLiteral("Meal plan created successfully"));
        QVERIFY(!f.guard.isDirty());
        QCOMPARE(
            f.db.scalar(QStringLiteral("SELECT COUNT(*) FROM meal_plans WHERE name = 'Cut' AND is_active = 1 "
                                       "AND client_id = 'ana' AND target_calories = 2000"))
                .toInt(),
            1);
        QCOMPARE(
            f.db.scalar(QStringLiteral("SELECT calories FROM meal_items WHERE quantity = 150.5")).toDouble(),
            301.0);
    }

    // An edit: a day moved, a meal deleted after its question, one quantity changed. The save
    // writes those rows only; a second save writes nothing.
    void editWritesOnlyWhatChanged()
    {
        Fixture f;
        f.openStored();
        QTRY_COMPARE(f.screen->workingCopy().days.size(), 3);
        QVERIFY(!f.screen->isDirty());
        QCOMPARE(f.child<ui::TextField>("caloriesTargetField")->text(), QStringLiteral("2000"));
        QCOMPARE(f.screen->selectedDay(), 0);

        // Move wednesday up to the second place by its button; monday stays selected.
        QList<QWidget *> ups;
        for (QWidget *w : f.screen->dayColumn()->findChildren<QWidget *>(QStringLiteral("moveDayUpButton")))
            if (!w->isHidden())
                ups << w;
        QCOMPARE(ups.size(), 3);
        qobject_cast<QToolButton *>(ups.at(2))->click();
        QCOMPARE(f.screen->workingCopy().days.at(1).dayName, QStringLiteral("wednesday"));
        QCOMPARE(f.screen->selectedDay(), 0);
        QCOMPARE(f.screen->dayColumn()->liveRegion()->text(),
                 QStringLiteral("Wednesday moved to position 2 of 3"));

        // Delete lunch after the question.
        ui::MealCard *lunch = f.screen->mealCards().at(1);
        lunch->findChild<QToolButton *>(QStringLiteral("deleteMealButton"))->click();
        QTRY_VERIFY(f.screen->confirmDialog() && f.screen->confirmDialog()->isOpen());
        f.screen->confirmDialog()->confirmButton()->click();
        QTRY_COMPARE(f.screen->mealCards().size(), 1);

        ui::MealCard *breakfast = f.screen->mealCards().first();
        breakfast->setExpanded(true);
        ui::TextField *quantity = breakfast->rows().first()->quantityField();
        Fixture::retype(quantity, QStringLiteral("200"));
        QCOMPARE(f.screen->summary()->bar(ui::MacroBar::Nutrient::Calories)->current(), 400.0);

        f.child<QPushButton>("savePlanButton")->click();
        QTRY_COMPARE(f.lastToast(), QStringLiteral("Meal plan updated successfully"));
        QTRY_VERIFY(!f.screen->isDirty());
        QCOMPARE(f.pending("meal_plans"), 0);
        QCOMPARE(f.pending("meal_plan_days"), 2); // wednesday and tuesday changed places
        QCOMPARE(f.pending("meals"), 1);
        QCOMPARE(f.pending("meal_items"), 1);
        QCOMPARE(
            f.db.scalar(QStringLiteral("SELECT deleted_at IS NOT NULL FROM meals WHERE id = 'm2'")).toInt(),
            1);
        QCOMPARE(f.db.scalar(QStringLiteral("SELECT calories FROM meal_items WHERE id = 'i1'")).toDouble(),
                 400.0);

        f.db.exec(QStringLiteral("UPDATE meal_items SET pending_sync = 0"));
        f.db.exec(QStringLiteral("UPDATE meal_plan_days SET pending_sync = 0"));
        f.db.exec(QStringLiteral("UPDATE meals SET pending_sync = 0"));
        f.child<QPushButton>("savePlanButton")->click();
        QTRY_COMPARE(f.toasts->toasts().size(), 2);
        QCOMPARE(f.pending("meal_items") + f.pending("meal_plan_days") + f.pending("meals")
                     + f.pending("meal_plans"),
                 0);
    }

    // Saving with an invalid amount selects its day, opens its meal, focuses the field and says
    // which item; a target that does not read stops the save with the targets toast.
    void validationJumpsToTheFirstBadItem()
    {
        Fixture f;
        f.openStored();
        QTRY_COMPARE(f.screen->workingCopy().days.size(), 3);
        f.screen->dayColumn()->findChildren<QPushButton *>(QStringLiteral("daySelectButton")).at(2)->click();
        QCOMPARE(f.screen->selectedDay(), 2);

        auto *calories = f.child<ui::TextField>("caloriesTargetField");
        Fixture::retype(calories, QStringLiteral("2,000"));
        f.child<QPushButton>("savePlanButton")->click();
        QCOMPARE(f.lastToast(),
                 QStringLiteral("Some targets don't read as numbers — check the fields in red"));
        QVERIFY(f.child<QLabel>("caloriesErrorLabel")->isVisible());
        Fixture::retype(calories, QStringLiteral("2000"));

        // Back on wednesday, monday's oats get an amount out of range.
        f.screen->dayColumn()->findChildren<QPushButton *>(QStringLiteral("daySelectButton")).at(0)->click();
        f.screen->mealCards().first()->setExpanded(true);
        ui::TextField *quantity = f.screen->mealCards().first()->rows().first()->quantityField();
        Fixture::retype(quantity, QStringLiteral("6000"));
        f.screen->dayColumn()->findChildren<QPushButton *>(QStringLiteral("daySelectButton")).at(1)->click();
        f.child<QPushButton>("savePlanButton")->click();
        QCOMPARE(f.lastToast(), QStringLiteral("Check the amount for Oats — Breakfast, Monday"));
        QCOMPARE(f.screen->selectedDay(), 0);
        QTRY_COMPARE(QApplication::focusWidget(),
                     f.screen->mealCards().first()->rows().first()->quantityField());
        QTRY_VERIFY(f.screen->mealCards()
                        .first()
                        ->rows()
                        .first()
                        ->findChild<QLabel *>(QStringLiteral("itemQuantityErrorLabel"))
                        ->isVisible());
        QCOMPARE(f.pending("meal_items"), 0);
    }

    // Export PDF: the file the user chose holds the plan as typed (with its accents), and the
    // toast comes once it is written; a place that cannot be written says so.
    void exportsThePlanAsTyped()
    {
        Fixture f;
        f.openStored();
        QTRY_COMPARE(f.screen->workingCopy().days.size(), 3);
        auto *name = f.child<ui::TextField>("planNameField");
        Fixture::retype(name, QStringLiteral("Semana "));
        name->insert(QStringLiteral("Ñandú")); // typed like a key press; QTest types ASCII only
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plan.pdf"));
        f.dialog.answerNextFile(path);
        f.child<QToolButton>("exportPdfButton")->click();
        QTRY_COMPARE(f.lastToast(), QStringLiteral("Plan downloaded"));
        QProcess text;
        text.start(QStringLiteral("pdftotext"), { path, QStringLiteral("-") });
        QVERIFY(text.waitForFinished(30000));
        const QString content = QString::fromUtf8(text.readAllStandardOutput());
        QVERIFY(content.contains(QStringLiteral("Semana Ñandú")));
        QVERIFY(content.contains(QStringLiteral("Ana Ruiz")));
        QVERIFY(content.contains(QStringLiteral("Oats")));
        QVERIFY(content.contains(QStringLiteral("Targets: 2000 kcal | 0g P | 0g C | 0g F")));
        QVERIFY(content.contains(QStringLiteral("Monday")));

        f.dialog.answerNextFile(dir.filePath(QStringLiteral("missing/plan.pdf")));
        f.child<QToolButton>("exportPdfButton")->click();
        QTRY_COMPARE(f.lastToast(), QStringLiteral("Something went wrong. Please try again."));
    }

    // Drafts: 600 ms after an edit the form is kept on the device and the header says when; the
    // next opening offers it (restored as it was, deletions limited to what it knew); leaving
    // with Discard keeps it; "Discard draft" and a save remove it.
    void draftsKeepUnsavedWork()
    {
        Fixture f;
        f.openStored();
        QTRY_COMPARE(f.screen->workingCopy().days.size(), 3);
        QVERIFY(f.screen->draftBanner()->isHidden());
        auto *name = f.child<ui::TextField>("planNameField");
        Fixture::retype(name, QStringLiteral("Draft name"));
        QVERIFY(f.screen->draftTimer().isActive());
        QCOMPARE(f.screen->draftTimer().interval(), 600);
        QMetaObject::invokeMethod(&f.screen->draftTimer(), "timeout");
        const QString key = QStringLiteral("quillane-plan-draft:me:plan:p");
        QVERIFY(f.preferences.get(key));
        QVERIFY(f.screen->draftSavedAt());
        QTRY_VERIFY(f.child<QLabel>("draftSavedLabel")->isVisible());
        QVERIFY(f.child<QLabel>("draftSavedLabel")->text().startsWith(QStringLiteral("Draft saved · ")));
        QVERIFY(f.guard.leaveContext().draftSaved);

        // Leaving with Discard: the draft stays, no write waits.
        QTest::keyClicks(name, QStringLiteral("!"));
        QVERIFY(!f.guard.requestNavigation(QStringLiteral("/patients")));
        QVERIFY(f.guard.confirmLeave());
        QVERIFY(!f.screen->draftTimer().isActive());
        delete f.screen;
        QCOMPARE(stores::readPlanDraft(f.preferences, key)->fields.name, QStringLiteral("Draft name"));

        // Opened again: offered, restored.
        f.show(QStringLiteral("p"));
        QTRY_VERIFY(!f.screen->draftBanner()->isHidden());
        QVERIFY(f.child<QLabel>("draftBannerLabel")
                    ->text()
                    .startsWith(QStringLiteral("You have an unsaved draft from")));
        QVERIFY(!f.screen->draftTimer().isActive());
        f.child<QPushButton>("restoreDraftButton")->click();
        QCOMPARE(f.child<ui::TextField>("planNameField")->text(), QStringLiteral("Draft name"));
        QVERIFY(f.screen->isDirty());
        QCOMPARE(f.lastToast(), QStringLiteral("Draft restored"));
        QVERIFY(f.screen->draftBanner()->isHidden());

        // Saved: the draft is gone.
        f.child<QPushButton>("savePlanButton")->click();
        QTRY_COMPARE(f.db.scalar(QStringLiteral("SELECT name FROM meal_plans WHERE id = 'p'")).toString(),
                     QStringLiteral("Draft name"));
        QTRY_VERIFY(!f.preferences.get(key));

        // A draft discarded from the banner is removed too.
        stores::PlanDraft old;
        old.fields.name = QStringLiteral("Old");
        old.savedAt = f.db.clock.nowMs();
        QVERIFY(stores::writePlanDraft(f.preferences, key, old));
        delete f.screen;
        f.show(QStringLiteral("p"));
        QTRY_VERIFY(!f.screen->draftBanner()->isHidden());
        f.child<QPushButton>("discardDraftButton")->click();
        QVERIFY(!f.preferences.get(key));
        QVERIFY(f.screen->draftBanner()->isHidden());
    }

    // A draft written before the plan was saved elsewhere says so on its banner; restored, it
    // deletes only what it knew of (a day added since stays).
    void staleDraftIsAnnouncedAndDeletesOnlyWhatItKnew()
    {
        Fixture f;
        f.storedPlan();
        stores::PlanDraft draft;
        draft.fields.name = QStringLiteral("Old draft");
        draft.savedAt = f.db.clock.nowMs();
        draft.basedOnUpdatedAt = 1; // the plan as it was then
        draft.basedOn = { QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("m1"),
                          QStringLiteral("i1") };
        stores::WorkingDay monday { QStringLiteral("d1"), QStringLiteral("monday"), 0, {} };
        draft.days << monday; // tuesday deleted in the draft
        QVERIFY(
            stores::writePlanDraft(f.preferences, QStringLiteral("quillane-plan-draft:me:plan:p"), draft));
        f.db.exec(QStringLiteral("UPDATE meal_plans SET updated_at = 50 WHERE id = 'p'"));
        f.show(QStringLiteral("p"));
        QTRY_VERIFY(!f.screen->draftBanner()->isHidden());
        QVERIFY(f.child<QLabel>("draftBannerLabel")
                    ->text()
                    .endsWith(QStringLiteral("The plan has been saved since this draft was written.")));
        f.child<QPushButton>("restoreDraftButton")->click();
        f.child<QPushButton>("savePlanButton")->click();
        QTRY_COMPARE(f.db.scalar(QStringLiteral("SELECT name FROM meal_plans WHERE id = 'p'")).toString(),
                     QStringLiteral("Old draft"));
        // Tuesday, known to the draft, is deleted; wednesday, added after it, stays.
        QCOMPARE(
            f.db.scalar(QStringLiteral("SELECT deleted_at IS NOT NULL FROM meal_plan_days WHERE id = 'd2'"))
                .toInt(),
            1);
        QCOMPARE(f.db.scalar(QStringLiteral("SELECT deleted_at IS NULL FROM meal_plan_days WHERE id = 'd3'"))
                     .toInt(),
                 1);
    }

    // Quitting writes a draft still waiting for its wait; after a sign-out's fence the old
    // screen's save is refused and writes nothing.
    void quitFlushesAndSignOutFences()
    {
        Fixture f;
        f.openStored();
        QTRY_COMPARE(f.screen->workingCopy().days.size(), 3);
        auto *name = f.child<ui::TextField>("planNameField");
        Fixture::retype(name, QStringLiteral("Late"));
        QVERIFY(f.screen->draftTimer().isActive());
        QCOMPARE(f.quitSteps.size(), size_t(1));
        f.quitSteps.front()();
        QVERIFY(!f.screen->draftTimer().isActive());
        QCOMPARE(stores::readPlanDraft(f.preferences, QStringLiteral("quillane-plan-draft:me:plan:p"))
                     ->fields.name,
                 QStringLiteral("Late"));

        f.plans.reset();
        f.child<QPushButton>("savePlanButton")->click();
        QTRY_COMPARE(f.lastToast(), QStringLiteral("Something went wrong. Please try again."));
        QCOMPARE(f.db.scalar(QStringLiteral("SELECT name FROM meal_plans WHERE id = 'p'")).toString(),
                 QStringLiteral("Week"));
        QVERIFY(f.screen->isDirty());
    }

    // The guard's Save runs the builder's save; the form keeps unsaved edits when the stored plan
    // changes under it and says so; a language change keeps the edits.
    void guardAndForeignChanges()
    {
        Fixture f;
        f.openStored();
        QTRY_COMPARE(f.screen->workingCopy().days.size(), 3);
        auto *name = f.child<ui::TextField>("planNameField");
        Fixture::retype(name, QStringLiteral("Renamed"));

        // Synced from elsewhere while dirty: the form stays, a note says so.
        f.db.exec(
            QStringLiteral("UPDATE meal_plans SET updated_at = 99, target_calories = 1800 WHERE id = 'p'"));
        runTask(f.plans.loadMealPlanWithDetails(QStringLiteral("p")));
        QCOMPARE(name->text(), QStringLiteral("Renamed"));
        QTRY_VERIFY(f.child<QLabel>("planChangedElsewhereLabel")->isVisible());
        i18n::Translator::instance().setLanguage(QStringLiteral("es"));
        QCOMPARE(name->text(), QStringLiteral("Renamed"));
        QVERIFY(f.screen->isDirty());

        QVERIFY(f.guard.requestNavigation(QStringLiteral("/patients")) == false);
        const std::optional<ui::LeaveRequest> leave = runTask(f.guard.saveAndLeave());
        QVERIFY(leave);
        QCOMPARE(leave->path, QStringLiteral("/patients"));
        QCOMPARE(f.db.scalar(QStringLiteral("SELECT name FROM meal_plans WHERE id = 'p'")).toString(),
                 QStringLiteral("Renamed"));
        // Only the name was written: the calories set elsewhere stay.
        QCOMPARE(
            f.db.scalar(QStringLiteral("SELECT target_calories FROM meal_plans WHERE id = 'p'")).toDouble(),
            1800.0);
    }
};

QTEST_MAIN(TstMealPlanBuilder)
#include "tst_meal_plan_builder.moc"
