#pragma once

#include <QString>
#include <functional>

namespace menvo::host {
class Clock;
class Dialog;
} // namespace menvo::host

namespace menvo::ui {

class ToastStack;

// What every signed-in screen shares besides its stores: where its messages go, the native
// dialogs, the clock, the way to another screen (through the unsaved-changes guard) and the
// signed-in nutritionist. The signed-in area is built at sign-in and dropped at sign-out, so a
// screen lives inside one session and the professional's id is a plain value.
struct ScreenContext
{
    ToastStack &toasts;
    host::Dialog &dialog;
    host::Clock &clock;
    std::function<void(const QString &path)> navigate;
    QString professionalId;
};

} // namespace menvo::ui
