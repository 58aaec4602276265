/*
 * Turns a list of Shortcut entries into a key-press filter for one window. registerShortcuts
 * builds a ShortcutFilter parented to that window, which installs itself on the whole application,
 * and returns a function that deletes it; deleting an event filter object also takes it off the
 * application. The filter runs the action of the first shortcut that matches a key press in its
 * window. The other helpers pick the modifier and its label for a platform string.
 */
#include "ui/kit/shortcuts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSysInfo>
#include <QTextEdit>

namespace menvo::ui {

namespace {

class ShortcutFilter : public QObject
{
public:
    ShortcutFilter(QWidget *window, QList<Shortcut> shortcuts, Qt::KeyboardModifier command)
        : QObject(window), window_(window), shortcuts_(std::move(shortcuts)), command_(command)
    {
        // Installed on qApp rather than on the window, so it also sees presses delivered straight
        // to any child control.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto *target = static_cast<QWidget *>(watched);
        // A key press travels up the parents of the focused control; look at it once, where it
        // starts.
        QWidget *focus = QApplication::focusWidget();
        // With no focused widget the press goes to the window itself. Once the window is gone,
        // QPointer reads null and every press passes through.
        if (target != (focus ? focus : window_.data()) || !window_ || target->window() != window_)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const QString pressed = QKeySequence(key->key()).toString().toLower();
        const bool commandHeld = key->modifiers().testFlag(command_);
        const bool shiftHeld = key->modifiers().testFlag(Qt::ShiftModifier);
        for (const Shortcut &shortcut : std::as_const(shortcuts_)) {
            // Shift is only required, never refused: a shortcut without shift also matches when
            // Shift is held. A Shift variant must therefore come before its plain twin in the
            // list.
            if (pressed != shortcut.key || commandHeld != shortcut.meta || (shortcut.shift && !shiftHeld))
                continue;
            // Returning false lets the control receive the letter typed into it.
            if (isTextEntry(focus) && shortcut.key != QLatin1String("s")
                && shortcut.key != QLatin1String("k"))
                return false;
            // Even when the action is empty, the matching press is consumed.
            if (shortcut.action)
                shortcut.action();
            return true;
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    QList<Shortcut> shortcuts_;
    Qt::KeyboardModifier command_;
};

} // namespace

Qt::KeyboardModifier commandModifier(const QString &platform)
{
    Q_UNUSED(platform);
    return Qt::ControlModifier;
}

QString commandKeyLabel(const QString &platform)
{
    return platform.contains(QLatin1String("Mac")) ? QStringLiteral("⌘") : QStringLiteral("Ctrl");
}

QString currentPlatform()
{
    return QSysInfo::productType() == QLatin1String("macos") ? QStringLiteral("MacIntel")
                                                             : QSysInfo::kernelType();
}

bool isTextEntry(const QWidget *widget)
{
    if (!widget)
        return false;
    if (auto *edit = qobject_cast<const QLineEdit *>(widget))
        return !edit->isReadOnly();
    return qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget)
        || qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget);
}

std::function<void()> registerShortcuts(QWidget *window, QList<Shortcut> shortcuts, const QString &platform)
{
    QPointer<ShortcutFilter> filter =
        new ShortcutFilter(window, std::move(shortcuts), commandModifier(platform));
    // The QPointer turns a second call, or a call after the window has already deleted the filter,
    // into a no-op.
    return [filter] {
        if (filter)
            delete filter.data();
    };
}

} // namespace menvo::ui
