#pragma once

#include <QString>
#include <functional>

namespace menvo::host {
class Clock;
class Dialog;
class KeyValueStore;
} // namespace menvo::host

namespace menvo::ui {

class ToastStack;

// What every signed-in screen shares besides its stores: where its messages go, the native
// dialogs, the clock, the way to another screen (through the unsaved-changes guard) and the
// signed-in nutritionist, and this device's preferences (what a screen remembers between openings,
// such as a folded panel). The signed-in area is built at sign-in and dropped at sign-out, so a
// screen lives inside one session and the professional's id is a plain value.
struct ScreenContext
{
    ToastStack &toasts;
    host::Dialog &dialog;
    host::Clock &clock;
    std::function<void(const QString &path)> navigate;
    QString professionalId;
    host::KeyValueStore &preferences;
    // The signed-in nutritionist's name as it stands now (it can change in the settings); for
    // what the app prints in their name.
    std::function<QString()> professionalName = {};
};

} // namespace menvo::ui
