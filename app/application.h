#pragma once

#include "backend/connectivity.h"
#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "host/app_context.h"
#include "host/main_window.h"
#include "stores/account_store.h"
#include "stores/activity_store.h"
#include "stores/anthropometry_store.h"
#include "stores/auth_store.h"
#include "stores/browser_sign_in.h"
#include "stores/food_store.h"
#include "stores/inbox_store.h"
#include "stores/intake_store.h"
#include "stores/invite_store.h"
#include "stores/meal_plan_store.h"
#include "stores/notification_listener.h"
#include "stores/patient_records.h"
#include "stores/patient_store.h"
#include "stores/profile_language.h"
#include "stores/reminder_store.h"
#include "stores/roster.h"
#include "stores/settings_store.h"
#include "stores/water_store.h"
#include "sync/sync_service.h"
#include "ui/kit/color_scheme_portal.h"
#include "ui/kit/theme.h"
#include "ui/shell/navigation_guard.h"
#include "updater/updater_service.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QStringList>
#include <memory>

namespace menvo::backend {
class ErrorReporter;
}

namespace menvo::host {
class Tray;
}

namespace menvo::ui {
class Gate;
class Layout;
class ToastStack;
} // namespace menvo::ui

namespace menvo::app {

class Session;

// The composition root: everything the process runs on, built once in dependency order: the host
// context and services, the local database, the backend client, the sync service, every store,
// the session that follows the signed-in user, then the main window with what it shows. Members
// are declared in that order, so they are destroyed in reverse.
class Application
{
public:
    struct Options
    {
        QString configDir;
        QString instanceSocket; // the deep-link hand-off socket
        // Non-empty: render the first screen to this PNG and quit. A folder (existing, or ending
        // in "/"): sign in with MENVO_SCREENSHOT_EMAIL and MENVO_SCREENSHOT_PASSWORD and write the
        // gallery of the signed-in screens, light and dark, in every language.
        QString screenshotPath;
        // Tests hand in the network and the session storage; otherwise the real ones are made.
        QNetworkAccessManager *network = nullptr;
        backend::SessionStorage *sessionStorage = nullptr;
    };

    // Reads the configuration (throws host::ConfigError for an unusable setting).
    explicit Application(Options options);
    ~Application();

    // Hands the addresses to a running instance; true when it took them (this process then ends).
    bool forwardToRunningInstance(const QStringList &arguments);
    // Builds everything and shows the window; the session is not started yet.
    void build();
    // Builds, starts the session and answers the exit code of the event loop.
    int run();

    // Ends the application with code 0 once what is written lazily is written; a database
    // statement or transaction under way finishes first (the database waits for it on the way out).
    void quit();

    // What the tests of the whole application look at.
    stores::AuthStore &auth() { return *auth_; }
    Session &session() { return *session_; }
    db::LocalDatabase &local() { return *local_; }
    sync::SyncService &syncService() { return *sync_; }
    stores::NotificationListener &listener() { return *listener_; }
    stores::InboxStore &inbox() { return *inbox_; }
    stores::MealPlanStore &mealPlans() { return *mealPlans_; }
    stores::Roster &roster() { return *roster_; }
    host::MainWindow &window() { return *window_; }
    ui::Gate &gate() { return *gate_; }
    // The signed-in frame while it is shown.
    ui::Layout *layout() const;

private:
    // How long quitting waits for a sign-out's wipe; the wipe is local work and ends well before.
    static constexpr int kSignOutOnQuitLimit = 30000;
    void finishSignOut();
    void buildHostServices();
    void buildStores();
    void buildWindow();
    QWidget *buildLayout(QWidget *parent);
    void requestRoute(const QString &path);
    QCoro::Task<void> confirmBrowserRole();
    // The gallery's given-up change: the first meal plan of the mirror, set aside as the engine
    // does after repeated refusals.
    QCoro::Task<void> giveUpOneChangeForGallery();
    // Once per opening of the signed-in frame: asks the updater and offers what it found.
    void offerUpdates(QWidget *layout);
    // The installed update takes over: drafts flushed, the engine stopped, the new version
    // started (it waits for this process), then this one quits; a failed start carries on.
    QCoro::Task<void> restartIntoUpdate();

    Options options_;
    QString logPath_;
    host::Config config_;
    std::unique_ptr<host::DeepLink> deepLink_; // handed to the context when it is built
    db::SqliteSqlService *sqlService_ = nullptr; // owned by the context
    std::unique_ptr<host::AppContext> context_;
    std::unique_ptr<ui::PortalColorScheme> systemScheme_;
    std::unique_ptr<ui::ThemeController> themeController_;
    std::unique_ptr<db::LocalDatabase> local_;
    std::unique_ptr<QNetworkAccessManager> ownNetwork_;
    std::unique_ptr<backend::SessionStorage> ownSessionStorage_;
    std::unique_ptr<backend::SupabaseClient> client_;
    std::unique_ptr<backend::Connectivity> connectivity_;
    std::unique_ptr<backend::ErrorReporter> errorReporter_;
    sync::RowFailureList rowFailures_; // the changes the server refused, shown by the sync status
    std::unique_ptr<sync::SyncService> sync_;
    std::unique_ptr<stores::ProfileLanguage> profileLanguage_;
    std::unique_ptr<stores::SettingsStore> settings_;
    std::unique_ptr<stores::AuthStore> auth_;
    std::unique_ptr<stores::BrowserSignIn> browserSignIn_;
    std::unique_ptr<stores::Roster> roster_;
    std::unique_ptr<stores::PatientStore> patients_;
    std::unique_ptr<stores::ActivityStore> activity_;
    std::unique_ptr<stores::InviteStore> invites_;
    std::unique_ptr<stores::AnthropometryStore> anthropometry_;
    std::unique_ptr<stores::FoodStore> foods_;
    std::unique_ptr<stores::MealPlanStore> mealPlans_;
    std::unique_ptr<stores::IntakeStore> intake_;
    std::unique_ptr<stores::WaterStore> water_;
    std::unique_ptr<stores::PatientRecords> records_;
    std::unique_ptr<stores::ReminderStore> reminders_;
    std::unique_ptr<stores::AccountStore> account_;
    std::unique_ptr<updater::UpdaterService> updater_;
    std::unique_ptr<stores::InboxStore> inbox_;
    std::unique_ptr<stores::DesktopNotifier> desktopNotifier_;
    std::unique_ptr<stores::NotificationListener> listener_;
    std::unique_ptr<ui::NavigationGuard> guard_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<host::MainWindow> window_;
    std::unique_ptr<host::Tray> tray_;
    ui::ToastStack *toasts_ = nullptr; // owned by the window
    ui::Gate *gate_ = nullptr; // owned by the window
    QPointer<ui::Layout> layout_; // while signed in
};

} // namespace menvo::app
