// The client against the throwaway local backend: sign-up and sign-in, the stored session and
// its restore, refreshes (clock-driven and after a refused token), browser sign-in with PKCE
// at the HTTP level, REST reads and writes under row-level security, and an RPC.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/test_backend.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

using namespace menvo;
using namespace menvo::backend;
using test::runTask;

namespace {

const QString kPassword = QStringLiteral("correct horse 42");
// Only the scheme of this redirect is checked, against the Location header that the consent step
// returns.
const QUrl kRedirect(QStringLiteral("com.tarnwick.zorvane.menvo.desktop://auth/callback"));

// Twelve hex digits from a fresh UUID make each call a new account on the shared local backend, so
// runs and tests never collide on an e-mail.
QString uniqueEmail(const QString &what)
{
    return QStringLiteral("client-%1-%2@example.com")
        .arg(what, QUuid::createUuid().toString(QUuid::Id128).left(12));
}

// The same token with its signature spoiled: well formed, refused by the server.
QString spoiled(const QString &token)
{
    // This flips the first character after the last dot, between 'A' and any other character, so
    // the result always differs from the input but stays well formed. It needs at least one
    // character after the last dot.
    const qsizetype dot = token.lastIndexOf(QLatin1Char('.'));
    QString out = token;
    out[dot + 1] = out.at(dot + 1) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    return out;
}

} // namespace

// All slots share one backend, one network manager and one fake clock, because Qt Test runs every
// slot on a single instance.
class SupabaseClientIntegrationTest : public QObject
{
    Q_OBJECT

private:
    test::TestBackend backend_ = test::TestBackend::fromFixture();
    // network_ must be declared before http_, since members are built in declaration order and
    // http_ keeps a reference to it.
    QNetworkAccessManager network_;
    HttpTransport http_ { network_ };
    // The fake clock starts at real UTC time, so fresh server tokens look unexpired until a test
    // advances it.
    test::FakeClock clock_ { QDateTime::currentDateTimeUtc() };

    ClientOptions options() const { return ClientOptions { backend_.url(), backend_.anonKey() }; }

    std::unique_ptr<AuthClient> authClient(SessionStorage &storage, bool persist = true)
    {
        // The same flag fills both boolean parameters. With false, as in browserSignInWithPkce,
        // nothing is written under the session key.
        return std::make_unique<AuthClient>(options(), http_, storage, clock_, persist, persist);
    }

    // A new account, signed up through the API; answers its e-mail.
    QString newAccount(const QString &what)
    {
        // The throwaway storage keeps the sign-up session out of the caller's storage. The
        // temporary client lives until runTask ends the full expression.
        MemorySessionStorage storage;
        const QString email = uniqueEmail(what);
        const auto session = runTask(
            authClient(storage)->signUp(email, kPassword,
                                        { { QStringLiteral("full_name"), QStringLiteral("Test Person") },
                                          { QStringLiteral("role"), QStringLiteral("nutritionist") } }));
        // QVERIFY cannot return from a helper that yields a QString, so the failure is thrown
        // instead and ends the calling slot.
        if (!session)
            throw std::runtime_error("the local backend confirms accounts at once; no session came back");
        return email;
    }

private Q_SLOTS:
    void signUpThenPasswordSignIn()
    {
        MemorySessionStorage storage;
        const QString email = uniqueEmail(QStringLiteral("signup"));
        const auto signedUp = runTask(
            authClient(storage)->signUp(email, kPassword,
                                        { { QStringLiteral("full_name"), QStringLiteral("Ana Test") },
                                          { QStringLiteral("role"), QStringLiteral("nutritionist") } }));
        QVERIFY(signedUp.has_value());
        QCOMPARE(signedUp->user.userMetadata.value(QStringLiteral("full_name")).toString(),
                 QStringLiteral("Ana Test"));

        // A second storage and client make the sign-in talk to the server instead of reusing the
        // sign-up session.
        MemorySessionStorage other;
        const auto auth = authClient(other);
        // The spy is attached before the sign-in, so exactly one SignedIn event is expected.
        QSignalSpy events(auth.get(), &AuthClient::authStateChanged);
        const Session session = runTask(auth->signInWithPassword(email, kPassword));
        QCOMPARE(session.user.id, signedUp->user.id);
        QCOMPARE(session.user.email, email);
        QVERIFY(session.user.createdAt.has_value());
        // expiresAt is in epoch seconds, the same unit as the fake clock's nowSeconds.
        QVERIFY(session.expiresAt > clock_.nowSeconds());
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).at(0).value<AuthEvent>(), AuthEvent::SignedIn);
    }

    void wrongPasswordIsRefused()
    {
        const QString email = newAccount(QStringLiteral("wrong"));
        MemorySessionStorage storage;
        try {
            runTask(authClient(storage)->signInWithPassword(email, QStringLiteral("not the password")));
            QFAIL("a wrong password must be refused");
        } catch (const AuthError &e) {
            // The status and exact message are the server's own reply to bad credentials, passed
            // through in the AuthError.
            QCOMPARE(e.httpStatus(), 400);
            QCOMPARE(e.message(), QStringLiteral("Invalid login credentials"));
        }
    }

    void sessionSurvivesARestartInPrivateFiles()
    {
        const QString email = newAccount(QStringLiteral("restore"));
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("session"));
        Session signedIn;
        {
            FileSessionStorage storage(folder);
            signedIn = runTask(authClient(storage)->signInWithPassword(email, kPassword));
        }

        FileSessionStorage storage(folder);
        const auto restarted = authClient(storage);
        const auto restored = runTask(restarted->getSession());
        QVERIFY(restored.has_value());
        QCOMPARE(restored->accessToken, signedIn.accessToken);
        QCOMPARE(restored->refreshToken, signedIn.refreshToken);
        QCOMPARE(restored->user.id, signedIn.user.id);
        // getUser goes to the server with a ten-second timeout, so the restored access token must
        // still be accepted.
        QVERIFY(runTask(restarted->getUser(std::chrono::seconds(10))).has_value());

        // The tokens are in the session's own file and nowhere else.
        const QString sessionFile = storage.filePath(sessionStorageKey(backend_.url()));
        // Hidden files and subdirectories are included, so any stray copy of a token anywhere
        // under the folder is found.
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            ++files;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            const bool holdsToken = content.contains(signedIn.refreshToken.toUtf8())
                || content.contains(signedIn.accessToken.toUtf8());
            // Each file must hold a token exactly when it is the session file.
            QCOMPARE(holdsToken, path == sessionFile);
        }
        // There must be exactly one file. This also fails if the session file was never written.
        QCOMPARE(files, 1);
    }

    void refreshWhenTheClockSaysSo()
    {
        const QString email = newAccount(QStringLiteral("expiry"));
        MemorySessionStorage storage;
        const auto auth = authClient(storage);
        const Session first = runTask(auth->signInWithPassword(email, kPassword));
        // The spy starts after the sign-in, so only the refresh event is counted.
        QSignalSpy events(auth.get(), &AuthClient::authStateChanged);

        // This moves the clock one second past expiry. For example, now 1000 and expiresAt 4600
        // gives an advance of 3601, so the clock reads 4601.
        clock_.advanceSeconds(first.expiresAt - clock_.nowSeconds() + 1);
        // With the session expired by the clock, asking for the access token must refresh first.
        const QString token = runTask(auth->accessToken());

        // (The access token may come out identical within the same second: same claims.)
        QCOMPARE(token, auth->currentSession()->accessToken);
        QVERIFY(auth->currentSession()->refreshToken != first.refreshToken); // rotated
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).at(0).value<AuthEvent>(), AuthEvent::TokenRefreshed);
        // The shared clock goes back to real time, so the next client and the later slots do not
        // start with every token past expiry.
        clock_.set(QDateTime::currentDateTimeUtc());

        // The spent refresh token is refused now.
        MemorySessionStorage elsewhere;
        const auto other = authClient(elsewhere);
        try {
            // The refusal may come from either call. Any 4xx counts.
            runTask(other->setSession(first.accessToken, first.refreshToken));
            runTask(other->refreshSession());
            QFAIL("a spent refresh token must be refused");
        } catch (const AuthError &e) {
            QVERIFY(e.httpStatus() >= 400 && e.httpStatus() < 500);
        }
    }

    void refreshAfterARefusedToken()
    {
        const QString email = newAccount(QStringLiteral("refused"));
        MemorySessionStorage storage;
        Session session;
        {
            // The full client signs in and is destroyed with its scope. The session stays behind
            // in the storage.
            SupabaseClient first(options(), storage, clock_, &network_);
            session = runTask(first.auth().signInWithPassword(email, kPassword));
        }
        // The next start finds a session whose access token the server no longer takes.
        Session broken = session;
        broken.accessToken = spoiled(session.accessToken);
        // The broken session is written under the same key and in the same JSON form the client
        // reads at start-up.
        runTask(storage.setItem(
            sessionStorageKey(backend_.url()),
            QString::fromUtf8(QJsonDocument(broken.toJson()).toJson(QJsonDocument::Compact))));

        SupabaseClient client(options(), storage, clock_, &network_);
        // The server refuses the spoiled access token. The RPC only succeeds if the client
        // refreshes and retries, and the function returns JSON null.
        const QJsonValue result = runTask(client.rpc(QStringLiteral("touch_last_seen")));
        QVERIFY(result.isNull());
        // A rotated refresh token proves a refresh happened during the RPC.
        QVERIFY(client.auth().currentSession()->refreshToken != session.refreshToken);
        // A non-empty last_seen_at shows the retried call reached the server as this user.
        QVERIFY(!backend_
                     .sql(QStringLiteral("SELECT last_seen_at FROM public.profiles WHERE id = '%1'")
                              .arg(session.user.id))
                     .isEmpty());
    }

    void browserSignInWithPkce()
    {
        const QString verifier = generateCodeVerifier();
        // The challenge is derived from the verifier. Only the holder of the verifier can later
        // exchange the code.
        const QUrl authorize =
            authorizeUrl(backend_.url(), QStringLiteral("google"), kRedirect, codeChallenge(verifier));

        // The authorize page is fetched with plain HTTP, with no browser, and must answer 200 with
        // its consent form.
        const HttpResponse page =
            runTask(http_.send(HttpRequest { "GET", authorize, {}, {} }, std::chrono::seconds(10)));
        QCOMPARE(page.status, 200);
        // The hidden flow field ties the consent post to this authorize request. The capture is
        // its value.
        const auto flow = QRegularExpression(QStringLiteral("name=\"flow\" value=\"([^\"]+)\""))
                              .match(QString::fromUtf8(page.body));
        QVERIFY(flow.hasMatch());

        const QString email = uniqueEmail(QStringLiteral("pkce"));
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("flow"), flow.captured(1));
        form.addQueryItem(QStringLiteral("email"), QString::fromLatin1(QUrl::toPercentEncoding(email)));
        form.addQueryItem(QStringLiteral("decision"), QStringLiteral("allow"));
        QUrl consent = backend_.url();
        consent.setPath(QStringLiteral("/auth/v1/authorize/consent"));
        const HttpResponse redirect =
            runTask(http_.send(HttpRequest { "POST",
                                             consent,
                                             { { "Content-Type", "application/x-www-form-urlencoded" } },
                                             form.toString(QUrl::FullyEncoded).toUtf8() },
                               std::chrono::seconds(10)));
        // The redirect is read, not followed, so it stays 302 and carries the code in its
        // Location.
        QCOMPARE(redirect.status, 302);
        const QUrl location = QUrl::fromEncoded(redirect.header("Location"));
        QCOMPARE(location.scheme(), kRedirect.scheme());
        // The code is read fully decoded from the query of the custom-scheme URL.
        const QString code = QUrlQuery(location).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        QVERIFY(!code.isEmpty());

        MemorySessionStorage storage;
        const auto browser = authClient(storage, false);
        const Session session = runTask(browser->exchangeCodeForSession(code, verifier));
        QCOMPARE(session.user.email, email);
        QVERIFY(!runTask(storage.getItem(sessionStorageKey(backend_.url()))).has_value()); // not persisted

        // A code is good for one exchange only.
        try {
            runTask(browser->exchangeCodeForSession(code, verifier));
            QFAIL("a used code must be refused");
        } catch (const AuthError &e) {
            // The status is printed on failure to show which code the server used.
            QVERIFY2(e.httpStatus() >= 400 && e.httpStatus() < 500,
                     qPrintable(QString::number(e.httpStatus())));
        }

        // The pair installs in the shared client.
        MemorySessionStorage shared;
        const auto app = authClient(shared);
        // setSession validates the pair and, with persistence on, stores it under the session key.
        const Session installed = runTask(app->setSession(session.accessToken, session.refreshToken));
        QCOMPARE(installed.user.id, session.user.id);
        QVERIFY(runTask(shared.getItem(sessionStorageKey(backend_.url()))).has_value());
    }

    void restReadsAndWritesAndRpc()
    {
        const QString email = newAccount(QStringLiteral("rest"));
        MemorySessionStorage storage;
        SupabaseClient client(options(), storage, clock_, &network_);
        // The sign-in sets the session whose token the REST and RPC calls below carry.
        const QString userId = runTask(client.auth().signInWithPassword(email, kPassword)).user.id;

        // The user's own profile: read, update, read back.
        const auto profile = runTask(
            client.from(QStringLiteral("profiles")).select().eq(QStringLiteral("id"), userId).maybeSingle());
        QVERIFY(profile.has_value());
        // The role comes from the metadata newAccount sent at sign-up.
        QCOMPARE(profile->value(QStringLiteral("role")).toString(), QStringLiteral("nutritionist"));
        // The name holds &, a comma, % and +, all of which have meaning in query strings or
        // filters. The read back filters on the same text, so both the update and eq must encode
        // it to match.
        runTask(client.from(QStringLiteral("profiles"))
                    .update({ { QStringLiteral("full_name"), QStringLiteral("Renamed & Co, 100% +1") } })
                    .eq(QStringLiteral("id"), userId)
                    .execute());
        const QJsonObject renamed =
            runTask(client.from(QStringLiteral("profiles"))
                        .select(QStringLiteral("id,full_name"))
                        .eq(QStringLiteral("full_name"), QStringLiteral("Renamed & Co, 100% +1"))
                        .single());
        QCOMPARE(renamed.value(QStringLiteral("id")).toString(), userId);

        // A custom food: upsert (twice: the second merges), read with in.(…), delete.
        const QString foodId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto food = [&](const QString &name) {
            return QJsonArray { QJsonObject { { QStringLiteral("id"), foodId },
                                              { QStringLiteral("name"), name },
                                              { QStringLiteral("created_by"), userId },
                                              { QStringLiteral("is_public"), false },
                                              { QStringLiteral("source"), QStringLiteral("custom") } } };
        };
        runTask(client.from(QStringLiteral("foods"))
                    .upsert(food(QStringLiteral("Oats (rolled), dry")))
                    .execute());
        // The second upsert with the same id merges into the first row. returning() asks for the
        // stored row, which must carry the new name.
        const QJsonArray merged = runTask(client.from(QStringLiteral("foods"))
                                              .upsert(food(QStringLiteral("Oats \"fine\"")))
                                              .returning()
                                              .rows());
        QCOMPARE(merged.size(), 1);
        QCOMPARE(merged.at(0).toObject().value(QStringLiteral("name")).toString(),
                 QStringLiteral("Oats \"fine\""));
        // One value contains quotes and the other a comma. in() must keep "a,b" as a single value
        // and still match the quoted name, giving exactly one row.
        const QJsonArray found = runTask(
            client.from(QStringLiteral("foods"))
                .select()
                .in(QStringLiteral("name"), { QStringLiteral("Oats \"fine\""), QStringLiteral("a,b") })
                .eq(QStringLiteral("created_by"), userId)
                .rows());
        QCOMPARE(found.size(), 1);
        runTask(client.from(QStringLiteral("foods")).remove().eq(QStringLiteral("id"), foodId).execute());
        QVERIFY(
            !runTask(
                 client.from(QStringLiteral("foods")).select().eq(QStringLiteral("id"), foodId).maybeSingle())
                 .has_value());

        // Row-level security speaks through the error.
        try {
            runTask(client.from(QStringLiteral("foods"))
                        .insert({ QJsonObject { { QStringLiteral("name"), QStringLiteral("x") },
                                                { QStringLiteral("is_public"), true },
                                                { QStringLiteral("created_by"), userId },
                                                { QStringLiteral("source"), QStringLiteral("custom") } } })
                        .execute());
            QFAIL("a public food must be refused");
        } catch (const BackendError &e) {
            // 42501 is PostgreSQL's insufficient-privilege code. It arrives as a 403 from the
            // row-level security check on public foods.
            QCOMPARE(e.code(), QStringLiteral("42501"));
            QCOMPARE(e.httpStatus(), 403);
        }

        // last_seen_at is checked empty before the RPC, so the check after it shows the RPC set
        // it.
        QVERIFY(
            backend_
                .sql(QStringLiteral("SELECT last_seen_at FROM public.profiles WHERE id = '%1'").arg(userId))
                .isEmpty());
        QVERIFY(runTask(client.rpc(QStringLiteral("touch_last_seen"))).isNull());
        QVERIFY(
            !backend_
                 .sql(QStringLiteral("SELECT last_seen_at FROM public.profiles WHERE id = '%1'").arg(userId))
                 .isEmpty());

        // After sign-out the server no longer honours the old token.
        const QString oldToken = client.auth().currentSession()->accessToken;
        runTask(client.auth().signOut());
        QUrl user = backend_.url();
        user.setPath(QStringLiteral("/auth/v1/user"));
        // A raw request bypasses the client, which has no session now, and presents the old bearer
        // token directly.
        const HttpResponse answer =
            runTask(http_.send(HttpRequest { "GET",
                                             user,
                                             { { "apikey", backend_.anonKey().toUtf8() },
                                               { "Authorization", "Bearer " + oldToken.toUtf8() } },
                                             {} },
                               std::chrono::seconds(10)));
        QCOMPARE(answer.status, 401);
    }
};

// A QCoreApplication without a GUI is enough. It provides the event loop the network and runTask
// need.
QTEST_GUILESS_MAIN(SupabaseClientIntegrationTest)
#include "tst_supabase_client_integration.moc"
