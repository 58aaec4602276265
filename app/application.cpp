#include "app/application.h"

#include "app/log_file.h"
#include "backend/error_reporting.h"
#include "db/sqlite_service.h"
#include "host/identity.h"
#include "host/log.h"
#include "host/migrations.h"
#include "i18n/translator.h"
#include "ui/kit/toast.h"
#include "ui/shell/gate.h"

#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace menvo::app {

namespace {

// The session lives in the OS keychain; without one it falls back to a file of this folder.
QString sessionFolder(const QString &configDir)
{
    return QDir(configDir).filePath(QStringLiteral("session"));
}

} // namespace

Application::Application(Options options) : options_(std::move(options))
{
    logPath_ = QDir(options_.configDir).filePath(QStringLiteral("logs/menvo.log"));
    // Read first: a bad setting ends start-up before anything else is created.
    config_ = host::Config::load(options_.configDir, QProcessEnvironment::systemEnvironment());
    deepLink_ = std::make_unique<host::DeepLink>(host::Identity::bundleId, options_.instanceSocket);
}

Application::~Application()
{
    setLogSink({});
    // Widgets first (they observe the stores), then the stores, then the services.
    window_.reset();
    browserSignIn_.reset();
    auth_.reset();
    settings_.reset();
    profileLanguage_.reset();
    sync_.reset();
    errorReporter_.reset();
    connectivity_.reset();
    client_.reset();
    sessionStorage_.reset();
    network_.reset();
    local_.reset();
    themeController_.reset();
    systemScheme_.reset();
    context_.reset();
}

bool Application::forwardToRunningInstance(const QStringList &arguments)
{
    const QStringList addresses = deepLink_->addressesIn(arguments);
    return !addresses.isEmpty() && deepLink_->forwardToRunningInstance(addresses);
}

void Application::buildHostServices()
{
    installLogFile(logPath_);
    if (!deepLink_->listen())
        log::warning(QStringLiteral("[host] deep links will not reach this instance: the local socket is taken"));
    // The addresses carry sign-in codes: only their number is ever logged.
    QObject::connect(deepLink_.get(), &host::DeepLink::newUrls, [](const QStringList &received) {
        log::info(QStringLiteral("[deepLink] %1 address(es) received").arg(received.size()));
    });

    QMap<QString, QList<host::Migration>> migrations;
    migrations.insert(host::Identity::databaseUrl, host::databaseMigrations());
    auto sql = std::make_unique<db::SqliteSqlService>(options_.configDir, std::move(migrations));
    sqlService_ = sql.get();

    host::AppContext::Services services;
    services.deepLink = std::move(deepLink_);
    services.opener = std::make_unique<host::Opener>();
    services.notification = std::make_unique<host::Notification>();
    services.dialog = std::make_unique<host::Dialog>();
    services.process = std::make_unique<host::Process>();
    services.sql = std::move(sql);
    services.windowTheme = std::make_unique<host::WindowTheme>();
    services.keyValueStore = std::make_unique<host::SettingsKeyValueStore>(
        QDir(options_.configDir).filePath(QStringLiteral("storage.ini")));
    context_ = std::make_unique<host::AppContext>(config_, options_.configDir, std::move(services));

    // Look before any window exists: Inter, and the stored theme following the desktop's colour
    // scheme when it is "system".
    ui::installInterFont();
    systemScheme_ = std::make_unique<ui::PortalColorScheme>(QDBusConnection::sessionBus(), [this] {
        return std::optional<bool>(context_->windowTheme().systemTheme() == host::Theme::Dark);
    });
    themeController_ = std::make_unique<ui::ThemeController>(&context_->windowTheme());
}

void Application::buildStores()
{
    host::Clock &clock = context_->clock();
    local_ = std::make_unique<db::LocalDatabase>(*sqlService_, clock);

    network_ = std::make_unique<QNetworkAccessManager>();
    backend::ClientOptions clientOptions;
    clientOptions.url = config_.backendUrl;
    clientOptions.anonKey = config_.backendAnonKey;
    clientOptions.clientInfo = QStringLiteral("menvo-desktop/") + host::Identity::version;
    sessionStorage_ = std::make_unique<backend::KeychainSessionStorage>(host::Identity::bundleId,
                                                                        sessionFolder(options_.configDir));
    client_ = std::make_unique<backend::SupabaseClient>(clientOptions, *sessionStorage_, clock, network_.get());
    connectivity_ = std::make_unique<backend::NetworkConnectivity>();

    backend::ErrorReporter::Options reporting;
    reporting.endpoint = config_.errorReportingEndpoint;
    errorReporter_ = std::make_unique<backend::ErrorReporter>(reporting, *network_, clock);
    if (errorReporter_->enabled()) {
        // Log lines arrive from any thread; the reporter lives on this one. Every line becomes a
        // breadcrumb; failures of the areas where nothing is expected to fail become events
        // (handled failures shown to the user, and servers refusing rows, are breadcrumbs only).
        setLogSink([reporter = errorReporter_.get()](QtMsgType type, const QString &line) {
            if (type == QtDebugMsg)
                return;
            static const QStringList unexpectedAreas = {QStringLiteral("[db]"), QStringLiteral("[auth]"),
                                                        QStringLiteral("[host]"), QStringLiteral("[ErrorBoundary]")};
            const bool event = type == QtFatalMsg
                               || (type == QtCriticalMsg
                                   && std::any_of(unexpectedAreas.begin(), unexpectedAreas.end(),
                                                  [&line](const QString &tag) { return line.startsWith(tag); }));
            QMetaObject::invokeMethod(
                reporter,
                [reporter, line, event] {
                    if (event) {
                        reporter->captureMessage(line);
                        return;
                    }
                    QJsonObject crumb;
                    crumb.insert(QStringLiteral("category"), QStringLiteral("log"));
                    crumb.insert(QStringLiteral("message"), line);
                    reporter->addBreadcrumb(crumb);
                },
                Qt::QueuedConnection);
        });
    }

    sync_ = std::make_unique<sync::EngineSyncService>(*client_, *local_, *connectivity_, clock);

    profileLanguage_ = std::make_unique<stores::ProfileLanguage>(*client_, *local_);
    settings_ = std::make_unique<stores::SettingsStore>(context_->keyValueStore(), i18n::Translator::instance(),
                                                        systemScheme_.get(), themeController_.get(),
                                                        profileLanguage_->services());
    auth_ = std::make_unique<stores::AuthStore>(stores::AuthStore::Services{
        *client_, *local_, *sync_, context_->keyValueStore(), clock, *connectivity_});
    QObject::connect(auth_.get(), &stores::AuthStore::changed, [this] {
        const auto &state = auth_->state();
        errorReporter_->setUser(state.profile ? std::optional<QString>(state.profile->id) : std::nullopt);
    });

    host::Opener &opener = context_->opener();
    browserSignIn_ = std::make_unique<stores::BrowserSignIn>(
        *client_, context_->deepLink(), [&opener](const QUrl &url) { opener.openUrl(url.toString(QUrl::FullyEncoded)); },
        clock, [this]() { return confirmBrowserRole(); });
    // The stores of later screens register their reset() here, once, in the order sign-out
    // must run them: auth_->addBeforeWipeStep(…) for listeners, auth_->addReset(…) for state.
}

QCoro::Task<void> Application::confirmBrowserRole()
{
    stores::AuthStore &auth = *auth_;
    std::function<QCoro::Task<void>(QString)> reload = [&auth](QString userId) { return auth.loadProfile(userId); };
    QCoro::Task<void> confirmation =
        stores::confirmRoleAfterBrowserSignIn(*client_, *local_, context_->clock(), std::move(reload));
    co_await std::move(confirmation);
}

// What sign-out stops before the wipe and resets after it, in this order. Stores added later
// register here.
void Application::buildWindow()
{
    window_ = std::make_unique<host::MainWindow>();
    context_->setMainWindow(window_.get());
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("appRoot"));
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    window_->setRootWidget(root);
    toasts_ = new ui::ToastStack(root);
    gate_ = new ui::Gate({*auth_, *browserSignIn_, *settings_, *toasts_,
                          QDir::toNativeSeparators(logPath_)},
                         root);
    layout->addWidget(gate_);
    toasts_->raise();
}

int Application::run()
{
    buildHostServices();
    buildStores();
    // Set-up hooks (the tray attaches here), then the window.
    context_->runSetupHooks();
    buildWindow();
    window_->show();

    // Detached: the session decides what the gate shows; the store outlives the loop.
    auth_->initialize();

    if (!options_.screenshotPath.isEmpty())
        QTimer::singleShot(1500, [this] { takeScreenshot(); });
    return qApp->exec();
}

void Application::takeScreenshot()
{
    window_->grab().save(options_.screenshotPath);
    qApp->quit();
}

} // namespace menvo::app
