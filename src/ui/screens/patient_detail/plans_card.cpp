/*
 * Fills the patient's meal-plan card: a template picker with an assign button, a new-plan button,
 * an empty state, and a sortable table of plans whose last column holds one activation button per
 * row. setPlans stores the plans, templates and link flag, refills the picker and calls render,
 * which rebuilds every model row and then calls placeButtons. placeButtons puts a widget on each
 * visual row of the proxy and runs again whenever sorting changes the layout. setToggling only
 * places the buttons again. User actions leave the card only as signals.
 */
#include "ui/screens/patient_detail/plans_card.h"

#include "i18n/translator.h"
#include "ui/kit/fields.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/sortable_table.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

namespace menvo::ui {

namespace {

// Matches the order of the header list given to SortableTable: Active gets the badge delegate and
// Action holds the placed buttons.
enum Column
{
    Name,
    Calories,
    Active,
    Action
};

// Set on the Name cell to carry the plan id, read back when a row is activated.
constexpr int kPlanIdRole = Qt::UserRole + 20;

// The cell sorts by sortValue, not by its text, so calories sort as numbers rather than as "1800
// kcal" strings.
QStandardItem *cell(const QString &text, const QVariant &sortValue)
{
    auto *item = new QStandardItem(text);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    item->setData(sortValue, TableSortProxy::kSortRole);
    item->setEditable(false);
    return item;
}

} // namespace

PlansCard::PlansCard(QWidget *parent) : Card(QStringLiteral("quillane.mealPlans"), {}, parent)
{
    setObjectName(QStringLiteral("plansCard"));
    auto *row = new QHBoxLayout;
    assignRow_ = new QWidget(this);
    auto *assignLayout = new QHBoxLayout(assignRow_);
    assignLayout->setContentsMargins(0, 0, 0, 0);
    templates_ = new Select(QStringLiteral("quillane.assignPlan"), assignRow_);
    templates_->setObjectName(QStringLiteral("assignTemplateSelect"));
    templates_->setMinimumWidth(220);
    assignLayout->addWidget(templates_);
    assign_ = new Button(QStringLiteral("common.assign"), Button::Variant::Secondary, assignRow_);
    assign_->setObjectName(QStringLiteral("assignTemplateButton"));
    assignLayout->addWidget(assign_);
    row->addWidget(assignRow_);
    row->addStretch(1);
    newPlan_ = new Button(QStringLiteral("quillane.newMealPlan"), Button::Variant::Primary, this);
    newPlan_->setObjectName(QStringLiteral("newPlanButton"));
    row->addWidget(newPlan_);
    contentLayout()->addLayout(row);
    empty_ =
        new EmptyState(QStringLiteral("quillane.noMealPlans"), QStringLiteral("quillane.createFirstMealPlan"),
                       QStringLiteral("quillane.newMealPlan"), this);
    empty_->setObjectName(QStringLiteral("plansEmptyState"));
    // Its wrapped hint needs its full height inside the card.
    empty_->setMinimumHeight(170);
    contentLayout()->addWidget(empty_);
    table_ = new SortableTable(QStringLiteral("quillane.mealPlans"),
                               { { QStringLiteral("mealPlan.name"), true, false, 180 },
                                 { QStringLiteral("macros.calories"), true, true },
                                 { QStringLiteral("common.active") },
                                 { QString(), false } },
                               this);
    table_->setObjectName(QStringLiteral("patientPlansTable"));
    // The table views model_ through its proxy, so once sorted a visual row and a model row differ
    // and must be mapped.
    table_->setSourceModel(&model_);
    table_->setRowsActivatable(true);
    table_->setFitToWidth(true);
    table_->view()->setItemDelegateForColumn(Active, new BadgeDelegate(table_->view()));
    contentLayout()->addWidget(table_);

    // Choosing a template only re-runs render, so the assign button's enabled state follows the
    // choice.
    connect(templates_, &QComboBox::activated, this, [this] { render(); });
    connect(assign_, &QPushButton::clicked, this, [this] {
        const QString chosen = templates_->currentValue();
        // The prompt entry at index 0 carries an empty value, so choosing it never emits.
        if (!chosen.isEmpty())
            Q_EMIT assignRequested(chosen);
    });
    connect(newPlan_, &QPushButton::clicked, this, &PlansCard::newPlanRequested);
    connect(empty_, &EmptyState::actionTriggered, this, &PlansCard::newPlanRequested);
    connect(table_, &SortableTable::rowActivated, this, [this](int sourceRow) {
        // sourceRow is already a model row, so the id is read straight from that row's Name cell.
        Q_EMIT planOpened(model_.item(sourceRow, Name)->data(kPlanIdRole).toString());
    });
    // Sorting moves the rows: their buttons are placed again.
    connect(table_->proxy(), &QAbstractItemModel::layoutChanged, this, &PlansCard::placeButtons);
    onLanguageChange(this, [this] { render(); });
}

void PlansCard::setPlans(const std::optional<QList<stores::MealPlan>> &plans,
                         const QList<stores::MealPlan> &templates, bool linked)
{
    // The page passes its state at every change of any store; the rows (and the button or the
    // open list the user may be on) are only made again when something of theirs changed.
    if (shown_ && plans == plans_ && templates == templateList_ && linked == linked_)
        return;
    shown_ = true;
    plans_ = plans;
    templateList_ = templates;
    linked_ = linked;
    // The list of templates is refilled, keeping the choice while it is still offered.
    const QString chosen = templates_->currentValue();
    // Blocked so that clearing and refilling emit no activated signal; render runs once after the
    // fill.
    templates_->blockSignals(true);
    templates_->clear();
    templates_->addItem(i18n::tr(QStringLiteral("quillane.assignPlan")), QString());
    for (const stores::MealPlan &plan : templateList_)
        templates_->addItem(plan.name.value_or(QString()), plan.id.value_or(QString()));
    // A choice no longer offered gives -1 and falls back to the prompt at index 0.
    const int index = templates_->findData(chosen);
    templates_->setCurrentIndex(index < 0 ? 0 : index);
    templates_->blockSignals(false);
    render();
}

void PlansCard::setToggling(const std::optional<QString> &planId)
{
    // Placing the buttons again recreates every one, so an unchanged value returns early.
    if (planId == toggling_)
        return;
    toggling_ = planId;
    placeButtons();
}

void PlansCard::render()
{
    // Without templates there is nothing to assign and the whole row is hidden.
    assignRow_->setVisible(!templateList_.isEmpty());
    templates_->setEnabled(linked_);
    templates_->setItemText(0, i18n::tr(QStringLiteral("quillane.assignPlan")));
    // Assigning needs both the stored link and a real template chosen.
    assign_->setEnabled(linked_ && !templates_->currentValue().isEmpty());
    // nullopt means loading: the table stays visible in its loading state with room for five rows;
    // an empty but loaded list shows the empty state instead.
    const bool loading = !plans_.has_value();
    const bool none = !loading && plans_->isEmpty();
    empty_->setVisible(none);
    table_->setVisible(!none);
    table_->setLoading(loading);
    // Rows are rebuilt from scratch on every call, including language changes.
    model_.removeRows(0, model_.rowCount());
    table_->setHeightForRows(loading ? 5 : int(plans_->size()));
    if (loading)
        return;
    const QString kcal = QStringLiteral(" ") + i18n::tr(QStringLiteral("macros.kcal"));
    for (const stores::MealPlan &plan : *plans_) {
        const bool active = plan.isActive.value_or(false);
        auto *name = cell(plan.name.value_or(QString()), plan.name.value_or(QString()));
        name->setData(plan.id.value_or(QString()), kPlanIdRole);
        // The text is rounded but the sort value is not; a plan with no target shows "-" and has a
        // null sort value.
        auto *calories = plan.targetCalories
            ? cell(QString::number(std::round(*plan.targetCalories)) + kcal, *plan.targetCalories)
            : cell(QStringLiteral("-"), QVariant());
        // Active sorts as 0 and inactive as 1, so ascending order puts active plans first; the
        // tone role picks the badge's look.
        auto *badge =
            cell(i18n::tr(active ? QStringLiteral("common.active") : QStringLiteral("common.inactive")),
                 active ? 0 : 1);
        badge->setData(int(active ? Badge::Variant::Success : Badge::Variant::Neutral),
                       BadgeDelegate::kToneRole);
        // The Action cell stays empty; placeButtons puts the button over it.
        model_.appendRow({ name, calories, badge, cell(QString(), QVariant()) });
    }
    placeButtons();
}

void PlansCard::placeButtons()
{
    // Before the first setPlans, or while loading, there are no rows to place buttons on.
    if (!plans_)
        return;
    QTableView *view = table_->view();
    QSortFilterProxyModel *proxy = table_->proxy();
    // Each button is chained after the previous one, so Tab follows the visual order of the sorted
    // rows.
    QWidget *previous = view; // Tab goes from the table through its rows' buttons, top to bottom
    for (int r = 0; r < proxy->rowCount(); ++r) {
        const int source = table_->sourceRowAt(r);
        // A proxy row whose mapped model row falls outside plans_, such as -1, gets no button.
        if (source < 0 || source >= plans_->size())
            continue;
        const stores::MealPlan &plan = plans_->at(source);
        const bool active = plan.isActive.value_or(false);
        const QString id = plan.id.value_or(QString());
        // The button keeps its own width at the cell's start instead of filling the column.
        auto *cellBox = new QWidget;
        auto *cellRow = new QHBoxLayout(cellBox);
        cellRow->setContentsMargins(4, 0, 4, 0);
        auto *button = new Button(active ? QStringLiteral("quillane.deactivatePlan")
                                         : QStringLiteral("quillane.activatePlan"),
                                  Button::Variant::Secondary, cellBox);
        cellRow->addWidget(button);
        cellRow->addStretch(1);
        button->setObjectName(QStringLiteral("planToggleButton"));
        // Only the plan being changed shows busy, but while any change runs every button is
        // disabled, so one change runs at a time.
        button->setBusy(toggling_ == id);
        button->setEnabled(!toggling_);
        connect(button, &QPushButton::clicked, this,
                [this, id, active] { Q_EMIT toggleRequested(id, !active); });
        view->setIndexWidget(proxy->index(r, Action), cellBox);
        QWidget::setTabOrder(previous, button);
        previous = button;
    }
}

Button *PlansCard::toggleButton(int row) const
{
    // row is a visual row; with no widget placed there, such as while loading, the result is null.
    QWidget *cellBox = table_->view()->indexWidget(table_->proxy()->index(row, Action));
    return cellBox ? cellBox->findChild<Button *>() : nullptr;
}

} // namespace menvo::ui
