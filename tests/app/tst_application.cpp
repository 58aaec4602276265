// The whole application over a temporary config folder and the fake network: start-up shows
// Login; the route table (every screen's address reaches its screen, an unknown one falls back to
// the dashboard); the session following the signed-in user (listener, inbox, names) for a
// nutritionist and not for another role; and the sign-out order: the engine fenced and the
// listener stopped before the wipe, every store reset after it.

#include "app/application.h"
#include "app/routes.h"
#include "app/session.h"
#include "backend/session_storage.h"
#include "db/database.h"
#include "host/dialog.h"
#include "host/paths.h"
#include "stores/meal_plan_store.h"
#include "stores/sync_store.h"
#include "support/fake_network.h"
#include "support/fake_sign_in.h"
#include "support/run_task.h"
#include "ui/kit/toast.h"
#include "ui/screens/anthropometry_screen.h"
#include "ui/screens/foods_screen.h"
#include "ui/screens/meal_plans_screen.h"
#include "ui/screens/patients_screen.h"
#include "ui/shell/gate.h"
#include "ui/shell/layout.h"

#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace menvo;

namespace {

// kUser is both the signed-in account and the profile's id, so the session sees the profile as its
// own.
const QString kUser = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString kPatient = QStringLiteral("22222222-2222-4333-8444-555555555555");

// The role decides whether the session treats the user as a nutritionist.
QJsonObject profile(const QString &role)
{
    return QJsonObject { { QStringLiteral("id"), kUser },
                         { QStringLiteral("email"), QStringLiteral("ana@example.com") },
                         { QStringLiteral("full_name"), QStringLiteral("Ana") },
                         { QStringLiteral("role"), role },
                         { QStringLiteral("language"), QStringLiteral("en") },
                         { QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z") } };
}

// One application with a config folder of its own; the backend is the fake network, where every
// address it does not know answers 404 (the engine's cycles fail quietly).
struct App
{
    // Writes the backend settings into the private folder and registers fake answers for token,
    // profile and logout. It then builds the application with a random instance socket, so
    // applications in one process do not collide. Every nutritionistChanged value is recorded,
    // nullopt included, so tests can check the sequence.
    explicit App(const QString &role = QStringLiteral("nutritionist"))
    {
        QSettings config(dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        config.setValue(QStringLiteral("backend/url"), QStringLiteral("http://127.0.0.1:9"));
        config.setValue(QStringLiteral("backend/anon_key"), QStringLiteral("anon-key"));
        config.sync();
        network.on("POST", QStringLiteral("/auth/v1/token"),
                   test::FakeResponse::json(
                       200, test::passwordSessionAnswer(kUser, QStringLiteral("ana@example.com"))));
        network.on("GET", QStringLiteral("/rest/v1/profiles"),
                   test::FakeResponse::json(200, QJsonArray { profile(role) }));
        network.on("POST", QStringLiteral("/auth/v1/logout"), test::FakeResponse::empty(204));

        app::Application::Options options;
        options.configDir = dir.path();
        options.instanceSocket =
            QStringLiteral("menvo-app-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        options.network = &network;
        options.sessionStorage = &storage;
        application = std::make_unique<app::Application>(options);
        application->build();
        QObject::connect(&application->session(), &app::Session::nutritionistChanged, &application->session(),
                         [this](const std::optional<QString> &id) { nutritionists.append(id); });
    }

    // Assumes a QStackedWidget inside the gate, and returns an empty name when it shows no page.
    QString page() const
    {
        QWidget *current = application->gate().findChild<QStackedWidget *>()->currentWidget();
        return current ? current->objectName() : QString();
    }

    // Initializing first brings up Login; signing in then waits until the profile has loaded.
    void signIn()
    {
        test::runTask(application->auth().initialize());
        // Login sits inside its error boundary, so the page name seen is the boundary's.
        QTRY_COMPARE(page(), QStringLiteral("errorBoundary")); // Login, inside its boundary
        test::runTask(application->auth().signIn(QStringLiteral("ana@example.com"), QStringLiteral("pw")));
        QTRY_VERIFY(application->auth().state().profile.has_value());
    }

    // Members are destroyed in reverse order, so the application goes before the storage, network
    // and folder it was given.
    QTemporaryDir dir;
    test::FakeNetwork network;
    backend::MemorySessionStorage storage;
    std::unique_ptr<app::Application> application;
    QList<std::optional<QString>> nutritionists;
};

} // namespace

class TstApplication : public QObject
{
    Q_OBJECT

    // The stores of an application live as long as the process, and work they started may still
    // be answering: every application of this test lives until the event loop no longer runs.
    std::vector<std::unique_ptr<App>> apps_;
    // Kept across routeTable rows so the sign-in happens only once.
    App *signedIn_ = nullptr; // the one the route table is walked in

    // Storing the App in apps_ keeps it alive after the test function returns.
    App &makeApp(const QString &role = QStringLiteral("nutritionist"))
    {
        apps_.push_back(std::make_unique<App>(role));
        return *apps_.back();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The settings come from the folder alone.
        for (const char *name :
             { "MENVO_BACKEND_URL", "MENVO_BACKEND_ANON_KEY", "MENVO_ERROR_REPORTING_ENDPOINT" })
            qunsetenv(name);
    }

    // The window shows a loading page before auth initializes and Login after. No layout exists
    // and no nutritionist has been announced.
    void startsOnLogin()
    {
        App &app = makeApp();
        QVERIFY(app.application->window().isVisible());
        QCOMPARE(app.page(), QStringLiteral("loadingPage"));
        test::runTask(app.application->auth().initialize());
        QTRY_VERIFY(app.application->gate().findChild<QWidget *>(QStringLiteral("loginScreen")));
        QTRY_VERIFY(app.application->gate().findChild<QWidget *>(QStringLiteral("loginScreen"))->isVisible());
        QVERIFY(!app.application->layout());
        QVERIFY(app.nutritionists.isEmpty());
    }

    // Each row gives the address navigated to, the class expected and the path the router reports.
    // An unknown address shows the dashboard under the dashboard's path. An id containing a slash
    // must come back unchanged as one parameter.
    void routeTable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("screen"); // the class shown
        QTest::addColumn<QString>("shownPath");
        QTest::newRow("dashboard") << paths::dashboard() << "menvo::ui::DashboardScreen"
                                   << paths::dashboard();
        QTest::newRow("patients") << paths::patients() << "menvo::ui::PatientsScreen" << paths::patients();
        QTest::newRow("patient") << paths::patient(kPatient) << "menvo::ui::PatientDetailScreen"
                                 << paths::patient(kPatient);
        QTest::newRow("measurements")
            << paths::patientAnthropometry(kPatient) << "menvo::ui::AnthropometryScreen"
            << paths::patientAnthropometry(kPatient);
        QTest::newRow("meal plans") << paths::mealPlans() << "menvo::ui::MealPlansScreen"
                                    << paths::mealPlans();
        QTest::newRow("new plan") << paths::newMealPlan(kPatient) << "menvo::ui::MealPlanBuilderScreen"
                                  << paths::newMealPlan(kPatient);
        QTest::newRow("plan") << paths::mealPlan(QStringLiteral("p-1")) << "menvo::ui::MealPlanBuilderScreen"
                              << paths::mealPlan(QStringLiteral("p-1"));
        QTest::newRow("foods") << paths::foods() << "menvo::ui::FoodsScreen" << paths::foods();
        QTest::newRow("settings") << paths::settings() << "menvo::ui::SettingsScreen" << paths::settings();
        QTest::newRow("unknown falls back")
            << QStringLiteral("/nowhere") << "menvo::ui::DashboardScreen" << paths::dashboard();
        QTest::newRow("an id with a slash stays one segment")
            << paths::patientAnthropometry(QStringLiteral("a/anthropometry"))
            << "menvo::ui::AnthropometryScreen"
            << paths::patientAnthropometry(QStringLiteral("a/anthropometry"));
    }
    void routeTable()
    {
        QFETCH(QString, path);
        QFETCH(QString, screen);
        QFETCH(QString, shownPath);
        if (!signedIn_) {
            signedIn_ = &makeApp();
            signedIn_->signIn();
        }
        // The layout exists only once a nutritionist is signed in, and QTRY waits for it to
        // appear.
        QTRY_VERIFY(signedIn_->application->layout());
        ui::Router &router = signedIn_->application->layout()->router();
        router.navigate(path);
        QCOMPARE(router.currentPath(), shownPath);
        // The screen may appear after navigate returns, so the check waits for it.
        QTRY_VERIFY(router.currentScreen());
        QCOMPARE(QString::fromLatin1(router.currentScreen()->metaObject()->className()), screen);
        // The measurements screen must take its client from the route's patientId, slash included.
        if (auto *measurements = qobject_cast<ui::AnthropometryScreen *>(router.currentScreen()))
            QCOMPARE(measurements->clientId(), router.current().params.value(QStringLiteral("patientId")));
    }

    // The listener, the inbox and the names follow the signed-in nutritionist; an account of
    // another role gets none of them.
    void sessionFollowsTheNutritionist_data()
    {
        QTest::addColumn<QString>("role");
        QTest::newRow("nutritionist") << "nutritionist";
        QTest::newRow("client") << "client";
    }
    // Either role leaves kUser as the signed-in user. Only a nutritionist gets one
    // nutritionistChanged, the listener's user, signedInPage and a layout; a client gets none of
    // these and sees wrongRolePage.
    void sessionFollowsTheNutritionist()
    {
        QFETCH(QString, role);
        App &app = makeApp(role);
        app.signIn();
        const bool nutritionist = role == QLatin1String("nutritionist");
        QCOMPARE(app.application->session().signedInUser(), std::optional<QString>(kUser));
        QCOMPARE(app.nutritionists,
                 nutritionist ? QList<std::optional<QString>> { kUser } : QList<std::optional<QString>> {});
        QCOMPARE(app.application->listener().userId(),
                 nutritionist ? std::optional<QString>(kUser) : std::nullopt);
        QTRY_COMPARE(app.page(),
                     nutritionist ? QStringLiteral("signedInPage") : QStringLiteral("wrongRolePage"));
        QCOMPARE(app.application->layout() != nullptr, nutritionist);
    }

    // A discarded change can drop a row the server never had: the plan lists read again too.
    void aDiscardReloadsThePlanLists()
    {
        App &app = makeApp();
        app.signIn();
        QTRY_VERIFY(app.application->layout());
        app::Application &a = *app.application;
        const std::shared_ptr<db::Database> database = test::runTask(a.local().getDatabase());
        // The row goes straight into the local database, so the store holds it only after the load
        // below.
        test::runTask(database->execute(
            QStringLiteral(
                "INSERT INTO meal_plans (id, professional_id, name, is_active, created_at, updated_at) "
                "VALUES ('p-1', ?, 'Week one', 0, 1, 1)"),
            { kUser }));
        test::runTask(a.mealPlans().loadMealPlans(kUser));
        QCOMPARE(a.mealPlans().state().mealPlans.size(), 1);

        // Deleting the row changes nothing in the store by itself; the recordsDiscarded signal
        // triggers the reload that QTRY waits for.
        test::runTask(database->execute(QStringLiteral("DELETE FROM meal_plans WHERE id = 'p-1'")));
        Q_EMIT a.session().syncStore().recordsDiscarded();
        QTRY_VERIFY(a.mealPlans().state().mealPlans.isEmpty());
    }

    void signOutOrder()
    {
        App &app = makeApp();
        app.signIn();
        QTRY_VERIFY(app.application->layout());
        app::Application &a = *app.application;
        stores::SyncStore &syncStore = a.session().syncStore();
        const std::shared_ptr<db::Database> database = test::runTask(a.local().getDatabase());
        // One food, one inbox entry and a running listener give each phase something to find
        // present or gone.
        test::runTask(
            database->execute(QStringLiteral("INSERT INTO foods (id, name) VALUES ('f-1', 'Apple')")));
        test::runTask(a.inbox().receive(kUser, QStringLiteral("patient_logged_meal"),
                                        { { QStringLiteral("patientName"), QStringLiteral("Ana") } },
                                        [] { return true; }));
        QTRY_VERIFY(!a.inbox().state().entries.isEmpty());
        QVERIFY(a.listener().userId());

        // Probes after the session's own steps: what each phase finds.
        QStringList seen;
        // Copies the shared pointer and runs the count to completion, returning the first column
        // of the first row.
        const auto foods = [database] {
            return test::runTask(database->select(QStringLiteral("SELECT count(*) FROM foods")))
                .values.first()
                .first()
                .toInt();
        };
        // Captures by reference are sound because signOut is run to its end below, before any of
        // them go out of scope.
        a.auth().addBeforeWipeStep([&]() -> QCoro::Task<void> {
            seen << QStringLiteral("before wipe: engine %1, listener %2, inbox %3, %4 food(s)")
                        .arg(a.syncService().isRunning() ? QStringLiteral("running")
                                                         : QStringLiteral("fenced"),
                             a.listener().userId() ? QStringLiteral("on") : QStringLiteral("off"))
                        .arg(a.inbox().state().entries.size())
                        .arg(foods());
            // co_return makes the lambda a coroutine that returns QCoro::Task<void>.
            co_return;
        });
        a.auth().addReset([&] {
            seen << QStringLiteral("after resets: %1 food(s), roster %2, sync error %3")
                        .arg(foods())
                        .arg(a.roster().patients().size())
                        .arg(syncStore.state().lastError ? QStringLiteral("kept") : QStringLiteral("none"));
        });

        // Runs to completion, so both probes have recorded before the comparison. Before the wipe,
        // the engine is fenced, the listener is off, the inbox is empty and the food remains;
        // after the resets, nothing remains.
        test::runTask(a.auth().signOut());
        QCOMPARE(
            seen,
            (QStringList { QStringLiteral("before wipe: engine fenced, listener off, inbox 0, 1 food(s)"),
                           QStringLiteral("after resets: 0 food(s), roster 0, sync error none") }));
        QVERIFY(!a.auth().state().isAuthenticated);
        // Sign-out announces nullopt after the earlier kUser.
        QCOMPARE(app.nutritionists, (QList<std::optional<QString>> { kUser, std::nullopt }));
        QTRY_COMPARE(app.page(), QStringLiteral("errorBoundary"));
        QTRY_VERIFY(!a.layout());
    }
};

// QTEST_MAIN supplies the widget application that the window and screens need.
QTEST_MAIN(TstApplication)
#include "tst_application.moc"
