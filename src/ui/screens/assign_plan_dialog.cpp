/*
 * Builds and runs the assign-plan modal. fill lists the patient store's active patients as
 * checkable items that carry their client id. refresh works out every visibility, enabled state
 * and count text from the check states and busy_, and submit sends the checked ids to the meal
 * plan store. openFor must run before the dialog shows, because it stores the plan id and name
 * that submit passes on. While an assignment runs, busy_ and a non-dismissible dialog hold the
 * form still; the outcome becomes a toast, and unless none succeeded the dialog clears its checks,
 * closes and reloads the plans.
 */
#include "ui/screens/assign_plan_dialog.h"

#include "host/log.h"
#include "i18n/translator.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_store.h"
#include "stores/user_errors.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// Item data role holding the patient's client id apart from the shown text, so selectedIds and
// submit get the id even when the label is a name or an e-mail.
constexpr int kClientIdRole = Qt::UserRole + 1;

} // namespace

// A name or e-mail made only of spaces counts as absent: fullName "  " with email "a@b" gives
// "a@b", and a row with no profile at all gives the fallback.
QString planPatientLabel(const stores::PatientRow &row, const QString &fallback)
{
    const QString name = row.profile ? row.profile->fullName.value_or(QString()).trimmed() : QString();
    if (!name.isEmpty())
        return name;
    const QString email = row.profile ? row.profile->email.value_or(QString()).trimmed() : QString();
    return email.isEmpty() ? fallback : email;
}

// Builds the widgets first, then wires them, so refresh, which the language callback runs, only
// ever sees widgets that exist.
AssignPlanDialog::AssignPlanDialog(Deps deps, QWidget *window)
    : ModalDialog(window, QStringLiteral("planActions.assignTitle"), Size::Small), d_(std::move(deps))
{
    setObjectName(QStringLiteral("assignPlanDialog"));
    QLabel *stays = plainLabel(QStringLiteral("assignStaysInactiveLabel"), panel(), QStringLiteral("muted"));
    QLabel *copies = plainLabel(QStringLiteral("assignCopiesLabel"), panel(), QStringLiteral("muted"));
    contentLayout()->addWidget(stays);
    contentLayout()->addWidget(copies);

    // The count on a line of its own, the two selection buttons under it: long translations fit.
    count_ = plainLabel(QStringLiteral("assignSelectedCountLabel"), panel());
    // Kept on one line; the buttons below wrap into their own row instead of squeezing the count.
    count_->setWordWrap(false);
    contentLayout()->addWidget(count_);
    auto *tools = new QHBoxLayout;
    selectAll_ = new Button(QStringLiteral("bulkAssign.selectAll"), Button::Variant::Secondary, panel());
    selectAll_->setObjectName(QStringLiteral("assignSelectAllButton"));
    clear_ = new Button(QStringLiteral("bulkAssign.clearSelection"), Button::Variant::Secondary, panel());
    clear_->setObjectName(QStringLiteral("assignClearSelectionButton"));
    for (Button *button : { selectAll_, clear_ }) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        tools->addWidget(button);
    }
    tools->addStretch(1);
    contentLayout()->addLayout(tools);

    list_ = new QListWidget(panel());
    list_->setObjectName(QStringLiteral("assignPatientList"));
    list_->setMinimumHeight(180);
    list_->setSpacing(3);
    // At most one row is current at a time; which patients get the plan comes from the check
    // states, never from the selection.
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    contentLayout()->addWidget(list_);
    empty_ = plainLabel(QStringLiteral("assignNobodyLabel"), panel(), QStringLiteral("muted"));
    contentLayout()->addWidget(empty_);

    cancel_ = new Button(QStringLiteral("common.cancel"), Button::Variant::Secondary, panel());
    cancel_->setObjectName(QStringLiteral("assignCancelButton"));
    assign_ = new Button(QStringLiteral("bulkAssign.assignTo"), Button::Variant::Primary, panel());
    assign_->setObjectName(QStringLiteral("assignConfirmButton"));
    footerLayout()->addWidget(cancel_);
    footerLayout()->addWidget(assign_);

    // Besides the fixed texts, refresh rebuilds the count label and the button text, so they
    // follow the language with their current count.
    onLanguageChange(panel(), [this, stays, copies] {
        stays->setText(i18n::tr(QStringLiteral("planActions.assignDescription")));
        copies->setText(i18n::tr(QStringLiteral("bulkAssign.everyoneGetsCopy")));
        empty_->setText(i18n::tr(QStringLiteral("bulkAssign.noTargets")));
        refresh();
    });
    // Fires when the user toggles a check; fill and setAllChecked block it and call refresh once
    // themselves.
    connect(list_, &QListWidget::itemChanged, this, &AssignPlanDialog::refresh);
    connect(selectAll_, &QPushButton::clicked, this, [this] { setAllChecked(true); });
    connect(clear_, &QPushButton::clicked, this, [this] { setAllChecked(false); });
    connect(cancel_, &QPushButton::clicked, this, &Overlay::close);
    connect(assign_, &QPushButton::clicked, this, &AssignPlanDialog::submit);
}

void AssignPlanDialog::openFor(const QString &planId, const QString &planName)
{
    planId_ = planId;
    planName_ = planName;
    fill();
    // With no active patients refresh hides the list, so focus goes to Cancel instead.
    open(list_->count() > 0 ? static_cast<QWidget *>(list_) : cancel_);
}

// The active patients in the list's order, none checked.
void AssignPlanDialog::fill()
{
    // Blocks itemChanged while items are built and checked, so refresh runs once at the end rather
    // than once per item.
    const QSignalBlocker quiet(list_);
    list_->clear();
    for (const stores::PatientRow &row : d_.patients.state().patients) {
        // Only rows whose status is exactly "active" are offered; every other status is skipped.
        if (row.status != QLatin1String("active"))
            continue;
        auto *item = new QListWidgetItem(planPatientLabel(row, row.clientId), list_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(kClientIdRole, row.clientId);
    }
    // Gives keyboard focus a row to land on when the dialog opens on the list.
    if (list_->count() > 0)
        list_->setCurrentRow(0);
    refresh();
}

QStringList AssignPlanDialog::selectedIds() const
{
    QStringList ids;
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->checkState() == Qt::Checked)
            ids << list_->item(i)->data(kClientIdRole).toString();
    return ids;
}

// The inner scope releases the signal blocker before the single refresh, so setting N check states
// costs one refresh, not N.
void AssignPlanDialog::setAllChecked(bool checked)
{
    {
        const QSignalBlocker quiet(list_);
        for (int i = 0; i < list_->count(); ++i)
            list_->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    refresh();
}

void AssignPlanDialog::refresh()
{
    // The same count feeds the label and the assign button's text: with 3 checked both read their
    // texts with count 3.
    const qsizetype selected = selectedIds().size();
    const bool nobody = list_->count() == 0;
    list_->setVisible(!nobody);
    empty_->setVisible(nobody);
    selectAll_->setEnabled(!nobody && !busy_);
    clear_->setEnabled(!nobody && !busy_);
    list_->setEnabled(!busy_);
    cancel_->setEnabled(!busy_); // the assignment runs to its end; its report needs the dialog
    count_->setText(
        i18n::tr(QStringLiteral("bulkAssign.selectedCount"), { { QStringLiteral("count"), selected } }));
    assign_->setTextKey(QStringLiteral("bulkAssign.assignTo"), { { QStringLiteral("count"), selected } });
    // While busy the assign button's enabled state is left as it is; once finish clears busy_, its
    // refresh sets it from the count again.
    if (!busy_)
        assign_->setEnabled(selected > 0);
}

void AssignPlanDialog::submit()
{
    // Returns without doing anything when nothing is checked, an assignment is already running, or
    // there is no professional id.
    const QStringList ids = selectedIds();
    const QString professionalId = d_.context.professionalId;
    if (ids.isEmpty() || busy_ || professionalId.isEmpty())
        return;
    // Labels are taken now, before the asynchronous call, so failures are reported by the names
    // the user saw; an outcome whose id is not among them shows its raw id.
    QHash<QString, QString> labels;
    for (int i = 0; i < list_->count(); ++i)
        labels.insert(list_->item(i)->data(kClientIdRole).toString(), list_->item(i)->text());
    busy_ = true;
    setDismissible(false);
    assign_->setBusy(true);
    refresh();
    // Undoes the busy state; both callbacks call it first, so the dialog is usable again before
    // any toast or close.
    const auto finish = [this] {
        busy_ = false;
        setDismissible(true);
        assign_->setBusy(false);
        refresh();
    };
    runFor<QList<stores::AssignOutcome>>(
        this, d_.plans.assignMealPlanToClients(planId_, ids, professionalId, planName_),
        [this, finish, labels, professionalId](QList<stores::AssignOutcome> outcomes) {
            finish();
            QStringList failed;
            for (const stores::AssignOutcome &o : outcomes)
                if (!o.succeeded())
                    failed << labels.value(o.clientId, o.clientId);
            // For example, 5 outcomes with 2 failures give done 3; the partial toast then reads 3
            // of 5 and the two labels joined with ", ".
            const qsizetype done = outcomes.size() - failed.size();
            switch (stores::summarize(outcomes)) {
            case stores::AssignSummary::All:
                d_.context.toasts.success(i18n::tr(QStringLiteral("bulkAssign.allAssigned"),
                                                   { { QStringLiteral("count"), done } }));
                break;
            // Returning here keeps the dialog open with its checks for another try, and no reload
            // follows.
            case stores::AssignSummary::None:
                d_.context.toasts.error(i18n::tr(QStringLiteral("bulkAssign.noneAssigned")));
                return;
            case stores::AssignSummary::Partial:
                d_.context.toasts.error(
                    i18n::tr(QStringLiteral("bulkAssign.partial"),
                             { { QStringLiteral("done"), done },
                               { QStringLiteral("total"), outcomes.size() },
                               { QStringLiteral("names"), failed.join(QStringLiteral(", ")) } }));
                break;
            }
            // Reached only for All and Partial: the checks are cleared and the dialog closes
            // before the reload starts.
            setAllChecked(false);
            close();
            // The copies reach the list in one reload.
            runFor<void>(this, d_.plans.loadMealPlans(professionalId), {}, [](std::exception_ptr error) {
                // A failed reload is only logged, with no toast; the dialog is already closed by
                // then.
                log::error(log::mealPlans(), QStringLiteral("Failed to reload plans:"), log::describe(error));
            });
        },
        [this, finish](std::exception_ptr error) {
            // A failing assignment call, as opposed to per-patient failures, leaves the dialog
            // open with its checks, logs the cause and shows the store's user message.
            finish();
            log::error(log::mealPlans(), QStringLiteral("Failed to assign meal plan:"), log::describe(error));
            d_.context.toasts.error(stores::userMessage(error));
        });
}

} // namespace menvo::ui
