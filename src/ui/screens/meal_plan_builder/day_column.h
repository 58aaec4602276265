#pragma once

#include "stores/plan_working_copy.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace menvo::ui {

class Button;

// "Days": one row per day (its label with the number of meals, which selects it; "Move up",
// "Move down" and "Delete"), "Add Day", the hint without days, and a polite live region with the
// last move's announcement. Rows can also be dragged onto another position.
class DayColumn : public QWidget
{
    Q_OBJECT
public:
    explicit DayColumn(QWidget *parent = nullptr);

    // Rebuilds the rows from the days; `selected` is highlighted.
    void setDays(const QList<stores::WorkingDay> &days, int selected);
    void announce(const QString &text);
    QLabel *liveRegion() const { return live_; }
    Button *addButton() const { return add_; }
    // After a move by button, the focus goes back to the same button of the moved day.
    void focusMoveButton(int day, bool up);

Q_SIGNALS:
    void addRequested();
    void selectRequested(int day);
    void moveRequested(int from, int to, bool byButton, bool up);
    void removeRequested(int day);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    int rowAt(const QPoint &pos) const;

    QVBoxLayout *rows_;
    QList<QWidget *> rowWidgets_;
    QLabel *hint_;
    QLabel *live_;
    Button *add_;
    QPoint pressAt_;
    int pressedRow_ = -1;
};

} // namespace menvo::ui
