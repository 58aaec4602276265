#pragma once

#include "backend/connectivity.h"
#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "host/app_context.h"
#include "host/main_window.h"
#include "stores/auth_store.h"
#include "stores/browser_sign_in.h"
#include "stores/profile_language.h"
#include "stores/settings_store.h"
#include "sync/sync_service.h"
#include "ui/kit/color_scheme_portal.h"
#include "ui/kit/theme.h"

#include <QNetworkAccessManager>
#include <QStringList>

#include <memory>

namespace menvo::backend {
class ErrorReporter;
}

namespace menvo::ui {
class Gate;
class ToastStack;
} // namespace menvo::ui

namespace menvo::app {

// Everything the process runs on, built once in dependency order and destroyed in reverse: the
// host context and services, the local database, the backend client, the sync service, every
// store, then the main window with what it shows. Screens receive exactly the stores and services
// they use, in their constructors. The sign-out list of the stores is registered here, in order.
class Application
{
public:
    struct Options
    {
        QString configDir;
        QString instanceSocket; // the deep-link hand-off socket
        QString screenshotPath; // non-empty: render the first screen to this PNG and quit
    };

    // Reads the configuration (throws host::ConfigError for an unusable setting).
    explicit Application(Options options);
    ~Application();

    // Hands the addresses to a running instance; true when it took them (this process then ends).
    bool forwardToRunningInstance(const QStringList &arguments);
    // Builds the window and starts the session; answers the exit code of the event loop.
    int run();

    stores::AuthStore &auth() { return *auth_; }

private:
    void buildHostServices();
    void buildStores();
    void buildWindow();
    void takeScreenshot();
    QCoro::Task<void> confirmBrowserRole();

    Options options_;
    QString logPath_;
    host::Config config_;
    std::unique_ptr<host::DeepLink> deepLink_;
    db::SqliteSqlService *sqlService_ = nullptr; // owned by the context
    std::unique_ptr<host::AppContext> context_;
    std::unique_ptr<ui::PortalColorScheme> systemScheme_;
    std::unique_ptr<ui::ThemeController> themeController_;
    std::unique_ptr<db::LocalDatabase> local_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<backend::SessionStorage> sessionStorage_;
    std::unique_ptr<backend::SupabaseClient> client_;
    std::unique_ptr<backend::Connectivity> connectivity_;
    std::unique_ptr<backend::ErrorReporter> errorReporter_;
    std::unique_ptr<sync::SyncService> sync_;
    std::unique_ptr<stores::ProfileLanguage> profileLanguage_;
    std::unique_ptr<stores::SettingsStore> settings_;
    std::unique_ptr<stores::AuthStore> auth_;
    std::unique_ptr<stores::BrowserSignIn> browserSignIn_;
    std::unique_ptr<host::MainWindow> window_;
    ui::ToastStack *toasts_ = nullptr; // owned by the window
    ui::Gate *gate_ = nullptr;         // owned by the window
};

} // namespace menvo::app
