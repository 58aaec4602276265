#pragma once

#include "host/clock.h"
#include "host/config.h"
#include "host/deep_link.h"
#include "host/dialog.h"
#include "host/key_value_store.h"
#include "host/notification.h"
#include "host/opener.h"
#include "host/process.h"
#include "host/sql_service.h"
#include "host/window_theme.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace menvo::host {

class MainWindow;
class AppContext;

// A step run once after the services are registered and before the window opens (the tray
// attaches here). A hook that throws is logged; it never stops the application.
using SetupHook = std::function<void(AppContext &)>;

// Everything the process shares: identity is in Identity; this carries the configuration, the
// clock and the host services, in the order they are registered.
class AppContext
{
public:
    struct Services
    {
        std::unique_ptr<DeepLink> deepLink;
        std::unique_ptr<Opener> opener;
        std::unique_ptr<Notification> notification;
        std::unique_ptr<Dialog> dialog;
        std::unique_ptr<Process> process;
        std::unique_ptr<SqlService> sql;
        std::unique_ptr<WindowTheme> windowTheme;
        std::unique_ptr<KeyValueStore> keyValueStore;
    };

    AppContext(Config config, QString configDir, Services services, Clock &clock = SystemClock::instance());
    ~AppContext();

    const Config &config() const { return config_; }
    const QString &configDir() const { return configDir_; }
    Clock &clock() const { return clock_; }

    DeepLink &deepLink() const { return *services_.deepLink; }
    Opener &opener() const { return *services_.opener; }
    Notification &notification() const { return *services_.notification; }
    Dialog &dialog() const { return *services_.dialog; }
    Process &process() const { return *services_.process; }
    SqlService &sql() const { return *services_.sql; }
    WindowTheme &windowTheme() const { return *services_.windowTheme; }
    KeyValueStore &keyValueStore() const { return *services_.keyValueStore; }

    void addSetupHook(SetupHook hook) { setupHooks_.push_back(std::move(hook)); }
    void runSetupHooks();

    void setMainWindow(MainWindow *window);
    MainWindow *mainWindow() const { return mainWindow_; }

private:
    Config config_;
    QString configDir_;
    Services services_;
    Clock &clock_;
    std::vector<SetupHook> setupHooks_;
    QPointer<MainWindow> mainWindow_;
};

} // namespace menvo::host
