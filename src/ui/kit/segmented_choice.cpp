/*
 * Builds a row of checkable buttons in an exclusive QButtonGroup, giving each button a group id
 * equal to its index in buttons_ and values_, so ids, buttons and values line up. Clicks and arrow
 * keys both go through select, which checks the button, makes it the only tab stop and emits
 * valueChanged only for user-driven changes; setValue selects without emitting. Each button has
 * this widget as its event filter for arrow-key navigation.
 */
#include "ui/kit/segmented_choice.h"

#include "ui/kit/retranslate.h"

#include <QHBoxLayout>
#include <QKeyEvent>

namespace menvo::ui {

SegmentedChoice::SegmentedChoice(const QString &labelKey, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group_.setExclusive(true);
    onLanguageChange(this, [this, labelKey] { setAccessibleName(i18n::tr(labelKey)); });
}

void SegmentedChoice::addOption(const QString &value, const QString &labelKey)
{
    auto *button = new QPushButton(this);
    button->setObjectName(value + QStringLiteral("SegmentButton"));
    button->setProperty("kitSegment", true);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->installEventFilter(this);
    onLanguageChange(button, [button, labelKey] {
        button->setText(i18n::tr(labelKey));
        button->setAccessibleName(button->text());
    });
    const int index = buttons_.size();
    group_.addButton(button, index);
    buttons_.append(button);
    values_.append(value);
    layout()->addWidget(button);
    // A click emits valueChanged but does not move the focus.
    connect(button, &QPushButton::clicked, this, [this, index] { select(index, false, true); });
    updateFocusPolicies();
}

void SegmentedChoice::setValue(const QString &value)
{
    const int index = values_.indexOf(value);
    if (index < 0) {
        // An exclusive group will not let its checked button be unchecked, so exclusivity is
        // lifted while everything is cleared.
        group_.setExclusive(false);
        for (QPushButton *b : std::as_const(buttons_))
            b->setChecked(false);
        group_.setExclusive(true);
        selected_ = -1;
        updateFocusPolicies();
        return;
    }
    select(index, false, false);
}

QString SegmentedChoice::value() const
{
    const int index = group_.checkedId();
    return index < 0 ? QString() : values_.at(index);
}

QPushButton *SegmentedChoice::button(const QString &value) const
{
    const int index = values_.indexOf(value);
    return index < 0 ? nullptr : buttons_.at(index);
}

void SegmentedChoice::select(int index, bool moveFocus, bool notify)
{
    // Compared against selected_ rather than the checked state: clicking the option already
    // selected emits nothing.
    const bool changed = selected_ != index;
    selected_ = index;
    buttons_.at(index)->setChecked(true);
    updateFocusPolicies();
    if (moveFocus)
        buttons_.at(index)->setFocus(Qt::TabFocusReason);
    // setValue passes notify = false, so a programmatic change never emits valueChanged.
    if (changed && notify)
        Q_EMIT valueChanged(values_.at(index));
}

void SegmentedChoice::updateFocusPolicies()
{
    // With nothing selected the first option stays reachable from the keyboard.
    const int selected = group_.checkedId() < 0 ? 0 : group_.checkedId();
    for (int i = 0; i < buttons_.size(); ++i)
        buttons_.at(i)->setFocusPolicy(i == selected ? Qt::StrongFocus : Qt::NoFocus);
}

bool SegmentedChoice::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || buttons_.isEmpty())
        return QWidget::eventFilter(watched, event);
    // Only a focused button gets key presses, and only the selected one can take focus, so
    // `current` is the selected index.
    const int current = buttons_.indexOf(static_cast<QPushButton *>(watched));
    const int count = buttons_.size();
    switch (static_cast<QKeyEvent *>(event)->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
        select((current + 1) % count, true, true);
        return true;
    case Qt::Key_Left:
    case Qt::Key_Up:
        // Wraps at the start: with 3 options, Left on the first gives (0 − 1 + 3) % 3 = 2.
        select((current - 1 + count) % count, true, true);
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace menvo::ui
