#pragma once

#include "stores/meal_plan_store.h"
#include "ui/kit/widgets.h"

#include <QList>
#include <QPointer>
#include <QStandardItemModel>

namespace menvo::ui {

class Select;
class SortableTable;

// "Meal Plans" of one patient: assign a template, start a new plan, and the patient's plans with
// one activation change at a time.
class PlansCard : public Card
{
    Q_OBJECT
public:
    explicit PlansCard(QWidget *parent = nullptr);

    // `plans`: the patient's; nothing while they load. `linked`: assigning needs the stored link.
    void setPlans(const std::optional<QList<stores::MealPlan>> &plans,
                  const QList<stores::MealPlan> &templates, bool linked);
    // The plan whose activation change runs (its button busy, every such button off), if any.
    void setToggling(const std::optional<QString> &planId);

    Select *templateSelect() const { return templates_; }
    Button *assignButton() const { return assign_; }
    Button *newPlanButton() const { return newPlan_; }
    SortableTable *table() const { return table_; }
    // The activation button of the plan on visual row `row`.
    Button *toggleButton(int row) const;

Q_SIGNALS:
    void assignRequested(const QString &templateId);
    void newPlanRequested();
    void toggleRequested(const QString &planId, bool activate);
    void planOpened(const QString &planId);

private:
    void render();
    void placeButtons();

    Select *templates_;
    Button *assign_;
    Button *newPlan_;
    QWidget *assignRow_;
    EmptyState *empty_;
    SortableTable *table_;
    QStandardItemModel model_;
    std::optional<QList<stores::MealPlan>> plans_;
    QList<stores::MealPlan> templateList_;
    std::optional<QString> toggling_;
    bool linked_ = false;
    bool shown_ = false; // setPlans has filled the card once
};

} // namespace menvo::ui
