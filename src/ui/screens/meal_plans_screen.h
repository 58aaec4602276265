#pragma once

#include "ui/kit/screen_context.h"
#include "ui/screens/meal_plans_table.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;

namespace menvo::stores {
class MealPlanStore;
class PatientStore;
} // namespace menvo::stores

namespace menvo::ui {

class AssignPlanDialog;
class ConfirmDialog;
class EmptyState;
class SegmentedChoice;
class SortableTable;
class ToastStack;

// "Meal Plans": the count of all plans, "New Meal Plan", an All/Active/Templates/Inactive filter
// and the sortable table of plans. A row opens the plan in the builder; each row's actions menu
// duplicates it, assigns a template to patients, saves it as a template or deletes it.
class MealPlansScreen : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::MealPlanStore &plans;
        stores::PatientStore &patients;
    };

    explicit MealPlansScreen(Deps deps, QWidget *parent = nullptr);

    SortableTable *table() const { return table_; }
    MealPlansTableModel *model() const { return model_; }
    AssignPlanDialog *assignDialog() const { return assign_; }
    ConfirmDialog *deleteDialog() const { return confirmDelete_; }
    // The actions button of the row shown at `visualRow`, once the table shows rows.
    PlanActionsButton *actionsButton(int visualRow) const;

private:
    void load();
    // Rebuilds the rows (and their action buttons) only when they changed, or when forced (a
    // language change), so a store update that changes nothing keeps the focus where it is.
    void render(bool force = false);
    void placeActionButtons();
    // Puts the action buttons in the Tab order right after the table, in the rows' shown order.
    void chainActionButtons();
    void onAction(const QString &planId, PlanAction action);
    void copy(const stores::MealPlan &plan, const QString &nameKey, std::optional<QString> clientId,
              const QString &doneKey);

    Deps d_;
    QLabel *count_;
    SegmentedChoice *filter_;
    QStackedWidget *content_;
    SortableTable *table_;
    MealPlansTableModel *model_;
    EmptyState *empty_;
    AssignPlanDialog *assign_;
    ConfirmDialog *confirmDelete_;
    QString pendingDelete_;
};

} // namespace menvo::ui
