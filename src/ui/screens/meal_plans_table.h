#pragma once

#include "stores/meal_plan_store.h"

#include <QAbstractTableModel>
#include <QFrame>
#include <QPointer>
#include <QToolButton>

class QPushButton;
class QVBoxLayout;

namespace menvo::ui {

// The meal plans screen's rows: name, daily calories ("N kcal" or "-"), the patient (display
// name, the id's first eight characters and "..." for a patient not in the list, or "Template
// (Unassigned)"), the active badge (active plans sort first) and the actions. Display texts in
// Qt::DisplayRole, sort values in TableSortProxy::kSortRole.
class MealPlansTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        Name,
        Calories,
        Patient,
        Active,
        Actions,
        ColumnCount
    };
    enum Role
    {
        PlanIdRole = Qt::UserRole + 10
    };

    struct Row
    {
        stores::MealPlan plan;
        std::optional<QString> patientName; // the listed patient's display name, if listed
        bool operator==(const Row &) const = default;
    };

    explicit MealPlansTableModel(QObject *parent = nullptr);

    // Resets the model unless the rows are the same as shown (or `force`); answers whether it did.
    bool setRows(QList<Row> rows, bool force = false);
    const Row &row(int index) const { return rows_.at(index); }

    // "Template (Unassigned)", the name, or the id's first eight characters and "...".
    static QString patientText(const Row &row);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<Row> rows_;
};

// What a plan's actions menu offers.
enum class PlanAction
{
    Duplicate,
    Assign,
    SaveAsTemplate,
    Delete
};

// A plan's actions, opened below its button: focus starts on the first entry, Up/Down move
// between entries and wrap around, Enter or Space picks one, Escape closes and gives the focus
// back to the button, Tab or a press outside closes.
class PlanActionsMenu : public QFrame
{
    Q_OBJECT
public:
    PlanActionsMenu(bool isTemplate, QWidget *anchor);

    void popup();
    QList<QPushButton *> entries() const { return entries_; }

Q_SIGNALS:
    void triggered(menvo::ui::PlanAction action);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void step(int by);
    void closeTo(bool focusAnchor);

    QPointer<QWidget> anchor_;
    QList<QPushButton *> entries_;
};

// The button of a row's actions, labelled "Actions for <name>".
class PlanActionsButton : public QToolButton
{
    Q_OBJECT
public:
    PlanActionsButton(QString planId, QString planName, bool isTemplate, QWidget *parent = nullptr);

    const QString &planId() const { return planId_; }
    // Opens the menu (as a click, Enter or Space does); the open menu while it is shown.
    PlanActionsMenu *openMenu();
    PlanActionsMenu *menu() const { return menu_; }

Q_SIGNALS:
    void actionChosen(const QString &planId, menvo::ui::PlanAction action);

private:
    QString planId_;
    QString planName_;
    bool isTemplate_;
    QPointer<PlanActionsMenu> menu_;
};

} // namespace menvo::ui
