#include "app/application.h"

#include "app/log_file.h"
#include "backend/error_reporting.h"
#include "db/sqlite_service.h"
#include "host/identity.h"
#include "host/log.h"
#include "host/migrations.h"
#include "host/tray.h"
#include "i18n/translator.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/screens/anthropometry_screen.h"
#include "ui/screens/foods_screen.h"
#include "ui/screens/foods_table.h"
#include "ui/screens/meal_plans_screen.h"
#include "ui/screens/meal_plans_table.h"
#include "ui/screens/measurement_form.h"
#include "ui/screens/patients_screen.h"
#include "ui/screens/patients_table.h"
#include "ui/shell/gate.h"
#include "ui/shell/inbox_drawer.h"
#include "ui/shell/layout.h"
#include "ui/shell/navigation_guard.h"
#include "ui/shell/router.h"
#include "ui/shell/sync_status.h"
#include "ui/shell/window_menus.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>
#include <qcoro/qcorotimer.h>

namespace menvo::app {

namespace {

// The host's desktop notifications as the notification listener uses them.
class HostDesktopNotifier final : public stores::DesktopNotifier
{
public:
    explicit HostDesktopNotifier(host::Notification &notification) : notification_(notification) { }
    std::optional<bool> isPermissionGranted() override { return notification_.isPermissionGranted(); }
    QCoro::Task<QString> requestPermission() override { co_return notification_.requestPermission(); }
    QCoro::Task<void> notify(QString title, QString body) override
    {
        QCoro::Task<void> showing = notification_.notify(std::move(title), std::move(body));
        co_await std::move(showing);
    }

private:
    host::Notification &notification_;
};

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
    tray_.reset();
    window_.reset();
    guard_.reset();
    listener_.reset();
    desktopNotifier_.reset();
    inbox_.reset();
    mealPlans_.reset();
    foods_.reset();
    anthropometry_.reset();
    invites_.reset();
    activity_.reset();
    patients_.reset();
    roster_.reset();
    syncStore_.reset();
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
        log::warning(
            QStringLiteral("[host] deep links will not reach this instance: the local socket is taken"));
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
    client_ =
        std::make_unique<backend::SupabaseClient>(clientOptions, *sessionStorage_, clock, network_.get());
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
            static const QStringList unexpectedAreas = { QStringLiteral("[db]"), QStringLiteral("[auth]"),
                                                         QStringLiteral("[host]"),
                                                         QStringLiteral("[ErrorBoundary]") };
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
    settings_ = std::make_unique<stores::SettingsStore>(context_->keyValueStore(),
                                                        i18n::Translator::instance(), systemScheme_.get(),
                                                        themeController_.get(), profileLanguage_->services());
    auth_ = std::make_unique<stores::AuthStore>(stores::AuthStore::Services {
        *client_, *local_, *sync_, context_->keyValueStore(), clock, *connectivity_ });
    QObject::connect(auth_.get(), &stores::AuthStore::changed, [this] {
        const auto &state = auth_->state();
        errorReporter_->setUser(state.profile ? std::optional<QString>(state.profile->id) : std::nullopt);
    });

    host::Opener &opener = context_->opener();
    browserSignIn_ = std::make_unique<stores::BrowserSignIn>(
        *client_, context_->deepLink(),
        [&opener](const QUrl &url) { opener.openUrl(url.toString(QUrl::FullyEncoded)); }, clock,
        [this]() { return confirmBrowserRole(); });
    roster_ = std::make_unique<stores::Roster>(*local_);
    guard_ = std::make_unique<ui::NavigationGuard>();
    // The names follow the account and every completed cycle (pulled patients and plans).
    QObject::connect(auth_.get(), &stores::AuthStore::changed, [this] { followProfile(); });
    patients_ =
        std::make_unique<stores::PatientStore>(stores::PatientStore::Services { *local_, *client_, clock });
    activity_ = std::make_unique<stores::ActivityStore>(stores::ActivityStore::Services { *local_, clock });
    invites_ = std::make_unique<stores::InviteStore>(stores::InviteStore::Services {
        *client_, clock, *connectivity_, [] { return i18n::Translator::instance().language(); } });
    anthropometry_ =
        std::make_unique<stores::AnthropometryStore>(stores::AnthropometryStore::Services { *local_, clock });
    foods_ = std::make_unique<stores::FoodStore>(stores::FoodStore::Services {
        *local_, *client_, clock, [] { return i18n::Translator::instance().language(); },
        [this] { return signedInUser(); } });
    mealPlans_ = std::make_unique<stores::MealPlanStore>(stores::MealPlanStore::Services { *local_, clock });
    inbox_ = std::make_unique<stores::InboxStore>(*local_, clock);
    desktopNotifier_ = std::make_unique<HostDesktopNotifier>(context_->notification());
    listener_ = std::make_unique<stores::NotificationListener>(*client_, *inbox_, *desktopNotifier_, clock);

    // The sign-out list, in the order it runs. The notification listener stops and the inbox
    // empties before the wipe, so nothing naming a patient is written after it; state resets
    // after it.
    auth_->addBeforeWipeStep([this] { return stopNotifications(); });
    auth_->addReset([this] {
        if (syncStore_)
            syncStore_->reset();
    });
    auth_->addReset([this] {
        rosterUser_.clear();
        roster_->reset();
    });
    auth_->addReset([this] { patients_->reset(); });
    auth_->addReset([this] { activity_->reset(); });
    auth_->addReset([this] { invites_->reset(); });
    auth_->addReset([this] { anthropometry_->reset(); });
    auth_->addReset([this] { foods_->reset(); });
    auth_->addReset([this] { mealPlans_->reset(); });
    // The editor went with the signed-in area; nothing it protected is left to guard.
    auth_->addReset([this] {
        guard_->cancelLeave();
        guard_->setDirty(false);
    });
}

// The sync status exists from its first use (the first signed-in frame) to the end of the
// process: created earlier, its first reading would open the database at start-up.
stores::SyncStore &Application::syncStore()
{
    if (syncStore_)
        return *syncStore_;
    syncStore_ = std::make_unique<stores::SyncStore>(
        stores::SyncStore::Services { *local_, *sync_, *connectivity_, context_->clock() });
    QObject::connect(syncStore_.get(), &stores::SyncStore::changed, [this] {
        if (syncStore_->state().lastSyncAt != rosterSyncSeen_) {
            rosterSyncSeen_ = syncStore_->state().lastSyncAt;
            if (!rosterUser_.isEmpty())
                roster_->load(rosterUser_);
        }
    });
    // A discarded change restores the server's rows: the names shown follow.
    QObject::connect(syncStore_.get(), &stores::SyncStore::recordsDiscarded, [this] {
        if (rosterUser_.isEmpty())
            return;
        roster_->load(rosterUser_);
        patients_->loadPatients(rosterUser_);
    });
    return *syncStore_;
}

QCoro::Task<void> Application::stopNotifications()
{
    listener_->stop();
    inbox_->reset();
    co_return;
}

std::optional<QString> Application::signedInUser() const
{
    const auto &state = auth_->state();
    if (!state.isAuthenticated || !state.profile)
        return std::nullopt;
    return state.profile->id;
}

void Application::followProfile()
{
    const auto &state = auth_->state();
    const QString userId = state.isAuthenticated && state.profile ? state.profile->id : QString();
    if (userId == rosterUser_)
        return;
    rosterUser_ = userId;
    if (!userId.isEmpty())
        roster_->load(userId);
}

QCoro::Task<void> Application::confirmBrowserRole()
{
    stores::AuthStore &auth = *auth_;
    std::function<QCoro::Task<void>(QString)> reload = [&auth](QString userId) {
        return auth.loadProfile(userId);
    };
    QCoro::Task<void> confirmation =
        stores::confirmRoleAfterBrowserSignIn(*client_, *local_, context_->clock(), std::move(reload));
    co_await std::move(confirmation);
}

void Application::buildWindow()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("appRoot"));
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    window_->setRootWidget(root);
    toasts_ = new ui::ToastStack(root);
    ui::Gate::Deps deps { *auth_,
                          *browserSignIn_,
                          *settings_,
                          *toasts_,
                          QDir::toNativeSeparators(logPath_),
                          [this](QWidget *parent) { return buildLayout(parent); },
                          [this](const std::optional<QString> &nutritionist) {
                              if (nutritionist)
                                  listener_->start(*nutritionist);
                              else
                                  listener_->stop();
                          } };
    gate_ = new ui::Gate(std::move(deps), root);
    layout->addWidget(gate_);
    toasts_->raise();
    // Quit from the menu is the window's close, which the unsaved-changes guard may hold back.
    new ui::WindowMenus(*window_, [this] { window_->close(); });
}

// The signed-in screens. A screen is one class and one line here: its factory hands it the
// stores and services it uses. Routes without a screen yet show their title.
QList<ui::Route> Application::signedInRoutes()
{
    return {
        { QStringLiteral("/"), QStringLiteral("quillane.dashboard"), {} },
        { QStringLiteral("/patients"), QStringLiteral("quillane.patients"),
          [this](const ui::RouteMatch &, QWidget *parent) {
              return new ui::PatientsScreen({ *patients_, *activity_, *invites_,
                                              [this] { return signedInUser(); }, *toasts_, context_->clock(),
                                              [this](const QString &path) { requestRoute(path); } },
                                            parent);
          } },
        // Until the patient's own page arrives, a patient opens on their measurements.
        { QStringLiteral("/patients/:patientId"), QStringLiteral("quillane.patients"),
          [this](const ui::RouteMatch &match, QWidget *parent) {
              return anthropometryScreen(match.param(QStringLiteral("patientId")), parent);
          } },
        { QStringLiteral("/patients/:patientId/anthropometry"), QStringLiteral("quillane.anthropometry"),
          [this](const ui::RouteMatch &match, QWidget *parent) {
              return anthropometryScreen(match.param(QStringLiteral("patientId")), parent);
          } },
        { QStringLiteral("/meal-plans"), QStringLiteral("quillane.mealPlans"),
          [this](const ui::RouteMatch &, QWidget *parent) {
              return new ui::MealPlansScreen({ *mealPlans_, *patients_, [this] { return signedInUser(); },
                                               *toasts_,
                                               [this](const QString &path) { requestRoute(path); } },
                                             parent);
          } },
        { QStringLiteral("/meal-plans/new"), QStringLiteral("quillane.newMealPlan"), {}, true },
        { QStringLiteral("/meal-plans/:planId"), QStringLiteral("quillane.mealPlans"), {}, true },
        { QStringLiteral("/foods"), QStringLiteral("quillane.foods"),
          [this](const ui::RouteMatch &, QWidget *parent) {
              return new ui::FoodsScreen({ *foods_, *toasts_ }, parent);
          } },
        { QStringLiteral("/settings"), QStringLiteral("settings.title"), {} },
    };
}

QWidget *Application::anthropometryScreen(const QString &clientId, QWidget *parent)
{
    return new ui::AnthropometryScreen({ *anthropometry_, *patients_, *toasts_, context_->dialog(),
                                         context_->clock(), [this] { return signedInUser(); },
                                         [this] { return signedInUser(); } },
                                       clientId, parent);
}

QWidget *Application::buildLayout(QWidget *parent)
{
    stores::Roster *roster = roster_.get();
    ui::Layout::Deps deps {
        *auth_,
        *settings_,
        syncStore(),
        *sync_,
        *local_,
        context_->dialog(),
        *guard_,
        *toasts_,
        signedInRoutes(),
        [roster] {
            QList<ui::PalettePatient> patients;
            for (const auto &patient : roster->patients())
                patients.append({ patient.clientId, patient.fullName, patient.email });
            return patients;
        },
        [roster] {
            QList<ui::PalettePlan> plans;
            for (const auto &plan : roster->plans())
                plans.append({ plan.id, plan.name, plan.isActive });
            return plans;
        },
        [roster](const QString &clientId) { return roster->nameOf(clientId); },
        *inbox_,
        context_->clock(),
    };
    auto *layout = new ui::Layout(std::move(deps), parent);
    layout_ = layout;
    return layout;
}

// The tray's requests: through the guard when signed in; signed out there is nowhere to go.
void Application::requestRoute(const QString &path)
{
    if (layout_)
        layout_->requestRoute(path);
}

void Application::quit()
{
    for (const auto &step : beforeQuit_)
        step();
    qApp->exit(0);
}

int Application::run()
{
    buildHostServices();
    buildStores();
    window_ = std::make_unique<host::MainWindow>();
    context_->setMainWindow(window_.get());
    // Set-up hooks (the tray attaches here), then the window's content.
    context_->addSetupHook([this](host::AppContext &context) {
        tray_ = std::make_unique<host::Tray>(
            *context.mainWindow(), [this](const QString &path) { requestRoute(path); }, [this] { quit(); });
    });
    context_->runSetupHooks();
    buildWindow();
    if (qEnvironmentVariableIntValue("MENVO_BENCH_FIRST_FRAME") == 1)
        exitOnFirstFrame();
    window_->show();

    const QString shots = options_.screenshotPath;
    if (!shots.isEmpty() && (shots.endsWith(QLatin1Char('/')) || QFileInfo(shots).isDir())) {
        takeScreenshots(shots);
        return qApp->exec();
    }

    // Detached: the session decides what the gate shows; the store outlives the loop.
    auth_->initialize();

    if (!shots.isEmpty())
        QTimer::singleShot(1500, [this] { takeScreenshot(); });
    return qApp->exec();
}

QCoro::Task<bool> Application::waitFor(std::function<bool()> condition, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs)
            co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
    co_return true;
}

// The gallery of the signed-in frame, for reviews and the documentation: every language and
// theme, with the sync drawer and with the palette open. Exits 1 when it cannot sign in.
QCoro::Task<void> Application::takeScreenshots(QString folder)
{
    QDir().mkpath(folder);
    const QDir dir(folder);
    int status = 1;
    try {
        QCoro::Task<void> initializing = auth_->initialize();
        co_await std::move(initializing);
        if (!auth_->state().isAuthenticated) {
            QCoro::Task<void> signingIn = auth_->signIn(qEnvironmentVariable("MENVO_SCREENSHOT_EMAIL"),
                                                        qEnvironmentVariable("MENVO_SCREENSHOT_PASSWORD"));
            co_await std::move(signingIn);
        }
        std::function<bool()> ready = [this] {
            return layout_ && layout_->isVisible() && !layout_->router().isShowingPlaceholder()
                && !roster_->patients().isEmpty();
        };
        QCoro::Task<bool> waiting = waitFor(std::move(ready), 20000);
        if (!co_await std::move(waiting))
            throw std::runtime_error("the signed-in layout did not come up with data");

        const QStringList languages { QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("it") };
        const QList<bool> themes { false, true };
        for (const QString &language : languages) {
            for (const bool dark : themes) {
                i18n::Translator::instance().setLanguage(language);
                settings_->setDarkMode(dark);
                const QString suffix =
                    QStringLiteral("%1-%2.png")
                        .arg(language, dark ? QStringLiteral("dark") : QStringLiteral("light"));
                std::function<void(const QString &)> shoot = [this, &dir, &suffix](const QString &name) {
                    window_->grab().save(dir.filePath(name + QLatin1Char('-') + suffix));
                };
                co_await QCoro::sleepFor(std::chrono::milliseconds(150));
                shoot(QStringLiteral("layout"));
                layout_->syncDrawer().open();
                co_await QCoro::sleepFor(std::chrono::milliseconds(150));
                shoot(QStringLiteral("sync-drawer"));
                layout_->syncDrawer().close();
                layout_->inboxDrawer().openDrawer();
                co_await QCoro::sleepFor(std::chrono::milliseconds(150));
                shoot(QStringLiteral("inbox-drawer"));
                layout_->inboxDrawer().close();
                layout_->openPalette();
                co_await QCoro::sleepFor(std::chrono::milliseconds(150));
                shoot(QStringLiteral("palette"));
                layout_->palette().close();
                layout_->requestRoute(QStringLiteral("/patients"));
                std::function<bool()> listed = [this] {
                    auto *screen = qobject_cast<ui::PatientsScreen *>(layout_->router().currentScreen());
                    return screen && screen->model()->rowCount() > 0;
                };
                QCoro::Task<bool> listing = waitFor(std::move(listed), 10000);
                co_await std::move(listing);
                co_await QCoro::sleepFor(std::chrono::milliseconds(200));
                shoot(QStringLiteral("patients"));
                if (auto *main = layout_->findChild<QScrollArea *>(QStringLiteral("mainArea"))) {
                    main->verticalScrollBar()->setValue(main->verticalScrollBar()->maximum());
                    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
                    shoot(QStringLiteral("patients-table"));
                }
                QCoro::Task<void> others = shootOtherScreens(shoot);
                co_await std::move(others);
                layout_->requestRoute(QStringLiteral("/"));
            }
        }
        status = 0;
    } catch (const std::exception &e) {
        std::cerr << "screenshots failed: " << e.what() << std::endl;
    }
    qApp->exit(status);
}

// A measured patient's history and the new-session form with its preview, then the food library
// and the meal plans, each once its data is shown.
QCoro::Task<void> Application::shootOtherScreens(std::function<void(const QString &)> shoot)
{
    QString measured;
    for (const auto &row : patients_->state().patients)
        if (row.trends && row.status == QLatin1String("active")) {
            measured = row.clientId;
            break;
        }
    if (measured.isEmpty())
        throw std::runtime_error("the demo data has no measured patient");
    layout_->requestRoute(QStringLiteral("/patients/") + measured);
    std::function<bool()> history = [this, measured] {
        auto *screen = qobject_cast<ui::AnthropometryScreen *>(layout_->router().currentScreen());
        return screen && anthropometry_->state().clientId == measured && anthropometry_->state().loaded
            && !anthropometry_->state().isLoading;
    };
    QCoro::Task<bool> loading = waitFor(std::move(history), 10000);
    if (!co_await std::move(loading))
        throw std::runtime_error("the measurement history did not load");
    co_await QCoro::sleepFor(std::chrono::milliseconds(250));
    shoot(QStringLiteral("anthropometry"));
    auto *screen = qobject_cast<ui::AnthropometryScreen *>(layout_->router().currentScreen());
    screen->addButton()->click();
    co_await QCoro::sleepFor(std::chrono::milliseconds(150));
    if (auto *form = screen->measurementForm()) {
        // A routine check-in (weight and height only), so the preview has figures to show.
        if (auto *formula = form->findChild<QComboBox *>(QStringLiteral("formulaSelect")))
            formula->setCurrentIndex(std::max(0, formula->findData(QStringLiteral("basic"))));
        const QList<std::pair<QString, QString>> typed {
            { QStringLiteral("weightKgField"), QStringLiteral("72,4") },
            { QStringLiteral("heightCmField"), QStringLiteral("176") }
        };
        for (const auto &[name, text] : typed)
            if (auto *edit = form->findChild<QLineEdit *>(name)) {
                edit->setText(text);
                Q_EMIT edit->textEdited(text);
            }
        if (auto *tabs = form->findChild<QTabWidget *>(QStringLiteral("measurementTabWidget")))
            tabs->setCurrentIndex(tabs->count() - 1);
        co_await QCoro::sleepFor(std::chrono::milliseconds(150));
        shoot(QStringLiteral("measurement-form"));
        form->close();
    }
    layout_->requestRoute(QStringLiteral("/foods"));
    std::function<bool()> foodsShown = [this] {
        auto *foods = qobject_cast<ui::FoodsScreen *>(layout_->router().currentScreen());
        return foods && foods->model()->rowCount() > 0;
    };
    QCoro::Task<bool> foodsLoading = waitFor(std::move(foodsShown), 10000);
    co_await std::move(foodsLoading);
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    shoot(QStringLiteral("foods"));
    layout_->requestRoute(QStringLiteral("/meal-plans"));
    std::function<bool()> plansShown = [this] {
        auto *plans = qobject_cast<ui::MealPlansScreen *>(layout_->router().currentScreen());
        return plans && plans->model()->rowCount() > 0;
    };
    QCoro::Task<bool> plansLoading = waitFor(std::move(plansShown), 10000);
    co_await std::move(plansLoading);
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    shoot(QStringLiteral("meal-plans"));
}

// The start-up benchmark's end mark: the Login screen's first paint.
void Application::exitOnFirstFrame()
{
    class FirstFrame : public QObject
    {
    public:
        using QObject::QObject;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("loginScreen")
                && !seen_) {
                seen_ = true;
                std::cout << "first-frame" << std::endl;
                QTimer::singleShot(0, qApp, [] { qApp->exit(0); });
            }
            return false;
        }

    private:
        bool seen_ = false;
    };
    qApp->installEventFilter(new FirstFrame(window_.get()));
}

void Application::takeScreenshot()
{
    window_->grab().save(options_.screenshotPath);
    qApp->quit();
}

} // namespace menvo::app
