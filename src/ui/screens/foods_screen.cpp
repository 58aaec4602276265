/*
 * Builds the food library screen and keeps it in step with the food store and a FoodSearch that
 * reads the same store. The constructor lays out the header, the search field, the error and
 * capped labels, and a stack that holds the table and two empty states. It wires the field to the
 * search, and the search's changed signal and language changes to render(). Every create action
 * goes to one CreateFoodDialog, whose created signal reloads the library. render() turns the store
 * state and the search state into what is on show, rewriting each widget's text and visibility on
 * every call.
 */
#include "ui/screens/foods_screen.h"

#include "i18n/translator.h"
#include "stores/food_store.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/screens/create_food_dialog.h"
#include "ui/screens/foods_table.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace menvo::ui {

FoodsScreen::FoodsScreen(Deps deps, QWidget *parent) : QWidget(parent), d_(deps)
{
    setObjectName(QStringLiteral("foodsScreen"));
    // The search has this screen as parent but is deleted by hand in the destructor, after its
    // signals to the screen are cut.
    search_ = new stores::FoodSearch(d_.foods, this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(16);

    auto *header =
        new ScreenHeader(QStringLiteral("quillane.foods"), QStringLiteral("quillane.addFood"), this);
    count_ = header->countLabel();
    count_->setObjectName(QStringLiteral("foodCountLabel"));
    Button *add = header->actionButton();
    add->setObjectName(QStringLiteral("addFoodButton"));
    column->addWidget(header);

    searchField_ = new TextField(QStringLiteral("common.search"), TextField::Kind::Search, this);
    searchField_->setObjectName(QStringLiteral("foodSearchField"));
    searchField_->setPlaceholderKey(QStringLiteral("quillane.searchFoods"));
    column->addWidget(searchField_);

    alert_ = new QLabel(this);
    alert_->setObjectName(QStringLiteral("foodSearchErrorLabel"));
    alert_->setTextFormat(Qt::PlainText);
    alert_->setWordWrap(true);
    alert_->setProperty("variant", QStringLiteral("danger"));
    alert_->setContentsMargins(10, 6, 10, 6);
    column->addWidget(alert_);
    capped_ = new QLabel(this);
    capped_->setObjectName(QStringLiteral("foodsCappedLabel"));
    capped_->setProperty("kitRole", QStringLiteral("muted"));
    capped_->setWordWrap(true);
    column->addWidget(capped_);

    content_ = new QStackedWidget(this);
    table_ = new SortableTable(QStringLiteral("quillane.foods"),
                               { { QStringLiteral("food.name") },
                                 { QStringLiteral("food.servingSize"), true, true },
                                 { QStringLiteral("food.calories"), true, true },
                                 { QStringLiteral("food.protein"), true, true },
                                 { QStringLiteral("food.carbs"), true, true },
                                 { QStringLiteral("food.fat"), true, true },
                                 { QString() } },
                               content_);
    table_->setObjectName(QStringLiteral("foodsTable"));
    model_ = new FoodsTableModel(this);
    table_->setSourceModel(model_);
    table_->view()->setItemDelegateForColumn(FoodsTableModel::Name, new FoodNameDelegate(table_->view()));
    table_->view()->setItemDelegateForColumn(FoodsTableModel::Kind, new BadgeDelegate(table_->view()));
    // Arrows move between rows; Tab goes on to the next control instead of walking every cell
    // of up to 200 rows.
    table_->view()->setTabKeyNavigation(false);
    table_->view()->verticalHeader()->setDefaultSectionSize(48);
    QHeaderView *columns = table_->view()->horizontalHeader();
    // Every column sizes to its contents and only the name column takes spare width; with the
    // last-section stretch off, the rightmost column keeps its content width instead of taking the
    // remainder.
    columns->setSectionResizeMode(QHeaderView::ResizeToContents);
    columns->setSectionResizeMode(FoodsTableModel::Name, QHeaderView::Stretch);
    columns->setStretchLastSection(false);
    table_->setMinimumHeight(360);

    noFoods_ =
        new EmptyState(QStringLiteral("quillane.noFoods"), {}, QStringLiteral("quillane.addFood"), content_);
    noFoods_->setObjectName(QStringLiteral("foodsEmptyState"));
    noMatches_ = new EmptyState(QStringLiteral("search.noResultsFor"), QStringLiteral("search.noResultsHint"),
                                QStringLiteral("quillane.createFoodNamed"), content_);
    noMatches_->setObjectName(QStringLiteral("foodsNoMatchState"));
    // The clear button sits inside the no-match state, so it can only be reached when a search
    // found nothing.
    auto *clear = new Button(QStringLiteral("search.clearSearch"), Button::Variant::Ghost, noMatches_);
    clear->setObjectName(QStringLiteral("clearFoodSearchButton"));
    noMatches_->layout()->addWidget(clear);
    noMatches_->layout()->setAlignment(clear, Qt::AlignCenter);
    content_->addWidget(table_);
    content_->addWidget(noFoods_);
    content_->addWidget(noMatches_);
    column->addWidget(content_, 1);

    createDialog_ = new CreateFoodDialog({ d_.foods, d_.context.toasts }, this);

    onLanguageChange(this, [this] { render(); });
    connect(add, &QPushButton::clicked, this, [this] { createDialog_->openDialog(); });
    connect(noFoods_, &EmptyState::actionTriggered, this, [this] { createDialog_->openDialog(); });
    // From the no-match state the dialog opens with the current search term, so the food the user
    // looked for can be created directly; the other two entry points open it empty.
    connect(noMatches_, &EmptyState::actionTriggered, this,
            [this] { createDialog_->openDialog(search_->term()); });
    connect(clear, &QPushButton::clicked, this, [this] {
        searchField_->clear();
        // Focus goes back to the field so a new term can be typed at once.
        searchField_->setFocus();
    });
    // A newly created food is not inserted locally; the whole library is read again.
    connect(createDialog_, &CreateFoodDialog::created, this, &FoodsScreen::load);
    connect(searchField_, &QLineEdit::textChanged, search_, &stores::FoodSearch::setQuery);
    connect(search_, &stores::FoodSearch::changed, this, &FoodsScreen::render);
    load();
}

FoodsScreen::~FoodsScreen()
{
    // The search cancels itself as it goes; this screen must not hear about it half destroyed.
    disconnect(search_, nullptr, this, nullptr);
    // Deleting it here, rather than in the base classes' child cleanup, destroys it while this
    // object is still a whole FoodsScreen.
    delete search_;
}

// On arrival and after a food was created; a failure stays in the store's error (the list stays
// empty and shows "No foods yet").
void FoodsScreen::load()
{
    // Both handlers are empty: success needs no step of its own, and the failure handler swallows
    // the exception so it goes no further.
    runFor<void>(this, d_.foods.loadFoods(), {}, [](std::exception_ptr) {});
}

void FoodsScreen::render()
{
    const stores::FoodStore::State &state = d_.foods.state();
    const bool searching = search_->active();
    // While a search is active, its results replace the library list entirely; otherwise the
    // store's foods are listed.
    const QList<stores::Food> listed = searching ? search_->results() : state.foods;
    // A search in flight counts as loading only while it has nothing to show yet, so earlier
    // results stay in the table while the next term is looked up; a store load always counts.
    const bool loading = state.isLoading || (search_->isSearching() && listed.isEmpty());

    // The count is of what is listed, so during a search it is the number of results; it is hidden
    // while the library itself loads.
    count_->setVisible(!state.isLoading);
    count_->setText(i18n::tr(QStringLiteral("count.foods"), { { QStringLiteral("count"), listed.size() } }));
    const std::optional<QString> error = search_->error();
    alert_->setText(error.value_or(QString()));
    alert_->setVisible(error.has_value());
    capped_->setText(i18n::tr(QStringLiteral("search.resultsCapped"),
                              { { QStringLiteral("count"), stores::kFoodSearchCap } }));
    // The capped text is always set but shown only when the search reports the cap and the library
    // is not loading.
    capped_->setVisible(search_->isCapped() && !state.isLoading);

    table_->setLoading(loading);
    if (loading) {
        content_->setCurrentWidget(table_);
    } else if (listed.isEmpty() && state.foods.isEmpty()) {
        content_->setCurrentWidget(noFoods_);
    } else if (listed.isEmpty()) {
        const QVariantHash term { { QStringLiteral("query"), search_->term() } };
        noMatches_->setTitleKey(QStringLiteral("search.noResultsFor"), term);
        // If the empty state's action is not a Button, its label is left as it is.
        if (auto *action = qobject_cast<Button *>(noMatches_->actionButton())) {
            // A button reads "&" as its mnemonic marker: doubled, the typed term shows as typed
            // and sets no shortcut.
            QString shown = search_->term();
            // For a term such as "M&M" the button gets "M&&M" and shows M&M; the accessible name
            // below keeps the raw term.
            shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
            action->setTextKey(QStringLiteral("quillane.createFoodNamed"),
                               { { QStringLiteral("name"), shown } });
            action->setAccessibleName(i18n::tr(QStringLiteral("quillane.createFoodNamed"),
                                               { { QStringLiteral("name"), search_->term() } }));
        }
        content_->setCurrentWidget(noMatches_);
    } else {
        content_->setCurrentWidget(table_);
    }
    // The model is emptied while loading so old rows do not sit under the table's loading state;
    // it is reset on every render.
    model_->setFoods(loading ? QList<stores::Food> {} : listed);
}

} // namespace menvo::ui
