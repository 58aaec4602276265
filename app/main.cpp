// Start-up of Zorvane Menvo: identity, the single-instance hand-off of deep links, the database
// migrations, the host services in registration order, configuration, set-up hooks, the main
// window, then the event loop. Nothing here touches the database.

#include "db/sqlite_service.h"
#include "i18n/translator.h"
#include "stores/settings_store.h"
#include "ui/kit/color_scheme_portal.h"
#include "ui/kit/theme.h"
#include "host/app_context.h"
#include "host/identity.h"
#include "host/log.h"
#include "host/main_window.h"
#include "host/migrations.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include <iostream>

using namespace menvo;

namespace {

void applyIdentity()
{
    QApplication::setApplicationName(host::Identity::bundleId);
    QApplication::setApplicationDisplayName(host::Identity::productName);
    QApplication::setApplicationVersion(host::Identity::version);
    QApplication::setDesktopFileName(host::Identity::bundleId);
    QIcon icon;
    for (const char *size : {"32x32", "128x128", "128x128@2x"})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(QString::fromLatin1(size)));
    QApplication::setWindowIcon(icon);
}

// Placeholder content until the signed-in screens mount their root here.
QWidget *welcomeRoot()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("welcomeRoot"));
    auto *layout = new QVBoxLayout(root);
    auto *title = new QLabel(host::Identity::productName, root);
    title->setObjectName(QStringLiteral("productNameLabel"));
    QFont f = title->font();
    f.setPointSize(f.pointSize() * 2);
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
    return root;
}

int start(QApplication &app)
{
    applyIdentity();
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString configDir = host::defaultConfigDir(env);
    // Read first: a bad setting ends start-up before anything else is created.
    host::Config config = host::Config::load(configDir, env);

    // A later start with an address of our scheme hands it to the running instance and ends.
    // MENVO_INSTANCE_SOCKET names the hand-off socket instead of the per-user default (tests).
    const QString socketName = env.value(QStringLiteral("MENVO_INSTANCE_SOCKET"),
                                         host::DeepLink::defaultServerName(host::Identity::bundleId));
    auto deepLink = std::make_unique<host::DeepLink>(host::Identity::bundleId, socketName);
    const QStringList addresses = deepLink->addressesIn(QApplication::arguments().mid(1));
    if (!addresses.isEmpty() && deepLink->forwardToRunningInstance(addresses))
        return 0;
    if (!deepLink->listen())
        log::warning(QStringLiteral("[host] deep links will not reach this instance: the local socket is taken"));

    // 1. The ordered migrations. 2. The services, in registration order.
    QMap<QString, QList<host::Migration>> migrations;
    migrations.insert(host::Identity::databaseUrl, host::databaseMigrations());

    // The addresses carry sign-in codes: only their number is ever logged.
    QObject::connect(deepLink.get(), &host::DeepLink::newUrls, [](const QStringList &received) {
        log::info(QStringLiteral("[deepLink] %1 address(es) received").arg(received.size()));
    });

    host::AppContext::Services services;
    services.deepLink = std::move(deepLink);
    services.opener = std::make_unique<host::Opener>();
    services.notification = std::make_unique<host::Notification>();
    services.dialog = std::make_unique<host::Dialog>();
    services.process = std::make_unique<host::Process>();
    services.sql = std::make_unique<db::SqliteSqlService>(configDir, std::move(migrations));
    services.windowTheme = std::make_unique<host::WindowTheme>();
    services.keyValueStore
        = std::make_unique<host::SettingsKeyValueStore>(QDir(configDir).filePath(QStringLiteral("storage.ini")));

    // 3. The context with its configuration.
    host::AppContext context(std::move(config), configDir, std::move(services));

    // Look and language before any window exists: Inter, the stored theme (following the
    // desktop's colour scheme when it is "system") and the stored language.
    ui::installInterFont();
    ui::PortalColorScheme systemScheme(QDBusConnection::sessionBus(), [&context] {
        return std::optional<bool>(context.windowTheme().systemTheme() == host::Theme::Dark);
    });
    ui::ThemeController themeController(&context.windowTheme());
    stores::SettingsStore settings(context.keyValueStore(), i18n::Translator::instance(), &systemScheme,
                                   &themeController);

    // 4. Set-up hooks. 5. The main window.
    context.runSetupHooks();
    host::MainWindow window;
    context.setMainWindow(&window);
    window.setRootWidget(welcomeRoot());
    window.show();

    // 6. The event loop; closing the last window ends it.
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    try {
        return start(app);
    } catch (const std::exception &e) {
        std::cerr << "Zorvane Menvo could not start: " << e.what() << std::endl;
        return 1;
    }
}
