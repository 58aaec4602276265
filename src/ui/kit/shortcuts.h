#pragma once

#include <QString>
#include <functional>

class QKeyEvent;
class QWidget;

namespace menvo::ui {

struct Shortcut
{
    QString key; // lower-case key text: "s", "k", "n"
    bool meta = false; // the command modifier: Command on macOS, Control elsewhere
    bool shift = false;
    std::function<void()> action;
};

// The command modifier is Command when the platform string contains "Mac" and Control elsewhere.
// Qt already reports Command as Qt::ControlModifier on macOS, so both read ControlModifier;
// commandKeyLabel gives what the settings screen prints ("⌘" or "Ctrl").
Qt::KeyboardModifier commandModifier(const QString &platform);
QString commandKeyLabel(const QString &platform);
QString currentPlatform();

// Tries the shortcuts in order on every key press inside `window`. At the first match: while the
// focus is in a text input, text area, choice list or other editable control, only "s" and "k"
// run; otherwise the key press is consumed and the action runs. Either way no later shortcut is
// tried. Returns the function that removes the listener.
std::function<void()> registerShortcuts(QWidget *window, QList<Shortcut> shortcuts,
                                        const QString &platform = currentPlatform());

// Whether `widget` is somewhere a typed letter means text (line edits, text areas, combo boxes,
// spin boxes and date fields).
bool isTextEntry(const QWidget *widget);

} // namespace menvo::ui
