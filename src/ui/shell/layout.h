#pragma once

#include "ui/shell/navigation_guard.h"
#include "ui/shell/router.h"
#include "ui/shell/search_palette.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace menvo::db {
class LocalDatabase;
}
namespace menvo::host {
class Clock;
class Dialog;
} // namespace menvo::host
namespace menvo::sync {
class SyncService;
}
namespace menvo::stores {
class AuthStore;
class InboxStore;
class SettingsStore;
class SyncStore;
} // namespace menvo::stores

namespace menvo::ui {

class Button;
class InboxDrawer;
class NotificationBell;
class LeaveDialog;
class SyncDrawer;
class SyncStatusButton;
class ToastStack;

// The signed-in frame: a fixed sidebar (the application's name and the signed-in user, the bell,
// the four sections, the sync status, the theme toggle, Settings and Log Out) and the main area
// with the current screen. Over the main area: the search palette, the notification and sync
// drawers and the leave dialog. Every navigation it starts (sidebar,
// palette, shortcuts, the tray, sign-out) asks the unsaved-changes guard first; the window's close does too
// while the layout is shown.
class Layout : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        stores::AuthStore &auth;
        stores::SettingsStore &settings;
        stores::SyncStore &syncStore;
        host::Dialog &dialog;
        NavigationGuard &guard;
        ToastStack &toasts;
        QList<Route> routes;
        // What the palette lists, read each time it opens.
        std::function<QList<PalettePatient>()> patients;
        std::function<QList<PalettePlan>()> plans;
        // The display name of a patient, for the sync status groups.
        std::function<std::optional<QString>(const QString &clientId)> patientName;
        stores::InboxStore &inbox;
        host::Clock &clock;
    };

    explicit Layout(Deps deps, QWidget *parent = nullptr);
    ~Layout() override;

    // A navigation request from anywhere in the shell (the tray included): through the guard.
    void requestRoute(const QString &path);
    // "Log Out": through the guard, then the sign-out question.
    void requestSignOut();
    void openPalette();

    Router &router() const { return *router_; }
    SearchPalette &palette() const { return *palette_; }
    SyncDrawer &syncDrawer() const { return *syncDrawer_; }
    InboxDrawer &inboxDrawer() const { return *inboxDrawer_; }
    LeaveDialog &leaveDialog() const { return *leaveDialog_; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildSidebar();
    void carryOut(const LeaveRequest &request);
    void signOut();
    void renderProfile();
    void renderNavigation();
    void refreshIcons();
    void installWindowHooks();

    Deps d_;
    Router *router_;
    SearchPalette *palette_ = nullptr;
    SyncDrawer *syncDrawer_ = nullptr;
    InboxDrawer *inboxDrawer_ = nullptr;
    NotificationBell *bell_ = nullptr;
    LeaveDialog *leaveDialog_ = nullptr;
    SyncStatusButton *syncButton_ = nullptr;
    QLabel *userLabel_ = nullptr;
    QList<QPair<QPushButton *, QString>> navButtons_;
    QPushButton *darkModeButton_ = nullptr;
    Button *logOutButton_ = nullptr;
    QPointer<QWidget> hookedWindow_;
    std::function<void()> removeShortcuts_;
    bool signingOut_ = false;
};

} // namespace menvo::ui
