// The Login and Register screens driven by object name against a fake network: validation in its
// order, the server's text on failure, busy states, the password reset and the browser sign-in's
// waiting line.

#include "backend/connectivity.h"
#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "host/deep_link.h"
#include "i18n/translator.h"
#include "stores/auth_store.h"
#include "stores/browser_sign_in.h"
#include "support/fake_connectivity.h"
#include "support/fake_network.h"
#include "support/idle_sync_service.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "ui/kit/fields.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/screens/login_screen.h"
#include "ui/screens/register_screen.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace menvo;

namespace {

// The services a screen's stores run on, with the network faked.
struct Rig
{
    // Members are built in declaration order, so the client, which sends through the fake network,
    // exists before the auth store, and the deep link before the browser sign-in. The deep link
    // gets a fresh UUID suffix for each Rig, so its name differs on every run. The browser sign-in
    // records each URL it would open in `opened` instead of launching a browser. Its last callback
    // is a task that finishes at once. The toast stack is a child of `window`.
    Rig()
        : client(options(), storage, db.clock, &network),
          auth(stores::AuthStore::Services { client, db.local(), sync, keyValues, db.clock, connectivity }),
          deepLink(QStringLiteral("com.tarnwick.zorvane.menvo.desktop"),
                   QStringLiteral("menvo-test-%1").arg(QUuid::createUuid().toString(QUuid::Id128))),
          browserSignIn(
              client, deepLink, [this](const QUrl &url) { opened << url; }, db.clock,
              []() -> QCoro::Task<void> { co_return; }),
          toasts(&window)
    {
        window.resize(900, 700);
        // Signed out, the start-up decided: the state the screens are shown in.
        test::runTask(auth.initialize());
    }

    // Fixed values for the client. Replies come from routes each test registers on `network` by
    // method and path.
    static backend::ClientOptions options()
    {
        backend::ClientOptions o;
        o.url = QUrl(QStringLiteral("http://backend.test"));
        o.anonKey = QStringLiteral("anon-key");
        return o;
    }

    // Collects each toast's message in the stack's order. Tests compare the whole list, so an
    // extra or missing toast fails the comparison.
    QStringList toastTexts() const
    {
        QStringList out;
        for (const ui::Toast *toast : toasts.toasts())
            out << toast->message();
        return out;
    }

    // Records every request sent, and answers from the routes given to on(). A reply marked
    // heldBack() stays pending until releaseHeld(), which lets a test look at busy states
    // mid-call.
    test::FakeNetwork network;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    test::IdleSyncService sync;
    test::MemoryKeyValueStore keyValues;
    test::FakeConnectivity connectivity;
    stores::AuthStore auth;
    host::DeepLink deepLink;
    // Each URL the browser sign-in asked to open, oldest first.
    QList<QUrl> opened;
    stores::BrowserSignIn browserSignIn;
    QWidget window;
    ui::ToastStack toasts;
    // Each path the screens' navigate callback received, oldest first.
    QStringList navigations;
};

// Searches the whole subtree by object name. A missing name calls qFatal and stops the run, rather
// than handing a null pointer to the test.
template<typename T> T *child(QWidget *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child named %s", name);
    return found;
}

// Text counts only while the label is visible relative to the screen. A hidden label that still
// holds old text reads as no error.
QString fieldError(QWidget *screen)
{
    QLabel *label = child<QLabel>(screen, "fieldErrorLabel");
    return label->isVisibleTo(screen) ? label->text() : QString();
}

} // namespace

class TstAuthScreens : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and data row. It restores English because the last test
    // switches to Spanish, and the expected strings here are English.
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    // In each row, at least one field is empty once blanks are trimmed.
    void loginRefusesEmptyFields_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("both empty") << QString() << QString();
        QTest::newRow("blank e-mail") << QStringLiteral("   ") << QStringLiteral("secret123");
        QTest::newRow("blank password") << QStringLiteral("ana@example.com") << QStringLiteral("   ");
    }
    // The same message is expected in every row, including a blank password. No request may go
    // out.
    void loginRefusesEmptyFields()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        Rig rig;
        auto *screen = makeLogin(rig);
        QTest::keyClicks(child<ui::TextField>(screen, "emailField"), email);
        QTest::keyClicks(child<ui::TextField>(screen, "passwordField"), password);
        QTest::mouseClick(child<ui::Button>(screen, "loginButton"), Qt::LeftButton);
        // Checked without waiting, because validation finishes inside the click.
        QCOMPARE(fieldError(screen), QStringLiteral("Please enter a valid email address."));
        QVERIFY(rig.network.requests().isEmpty());
    }

    // The e-mail is trimmed, the password sent as typed; the server's short text reaches both the
    // field and a toast; the button is busy while the call runs.
    void loginFailureShowsTheServersText()
    {
        Rig rig;
        rig.network.on(
            "POST", QStringLiteral("/auth/v1/token"),
            test::FakeResponse::json(
                400,
                QJsonObject { { QStringLiteral("code"), 400 },
                              { QStringLiteral("error_code"), QStringLiteral("invalid_credentials") },
                              { QStringLiteral("msg"), QStringLiteral("Invalid login credentials") } })
                .heldBack());
        auto *screen = makeLogin(rig);
        QTest::keyClicks(child<ui::TextField>(screen, "emailField"), QStringLiteral("  ana@example.com "));
        QTest::keyClicks(child<ui::TextField>(screen, "passwordField"), QStringLiteral(" pass word "));
        auto *login = child<ui::Button>(screen, "loginButton");
        QTest::mouseClick(login, Qt::LeftButton);
        // The request goes out asynchronously, so this waits for it. The held reply keeps the call
        // open, so the button must still be busy.
        QTRY_COMPARE(rig.network.requests().size(), 1);
        QVERIFY(login->isBusy());
        const QJsonObject body = rig.network.requests().first().jsonObject();
        QCOMPARE(body.value(QStringLiteral("email")).toString(), QStringLiteral("ana@example.com"));
        // The password keeps its outer spaces, while the e-mail above arrives trimmed.
        QCOMPARE(body.value(QStringLiteral("password")).toString(), QStringLiteral(" pass word "));

        // Delivers the 400 reply. Its "msg" text is what both the field and the single toast must
        // show.
        rig.network.releaseHeld();
        QTRY_VERIFY(!login->isBusy());
        QTRY_COMPARE(fieldError(screen), QStringLiteral("Invalid login credentials"));
        QCOMPARE(rig.toastTexts(), QStringList { QStringLiteral("Invalid login credentials") });
    }

    // Only addresses that pass the local check produce a request.
    void passwordReset_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // empty: nothing is sent and the hint is shown
        // Outer spaces are trimmed and the address is lower-cased before sending.
        QTest::newRow("normalised") << QStringLiteral("  Ana.Lopez@Example.COM ")
                                    << QStringLiteral("ana.lopez@example.com");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("not an address") << QStringLiteral("ana@example") << QString();
        QTest::newRow("white space inside") << QStringLiteral("ana lopez@example.com") << QString();
    }
    void passwordReset()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        Rig rig;
        // The server's answer must not change what the screen says.
        rig.network.on("POST", QStringLiteral("/auth/v1/recover"),
                       test::FakeResponse::json(500, QJsonObject {}));
        auto *screen = makeLogin(rig);
        QTest::keyClicks(child<ui::TextField>(screen, "emailField"), typed);
        child<QPushButton>(screen, "forgotPasswordLink")->click();
        if (sent.isEmpty()) {
            QCOMPARE(fieldError(screen),
                     QStringLiteral("Enter your email above, then tap \"Forgot Password?\" again."));
            // Lets queued events run, so a request started asynchronously would show up before the
            // emptiness checks.
            QTest::qWait(0);
            QVERIFY(rig.network.requests().isEmpty());
            QVERIFY(rig.toastTexts().isEmpty());
            return;
        }
        // The sent address is the normalised one, not the typed one.
        QTRY_COMPARE(rig.network.requests().size(), 1);
        QCOMPARE(rig.network.requests().first().jsonObject().value(QStringLiteral("email")).toString(), sent);
        // The answer (a failure here) changes nothing of what the screen says.
        QTRY_COMPARE(
            rig.toastTexts(),
            QStringList {
                QStringLiteral("If an account exists for %1, a reset link is on its way. Check your inbox.")
                    .arg(sent) });
        // A successful send leaves no field error, even though the server failed.
        QCOMPARE(fieldError(screen), QString());
    }

    // While the browser sign-in waits: both provider buttons off, the pressed one busy, the
    // waiting line with Cancel; Cancel ends it quietly.
    void browserSignInWaitingLine()
    {
        Rig rig;
        auto *screen = makeLogin(rig);
        auto *apple = child<ui::Button>(screen, "appleButton");
        auto *google = child<ui::Button>(screen, "googleButton");
        auto *waiting = child<QWidget>(screen, "browserWaitingRow");
        // The waiting row starts hidden.
        QVERIFY(!waiting->isVisibleTo(screen));

        QTest::mouseClick(google, Qt::LeftButton);
        // The sign-in opens the authorize path with the pressed provider in the query string.
        QTRY_COMPARE(rig.opened.size(), 1);
        QCOMPARE(rig.opened.first().path(), QStringLiteral("/auth/v1/authorize"));
        QCOMPARE(QUrlQuery(rig.opened.first()).queryItemValue(QStringLiteral("provider")),
                 QStringLiteral("google"));
        QTRY_VERIFY(waiting->isVisibleTo(screen));
        QCOMPARE(child<QLabel>(screen, "browserWaitingLabel")->text(),
                 QStringLiteral("Finish signing in in your browser."));
        // The other provider is disabled while the pressed one shows busy.
        QVERIFY(!apple->isEnabled());
        QVERIFY(google->isBusy());

        QTest::mouseClick(child<ui::Button>(screen, "cancelBrowserButton"), Qt::LeftButton);
        QTRY_VERIFY(!waiting->isVisibleTo(screen));
        QVERIFY(apple->isEnabled());
        QVERIFY(google->isEnabled() && !google->isBusy());
        // Cancelling restores both buttons and raises no toast.
        QVERIFY(rig.toastTexts().isEmpty());
    }

    // The rows follow the check order: name, then e-mail, then password. Each row has exactly one
    // failing field, or fails an earlier field first.
    void registerChecksInOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("all empty: the name first")
            << QString() << QString() << QString() << QStringLiteral("Name is required");
        // The e-mail and an 8-character password are valid here, so only the blank name fails.
        QTest::newRow("blank name") << QStringLiteral("  ") << QStringLiteral("a@b.co")
                                    << QStringLiteral("12345678") << QStringLiteral("Name is required");
        // The password is also too short, but the e-mail error wins because it is checked first.
        QTest::newRow("then the e-mail")
            << QStringLiteral("Ana") << QStringLiteral(" ") << QStringLiteral("short")
            << QStringLiteral("Please enter a valid email address.");
        // Seven characters, one below the 8 that the blank-name row passes with.
        QTest::newRow("then the password")
            << QStringLiteral("Ana") << QStringLiteral("a@b.co") << QStringLiteral("1234567")
            << QStringLiteral("Password must be at least 8 characters.");
    }
    void registerChecksInOrder()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, message);
        Rig rig;
        auto *screen = makeRegister(rig);
        QTest::keyClicks(child<ui::TextField>(screen, "fullNameField"), name);
        QTest::keyClicks(child<ui::TextField>(screen, "emailField"), email);
        QTest::keyClicks(child<ui::TextField>(screen, "passwordField"), password);
        QTest::mouseClick(child<ui::Button>(screen, "signUpButton"), Qt::LeftButton);
        // Validation runs synchronously, with no request.
        QCOMPARE(fieldError(screen), message);
        QVERIFY(rig.network.requests().isEmpty());
        // Editing any field clears the message.
        QTest::keyClicks(child<ui::TextField>(screen, "emailField"), QStringLiteral("x"));
        QCOMPARE(fieldError(screen), QString());
    }

    void registerSendsANutritionist()
    {
        Rig rig;
        rig.network.on(
            "POST", QStringLiteral("/auth/v1/signup"),
            test::FakeResponse::json(
                422,
                QJsonObject { { QStringLiteral("code"), 422 },
                              { QStringLiteral("error_code"), QStringLiteral("user_already_exists") },
                              { QStringLiteral("msg"), QStringLiteral("User already registered") } })
                .heldBack());
        auto *screen = makeRegister(rig);
        QTest::keyClicks(child<ui::TextField>(screen, "fullNameField"), QStringLiteral(" Ana Lopez "));
        QTest::keyClicks(child<ui::TextField>(screen, "emailField"), QStringLiteral("ana@example.com"));
        QTest::keyClicks(child<ui::TextField>(screen, "passwordField"), QStringLiteral("12345678"));
        // Return in the password field submits, the same as the button.
        QTest::keyClick(child<ui::TextField>(screen, "passwordField"), Qt::Key_Return);
        QTRY_COMPARE(rig.network.requests().size(), 1);
        QVERIFY(child<ui::Button>(screen, "signUpButton")->isBusy());
        const QJsonObject data =
            rig.network.requests().first().jsonObject().value(QStringLiteral("data")).toObject();
        // The role is sent inside the sign-up's "data" object. The padded name arrives trimmed in
        // "full_name".
        QCOMPARE(data.value(QStringLiteral("role")).toString(), QStringLiteral("nutritionist"));
        QCOMPARE(data.value(QStringLiteral("full_name")).toString(), QStringLiteral("Ana Lopez"));

        rig.network.releaseHeld();
        // After the held 422 is released, its "msg" reaches the field and one toast, and the busy
        // state ends.
        QTRY_COMPARE(fieldError(screen), QStringLiteral("User already registered"));
        QCOMPARE(rig.toastTexts(), QStringList { QStringLiteral("User already registered") });
        QVERIFY(!child<ui::Button>(screen, "signUpButton")->isBusy());
    }

    void linksNavigateAndTextsFollowTheLanguage()
    {
        Rig rig;
        auto *login = makeLogin(rig);
        // With the keyboard alone, Tab follows the visual order to the link, and Enter follows it.
        QApplication::setActiveWindow(&rig.window);
        QVERIFY(QTest::qWaitForWindowActive(&rig.window));
        child<ui::TextField>(login, "passwordField")->setFocus();
        QVERIFY(QApplication::focusWidget());
        const QList<QWidget *> order = { child<QPushButton>(login, "forgotPasswordLink"),
                                         child<ui::Button>(login, "loginButton"),
                                         child<QPushButton>(login, "signUpLink") };
        // Each Tab from the current focus must land on the next widget in the list.
        for (QWidget *next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // Space activates the focused sign-up link, which navigates to the register path.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(rig.navigations, QStringList { QStringLiteral("/register") });
        // The register screen becomes a second child of the same window, and the login screen
        // stays alive.
        auto *reg = makeRegister(rig);
        child<QPushButton>(reg, "logInLink")->click();
        QCOMPARE(rig.navigations, (QStringList { QStringLiteral("/register"), QStringLiteral("/login") }));

        // Changing the language updates live screens. Texts are compared with the translator's
        // result, and the English check proves the text actually changed.
        i18n::Translator::instance().setLanguage(QStringLiteral("es"));
        QCOMPARE(child<ui::Button>(login, "loginButton")->text(), i18n::tr(QStringLiteral("auth.login")));
        QVERIFY(child<ui::Button>(login, "loginButton")->text() != QStringLiteral("Log In"));
        QCOMPARE(child<QLabel>(reg, "titleLabel")->text(), i18n::tr(QStringLiteral("auth.createAccount")));
    }

private:
    // The screen is owned by the Rig's window and destroyed with it. Its navigate callback appends
    // paths to the Rig.
    ui::LoginScreen *makeLogin(Rig &rig)
    {
        auto *screen = new ui::LoginScreen({ rig.auth, rig.browserSignIn, rig.toasts,
                                             [&rig](const QString &path) { rig.navigations << path; } },
                                           &rig.window);
        // Showing the window lets focus and key events reach the screen.
        rig.window.show();
        return screen;
    }
    // Same wiring as makeLogin, but without the browser sign-in.
    ui::RegisterScreen *makeRegister(Rig &rig)
    {
        auto *screen = new ui::RegisterScreen(
            { rig.auth, rig.toasts, [&rig](const QString &path) { rig.navigations << path; } }, &rig.window);
        rig.window.show();
        return screen;
    }
};

// Creates the application object and runs each private slot as a test, calling init() first each
// time.
QTEST_MAIN(TstAuthScreens)
#include "tst_auth_screens.moc"
