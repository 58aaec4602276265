/*
 * DayColumn shows the plan's days as rows, each with a drag handle, a checkable select button
 * naming the day and its meal count, move up and down buttons and a delete button. It never
 * changes the days itself: clicks and drops become addRequested, selectRequested, moveRequested
 * and removeRequested signals for its owner. setDays rebuilds every row from the given list, and
 * each row's signals carry the index it had then, so the owner must call setDays again after any
 * change. Drag reordering runs through an event filter on the handles and ends in dropEvent, which
 * maps the drop point to a row with rowAt.
 */
#include "ui/screens/meal_plan_builder/day_column.h"

#include "i18n/translator.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/widgets.h"
#include "ui/screens/meal_plan_builder/meal_card.h"

#include <QAccessible>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {
// Only drags carrying this format are accepted, so drops from elsewhere are ignored.
const QString kDayMime = QStringLiteral("application/x-menvo-plan-day");
}

DayColumn::DayColumn(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dayColumn"));
    // Drops land on the column rather than the rows; dropEvent works out the row from the drop
    // position.
    setAcceptDrops(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *header = new QHBoxLayout;
    QLabel *title = plainLabel(QStringLiteral("daysTitleLabel"), this, QStringLiteral("title"));
    header->addWidget(title, 1);
    add_ = new Button(QStringLiteral("mealPlan.addDay"), Button::Variant::Secondary, this);
    add_->setObjectName(QStringLiteral("addDayButton"));
    header->addWidget(add_);
    column->addLayout(header);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(4);
    column->addLayout(rows_);
    hint_ = plainLabel(QStringLiteral("noDaysHint"), this, QStringLiteral("muted"));
    column->addWidget(hint_);
    live_ = plainLabel(QStringLiteral("dayMoveLiveRegion"), this, QStringLiteral("muted"));
    // With announce setting its name and raising NameChanged, this label serves screen readers as
    // a polite live region.
    live_->setAccessibleDescription(QStringLiteral("polite"));
    column->addWidget(live_);
    column->addStretch(1);
    // Texts are set inside this callback so they are set again whenever the language changes.
    onLanguageChange(title, [this, title] {
        title->setText(i18n::tr(QStringLiteral("mealPlan.days")));
        hint_->setText(i18n::tr(QStringLiteral("mealPlan.addDay")));
    });
    connect(add_, &QPushButton::clicked, this, &DayColumn::addRequested);
}

void DayColumn::setDays(const QList<stores::WorkingDay> &days, int selected)
{
    // Rows are hidden and deleted later, not at once, because setDays may run from a click on one
    // of these rows' buttons, and deleting that button while its clicked signal is being delivered
    // would destroy it under the running handler.
    for (QWidget *row : std::as_const(rowWidgets_)) {
        row->hide();
        row->deleteLater();
    }
    rowWidgets_.clear();
    const int total = int(days.size());
    for (int i = 0; i < total; ++i) {
        const stores::WorkingDay &day = days.at(i);
        const QString name = dayLabel(day.dayName);
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("dayRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(2);
        QLabel *handle =
            plainLabel(QStringLiteral("dayDragHandle"), row, QStringLiteral("muted"), QStringLiteral("⠿"));
        handle->setCursor(Qt::OpenHandCursor);
        // The index lets eventFilter tell which row a pressed handle belongs to.
        handle->setProperty("dayIndex", i);
        handle->installEventFilter(this);
        line->addWidget(handle);
        auto *pick = new QPushButton(row);
        pick->setObjectName(QStringLiteral("daySelectButton"));
        pick->setProperty("kitNav", true);
        pick->setCheckable(true);
        pick->setChecked(i == selected);
        // For example, a day with three meals reads "Monday (3)".
        pick->setText(name + QStringLiteral(" (") + QString::number(day.meals.size()) + QLatin1Char(')'));
        line->addWidget(pick, 1);
        const QVariantHash named { { QStringLiteral("day"), name } };
        auto *up = new IconButton(QStringLiteral("arrow-up"), QString(), row);
        up->setObjectName(QStringLiteral("moveDayUpButton"));
        up->setToolTip(i18n::tr(QStringLiteral("mealPlan.moveDayUp"), named));
        up->setAccessibleName(up->toolTip());
        // The first row cannot move up and the last cannot move down; with a single day both are
        // disabled.
        up->setEnabled(i > 0);
        auto *down = new IconButton(QStringLiteral("arrow-down"), QString(), row);
        down->setObjectName(QStringLiteral("moveDayDownButton"));
        down->setToolTip(i18n::tr(QStringLiteral("mealPlan.moveDayDown"), named));
        down->setAccessibleName(down->toolTip());
        down->setEnabled(i + 1 < total);
        auto *remove = new IconButton(QStringLiteral("trash-2"), QString(), row);
        remove->setObjectName(QStringLiteral("deleteDayButton"));
        remove->setToolTip(i18n::tr(QStringLiteral("mealPlan.deleteDayNamed"), named));
        remove->setAccessibleName(remove->toolTip());
        line->addWidget(up);
        line->addWidget(down);
        line->addWidget(remove);
        // Each lambda keeps its own index, so these connections stay correct only until the next
        // setDays.
        connect(pick, &QPushButton::clicked, this, [this, i] { Q_EMIT selectRequested(i); });
        // Arguments are from, to, byButton and up; focusMoveButton uses the same up flag to put
        // focus back after the move.
        connect(up, &QToolButton::clicked, this, [this, i] { Q_EMIT moveRequested(i, i - 1, true, true); });
        connect(down, &QToolButton::clicked, this,
                [this, i] { Q_EMIT moveRequested(i, i + 1, true, false); });
        connect(remove, &QToolButton::clicked, this, [this, i] { Q_EMIT removeRequested(i); });
        rows_->addWidget(row);
        rowWidgets_ << row;
    }
    hint_->setVisible(days.isEmpty());
}

void DayColumn::announce(const QString &text)
{
    live_->setText(text);
    live_->setAccessibleName(text);
    QAccessibleEvent event(live_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void DayColumn::focusMoveButton(int day, bool up)
{
    if (day < 0 || day >= rowWidgets_.size())
        return;
    const QString name = up ? QStringLiteral("moveDayUpButton") : QStringLiteral("moveDayDownButton");
    QWidget *button = rowWidgets_.at(day)->findChild<QWidget *>(name);
    // At an end the button in that direction is inactive: the other one takes the focus.
    if (button && !button->isEnabled())
        button = rowWidgets_.at(day)->findChild<QWidget *>(up ? QStringLiteral("moveDayDownButton")
                                                              : QStringLiteral("moveDayUpButton"));
    if (button)
        button->setFocus(Qt::OtherFocusReason);
}

// Returns the first row whose vertical centre lies below the point, else the last row, or -1 with
// no rows. With centres at y 10, 30 and 50, a drop at y 35 gives 2, at y 5 gives 0 and at y 60
// gives 2.
int DayColumn::rowAt(const QPoint &pos) const
{
    for (int i = 0; i < rowWidgets_.size(); ++i) {
        const QRect r = rowWidgets_.at(i)->geometry();
        if (pos.y() < r.center().y())
            return i;
    }
    return int(rowWidgets_.size()) - 1;
}

bool DayColumn::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        // The press position is in the handle's coordinates, the same ones the move events below
        // use.
        pressAt_ = static_cast<QMouseEvent *>(event)->position().toPoint();
        // A value of zero or more marks a handle press that may still turn into a drag.
        pressedRow_ = watched->property("dayIndex").toInt();
    } else if (event->type() == QEvent::MouseMove && pressedRow_ >= 0
               && (static_cast<QMouseEvent *>(event)->position().toPoint() - pressAt_).manhattanLength()
                   >= QApplication::startDragDistance()) {
        auto *mime = new QMimeData;
        mime->setData(kDayMime, QByteArray::number(pressedRow_));
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        // Cleared before exec, which blocks in its own event loop until the drop, so no second
        // drag can start from the same press.
        pressedRow_ = -1;
        drag->exec(Qt::MoveAction);
        return true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        // A release before the drag distance is reached drops the pending press.
        pressedRow_ = -1;
    }
    return QWidget::eventFilter(watched, event);
}

void DayColumn::dragEnterEvent(QDragEnterEvent *event)
{
    // Accepting in both enter and move is needed for Qt to allow the drop.
    if (event->mimeData()->hasFormat(kDayMime))
        event->acceptProposedAction();
}

void DayColumn::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasFormat(kDayMime))
        event->acceptProposedAction();
}

void DayColumn::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasFormat(kDayMime))
        return;
    const int from = event->mimeData()->data(kDayMime).toInt();
    const int to = rowAt(event->position().toPoint());
    event->acceptProposedAction();
    // The drop is accepted even when nothing moves, but the signal is sent only for a real move,
    // with byButton false.
    if (from >= 0 && to >= 0 && from != to && from < rowWidgets_.size())
        Q_EMIT moveRequested(from, to, false, false);
}

} // namespace menvo::ui
