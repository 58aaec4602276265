// The Meal Plans screen over a small local database: the columns, the filter (templates with the
// active flag included), sorting, the empty state and navigation; a row's actions menu by
// keyboard, duplicate and delete; the assign dialog with a partial failure and with nobody to
// assign to.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "db/db_error.h"
#include "host/dialog.h"
#include "i18n/translator.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_store.h"
#include "support/fake_client_options.h"
#include "support/fake_network.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "ui/kit/overlay.h"
#include "ui/kit/segmented_choice.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/screens/assign_plan_dialog.h"
#include "ui/screens/meal_plans_screen.h"
#include "ui/screens/meal_plans_table.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

using namespace menvo;

namespace {

const QString kMe = QStringLiteral("me");

// Builds a QStringList from UTF-8 literals, so the expected column contents and orders can be
// written as brace lists in the checks below.
QStringList texts(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << QString::fromUtf8(item);
    return out;
}

// Members are built in declaration order. network, db and storage come before client, and client
// before the stores, so the constructor's initializers can pass db.clock, &network and client to
// objects that already exist; reordering the fields would hand them unbuilt objects.
struct Fixture
{
    Fixture()
        : client(test::fakeClientOptions(), storage, db.clock, &network),
          patients(stores::PatientStore::Services { db.local(), client, db.clock }),
          plans(stores::MealPlanStore::Services { db.local(), db.clock })
    {
        // QVERIFY returns from the enclosing function on failure. Here that is only the
        // constructor: a schema that fails to set up is reported, and the test body still runs.
        QVERIFY(db.initialize());
    }

    void patient(const QString &client, const QString &name, const QString &status = QStringLiteral("active"))
    {
        db.exec(QStringLiteral("INSERT INTO profiles (id, email, full_name, role, created_at) VALUES (?, ?, "
                               "?, 'client', 0)"),
                { client, client + QStringLiteral("@example.test"), name });
        db.exec(QStringLiteral(
                    "INSERT INTO professional_clients (id, professional_id, client_id, status, service_type, "
                    "invited_at) VALUES (?, ?, ?, ?, 'nutrition', 0)"),
                { QStringLiteral("rel-") + client, kMe, client, status });
    }
    // Inserts a plan with created_at and updated_at both set to createdAt, and one monday day
    // whose id is the plan id plus "-d". A null client QVariant makes a template (client_id NULL);
    // a null calories value means no target. The copies made on assignment insert such day rows,
    // which is what the failure hook in the assign test catches.
    void plan(const QString &id, const QString &name, const QVariant &client, bool active,
              const QVariant &calories, qint64 createdAt)
    {
        db.exec(
            QStringLiteral(
                "INSERT INTO meal_plans (id, professional_id, client_id, name, is_active, target_calories, "
                "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            { id, kMe, client, name, active ? 1 : 0, calories, createdAt, createdAt });
        db.exec(
            QStringLiteral("INSERT INTO meal_plan_days (id, meal_plan_id, day_name) VALUES (?, ?, 'monday')"),
            { id + QStringLiteral("-d"), id });
    }

    // Builds a fresh window and screen. The navigation callback records every requested path in
    // opened instead of navigating, so tests compare paths.
    void show()
    {
        window = std::make_unique<QWidget>();
        window->resize(1100, 800);
        auto *column = new QVBoxLayout(window.get());
        toasts = new ui::ToastStack(window.get());
        screen =
            new ui::MealPlansScreen({ { *toasts, dialog, db.clock,
                                        [this](const QString &path) { opened << path; }, kMe, preferences },
                                      plans,
                                      patients },
                                    window.get());
        // Every change the screen makes to its model keeps the model's contract.
        new QAbstractItemModelTester(screen->model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     window.get());
        // A second tester watches the table's proxy, so the sorting and filtering done there are
        // checked against the model contract as well.
        new QAbstractItemModelTester(screen->table()->proxy(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, window.get());
        column->addWidget(screen);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Reads column c's display text through the proxy, in the order shown. It returns an empty
    // list while the view is not showing the proxy, so a QTRY on the size keeps waiting until the
    // rows are really displayed.
    QStringList column(int c) const
    {
        QStringList out;
        const QAbstractItemModel *rows = screen->table()->proxy();
        if (screen->table()->view()->model() != rows)
            return out;
        for (int r = 0; r < rows->rowCount(); ++r)
            out << rows->index(r, c).data().toString();
        return out;
    }
    // The Name column in view order, which the filter and sort checks compare against.
    QStringList names() const { return column(ui::MealPlansTableModel::Name); }
    // The message of the newest toast, or an empty string when none has appeared.
    QString lastToast() const
    {
        return toasts->toasts().isEmpty() ? QString() : toasts->toasts().last()->message();
    }

    // Three plans: an active template (the builder may set the flag), an active plan of a listed
    // patient and an inactive one of a patient who is not listed.
    void threePlans()
    {
        // The padded name checks that the Patient column trims it: it must read "Ana".
        patient(QStringLiteral("ana"), QStringLiteral(" Ana "));
        // Created at 300, 200 and 100, so the default order (newest first) is Template, Bulking,
        // Cutting, the order the data rows expect.
        plan(QStringLiteral("t"), QStringLiteral("Template"), {}, true, {}, 300);
        plan(QStringLiteral("a"), QStringLiteral("Bulking"), QStringLiteral("ana"), true, 2000, 200);
        // This client id matches no listed patient, so the column shows its first eight characters
        // followed by "..."; the fractional target checks that 1800.5 is not rounded.
        plan(QStringLiteral("i"), QStringLiteral("Cutting"), QStringLiteral("0123456789abcdef"), false,
             1800.5, 100);
    }

    test::FakeNetwork network;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    stores::PatientStore patients;
    stores::MealPlanStore plans;
    std::unique_ptr<QWidget> window;
    host::Dialog dialog;
    test::MemoryKeyValueStore preferences;
    ui::ToastStack *toasts = nullptr;
    ui::MealPlansScreen *screen = nullptr;
    // Every path the screen asked to open, in order.
    QStringList opened;
};

} // namespace

class TstMealPlansScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function; English is forced so toast and label texts compare
    // literally.
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    // Each row names the filter segment to click and the plan names expected after it, in the
    // default order. "active" keeps the template because its is_active flag is set.
    void columnsAndFilter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("all") << QStringLiteral("all") << texts({ "Template", "Bulking", "Cutting" });
        QTest::newRow("active") << QStringLiteral("active") << texts({ "Template", "Bulking" });
        QTest::newRow("templates") << QStringLiteral("templates") << texts({ "Template" });
        QTest::newRow("inactive") << QStringLiteral("inactive") << texts({ "Cutting" });
    }
    // Each data row builds its own fixture and database. The template shows "Template
    // (Unassigned)" as patient and "-" as calories because it has no client and no target.
    void columnsAndFilter()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, names);
        Fixture f;
        f.threePlans();
        f.show();
        // The screen loads asynchronously, so the rows are awaited before any content is checked.
        QTRY_COMPARE(f.names().size(), 3);
        QTRY_COMPARE(f.column(ui::MealPlansTableModel::Patient),
                     (texts({ "Template (Unassigned)", "Ana", "01234567..." })));
        QCOMPARE(f.column(ui::MealPlansTableModel::Calories), (texts({ "-", "2000 kcal", "1800.5 kcal" })));
        QCOMPARE(f.column(ui::MealPlansTableModel::Active), (texts({ "Active", "Active", "Inactive" })));

        // Clicking the segment only changes what the proxy lets through; the model still holds all
        // three plans.
        auto *choice = f.screen->findChild<ui::SegmentedChoice *>(QStringLiteral("mealPlanFilterChoice"));
        QTest::mouseClick(choice->button(filter), Qt::LeftButton);
        QCOMPARE(f.names(), names);
        // The count is of all plans, whatever the filter.
        QCOMPARE(f.screen->findChild<QLabel *>(QStringLiteral("mealPlanCountLabel"))->text(),
                 QStringLiteral("3 meal plans"));
    }

    void sortingAndNavigation()
    {
        Fixture f;
        f.threePlans();
        f.show();
        QTRY_COMPARE(f.names().size(), 3);
        ui::SortableTable *table = f.screen->table();
        // Two activations of the same header flip it to descending. After that, a newly chosen
        // header starts ascending: 1800.5 before 2000 on the next line shows it.
        table->activateHeader(ui::MealPlansTableModel::Active);
        table->activateHeader(ui::MealPlansTableModel::Active); // descending: inactive first
        QCOMPARE(f.names().first(), QStringLiteral("Cutting"));
        table->activateHeader(ui::MealPlansTableModel::Calories);
        QCOMPARE(f.names(), (texts({ "Cutting", "Bulking", "Template" }))); // no target sorts last
        table->activateHeader(ui::MealPlansTableModel::Patient);
        QCOMPARE(f.names(), (texts({ "Cutting", "Bulking", "Template" }))); // "0123…" < "Ana" < "Template…"
        // Every row keeps its own actions button through the sort.
        for (int r = 0; r < 3; ++r)
            QCOMPARE(f.screen->actionsButton(r)->accessibleName(),
                     QStringLiteral("Actions for %1").arg(f.names().at(r)));

        // sourceRowAt maps the first shown row back to its model row. After the patient sort that
        // row is Cutting, id "i", so exactly one path, /meal-plans/i, is recorded.
        Q_EMIT table->rowActivated(table->sourceRowAt(0));
        QCOMPARE(f.opened, QStringList { QStringLiteral("/meal-plans/i") });
        // The New button navigates to the creation path rather than opening a dialog.
        QTest::mouseClick(f.screen->findChild<QPushButton *>(QStringLiteral("newMealPlanButton")),
                          Qt::LeftButton);
        QCOMPARE(f.opened.last(), QStringLiteral("/meal-plans/new"));
    }

    // With an empty database, the empty state's action opens the same path as the New button.
    void noPlansShowsTheEmptyState()
    {
        Fixture f;
        f.show();
        auto *empty = f.screen->findChild<ui::EmptyState *>(QStringLiteral("mealPlansEmptyState"));
        QTRY_VERIFY(empty->isVisible());
        QCOMPARE(f.screen->findChild<QLabel *>(QStringLiteral("mealPlanCountLabel"))->text(),
                 QStringLiteral("0 meal plans"));
        QTest::mouseClick(empty->actionButton(), Qt::LeftButton);
        QCOMPARE(f.opened, QStringList { QStringLiteral("/meal-plans/new") });
    }

    // The menu opens on its first entry, arrows wrap, Escape gives the focus back; Enter picks.
    void theActionsMenuByKeyboard()
    {
        Fixture f;
        f.threePlans();
        f.show();
        QTRY_COMPARE(f.names().size(), 3);
        // Once the patients are in, the rows (and their buttons) stay as they are.
        QTRY_COMPARE(f.column(ui::MealPlansTableModel::Patient).at(1), QStringLiteral("Ana"));
        // The window must be active so the key clicks and focus changes below reach it.
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

        // Row 1 in the default order is Bulking, which has a patient.
        ui::PlanActionsButton *button = f.screen->actionsButton(1); // "Bulking", assigned
        button->setFocus();
        // Space opens the menu; button->menu() is non-null only while the menu is open.
        QTest::keyClick(button, Qt::Key_Space);
        QTRY_VERIFY(button->menu());
        ui::PlanActionsMenu *menu = button->menu();
        QCOMPARE(menu->entries().size(), 3); // no "Assign to patient…" for an assigned plan
        QTRY_VERIFY(menu->entries().first()->hasFocus());
        // Up from the first entry wraps to the last, the delete entry; Down then wraps back to the
        // first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QVERIFY(menu->entries().last()->hasFocus());
        QCOMPARE(menu->entries().last()->objectName(), QStringLiteral("deletePlanMenuItem"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(menu->entries().first()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!button->menu());
        // The window's focus is back on the button (offscreen, no window is active once a popup
        // has closed, so hasFocus cannot tell).
        QTRY_COMPARE(f.window->focusWidget(), static_cast<QWidget *>(button));

        // openMenu opens the menu directly and returns it. The unassigned template gets a fourth
        // entry, assign, at index 1; the menu is closed before Bulking's is reopened.
        ui::PlanActionsMenu *again = f.screen->actionsButton(0)->openMenu(); // the template
        QCOMPARE(again->entries().size(), 4);
        QCOMPARE(again->entries().at(1)->objectName(), QStringLiteral("assignPlanMenuItem"));
        again->close();

        // Duplicate: same patient, "(copy)", inactive.
        menu = button->openMenu();
        QTRY_VERIFY(menu->entries().first()->hasFocus());
        // Return on the first entry duplicates. The copy keeps the patient and starts inactive,
        // and the list reloads to four rows.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(f.lastToast(), QStringLiteral("Plan duplicated"));
        QCOMPARE(f.db.select(QStringLiteral(
                                 "SELECT client_id, is_active FROM meal_plans WHERE name = 'Bulking (copy)'"))
                     .values,
                 (QList<QVariantList> { { QStringLiteral("ana"), 0 } }));
        QTRY_COMPARE(f.names().size(), 4);
    }

    // Tab walks from the table through the rows' action buttons, in the order shown, and on out
    // of the table.
    void tabLeavesTheTable()
    {
        Fixture f;
        f.threePlans();
        f.show();
        QTRY_COMPARE(f.names().size(), 3);
        QTRY_COMPARE(f.column(ui::MealPlansTableModel::Patient).at(1), QStringLiteral("Ana"));
        // Sorting by name makes the view order Bulking, Cutting, Template, so actionsButton(r) and
        // names().at(r) refer to the same plan.
        f.screen->table()->activateHeader(ui::MealPlansTableModel::Name); // Bulking, Cutting, Template
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

        QTableView *view = f.screen->table()->view();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QTest::keyClick(view, Qt::Key_Backtab); // the sort header comes just before the rows
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view->horizontalHeader()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
        // Each Tab moves to the next row's actions button in the order shown; the accessible name
        // ties each button to its row.
        for (int r = 0; r < 3; ++r) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.screen->actionsButton(r)));
            QCOMPARE(f.screen->actionsButton(r)->accessibleName(),
                     QStringLiteral("Actions for %1").arg(f.names().at(r)));
        }
        // After the last row's button, Tab must land on a widget outside the view and its
        // children.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *next = QApplication::focusWidget();
        QVERIFY(next && next != view && !view->isAncestorOf(next));
    }

    void saveAsTemplateAndDelete()
    {
        Fixture f;
        f.threePlans();
        f.show();
        QTRY_COMPARE(f.names().size(), 3);
        QTRY_COMPARE(f.column(ui::MealPlansTableModel::Patient).at(1), QStringLiteral("Ana"));
        // The plan id travels with the signal. The copy is named "<name> (template)" and has no
        // client.
        Q_EMIT f.screen->actionsButton(1)->actionChosen(QStringLiteral("a"), ui::PlanAction::SaveAsTemplate);
        QTRY_COMPARE(f.lastToast(), QStringLiteral("Saved as a template"));
        QCOMPARE(
            f.db.scalar(QStringLiteral("SELECT count(*) FROM meal_plans WHERE name = 'Bulking (template)' "
                                       "AND client_id IS NULL"))
                .toInt(),
            1);

        // The id "i" decides which plan is deleted, whatever the button's row; only the delete
        // dialog opens, and nothing changes until it is confirmed.
        Q_EMIT f.screen->actionsButton(0)->actionChosen(QStringLiteral("i"), ui::PlanAction::Delete);
        QVERIFY(f.screen->deleteDialog()->isOpen());
        QTest::mouseClick(f.screen->deleteDialog()->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(f.lastToast(), QStringLiteral("Meal plan deleted successfully"));
        QVERIFY(!f.names().contains(QStringLiteral("Cutting")));
        // The delete is soft: the row stays in the table with deleted_at set, and only the list
        // hides it.
        QVERIFY(!f.db.scalar(QStringLiteral("SELECT deleted_at FROM meal_plans WHERE id = 'i'")).isNull());

        // A failed delete shows the error and keeps the plan.
        f.db.database()->setStatementHook([](const QString &sql) {
            // Any statement that sets deleted_at now throws, so the next delete fails. The DbError
            // text reaches the toast unchanged, and the hook is cleared before later checks.
            if (sql.contains(QLatin1String("SET deleted_at")))
                throw db::DbError(QStringLiteral("database is locked"));
        });
        Q_EMIT f.screen->actionsButton(0)->actionChosen(QStringLiteral("a"), ui::PlanAction::Delete);
        QTest::mouseClick(f.screen->deleteDialog()->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(f.lastToast(), QStringLiteral("database is locked"));
        f.db.database()->setStatementHook({});
        QVERIFY(f.names().contains(QStringLiteral("Bulking")));
    }

    // Three patients picked; the second's copy fails: two of three, naming that patient.
    void assigningWithAPartialFailure()
    {
        Fixture f;
        f.patient(QStringLiteral("ana"), QStringLiteral("Ana"));
        f.patient(QStringLiteral("bea"), QStringLiteral("Bea"));
        // A patient without a name, listed by email in the dialog.
        f.patient(QStringLiteral("cid"), QString());
        f.patient(QStringLiteral("pia"), QStringLiteral("Pia"), QStringLiteral("pending"));
        f.plan(QStringLiteral("t"), QStringLiteral("Template"), {}, false, 1500, 100);
        f.show();
        QTRY_COMPARE(f.names().size(), 1);
        // The store holds all four relationships, the pending one included; the dialog does its
        // own filtering.
        QTRY_COMPARE(f.patients.state().patients.size(), 4);

        f.screen->actionsButton(0)
            ->openMenu()
            ->findChild<QPushButton *>(QStringLiteral("assignPlanMenuItem"))
            ->click();
        ui::AssignPlanDialog *dialog = f.screen->assignDialog();
        QTRY_VERIFY(dialog->isOpen());
        QListWidget *list = dialog->list();
        QCOMPARE(list->count(), 3); // the pending invitation is not offered
        QCOMPARE(list->item(2)->text(), QStringLiteral("cid@example.test"));
        auto *count = dialog->findChild<QLabel *>(QStringLiteral("assignSelectedCountLabel"));
        // With nothing selected, the assign button stays disabled; Select all checks all three and
        // relabels it "Assign to 3".
        QCOMPARE(count->text(), QStringLiteral("0 selected"));
        QVERIFY(!dialog->assignButton()->isEnabled());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("assignSelectAllButton")),
                          Qt::LeftButton);
        QCOMPARE(count->text(), QStringLiteral("3 selected"));
        QCOMPARE(dialog->assignButton()->text(), QStringLiteral("Assign to 3"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("assignClearSelectionButton")),
                          Qt::LeftButton);
        QVERIFY(!dialog->assignButton()->isEnabled());
        // Checked out of order on purpose: selectedIds follows the list's order, not the order of
        // clicks.
        list->item(2)->setCheckState(Qt::Checked);
        list->item(0)->setCheckState(Qt::Checked);
        list->item(1)->setCheckState(Qt::Checked);
        QCOMPARE(dialog->selectedIds(), (texts({ "ana", "bea", "cid" }))); // the checklist's order

        std::atomic<int> copies = 0;
        // Only the first copied day insert fails. Ana takes the template itself, which inserts no
        // day, so Bea's copy is the first insert and fails, while Cid's passes. Bea's plan row is
        // absent too, so her whole copy was undone.
        f.db.database()->setStatementHook([&copies](const QString &sql) {
            if (sql.startsWith(QLatin1String("INSERT INTO \"meal_plan_days\"")) && copies++ == 0)
                throw db::DbError(QStringLiteral("database or disk is full"));
        });
        // The dialog closes even though one assignment failed, and its selection is cleared
        // afterwards.
        QTest::mouseClick(dialog->assignButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog->isOpen());
        f.db.database()->setStatementHook({});
        QCOMPARE(f.lastToast(), QStringLiteral("Assigned to 2 of 3. Couldn't assign to: Bea."));
        QTRY_COMPARE(f.names().size(), 2); // reloaded: the template (now Ana's) and Cid's copy
        QCOMPARE(f.db.scalar(QStringLiteral("SELECT client_id FROM meal_plans WHERE id = 't'")).toString(),
                 QStringLiteral("ana"));
        QCOMPARE(
            f.db.scalar(QStringLiteral("SELECT count(*) FROM meal_plans WHERE client_id = 'bea'")).toInt(),
            0);
        QVERIFY(dialog->selectedIds().isEmpty());
    }

    // The only patient is pending, so nobody can be offered.
    void assigningWithNobodyToAssignTo()
    {
        Fixture f;
        f.patient(QStringLiteral("pia"), QStringLiteral("Pia"), QStringLiteral("pending"));
        f.plan(QStringLiteral("t"), QStringLiteral("Template"), {}, false, 1500, 100);
        f.show();
        QTRY_COMPARE(f.names().size(), 1);
        ui::AssignPlanDialog *dialog = f.screen->assignDialog();
        // openFor opens the dialog for a plan id and name without going through the menu.
        dialog->openFor(QStringLiteral("t"), QStringLiteral("Template"));
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("assignNobodyLabel"))->isVisible());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("assignNobodyLabel"))->text(),
                 QStringLiteral("There is nobody to assign to yet."));
        QVERIFY(!dialog->list()->isVisible());
        QVERIFY(!dialog->assignButton()->isEnabled());
    }
};

// QTEST_MAIN makes a main that creates the QApplication and runs each private slot in turn; the
// .moc include is needed because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TstMealPlansScreen)
#include "tst_meal_plans_screen.moc"
