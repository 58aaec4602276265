#pragma once

#include "stores/plan_working_copy.h"

#include <QFrame>
#include <QList>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace menvo::ui {

class Button;
class IconButton;
class Select;
class TextField;

// One food item of a meal: the food's name, its quantity (as typed, with the range message under
// the row when invalid), the unit, the scaled values and "Delete". A keystroke updates the item
// in the working copy and this row's values only.
class ItemRow : public QWidget
{
    Q_OBJECT
public:
    ItemRow(stores::PlanWorkingCopy &copy, int day, int meal, int item, QWidget *parent = nullptr);

    TextField *quantityField() const { return quantity_; }
    QString itemId() const;
    // Marks the quantity invalid (with its message) or clears the mark.
    void showProblem(std::optional<bool> problem);

Q_SIGNALS:
    void quantityEdited();
    void removeRequested();

private:
    stores::WorkingItem &item() const;
    void refreshValues();

    stores::PlanWorkingCopy &copy_;
    int day_, meal_, item_;
    TextField *quantity_;
    QLabel *values_;
    QLabel *error_;
};

// A meal of the selected day: its header toggles it open (chevron, the meal type's icon and
// label, the item count, "Add Food Item", "Delete Meal"); open, it shows the "Meal Type" choice
// and the item rows, or the hint when there are none.
class MealCard : public QFrame
{
    Q_OBJECT
public:
    MealCard(stores::PlanWorkingCopy &copy, int day, int meal, bool expanded, QWidget *parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QList<ItemRow *> rows() const { return rows_; }
    QToolButton *toggle() const { return toggle_; }

Q_SIGNALS:
    void expandedChanged(bool expanded);
    void addItemRequested();
    void removeRequested();
    void removeItemRequested(int item);
    void typeChanged();
    void quantityEdited();

private:
    void refreshHeader();

    stores::PlanWorkingCopy &copy_;
    int day_, meal_;
    bool expanded_;
    QToolButton *toggle_;
    QLabel *typeIcon_;
    QLabel *count_;
    QWidget *body_;
    Select *type_;
    QList<ItemRow *> rows_;
};

// The icon of a meal type (crossed cutlery for lunch and for unknown types).
QString mealTypeIcon(const QString &mealType);
// The localized label of a meal type or weekday; unknown values are shown as stored.
QString mealTypeLabel(const QString &mealType);
QString dayLabel(const QString &dayName);

} // namespace menvo::ui
