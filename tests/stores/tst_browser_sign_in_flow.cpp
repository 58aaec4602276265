#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "host/deep_link.h"
#include "host/identity.h"
#include "stores/browser_sign_in.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "support/test_backend.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>
#include <qcoro/qcoronetworkreply.h>

using namespace menvo;
using namespace std::chrono_literals;
using stores::BrowserSignIn;

namespace {

// Counts the code exchanges the clients send.
class CountingNetwork : public QNetworkAccessManager
{
public:
    int tokenRequests = 0;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        if (request.url().path().endsWith(QLatin1String("/auth/v1/token"))
            && QUrlQuery(request.url()).queryItemValue(QStringLiteral("grant_type")) == QLatin1String("pkce"))
            ++tokenRequests;
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

// Stands in for the user in the system browser: opens the authorise address, answers the local
// backend's consent page and hands the redirect to the running program over the deep-link socket,
// as the desktop would start a second instance with it.
class ConsentBrowser
{
public:
    QString socketName;
    QString email;
    QString decision = QStringLiteral("allow");
    // Addresses handed over before the redirect itself.
    QStringList before;
    int redirectCopies = 1;
    // Runs once the provider's page has answered, before the redirect is handed over.
    std::function<void()> beforeRedirect;

    QString failure; // what went wrong while driving the page
    bool delivered = false;

    void open(const QUrl &url)
    {
        opened = true;
        drive(url);
    }
    // Nothing of the page is still in flight.
    bool settled() const { return !opened || delivered || !failure.isEmpty(); }

private:
    QCoro::Task<void> drive(QUrl url)
    {
        try {
            std::unique_ptr<QNetworkReply> page(network_.get(QNetworkRequest(url)));
            co_await page.get();
            const QString html = QString::fromUtf8(page->readAll());
            const auto flow =
                QRegularExpression(QStringLiteral("name=\"flow\" value=\"([^\"]+)\"")).match(html);
            if (page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 || !flow.hasMatch())
                throw std::runtime_error("the consent page did not open");

            QNetworkRequest post(url.resolved(QUrl(QStringLiteral("/auth/v1/authorize/consent"))));
            post.setHeader(QNetworkRequest::ContentTypeHeader,
                           QStringLiteral("application/x-www-form-urlencoded"));
            post.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              QNetworkRequest::ManualRedirectPolicy);
            QUrlQuery form;
            form.addQueryItem(QStringLiteral("flow"), flow.captured(1));
            form.addQueryItem(QStringLiteral("email"), email);
            form.addQueryItem(QStringLiteral("decision"), decision);
            std::unique_ptr<QNetworkReply> answer(
                network_.post(post, form.toString(QUrl::FullyEncoded).toUtf8()));
            co_await answer.get();
            const QString location = QString::fromUtf8(answer->rawHeader("Location"));
            if (answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 302
                || location.isEmpty())
                throw std::runtime_error("the consent page did not redirect");

            if (beforeRedirect)
                beforeRedirect();
            QStringList addresses = before;
            for (int i = 0; i < redirectCopies; ++i)
                addresses << location;
            if (!host::DeepLink(host::Identity::bundleId, socketName).forwardToRunningInstance(addresses))
                throw std::runtime_error("the running instance did not take the redirect");
            delivered = true;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    }

    bool opened = false;
    QNetworkAccessManager network_;
};

QCoro::Task<void> recordReload(QStringList *reloaded, QString userId)
{
    reloaded->append(userId);
    co_return;
}

// Well inside the runner's limit, so a browser that never came back fails the test with its reason.
const BrowserSignIn::Timing kBounded { .wait = 20s, .exchange = 10s };

QString uniqueEmail()
{
    return QStringLiteral("browser-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128));
}

} // namespace

class TestBrowserSignInFlow : public QObject
{
    Q_OBJECT

    // One program instance: the shared client, the deep-link server and the browser sign-in.
    struct Instance
    {
        Instance(const test::TestBackend &backend, BrowserSignIn::RoleConfirmer confirmRole,
                 BrowserSignIn::Timing timing)
            : client(backend::ClientOptions { backend.url(), backend.anonKey() }, storage, clock, &network),
              signIn(
                  client, deepLink, [this](const QUrl &url) { browser.open(url); }, clock,
                  std::move(confirmRole), timing)
        {
            browser.socketName = socketName;
            browser.email = uniqueEmail();
        }
        // The page is driven on its own: let it finish before its state goes away.
        ~Instance() { QTRY_VERIFY(browser.settled()); }

        CountingNetwork network;
        backend::MemorySessionStorage storage;
        host::SystemClock clock;
        backend::SupabaseClient client;
        QString socketName = QStringLiteral("menvo-browser-flow-%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(std::rand());
        host::DeepLink deepLink { host::Identity::bundleId, socketName };
        ConsentBrowser browser;
        BrowserSignIn signIn;
    };

    std::optional<test::TestBackend> backend_;

    QString userIdOf(const QString &email) const
    {
        return backend_->sql(QStringLiteral("SELECT id FROM auth.users WHERE email = '%1'").arg(email));
    }

private Q_SLOTS:
    void initTestCase()
    {
        try {
            backend_ = test::TestBackend::fromFixture();
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
    }

    // The whole flow: a code nobody issued, sent twice, is tried once and refused; the real code
    // signs the shared client in, and is exchanged once even when the redirect comes twice.
    void signInExchangesEachCodeOnce()
    {
        Instance app(*backend_, {}, kBounded);
        QVERIFY(app.deepLink.listen());
        const QString bogus = app.signIn.redirect().toString() + QStringLiteral("?code=never-issued");
        app.browser.before = { bogus, bogus + QStringLiteral("#code=also-never-issued") };
        app.browser.redirectCopies = 2;
        QSignalSpy rejected(&app.signIn, &BrowserSignIn::codeRejected);
        QSignalSpy providerErrors(&app.signIn, &BrowserSignIn::providerError);
        QSignalSpy authEvents(&app.client.auth(), &backend::AuthClient::authStateChanged);

        const auto outcome = test::runTask(app.signIn.signIn(QStringLiteral("google")), 30000);
        QCOMPARE(app.browser.failure, QString());
        QCOMPARE(outcome, BrowserSignIn::Outcome::SignedIn);
        QCOMPARE(app.network.tokenRequests, 2);
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(providerErrors.size(), 0);
        const auto session = app.client.auth().currentSession();
        QVERIFY(session);
        QCOMPARE(session->user.id, userIdOf(app.browser.email));
        QVERIFY(!authEvents.isEmpty());
        QCOMPARE(authEvents.first().first().value<backend::AuthEvent>(), backend::AuthEvent::SignedIn);
        QVERIFY(!app.signIn.isRunning());
    }

    // The provider's refusal is what the user hears about when the wait then runs out.
    void providerErrorOutlivesTheTimeOut()
    {
        Instance app(*backend_, {}, { .wait = 3s, .exchange = 30s });
        QVERIFY(app.deepLink.listen());
        app.browser.decision = QStringLiteral("cancel");
        QSignalSpy providerErrors(&app.signIn, &BrowserSignIn::providerError);

        QString raised;
        try {
            test::runTask(app.signIn.signIn(QStringLiteral("apple")), 30000);
        } catch (const stores::OAuthProviderError &e) {
            raised = QString::fromUtf8(e.what());
            QCOMPARE(e.error(), QStringLiteral("access_denied"));
        }
        QCOMPARE(app.browser.failure, QString());
        QVERIFY(app.browser.delivered);
        QCOMPARE(raised, QStringLiteral("The user cancelled the sign-in"));
        QCOMPARE(providerErrors.size(), 1);
        QCOMPARE(providerErrors.first().at(0).toString(), QStringLiteral("access_denied"));
        QCOMPARE(providerErrors.first().at(1).toString(), QStringLiteral("The user cancelled the sign-in"));
        QCOMPARE(app.network.tokenRequests, 0);
        QVERIFY(!app.client.auth().currentSession());
    }

    // Cancelled while the browser was still out: the redirect that follows is not exchanged.
    void cancelledBeforeTheRedirect()
    {
        Instance app(*backend_, {}, kBounded);
        QVERIFY(app.deepLink.listen());
        app.browser.beforeRedirect = [&app] { app.signIn.cancel(); };

        const auto outcome = test::runTask(app.signIn.signIn(QStringLiteral("google")), 30000);
        QTRY_VERIFY(app.browser.settled());
        QCOMPARE(app.browser.failure, QString());
        QCOMPARE(outcome, BrowserSignIn::Outcome::Dismissed);
        QCOMPARE(app.network.tokenRequests, 0);
        QVERIFY(!app.client.auth().currentSession());
    }

    // A first browser sign-in takes the role "nutritionist" when the account is brand new (made
    // less than ten minutes before); an older unconfirmed account keeps its role.
    void roleConfirmation_data()
    {
        QTest::addColumn<int>("ageMinutes");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("created 9 minutes before") << 9 << "nutritionist" << true;
        QTest::newRow("created 11 minutes before") << 11 << "client" << false;
    }
    void roleConfirmation()
    {
        QFETCH(int, ageMinutes);
        QFETCH(QString, role);
        QFETCH(bool, confirmed);

        test::TempDatabase local;
        QVERIFY(local.initialize());
        QStringList reloaded;
        Instance *appPointer = nullptr;
        auto loadProfile = [&reloaded](QString userId) { return recordReload(&reloaded, std::move(userId)); };
        Instance app(
            *backend_,
            [&appPointer, &local, loadProfile]() {
                return stores::confirmRoleAfterBrowserSignIn(appPointer->client, local.local(),
                                                             appPointer->clock, loadProfile);
            },
            kBounded);
        appPointer = &app;
        QVERIFY(app.deepLink.listen());

        // Once the provider's page has made the account: age it, and give it its local mirror row
        // as the sync pull would have.
        QString userId;
        app.browser.beforeRedirect = [&] {
            backend_->sql(
                QStringLiteral(
                    "UPDATE auth.users SET created_at = now() - interval '%1 minutes' WHERE email = '%2'")
                    .arg(ageMinutes)
                    .arg(app.browser.email));
            userId = userIdOf(app.browser.email);
            local.exec(QStringLiteral("INSERT INTO profiles (id, email, role, created_at, pending_sync) "
                                      "VALUES (?, 'mirror@example.org', 'client', 0, 0)"),
                       { userId });
        };

        const auto outcome = test::runTask(app.signIn.signIn(QStringLiteral("google")), 30000);
        QCOMPARE(app.browser.failure, QString());
        QCOMPARE(outcome, BrowserSignIn::Outcome::SignedIn);
        QVERIFY(!userId.isEmpty());
        QCOMPARE(
            backend_->sql(
                QStringLiteral("SELECT role || '|' || role_confirmed FROM public.profiles WHERE id = '%1'")
                    .arg(userId)),
            role + (confirmed ? QStringLiteral("|true") : QStringLiteral("|false")));
        QCOMPARE(
            local.scalar(QStringLiteral("SELECT role FROM profiles WHERE id = ?"), { userId }).toString(),
            role);
        // The mirror is not queued for a push: the server already holds the role.
        QCOMPARE(local.scalar(QStringLiteral("SELECT pending_sync FROM profiles WHERE id = ?"), { userId })
                     .toInt(),
                 0);
        QCOMPARE(reloaded, confirmed ? QStringList { userId } : QStringList {});
    }
};

QTEST_GUILESS_MAIN(TestBrowserSignInFlow)
#include "tst_browser_sign_in_flow.moc"
