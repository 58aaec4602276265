#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace menvo::stores {
class AnthropometryStore;
class AuthStore;
class PatientStore;
class Roster;
class SettingsStore;
} // namespace menvo::stores

namespace menvo::ui {
class Layout;
}

namespace menvo::app {

// What the gallery of the signed-in screens looks at.
struct ScreenshotTour
{
    QWidget &window;
    stores::AuthStore &auth;
    stores::SettingsStore &settings;
    stores::Roster &roster;
    stores::PatientStore &patients;
    stores::AnthropometryStore &anthropometry;
    std::function<ui::Layout *()> layout; // the signed-in frame, once it is shown
    std::function<QCoro::Task<void>()> giveUpOneChange; // for the settings' sync section
};

// The gallery of the signed-in frame, for reviews and the documentation: signs in with
// MENVO_SCREENSHOT_EMAIL and MENVO_SCREENSHOT_PASSWORD and writes the layout, its drawers and
// palette, the patient list, a measured patient's history with the new-session form, the food
// library and the meal plans, light and dark, in every language, into `folder`. Ends the event
// loop with 0, or 1 when it cannot sign in or a screen does not come up with data.
QCoro::Task<void> takeScreenshots(ScreenshotTour tour, QString folder);

// The start-up benchmark's end mark: prints "first-frame" and quits at the first paint of the
// Login screen (MENVO_BENCH_FIRST_FRAME=1), or at the first paint of the start page showing its
// data (MENVO_BENCH_FIRST_FRAME=dashboard: a stored session and a filled local mirror).
enum class FirstFrame
{
    Login,
    Dashboard
};
void exitOnFirstFrame(QObject *owner, FirstFrame target);
// Which end mark the environment asks for, if any.
std::optional<FirstFrame> benchFirstFrame();
// With an end mark asked for: prints "mark <what> <ms>" (milliseconds since the process's static
// initialisation) for the start-up breakdown; otherwise nothing.
void startupMark(const char *what);

} // namespace menvo::app
