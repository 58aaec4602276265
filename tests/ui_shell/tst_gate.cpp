// The session gate against the local backend: Login → the signed-in area, built for the session
// and dropped at sign-out → Login again with the local data gone; the wrong-role page with its immediate "Log
// Out"; and the plain error page when the local database cannot be opened.

#include "backend/connectivity.h"
#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "host/deep_link.h"
#include "i18n/translator.h"
#include "stores/auth_store.h"
#include "stores/browser_sign_in.h"
#include "support/fake_connectivity.h"
#include "support/idle_sync_service.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "support/test_backend.h"
#include "ui/kit/error_boundary.h"
#include "ui/kit/fields.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/shell/gate.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QUuid>

using namespace menvo;

namespace {

// Wires one backend client, auth store, browser sign-in, toast stack and Gate around a single
// temporary database. Members are built in declaration order. Each one the initializer list passes
// on (storage, network, sync, key values, connectivity, window) is declared before its user, and
// `gate` comes last so everything it refers to already exists.
struct App
{
    // The deep link's second name carries a fresh UUID, so the setup App and the App under test in
    // logInAndOut never share it. The URL opener ignores its argument and the last callable
    // completes at once, so a browser sign-in can start but nothing is opened.
    explicit App(test::TempDatabase &db)
        : client(options(), storage, db.clock, &network),
          auth(stores::AuthStore::Services { client, db.local(), sync, keyValues, db.clock, connectivity }),
          deepLink(QStringLiteral("com.tarnwick.zorvane.menvo.desktop"),
                   QStringLiteral("menvo-gate-%1").arg(QUuid::createUuid().toString(QUuid::Id128))),
          browserSignIn(
              client, deepLink, [](const QUrl &) {}, db.clock, []() -> QCoro::Task<void> { co_return; }),
          toasts(&window),
          gate(new ui::Gate({ auth, browserSignIn, toasts, QStringLiteral("/tmp/menvo.log"),
                              [this](QWidget *parent) {
                                  // Counts every build of the signed-in area. Tests use this to
                                  // check it is built exactly once per session, and never for the
                                  // wrong-role or error pages.
                                  ++areasBuilt;
                                  // `area` is a QPointer, so it turns null when the Gate deletes
                                  // the area at sign-out, which logInAndOut waits for. The label
                                  // shows the profile's email, or an empty string while no profile
                                  // is loaded.
                                  area = new QLabel(
                                      auth.state().profile ? auth.state().profile->email : QString(), parent);
                                  return area.data();
                              } },
                            &window))
    {
        // The gate is a child of `window` without a layout, so it is resized by hand to fill the
        // window before showing.
        window.resize(1000, 760);
        gate->resize(window.size());
        window.show();
    }

    // The options come from the test backend fixture, so every client talks to the local backend.
    // The function is static so unusableDatabaseIsShown can build a second client with the same
    // options.
    static backend::ClientOptions options() { return test::TestBackend::fromFixture().clientOptions(); }

    // The page shown; a signed-out screen is shown inside its error boundary.
    QWidget *page() const
    {
        // The first QStackedWidget under the gate holds the pages. A page wrapped in an
        // ErrorBoundary named "errorBoundary" is unwrapped to its content, so tests compare the
        // screen's own name such as "loginScreen". Any other page is returned as it is.
        QWidget *current = gate->findChild<QStackedWidget *>()->currentWidget();
        auto *boundary = qobject_cast<ui::ErrorBoundary *>(current);
        return boundary && boundary->objectName() == QLatin1String("errorBoundary") ? boundary->content()
                                                                                    : current;
    }

    // `network` and `storage` come before `client` because the client takes them. Members are
    // destroyed in reverse order, so the client also goes before them.
    QNetworkAccessManager network;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    test::IdleSyncService sync;
    test::MemoryKeyValueStore keyValues;
    test::FakeConnectivity connectivity;
    stores::AuthStore auth;
    host::DeepLink deepLink;
    stores::BrowserSignIn browserSignIn;
    QWidget window;
    ui::ToastStack toasts;
    // Incremented by the area factory only.
    int areasBuilt = 0;
    QPointer<QLabel> area;
    // Owned by `window` through Qt parenting; nothing deletes it explicitly.
    ui::Gate *gate;
};

// Finds a descendant by object name anywhere under `root`. It aborts the whole run with qFatal
// when none exists, so a renamed widget fails loudly instead of crashing on a null pointer.
template<typename T> T *child(QWidget *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child named %s", name);
    return found;
}

} // namespace

class TstGate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function; pinning English keeps the compared texts stable.
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    // Signs up once with a throwaway App, signs out, then drives a second App on the same database
    // through a failed login, a good login and a sign-out. Both the account and the local database
    // are shared between the two Apps.
    void logInAndOut()
    {
        test::TempDatabase db;
        db.clock.set(QDateTime::currentDateTimeUtc());
        // Ten hex characters of a fresh UUID make each run's email unique, since signing up an
        // address twice against the same backend would fail.
        const QString email =
            QStringLiteral("gate-%1@menvo.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
        const QString password = QStringLiteral("gate password 1");
        {
            // This App is destroyed at the closing brace, before the App under test is built on
            // the same database.
            App setup(db);
            test::runTask(setup.auth.initialize());
            test::runTask(setup.auth.signUp(email, password, QStringLiteral("nutritionist"),
                                            QStringLiteral("Gate Tester")));
            QTRY_VERIFY(setup.auth.state().isAuthenticated);
            test::runTask(setup.auth.signOut());
        }

        App app(db);
        // Before initialize() completes the gate shows the loading page, not Login.
        QCOMPARE(app.page()->objectName(), QStringLiteral("loadingPage"));
        test::runTask(app.auth.initialize());
        QTRY_COMPARE(app.page()->objectName(), QStringLiteral("loginScreen"));

        // A wrong password: the server's own text reaches the toast, the form comes back empty.
        QTest::keyClicks(child<ui::TextField>(app.gate, "emailField"), email);
        QTest::keyClicks(child<ui::TextField>(app.gate, "passwordField"), QStringLiteral("not the password"));
        QTest::mouseClick(child<ui::Button>(app.gate, "loginButton"), Qt::LeftButton);
        // Exactly one toast after the failed attempt.
        QTRY_COMPARE(app.toasts.toasts().size(), 1);
        QCOMPARE(app.toasts.toasts().first()->message(), QStringLiteral("Invalid login credentials"));
        QCOMPARE(app.page()->objectName(), QStringLiteral("loginScreen"));
        QCOMPARE(child<ui::TextField>(app.gate, "passwordField")->text(), QString());

        // keyClicks appends, so typing the email again only gives a valid address because the
        // failed attempt emptied the email field as well.
        QTest::keyClicks(child<ui::TextField>(app.gate, "emailField"), email);
        QTest::keyClicks(child<ui::TextField>(app.gate, "passwordField"), password);
        QTest::mouseClick(child<ui::Button>(app.gate, "loginButton"), Qt::LeftButton);
        QTRY_COMPARE(app.page()->objectName(), QStringLiteral("signedInPage"));
        // One successful sign-in builds the area once, and it is visible on the signed-in page.
        QCOMPARE(app.areasBuilt, 1);
        QVERIFY(app.area && app.area->isVisible());
        // Signing in recorded a local owner in the database.
        QVERIFY(test::runTask(db.local().getLocalOwner()).has_value());
        // The row is written straight into the database so the sign-out below can be seen wiping
        // local data.
        db.exec(QStringLiteral("INSERT INTO foods (id, name) VALUES ('f-gate', 'Pear')"));

        test::runTask(app.auth.signOut());
        QTRY_COMPARE(app.page()->objectName(), QStringLiteral("loginScreen"));
        QTRY_VERIFY(!app.area); // nothing of the session's screens is kept
        QCOMPARE(child<ui::TextField>(app.gate, "emailField")->text(), QString());
        // QTRY because the wipe may finish after the page has already switched to Login.
        QTRY_COMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM foods")).toInt(), 0);
        // The client holds no session after sign-out.
        QVERIFY(!app.client.auth().currentSession());
    }

    // An account that is not a nutritionist's gets only the way out, at once.
    void wrongRole()
    {
        // Signs up with the "client" role, which the gate must refuse.
        test::TempDatabase db;
        db.clock.set(QDateTime::currentDateTimeUtc());
        App app(db);
        test::runTask(app.auth.initialize());
        const QString email = QStringLiteral("gate-client-%1@menvo.test")
                                  .arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
        test::runTask(app.auth.signUp(email, QStringLiteral("gate password 3"), QStringLiteral("client"),
                                      QStringLiteral("Pat Client")));
        QTRY_COMPARE(app.page()->objectName(), QStringLiteral("wrongRolePage"));
        QCOMPARE(child<QLabel>(app.gate, "wrongRoleTitleLabel")->text(),
                 QStringLiteral("This app is for nutritionists"));
        QCOMPARE(
            child<QLabel>(app.gate, "wrongRoleBodyLabel")->text(),
            QStringLiteral("Your account is not registered as a nutritionist. Sign in with a nutritionist "
                           "account to continue."));
        // No area was built: the wrong-role page never calls the area factory.
        QCOMPARE(app.areasBuilt, 0);

        // The page's only action is to log out, which ends the session and returns to Login.
        QTest::mouseClick(child<ui::Button>(app.gate, "wrongRoleLogOutButton"), Qt::LeftButton);
        QTRY_COMPARE(app.page()->objectName(), QStringLiteral("loginScreen"));
        QVERIFY(!app.client.auth().currentSession());
    }

    // Needs no account or clock: it only moves between the two signed-out screens and checks the
    // gate's path.
    void registerLinkAndBack()
    {
        test::TempDatabase db;
        App app(db);
        test::runTask(app.auth.initialize());
        QTRY_COMPARE(app.page()->objectName(), QStringLiteral("loginScreen"));
        child<QPushButton>(app.gate, "signUpLink")->click();
        QTRY_COMPARE(app.page()->objectName(), QStringLiteral("registerScreen"));
        QCOMPARE(app.gate->currentPath(), QStringLiteral("/register"));
        // Looked up under the register screen itself, not the whole gate, so a same-named widget
        // elsewhere cannot be picked.
        child<QPushButton>(app.page(), "logInLink")->click();
        QTRY_COMPARE(app.page()->objectName(), QStringLiteral("loginScreen"));
    }

    // A database that cannot be opened is shown, with where the log is, instead of a signed-in
    // app without data.
    // It is no dead end: Try Again opens the database anew once the fault is gone, and Log Out
    // forgets the stored session so the next launch starts at Login.
    void unusableDatabaseIsShown_data()
    {
        // One row retries after the fault is removed, the other logs out from the error page.
        QTest::addColumn<bool>("retry");
        QTest::newRow("try again after the fix") << true;
        QTest::newRow("log out") << false;
    }
    void unusableDatabaseIsShown()
    {
        QFETCH(bool, retry);
        test::TempDatabase db;
        db.clock.set(QDateTime::currentDateTimeUtc());
        // Replacing the database file with a directory of the same path makes opening the local
        // database fail.
        QFile::remove(db.path());
        QVERIFY(QDir().mkpath(db.path())); // a folder where the file should be
        App app(db);
        test::runTask(app.auth.initialize());
        const QString email =
            QStringLiteral("gate-db-%1@menvo.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
        test::runTask(app.auth.signUp(email, QStringLiteral("gate password 2"),
                                      QStringLiteral("nutritionist"), QStringLiteral("No Db")));
        // Sign-up succeeds on the backend, but the gate shows the error page instead of the
        // signed-in area.
        QTRY_COMPARE(app.page()->objectName(), QStringLiteral("databaseErrorPage"));
        const QString text = child<QLabel>(app.gate, "databaseErrorLabel")->text();
        // QVERIFY2 prints the label text on failure. The log path passed to the Gate must appear
        // in it.
        QVERIFY2(text.contains(QStringLiteral("/tmp/menvo.log")), qPrintable(text));
        QVERIFY(text.startsWith(i18n::tr(QStringLiteral("errors.localDatabaseUnavailable"))));

        if (retry) {
            // Removing the directory lets the retry create the database file.
            QVERIFY(QDir(db.path()).removeRecursively());
            QTest::mouseClick(child<ui::Button>(app.gate, "databaseRetryButton"), Qt::LeftButton);
            QTRY_COMPARE(app.page()->objectName(), QStringLiteral("signedInPage"));
            // The retry opened the database and recorded the local owner.
            QVERIFY(test::runTask(db.local().getLocalOwner()).has_value());
        } else {
            QTest::mouseClick(child<ui::Button>(app.gate, "databaseLogOutButton"), Qt::LeftButton);
            QTRY_COMPARE(app.page()->objectName(), QStringLiteral("loginScreen"));
            QVERIFY(!app.client.auth().currentSession());
            // What the next launch finds: no stored session.
            backend::SupabaseClient relaunched(App::options(), app.storage, db.clock, &app.network);
            QCOMPARE(test::runTask(relaunched.auth().getSession()), std::nullopt);
        }
    }

    // Any other page than Login ends a browser sign-in still waiting: a password sign-in meanwhile
    // must not be followed by a late result of the browser (or a switch of account).
    void aPasswordSignInEndsAWaitingBrowserSignIn()
    {
        test::TempDatabase db;
        db.clock.set(QDateTime::currentDateTimeUtc());
        App app(db);
        test::runTask(app.auth.initialize());
        QTRY_COMPARE(app.page()->objectName(), QStringLiteral("loginScreen"));
        // Filled only when the browser sign-in coroutine returns.
        std::optional<stores::BrowserSignIn::Outcome> outcome;
        auto attempt = [&]() -> QCoro::Task<void> {
            outcome = co_await app.browserSignIn.signIn(QStringLiteral("google"));
        };
        // A QCoro task starts at once and runs to its first suspension, so the browser sign-in is
        // already waiting here, as the next check confirms.
        auto running = attempt();
        QVERIFY(app.browserSignIn.isRunning());

        const QString email =
            QStringLiteral("gate-br-%1@menvo.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
        // The password sign-up moves the gate off Login to the signed-in page, which must end the
        // waiting browser sign-in.
        test::runTask(app.auth.signUp(email, QStringLiteral("gate password 3"),
                                      QStringLiteral("nutritionist"), QStringLiteral("Both Ways")));
        QTRY_VERIFY(!app.browserSignIn.isRunning());
        // Running the stored task lets the coroutine finish, so `outcome` holds the browser's
        // result.
        test::runTask(std::move(running));
        QCOMPARE(outcome, stores::BrowserSignIn::Outcome::Dismissed);
        QTRY_COMPARE(app.page()->objectName(), QStringLiteral("signedInPage"));
    }
};

QTEST_MAIN(TstGate)
#include "tst_gate.moc"
