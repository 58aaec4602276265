// The Food Library over a small local database and a fake backend: the count, the capped
// notice, the search's alert, the empty states with their actions, the table's cells and kind
// order, and the Create Food dialog's validation, saving and resets.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "host/dialog.h"
#include "i18n/translator.h"
#include "stores/food_store.h"
#include "support/fake_client_options.h"
#include "support/fake_network.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "ui/kit/fields.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/screens/create_food_dialog.h"
#include "ui/screens/foods_screen.h"
#include "ui/screens/foods_table.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using namespace menvo;
using Field = ui::CreateFoodDialog::Field;

namespace {

// The signed-in user's id: the store's current-user callback returns it, the screen's context
// carries it, and a food created through the dialog is expected to have it in created_by.
const QString kMe = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
// The remote foods path; tests hold back, fail or count GET requests to it, and every other
// request falls to the fixture's fallback.
const QString kFoodsPath = QStringLiteral("/rest/v1/foods");

// Each test builds its own Fixture, so no database, network rule or widget carries over from one
// test to the next.
struct Fixture
{
    // The store reads the language through a callback when it needs it, so a language set before
    // the fixture is built, as in tableCellsAndKindOrder, is the one the list uses.
    Fixture()
        : client(test::fakeClientOptions(), storage, db.clock, &network),
          foods(stores::FoodStore::Services { db.local(), client, db.clock,
                                              [] { return i18n::Translator::instance().language(); },
                                              [] { return std::optional<QString>(kMe); } })
    {
        // The schema has to exist before food() inserts anything or the screen's first load reads
        // the table.
        QVERIFY(db.initialize());
        // Any request without its own rule gets 200 with an empty array, so the remote side adds
        // no foods and the listed rows are the ones food() inserted.
        network.setFallback(
            [](const test::FakeRequest &) { return test::FakeResponse::json(200, QJsonArray {}); });
    }

    // Every row gets the same 100 g serving with 52 kcal, 0.3 protein, 14 carbs and 0.25 fat;
    // verified gives is_public 1 and source "usda", otherwise 0 and "custom". A default QVariant
    // leaves name_es and brand NULL.
    void food(const QString &id, const QString &name, bool verified = true, const QVariant &nameEs = {},
              const QVariant &brand = {})
    {
        db.exec(QStringLiteral(
                    "INSERT INTO foods (id, name, name_es, brand, serving_size, serving_unit, calories, "
                    "protein, carbs, fat, is_public, source) VALUES (?, ?, ?, ?, 100, 'g', 52, 0.3, 14, "
                    "0.25, ?, ?)"),
                { id, name, nameEs, brand, verified ? 1 : 0,
                  verified ? QStringLiteral("usda") : QStringLiteral("custom") });
    }

    // Order matters: the toast stack must exist before the screen, whose context takes it by
    // reference, and the store must finish its first load before a test looks at the list.
    void show()
    {
        window = std::make_unique<QWidget>();
        window->resize(1100, 800);
        auto *column = new QVBoxLayout(window.get());
        toasts = new ui::ToastStack(window.get());
        // The window owns the screen; the empty braces leave that member of the context
        // default-constructed.
        screen =
            new ui::FoodsScreen({ { *toasts, dialog, db.clock, {}, kMe, preferences }, foods }, window.get());
        // Every change the screen makes to its model keeps the model's contract.
        new QAbstractItemModelTester(screen->model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     window.get());
        // The second tester watches the proxy the table shows, which names() and the cell checks
        // read, so sorting is checked against the model contract too.
        new QAbstractItemModelTester(screen->table()->proxy(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, window.get());
        column->addWidget(screen);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Every test therefore starts with the initial library listed, not with a load still
        // running.
        QTRY_VERIFY(!foods.state().isLoading);
    }

    // Types into the search field and ends the delay at once (the timer stopped, as it is after
    // firing).
    void searchFor(const QString &text)
    {
        // The field is found by object name; a renamed field would make this null.
        auto *field = screen->findChild<ui::TextField *>(QStringLiteral("foodSearchField"));
        field->setText(text);
        // Typing must have armed the debounce timer; if it did not, the search would never run and
        // the later checks would wait in vain.
        QVERIFY(screen->search().timer().isActive());
        // Stopping first leaves the timer as it is after firing, so it cannot fire a second search
        // later.
        screen->search().timer().stop();
        // Invoking the timeout slot runs the search at once instead of waiting out the delay.
        QMetaObject::invokeMethod(&screen->search().timer(), "timeout");
    }

    // Reads the Name column of each proxy row in display order, so the result follows the current
    // sort and the name the model shows for the current language.
    QStringList names() const
    {
        QStringList out;
        const QAbstractItemModel *rows = screen->table()->proxy();
        for (int r = 0; r < rows->rowCount(); ++r)
            out << rows->index(r, ui::FoodsTableModel::Name).data().toString();
        return out;
    }
    // The stack's visible page: either the table itself or an empty-state page told apart by its
    // object name.
    QWidget *current() const { return screen->findChild<QStackedWidget *>()->currentWidget(); }
    // Returns null for an unknown name, and callers dereference it at once.
    QLabel *label(const char *name) const { return screen->findChild<QLabel *>(QString::fromLatin1(name)); }

    // Members initialize in declaration order: network, db and storage exist before client is
    // built, and client before foods, which the constructor relies on.
    test::FakeNetwork network;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    stores::FoodStore foods;
    // Destroyed before foods and client, since members are destroyed in reverse order, so the
    // screen goes before the store it reads.
    std::unique_ptr<QWidget> window;
    host::Dialog dialog;
    test::MemoryKeyValueStore preferences;
    // Non-owning; both stay null until show() and are children of window.
    ui::ToastStack *toasts = nullptr;
    ui::FoodsScreen *screen = nullptr;
};

} // namespace

class TstFoodsScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test and every data row; the Translator is one shared instance and
    // tableCellsAndKindOrder switches it to Spanish.
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    // The library first; a search for a term with 60 matches lists 50 and says so.
    void searchIsCappedWithNotice()
    {
        Fixture f;
        // Two-digit numbers ("Apple 07" before "Apple 10") keep the names in numeric order when
        // sorted as text.
        for (int i = 0; i < 60; ++i)
            f.food(QStringLiteral("a%1").arg(i), QStringLiteral("Apple %1").arg(i, 2, 10, QLatin1Char('0')));
        f.food(QStringLiteral("b"), QStringLiteral("Banana"));
        f.show();
        // 60 apples plus Banana: the unsearched library is listed whole, with no cap.
        QCOMPARE(f.names().size(), 61);
        QCOMPARE(f.label("foodCountLabel")->text(), QStringLiteral("61 foods"));
        QVERIFY(f.label("foodsCappedLabel")->isHidden());

        f.searchFor(QStringLiteral("apple"));
        // Waits until the search has finished before the counts are read.
        QTRY_VERIFY(!f.foods.state().isSearching);
        QCOMPARE(f.names().size(), 50);
        // The count reports the 50 rows listed, not the 60 matches.
        QCOMPARE(f.label("foodCountLabel")->text(), QStringLiteral("50 foods"));
        QVERIFY(f.label("foodsCappedLabel")->isVisible());
        QCOMPARE(f.label("foodsCappedLabel")->text(),
                 QStringLiteral("Showing the first 50 matches. Refine your search to narrow them down."));
        // A capped result is not an error: the error label stays hidden.
        QVERIFY(f.label("foodSearchErrorLabel")->isHidden());
    }

    // While the debounce runs and the search has nothing to show yet, placeholder rows stand in.
    void placeholdersWhileSearching()
    {
        Fixture f;
        f.food(QStringLiteral("b"), QStringLiteral("Banana"));
        // The remote answer is kept back until releaseHeld(), so the search stays pending.
        f.network.on("GET", kFoodsPath, test::FakeResponse::json(200, QJsonArray {}).heldBack());
        f.show();
        auto *field = f.screen->findChild<ui::TextField *>(QStringLiteral("foodSearchField"));
        // setText without searchFor leaves the debounce running, so placeholders must already show
        // during the delay itself.
        field->setText(QStringLiteral("kiwi"));
        QVERIFY(f.screen->table()->isShowingPlaceholders());
        f.screen->search().timer().stop();
        QMetaObject::invokeMethod(&f.screen->search().timer(), "timeout");
        // A second GET shows the search request has gone out; the rule holds every GET to this
        // path, so none has been answered.
        QTRY_COMPARE(f.network.count("GET", kFoodsPath), 2);
        QVERIFY(f.screen->table()->isShowingPlaceholders());
        // While the request is pending the table page stays current, with placeholder rows in it.
        QCOMPARE(f.current(), f.screen->table());
        f.network.releaseHeld();
        // Released, the empty answer and no local "kiwi" leave the no-match page.
        QTRY_COMPARE(f.current()->objectName(), QStringLiteral("foodsNoMatchState"));
    }

    // Offline: the local matches are listed without an alert; without them the alert says what
    // went wrong.
    void offline_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<bool>("alert");
        // "ban" matches the local Banana; "kiwi" matches nothing local.
        QTest::newRow("with local matches") << "ban" << false;
        QTest::newRow("without local matches") << "kiwi" << true;
    }
    void offline()
    {
        QFETCH(QString, term);
        QFETCH(bool, alert);
        Fixture f;
        f.food(QStringLiteral("b"), QStringLiteral("Banana"));
        // Every GET to the foods path fails as if the host were unknown, so only local rows can be
        // listed.
        f.network.on("GET", kFoodsPath, test::FakeResponse::failure(QNetworkReply::HostNotFoundError));
        f.show();
        f.searchFor(term);
        QTRY_VERIFY(!f.foods.state().isSearching);
        // The alert shows only when there is nothing local to list.
        QCOMPARE(f.label("foodSearchErrorLabel")->isVisible(), alert);
        if (alert)
            QCOMPARE(f.label("foodSearchErrorLabel")->text(), i18n::tr(QStringLiteral("errors.generic")));
        else
            QCOMPARE(f.names(), QStringList { QStringLiteral("Banana") });
    }

    // No match: the title and the action name the term; the action opens the form with that
    // name, "Clear search" brings the library back.
    void noMatchOffersTheTerm()
    {
        Fixture f;
        f.food(QStringLiteral("b"), QStringLiteral("Banana"));
        f.show();
        // Singular form for a count of one.
        QCOMPARE(f.label("foodCountLabel")->text(), QStringLiteral("1 food"));
        // The padding is trimmed: the title and the action below show plain "kiwi".
        f.searchFor(QStringLiteral("  kiwi "));
        QTRY_COMPARE(f.current()->objectName(), QStringLiteral("foodsNoMatchState"));
        auto *state = static_cast<ui::EmptyState *>(f.current());
        QCOMPARE(state->findChild<QLabel *>(QStringLiteral("emptyTitleLabel"))->text(),
                 QStringLiteral("No foods match \"kiwi\""));
        QCOMPARE(state->findChild<QLabel *>(QStringLiteral("emptyHintLabel"))->text(),
                 QStringLiteral("Check the spelling, or add it as a custom food."));
        QCOMPARE(state->actionButton()->text(), QStringLiteral("Add \"kiwi\""));
        QTest::mouseClick(state->actionButton(), Qt::LeftButton);
        ui::CreateFoodDialog *dialog = f.screen->createDialog();
        QVERIFY(dialog->isOpen());
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("kiwi"));
        // The prefilled form keeps the default serving of 100 and leaves calories blank.
        QCOMPARE(dialog->numberField(Field::ServingSize)->text(), QStringLiteral("100"));
        QVERIFY(dialog->numberField(Field::Calories)->text().isEmpty());
        dialog->close();

        // The clear button lives inside the no-match page.
        QTest::mouseClick(state->findChild<QPushButton *>(QStringLiteral("clearFoodSearchButton")),
                          Qt::LeftButton);
        QVERIFY(f.screen->findChild<ui::TextField *>(QStringLiteral("foodSearchField"))->text().isEmpty());
        QCOMPARE(f.current(), f.screen->table());
        // Clearing the field lists the whole library again, not the last search's result.
        QCOMPARE(f.names(), QStringList { QStringLiteral("Banana") });
    }

    // The typed term is shown as typed: no markup in the title, no mnemonic in the action.
    void noMatchShowsTheTermAsTyped()
    {
        Fixture f;
        f.food(QStringLiteral("b"), QStringLiteral("Banana"));
        f.show();
        // Markup and an ampersand, either of which a label or button could otherwise interpret.
        const QString term = QStringLiteral("<b>M&M</b>");
        f.searchFor(term);
        QTRY_COMPARE(f.current()->objectName(), QStringLiteral("foodsNoMatchState"));
        auto *state = static_cast<ui::EmptyState *>(f.current());
        auto *title = state->findChild<QLabel *>(QStringLiteral("emptyTitleLabel"));
        QCOMPARE(title->text(), QStringLiteral("No foods match \"<b>M&M</b>\""));
        // Plain text, so the <b> tags appear as typed instead of making the term bold.
        QCOMPARE(title->textFormat(), Qt::PlainText);
        auto *action = qobject_cast<QPushButton *>(state->actionButton());
        // An ampersand in a button's text would normally become a mnemonic; an empty shortcut
        // shows it did not.
        QVERIFY(action->shortcut().isEmpty());
        QCOMPARE(action->accessibleName(), QStringLiteral("Add \"<b>M&M</b>\""));
        QTest::mouseClick(action, Qt::LeftButton);
        // The form gets the raw term, tags and ampersand included.
        QCOMPARE(f.screen->createDialog()->nameField()->text(), term);
    }

    // An empty library says so and offers the form.
    void emptyLibrary()
    {
        Fixture f;
        f.show();
        // With nothing local and an empty remote answer, the empty-library page shows instead of
        // the table.
        QCOMPARE(f.current()->objectName(), QStringLiteral("foodsEmptyState"));
        auto *state = static_cast<ui::EmptyState *>(f.current());
        QCOMPARE(state->findChild<QLabel *>(QStringLiteral("emptyTitleLabel"))->text(),
                 QStringLiteral("No foods yet"));
        QTest::mouseClick(state->actionButton(), Qt::LeftButton);
        QVERIFY(f.screen->createDialog()->isOpen());
        // Unlike the no-match action, this one opens the form with no name filled in.
        QVERIFY(f.screen->createDialog()->nameField()->text().isEmpty());
    }

    // Cells as shown, the second name line in Spanish, and the kind order: catalogue first.
    void tableCellsAndKindOrder()
    {
        // Set before the Fixture so the store and model read Spanish from the start; init() resets
        // it for the next test.
        i18n::Translator::instance().setLanguage(QStringLiteral("es"));
        Fixture f;
        f.food(QStringLiteral("c"), QStringLiteral("Almond butter"), false, {}, QStringLiteral("Nutty"));
        f.food(QStringLiteral("v"), QStringLiteral("Apple"), true, QStringLiteral("Manzana"));
        f.show();
        const QAbstractItemModel *rows = f.screen->table()->proxy();
        // Apple has a Spanish name, so "Manzana" replaces it in the Name column.
        QCOMPARE(f.names(), (QStringList { QStringLiteral("Almond butter"), QStringLiteral("Manzana") }));
        // The English base name travels under the Spanish one in its own role; it is empty for a
        // food with no name_es.
        QCOMPARE(rows->index(1, ui::FoodsTableModel::Name).data(ui::FoodsTableModel::BaseNameRole).toString(),
                 QStringLiteral("Apple"));
        QVERIFY(rows->index(0, ui::FoodsTableModel::Name)
                    .data(ui::FoodsTableModel::BaseNameRole)
                    .toString()
                    .isEmpty());
        QCOMPARE(rows->index(0, ui::FoodsTableModel::Name).data(ui::FoodsTableModel::BrandRole).toString(),
                 QStringLiteral("Nutty"));
        // Serving size and unit are joined with no space.
        QCOMPARE(rows->index(0, ui::FoodsTableModel::Serving).data().toString(), QStringLiteral("100g"));
        QCOMPARE(rows->index(0, ui::FoodsTableModel::Calories).data().toString(), QStringLiteral("52"));
        // The Spanish locale gives a decimal comma.
        QCOMPARE(rows->index(0, ui::FoodsTableModel::Protein).data().toString(), QStringLiteral("0,3g"));
        // The stored 0.25 is shown with one decimal, as 0,3.
        QCOMPARE(rows->index(0, ui::FoodsTableModel::Fat).data().toString(), QStringLiteral("0,3g"));
        QCOMPARE(rows->index(0, ui::FoodsTableModel::Kind).data().toString(),
                 i18n::tr(QStringLiteral("food.custom")));

        // The first activation of the Kind header puts verified foods first; the second reverses
        // it, custom first.
        f.screen->table()->activateHeader(ui::FoodsTableModel::Kind);
        QCOMPARE(rows->index(0, ui::FoodsTableModel::Kind).data().toString(),
                 i18n::tr(QStringLiteral("food.verified")));
        f.screen->table()->activateHeader(ui::FoodsTableModel::Kind);
        QCOMPARE(rows->index(0, ui::FoodsTableModel::Kind).data().toString(),
                 i18n::tr(QStringLiteral("food.custom")));
    }

    // Each number field's rule, shown while typing, and what it does to the create button.
    void createFoodValidation_data()
    {
        // The field is carried as an int and cast back to Field in the test.
        QTest::addColumn<int>("fieldNumber");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString aboveZero = QStringLiteral("Enter a number greater than 0");
        const QString upTo10000 = QStringLiteral("Enter a number between 0 and 10000");
        const QString upTo1000 = QStringLiteral("Enter a number between 0 and 1000");
        QTest::newRow("serving zero") << int(Field::ServingSize) << "0" << aboveZero;
        QTest::newRow("serving negative") << int(Field::ServingSize) << "-5" << aboveZero;
        // An empty error means no message is expected and the create button must stay enabled.
        QTest::newRow("serving blank") << int(Field::ServingSize) << ""
                                       << "";
        // A decimal comma is accepted: 0,5 is above zero.
        QTest::newRow("serving decimal comma") << int(Field::ServingSize) << "0,5"
                                               << "";
        // Dot as grouping and comma as decimal: read as 1234.5, as the saved row later confirms.
        QTest::newRow("calories grouped") << int(Field::Calories) << "1.234,5"
                                          << "";
        QTest::newRow("calories too many") << int(Field::Calories) << "12000" << upTo10000;
        // 10000 itself passes, so the calories bound is inclusive.
        QTest::newRow("calories top") << int(Field::Calories) << "10000"
                                      << "";
        QTest::newRow("protein comma") << int(Field::Protein) << "12,5"
                                       << "";
        // Two commas make no number at all, and the same range message is shown.
        QTest::newRow("protein no number") << int(Field::Protein) << "1,5,0" << upTo1000;
        QTest::newRow("carbs letters") << int(Field::Carbs) << "abc" << upTo1000;
        QTest::newRow("fat top") << int(Field::Fat) << "1000"
                                 << "";
        QTest::newRow("fat above") << int(Field::Fat) << "1000.1" << upTo1000;
        // Zero passes for fiber, while serving size must be above zero.
        QTest::newRow("fiber zero") << int(Field::Fiber) << "0"
                                    << "";
        QTest::newRow("sugar signed") << int(Field::Sugar) << "-1" << upTo1000;
    }
    void createFoodValidation()
    {
        QFETCH(int, fieldNumber);
        const Field field = Field(fieldNumber);
        QFETCH(QString, text);
        QFETCH(QString, error);
        Fixture f;
        f.show();
        ui::CreateFoodDialog *dialog = f.screen->createDialog();
        dialog->openDialog();
        // A blank name keeps the button disabled even with every number field blank.
        QVERIFY(!dialog->createButton()->isEnabled()); // no name yet
        dialog->nameField()->setText(QStringLiteral("Granola"));
        // The name alone enables it: blank number fields count as valid.
        QVERIFY(dialog->createButton()->isEnabled());
        dialog->numberField(field)->setText(text);
        // The error label shows exactly when a message is expected, and the button follows the
        // same rule below.
        QCOMPARE(dialog->errorLabel(field)->isVisible(), !error.isEmpty());
        QCOMPARE(dialog->errorLabel(field)->text(), error);
        QCOMPARE(dialog->createButton()->isEnabled(), error.isEmpty());
    }

    // The values saved as read; the success toast, the closed and reset form and the reloaded list.
    void createFoodSavesAndResets()
    {
        Fixture f;
        f.food(QStringLiteral("b"), QStringLiteral("Banana"));
        f.show();
        // The window must be active for focus to move and for key clicks to reach the fields.
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        auto *add = f.screen->findChild<QPushButton *>(QStringLiteral("addFoodButton"));
        QTest::mouseClick(add, Qt::LeftButton);
        ui::CreateFoodDialog *dialog = f.screen->createDialog();
        QVERIFY(dialog->isOpen());
        // Opening the form puts the focus on the name field.
        QTRY_COMPARE(QApplication::focusWidget(), dialog->nameField());
        // Typed with surrounding spaces; the row is saved with "Granola" trimmed.
        QTest::keyClicks(dialog->nameField(), QStringLiteral("  Granola "));
        // A brand of only spaces is saved as NULL.
        dialog->brandField()->setText(QStringLiteral("  "));
        dialog->numberField(Field::Calories)->setText(QStringLiteral("1.234,5"));
        dialog->numberField(Field::Protein)->setText(QStringLiteral("12,5"));
        dialog->numberField(Field::Fiber)->setText(QStringLiteral("3"));
        dialog->unitChoice()->setCurrentValue(QStringLiteral("portion"));
        // Return in the name field submits the form.
        QTest::keyClick(dialog->nameField(), Qt::Key_Return);
        QTRY_VERIFY(!dialog->isOpen());
        QCOMPARE(f.toasts->toasts().size(), 1);
        QCOMPARE(f.toasts->toasts().first()->findChild<QLabel *>(QStringLiteral("toastMessageLabel"))->text(),
                 QStringLiteral("Create Food"));
        // Banana is left out, so only the new row is read.
        const db::Rows rows =
            f.db.select(QStringLiteral("SELECT name, brand, serving_size, serving_unit, calories, protein, "
                                       "carbs, fat, fiber, sugar, is_public, "
                                       "source, created_by, pending_sync FROM foods WHERE id <> 'b'"));
        QCOMPARE(rows.values.size(), 1);
        // Serving size falls back to 100, blank carbs and fat become 0.0 while blank sugar stays
        // NULL; the row is private, custom, owned by kMe and marked pending sync.
        QCOMPARE(
            rows.values.first(),
            (QVariantList { QStringLiteral("Granola"), QVariant(), 100.0, QStringLiteral("portion"), 1234.5,
                            12.5, 0.0, 0.0, 3.0, QVariant(), 0, QStringLiteral("custom"), kMe, 1 }));
        // The list reloads with the new food in it.
        QTRY_COMPARE(f.names(), (QStringList { QStringLiteral("Banana"), QStringLiteral("Granola") }));

        dialog->openDialog();
        QVERIFY(dialog->nameField()->text().isEmpty());
        QVERIFY(dialog->numberField(Field::Calories)->text().isEmpty());
        // Reopening also brings the unit back to "g".
        QCOMPARE(dialog->unitChoice()->currentValue(), QStringLiteral("g"));
    }

    // Escape closes the form and forgets what was typed.
    // Tab leaves the table in one step, whatever row holds the focus: the cells are not a
    // chain of tab stops to walk through.
    void tabLeavesTheTable()
    {
        Fixture f;
        for (int i = 0; i < 3; ++i)
            f.food(QStringLiteral("f%1").arg(i), QStringLiteral("Food %1").arg(i));
        f.show();
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QTableView *view = f.screen->table()->view();
        view->setFocus();
        // The focus sits on a cell of the first row before Tab is pressed.
        view->setCurrentIndex(view->model()->index(0, ui::FoodsTableModel::Name));
        QTRY_COMPARE(QApplication::focusWidget(), view);
        QTest::keyClick(view, Qt::Key_Tab);
        // One Tab press is enough for the focus to leave the view.
        QVERIFY(QApplication::focusWidget() != view);
    }

    void escapeResetsTheForm()
    {
        Fixture f;
        f.show();
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        ui::CreateFoodDialog *dialog = f.screen->createDialog();
        dialog->openDialog();
        QTRY_COMPARE(QApplication::focusWidget(), dialog->nameField());
        QTest::keyClicks(dialog->nameField(), QStringLiteral("Oats"));
        // An out-of-range value, so an error label is visible before Escape.
        dialog->numberField(Field::Fat)->setText(QStringLiteral("2000"));
        QTest::keyClick(dialog->nameField(), Qt::Key_Escape);
        QVERIFY(!dialog->isOpen());
        dialog->openDialog();
        QVERIFY(dialog->nameField()->text().isEmpty());
        QVERIFY(dialog->numberField(Field::Fat)->text().isEmpty());
        // Escape clears the error state as well as the typed values.
        QVERIFY(dialog->errorLabel(Field::Fat)->isHidden());
    }

    // A failed write keeps the form open with its values and says something went wrong.
    void createFailureKeepsTheForm()
    {
        Fixture f;
        f.show();
        // Aborts every insert into foods, so the local write fails; created after show() so the
        // first load is unaffected.
        f.db.exec(QStringLiteral(
            "CREATE TRIGGER no_foods BEFORE INSERT ON foods BEGIN SELECT RAISE(ABORT, 'nope'); END"));
        ui::CreateFoodDialog *dialog = f.screen->createDialog();
        dialog->openDialog();
        dialog->nameField()->setText(QStringLiteral("Oats"));
        QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
        QTRY_COMPARE(f.toasts->toasts().size(), 1);
        QCOMPARE(f.toasts->toasts().first()->findChild<QLabel *>(QStringLiteral("toastMessageLabel"))->text(),
                 i18n::tr(QStringLiteral("errors.generic")));
        // The form stays open with its values and an enabled button, so the user can try again.
        QVERIFY(dialog->isOpen());
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("Oats"));
        QVERIFY(dialog->createButton()->isEnabled());
    }

    // Closing the screen cancels its search: the store stops searching at once.
    void closingCancelsTheSearch()
    {
        Fixture f;
        // Every GET to the foods path is held, so the search never gets an answer.
        f.network.on("GET", kFoodsPath, test::FakeResponse::json(200, QJsonArray {}).heldBack());
        f.show();
        f.searchFor(QStringLiteral("kiwi"));
        QTRY_COMPARE(f.network.count("GET", kFoodsPath), 2);
        // Both requests are still pending and the store is still searching.
        QVERIFY(f.foods.state().isSearching);
        // Deleting a child widget removes it from the window, so the window does not delete it
        // again.
        delete f.screen;
        // The flag clears during the screen's destruction, not after an event loop turn.
        QVERIFY(!f.foods.state().isSearching);
        // Both pending requests were aborted.
        QCOMPARE(f.network.abortedCount(), 2);
    }
};

// Creates the application object and runs each private slot in turn; the moc include supplies the
// meta-object for the class defined in this file.
QTEST_MAIN(TstFoodsScreen)
#include "tst_foods_screen.moc"
