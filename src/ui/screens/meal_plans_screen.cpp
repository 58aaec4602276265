/*
 * Lists the professional's meal plans in a sortable table, or shows an empty state when the filter
 * leaves none. render rebuilds the rows from the plan store's state, the current filter and
 * patient names from the patient store. It runs again whenever either store or the filter changes.
 * Each visible row gets a PlanActionsButton as an index widget in the Actions column. These
 * buttons are re-placed after a model reset and re-chained into the tab order after each re-sort.
 * Menu actions copy a plan, open the assign dialog, or delete after a confirmation, and results
 * are reported through toasts.
 */
#include "ui/screens/meal_plans_screen.h"

#include "host/log.h"
#include "host/paths.h"
#include "i18n/translator.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_store.h"
#include "stores/user_errors.h"
#include "ui/kit/overlay.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/segmented_choice.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/screens/assign_plan_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// "active" needs isActive set to true, "templates" means no patient, and "inactive" means a
// patient but not active; any other value, "all" included, passes. An active plan without a
// patient therefore shows under both "active" and "templates".
bool passes(const stores::MealPlan &plan, const QString &filter)
{
    if (filter == QLatin1String("active"))
        return plan.isActive.value_or(false);
    if (filter == QLatin1String("templates"))
        return !plan.clientId;
    if (filter == QLatin1String("inactive"))
        return plan.clientId && !plan.isActive.value_or(false);
    return true;
}

} // namespace

MealPlansScreen::MealPlansScreen(Deps deps, QWidget *parent) : QWidget(parent), d_(std::move(deps))
{
    setObjectName(QStringLiteral("mealPlansScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(16);

    auto *header =
        new ScreenHeader(QStringLiteral("quillane.mealPlans"), QStringLiteral("quillane.newMealPlan"), this);
    count_ = header->countLabel();
    count_->setObjectName(QStringLiteral("mealPlanCountLabel"));
    Button *create = header->actionButton();
    create->setObjectName(QStringLiteral("newMealPlanButton"));
    column->addWidget(header);

    auto *tools = new QHBoxLayout;
    filter_ = new SegmentedChoice(QStringLiteral("common.filter"), this);
    filter_->setObjectName(QStringLiteral("mealPlanFilterChoice"));
    filter_->addOption(QStringLiteral("all"), QStringLiteral("common.all"));
    filter_->addOption(QStringLiteral("active"), QStringLiteral("common.active"));
    filter_->addOption(QStringLiteral("templates"), QStringLiteral("quillane.templates"));
    filter_->addOption(QStringLiteral("inactive"), QStringLiteral("common.inactive"));
    filter_->setValue(QStringLiteral("all"));
    tools->addWidget(filter_);
    tools->addStretch(1);
    column->addLayout(tools);

    content_ = new QStackedWidget(this);
    table_ = new SortableTable(QStringLiteral("quillane.mealPlans"),
                               { { QStringLiteral("mealPlan.name") },
                                 { QStringLiteral("macros.calories") },
                                 { QStringLiteral("mealPlan.selectPatient") },
                                 { QStringLiteral("common.active") },
                                 { QStringLiteral("planActions.column"), false } },
                               content_);
    table_->setObjectName(QStringLiteral("mealPlansTable"));
    table_->setRowsActivatable(true);
    // Tab leaves the table for the rows' action buttons and then the rest of the window: with
    // Tab moving between cells, which wraps at the last one, the keyboard could never get out.
    table_->view()->setTabKeyNavigation(false);
    QWidget::setTabOrder(table_->view()->horizontalHeader(), table_->view()); // the sort header first
    // The model holds rows in store order while the table's proxy sorts them, so visual rows are
    // mapped to model rows with sourceRowAt.
    model_ = new MealPlansTableModel(this);
    table_->setSourceModel(model_);
    table_->view()->setItemDelegateForColumn(MealPlansTableModel::Active, new BadgeDelegate(table_->view()));
    table_->view()->verticalHeader()->setDefaultSectionSize(44);
    QHeaderView *columns = table_->view()->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Only the name column stretches; every other column fits its content.
    columns->setSectionResizeMode(MealPlansTableModel::Name, QHeaderView::Stretch);
    columns->setStretchLastSection(false);
    table_->setMinimumHeight(360);
    empty_ =
        new EmptyState(QStringLiteral("quillane.noMealPlans"), QStringLiteral("quillane.createFirstMealPlan"),
                       QStringLiteral("quillane.newMealPlan"), content_);
    empty_->setObjectName(QStringLiteral("mealPlansEmptyState"));
    content_->addWidget(table_);
    content_->addWidget(empty_);
    column->addWidget(content_, 1);

    assign_ = new AssignPlanDialog({ d_.context, d_.plans, d_.patients }, this);
    confirmDelete_ = new ConfirmDialog(
        this, QStringLiteral("mealPlan.deletePlan"), QStringLiteral("mealPlan.deleteConfirm"),
        ConfirmDialog::Variant::Danger, QStringLiteral("common.delete"), QStringLiteral("common.cancel"));
    confirmDelete_->setObjectName(QStringLiteral("deletePlanDialog"));

    // A language change forces the render; it is the only caller that passes true.
    onLanguageChange(this, [this] { render(true); });
    const auto openNew = [this] { d_.context.navigate(paths::newMealPlan()); };
    connect(create, &QPushButton::clicked, this, openNew);
    connect(empty_, &EmptyState::actionTriggered, this, openNew);
    connect(filter_, &SegmentedChoice::valueChanged, this, [this] { render(); });
    // Sorting reorders proxy rows without changing the tab order, so the chain is rebuilt to
    // follow the new visual order.
    connect(table_->proxy(), &QAbstractItemModel::layoutChanged, this, &MealPlansScreen::chainActionButtons);
    connect(table_, &SortableTable::rowActivated, this, [this](int sourceRow) {
        // rowActivated reports a source row; a plan without an id navigates with an empty id.
        d_.context.navigate(paths::mealPlan(model_->row(sourceRow).plan.id.value_or(QString())));
    });
    connect(confirmDelete_, &ConfirmDialog::confirmed, this, [this] {
        // The id is read when the dialog is confirmed, so it is the one stored by the last Delete
        // action.
        const QString id = pendingDelete_;
        runFor<void>(
            this, d_.plans.deleteMealPlan(id),
            [this] { d_.context.toasts.success(i18n::tr(QStringLiteral("quillane.mealPlanDeleted"))); },
            [this](std::exception_ptr error) {
                log::error(log::mealPlans(), QStringLiteral("Failed to delete meal plan:"),
                           log::describe(error));
                d_.context.toasts.error(stores::userMessage(error));
            });
    });
    connect(&d_.plans, &stores::MealPlanStore::changed, this, [this] { render(); });
    connect(&d_.patients, &stores::PatientStore::changed, this, [this] { render(); });
    load();
}

// On arrival; a failure stays in the store's error.
void MealPlansScreen::load()
{
    const QString id = d_.context.professionalId;
    if (id.isEmpty())
        return;
    runFor<void>(this, d_.plans.loadMealPlans(id), {}, [](std::exception_ptr) {});
    runFor<void>(this, d_.patients.loadPatients(id), {}, [](std::exception_ptr) {});
}

void MealPlansScreen::render(bool force)
{
    const auto &state = d_.plans.state();
    // The count is hidden only while the first load runs with no plans yet; once plans exist, it
    // stays visible through reloads.
    count_->setVisible(!(state.isLoading && state.mealPlans.isEmpty()));
    count_->setText(
        i18n::tr(QStringLiteral("count.mealPlans"), { { QStringLiteral("count"), state.mealPlans.size() } }));

    // Patient names by the patient's profile id.
    QHash<QString, QString> names;
    // When several patient rows share a profile id, the first one's label is kept.
    for (const stores::PatientRow &row : d_.patients.state().patients)
        if (!names.contains(row.clientId))
            names.insert(row.clientId, planPatientLabel(row, row.id));

    const QString filter = filter_->value();
    QList<MealPlansTableModel::Row> rows;
    for (const stores::MealPlan &plan : state.mealPlans) {
        if (!passes(plan, filter))
            continue;
        MealPlansTableModel::Row row { plan, std::nullopt };
        // A plan whose patient is not in the patient list keeps an empty patientName.
        if (plan.clientId) {
            const auto name = names.constFind(*plan.clientId);
            if (name != names.cend())
                row.patientName = *name;
        }
        rows << row;
    }
    // Same condition as for the count: loading counts only while no plans are held.
    const bool loading = state.isLoading && state.mealPlans.isEmpty();
    // Records whether the view showed the proxy before setLoading, which may give the view another
    // model.
    const bool wasShowingRows = table_->view()->model() == table_->proxy();
    table_->setLoading(loading);
    // The empty state shows once loading is done and no row passes the filter, even if other plans
    // exist.
    content_->setCurrentWidget(!loading && rows.isEmpty() ? static_cast<QWidget *>(empty_) : table_);
    const bool reset = model_->setRows(std::move(rows), force);
    // Buttons live on the view's indexes, so they are placed after a model reset or when the view
    // has just returned to the proxy, such as at the end of the first load.
    if (reset || (!wasShowingRows && table_->view()->model() == table_->proxy()))
        placeActionButtons();
}

void MealPlansScreen::placeActionButtons()
{
    QTableView *view = table_->view();
    // Buttons can only be attached while the view shows the proxy; otherwise the call does
    // nothing.
    if (view->model() != table_->proxy())
        return;
    const QAbstractItemModel *proxy = table_->proxy();
    for (int r = 0; r < proxy->rowCount(); ++r) {
        // r is a visual row, and sourceRowAt maps it to the model row so each button carries its
        // own plan's id and name; the third argument marks a plan without a patient.
        const MealPlansTableModel::Row &row = model_->row(table_->sourceRowAt(r));
        auto *button = new PlanActionsButton(row.plan.id.value_or(QString()),
                                             row.plan.name.value_or(QString()), !row.plan.clientId);
        connect(button, &PlanActionsButton::actionChosen, this, &MealPlansScreen::onAction);
        // setIndexWidget replaces any button already in that cell.
        view->setIndexWidget(proxy->index(r, MealPlansTableModel::Actions), button);
    }
    chainActionButtons();
}

void MealPlansScreen::chainActionButtons()
{
    // The chain starts at the table view, so Tab goes from the view to row 0's button, then row
    // 1's, and so on in visual order.
    QWidget *previous = table_->view();
    // The loop ends at the first visual row without a button, which includes every row past the
    // end.
    for (int r = 0; PlanActionsButton *button = actionsButton(r); ++r) {
        QWidget::setTabOrder(previous, button);
        previous = button;
    }
}

PlanActionsButton *MealPlansScreen::actionsButton(int visualRow) const
{
    QTableView *view = table_->view();
    // Returns nullptr when the view shows a model other than the proxy.
    if (view->model() != table_->proxy())
        return nullptr;
    return qobject_cast<PlanActionsButton *>(
        view->indexWidget(table_->proxy()->index(visualRow, MealPlansTableModel::Actions)));
}

void MealPlansScreen::onAction(const QString &planId, PlanAction action)
{
    std::optional<stores::MealPlan> found;
    // The plan is looked up by id in the store's current state; if it no longer exists, the action
    // is dropped.
    for (const stores::MealPlan &plan : d_.plans.state().mealPlans)
        if (plan.id == planId)
            found = plan;
    if (!found)
        return;
    const QString name = found->name.value_or(QString());
    switch (action) {
    case PlanAction::Duplicate:
        // Duplicate keeps the plan's patient, while SaveAsTemplate passes none, which is what
        // passes() treats as a template.
        copy(*found, QStringLiteral("planActions.copyName"), found->clientId,
             QStringLiteral("planActions.duplicated"));
        break;
    case PlanAction::SaveAsTemplate:
        copy(*found, QStringLiteral("planActions.templateName"), std::nullopt,
             QStringLiteral("planActions.savedAsTemplate"));
        break;
    case PlanAction::Assign:
        assign_->openFor(planId, name);
        break;
    case PlanAction::Delete:
        // The id is kept for the confirmed handler, and nothing is deleted until the dialog
        // confirms.
        pendingDelete_ = planId;
        confirmDelete_->open(confirmDelete_->cancelButton());
        break;
    }
}

void MealPlansScreen::copy(const stores::MealPlan &plan, const QString &nameKey,
                           std::optional<QString> clientId, const QString &doneKey)
{
    const QString professionalId = d_.context.professionalId;
    // Without a professional id, no copy is made and no toast is shown.
    if (professionalId.isEmpty())
        return;
    // The new name is the translated key with the source plan's name in {name}, or an empty one if
    // it has none.
    const QString name = i18n::tr(nameKey, { { QStringLiteral("name"), plan.name.value_or(QString()) } });
    // The string returned on success is not used; only the translated done message is shown.
    runFor<QString>(
        this, d_.plans.copyMealPlan(plan.id.value_or(QString()), professionalId, name, std::move(clientId)),
        [this, doneKey](QString) { d_.context.toasts.success(i18n::tr(doneKey)); },
        [this](std::exception_ptr error) {
            log::error(log::mealPlans(), QStringLiteral("Failed to copy meal plan:"), log::describe(error));
            d_.context.toasts.error(stores::userMessage(error));
        });
}

} // namespace menvo::ui
