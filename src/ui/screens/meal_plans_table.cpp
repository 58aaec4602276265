/*
 * The meal plans table's rows and each row's actions popup. setRows replaces the whole list in one
 * model reset and skips a list equal to the one shown. data() answers, per column, a display text,
 * a sort value in TableSortProxy::kSortRole and, for the Active column, a badge tone, with the
 * plan id in PlanIdRole on every column. A PlanActionsButton keeps at most one PlanActionsMenu
 * open and turns the menu's triggered action into actionChosen carrying its plan id. The menu
 * filters key presses on its entry buttons, so arrows, Escape, Tab and Enter act on the menu
 * rather than on the focused button.
 */
#include "ui/screens/meal_plans_table.h"

#include "i18n/translator.h"
#include "ui/kit/icons.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace menvo::ui {

MealPlansTableModel::MealPlansTableModel(QObject *parent) : QAbstractTableModel(parent) { }

bool MealPlansTableModel::setRows(QList<Row> rows, bool force)
{
    // Row's defaulted == compares the plan and the patient name, so an unchanged list emits no
    // reset signals and the view is left as it is.
    if (!force && rows == rows_)
        return false;
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return true;
}

int MealPlansTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent never has children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int MealPlansTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString MealPlansTableModel::patientText(const Row &row)
{
    if (!row.plan.clientId)
        return i18n::tr(QStringLiteral("mealPlan.backlog"));
    if (row.patientName)
        return *row.patientName;
    // A clientId of twelve characters shows as its first eight followed by "...".
    return row.plan.clientId->left(8) + QStringLiteral("...");
}

QVariant MealPlansTableModel::data(const QModelIndex &index, int role) const
{
    // Guards against an index left over from before a reset that shrank the list.
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row &row = rows_.at(index.row());
    const stores::MealPlan &plan = row.plan;
    // Answered for any column; a plan with no id gives an empty string.
    if (role == PlanIdRole)
        return plan.id.value_or(QString());
    switch (index.column()) {
    case Name:
        if (role == Qt::DisplayRole || role == TableSortProxy::kSortRole)
            return plan.name.value_or(QString());
        return {};
    case Calories:
        // For example, a target of 2000 shows the formatted number, a space and the translated
        // kcal unit. No target shows "-" and sorts as an empty QVariant.
        if (role == Qt::DisplayRole)
            return plan.targetCalories ? i18n::plainNumber(*plan.targetCalories) + QLatin1Char(' ')
                    + i18n::tr(QStringLiteral("macros.kcal"))
                                       : QStringLiteral("-");
        if (role == TableSortProxy::kSortRole)
            return plan.targetCalories ? QVariant(*plan.targetCalories) : QVariant();
        return {};
    case Patient:
        if (role == Qt::DisplayRole)
            return patientText(row);
        if (role == TableSortProxy::kSortRole) {
            // A patient missing from the list sorts by the whole id.
            if (plan.clientId && !row.patientName)
                return *plan.clientId;
            return patientText(row);
        }
        return {};
    case Active: {
        const bool active = plan.isActive.value_or(false);
        if (role == Qt::DisplayRole)
            return i18n::tr(active ? QStringLiteral("status.active") : QStringLiteral("status.inactive"));
        if (role == TableSortProxy::kSortRole)
            return active ? 0 : 1;
        if (role == BadgeDelegate::kToneRole)
            return int(active ? Badge::Variant::Success : Badge::Variant::Neutral);
        return {};
    }
    default:
        return {};
    }
}

PlanActionsMenu::PlanActionsMenu(bool isTemplate, QWidget *anchor)
    : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint), anchor_(anchor)
{
    setObjectName(QStringLiteral("planActionsMenu"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setProperty("kitRole", QStringLiteral("menu"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(2);
    struct Entry
    {
        PlanAction action;
        const char *key;
        const char *name;
        Button::Variant variant;
    };
    QList<Entry> list { { PlanAction::Duplicate, "planActions.duplicate", "duplicatePlanMenuItem",
                          Button::Variant::Ghost } };
    // Assign is offered only for templates. The list order is the order Up and Down move through.
    if (isTemplate)
        list << Entry { PlanAction::Assign, "planActions.assign", "assignPlanMenuItem",
                        Button::Variant::Ghost };
    list << Entry { PlanAction::SaveAsTemplate, "planActions.saveAsTemplate", "saveAsTemplateMenuItem",
                    Button::Variant::Ghost }
         << Entry { PlanAction::Delete, "common.delete", "deletePlanMenuItem", Button::Variant::Ghost };
    // A menu rather than a row of buttons: a framed panel, entries left-aligned, "Delete" in the
    // danger colour.
    const ThemeTokens &tokens = ThemeController::tokens();
    setStyleSheet(
        QStringLiteral(
            "#planActionsMenu { background: %1; border: 1px solid %2; border-radius: 8px; }"
            "#planActionsMenu QPushButton { text-align: left; font-weight: 500; padding: 7px 12px; }"
            "#planActionsMenu QPushButton#deletePlanMenuItem { color: %3; }")
            .arg(tokens.surfaceRaised.name(), tokens.border.name(), tokens.danger.name()));
    for (const Entry &entry : list) {
        auto *button = new Button(QString::fromLatin1(entry.key), entry.variant, this);
        button->setObjectName(QString::fromLatin1(entry.name));
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::StrongFocus);
        // Each entry is filtered, so keys pressed while a button has focus still reach the menu's
        // handling.
        button->installEventFilter(this);
        column->addWidget(button);
        entries_ << button;
        const PlanAction action = entry.action;
        connect(button, &QPushButton::clicked, this, [this, action] {
            // The menu closes and gives the focus back to the button before the action is
            // announced, so whatever the action opens starts from the row's button.
            closeTo(true);
            Q_EMIT triggered(action);
        });
    }
}

void PlanActionsMenu::popup()
{
    // Sized first, so width() and height() below are the final ones.
    adjustSize();
    // The right edges line up: x is the anchor's width minus the menu's width, and y is the
    // anchor's bottom.
    QPoint at = anchor_ ? anchor_->mapToGlobal(QPoint(anchor_->width() - width(), anchor_->height()))
                        : QCursor::pos();
    // Kept on the screen: above the button when there is no room below it.
    if (const QScreen *screen = anchor_ ? anchor_->screen() : nullptr) {
        const QRect area = screen->availableGeometry();
        if (at.y() + height() > area.bottom() && anchor_)
            at.setY(anchor_->mapToGlobal(QPoint(0, 0)).y() - height());
        // The std::max keeps clamp's upper bound at or above its lower bound when the menu is
        // wider than the screen.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    }
    move(at);
    show();
    // Never empty: Duplicate is always added.
    entries_.first()->setFocus(Qt::PopupFocusReason);
}

void PlanActionsMenu::step(int by)
{
    // If no entry has focus, stepping counts from the first.
    qsizetype current = 0;
    for (qsizetype i = 0; i < entries_.size(); ++i)
        if (entries_.at(i)->hasFocus())
            current = i;
    const qsizetype n = entries_.size();
    // With 4 entries, Up on the first gives (0 - 1 + 4) % 4 = 3, the last entry.
    entries_.at((current + by + n) % n)->setFocus(Qt::TabFocusReason);
}

void PlanActionsMenu::closeTo(bool focusAnchor)
{
    QPointer<QWidget> anchor = anchor_;
    close();
    // The QPointer is checked, so a destroyed anchor is not focused.
    if (focusAnchor && anchor)
        anchor->setFocus(Qt::PopupFocusReason);
}

bool PlanActionsMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            keyPressEvent(key);
            // Consumed, so the button never sees these keys.
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter clicks the focused entry; any other watched object falls through to the base
            // filter.
            if (auto *button = qobject_cast<QPushButton *>(watched)) {
                button->click();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void PlanActionsMenu::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Down:
        step(1);
        return;
    case Qt::Key_Up:
        step(-1);
        return;
    case Qt::Key_Escape:
        closeTo(true);
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Tab and Backtab close without refocusing the button.
        closeTo(false);
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

namespace {

// One icon for every row's button (a table may hold a thousand), drawn again when the theme's
// text colour changes.
QIcon actionsIcon()
{
    static QRgb colour = 0;
    static QIcon cached;
    const QColor text = ThemeController::tokens().text;
    // The cached icon starts null, so the first call draws it; later calls redraw only when the
    // text colour's rgba changes.
    if (cached.isNull() || colour != text.rgba()) {
        colour = text.rgba();
        cached = icon(QStringLiteral("chevron-down"), text, 16);
    }
    return cached;
}

} // namespace

PlanActionsButton::PlanActionsButton(QString planId, QString planName, bool isTemplate, QWidget *parent)
    : QToolButton(parent), planId_(std::move(planId)), planName_(std::move(planName)), isTemplate_(isTemplate)
{
    setObjectName(QStringLiteral("planActionsButton"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoRaise(true);
    setIcon(actionsIcon());
    const QString label =
        i18n::tr(QStringLiteral("planActions.menuLabel"), { { QStringLiteral("name"), planName_ } });
    setAccessibleName(label);
    setToolTip(label);
    connect(this, &QToolButton::clicked, this, [this] { openMenu(); });
}

PlanActionsMenu *PlanActionsButton::openMenu()
{
    // A click while the menu is shown returns the open menu instead of stacking another.
    if (menu_)
        return menu_;
    menu_ = new PlanActionsMenu(isTemplate_, this);
    // The menu's signal carries only the action; the plan id is added here.
    connect(menu_, &PlanActionsMenu::triggered, this,
            [this](PlanAction action) { Q_EMIT actionChosen(planId_, action); });
    menu_->popup();
    return menu_;
}

} // namespace menvo::ui
