/*
 * Drives the running app through a fixed tour and saves a PNG of each view, and also holds the
 * startup-benchmark helpers. takeScreenshots restores or starts a session, waits for the layout
 * and roster, and optionally gives up one pending change. It then, for each of three languages and
 * both themes, shoots the dashboard, drawers, palette and patients, and hands its shoot callback
 * to shootOtherScreens and shootUpdateDialog. Each step navigates, polls a readiness condition
 * with waitFor or simply sleeps, grabs the window, then resets scroll positions and closes dialogs
 * so the next step starts clean. benchFirstFrame, startupMark and exitOnFirstFrame time startup
 * against a clock started during static initialisation and quit on the first painted target frame.
 */
#include "app/screenshot_tour.h"

#include "host/identity.h"
#include "host/paths.h"
#include "i18n/translator.h"
#include "stores/anthropometry_store.h"
#include "stores/auth_store.h"
#include "stores/patient_store.h"
#include "stores/roster.h"
#include "stores/settings_store.h"
#include "ui/kit/widgets.h"
#include "ui/screens/anthropometry_screen.h"
#include "ui/screens/anthropometry_views.h"
#include "ui/screens/dashboard/dashboard_screen.h"
#include "ui/screens/foods_screen.h"
#include "ui/screens/foods_table.h"
#include "ui/screens/meal_plan_builder/builder_screen.h"
#include "ui/screens/meal_plan_builder/meal_card.h"
#include "ui/screens/meal_plans_screen.h"
#include "ui/screens/meal_plans_table.h"
#include "ui/screens/measurement_form.h"
#include "ui/screens/patient_detail/patient_detail_screen.h"
#include "ui/screens/patient_detail/training_card.h"
#include "ui/screens/patient_detail/water_card.h"
#include "ui/screens/patients_screen.h"
#include "ui/screens/patients_table.h"
#include "ui/screens/settings/settings_screen.h"
#include "ui/shell/inbox_drawer.h"
#include "ui/shell/layout.h"
#include "ui/shell/sync_status.h"
#include "ui/shell/update_dialog.h"
#include "updater/updater_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <iostream>
#include <qcoro/qcorotimer.h>

namespace menvo::app {

namespace {

// Polls every 50 ms without blocking the event loop and returns false once more than timeoutMs has
// passed with the condition still false. The condition is checked before any sleep, so an
// already-true condition returns at once; a 10000 ms timeout allows about 200 polls.
QCoro::Task<bool> waitFor(std::function<bool()> condition, int timeoutMs)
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

// The update dialog as a per-user install sees it: a manifest served from this process on
// 127.0.0.1 offers 0.2.0 with its notes. Nothing is downloaded.
QCoro::Task<void> shootUpdateDialog(ScreenshotTour tour, std::function<void(const QString &)> shoot)
{
    // The temporary directory and everything under it are removed when this coroutine ends, so the
    // fake install and download folder never outlive the shot.
    QTemporaryDir scratch;
    const QString lib = scratch.filePath(QStringLiteral("lib/zorvane-menvo"));
    // Lays out a versioned install, lib/zorvane-menvo/0.1.3/bin, with a relative 'current' link to
    // 0.1.3; binaryPath below points into it.
    QDir().mkpath(lib + QStringLiteral("/0.1.3/bin"));
    QFile::link(QStringLiteral("0.1.3"), lib + QStringLiteral("/current"));
    // The manifest lists an entry only under updater::platformKey(), so it matches whichever
    // platform runs the tour.
    const QByteArray manifest =
        QJsonDocument(
            QJsonObject {
                { QStringLiteral("version"), QStringLiteral("0.2.0") },
                { QStringLiteral("notes"),
                  QStringLiteral("## Highlights\n- Sync that costs what changed\n- Repeat measures with TEM\n"
                                 "* Copy a day across the week") },
                { QStringLiteral("pub_date"), QStringLiteral("2026-12-20T10:00:00Z") },
                { QStringLiteral("platforms"),
                  QJsonObject {
                      { updater::platformKey(),
                        QJsonObject {
                            { QStringLiteral("url"), QStringLiteral("https://updates.example/pkg.tar.gz") },
                            { QStringLiteral("signature"), QStringLiteral("unused") } } } } } })
            .toJson(QJsonDocument::Compact);
    QTcpServer server;
    // Port 0 lets the system pick a free port; serverPort() then puts that port into the endpoint
    // URL.
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &manifest] {
        // Takes every pending connection in one slot call, since several may queue before it runs.
        while (QTcpSocket *socket = server.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &manifest] {
                // The request is read and discarded: whatever is asked, the same manifest goes
                // back with Connection: close and an exact Content-Length, then the socket is
                // closed.
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: "
                              + QByteArray::number(manifest.size()) + "\r\n\r\n" + manifest);
                socket->disconnectFromHost();
            });
    });
    updater::UpdaterService::Options options;
    options.endpoint = QUrl(QStringLiteral("http://127.0.0.1:%1/latest.json").arg(server.serverPort()));
    // Any well-formed key: nothing is verified, nothing is installed.
    options.publicKey =
        QString::fromLatin1(QByteArray("untrusted comment: gallery\n"
                                       + QByteArray("Ed" + QByteArray(40, '\x01')).toBase64() + '\n')
                                .toBase64());
    options.runningVersion = host::Identity::version;
    // The binary path lies inside the 0.1.3 folder made above, so the service sees the same layout
    // the link describes.
    options.binaryPath = lib + QStringLiteral("/0.1.3/bin/menvo");
    options.downloadFolder = scratch.filePath(QStringLiteral("downloads"));
    QNetworkAccessManager network;
    updater::UpdaterService service(options, network,
                                    [](const QString &, const QStringList &) { return false; });
    QCoro::Task<std::optional<updater::UpdateCandidate>> checking = service.check();
    // An empty optional means no update was offered; the tour treats that as a failure rather than
    // shooting an empty dialog.
    if (!co_await std::move(checking))
        throw std::runtime_error("the gallery's update was not offered");
    // The dialog uses the local service, so it is deleted right after the shot, before the service
    // and server go out of scope.
    auto *dialog = new ui::UpdateDialog(tour.layout(), service, {});
    dialog->open();
    // A fixed wait lets the dialog open and paint, since nothing here signals that it has.
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    shoot(QStringLiteral("update-dialog"));
    delete dialog;
}

// Fills the measurement form as typing would: the formula first, then each named field.
void fillMeasurementForm(QWidget *form, const QString &formula,
                         const QList<std::pair<QString, QString>> &typed)
{
    // findData gives -1 for an unknown formula; std::max turns that into the first entry instead
    // of clearing the selection.
    if (auto *select = form->findChild<QComboBox *>(QStringLiteral("formulaSelect")))
        select->setCurrentIndex(std::max(0, select->findData(formula)));
    for (const auto &[name, text] : typed)
        if (auto *edit = form->findChild<QLineEdit *>(name)) {
            edit->setText(text);
            // setText does not emit textEdited, so it is emitted by hand to run the same handlers
            // typing would.
            Q_EMIT edit->textEdited(text);
        }
}

// A measured patient's history and the new-session form with its preview beside the inputs, then
// the food library and the meal plans, each once its data is shown.
QCoro::Task<void> shootOtherScreens(ScreenshotTour tour, std::function<void(const QString &)> shoot)
{
    // Takes the first active patient with trends as the measured one; without such a patient the
    // history shots cannot be taken, so the tour stops.
    QString measured;
    for (const auto &row : tour.patients.state().patients)
        if (row.trends && row.status == QLatin1String("active")) {
            measured = row.clientId;
            break;
        }
    if (measured.isEmpty())
        throw std::runtime_error("the demo data has no measured patient");
    // The patient's page: the top (header, the day, plans, training, logs), its lower half (water
    // and anthropometry), the deletion dialog, then a patient without any data.
    tour.layout()->requestRoute(paths::patient(measured));
    // Shared by both patient visits: ready once the sections are in and the training card has left
    // its Loading state.
    std::function<bool()> pageShown = [&tour] {
        auto *page = qobject_cast<ui::PatientDetailScreen *>(tour.layout()->router().currentScreen());
        return page && page->sectionsReady()
            && page->trainingCard()->view().kind != stores::CrossTrainingView::Kind::Loading;
    };
    QCoro::Task<bool> pageLoading = waitFor(pageShown, 10000);
    if (!co_await std::move(pageLoading))
        throw std::runtime_error("the patient's page did not load");
    // Settle time after the condition holds, so layout and painting catch up before the grab.
    co_await QCoro::sleepFor(std::chrono::milliseconds(250));
    shoot(QStringLiteral("patient"));
    auto *page = qobject_cast<ui::PatientDetailScreen *>(tour.layout()->router().currentScreen());
    QScrollArea *scroll = nullptr;
    // Walks up the parent chain to the nearest scroll area; if there is none, the lower-half shot
    // is skipped.
    for (QWidget *up = page; up && !scroll; up = up->parentWidget())
        scroll = qobject_cast<QScrollArea *>(up);
    if (scroll) {
        // Puts the water card 16 px below the top edge; a card at y=900 gives a scroll value of
        // 884.
        scroll->verticalScrollBar()->setValue(page->waterCard()->y() - 16);
        co_await QCoro::sleepFor(std::chrono::milliseconds(150));
        shoot(QStringLiteral("patient-lower"));
        scroll->verticalScrollBar()->setValue(0);
    }
    page->openDeleteDialog();
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    shoot(QStringLiteral("patient-delete"));
    // Closed only when the dialog exists, so the next route starts without it.
    if (page->deleteDialog())
        page->deleteDialog()->close();
    QString unmeasured;
    for (const auto &row : tour.patients.state().patients)
        if (!row.trends && row.status == QLatin1String("active")) {
            unmeasured = row.clientId;
            break;
        }
    // The empty-patient shot is optional: with no active patient lacking trends, it is skipped.
    if (!unmeasured.isEmpty()) {
        tour.layout()->requestRoute(paths::patient(unmeasured));
        QCoro::Task<bool> emptyLoading = waitFor(pageShown, 10000);
        co_await std::move(emptyLoading);
        co_await QCoro::sleepFor(std::chrono::milliseconds(250));
        shoot(QStringLiteral("patient-empty"));
    }

    tour.layout()->requestRoute(paths::patientAnthropometry(measured));
    // Checks the store state for this client id, not just the screen type, so the shot waits for
    // this patient's history rather than one left from earlier.
    std::function<bool()> history = [&tour, measured] {
        auto *screen = qobject_cast<ui::AnthropometryScreen *>(tour.layout()->router().currentScreen());
        return screen && tour.anthropometry.state().clientId == measured && tour.anthropometry.state().loaded
            && !tour.anthropometry.state().isLoading;
    };
    QCoro::Task<bool> loading = waitFor(std::move(history), 10000);
    if (!co_await std::move(loading))
        throw std::runtime_error("the measurement history did not load");
    co_await QCoro::sleepFor(std::chrono::milliseconds(250));
    shoot(QStringLiteral("anthropometry"));
    auto *screen = qobject_cast<ui::AnthropometryScreen *>(tour.layout()->router().currentScreen());
    // Further down: the sessions and the running measurement error.
    if (auto *temPanel = screen->findChild<ui::MeasurerTemPanel *>()) {
        // Finds the scroll area around the TEM panel, brings the panel into view with a 16 px
        // margin, shoots, then returns to the top.
        QScrollArea *area = nullptr;
        for (QWidget *up = temPanel->parentWidget(); up && !area; up = up->parentWidget())
            area = qobject_cast<QScrollArea *>(up);
        if (area) {
            area->ensureWidgetVisible(temPanel, 0, 16);
            co_await QCoro::sleepFor(std::chrono::milliseconds(150));
            shoot(QStringLiteral("anthropometry-quality"));
            area->verticalScrollBar()->setValue(0);
        }
    }
    // Opens the new-session form; the fixed wait lets it appear before measurementForm() is asked
    // for.
    screen->addButton()->click();
    co_await QCoro::sleepFor(std::chrono::milliseconds(150));
    if (auto *form = screen->measurementForm()) {
        // A routine check-in (weight and height only), so the preview has figures to show.
        fillMeasurementForm(form, QStringLiteral("basic"),
                            { { QStringLiteral("weightKgField"), QStringLiteral("72,4") },
                              { QStringLiteral("heightCmField"), QStringLiteral("176") } });
        // The inputs just typed, with the live preview beside them.
        if (auto *tabs = form->findChild<QTabWidget *>(QStringLiteral("measurementTabWidget")))
            tabs->setCurrentIndex(1);
        co_await QCoro::sleepFor(std::chrono::milliseconds(150));
        shoot(QStringLiteral("measurement-form"));
        form->close();
    }
    // Repeat measures: the skinfolds read twice, the second site past the tolerance and asking
    // for a third reading.
    screen->addButton()->click();
    co_await QCoro::sleepFor(std::chrono::milliseconds(150));
    if (auto *form = screen->measurementForm()) {
        // Remembers whether repeat mode was already on, so that it can be restored after the shot.
        auto *repeat = form->findChild<QCheckBox *>(QStringLiteral("repeatModeCheckBox"));
        const bool repeating = repeat && repeat->isChecked();
        if (repeat)
            repeat->setChecked(true);
        fillMeasurementForm(form, QStringLiteral("kerr5"),
                            { { QStringLiteral("tricepsField"), QStringLiteral("10,2") },
                              { QStringLiteral("tricepsReading2Field"), QStringLiteral("10,4") },
                              { QStringLiteral("subscapularField"), QStringLiteral("12") },
                              { QStringLiteral("subscapularReading2Field"), QStringLiteral("13,5") },
                              { QStringLiteral("supraespinalField"), QStringLiteral("8,8") } });
        if (auto *tabs = form->findChild<QTabWidget *>(QStringLiteral("measurementTabWidget")))
            tabs->setCurrentIndex(4);
        co_await QCoro::sleepFor(std::chrono::milliseconds(150));
        shoot(QStringLiteral("measurement-repeats"));
        // The tour leaves this device's choice as it found it.
        if (repeat)
            repeat->setChecked(repeating);
        form->close();
    }
    tour.layout()->requestRoute(paths::foods());
    // A list screen counts as shown once its model has a row; a timeout here does not stop the
    // tour, and the shot is taken anyway.
    std::function<bool()> foodsShown = [&tour] {
        auto *foods = qobject_cast<ui::FoodsScreen *>(tour.layout()->router().currentScreen());
        return foods && foods->model()->rowCount() > 0;
    };
    QCoro::Task<bool> foodsLoading = waitFor(std::move(foodsShown), 10000);
    co_await std::move(foodsLoading);
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    shoot(QStringLiteral("foods"));
    tour.layout()->requestRoute(paths::mealPlans());
    std::function<bool()> plansShown = [&tour] {
        auto *plans = qobject_cast<ui::MealPlansScreen *>(tour.layout()->router().currentScreen());
        return plans && plans->model()->rowCount() > 0;
    };
    QCoro::Task<bool> plansLoading = waitFor(std::move(plansShown), 10000);
    co_await std::move(plansLoading);
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    shoot(QStringLiteral("meal-plans"));

    // The builder: a stored plan with its first meal open, then a new plan.
    const QString planId = qobject_cast<ui::MealPlansScreen *>(tour.layout()->router().currentScreen())
                               ->model()
                               ->row(0)
                               .plan.id.value_or(QString());
    // Opens the first plan in the list; a row without an id gives an empty planId.
    tour.layout()->requestRoute(paths::mealPlan(planId));
    std::function<bool()> builderShown = [&tour] {
        auto *builder = qobject_cast<ui::MealPlanBuilderScreen *>(tour.layout()->router().currentScreen());
        return builder && !builder->workingCopy().days.isEmpty();
    };
    QCoro::Task<bool> builderLoading = waitFor(std::move(builderShown), 10000);
    co_await std::move(builderLoading);
    // Expands only the first meal card, if there is one, so the shot shows one meal's contents.
    if (auto *builder = qobject_cast<ui::MealPlanBuilderScreen *>(tour.layout()->router().currentScreen()))
        if (!builder->mealCards().isEmpty())
            builder->mealCards().first()->setExpanded(true);
    co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    shoot(QStringLiteral("builder-edit"));
    // The new-plan builder has no data to wait for, so a fixed delay is used.
    tour.layout()->requestRoute(paths::newMealPlan());
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    shoot(QStringLiteral("builder-new"));

    // The settings: the top, the profile form open, then the sync section with its given-up change
    // and the danger zone.
    tour.layout()->requestRoute(paths::settings());
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    shoot(QStringLiteral("settings"));
    if (auto *settings = qobject_cast<ui::SettingsScreen *>(tour.layout()->router().currentScreen())) {
        // Opens the profile form for its shot, then cancels it through its own button so the page
        // is back in view mode.
        settings->profileSection()->startEditing();
        co_await QCoro::sleepFor(std::chrono::milliseconds(150));
        shoot(QStringLiteral("settings-edit"));
        if (auto *cancel = settings->findChild<QPushButton *>(QStringLiteral("profileCancelButton")))
            cancel->click();
        auto *main = tour.layout()->findChild<QScrollArea *>(QStringLiteral("mainArea"));
        auto *sync = settings->findChild<QWidget *>(QStringLiteral("syncSection"));
        if (main && sync) {
            // Scrolls the main area to the sync section: its offset within the settings screen
            // less 16 px, so an offset of 1200 gives 1184.
            main->verticalScrollBar()->setValue(sync->mapTo(settings, QPoint(0, 0)).y() - 16);
            co_await QCoro::sleepFor(std::chrono::milliseconds(150));
            shoot(QStringLiteral("settings-lower"));
            main->verticalScrollBar()->setValue(0);
        }
    }
}

} // namespace

QCoro::Task<void> takeScreenshots(ScreenshotTour tour, QString folder)
{
    // Creates the folder with any missing parents; each file in it is named
    // '<shot>-<language>-<theme>.png'.
    QDir().mkpath(folder);
    const QDir dir(folder);
    // Starts as failure; only reaching the end of the try block sets 0, so any thrown error exits
    // with 1.
    int status = 1;
    try {
        QCoro::Task<void> initializing = tour.auth.initialize();
        co_await std::move(initializing);
        // The credentials from the environment are used only when initialize() did not restore a
        // session.
        if (!tour.auth.state().isAuthenticated) {
            QCoro::Task<void> signingIn = tour.auth.signIn(qEnvironmentVariable("MENVO_SCREENSHOT_EMAIL"),
                                                           qEnvironmentVariable("MENVO_SCREENSHOT_PASSWORD"));
            co_await std::move(signingIn);
        }
        // Ready means the layout is visible, the router has left its placeholder and the roster
        // has patients; the later shots rely on those patients.
        std::function<bool()> ready = [&tour] {
            return tour.layout() && tour.layout()->isVisible()
                && !tour.layout()->router().isShowingPlaceholder() && !tour.roster.patients().isEmpty();
        };
        QCoro::Task<bool> waiting = waitFor(std::move(ready), 20000);
        if (!co_await std::move(waiting))
            throw std::runtime_error("the signed-in layout did not come up with data");
        // Optional hook, run once before the loops, so the sync section in settings has a given-up
        // change to show in every variant.
        if (tour.giveUpOneChange) {
            QCoro::Task<void> givingUp = tour.giveUpOneChange();
            co_await std::move(givingUp);
        }

        const QStringList languages { QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("it") };
        const QList<bool> themes { false, true };
        // Three languages times two themes make six passes, each taking the full set of shots.
        for (const QString &language : languages) {
            for (const bool dark : themes) {
                i18n::Translator::instance().setLanguage(language);
                tour.settings.setDarkMode(dark);
                const QString suffix =
                    QStringLiteral("%1-%2.png")
                        .arg(language, dark ? QStringLiteral("dark") : QStringLiteral("light"));
                // Holds dir and suffix by reference; the copies passed to shootOtherScreens and
                // shootUpdateDialog are awaited before this iteration ends.
                std::function<void(const QString &)> shoot = [&tour, &dir, &suffix](const QString &name) {
                    tour.window.grab().save(dir.filePath(name + QLatin1Char('-') + suffix));
                };
                // Gives the new language and theme time to repaint before the first grab.
                co_await QCoro::sleepFor(std::chrono::milliseconds(150));
                shoot(QStringLiteral("layout"));
                // The start page once its figures and the attention list are in, then its lower half.
                std::function<bool()> dashboardShown = [&tour] {
                    auto *screen =
                        qobject_cast<ui::DashboardScreen *>(tour.layout()->router().currentScreen());
                    return screen && !screen->attentionRows().isEmpty() && !screen->patientRows().isEmpty();
                };
                QCoro::Task<bool> dashboardWaiting = waitFor(std::move(dashboardShown), 10000);
                co_await std::move(dashboardWaiting);
                co_await QCoro::sleepFor(std::chrono::milliseconds(150));
                shoot(QStringLiteral("dashboard"));
                // mainArea is found by object name; if it is absent, the lower shot is skipped.
                if (auto *main = tour.layout()->findChild<QScrollArea *>(QStringLiteral("mainArea"))) {
                    main->verticalScrollBar()->setValue(main->verticalScrollBar()->maximum());
                    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
                    shoot(QStringLiteral("dashboard-lower"));
                    main->verticalScrollBar()->setValue(0);
                }
                // Each drawer and the palette are closed right after their shot, so the next grab
                // does not include them.
                tour.layout()->syncDrawer().open();
                co_await QCoro::sleepFor(std::chrono::milliseconds(150));
                shoot(QStringLiteral("sync-drawer"));
                tour.layout()->syncDrawer().close();
                tour.layout()->inboxDrawer().openDrawer();
                co_await QCoro::sleepFor(std::chrono::milliseconds(150));
                shoot(QStringLiteral("inbox-drawer"));
                tour.layout()->inboxDrawer().close();
                tour.layout()->openPalette();
                co_await QCoro::sleepFor(std::chrono::milliseconds(150));
                shoot(QStringLiteral("palette"));
                tour.layout()->palette().close();
                tour.layout()->requestRoute(paths::patients());
                std::function<bool()> listed = [&tour] {
                    auto *screen =
                        qobject_cast<ui::PatientsScreen *>(tour.layout()->router().currentScreen());
                    return screen && screen->model()->rowCount() > 0;
                };
                QCoro::Task<bool> listing = waitFor(std::move(listed), 10000);
                co_await std::move(listing);
                co_await QCoro::sleepFor(std::chrono::milliseconds(200));
                shoot(QStringLiteral("patients"));
                if (auto *main = tour.layout()->findChild<QScrollArea *>(QStringLiteral("mainArea"))) {
                    main->verticalScrollBar()->setValue(main->verticalScrollBar()->maximum());
                    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
                    shoot(QStringLiteral("patients-table"));
                }
                QCoro::Task<void> others = shootOtherScreens(tour, shoot);
                co_await std::move(others);
                QCoro::Task<void> update = shootUpdateDialog(tour, shoot);
                co_await std::move(update);
                // Returns to the dashboard so the next language and theme pass starts where this
                // one did.
                tour.layout()->requestRoute(paths::dashboard());
            }
        }
        status = 0;
    } catch (const std::exception &e) {
        std::cerr << "screenshots failed: " << e.what() << std::endl;
    }
    // Ends the event loop with the tour's status; every failure above arrives here through the
    // catch.
    qApp->exit(status);
}

namespace {

// Started with the process's static objects, before main().
const QElapsedTimer &processClock()
{
    // Started on the first call; the namespace-scope reference below makes that call during static
    // initialisation, so the clock runs from before main().
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}
[[maybe_unused]] const QElapsedTimer &startedEarly = processClock();

} // namespace

// Reads MENVO_BENCH_FIRST_FRAME: '1' targets the login screen and 'dashboard' the start page with
// its data; any other value, or none, turns benchmarking off.
std::optional<FirstFrame> benchFirstFrame()
{
    const QByteArray mode = qgetenv("MENVO_BENCH_FIRST_FRAME");
    if (mode == "1")
        return FirstFrame::Login;
    if (mode == "dashboard")
        return FirstFrame::Dashboard;
    return std::nullopt;
}

void startupMark(const char *what)
{
    // Evaluated on the first mark only; later changes to the variable have no effect.
    static const bool on = benchFirstFrame().has_value();
    // Prints milliseconds since the process clock started: 1,234,000,000 ns prints 1234.
    if (on)
        std::cout << "mark " << what << ' ' << processClock().nsecsElapsed() / 1e6 << std::endl;
}

void exitOnFirstFrame(QObject *owner, FirstFrame target)
{
    // A local event filter, owned by owner so it is destroyed with it.
    class Watcher : public QObject
    {
    public:
        Watcher(QObject *owner, FirstFrame target) : QObject(owner), target_(target) { }
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            // Only paint events matter, and only until the target frame has been seen once.
            if (event->type() != QEvent::Paint || seen_)
                return false;
            if (target_ == FirstFrame::Login) {
                if (watched->objectName() == QLatin1String("loginScreen"))
                    finish();
                // Returns false so the paint still reaches the widget.
                return false;
            }
            // The start page or any widget on it (a child repaints on its own once its data is in).
            ui::DashboardScreen *dashboard = nullptr;
            // Walks up from the painted object, so a child repainting inside the dashboard counts
            // as the dashboard.
            for (QObject *o = watched; o && !dashboard; o = o->parent())
                dashboard = qobject_cast<ui::DashboardScreen *>(o);
            if (!dashboard)
                return false;
            // Only a paint once contentReady() holds ends the run; the first earlier paint is
            // marked once as placeholders.
            if (dashboard->contentReady()) {
                startupMark("start page painted with its data");
                finish();
            } else if (!dashboardPainted_) {
                dashboardPainted_ = true;
                startupMark("start page first paint, placeholders");
            }
            return false;
        }

    private:
        void finish()
        {
            seen_ = true;
            std::cout << "first-frame" << std::endl;
            // The exit is deferred to a zero timer so it runs after the current paint, not inside
            // the event filter.
            QTimer::singleShot(0, qApp, [] { qApp->exit(0); });
        }

        FirstFrame target_;
        bool seen_ = false;
        bool dashboardPainted_ = false;
    };
    // Installed on qApp so it sees the paint events of every widget.
    qApp->installEventFilter(new Watcher(owner, target));
}

} // namespace menvo::app
