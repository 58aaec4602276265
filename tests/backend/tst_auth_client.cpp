// The auth half of the client over a fake auth server: the headers of every call, where the
// session is kept, when and how it is refreshed, sign-out, and the PKCE helpers.

#include "backend/auth_client.h"
#include "backend/backend_error.h"
#include "backend/session_storage.h"
#include "support/fake_clock.h"
#include "support/fake_network.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace menvo;
using namespace menvo::backend;
using test::FakeNetwork;
using test::FakeRequest;
using test::FakeResponse;
using test::runTask;

namespace {

// The project URL whose first host label, "abcd", becomes the storage key below; the rows at 224
// expect "sb-" + that label + "-auth-token".
const QUrl kProject(QStringLiteral("https://abcd.supabase.co"));
const QString kStorageKey = QStringLiteral("sb-abcd-auth-token");

// Builds a three-part token: a header, a payload holding exp and tag, and the literal "sig" as the
// third part. Both JSON parts are base64url without padding. The tag keeps two tokens with the
// same expiry apart when tests compare them.
QString fakeJwt(qint64 exp, const QString &tag)
{
    // Encodes one JSON object as compact JSON and then as base64url without trailing "=", the form
    // each dot-separated part takes.
    const auto part = [](const QJsonObject &o) {
        return QJsonDocument(o)
            .toJson(QJsonDocument::Compact)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part({ { QStringLiteral("alg"), QStringLiteral("HS256") } }) + '.'
                               + part({ { QStringLiteral("exp"), exp }, { QStringLiteral("tag"), tag } })
                               + ".sig");
}

// The session body that the fake server returns and storeSession writes. expires_in is always 3600
// whatever expiresAt is, so a test can make the two disagree, as expiryFollowsThisMachinesClock
// does.
QJsonObject sessionJson(const QString &access, const QString &refresh, qint64 expiresAt)
{
    return { { QStringLiteral("access_token"), access },
             { QStringLiteral("token_type"), QStringLiteral("bearer") },
             { QStringLiteral("expires_in"), 3600 },
             { QStringLiteral("expires_at"), expiresAt },
             { QStringLiteral("refresh_token"), refresh },
             { QStringLiteral("user"),
               QJsonObject {
                   { QStringLiteral("id"), QStringLiteral("u1") },
                   { QStringLiteral("created_at"), QStringLiteral("2026-03-01T09:00:00.123456+00:00") } } } };
}

} // namespace

// Each test gets a fresh client over a fake network, in-memory storage and a fake clock, so that
// expiry and refresh timing depend only on what the test advances.
class AuthClientTest : public QObject
{
    Q_OBJECT

private:
    // Records every request and answers from routes set with on() or from a fallback; HTTP calls
    // go through http_, which is built over it.
    std::unique_ptr<FakeNetwork> network_;
    std::unique_ptr<HttpTransport> http_;
    // Where the client keeps its session. Tests read it back under kStorageKey to see what a
    // restart would find.
    std::unique_ptr<MemorySessionStorage> storage_;
    // The clock the client reads for expiry; advanceSeconds moves it without waiting.
    std::unique_ptr<test::FakeClock> clock_;
    std::unique_ptr<AuthClient> auth_;
    // Counts refresh grants the fake server has answered. It is reset in init, and the first
    // refresh of a test produces "access-1"/"refresh-1".
    int refreshes_ = 0;

    // Reads the fake clock, so the expiries that tests write line up with the client's notion of
    // now.
    qint64 now() const { return clock_->nowSeconds(); }

    // The fake server answers each refresh with a new pair: "access-<n>" / "refresh-<n>".
    void serveRefreshes(qint64 lifetime = 3600, bool held = false)
    {
        // Replaces the token route. With held set, each answer stays pending until
        // network_->releaseHeld(), which lets a test overlap callers on one request.
        network_->on("POST", QStringLiteral("/auth/v1/token"), [this, lifetime, held](const FakeRequest &r) {
            // Any grant other than refresh_token gets a 400, so a sign-in that reached this route
            // would fail rather than pass as a refresh.
            if (r.query(QStringLiteral("grant_type")) != QLatin1String("refresh_token"))
                return FakeResponse::json(
                    400, QJsonObject { { QStringLiteral("msg"), QStringLiteral("unexpected grant") } });
            // Incremented before the answer is built, so the n-th refresh hands out the pair
            // numbered n.
            ++refreshes_;
            const FakeResponse answer = FakeResponse::json(
                200,
                sessionJson(fakeJwt(now() + lifetime, QStringLiteral("access-%1").arg(refreshes_)),
                            QStringLiteral("refresh-%1").arg(refreshes_), now() + lifetime));
            return held ? answer.heldBack() : answer;
        });
    }

    // Writes a session the way the client would have stored it, so that getSession or a later call
    // finds it at start; runTask waits for the storage task.
    void storeSession(const QString &access, const QString &refresh, qint64 expiresAt)
    {
        runTask(storage_->setItem(
            kStorageKey, QString::fromUtf8(QJsonDocument(sessionJson(access, refresh, expiresAt)).toJson())));
    }

    // Finds the client's child QTimer by object name; tests dereference it, so they expect the
    // client to own one.
    QTimer *refreshTimer() const { return auth_->findChild<QTimer *>(QStringLiteral("refreshTimer")); }

private Q_SLOTS:
    // Registers AuthEvent so QSignalSpy can record it and value<AuthEvent>() can read it back.
    void initTestCase() { qRegisterMetaType<AuthEvent>(); }

    // Runs before each test function; the fresh fakes keep routes, stored sessions and counters
    // from leaking between tests.
    void init()
    {
        refreshes_ = 0;
        network_ = std::make_unique<FakeNetwork>();
        http_ = std::make_unique<HttpTransport>(*network_);
        storage_ = std::make_unique<MemorySessionStorage>();
        clock_ = std::make_unique<test::FakeClock>();
        // "anon-key" is the key that every request's apikey header carries, and the bearer value
        // used when no user session applies.
        auth_ = std::make_unique<AuthClient>(ClientOptions { kProject, QStringLiteral("anon-key") }, *http_,
                                             *storage_, *clock_);
    }
    // Destroys the client before the fake network it was built over, after each test function.
    void cleanup()
    {
        auth_.reset();
        network_.reset();
    }

    // Rows for the storage key: the hosted URL gives "abcd", the local address gives "127" and
    // localhost gives "localhost", each between "sb-" and "-auth-token".
    void storageKeyFollowsTheProjectRef_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("key");
        QTest::newRow("hosted") << QUrl(QStringLiteral("https://abcd.supabase.co"))
                                << QStringLiteral("sb-abcd-auth-token");
        QTest::newRow("local address")
            << QUrl(QStringLiteral("http://127.0.0.1:54321")) << QStringLiteral("sb-127-auth-token");
        QTest::newRow("localhost") << QUrl(QStringLiteral("http://localhost:54321"))
                                   << QStringLiteral("sb-localhost-auth-token");
    }
    void storageKeyFollowsTheProjectRef()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, key);
        QCOMPARE(sessionStorageKey(url), key);
    }

    // Every call: its method, path, query, body and the auth headers.
    void callsSendTheProtocolsRequests_data()
    {
        // Selects the client method in the switch below; the other columns are the single request
        // it must send.
        QTest::addColumn<int>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QJsonObject>("body");
        // True where Authorization must carry the stored user's access token rather than the anon
        // key.
        QTest::addColumn<bool>("userBearer");

        const QJsonObject meta { { QStringLiteral("gotrue_meta_security"), QJsonObject() } };
        // Password sign-in, sign-up and the reset mail carry an empty gotrue_meta_security object
        // in the body; code exchange and refresh carry none.
        QTest::newRow("password sign-in")
            << 0 << QByteArray("POST") << QStringLiteral("/auth/v1/token")
            << QStringLiteral("grant_type=password")
            << QJsonObject { { QStringLiteral("email"), QStringLiteral("a@example.com") },
                             { QStringLiteral("password"), QStringLiteral("pw") },
                             { QStringLiteral("gotrue_meta_security"), QJsonObject() } }
            << false;
        QTest::newRow("sign-up")
            << 1 << QByteArray("POST") << QStringLiteral("/auth/v1/signup") << QString()
            << QJsonObject { { QStringLiteral("email"), QStringLiteral("a@example.com") },
                             { QStringLiteral("password"), QStringLiteral("pw") },
                             { QStringLiteral("data"),
                               QJsonObject { { QStringLiteral("role"), QStringLiteral("nutritionist") } } },
                             { QStringLiteral("gotrue_meta_security"), QJsonObject() } }
            << false;
        QTest::newRow("code exchange")
            << 2 << QByteArray("POST") << QStringLiteral("/auth/v1/token")
            << QStringLiteral("grant_type=pkce")
            << QJsonObject { { QStringLiteral("auth_code"), QStringLiteral("c0de") },
                             { QStringLiteral("code_verifier"), QStringLiteral("v") } }
            << false;
        QTest::newRow("reset mail")
            << 3 << QByteArray("POST") << QStringLiteral("/auth/v1/recover") << QString()
            << QJsonObject { { QStringLiteral("email"), QStringLiteral("a@example.com") },
                             { QStringLiteral("gotrue_meta_security"), QJsonObject() } }
            << false;
        QTest::newRow("refresh") << 4 << QByteArray("POST") << QStringLiteral("/auth/v1/token")
                                 << QStringLiteral("grant_type=refresh_token")
                                 << QJsonObject { { QStringLiteral("refresh_token"),
                                                    QStringLiteral("stored-refresh") } }
                                 << false;
        // Changing the e-mail, reading the user and signing out are the calls expected to present
        // the user's own token.
        QTest::newRow("change e-mail")
            << 5 << QByteArray("PUT") << QStringLiteral("/auth/v1/user") << QString()
            << QJsonObject { { QStringLiteral("email"), QStringLiteral("b@example.com") } } << true;
        QTest::newRow("current user") << 6 << QByteArray("GET") << QStringLiteral("/auth/v1/user")
                                      << QString() << QJsonObject() << true;
        // Sign-out sends scope=local in the query and an empty body.
        QTest::newRow("sign-out") << 7 << QByteArray("POST") << QStringLiteral("/auth/v1/logout")
                                  << QStringLiteral("scope=local") << QJsonObject() << true;
    }

    void callsSendTheProtocolsRequests()
    {
        QFETCH(int, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QJsonObject, body);
        QFETCH(bool, userBearer);

        // The stored session is valid for an hour, which is outside the refresh margin, so no call
        // triggers a refresh first and exactly one request goes out.
        const QString stored = fakeJwt(now() + 3600, QStringLiteral("stored"));
        storeSession(stored, QStringLiteral("stored-refresh"), now() + 3600);
        const QJsonObject answer =
            sessionJson(fakeJwt(now() + 3600, QStringLiteral("new")), QStringLiteral("r"), now() + 3600);
        // Answers every request that has no route: logout with an empty 204, user and recover with
        // a small user object, and everything else with a fresh session.
        network_->setFallback([&](const FakeRequest &r) {
            if (r.path().endsWith(QLatin1String("/logout")))
                return FakeResponse::empty(204);
            if (r.path().endsWith(QLatin1String("/user")) || r.path().endsWith(QLatin1String("/recover")))
                return FakeResponse::json(200,
                                          QJsonObject { { QStringLiteral("id"), QStringLiteral("u1") } });
            return FakeResponse::json(200, answer);
        });

        const QString email = QStringLiteral("a@example.com");
        switch (call) {
        case 0:
            runTask(auth_->signInWithPassword(email, QStringLiteral("pw")));
            break;
        case 1:
            runTask(auth_->signUp(email, QStringLiteral("pw"),
                                  { { QStringLiteral("role"), QStringLiteral("nutritionist") } }));
            break;
        case 2:
            runTask(auth_->exchangeCodeForSession(QStringLiteral("c0de"), QStringLiteral("v")));
            break;
        case 3:
            runTask(auth_->resetPasswordForEmail(email));
            break;
        case 4:
            runTask(auth_->refreshSession());
            break;
        case 5:
            runTask(auth_->updateUser({ { QStringLiteral("email"), QStringLiteral("b@example.com") } }));
            break;
        case 6:
            QVERIFY(runTask(auth_->getUser(std::chrono::seconds(5))).has_value());
            break;
        case 7:
            runTask(auth_->signOut());
            break;
        }

        // Exactly one request: any refresh or extra lookup made by the call would show up here.
        QCOMPARE(network_->requests().size(), 1);
        const FakeRequest &sent = network_->requests().constFirst();
        QCOMPARE(sent.method, method);
        QCOMPARE(sent.path(), path);
        QCOMPARE(sent.url.query(), query);
        QCOMPARE(sent.jsonObject(), body);
        // Every call sends the anon key as apikey, whichever bearer it uses.
        QCOMPARE(sent.header("apikey"), QByteArray("anon-key"));
        QCOMPARE(sent.header("Authorization"),
                 "Bearer " + (userBearer ? stored.toLatin1() : QByteArray("anon-key")));
        QCOMPARE(sent.header("X-Supabase-Api-Version"), QByteArray("2024-01-01"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json;charset=UTF-8"));
        QCOMPARE(sent.header("X-Client-Info"), QByteArray("menvo-desktop/0.1.3"));
    }

    // A successful sign-in must emit SignedIn once, store exactly the returned session under the
    // storage key, and make its token the one handed to later requests.
    void signInStoresTheSessionAndAnnouncesIt()
    {
        const QString token = fakeJwt(now() + 3600, QStringLiteral("a"));
        network_->on("POST", QStringLiteral("/auth/v1/token"),
                     FakeResponse::json(200, sessionJson(token, QStringLiteral("r1"), now() + 3600)));
        QSignalSpy events(auth_.get(), &AuthClient::authStateChanged);

        const Session session =
            runTask(auth_->signInWithPassword(QStringLiteral("a@example.com"), QStringLiteral("pw")));

        QCOMPARE(session.user.id, QStringLiteral("u1"));
        // The server's fraction .123456 is compared as 123 milliseconds, so parsing keeps
        // millisecond precision in UTC.
        QCOMPARE(session.user.createdAt, QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0, 123), QTimeZone::utc()));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).at(0).value<AuthEvent>(), AuthEvent::SignedIn);
        const auto stored = runTask(storage_->getItem(kStorageKey));
        QVERIFY(stored.has_value());
        // Compares through toJson after parsing the stored text, so any field lost or changed on
        // the way to storage fails here.
        QCOMPARE(Session::fromJson(QJsonDocument::fromJson(stored->toUtf8()).object())->toJson(),
                 session.toJson());
        // While signed in, accessToken gives the session's token; signed out it falls back to the
        // anon key, as refusedRefreshSignsOut checks.
        QCOMPARE(runTask(auth_->accessToken()), token);
    }

    // A server whose clock is an hour behind this machine's: its expires_at is already past
    // here, but the session lives its expires_in on this clock and is not refreshed at once.
    void expiryFollowsThisMachinesClock()
    {
        // expires_at is 10 seconds in the past, but expires_in is still 3600, so the expected
        // expiry is now() + 3600.
        const QString token = fakeJwt(now() - 10, QStringLiteral("a"));
        network_->on("POST", QStringLiteral("/auth/v1/token"),
                     FakeResponse::json(200, sessionJson(token, QStringLiteral("r1"), now() - 10)));
        const Session session =
            runTask(auth_->signInWithPassword(QStringLiteral("a@example.com"), QStringLiteral("pw")));
        QCOMPARE(session.expiresAt, now() + 3600);
        QCOMPARE(runTask(auth_->accessToken()), token);
        QVERIFY(refreshTimer()->isActive());
        // More than 3,000,000 ms, that is over 3000 seconds, must remain, so no refresh was
        // scheduled right away.
        QVERIFY(refreshTimer()->remainingTime() > 3000 * 1000);
        // Only the sign-in itself reached the token route; no immediate refresh followed.
        QCOMPARE(network_->requestsTo("POST", QStringLiteral("/auth/v1/token")).size(), 1);
    }

    // A 400 carrying error_code and msg must become an AuthError with the status, msg as message
    // and error_code as code, and leave no session in memory or storage.
    void wrongPasswordIsAnAuthErrorWithTheServersText()
    {
        network_->on(
            "POST", QStringLiteral("/auth/v1/token"),
            FakeResponse::json(
                400,
                QJsonObject { { QStringLiteral("code"), 400 },
                              { QStringLiteral("error_code"), QStringLiteral("invalid_credentials") },
                              { QStringLiteral("msg"), QStringLiteral("Invalid login credentials") } }));
        try {
            runTask(auth_->signInWithPassword(QStringLiteral("a@example.com"), QStringLiteral("bad")));
            QFAIL("must throw");
        } catch (const AuthError &e) {
            QCOMPARE(e.httpStatus(), 400);
            QCOMPARE(e.message(), QStringLiteral("Invalid login credentials"));
            QCOMPARE(e.code(), QStringLiteral("invalid_credentials"));
        }
        QVERIFY(!auth_->currentSession());
        QVERIFY(!runTask(storage_->getItem(kStorageKey)));
    }

    // A stored session an hour from expiry is kept; one a second inside kRefreshMargin, or already
    // 10 seconds past, is refreshed by getSession.
    void getSessionRestoresAndRefreshesWhenDue_data()
    {
        QTest::addColumn<qint64>("expiresIn");
        QTest::addColumn<bool>("refreshed");
        QTest::newRow("valid for an hour") << qint64(3600) << false;
        QTest::newRow("inside the margin") << qint64(AuthClient::kRefreshMargin.count() - 1) << true;
        QTest::newRow("expired") << qint64(-10) << true;
    }

    void getSessionRestoresAndRefreshesWhenDue()
    {
        QFETCH(qint64, expiresIn);
        QFETCH(bool, refreshed);
        serveRefreshes();
        storeSession(fakeJwt(now() + expiresIn, QStringLiteral("stored")), QStringLiteral("stored-refresh"),
                     now() + expiresIn);
        QSignalSpy tokens(auth_.get(), &AuthClient::accessTokenChanged);

        const auto session = runTask(auth_->getSession());

        QVERIFY(session.has_value());
        QCOMPARE(session->refreshToken,
                 refreshed ? QStringLiteral("refresh-1") : QStringLiteral("stored-refresh"));
        QCOMPARE(refreshes_, refreshed ? 1 : 0);
        // accessTokenChanged fires once for the restored session and once more when a refresh
        // replaces it.
        QCOMPARE(tokens.size(), refreshed ? 2 : 1); // restored, then refreshed
        // The rotated pair is what the next start finds.
        const auto stored = Session::fromJson(
            QJsonDocument::fromJson(runTask(storage_->getItem(kStorageKey))->toUtf8()).object());
        // The stored refresh token must match the one returned, so a rotated token is not lost on
        // restart.
        QCOMPARE(stored->refreshToken, session->refreshToken);
    }

    // A refresh the server rejects with 400 ends the session: one SignedOut, storage cleared, and
    // requests fall back to the anon key.
    void refusedRefreshSignsOut()
    {
        storeSession(fakeJwt(now() - 10, QStringLiteral("old")), QStringLiteral("spent"), now() - 10);
        network_->on(
            "POST", QStringLiteral("/auth/v1/token"),
            FakeResponse::json(
                400,
                QJsonObject { { QStringLiteral("code"), 400 },
                              { QStringLiteral("error_code"), QStringLiteral("refresh_token_not_found") },
                              { QStringLiteral("msg"),
                                QStringLiteral("Invalid Refresh Token: Refresh Token Not Found") } }));
        QSignalSpy events(auth_.get(), &AuthClient::authStateChanged);

        QVERIFY(!runTask(auth_->getSession()).has_value());

        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).at(0).value<AuthEvent>(), AuthEvent::SignedOut);
        QVERIFY(!runTask(storage_->getItem(kStorageKey)));
        QCOMPARE(runTask(auth_->accessToken()), QStringLiteral("anon-key"));
    }

    // A network failure during refresh is not treated as sign-out: getSession still returns the
    // expired session with its old token, and storage keeps it.
    void unreachableRefreshKeepsTheSession()
    {
        const QString old = fakeJwt(now() - 10, QStringLiteral("old"));
        storeSession(old, QStringLiteral("kept"), now() - 10);
        network_->on("POST", QStringLiteral("/auth/v1/token"),
                     FakeResponse::failure(QNetworkReply::HostNotFoundError));

        const auto session = runTask(auth_->getSession());

        QVERIFY(session.has_value());
        QCOMPARE(session->accessToken, old);
        QVERIFY(runTask(storage_->getItem(kStorageKey)).has_value());
    }

    // After sign-in with a 3600-second lifetime the timer is armed for (3600 − kRefreshMargin)
    // seconds, in milliseconds.
    void refreshIsScheduledBeforeExpiry()
    {
        const qint64 lifetime = 3600;
        network_->on("POST", QStringLiteral("/auth/v1/token"), [this, lifetime](const FakeRequest &r) {
            if (r.query(QStringLiteral("grant_type")) == QLatin1String("password"))
                return FakeResponse::json(200,
                                          sessionJson(fakeJwt(now() + lifetime, QStringLiteral("a")),
                                                      QStringLiteral("r0"), now() + lifetime));
            ++refreshes_;
            return FakeResponse::json(200,
                                      sessionJson(fakeJwt(now() + lifetime, QStringLiteral("b")),
                                                  QStringLiteral("r1"), now() + lifetime));
        });
        runTask(auth_->signInWithPassword(QStringLiteral("a@example.com"), QStringLiteral("pw")));

        QTimer *timer = refreshTimer();
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), int((lifetime - AuthClient::kRefreshMargin.count()) * 1000));

        // The timer only wakes the client; the clock decides. Woken early, it waits again for
        // what is left.
        clock_->advanceSeconds(1000);
        // Fires the timer at once, as if it woke early; the client checks the clock rather than
        // trusting the timer.
        timer->start(0);
        // The client re-arms the timer with a non-zero interval once it has handled the wake-up;
        // waiting for that ensures the check has run.
        QTRY_VERIFY(timer->interval() != 0);
        QCOMPARE(refreshes_, 0);
        // 1000 seconds have passed, so the remaining wait is (3600 − kRefreshMargin − 1000)
        // seconds.
        QCOMPARE(timer->interval(), int((lifetime - AuthClient::kRefreshMargin.count() - 1000) * 1000));

        // Woken inside the margin, it refreshes and schedules the next one.
        QSignalSpy events(auth_.get(), &AuthClient::authStateChanged);
        // Brings the total advance to 3600 − kRefreshMargin + 1 seconds, one second inside the
        // margin, so this wake-up must refresh.
        clock_->advanceSeconds(lifetime - AuthClient::kRefreshMargin.count() - 1000 + 1);
        timer->start(0);
        QTRY_COMPARE(refreshes_, 1);
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(events.at(0).at(0).value<AuthEvent>(), AuthEvent::TokenRefreshed);
        QCOMPARE(auth_->currentSession()->refreshToken, QStringLiteral("r1"));
        QVERIFY(timer->isActive());
        // The new session again expires 3600 seconds after the current clock, so the timer is
        // re-armed for the full (3600 − kRefreshMargin) seconds.
        QCOMPARE(timer->interval(), int((lifetime - AuthClient::kRefreshMargin.count()) * 1000));
    }

    // Refreshes that overlap must join one request: answers are held, so the first two calls are
    // still waiting when the third starts.
    void concurrentRefreshesShareOneRequest()
    {
        storeSession(fakeJwt(now() + 3600, QStringLiteral("a")), QStringLiteral("r0"), now() + 3600);
        QVERIFY(runTask(auth_->getSession()));
        // Routes are set only after getSession, so restoring the valid session needed no request.
        serveRefreshes(3600, true);

        QCoro::Task<Session> first = auth_->refreshSession();
        QCoro::Task<Session> second = auth_->refreshSession();
        // Waits until the shared request has actually been sent before starting the third caller.
        QTRY_COMPARE(network_->count("POST", QStringLiteral("/auth/v1/token")), 1);
        // Started while the held request is still in flight, so it must join that request rather
        // than send another.
        QCoro::Task<Session> third = auth_->refreshSession();
        // Exactly one held answer is released, confirming that a single token request served all
        // three callers.
        QCOMPARE(network_->releaseHeld(), 1);

        const Session a = runTask(std::move(first));
        const Session b = runTask(std::move(second));
        const Session c = runTask(std::move(third));
        QCOMPARE(a.refreshToken, QStringLiteral("refresh-1"));
        QCOMPARE(b.refreshToken, a.refreshToken);
        QCOMPARE(c.refreshToken, a.refreshToken);
        QCOMPARE(network_->count("POST", QStringLiteral("/auth/v1/token")), 1);
    }

    // 204 and 401 count as success; a 500, or status 0 standing for a refused connection, makes
    // signOut throw. In every row the local session is cleared.
    void signOutClearsLocallyEvenWhenTheServerFails_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("throws");
        QTest::newRow("accepted") << 204 << false;
        QTest::newRow("session already gone") << 401 << false;
        QTest::newRow("server failure") << 500 << true;
        QTest::newRow("unreachable") << 0 << true;
    }

    // SignedOut is emitted once, memory and storage are emptied and the refresh timer stops
    // whether or not signOut throws, and the logout request is sent exactly once.
    void signOutClearsLocallyEvenWhenTheServerFails()
    {
        QFETCH(int, status);
        QFETCH(bool, throws);
        storeSession(fakeJwt(now() + 3600, QStringLiteral("a")), QStringLiteral("r0"), now() + 3600);
        network_->on("POST", QStringLiteral("/auth/v1/logout"),
                     status == 0 ? FakeResponse::failure(QNetworkReply::ConnectionRefusedError)
                                 : FakeResponse::json(
                                     status, QJsonObject { { QStringLiteral("msg"), QStringLiteral("x") } }));
        QSignalSpy events(auth_.get(), &AuthClient::authStateChanged);

        bool thrown = false;
        try {
            runTask(auth_->signOut());
        } catch (const BackendError &) {
            thrown = true;
        }

        QCOMPARE(thrown, throws);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).at(0).value<AuthEvent>(), AuthEvent::SignedOut);
        QVERIFY(!auth_->currentSession());
        QVERIFY(!runTask(storage_->getItem(kStorageKey)));
        QVERIFY(!refreshTimer()->isActive());
        QCOMPARE(network_->count("POST", QStringLiteral("/auth/v1/logout")), 1);
    }

    // With both trailing flags false, a code exchange must leave a session in memory, write
    // nothing to storage and leave the refresh timer idle.
    void withoutPersistenceNothingIsStored()
    {
        AuthClient browser(ClientOptions { kProject, QStringLiteral("anon-key") }, *http_, *storage_, *clock_,
                           false, false);
        network_->on("POST", QStringLiteral("/auth/v1/token"),
                     FakeResponse::json(200,
                                        sessionJson(fakeJwt(now() + 3600, QStringLiteral("a")),
                                                    QStringLiteral("r"), now() + 3600)));
        runTask(browser.exchangeCodeForSession(QStringLiteral("code"), QStringLiteral("verifier")));
        QVERIFY(browser.currentSession());
        QVERIFY(!runTask(storage_->getItem(kStorageKey)));
        // The timer still exists as a child in this mode; it is only never started.
        QVERIFY(!browser.findChild<QTimer *>(QStringLiteral("refreshTimer"))->isActive());
    }

    // The verifier must be exactly 112 lowercase hex characters and differ between calls; the
    // challenge is checked against a known verifier/challenge pair.
    void pkceHelpers()
    {
        const QString verifier = generateCodeVerifier();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{112}$")).match(verifier).hasMatch());
        QVERIFY(generateCodeVerifier() != verifier);

        // RFC 7636, appendix B.
        QCOMPARE(codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));

        // The expected URL puts provider, redirect_to, code_challenge and code_challenge_method in
        // that order, with the redirect target percent-encoded.
        const QUrl url = authorizeUrl(
            QUrl(QStringLiteral("http://127.0.0.1:54321")), QStringLiteral("google"),
            QUrl(QStringLiteral("com.tarnwick.zorvane.menvo.desktop://auth/callback")), QStringLiteral("ch"));
        QCOMPARE(url.toEncoded(),
                 QByteArray("http://127.0.0.1:54321/auth/v1/authorize?provider=google&redirect_to="
                            "com.tarnwick.zorvane.menvo.desktop%3A%2F%2Fauth%2Fcallback&code_challenge=ch&"
                            "code_challenge_method=s256"));
    }
};

// Runs the tests under a core application without a GUI; its event loop drives the timers, the
// fake network and the QTRY waits.
QTEST_GUILESS_MAIN(AuthClientTest)
#include "tst_auth_client.moc"
