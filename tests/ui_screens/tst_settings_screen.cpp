// The settings screen against a fake network: opening it writes nothing; the profile form sends
// only what changed and checks the e-mail first; the password change verifies the current
// password without touching the session; a preference that fails to save shows its stored value
// again; the avatar goes up as the exact bytes checked; the sync section lists what was given up
// on; the danger zone stops the engine, warns about unsent changes and runs once.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "i18n/translator.h"
#include "support/fake_network.h"
#include "support/fake_sign_in.h"
#include "support/run_task.h"
#include "support/screen_host.h"
#include "support/settings_stack.h"
#include "ui/kit/segmented_choice.h"
#include "ui/kit/widgets.h"
#include "ui/screens/settings/avatar_file.h"
#include "ui/screens/settings/settings_screen.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

using namespace menvo;

namespace {

// These constants are shared by the fake endpoints and the tests. The fake token endpoint accepts
// only `kPassword`; every other password gets a 400.
const QString kUser = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString kEmail = QStringLiteral("ana@example.com");
const QString kPassword = QStringLiteral("current-pw");

// Builds the single profile row the fake GET answers with. `prefs` is passed through unchanged, so
// a JSON null can stand for preferences that never loaded.
QJsonObject serverProfile(const QJsonValue &prefs)
{
    return QJsonObject { { QStringLiteral("id"), kUser },
                         { QStringLiteral("email"), kEmail },
                         { QStringLiteral("full_name"), QStringLiteral("Ana Ruiz") },
                         { QStringLiteral("role"), QStringLiteral("nutritionist") },
                         { QStringLiteral("language"), QStringLiteral("en") },
                         { QStringLiteral("phone"), QStringLiteral("+54 11 5555-0101") },
                         { QStringLiteral("notification_prefs"), prefs },
                         { QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z") } };
}

// The fake backend's half of a device: the network, the database and the client over them.
struct FakeDevice
{
    // The client takes references to `storage`, `db.clock` and `network`. Declaration order
    // guarantees all three exist before it is built.
    FakeDevice() : client(options(), storage, db.clock, &network) { }
    // The avatar tests build expected addresses from this base URL, and the fetch-bound test
    // treats this host as the project's own.
    static backend::ClientOptions options()
    {
        backend::ClientOptions o;
        o.url = QUrl(QStringLiteral("http://backend.test"));
        o.anonKey = QStringLiteral("anon-key");
        return o;
    }

    test::FakeNetwork network;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
};

struct Rig : FakeDevice, test::SettingsStack
{
    // The default preferences hold a key the screen has no switch for, plus one switch set on.
    // Tests check that the first survives a save and that the second shows checked.
    explicit Rig(const QJsonValue &prefs = QJsonObject { { QStringLiteral("legacy_key"), true },
                                                         { QStringLiteral("email_marketing"), true } })
        : SettingsStack(client, db)
    {
        // A fixed clock makes time-derived values predictable. For example, the avatar's `?v=`
        // version is this instant's milliseconds since the epoch.
        db.clock.set(QDateTime::fromString(QStringLiteral("2026-12-16T10:00:00Z"), Qt::ISODate));
        // Any password other than `kPassword` gets 400 `invalid_grant`; the right one gets a full
        // session for `kUser`.
        network.on("POST", QStringLiteral("/auth/v1/token"), [](const test::FakeRequest &r) {
            if (r.jsonObject().value(QStringLiteral("password")).toString() != kPassword)
                return test::FakeResponse::json(
                    400,
                    QJsonObject { { QStringLiteral("error"), QStringLiteral("invalid_grant") },
                                  { QStringLiteral("error_description"),
                                    QStringLiteral("Invalid login credentials") } });
            return test::FakeResponse::json(200, test::passwordSessionAnswer(kUser, kEmail));
        });
        // Every profile read answers the same single row, whatever the query string asks for.
        network.on("GET", QStringLiteral("/rest/v1/profiles"),
                   test::FakeResponse::json(200, QJsonArray { serverProfile(prefs) }));
        network.on("PATCH", QStringLiteral("/rest/v1/profiles"), test::FakeResponse::empty(204));
        network.on("POST", QStringLiteral("/auth/v1/logout"), test::FakeResponse::empty(204));
        network.on(
            "GET", QStringLiteral("/auth/v1/user"),
            test::FakeResponse::json(
                200, QJsonObject { { QStringLiteral("id"), kUser }, { QStringLiteral("email"), kEmail } }));
        // The user update answers with the unchanged id and e-mail whatever the request body
        // contains.
        network.on("PUT", QStringLiteral("/auth/v1/user"), [](const test::FakeRequest &) {
            return test::FakeResponse::json(
                200, QJsonObject { { QStringLiteral("id"), kUser }, { QStringLiteral("email"), kEmail } });
        });
        // Emulates the server-side merge. It starts from the seeded preferences, not from earlier
        // merges, and overwrites each key of `p_patch`. For example, the default seed plus the
        // patch {patient_logged_meal: true} answers with all three keys.
        network.on("POST", QStringLiteral("/rest/v1/rpc/merge_notification_prefs"),
                   [prefs](const test::FakeRequest &r) {
                       QJsonObject merged = prefs.toObject();
                       const QJsonObject patch = r.jsonObject().value(QStringLiteral("p_patch")).toObject();
                       for (auto it = patch.begin(); it != patch.end(); ++it)
                           merged.insert(it.key(), it.value());
                       return test::FakeResponse::json(200, merged);
                   });
        // Sign-in traffic is cleared from the log afterwards, so `writes()` and `count()` only see
        // what the test itself causes.
        signIn(kEmail, kPassword);
        network.clearLog();
    }

    // All three arguments are optional. No website hides the legal section, no drift callback
    // means no drift notice, and no TEM loader hides the measurement section.
    ui::SettingsScreen *open(QUrl website = {}, std::function<bool()> drift = {},
                             std::function<QCoro::Task<QList<stores::MeasurerTem>>()> tems = {})
    {
        ui::SettingsDeps deps { .context = host.context(db.clock, kUser),
                                .auth = auth,
                                .account = account,
                                .settings = settings,
                                .sync = syncStore,
                                .patientName = [](const QString &id) -> std::optional<QString> {
                                    // Only `client-1` has a name; the sync test relies on it to
                                    // show which patient a stuck row belongs to.
                                    if (id == QLatin1String("client-1"))
                                        return QStringLiteral("Martín Díaz");
                                    return std::nullopt;
                                },
                                .schemaDrift = std::move(drift),
                                .openUrl = [this](const QUrl &url) { opened << url; },
                                .website = std::move(website),
                                .measurerTems = std::move(tems) };
        screen = host.show(new ui::SettingsScreen(deps, host.window.get()));
        return screen;
    }

    // A missing widget stops the whole run with the widget's name, rather than failing later on a
    // null pointer.
    template<typename T = QWidget> T *find(const QString &name) const
    {
        T *w = screen->findChild<T *>(name);
        if (!w)
            qFatal("no widget %s", qPrintable(name));
        return w;
    }
    QString textOf(const QString &name) const { return find<QLabel>(name)->text(); }
    // The field is cleared first so the typed text replaces any prefilled value. `keyClicks` sends
    // real key events, so the screen's text-change handlers run as they would for a user.
    void type(const QString &name, const QString &text)
    {
        auto *field = find<QLineEdit>(name);
        field->clear();
        QTest::keyClicks(field, text);
    }
    // Collects every logged request except GETs as "METHOD path". Only the path is kept, so query
    // strings do not affect comparisons.
    QList<QByteArray> writes() const
    {
        QList<QByteArray> out;
        for (const test::FakeRequest &r : network.requests())
            if (r.method != "GET")
                out << r.method + ' ' + r.path().toUtf8();
        return out;
    }

    test::ScreenHost host;
    ui::SettingsScreen *screen = nullptr;
    QList<QUrl> opened;
};

} // namespace

class TstSettingsScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // `init` runs before each test function. Some tests switch language, so English is restored
    // every time rather than once.
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    // Filling the switches, the theme and the language from the stores writes nothing anywhere.
    void openingWritesNothing()
    {
        Rig rig;
        // Snapshot of the local key-value keys, to prove opening stores no new setting.
        const auto storedBefore = rig.keyValues.keys();
        rig.open(QUrl(QStringLiteral("https://menvo.example")));
        // Lets the screen's asynchronous fills complete, so any write they made would be logged
        // before the check.
        QTest::qWait(100);
        QCOMPARE(rig.writes(), QList<QByteArray>());
        QCOMPARE(rig.keyValues.keys(), storedBefore);
        // Checked because the seeded preferences set it on.
        QVERIFY(rig.find<ui::Switch>(QStringLiteral("email_marketingSwitch"))->isChecked());
        // Off because the key is absent from the seed.
        QVERIFY(!rig.find<ui::Switch>(QStringLiteral("patient_logged_mealSwitch"))->isChecked());
        // Shown checked although the seed lacks this key, so a missing key does not always mean
        // off.
        QVERIFY(rig.find<ui::Switch>(QStringLiteral("email_meal_remindersSwitch"))->isChecked());
        QVERIFY(rig.find<QRadioButton>(QStringLiteral("darkThemeOption"))->isChecked());
        // `MENVO_VERSION` is a build-time macro, so the label must show the built version
        // verbatim.
        QCOMPARE(rig.textOf(QStringLiteral("versionLabel")),
                 QStringLiteral("Version ") + QStringLiteral(MENVO_VERSION));
    }

    void sectionsInOrderAndLegalOnlyWithAWebsite_data()
    {
        QTest::addColumn<QString>("website");
        QTest::addColumn<bool>("legal");
        QTest::newRow("website") << QStringLiteral("https://menvo.example/") << true;
        QTest::newRow("none") << QString() << false;
    }
    // Only direct-child cards that are visible count, so a hidden legal card drops out of the
    // observed order.
    void sectionsInOrderAndLegalOnlyWithAWebsite()
    {
        QFETCH(QString, website);
        QFETCH(bool, legal);
        Rig rig;
        rig.open(QUrl(website));
        QStringList order;
        for (ui::Card *card : rig.screen->findChildren<ui::Card *>(Qt::FindDirectChildrenOnly))
            if (card->isVisibleTo(rig.screen))
                order << card->objectName();
        QStringList expected { QStringLiteral("profileSection"),       QStringLiteral("securitySection"),
                               QStringLiteral("notificationsSection"), QStringLiteral("languageSection"),
                               QStringLiteral("appearanceSection"),    QStringLiteral("shortcutsSection"),
                               QStringLiteral("syncSection"),          QStringLiteral("legalSection"),
                               QStringLiteral("aboutSection"),         QStringLiteral("dangerSection") };
        // Without a website the legal card is hidden and the rest keep their order.
        if (!legal)
            expected.removeAll(QStringLiteral("legalSection"));
        QCOMPARE(order, expected);
        if (legal) {
            // The language is switched between clicks, and each link follows the language at the
            // moment of the click. Spanish gets no language segment; Italian gets `/it/`.
            i18n::Translator::instance().setLanguage(QStringLiteral("es"));
            rig.find<QPushButton>(QStringLiteral("privacyLinkButton"))->click();
            i18n::Translator::instance().setLanguage(QStringLiteral("it"));
            rig.find<QPushButton>(QStringLiteral("termsLinkButton"))->click();
            QCOMPARE(rig.opened,
                     (QList<QUrl> { QUrl(QStringLiteral("https://menvo.example/privacy")),
                                    QUrl(QStringLiteral("https://menvo.example/it/terms")) }));
        }
    }

    // With the nutritionist's sessions at hand, the measurement error comes after the shortcuts:
    // one line per anthropometrist, with the ISAK level their TEM meets.
    void measurementErrorSection()
    {
        Rig rig;
        // One measurer with 4 sessions. Skinfolds at 6.2 % fall within level 1's 7.5 %, while
        // other sites at 1.8 % exceed level 1's 1.5 %, so the line names a level for the first and
        // "above the ISAK targets" for the second.
        rig.open({}, {}, []() -> QCoro::Task<QList<stores::MeasurerTem>> {
            stores::MeasurerTem own;
            own.sessions = 4;
            own.summary.skinfoldRelativePct = 6.2;
            own.summary.otherRelativePct = 1.8;
            co_return QList<stores::MeasurerTem> { own };
        });
        auto *section = rig.find<ui::Card>(QStringLiteral("measurementQualitySection"));
        QVERIFY(section->isVisibleTo(rig.screen));
        // The TEM loader is a coroutine, so the line is filled after the screen opens and is
        // polled for.
        QTRY_COMPARE(
            section->findChild<QLabel *>(QStringLiteral("temLine"))->text(),
            QStringLiteral("You · 4 sessions with repeats — Skinfolds 6.2 % · ISAK level 1 (≤ 7.5 %) — "
                           "Other sites 1.8 % · above the ISAK targets (level 1 ≤ 1.5 %)"));
    }

    void legalAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        // Spanish is the site's unprefixed language, so its page sits directly under the base.
        QTest::newRow("spanish has no segment") << "https://w.example"
                                                << "es"
                                                << "https://w.example/privacy";
        // A trailing slash on the base does not double the separator before `/en/`.
        QTest::newRow("english") << "https://w.example/"
                                 << "en"
                                 << "https://w.example/en/privacy";
        // Surrounding spaces are trimmed, case is ignored, the region part is dropped and repeated
        // slashes collapse, so ` IT_it ` gives `/it/`.
        QTest::newRow("italian region") << "https://w.example//"
                                        << " IT_it "
                                        << "https://w.example/it/privacy";
        // A language without its own pages falls back to `/en/`, and the base's own path `/site`
        // is kept in front.
        QTest::newRow("other language") << "https://w.example/site"
                                        << "pt-BR"
                                        << "https://w.example/site/en/privacy";
        // No base URL means no address at all.
        QTest::newRow("no website") << ""
                                    << "en"
                                    << "";
    }
    void legalAddress()
    {
        QFETCH(QString, base);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        const auto url = stores::legalPageUrl(QUrl(base), language, QStringLiteral("privacy"));
        // An absent URL is compared as an empty string, matching the "no website" row.
        QCOMPARE(url ? url->toString() : QString(), expected);
    }

    // Only the fields that changed are sent; a new e-mail goes to the account (confirmation mail)
    // and never into the profile; a malformed one is refused before any call.
    void profileSave_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("editing");
        // Only the phone differs, and it is typed with spaces around it. A single PATCH is
        // expected, and its body is checked below against the trimmed phone.
        QTest::newRow("phone only") << "Ana Ruiz" << kEmail << " +54 11 4444-0000 "
                                    << QStringList { QStringLiteral("PATCH /rest/v1/profiles") }
                                    << "Profile updated successfully" << false;
        // A new e-mail sends only the auth user update, with no profile PATCH.
        QTest::newRow("new e-mail") << "Ana Ruiz"
                                    << "ana.new@example.com"
                                    << "+54 11 5555-0101"
                                    << QStringList { QStringLiteral("PUT /auth/v1/user") }
                                    << "A confirmation email has been sent to your new address" << false;
        // A malformed address is refused before any request, and the form stays in edit mode so
        // the typing is kept.
        QTest::newRow("bad e-mail") << "Ana R."
                                    << "ana@"
                                    << "" << QStringList {} << "Please enter a valid email address." << true;
        // Nothing changed: no request, no message, and the form leaves edit mode.
        QTest::newRow("nothing changed")
            << "Ana Ruiz" << kEmail << "+54 11 5555-0101" << QStringList {} << "" << false;
    }
    void profileSave()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, phone);
        QFETCH(QStringList, writes);
        QFETCH(QString, message);
        QFETCH(bool, editing);
        Rig rig;
        rig.open();
        // Edit mode must be entered first, since the fields are only typed into while editing.
        QTest::mouseClick(rig.find<QPushButton>(QStringLiteral("profileEditButton")), Qt::LeftButton);
        QVERIFY(rig.screen->profileSection()->isEditing());
        rig.type(QStringLiteral("profileNameField"), name);
        rig.type(QStringLiteral("profileEmailField"), email);
        rig.type(QStringLiteral("profilePhoneField"), phone);
        // Return in the last field submits the form, just as a save button would.
        QTest::keyClick(rig.find<QLineEdit>(QStringLiteral("profilePhoneField")), Qt::Key_Return);
        QTRY_COMPARE(rig.screen->profileSection()->isEditing(), editing);
        QTRY_COMPARE(rig.find<QLabel>(QStringLiteral("profileResultLabel"))->text(), message);
        QStringList sent;
        for (const QByteArray &w : rig.writes())
            sent << QString::fromUtf8(w);
        QCOMPARE(sent, writes);
        if (writes.contains(QStringLiteral("PATCH /rest/v1/profiles"))) {
            const QJsonObject body =
                rig.network.requestsTo("PATCH", QStringLiteral("/rest/v1/profiles")).first().jsonObject();
            // The PATCH body carries only the changed field, trimmed, and never the unchanged name
            // or e-mail.
            QCOMPARE(body, (QJsonObject { { QStringLiteral("phone"), phone.trimmed() } }));
        }
        // The profile's e-mail is the account's until the new one is confirmed.
        QCOMPARE(rig.auth.state().profile->email, kEmail);
    }

    // The current password is checked with a token request whose session is never installed;
    // every refusal keeps what was typed.
    void passwordChange_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<bool>("userHasEmail");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("tokenRequests");
        QTest::addColumn<int>("updates");
        // The right current password makes one token request for the check and one password
        // update.
        QTest::newRow("right") << kPassword << "brand-new-pw"
                               << "brand-new-pw" << true << "Password updated." << 1 << 1;
        // A wrong current password makes one token request, which is refused, and no update.
        QTest::newRow("wrong current")
            << "not-it"
            << "brand-new-pw"
            << "brand-new-pw" << true << "Something went wrong. Please try again." << 1 << 0;
        // Seven characters are refused locally, so neither the check nor the update is sent.
        QTest::newRow("seven characters")
            << kPassword << "1234567"
            << "1234567" << true << "Password must be at least 8 characters." << 0 << 0;
        // A confirmation that differs by one character is also refused before any request.
        QTest::newRow("mismatch") << kPassword << "brand-new-pw"
                                  << "brand-new-px" << true << "Passwords don't match." << 0 << 0;
        // Without an e-mail on the signed-in user, the check cannot be made, so nothing is sent
        // and a generic error shows.
        QTest::newRow("account without e-mail")
            << kPassword << "brand-new-pw"
            << "brand-new-pw" << false << "Something went wrong. Please try again." << 0 << 0;
    }
    void passwordChange()
    {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, confirmation);
        QFETCH(bool, userHasEmail);
        QFETCH(QString, message);
        QFETCH(int, tokenRequests);
        QFETCH(int, updates);
        Rig rig;
        // Replaces the user endpoint with an answer that has no e-mail, for the last row only.
        if (!userHasEmail)
            rig.network.on("GET", QStringLiteral("/auth/v1/user"),
                           test::FakeResponse::json(200, QJsonObject { { QStringLiteral("id"), kUser } }));
        // The check's own session is told apart from the signed-in one.
        rig.network.on("POST", QStringLiteral("/auth/v1/token"), [](const test::FakeRequest &r) {
            // The override marks a successful check with its own access token, so the tests below
            // can tell the check's session from the signed-in one.
            if (r.jsonObject().value(QStringLiteral("password")).toString() != kPassword)
                return test::FakeResponse::json(
                    400, QJsonObject { { QStringLiteral("error"), QStringLiteral("invalid_grant") } });
            QJsonObject answer = test::passwordSessionAnswer(kUser, kEmail);
            answer.insert(QStringLiteral("access_token"), QStringLiteral("checked-access"));
            return test::FakeResponse::json(200, answer);
        });
        // Token of the signed-in session, to prove afterwards that the check's session never
        // replaced it.
        const QString tokenBefore = rig.client.auth().currentSession()->accessToken;
        int signedInEvents = 0;
        QObject::connect(&rig.client.auth(), &backend::AuthClient::authStateChanged, rig.screen,
                         [&signedInEvents](backend::AuthEvent e, const backend::Session *) {
                             signedInEvents += e == backend::AuthEvent::SignedIn;
                         });
        // A static list, because `qInstallMessageHandler` needs a captureless function that can
        // still reach the log. It is cleared first since it outlives each data row.
        static QStringList logged;
        logged.clear();
        // Every log line written during the flow is captured, and the previous handler is restored
        // once the result shows.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &line) { logged << line; });
        rig.open();
        auto *change = rig.find<QPushButton>(QStringLiteral("changePasswordButton"));
        // The button stays disabled until all three fields hold text.
        QVERIFY(!change->isEnabled());
        rig.type(QStringLiteral("currentPasswordField"), current);
        rig.type(QStringLiteral("newPasswordField"), next);
        QVERIFY(!change->isEnabled());
        rig.type(QStringLiteral("confirmPasswordField"), confirmation);
        QVERIFY(change->isEnabled());
        QTest::mouseClick(change, Qt::LeftButton);
        QTRY_COMPARE(rig.textOf(QStringLiteral("passwordResultLabel")), message);
        qInstallMessageHandler(previous);
        // No captured log line may contain the typed current or new password.
        for (const QString &line : std::as_const(logged))
            QVERIFY2(!line.contains(current) && !line.contains(next), qPrintable(line));
        // The request counts match each row: the check's token request and the update happen only
        // when local validation passes.
        QCOMPARE(rig.network.count("POST", QStringLiteral("/auth/v1/token")), tokenRequests);
        QCOMPARE(rig.network.count("PUT", QStringLiteral("/auth/v1/user")), updates);
        // The signed-in session's token is unchanged and no sign-in event fired, so the check's
        // session never took over.
        QCOMPARE(rig.client.auth().currentSession()->accessToken, tokenBefore);
        QCOMPARE(signedInEvents, 0);
        QVERIFY(rig.auth.state().isAuthenticated);
        if (updates) {
            const auto sent =
                rig.network.requestsTo("PUT", QStringLiteral("/auth/v1/user")).first().jsonObject();
            QCOMPARE(sent, (QJsonObject { { QStringLiteral("password"), next } }));
            // The check's session was ended, with its own token.
            const auto logout = rig.network.requestsTo("POST", QStringLiteral("/auth/v1/logout"));
            // Exactly one logout, made with the check's token, ends the check's own session and
            // leaves the signed-in one alive.
            QCOMPARE(logout.size(), 1);
            QCOMPARE(logout.first().header("Authorization"), QByteArray("Bearer checked-access"));
            // Success clears the fields; every refusal branch below keeps what was typed.
            QCOMPARE(rig.find<QLineEdit>(QStringLiteral("currentPasswordField"))->text(), QString());
        } else {
            QCOMPARE(rig.find<QLineEdit>(QStringLiteral("confirmPasswordField"))->text(), confirmation);
        }
    }

    // A switch sends the whole shown object with the key flipped (unknown keys kept); a failed
    // save shows the stored value again.
    void notificationSwitch_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("message");
        // A 200 answer keeps the switch on and reports a save.
        QTest::newRow("saved") << 200 << true << "Preferences saved.";
        // A 500 answer turns the switch back to the stored value and shows the generic error.
        QTest::newRow("failed") << 500 << false << "Something went wrong. Please try again.";
    }
    void notificationSwitch()
    {
        QFETCH(int, status);
        QFETCH(bool, shown);
        QFETCH(QString, message);
        Rig rig;
        // Only the failing row replaces the merging handler with a fixed error answer.
        if (status != 200)
            rig.network.on(
                "POST", QStringLiteral("/rest/v1/rpc/merge_notification_prefs"),
                test::FakeResponse::json(
                    status, QJsonObject { { QStringLiteral("message"), QStringLiteral("down") } }));
        rig.open();
        auto *logged = rig.find<ui::Switch>(QStringLiteral("patient_logged_mealSwitch"));
        QVERIFY(!logged->isChecked());
        QTest::mouseClick(logged, Qt::LeftButton);
        // The switch flips at once, before the answer arrives.
        QVERIFY(logged->isChecked());
        QTRY_COMPARE(rig.textOf(QStringLiteral("notificationsResultLabel")), message);
        // After the answer the switch shows the saved value, or the stored one when the save
        // failed.
        QCOMPARE(logged->isChecked(), shown);
        // The switch is enabled again once the save has settled.
        QVERIFY(logged->isEnabled());
        const auto sent =
            rig.network.requestsTo("POST", QStringLiteral("/rest/v1/rpc/merge_notification_prefs"));
        QCOMPARE(sent.size(), 1);
        // The request carries only the flipped key; the merge itself happens on the server.
        QCOMPARE(sent.first().jsonObject().value(QStringLiteral("p_patch")).toObject(),
                 (QJsonObject { { QStringLiteral("patient_logged_meal"), true } }));
        // On success the profile takes the merged answer, so the seeded key unknown to the screen
        // is still there.
        if (shown)
            QCOMPARE(rig.auth.state().profile->notificationPrefs->value(QStringLiteral("legacy_key")),
                     QJsonValue(true));
    }

    void preferencesNotLoaded()
    {
        // A JSON null for preferences stands for preferences that never loaded.
        Rig rig(QJsonValue::Null);
        rig.open();
        // Instead of switches that would show guessed values, the section shows an unavailable
        // notice.
        QVERIFY(rig.find<QLabel>(QStringLiteral("notificationsUnavailableLabel"))->isVisibleTo(rig.screen));
        QVERIFY(!rig.find<ui::Switch>(QStringLiteral("push_messagesSwitch"))->isVisibleTo(rig.screen));
    }

    void languageAndThemeFollowTheUsersChoice()
    {
        Rig rig;
        rig.open();
        // The language segment applies at once: the global language changes and the title is
        // retranslated.
        QTest::mouseClick(rig.find<QPushButton>(QStringLiteral("esSegmentButton")), Qt::LeftButton);
        QCOMPARE(i18n::currentLanguage(), QStringLiteral("es"));
        QCOMPARE(rig.find<QLabel>(QStringLiteral("settingsTitle"))->text(), QStringLiteral("Configuración"));
        // Picking a theme updates the settings store and persists it under `kThemeKey`.
        QTest::mouseClick(rig.find<QRadioButton>(QStringLiteral("lightThemeOption")), Qt::LeftButton);
        QCOMPARE(rig.settings.state().theme, stores::ThemeChoice::Light);
        QCOMPARE(rig.keyValues.get(stores::SettingsStore::kThemeKey),
                 std::optional<QString>(QStringLiteral("light")));
        // A change made through the store, not the screen, still moves the radio buttons, so the
        // screen follows the store.
        rig.settings.setTheme(stores::ThemeChoice::System);
        QVERIFY(rig.find<QRadioButton>(QStringLiteral("systemThemeOption"))->isChecked());
    }

    // The picture goes up as exactly the bytes checked, with the type its bytes announce, and the
    // profile points at it with a cache-busting version.
    void avatarUpload()
    {
        Rig rig;
        QTemporaryDir dir;
        // The file holds PNG bytes whatever its name says.
        const QByteArray png = test::squarePng(48);
        const QString path = dir.filePath(QStringLiteral("photo.jpg")); // the name does not count
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
        file.close();
        // The object path is per user and always ends in `avatar.png` for PNG bytes.
        const QString object = QStringLiteral("/storage/v1/object/avatars/%1/avatar.png").arg(kUser);
        rig.network.on("POST", object,
                       test::FakeResponse::json(
                           200, QJsonObject { { QStringLiteral("Key"), QStringLiteral("avatars/x") } }));
        rig.open();
        // With no avatar yet, the remove button is hidden.
        QVERIFY(!rig.find<QPushButton>(QStringLiteral("avatarRemoveButton"))->isVisibleTo(rig.screen));
        rig.host.dialog.answerNextFile(path);
        QTest::mouseClick(rig.find<QPushButton>(QStringLiteral("avatarUploadButton")), Qt::LeftButton);
        // The profile PATCH follows the upload, so waiting for it ensures both requests are
        // logged.
        QTRY_COMPARE(rig.network.count("PATCH", QStringLiteral("/rest/v1/profiles")), 1);
        const test::FakeRequest upload = rig.network.requestsTo("POST", object).first();
        QCOMPARE(upload.body, png);
        // The content type comes from the bytes: PNG here, despite the `.jpg` name.
        QCOMPARE(upload.header("Content-Type"), QByteArray("image/png"));
        const QString address = rig.network.requestsTo("PATCH", QStringLiteral("/rest/v1/profiles"))
                                    .first()
                                    .jsonObject()
                                    .value(QStringLiteral("avatar_url"))
                                    .toString();
        // The version is the fixed clock's milliseconds since the epoch, so the address is fully
        // predictable.
        QCOMPARE(address,
                 QStringLiteral("http://backend.test/storage/v1/object/public/avatars/%1/avatar.png?v=%2")
                     .arg(kUser)
                     .arg(rig.db.clock.now().toMSecsSinceEpoch()));
        // Once the profile has an address, the remove button appears.
        QTRY_VERIFY(rig.find<QPushButton>(QStringLiteral("avatarRemoveButton"))->isVisibleTo(rig.screen));
        // The new picture is fetched from the project's own storage.
        QTRY_COMPARE(rig.network.count("GET", QUrl(address).path()), 1);
    }

    // An upload still on its way at sign-out writes nothing once it lands, even into a new session.
    void uploadLandingAfterSignOutWritesNothing()
    {
        Rig rig;
        const QString object = QStringLiteral("/storage/v1/object/avatars/%1/avatar.png").arg(kUser);
        // `heldBack` keeps the upload's answer from arriving until `releaseHeld` is called, so the
        // upload stays in flight across sign-out.
        rig.network.on("POST", object, test::FakeResponse::json(200, QJsonObject {}).heldBack());
        // Sign-out runs this step before wiping, which resets the account store.
        rig.auth.addBeforeWipeStep([&rig]() -> QCoro::Task<void> {
            rig.account.reset();
            co_return;
        });
        // The task is started but not awaited, so sign-out can run while it waits on the network.
        QCoro::Task<void> running =
            rig.account.uploadAvatar(test::squarePng(8), QStringLiteral("image/png"), QStringLiteral("png"));
        QTRY_COMPARE(rig.network.count("POST", object), 1);
        QVERIFY(rig.account.state().uploading);
        // Sign-out clears the uploading state even though the request has not finished.
        test::runTask(rig.auth.signOut());
        QVERIFY(!rig.account.state().uploading);
        // Signed in again before the answer comes: the new session must not get the old upload.
        test::runTask(rig.auth.signIn(kEmail, kPassword));
        QTRY_VERIFY(rig.auth.state().profile.has_value());
        // The held answer is released only after the new session has its profile; `releaseHeld`
        // reports how many answers it let go.
        QCOMPARE(rig.network.releaseHeld(), 1);
        // A short wait gives any late continuation time to send a PATCH, which must not happen.
        QTest::qWait(50);
        QCOMPARE(rig.network.count("PATCH", QStringLiteral("/rest/v1/profiles")), 0);
    }

    void avatarRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // HTML content saved as `me.png` is refused for what it contains.
        QTest::newRow("html named .png")
            << QByteArray("<!doctype html><script>alert(1)</script>") << "Use PNG, JPG, or WebP.";
        // One byte over the cap, with content that is not an image, still gets the size message,
        // so size is reported here rather than format.
        QTest::newRow("one byte over")
            << QByteArray(ui::kMaxAvatarBytes + 1, 'x') << "Image is too large (max 2 MB).";
    }
    void avatarRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        Rig rig;
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("me.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        rig.open();
        rig.host.dialog.answerNextFile(file.fileName());
        QTest::mouseClick(rig.find<QPushButton>(QStringLiteral("avatarUploadButton")), Qt::LeftButton);
        QTRY_COMPARE(rig.textOf(QStringLiteral("avatarResultLabel")), message);
        // A refused file causes no request of any kind.
        QCOMPARE(rig.writes(), QList<QByteArray>());
        // The upload button is usable again for another try.
        QVERIFY(rig.find<QPushButton>(QStringLiteral("avatarUploadButton"))->isEnabled());
    }

    void avatarFileChecks_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("problem");
        QTest::addColumn<QString>("type");
        const QByteArray png = test::squarePng(32);
        // Bytes after the end of a PNG are ignored by decoders: the file is exactly the limit.
        QTest::newRow("png at the limit") << png + QByteArray(ui::kMaxAvatarBytes - png.size(), '\0')
                                          << int(ui::AvatarProblem::None) << "image/png";
        // The same PNG padded one byte past the cap is too large, and its content type stays
        // empty.
        QTest::newRow("one byte over the limit")
            << png + QByteArray(ui::kMaxAvatarBytes - png.size() + 1, '\0')
            << int(ui::AvatarProblem::TooLarge) << "";
        // A JPEG is built in memory so the test needs no image file on disk.
        QImage jpeg(20, 10, QImage::Format_RGB32);
        jpeg.fill(Qt::red);
        QByteArray jpegBytes;
        QBuffer buffer(&jpegBytes);
        buffer.open(QIODevice::WriteOnly);
        jpeg.save(&buffer, "JPEG");
        QTest::newRow("jpeg") << jpegBytes << int(ui::AvatarProblem::None) << "image/jpeg";
        // Only the first 40 bytes of a PNG: the header is right but the image cannot be decoded.
        QTest::newRow("png header, broken body") << png.left(40) << int(ui::AvatarProblem::BadFormat) << "";
        // A GIF header is not one of the accepted formats.
        QTest::newRow("gif") << QByteArray("GIF89a\x01\x00\x01\x00", 10) << int(ui::AvatarProblem::BadFormat)
                             << "";
        // A small file announcing a 60000 × 60000 picture must fail, not allocate gigabytes.
        QByteArray bomb = test::squarePng(1);
        // In a PNG, bytes 16 to 23 are the IHDR width and height. Only these are rewritten, so the
        // file stays tiny while announcing huge dimensions.
        bomb.replace(16, 8, QByteArray::fromHex("0000ea600000ea60"));
        QTest::newRow("huge dimensions") << bomb << int(ui::AvatarProblem::BadFormat) << "";
    }
    void avatarFileChecks()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, problem);
        QFETCH(QString, type);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("avatar.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // The preview must fit within 64×64.
        const ui::AvatarCheck check = ui::checkAvatarFile(file.fileName(), QSize(64, 64));
        QCOMPARE(int(check.problem), problem);
        // A refused file has an empty content type.
        QCOMPARE(check.file.contentType, type);
        if (problem == int(ui::AvatarProblem::None)) {
            // An accepted file's bytes are the ones on disk unchanged, and its preview is real and
            // no wider than the bound.
            QCOMPARE(check.file.bytes, bytes);
            QVERIFY(!check.file.preview.isNull());
            QVERIFY(check.file.preview.width() <= 64);
        }
    }

    // Avatars are fetched from the project's storage only, and never more than the cap.
    void avatarFetchIsBounded()
    {
        Rig rig;
        // A foreign host is refused before any request is made.
        QVERIFY_THROWS_EXCEPTION(
            std::exception,
            test::runTask(rig.account.fetchAvatar(
                QStringLiteral("http://tracker.example/storage/v1/object/public/avatars/a.png"), 1000)));
        // The project's own host, but a path outside public avatar storage, is refused as well.
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 test::runTask(rig.account.fetchAvatar(
                                     QStringLiteral("http://backend.test/rest/v1/profiles?select=*"), 1000)));
        // Neither refusal reached the network.
        QCOMPARE(rig.network.requests().size(), 0);
        const QString path = QStringLiteral("/storage/v1/object/public/avatars/u/avatar.png");
        rig.network.on("GET", path, test::FakeResponse::raw(200, QByteArray(5000, 'x')));
        // The stored file is 5000 bytes and the cap is 1000, so the fetch must fail instead of
        // returning a truncated or oversized body.
        QVERIFY_THROWS_EXCEPTION(
            std::exception,
            test::runTask(rig.account.fetchAvatar(QStringLiteral("http://backend.test") + path, 1000)));
        // With a cap equal to the size the fetch succeeds; the `?v=1` query does not stop the path
        // from being served.
        QCOMPARE(
            test::runTask(rig.account.fetchAvatar(
                              QStringLiteral("http://backend.test") + path + QStringLiteral("?v=1"), 5000))
                .size(),
            5000);
    }

    void syncSection()
    {
        Rig rig;
        // An unsent plan for `client-1`, owned by this user, to be given up on below.
        rig.db.exec(
            QStringLiteral(
                "INSERT INTO meal_plans (id, professional_id, client_id, name, created_at, updated_at, "
                "pending_sync) VALUES ('plan-1', ?, 'client-1', 'Plan', 0, 0, 1)"),
            { kUser });
        // An attempt is recorded before the row is dead-lettered with a reason.
        test::runTask(rig.db.local().markRowAttempt(QStringLiteral("meal_plans"), QStringLiteral("plan-1")));
        test::runTask(rig.db.local().deadLetterRow(QStringLiteral("meal_plans"), QStringLiteral("plan-1"),
                                                   QStringLiteral("refused")));
        // The store's count is refreshed before the screen opens, so the box shows from the start.
        test::runTask(rig.syncStore.refreshDeadLetterCount());
        // A drift callback that answers true makes the schema notice visible.
        rig.open({}, [] { return true; });
        QVERIFY(rig.find<QWidget>(QStringLiteral("deadLetterBox"))->isVisibleTo(rig.screen));
        QVERIFY(rig.textOf(QStringLiteral("deadLetterLabel"))
                    .startsWith(QStringLiteral("1 change was given up on")));
        // The stuck row is named through `patientName`, which only knows `client-1`.
        QCOMPARE(rig.textOf(QStringLiteral("deadLetterNamesLabel")), QStringLiteral("Stuck on: Martín Díaz"));
        QVERIFY(rig.find<QLabel>(QStringLiteral("schemaDriftLabel"))->isVisibleTo(rig.screen));
        // No sync has completed, so a dash shows in place of a time.
        QCOMPARE(rig.textOf(QStringLiteral("lastSyncLabel")), QStringLiteral("Last sync: —"));
        // Retrying hides the box and runs at least one engine cycle.
        QTest::mouseClick(rig.find<QPushButton>(QStringLiteral("retryDeadLetteredButton")), Qt::LeftButton);
        QTRY_VERIFY(!rig.find<QWidget>(QStringLiteral("deadLetterBox"))->isVisibleTo(rig.screen));
        const int cycles = rig.sync.cycles;
        QVERIFY(cycles >= 1);
        // "Sync now" adds exactly one cycle to whatever retry caused.
        QTest::mouseClick(rig.find<QPushButton>(QStringLiteral("syncNowButton")), Qt::LeftButton);
        QTRY_COMPARE(rig.sync.cycles, cycles + 1);
    }

    // The session ended while the deletion ran (the server dropped it with the account): the
    // answer still ends in a signed-out, wiped device, with no error and the engine left stopped.
    void deletionAnsweredAfterTheSessionEnded()
    {
        Rig rig;
        // The same before-wipe reset as in the upload test, so sign-out clears the account store.
        rig.auth.addBeforeWipeStep([&rig]() -> QCoro::Task<void> {
            rig.account.reset();
            co_return;
        });
        rig.db.exec(QStringLiteral("INSERT INTO foods (id, name, source) VALUES ('f-1', 'Apple', 'custom')"));
        rig.network.on("POST", QStringLiteral("/rest/v1/rpc/delete_account"),
                       test::FakeResponse::json(200, QJsonValue::Null).heldBack());
        QCoro::Task<void> deleting = rig.account.deleteAccount();
        QTRY_COMPARE(rig.network.count("POST", QStringLiteral("/rest/v1/rpc/delete_account")), 1);
        test::runTask(rig.auth.signOut());
        // A row added after sign-out must also be gone at the end, so finishing the deletion wipes
        // again and does not rely on the earlier wipe.
        rig.db.exec(QStringLiteral("INSERT INTO foods (id, name, source) VALUES ('f-2', 'Pear', 'custom')"));
        QCOMPARE(rig.network.releaseHeld(), 1);
        // The finished deletion must not throw, even though its session is gone.
        test::runTask(std::move(deleting));
        QVERIFY(!rig.auth.state().isAuthenticated);
        QVERIFY(!rig.sync.running);
        QCOMPARE(rig.db.scalar(QStringLiteral("SELECT count(*) FROM foods")).toInt(), 0);
    }

    void dangerWordAndConnection_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("enabled");
        // Spaces are trimmed and case is ignored, so a padded lowercase word still enables the
        // button.
        QTest::newRow("lower case") << "en"
                                    << "  delete " << true << true;
        // A longer word does not match.
        QTest::newRow("another word") << "en"
                                      << "DELETED" << true << false;
        // Even the right word leaves the button disabled while offline.
        QTest::newRow("offline") << "en"
                                 << "DELETE" << false << false;
        // The required word follows the current language.
        QTest::newRow("the language's word") << "es"
                                             << "eliminar" << true << true;
    }
    void dangerWordAndConnection()
    {
        QFETCH(QString, language);
        QFETCH(QString, typed);
        QFETCH(bool, online);
        QFETCH(bool, enabled);
        Rig rig;
        // The language is set before the screen opens, so the required word and the labels are
        // built in it.
        i18n::Translator::instance().setLanguage(language);
        // The flag and the signal are both set, since the screen may read either the current value
        // or the change notification.
        rig.connectivity.online = online;
        Q_EMIT rig.connectivity.changed(online);
        rig.open();
        rig.type(QStringLiteral("deleteConfirmField"), typed);
        QCOMPARE(rig.find<QPushButton>(QStringLiteral("deleteAccountButton"))->isEnabled(), enabled);
        QCOMPARE(rig.find<QLabel>(QStringLiteral("deleteOfflineLabel"))->isVisibleTo(rig.screen), !online);
    }

    // Unsent work is counted and asked about; the engine stops before the call; a second press
    // does nothing; success signs out and wipes; a gym owner is told why.
    void deleteAccount_data()
    {
        QTest::addColumn<bool>("unsent");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<QString>("message");
        // With nothing unsent there is no question, and one call signs out.
        QTest::newRow("nothing unsent") << false << QString() << 200 << 1 << true << "";
        // Answering Cancel to the unsent-changes question makes no call, and the account stays
        // signed in.
        QTest::newRow("unsent, kept") << true << "Cancel" << 200 << 0 << false << "";
        // Confirming despite unsent work makes the call and signs out.
        QTest::newRow("unsent, deleted anyway") << true << "Delete account" << 200 << 1 << true << "";
        // A 409 with code 23503 gets the gym-owner explanation, and the account stays.
        QTest::newRow("owns a gym")
            << false << QString() << 409 << 1 << false
            << "You're the only owner of one or more gyms. Transfer or close them before "
               "deleting your account.";
    }
    void deleteAccount()
    {
        QFETCH(bool, unsent);
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(int, calls);
        QFETCH(bool, signedOut);
        QFETCH(QString, message);
        Rig rig;
        if (unsent)
            rig.db.exec(QStringLiteral(
                "INSERT INTO foods (id, name, source, pending_sync) VALUES ('f-1', 'Apple', 'custom', 1)"));
        bool engineStoppedFirst = false;
        // The handler records whether the engine was already stopped when the request arrived,
        // which proves the stop came first.
        rig.network.on(
            "POST", QStringLiteral("/rest/v1/rpc/delete_account"),
            [&rig, &engineStoppedFirst, status](const test::FakeRequest &) {
                engineStoppedFirst = !rig.sync.running;
                if (status == 200)
                    return test::FakeResponse::json(200, QJsonValue::Null);
                return test::FakeResponse::json(
                    status,
                    QJsonObject { { QStringLiteral("code"), QStringLiteral("23503") },
                                  { QStringLiteral("message"), QStringLiteral("You own a gym") } });
            });
        rig.open();
        rig.type(QStringLiteral("deleteConfirmField"), QStringLiteral("DELETE"));
        // The dialog's answer is queued before the click, because the question is asked during the
        // click.
        if (!answer.isEmpty())
            rig.host.dialog.answerNextMessage(answer);
        auto *button = rig.find<QPushButton>(QStringLiteral("deleteAccountButton"));
        QTest::mouseClick(button, Qt::LeftButton);
        // Pressed again while the first press runs (a "Cancel" ends it, after which a press is a
        // new request, so those cases press once).
        if (answer != QLatin1String("Cancel")) {
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::keyClick(rig.find<QLineEdit>(QStringLiteral("deleteConfirmField")), Qt::Key_Return);
        }
        if (signedOut) {
            QTRY_VERIFY(!rig.auth.state().isAuthenticated);
            QCOMPARE(rig.db.scalar(QStringLiteral("SELECT count(*) FROM foods")).toInt(), 0);
        } else if (!message.isEmpty()) {
            // After a refusal the error shows.
            QTRY_COMPARE(rig.textOf(QStringLiteral("deleteResultLabel")), message);
            QVERIFY(rig.sync.running); // the account stays, and so does its sync
        } else {
            // After Cancel the button is enabled again for a new attempt.
            QTRY_VERIFY(button->isEnabled());
        }
        // Despite the extra click and Return, at most one deletion call was made.
        QCOMPARE(rig.network.count("POST", QStringLiteral("/rest/v1/rpc/delete_account")), calls);
        if (calls)
            QVERIFY(engineStoppedFirst);
        // The question is asked only when something is unsent, and then exactly once.
        QCOMPARE(rig.host.dialog.askedMessages().size(), unsent ? 1 : 0);
        if (unsent)
            QVERIFY(rig.host.dialog.askedMessages().first().startsWith(
                QStringLiteral("1 change has not reached")));
    }
};

// Generates `main()` for this test binary; the `.moc` include supplies the Q_OBJECT code.
QTEST_MAIN(TstSettingsScreen)
#include "tst_settings_screen.moc"
