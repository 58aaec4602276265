#include "host/app_context.h"

#include "host/log.h"
#include "host/main_window.h"

namespace menvo::host {

AppContext::AppContext(Config config, QString configDir, Services services, Clock &clock)
    : config_(std::move(config)), configDir_(std::move(configDir)), services_(std::move(services)),
      clock_(clock)
{ }

AppContext::~AppContext() = default;

void AppContext::runSetupHooks()
{
    for (const SetupHook &hook : setupHooks_) {
        // A desktop without a tray (or any other optional piece) must not keep the app from starting.
        try {
            hook(*this);
        } catch (const std::exception &e) {
            log::error(log::host(), QStringLiteral("set-up step failed, continuing:"), e);
        }
    }
}

void AppContext::setMainWindow(MainWindow *window)
{
    mainWindow_ = window;
    services_.dialog->setParentWindow(window);
}

} // namespace menvo::host
