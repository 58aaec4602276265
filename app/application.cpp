/*
 * Builds and runs the whole desktop program. The constructor reads the configuration and prepares
 * the deep-link channel. build() then creates the host services, the local database and backend
 * client, every store and the session, and finally the window. It goes in that order because each
 * step takes references to what the step before it made. run() either hands the built objects to
 * the screenshot tour or starts the auth store and the event loop; when the loop ends, it waits
 * for a pending sign-out and removes update leftovers. Many callbacks given to stores and widgets
 * capture `this` and read members such as session_, layout_ and updater_ only when they fire.
 */
#include "app/application.h"

#include "app/log_file.h"
#include "app/log_policy.h"
#include "app/routes.h"
#include "app/screenshot_tour.h"
#include "app/session.h"
#include "backend/error_reporting.h"
#include "db/sqlite_service.h"
#include "host/identity.h"
#include "host/log.h"
#include "host/migrations.h"
#include "host/tray.h"
#include "i18n/translator.h"
#include "ui/kit/toast.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"
#include "ui/shell/gate.h"
#include "ui/shell/layout.h"
#include "ui/shell/update_dialog.h"
#include "ui/shell/window_menus.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace menvo::app {

namespace {

// The host's desktop notifications as the notification listener uses them.
class HostDesktopNotifier final : public stores::DesktopNotifier
{
public:
    // Holds a reference only: the host::Notification belongs to context_, which is declared before
    // desktopNotifier_ and so is destroyed after it.
    explicit HostDesktopNotifier(host::Notification &notification) : notification_(notification) { }
    std::optional<bool> isPermissionGranted() override { return notification_.isPermissionGranted(); }
    QCoro::Task<QString> requestPermission() override
    {
        co_return co_await notification_.requestPermission();
    }
    QCoro::Task<void> notify(QString title, QString body) override
    {
        // The host's task is created first and then moved into the await, so the coroutine
        // finishes only when the host's notification task does.
        QCoro::Task<void> showing = notification_.notify(std::move(title), std::move(body));
        co_await std::move(showing);
    }

private:
    host::Notification &notification_;
};

// With a start-up end mark asked for: marks the first change of `store` after which `ready` holds.
template<typename Store> void markWhen(Store *store, std::function<bool()> ready, const char *label)
{
    // The flag is shared by every copy of the lambda, so the mark is written once even though the
    // connection stays open and re-checks on each later change.
    auto done = std::make_shared<bool>(false);
    // The store is the connection's context object, so the connection ends when the store is
    // destroyed.
    QObject::connect(store, &Store::changed, store, [done, ready = std::move(ready), label] {
        if (!*done && ready()) {
            *done = true;
            startupMark(label);
        }
    });
}

// The session lives in the OS keychain; without one it falls back to a file of this folder.
QString sessionFolder(const QString &configDir)
{
    // For example, configDir "/home/u/.config/menvo" gives "/home/u/.config/menvo/session".
    return QDir(configDir).filePath(QStringLiteral("session"));
}

} // namespace

Application::Application(Options options) : options_(std::move(options))
{
    // Only the path is fixed here; the file is opened in buildHostServices. Example: configDir
    // "/c" gives "/c/logs/menvo.log".
    logPath_ = QDir(options_.configDir).filePath(QStringLiteral("logs/menvo.log"));
    // Read first: a bad setting ends start-up before anything else is created.
    config_ = host::Config::load(options_.configDir, QProcessEnvironment::systemEnvironment());
    // Made in the constructor because forwardToRunningInstance needs it before build();
    // buildHostServices later moves it into the context.
    deepLink_ = std::make_unique<host::DeepLink>(host::Identity::bundleId, options_.instanceSocket);
}

// The members go in reverse order of their declaration; the log stops reaching the reporter first.
Application::~Application()
{
    // Runs before any member is destroyed, so lines logged while the members below errorReporter_
    // are torn down never reach a reporter that is already gone.
    stopReportingLog();
}

bool Application::forwardToRunningInstance(const QStringList &arguments)
{
    // Must be called before build(): buildHostServices moves deepLink_ out, which leaves it null.
    const QStringList addresses = deepLink_->addressesIn(arguments);
    // No address in the arguments gives false without touching the socket; otherwise the result is
    // whether the running instance accepted them.
    return !addresses.isEmpty() && deepLink_->forwardToRunningInstance(addresses);
}

void Application::buildHostServices()
{
    // Installed first so that every later warning, including the socket one just below, also goes
    // to the file.
    installLogFile(logPath_);
    // A taken socket is not fatal: the instance runs on, it just gets no links from outside.
    if (!deepLink_->listen())
        log::warning(log::host(),
                     QStringLiteral("deep links will not reach this instance: the local socket is taken"));
    // The addresses carry sign-in codes: only their number is ever logged.
    QObject::connect(deepLink_.get(), &host::DeepLink::newUrls, [](const QStringList &received) {
        log::info(log::deepLink(), QStringLiteral("%1 address(es) received").arg(received.size()));
    });

    // Migrations are keyed by the database's URL, so the SQL service knows which list belongs to
    // which database.
    QMap<QString, QList<host::Migration>> migrations;
    migrations.insert(host::Identity::databaseUrl, host::databaseMigrations());
    auto sql = std::make_unique<db::SqliteSqlService>(options_.configDir, std::move(migrations));
    // A raw pointer is kept because ownership moves into services.sql; it stays valid while
    // context_ lives.
    sqlService_ = sql.get();

    host::AppContext::Services services;
    // From here on deepLink_ is null; later code reaches the link service through
    // context_->deepLink().
    services.deepLink = std::move(deepLink_);
    services.opener = std::make_unique<host::Opener>();
    services.notification = std::make_unique<host::Notification>();
    services.dialog = std::make_unique<host::Dialog>();
    services.process = std::make_unique<host::Process>();
    services.sql = std::move(sql);
    services.windowTheme = std::make_unique<host::WindowTheme>();
    // Preferences in one ini file; the builder's drafts one file each, written whole and readable
    // by the user only.
    services.keyValueStore = std::make_unique<host::PrefixRoutedKeyValueStore>(
        std::make_unique<host::SettingsKeyValueStore>(
            QDir(options_.configDir).filePath(QStringLiteral("storage.ini"))),
        stores::AuthStore::kDraftPrefix,
        std::make_unique<host::FileKeyValueStore>(
            QDir(options_.configDir).filePath(QStringLiteral("drafts"))));
    // The context owns every service from here on; the config is the one already checked in the
    // constructor.
    context_ = std::make_unique<host::AppContext>(config_, options_.configDir, std::move(services));

    // Look before any window exists: Inter, and the stored theme following the desktop's colour
    // scheme when it is "system".
    ui::installInterFont();
    // The lambda reads context_ each time it is called, so it always reflects the desktop's
    // current scheme.
    systemScheme_ = std::make_unique<ui::PortalColorScheme>(QDBusConnection::sessionBus(), [this] {
        return std::optional<bool>(context_->windowTheme().systemTheme() == host::Theme::Dark);
    });
    // Built before the stores, because SettingsStore takes both the scheme source and this
    // controller as its applier.
    themeController_ = std::make_unique<ui::ThemeController>(&context_->windowTheme());
}

void Application::buildStores()
{
    // The context's single clock is passed to every store, the client, the reporter and the sync
    // engine.
    host::Clock &clock = context_->clock();
    local_ = std::make_unique<db::LocalDatabase>(*sqlService_, clock);

    // Either the handed-in network or one owned here; ownNetwork_ is declared after local_ and
    // before client_, so it outlives everything that uses it.
    QNetworkAccessManager *network = options_.network;
    if (!network) {
        ownNetwork_ = std::make_unique<QNetworkAccessManager>();
        network = ownNetwork_.get();
    }
    backend::SessionStorage *sessionStorage = options_.sessionStorage;
    // The same fallback as the network: the handed-in storage is used as is, otherwise a keychain
    // storage is made and owned here.
    if (!sessionStorage) {
        ownSessionStorage_ = std::make_unique<backend::KeychainSessionStorage>(
            host::Identity::bundleId, sessionFolder(options_.configDir));
        sessionStorage = ownSessionStorage_.get();
    }
    backend::ClientOptions clientOptions;
    clientOptions.url = config_.backendUrl;
    clientOptions.anonKey = config_.backendAnonKey;
    // For example, version "1.2.0" gives the client info "menvo-desktop/1.2.0".
    clientOptions.clientInfo = QStringLiteral("menvo-desktop/") + host::Identity::version;
    client_ = std::make_unique<backend::SupabaseClient>(clientOptions, *sessionStorage, clock, network);
    connectivity_ = std::make_unique<backend::NetworkConnectivity>();

    backend::ErrorReporter::Options reporting;
    reporting.endpoint = config_.errorReportingEndpoint;
    errorReporter_ = std::make_unique<backend::ErrorReporter>(reporting, *network, clock);
    // From here, log lines are forwarded to the reporter; the destructor undoes this first.
    reportLogTo(*errorReporter_);

    // rowFailures_ is one list shared by the engine, ProfileLanguage and the session's sync part,
    // so refusals recorded by one are seen by all.
    sync_ = std::make_unique<sync::EngineSyncService>(*client_, *local_, *connectivity_, clock, rowFailures_);

    profileLanguage_ = std::make_unique<stores::ProfileLanguage>(*client_, *local_, rowFailures_);
    settings_ = std::make_unique<stores::SettingsStore>(
        stores::SettingsStore::Services { .storage = context_->keyValueStore(),
                                          .translator = i18n::Translator::instance(),
                                          .systemScheme = *systemScheme_,
                                          .applier = *themeController_,
                                          .language = profileLanguage_->services() });
    auth_ = std::make_unique<stores::AuthStore>(stores::AuthStore::Services {
        *client_, *local_, *sync_, context_->keyValueStore(), clock, *connectivity_ });
    // A connection with no context object lasts as long as auth_; errorReporter_ is declared
    // earlier, so it outlives it. A signed-out state clears the user with nullopt.
    QObject::connect(auth_.get(), &stores::AuthStore::changed, [this] {
        const auto &state = auth_->state();
        // Only the profile id is passed on, never other profile fields.
        errorReporter_->setUser(state.profile ? std::optional<QString>(state.profile->id) : std::nullopt);
    });

    host::Opener &opener = context_->opener();
    // The opener gets the URL fully percent-encoded; after the browser step, the last callback
    // runs confirmBrowserRole.
    browserSignIn_ = std::make_unique<stores::BrowserSignIn>(
        *client_, context_->deepLink(),
        [&opener](const QUrl &url) { opener.openUrl(url.toString(QUrl::FullyEncoded)); }, clock,
        [this]() { return confirmBrowserRole(); });
    roster_ = std::make_unique<stores::Roster>(*local_);
    patients_ =
        std::make_unique<stores::PatientStore>(stores::PatientStore::Services { *local_, *client_, clock });
    activity_ = std::make_unique<stores::ActivityStore>(stores::ActivityStore::Services { *local_, clock });
    invites_ = std::make_unique<stores::InviteStore>(stores::InviteStore::Services {
        *client_, clock, *connectivity_, [] { return i18n::Translator::instance().language(); } });
    anthropometry_ =
        std::make_unique<stores::AnthropometryStore>(stores::AnthropometryStore::Services { *local_, clock });
    // The last callback dereferences session_, which is only set at the end of buildStores, so it
    // works only once the session exists.
    foods_ = std::make_unique<stores::FoodStore>(stores::FoodStore::Services {
        *local_, *client_, clock, [] { return i18n::Translator::instance().language(); },
        [this] { return session_->signedInUser(); } });
    mealPlans_ = std::make_unique<stores::MealPlanStore>(stores::MealPlanStore::Services { *local_, clock });
    intake_ = std::make_unique<stores::IntakeStore>(stores::IntakeStore::Services { *local_, clock });
    water_ = std::make_unique<stores::WaterStore>(stores::WaterStore::Services { *local_ });
    reminders_ = std::make_unique<stores::ReminderStore>(
        stores::ReminderStore::Services { *client_, clock, *connectivity_ });
    updater::UpdaterService::Options updates;
    updates.endpoint = config_.updateEndpoint;
    updates.publicKey = config_.updatePublicKey;
    updates.runningVersion = host::Identity::version;
    updates.binaryPath = QCoreApplication::applicationFilePath();
    // The system package ships this file: its package manager updates it.
    updates.systemManaged = QSettings(QCoreApplication::applicationDirPath()
                                          + QStringLiteral("/../share/zorvane-menvo/updates.ini"),
                                      QSettings::IniFormat)
                                .value(QStringLiteral("updater/managed"))
                                .toString()
        == QLatin1String("system");
    // Before this, a missing updates.ini or any value other than exactly "system" leaves
    // systemManaged false, which makes this build update itself.
    updates.downloadFolder = QDir(options_.configDir).filePath(QStringLiteral("updates"));
    updates.processId = QCoreApplication::applicationPid();
    // A detached start lets the new version outlive this process, which exits right after.
    updater_ = std::make_unique<updater::UpdaterService>(
        updates, *network, [](const QString &program, const QStringList &arguments) {
            return QProcess::startDetached(program, arguments);
        });
    account_ = std::make_unique<stores::AccountStore>(
        stores::AccountStore::Services { *client_, *auth_, *sync_, *local_, clock });
    records_ = std::make_unique<stores::PatientRecords>(
        stores::PatientRecords::Services { *local_, *client_, *connectivity_ });
    inbox_ = std::make_unique<stores::InboxStore>(*local_, clock);
    desktopNotifier_ = std::make_unique<HostDesktopNotifier>(context_->notification());
    // The listener writes into the inbox and shows desktop notifications through the host adapter
    // above.
    listener_ = std::make_unique<stores::NotificationListener>(*client_, *inbox_, *desktopNotifier_, clock);
    // A patient's new log reaches the mirror within seconds, not at the next timed cycle.
    QObject::connect(listener_.get(), &stores::NotificationListener::rowsChanged, listener_.get(),
                     [this] { sync_->hintChanged(); });
    // One guard shared by the session, the layout and its routes, so each of them consults the
    // same unsaved-changes state.
    guard_ = std::make_unique<ui::NavigationGuard>();

    // Built last because it takes references to every store and to the shared failure list.
    session_ = std::make_unique<Session>(Session::Services {
        .auth = *auth_,
        .settings = *settings_,
        .roster = *roster_,
        .patients = *patients_,
        .activity = *activity_,
        .invites = *invites_,
        .anthropometry = *anthropometry_,
        .foods = *foods_,
        .mealPlans = *mealPlans_,
        .intake = *intake_,
        .water = *water_,
        .reminders = *reminders_,
        .account = *account_,
        .inbox = *inbox_,
        .listener = *listener_,
        .guard = *guard_,
        .sync = { *local_, *sync_, *connectivity_, clock, rowFailures_ },
    });
    // An update found for the previous account's session is not offered to the next one.
    auth_->addReset([this] { updater_->reset(); });
}

QCoro::Task<void> Application::giveUpOneChangeForGallery()
{
    // With no meal plan in the mirror, there is nothing to give up and the gallery shows no
    // failure.
    if (roster_->plans().isEmpty())
        co_return;
    const QString planId = roster_->plans().first().id;
    const QString table = QStringLiteral("meal_plans");
    // The attempt is recorded before the row is dead-lettered, in the order the engine uses; the
    // refreshed count then makes the sync status show it.
    co_await local_->markRowAttempt(table, planId);
    co_await local_->deadLetterRow(table, planId,
                                   QStringLiteral("new row violates row-level security policy"));
    co_await session_->syncStore().refreshDeadLetterCount();
}

QCoro::Task<void> Application::confirmBrowserRole()
{
    stores::AuthStore &auth = *auth_;
    sync::SyncService &engine = *sync_;
    // The first pull may have read the profile before the confirmation changed it: one more cycle
    // (a fresh one, not the one in flight) brings the confirmed row, then the profile is read.
    std::function<QCoro::Task<void>(QString)> reload = [&auth, &engine](QString userId) -> QCoro::Task<void> {
        // A failed cycle is only logged; the profile is still reloaded, from whatever the mirror
        // holds.
        try {
            co_await engine.sync();
        } catch (const std::exception &e) {
            log::warning(
                log::auth(),
                QStringLiteral("the sync after the role confirmation failed: %1").arg(log::describe(e)));
        }
        co_await auth.loadProfile(userId);
    };
    // The client, the local database and the clock are handed over; the reload runs after the role
    // is confirmed.
    QCoro::Task<void> confirmation =
        stores::confirmRoleAfterBrowserSignIn(*client_, *local_, context_->clock(), std::move(reload));
    co_await std::move(confirmation);
}

void Application::buildWindow()
{
    // The root has no parent until setRootWidget hands it to the window, which then owns it.
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("appRoot"));
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    window_->setRootWidget(root);
    // Toasts are children of the root, so they overlay the gate; the raise() below keeps them
    // above it once it is added.
    toasts_ = new ui::ToastStack(root);
    // The gate calls signedInArea at each sign-in, so a new Layout is built for every signed-in
    // user.
    gate_ = new ui::Gate({ .auth = *auth_,
                           .browserSignIn = *browserSignIn_,
                           .toasts = *toasts_,
                           .logPath = QDir::toNativeSeparators(logPath_),
                           .signedInArea = [this](QWidget *parent) { return buildLayout(parent); } },
                         root);
    layout->addWidget(gate_);
    toasts_->raise();
    // The session watches the window, which the quit path and the guard depend on.
    session_->watchWindow(window_.get());
    // Quit from the menu is the window's close, which the unsaved-changes guard may hold back.
    new ui::WindowMenus(*window_, [this] { window_->close(); });
}

// The signed-in frame, built at each sign-in for the nutritionist signed in then.
QWidget *Application::buildLayout(QWidget *parent)
{
    // professionalId is fixed when the frame is built; it is an empty string when no user is
    // signed in at that moment.
    const ui::ScreenContext context { .toasts = *toasts_,
                                      .dialog = context_->dialog(),
                                      .clock = context_->clock(),
                                      .navigate = [this](const QString &path) { requestRoute(path); },
                                      .professionalId = session_->signedInUser().value_or(QString()),
                                      .preferences = context_->keyValueStore(),
                                      .professionalName =
                                          [this] {
                                              // Read at call time, so a later profile load is
                                              // seen; no profile or no full name gives an empty
                                              // string.
                                              const auto &profile = auth_->state().profile;
                                              return profile ? profile->fullName.value_or(QString())
                                                             : QString();
                                          } };
    // The palette lambdas capture the roster itself rather than `this`.
    stores::Roster *roster = roster_.get();
    auto *layout = new ui::Layout(
        {
            .auth = *auth_,
            .settings = *settings_,
            .syncStore = session_->syncStore(),
            .dialog = context_->dialog(),
            .guard = *guard_,
            .toasts = *toasts_,
            .routes = signedInRoutes(
                { .context = context,
                  .patients = *patients_,
                  .activity = *activity_,
                  .invites = *invites_,
                  .anthropometry = *anthropometry_,
                  .foods = *foods_,
                  .mealPlans = *mealPlans_,
                  .intake = *intake_,
                  .water = *water_,
                  .records = *records_,
                  .reminders = *reminders_,
                  .auth = *auth_,
                  .account = *account_,
                  .settings = *settings_,
                  .sync = session_->syncStore(),
                  .patientName = [roster](const QString &clientId) { return roster->nameOf(clientId); },
                  .schemaDrift = [this] { return local_->getSchemaDriftError().has_value(); },
                  .openUrl =
                      [this](const QUrl &url) {
                          context_->opener().openUrl(url.toString(QUrl::FullyEncoded));
                      },
                  .website = config_.websiteBaseUrl,
                  .guard = *guard_,
                  .beforeQuit =
                      [this](QObject *owner, std::function<void()> step) {
                          session_->addBeforeQuit(owner, std::move(step));
                      },
                  .syncNow = [this] { return session_->syncStore().syncNow(); } }),
            .patients =
                [roster] {
                    // The palette's patient list is rebuilt from the roster on each call, so it
                    // always matches the current mirror.
                    QList<ui::PalettePatient> patients;
                    for (const auto &patient : roster->patients())
                        patients.append({ patient.clientId, patient.fullName, patient.email });
                    return patients;
                },
            .plans =
                [roster] {
                    // The same for plans: id, name and whether the plan is active, read fresh on
                    // each call.
                    QList<ui::PalettePlan> plans;
                    for (const auto &plan : roster->plans())
                        plans.append({ plan.id, plan.name, plan.isActive });
                    return plans;
                },
            .patientName = [roster](const QString &clientId) { return roster->nameOf(clientId); },
            .inbox = *inbox_,
            .clock = context_->clock(),
        },
        parent);
    // A QPointer: it becomes null when the layout is deleted at sign-out, which requestRoute and
    // the tour rely on.
    layout_ = layout;
    // Each new frame checks again, so every sign-in gets its own offer.
    offerUpdates(layout);
    startupMark("signed-in layout built");
    return layout;
}

ui::Layout *Application::layout() const
{
    // Null whenever the signed-in frame is not shown.
    return layout_;
}

// Requests from outside the frame (the tray, a screen): through the guard when signed in; signed
// out there is nowhere to go.
void Application::requestRoute(const QString &path)
{
    // Signed out, the request is dropped: no layout means no routes.
    if (layout_)
        layout_->requestRoute(path);
}

void Application::offerUpdates(QWidget *layout)
{
    // A disabled updater is never asked, so no network request is made.
    if (!updater_->isEnabled())
        return;
    // The layout carries the answer: after a sign-out (the layout gone) nothing is shown.
    ui::runFor<std::optional<updater::UpdateCandidate>>(
        layout, updater_->check(), [this, layout](std::optional<updater::UpdateCandidate> candidate) {
            // An empty result means no newer version, and nothing is shown.
            if (!candidate)
                return;
            // A managed install is never offered the dialog; at most it shows a one-time notice.
            if (updater_->state().managed) {
                // The system's package manager updates this install: said once per version.
                host::KeyValueStore &preferences = context_->keyValueStore();
                // For example, version "1.4.0" gives the key "updater-told-1.4.0", so each new
                // version is announced once.
                const QString told = QStringLiteral("updater-told-") + candidate->version;
                // Any stored value counts as already told; only its presence is checked.
                if (preferences.get(told))
                    return;
                preferences.set(told, QStringLiteral("1"));
                toasts_->info(i18n::tr(QStringLiteral("updater.systemManaged"),
                                       { { QStringLiteral("version"), candidate->version } }));
                return;
            }
            // The dialog is parented to the layout, so a sign-out removes it as well.
            auto *dialog = new ui::UpdateDialog(layout, *updater_, [this] { restartIntoUpdate(); });
            dialog->open();
        });
}

QCoro::Task<void> Application::restartIntoUpdate()
{
    // Lazily written state is flushed before the engine stops, so that flush can still be written.
    session_->runBeforeQuit();
    // No cycle may be writing when the new version opens the local database.
    co_await sync_->stop();
    // true means the new version has started, so this process ends; false leaves the program
    // running with the engine started again.
    if (updater_->restart()) {
        qApp->exit(0);
        co_return;
    }
    co_await sync_->initialize();
}

void Application::quit()
{
    // The same flush as the update path, then the loop ends with code 0; run() still finishes a
    // sign-out after the loop.
    session_->runBeforeQuit();
    qApp->exit(0);
}

void Application::build()
{
    // Host services must exist before the stores, since the stores take the context's clock,
    // key-value store and database service.
    buildHostServices();
    startupMark("host services built");
    buildStores();
    startupMark("stores built");
    // The window is registered with the context before the setup hooks run, because the tray hook
    // reads context.mainWindow().
    window_ = std::make_unique<host::MainWindow>();
    context_->setMainWindow(window_.get());
    // Set-up hooks (the tray attaches here), then the window's content.
    context_->addSetupHook([this](host::AppContext &context) {
        // The tray routes through requestRoute, so it goes nowhere while signed out, and it quits
        // through quit(), so drafts are flushed.
        tray_ = std::make_unique<host::Tray>(
            *context.mainWindow(), [this](const QString &path) { requestRoute(path); }, [this] { quit(); });
    });
    // Hooks run before buildWindow, so the tray exists once the window has content.
    context_->runSetupHooks();
    buildWindow();
    // Only with a first-frame target: each markWhen writes its label once, the first time its
    // store's condition holds.
    if (const std::optional<FirstFrame> target = benchFirstFrame()) {
        exitOnFirstFrame(window_.get(), *target);
        markWhen(
            auth_.get(), [this] { return auth_->state().isAuthenticated; },
            "signed in (session, local database, profile)");
        // The start page's reads as they land.
        markWhen(
            patients_.get(),
            [this] { return !patients_->state().isLoading && !patients_->state().patients.isEmpty(); },
            "patients read");
        markWhen(
            mealPlans_.get(), [this] { return !mealPlans_->state().mealPlans.isEmpty(); }, "plans read");
        markWhen(
            activity_.get(), [this] { return activity_->state().loaded; }, "activity read");
        markWhen(
            intake_.get(), [this] { return intake_->state().adherence.has_value(); }, "adherence read");
    }
    // Shown after the content and the marks are in place, so the first frame is already a full
    // one.
    window_->show();
    startupMark("window shown");
}

int Application::run()
{
    build();
    const QString shots = options_.screenshotPath;
    // A path ending in "/" or naming an existing folder runs the gallery; any other non-empty
    // path, such as "shot.png", is a single capture.
    if (!shots.isEmpty() && (shots.endsWith(QLatin1Char('/')) || QFileInfo(shots).isDir())) {
        takeScreenshots({ .window = *window_,
                          .auth = *auth_,
                          .settings = *settings_,
                          .roster = *roster_,
                          .patients = *patients_,
                          .anthropometry = *anthropometry_,
                          .layout = [this] { return layout_.data(); },
                          .giveUpOneChange = [this] { return giveUpOneChangeForGallery(); } },
                        shots);
        // The tour path returns straight from the loop: it does not call auth_->initialize(),
        // finishSignOut or removeLeftovers.
        return qApp->exec();
    }

    // Detached: the session decides what the gate shows; the store outlives the loop.
    auth_->initialize();

    // After 1.5 s the window is grabbed to the file and the loop quits.
    if (!shots.isEmpty())
        QTimer::singleShot(1500, [this] {
            window_->grab().save(options_.screenshotPath);
            qApp->quit();
        });
    // When the loop ends, the status is kept and returned only after the sign-out wait and the
    // update cleanup.
    const int status = qApp->exec();
    finishSignOut();
    updater_->removeLeftovers();
    return status;
}

// However the loop ended (Quit, the tray, the desktop session closing), a sign-out under way
// finishes its wipe first: quitting in the middle would leave the account's data on disk.
void Application::finishSignOut()
{
    // A finished future, or no sign-out under way, returns at once.
    QFuture<void> pending = auth_->pendingSignOut();
    if (pending.isFinished())
        return;
    // A local loop runs the wipe's queued work while exec() has already returned.
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(pending);
    // The wait is capped by kSignOutOnQuitLimit (30 s); whichever comes first, the wipe ending or
    // the timer, ends the loop.
    QTimer::singleShot(kSignOutOnQuitLimit, &loop, &QEventLoop::quit);
    // Checked again, so the loop is not entered if the wipe ended while the watcher was being set
    // up.
    if (!pending.isFinished())
        loop.exec();
}

} // namespace menvo::app
