/*
 * Runs a modal food search: typing in the field feeds the FoodSearch query, and every change of
 * the query or of the search's results goes through render. render rebuilds the list rows and the
 * parallel shown_ list, using the search results or, with a blank query, the store's latest
 * results. Keyboard focus stays in the field, and an event filter on it turns Up, Down and Enter
 * into highlight moves and picks. The mouse highlights by hovering and picks by clicking. pick
 * maps a row back to shown_, closes the dialog and emits the food.
 */
#include "ui/screens/meal_plan_builder/food_picker.h"

#include "i18n/metric_format.h"
#include "i18n/translator.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/widgets.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace menvo::ui {

FoodPicker::FoodPicker(stores::FoodStore &foods, QWidget *window)
    : ModalDialog(window, QStringLiteral("quillane.searchFoods"), Size::Medium), foods_(foods), search_(foods)
{
    setObjectName(QStringLiteral("foodPicker"));
    field_ = new TextField(QStringLiteral("quillane.searchFoods"), TextField::Kind::Search, panel());
    field_->setObjectName(QStringLiteral("foodPickerSearchField"));
    field_->setPlaceholderKey(QStringLiteral("quillane.searchFoods"));
    // The filter routes Up, Down and Enter in the field to eventFilter below; without it they
    // would act on the line edit.
    field_->installEventFilter(this);
    contentLayout()->addWidget(field_);
    spinner_ = plainLabel(QStringLiteral("foodPickerSearchingLabel"), panel(), QStringLiteral("muted"));
    contentLayout()->addWidget(spinner_);

    empty_ = new QWidget(panel());
    auto *emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, 8, 0, 8);
    emptyTitle_ = plainLabel(QStringLiteral("foodPickerNoResultsLabel"), empty_, QStringLiteral("title"));
    QLabel *hint = plainLabel(QStringLiteral("foodPickerNoResultsHint"), empty_, QStringLiteral("muted"));
    clear_ = new Button(QStringLiteral("search.clearSearch"), Button::Variant::Secondary, empty_);
    clear_->setObjectName(QStringLiteral("foodPickerClearButton"));
    emptyColumn->addWidget(emptyTitle_);
    emptyColumn->addWidget(hint);
    emptyColumn->addWidget(clear_, 0, Qt::AlignLeft);
    contentLayout()->addWidget(empty_);
    onLanguageChange(hint, [hint] { hint->setText(i18n::tr(QStringLiteral("search.noResultsHint"))); });

    list_ = new QListWidget(panel());
    list_->setObjectName(QStringLiteral("foodPickerResults"));
    list_->setMinimumHeight(320);
    // Mouse tracking lets itemEntered fire on plain hover, so hovering moves the highlight as the
    // arrow keys do.
    list_->setMouseTracking(true);
    // The list never takes focus, so typing continues in the field while a row is highlighted.
    list_->setFocusPolicy(Qt::NoFocus);
    contentLayout()->addWidget(list_, 1);

    connect(field_, &QLineEdit::textChanged, this, [this](const QString &text) {
        search_.setQuery(text);
        // render keeps the previous row where it can; resetting to row 0 afterwards is what makes
        // a new query start at the top.
        render();
        if (list_->count() > 0)
            list_->setCurrentRow(0);
    });
    connect(&search_, &stores::FoodSearch::changed, this, &FoodPicker::render);
    // Clearing the field emits textChanged, so the handler above resets the query and the list
    // before focus returns to the field.
    connect(clear_, &QPushButton::clicked, field_, [this] {
        field_->clear();
        field_->setFocus();
    });
    connect(list_, &QListWidget::itemEntered, this,
            [this](QListWidgetItem *item) { list_->setCurrentItem(item); });
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { pick(list_->row(item)); });
    connect(this, &Overlay::closed, this, [this] {
        // With the field's signals blocked, clearing it skips the textChanged handler, so the
        // query is reset directly and no row-0 highlight follows the close.
        const QSignalBlocker quiet(field_);
        field_->clear();
        search_.setQuery(QString());
        list_->setCurrentRow(-1);
    });
    onLanguageChange(this, [this] { render(); });
    render();
}

int FoodPicker::highlighted() const
{
    return list_->currentRow();
}

void FoodPicker::render()
{
    const QString language = i18n::currentLanguage();
    const QString term = search_.term();
    const bool searching = search_.isSearching();
    spinner_->setText(searching ? i18n::tr(QStringLiteral("common.loading")) : QString());
    spinner_->setVisible(searching);
    // With a blank query the latest results anywhere stay listed.
    const QList<stores::Food> results = term.isEmpty() ? foods_.state().searchResults : search_.results();
    // The no-results note needs a non-empty term and a finished search, so a blank query or a
    // running search never shows it.
    const bool none = !term.isEmpty() && !searching && results.isEmpty();
    empty_->setVisible(none);
    emptyTitle_->setText(
        i18n::tr(QStringLiteral("search.noResultsFor"), { { QStringLiteral("query"), term } }));
    // Read before list_->clear(), which drops the current row.
    const int keep = list_->currentRow();
    // shown_ and the list stay index-aligned: list row i is shown_[i], which pick relies on.
    shown_ = none ? QList<stores::Food>() : results;
    list_->clear();
    for (const stores::Food &food : std::as_const(shown_)) {
        // Missing macro values are shown as 0 rather than left out.
        const auto n = [&](const std::optional<double> &v) {
            return i18n::formatFixed(v.value_or(0), 1, language);
        };
        QString text = stores::localizedFoodName(food, language);
        if (food.brand && !food.brand->isEmpty())
            text += QLatin1Char('\n') + *food.brand;
        text += QLatin1Char('\n') + i18n::formatFixed(food.calories.value_or(0), 0, language)
            + QStringLiteral(" kcal · P: ") + n(food.protein) + QStringLiteral("g C: ") + n(food.carbs)
            + QStringLiteral("g F: ") + n(food.fat) + QStringLiteral("g · ")
            + i18n::tr(food.source == QLatin1String("custom") ? QStringLiteral("food.custom")
                                                              : QStringLiteral("food.verified"));
        list_->addItem(text);
    }
    list_->setVisible(!none);
    // The highlight stays within the rows there are.
    if (list_->count() > 0)
        list_->setCurrentRow(std::clamp(keep, 0, list_->count() - 1));
}

void FoodPicker::pick(int row)
{
    // Out-of-range rows, including -1 when nothing is highlighted, are ignored.
    if (row < 0 || row >= shown_.size())
        return;
    // Copied before close(), whose closed handler resets the search; because any render reassigns
    // shown_, the copy keeps the emitted food unaffected.
    const stores::Food food = shown_.at(row);
    close();
    Q_EMIT picked(food);
}

bool FoodPicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const int count = list_->count();
        // Arrow keys are consumed even with no rows, so the field's cursor never moves on them.
        // The step is clamped: from row 0, Up stays at 0; from -1, Down goes to 0; from the last
        // of 4 rows, Down stays at 3.
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            if (count > 0) {
                const int step = key == Qt::Key_Down ? 1 : -1;
                list_->setCurrentRow(std::clamp(list_->currentRow() + step, 0, count - 1));
            }
            return true;
        }
        // Enter is always consumed, but it picks only when a row is highlighted.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (count > 0 && list_->currentRow() >= 0)
                pick(list_->currentRow());
            return true;
        }
    }
    return ModalDialog::eventFilter(watched, event);
}

} // namespace menvo::ui
