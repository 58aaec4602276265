// The gateway's auth guards over HTTP against the throwaway backend: sign-in limits and their
// cost, sign-out scopes, a spent refresh token coming back, the Bearer scheme, e-mail change by
// confirmation link and the browser sign-in page's password.

#include "support/test_backend.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>
#include <algorithm>
#include <functional>
#include <memory>

using menvo::test::TestBackend;

namespace {

// Shared password for every account these tests sign up; the tests that expect a success sign in
// with it, and the ones that expect a failure use the literal "wrong-password" instead.
const QString kPassword = QStringLiteral("a-long-password-1");

// One finished HTTP exchange, copied out of its QNetworkReply before that reply is deleted. The
// status stays 0 when the reply carried no HTTP status, as after a connection error.
struct Reply
{
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // A body that is not a JSON object parses to an empty object, so lookups on an error page or
    // an empty body give empty values instead of failing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // Header names are compared without case, as HTTP treats them. The first matching header wins,
    // and an absent one gives an empty array, which toInt() turns into 0.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
};

// Twelve hex digits of a fresh UUID make each address new to the shared backend, e.g. "limit.<12
// hex digits>@example.org". Per-account failure counts and sign-ups then never collide with those
// of other tests or earlier runs.
QString uniqueEmail(const QString &prefix)
{
    return QStringLiteral("%1.%2@example.org")
        .arg(prefix, QUuid::createUuid().toString(QUuid::Id128).left(12));
}

QByteArray jsonBody(const QJsonObject &o)
{
    // Compact JSON, so the body has no whitespace to change its length.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// Each private slot is one QtTest case. All of them share one fixture backend and one network
// manager, and init and cleanup wipe the sign-in failure rows around every case, so no limit test
// starts with counts that another case left behind.
class TestGatewayAuth : public QObject
{
    Q_OBJECT

    TestBackend backend_ = TestBackend::fromFixture();
    // A single manager serves every request, and send() blocks on each reply in turn.
    QNetworkAccessManager network_;

    // One request; `authorization` is sent as the whole header value when given.
    Reply send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
               const QByteArray &authorization = {}, const QByteArray &contentType = "application/json")
    {
        // The relative path and query are resolved against the backend's base URL, so the query
        // string of, for example, "?grant_type=password" survives.
        QNetworkRequest request(backend_.url().resolved(QUrl(pathAndQuery)));
        // Every request made through send() carries the anon key as a client would. Only the
        // e-mail confirmation link is opened without it, through network_.get().
        request.setRawHeader("apikey", backend_.anonKey().toLatin1());
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        // A Content-Type is set only when a body is sent, so GETs and bodiless POSTs such as
        // logout carry none. The consent form passes its own type.
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        // Redirects are not followed, so a 302 from the consent endpoint comes back with its
        // Location header intact for the test to read.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // The unique_ptr deletes the reply when send() returns, which is after its status, body
        // and headers have been copied into the Reply.
        std::unique_ptr<QNetworkReply> reply(network_.sendCustomRequest(request, method, body));
        // The spy exists before isFinished() is checked, so a finished signal that fires in
        // between is still counted. A reply that is already done skips the wait. After 20 s the
        // test aborts through the exception.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished() && !finished.wait(20000))
            throw std::runtime_error("the gateway did not answer");
        return Reply { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                       reply->rawHeaderPairs() };
    }

    // A password grant. The tests expect 400 for a wrong password, 200 for the right one and 429
    // once a limit is reached.
    Reply signIn(const QString &email, const QString &password)
    {
        return send(
            "POST", QStringLiteral("/auth/v1/token?grant_type=password"),
            jsonBody({ { QStringLiteral("email"), email }, { QStringLiteral("password"), password } }));
    }

    // A refresh grant. It answers 200 with a new pair, or 400 once the token or its session has
    // ended.
    Reply refresh(const QString &refreshToken)
    {
        return send("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                    jsonBody({ { QStringLiteral("refresh_token"), refreshToken } }));
    }

    // A new account's session.
    QJsonObject signUp(const QString &email)
    {
        // Anything but 200 throws with the server's body as the message, so a failed setup shows
        // its cause instead of a confusing later comparison.
        const Reply r =
            send("POST", QStringLiteral("/auth/v1/signup"),
                 jsonBody({ { QStringLiteral("email"), email }, { QStringLiteral("password"), kPassword } }));
        if (r.status != 200)
            throw std::runtime_error("sign-up failed: " + r.body.toStdString());
        return r.json();
    }

    // The shape of the tests' liveness probe: 200 while the session's access token is accepted,
    // 401 once the session has ended.
    int userStatus(const QJsonObject &session)
    {
        return send("GET", QStringLiteral("/auth/v1/user"), {}, bearer(session)).status;
    }

    // The header value "Bearer <access_token>". An empty token when the session lacks one.
    static QByteArray bearer(const QJsonObject &session)
    {
        return "Bearer " + session.value(QStringLiteral("access_token")).toString().toLatin1();
    }

    // The failures are deleted directly in the database, which clears the per-account and the
    // per-address counts at once.
    void forgetFailures() { backend_.sql(QStringLiteral("DELETE FROM auth.sign_in_failures")); }

private Q_SLOTS:
    // Clears the counts before each case as well, so rows left by an aborted earlier case cannot
    // already count toward a limit.
    void init() { forgetFailures(); }
    // Other tests share the backend and its single client address: leave no count behind.
    void cleanup() { forgetFailures(); }

    // Two limits. The first row sends five wrong passwords to one account. The second sends thirty
    // wrong sign-ins from this one client address, each to a fresh unknown address, so that no
    // single account reaches its own limit and only the per-address count can trip.
    void failedSignInsAreLimited_data()
    {
        QTest::addColumn<bool>("oneAccount");
        QTest::addColumn<int>("failures");
        QTest::newRow("per account") << true << 5;
        QTest::newRow("per address, across accounts") << false << 30;
    }
    void failedSignInsAreLimited()
    {
        QFETCH(bool, oneAccount);
        QFETCH(int, failures);
        const QString email = uniqueEmail(QStringLiteral("limit"));
        signUp(email);
        // Every attempt up to the limit must still be an ordinary 400. Only the attempt after it
        // is refused.
        for (int i = 0; i < failures; ++i) {
            const Reply r = signIn(oneAccount ? email : uniqueEmail(QStringLiteral("guess")),
                                   QStringLiteral("wrong-password"));
            QCOMPARE(r.status, 400);
        }
        // Even the right password waits now, in the hosted service's shape.
        const Reply limited = signIn(email, kPassword);
        QCOMPARE(limited.status, 429);
        QCOMPARE(limited.json().value(QStringLiteral("code")).toInt(), 429);
        QCOMPARE(limited.json().value(QStringLiteral("error_code")).toString(),
                 QStringLiteral("over_request_rate_limit"));
        QVERIFY(!limited.json().value(QStringLiteral("msg")).toString().isEmpty());
        // Retry-After must be a positive number of seconds and at most 900, the fifteen-minute
        // window that the UPDATE below then moves every failure out of.
        const int retryAfter = limited.header("Retry-After").toInt();
        QVERIFY2(retryAfter > 0 && retryAfter <= 15 * 60, limited.header("Retry-After").constData());

        // The window passing lets the account in again.
        backend_.sql(QStringLiteral("UPDATE auth.sign_in_failures SET at = at - interval '16 minutes'"));
        QCOMPARE(signIn(email, kPassword).status, 200);
    }

    // Four failures stay one under the per-account limit of five. If the successful sign-in did
    // not clear them, the second round would reach eight failures and its final sign-in would get
    // 429 instead of 200.
    void aSuccessfulSignInResetsTheAccountCount()
    {
        const QString email = uniqueEmail(QStringLiteral("reset"));
        signUp(email);
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 4; ++i)
                QCOMPARE(signIn(email, QStringLiteral("wrong-password")).status, 400);
            QCOMPARE(signIn(email, kPassword).status, 200);
        }
    }

    // The quickest of many failed sign-ins, known account and unknown address taken in turn so
    // that a busy machine slows both alike: the unknown address must not save the password hash
    // the known account pays (measured on the server, to know what "markedly" means here).
    void unknownAddressCostsWhatAKnownOneDoes()
    {
        const QString known = uniqueEmail(QStringLiteral("timing"));
        signUp(known);
        // Twenty bcrypt hashes are timed inside one statement. clock_timestamp() advances during
        // the statement while now() stays at its start, so their difference times 1000 and divided
        // by 20 gives milliseconds per hash: e.g. 0.8 s for the batch gives 40 ms.
        const double hashMs =
            backend_
                .sql(QStringLiteral("SELECT 1000 * extract(epoch FROM clock_timestamp() - now()) / 20 "
                                    "FROM (SELECT count(extensions.crypt('x', extensions.gen_salt('bf'))) "
                                    "FROM generate_series(1, 20)) AS hashes"))
                .toDouble();
        QVERIFY(hashMs > 0);
        // Times a whole wrong-password round trip on the client. Any status other than 400 throws,
        // so a fast 429 from the limit cannot pass as a cheap failure.
        const auto failedSignInMs = [this](const QString &email) {
            QElapsedTimer timer;
            timer.start();
            const Reply r = signIn(email, QStringLiteral("wrong-password"));
            const double ms = timer.nsecsElapsed() / 1e6;
            if (r.status != 400)
                throw std::runtime_error("unexpected answer " + std::to_string(r.status));
            return ms;
        };
        // Both start at 1e9 ms so the first measurement replaces them. Keeping the minimum over 24
        // rounds discards runs that a busy machine slowed down.
        double knownMs = 1e9, unknownMs = 1e9;
        for (int i = 0; i < 24; ++i) {
            // The known account gains one failure per round, so at most four build up between
            // clears (rounds 0–3, then 4–7, …), one under its limit. The per-address count reaches
            // at most eight.
            if (i % 4 == 0)
                forgetFailures(); // stay under the account's limit
            knownMs = std::min(knownMs, failedSignInMs(known));
            unknownMs = std::min(unknownMs, failedSignInMs(uniqueEmail(QStringLiteral("nobody"))));
        }
        // Passes while the unknown address's fastest failure is less than half a hash quicker than
        // the known one's. With known 45 ms and a 40 ms hash, unknown must exceed 25 ms.
        QVERIFY2(unknownMs > knownMs - hashMs / 2,
                 qPrintable(QStringLiteral("unknown %1 ms, known %2 ms, one hash %3 ms")
                                .arg(unknownMs)
                                .arg(knownMs)
                                .arg(hashMs)));
    }

    void signOutScopes_data()
    {
        QTest::addColumn<QString>("query");
        // One expected status per session, in the order that statuses is built below.
        QTest::addColumn<QList<int>>(
            "statusesAfter"); // GET /user with the caller's, a second and a third session
        QTest::newRow("local") << QStringLiteral("?scope=local") << QList<int> { 401, 200, 200 };
        QTest::newRow("others") << QStringLiteral("?scope=others") << QList<int> { 200, 401, 401 };
        QTest::newRow("global") << QStringLiteral("?scope=global") << QList<int> { 401, 401, 401 };
        // An empty QString leaves the logout URL without any query, which must behave like
        // scope=global.
        QTest::newRow("no scope is global") << QString() << QList<int> { 401, 401, 401 };
    }
    void signOutScopes()
    {
        QFETCH(QString, query);
        QFETCH(QList<int>, statusesAfter);
        const QString email = uniqueEmail(QStringLiteral("scopes"));
        // Three sessions of one account (the sign-up's own and two later sign-ins) plus one
        // session of another account, which every scope has to leave alive.
        const QJsonObject caller = signUp(email);
        const QJsonObject second = signIn(email, kPassword).json();
        const QJsonObject third = signIn(email, kPassword).json();
        const QJsonObject stranger = signUp(uniqueEmail(QStringLiteral("stranger")));

        // The logout itself answers 204 with no body for every scope that is accepted.
        QCOMPARE(send("POST", QStringLiteral("/auth/v1/logout") + query, {}, bearer(caller)).status, 204);
        const QList<int> statuses { userStatus(caller), userStatus(second), userStatus(third) };
        QCOMPARE(statuses, statusesAfter);
        QCOMPARE(userStatus(stranger), 200); // another user's sessions never end with these
        // An ended session's refresh token is gone with it.
        QCOMPARE(refresh(second.value(QStringLiteral("refresh_token")).toString()).status,
                 statusesAfter.at(1) == 200 ? 200 : 400);
    }

    // An unrecognised scope must be refused with 400 before anything ends, so the caller's own
    // session still answers 200 afterwards.
    void anUnknownSignOutScopeIsRefused()
    {
        const QJsonObject session = signUp(uniqueEmail(QStringLiteral("scope")));
        QCOMPARE(send("POST", QStringLiteral("/auth/v1/logout?scope=everywhere"), {}, bearer(session)).status,
                 400);
        QCOMPARE(userStatus(session), 200);
    }

    void aSpentRefreshTokenEndsItsSession()
    {
        const QString email = uniqueEmail(QStringLiteral("family"));
        const QJsonObject first = signUp(email);
        const QJsonObject otherSession = signIn(email, kPassword).json();
        const QString spent = first.value(QStringLiteral("refresh_token")).toString();
        // The first refresh succeeds and returns a new pair. From then on, spent is a token that
        // has already been used once.
        const Reply rotated = refresh(spent);
        QCOMPARE(rotated.status, 200);
        QCOMPARE(userStatus(rotated.json()), 200);

        // Presenting the used token again must fail with the specific error_code, not a generic
        // 400.
        const Reply reused = refresh(spent);
        QCOMPARE(reused.status, 400);
        QCOMPARE(reused.json().value(QStringLiteral("error_code")).toString(),
                 QStringLiteral("refresh_token_already_used"));
        // Every token of the family is dead: the rotated pair and the first access token alike.
        QCOMPARE(refresh(rotated.json().value(QStringLiteral("refresh_token")).toString()).status, 400);
        QCOMPARE(userStatus(rotated.json()), 401);
        QCOMPARE(userStatus(first), 401);
        // The user's other session is another family.
        QCOMPARE(userStatus(otherSession), 200);
        QCOMPARE(refresh(otherSession.value(QStringLiteral("refresh_token")).toString()).status, 200);
    }

    // The plain refresh token must match no row in the token column, while the refresh that
    // follows still succeeds. Together these show the stored value differs from what the client
    // holds.
    void refreshTokensAreKeptAsDigests()
    {
        const QJsonObject session = signUp(uniqueEmail(QStringLiteral("digest")));
        const QString token = session.value(QStringLiteral("refresh_token")).toString();
        QCOMPARE(
            backend_.sql(
                QStringLiteral("SELECT count(*) FROM auth.refresh_tokens WHERE token = '%1'").arg(token)),
            QStringLiteral("0"));
        QCOMPARE(refresh(token).status, 200);
    }

    // The three spellings of Bearer must authenticate. The same token under Basic must be treated
    // as having no user at all.
    void theBearerSchemeIsMatchedInAnyCase_data()
    {
        QTest::addColumn<QByteArray>("scheme");
        QTest::addColumn<int>("status");
        QTest::newRow("Bearer") << QByteArray("Bearer ") << 200;
        QTest::newRow("bearer") << QByteArray("bearer ") << 200;
        QTest::newRow("BEARER") << QByteArray("BEARER ") << 200;
        QTest::newRow("Basic") << QByteArray("Basic ") << 401;
    }
    void theBearerSchemeIsMatchedInAnyCase()
    {
        QFETCH(QByteArray, scheme);
        QFETCH(int, status);
        const QJsonObject session = signUp(uniqueEmail(QStringLiteral("scheme")));
        const QByteArray token = session.value(QStringLiteral("access_token")).toString().toLatin1();
        const QString userId =
            session.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();
        // /auth/v1/user answers 200 for any case of "Bearer" and 401 for "Basic".
        QCOMPARE(send("GET", QStringLiteral("/auth/v1/user"), {}, scheme + token).status, status);
        // REST sees the user behind any spelling of the scheme, and the anon role otherwise.
        const Reply rows =
            send("GET", QStringLiteral("/rest/v1/profiles?select=id&id=eq.") + userId, {}, scheme + token);
        // REST answers 200 in both cases. With Basic the request runs as the anon role, so the
        // user's own profile row is filtered out and the array is empty.
        QCOMPARE(rows.status, 200);
        QCOMPARE(QJsonDocument::fromJson(rows.body).array().size(), status == 200 ? 1 : 0);
    }

    void aNewEmailAddressTakesEffectOnlyOnceConfirmed()
    {
        const QString oldEmail = uniqueEmail(QStringLiteral("before"));
        const QString newEmail = uniqueEmail(QStringLiteral("after"));
        const QJsonObject session = signUp(oldEmail);
        const QString userId =
            session.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();

        const Reply changed = send("PUT", QStringLiteral("/auth/v1/user"),
                                   jsonBody({ { QStringLiteral("email"), newEmail } }), bearer(session));
        QCOMPARE(changed.status, 200);
        // Until it is confirmed, the change only shows as new_email. The account's email, the
        // sign-in addresses and the profile row all keep the old address.
        QCOMPARE(changed.json().value(QStringLiteral("email")).toString(), oldEmail);
        QCOMPARE(changed.json().value(QStringLiteral("new_email")).toString(), newEmail);
        QCOMPARE(signIn(newEmail, kPassword).status, 400);
        QCOMPARE(signIn(oldEmail, kPassword).status, 200);
        QCOMPARE(
            backend_.sql(QStringLiteral("SELECT email FROM public.profiles WHERE id = '%1'").arg(userId)),
            oldEmail);

        // One mail, to the new address, carrying the link; the database keeps only its digest.
        const QString mail = backend_.sql(
            QStringLiteral("SELECT body FROM auth.outbox WHERE kind = 'email_change' AND to_email = '%1'")
                .arg(newEmail));
        // Captures the verify URL up to the first whitespace, so the token and any further query
        // items stay in the link.
        const auto found =
            QRegularExpression(QStringLiteral("(http://\\S+/auth/v1/verify\\?\\S+)")).match(mail);
        QVERIFY2(found.hasMatch(), qPrintable(mail));
        const QUrl link(found.captured(1));
        const QString token = QUrlQuery(link).queryItemValue(QStringLiteral("token"));
        QVERIFY(!token.isEmpty());
        // The token taken from the mail must match no row in the pending-change column.
        QCOMPARE(
            backend_.sql(QStringLiteral("SELECT count(*) FROM auth.users WHERE email_change_token_new = '%1'")
                             .arg(token)),
            QStringLiteral("0"));

        // A wrong token changes nothing; the right one, opened without any key, does.
        QCOMPARE(send("GET", QStringLiteral("/auth/v1/verify?type=email_change&token=not-the-token")).status,
                 403);
        // A bare GET without apikey or Authorization, as a mail client would open the link.
        // QVERIFY is used here because send() would throw.
        QNetworkRequest open(link);
        std::unique_ptr<QNetworkReply> page(network_.get(open));
        QSignalSpy finished(page.get(), &QNetworkReply::finished);
        QVERIFY(page->isFinished() || finished.wait(20000));
        QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

        // The same access token now reports the new address, so the session outlived the change.
        QCOMPARE(send("GET", QStringLiteral("/auth/v1/user"), {}, bearer(session))
                     .json()
                     .value(QStringLiteral("email"))
                     .toString(),
                 newEmail);
        QCOMPARE(signIn(newEmail, kPassword).status, 200);
        QCOMPARE(signIn(oldEmail, kPassword).status, 400);
        QCOMPARE(
            backend_.sql(QStringLiteral("SELECT email FROM public.profiles WHERE id = '%1'").arg(userId)),
            newEmail);
        // The link works once.
        QCOMPARE(send("GET", link.path() + QLatin1Char('?') + link.query()).status, 403);
    }

    // A pending change to an address that someone else signs up with before confirmation must fail
    // at confirmation time with 422 and email_exists.
    void anAddressTakenMeanwhileIsNotConfirmed()
    {
        const QString wanted = uniqueEmail(QStringLiteral("wanted"));
        const QJsonObject session = signUp(uniqueEmail(QStringLiteral("first")));
        QCOMPARE(send("PUT", QStringLiteral("/auth/v1/user"),
                      jsonBody({ { QStringLiteral("email"), wanted } }), bearer(session))
                     .status,
                 200);
        const QString mail =
            backend_.sql(QStringLiteral("SELECT body FROM auth.outbox WHERE to_email = '%1'").arg(wanted));
        const QString token =
            QRegularExpression(QStringLiteral("token=([A-Za-z0-9_-]+)")).match(mail).captured(1);
        QVERIFY(!token.isEmpty());
        // Signing up the wanted address takes it between the request for the change and its
        // confirmation.
        signUp(wanted);
        // Confirms through a POST with the token as token_hash, the JSON form of verify, not the
        // link's GET.
        const Reply confirm = send("POST", QStringLiteral("/auth/v1/verify"),
                                   jsonBody({ { QStringLiteral("type"), QStringLiteral("email_change") },
                                              { QStringLiteral("token_hash"), token } }));
        QCOMPARE(confirm.status, 422);
        QCOMPARE(confirm.json().value(QStringLiteral("error_code")).toString(),
                 QStringLiteral("email_exists"));
    }

    // An existing account must give its password on the consent page. The right one leads to a 302
    // with a code, a missing or wrong one back to the page with 401. An address with no account
    // proceeds without a password.
    void theConsentPageAsksForTheAccountsPassword_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::newRow("existing, no password") << true << QString() << 401;
        QTest::newRow("existing, wrong password") << true << QStringLiteral("wrong-password") << 401;
        QTest::newRow("existing, right password") << true << kPassword << 302;
        QTest::newRow("new address") << false << QString() << 302;
    }
    void theConsentPageAsksForTheAccountsPassword()
    {
        QFETCH(bool, existing);
        QFETCH(QString, password);
        QFETCH(int, status);
        const QString email = uniqueEmail(QStringLiteral("consent"));
        if (existing)
            signUp(email);
        // A PKCE pair. The challenge is the unpadded base64url SHA-256 of the 64-character
        // verifier, and the final token exchange sends the verifier to prove it belongs to this
        // flow.
        const QString verifier = QStringLiteral("v").repeated(64);
        const QByteArray challenge =
            QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        const Reply page = send(
            "GET",
            QStringLiteral(
                "/auth/v1/"
                "authorize?provider=google&redirect_to=%1&code_challenge=%2&code_challenge_method=s256")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("http://127.0.0.1:9/cb"))),
                     QString::fromLatin1(challenge)));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("type=\"password\""));
        // The hidden flow field ties the form post to this authorize request. A page without it
        // yields an empty string.
        const QString flow = QRegularExpression(QStringLiteral("name=\"flow\" value=\"([^\"]+)\""))
                                 .match(QString::fromUtf8(page.body))
                                 .captured(1);

        QUrlQuery form;
        form.addQueryItem(QStringLiteral("flow"), flow);
        form.addQueryItem(QStringLiteral("email"), QString::fromLatin1(QUrl::toPercentEncoding(email)));
        form.addQueryItem(QStringLiteral("password"), QString::fromLatin1(QUrl::toPercentEncoding(password)));
        form.addQueryItem(QStringLiteral("decision"), QStringLiteral("allow"));
        // No Authorization header, and the form's own content type instead of JSON.
        const Reply answer =
            send("POST", QStringLiteral("/auth/v1/authorize/consent"),
                 form.toString(QUrl::FullyEncoded).toUtf8(), {}, "application/x-www-form-urlencoded");
        QCOMPARE(answer.status, status);
        // On refusal, the body must be the page again for the same flow id and there must be no
        // Location header, so no code leaks out.
        if (status != 302) {
            // The page again, for the same flow, and no way in.
            QVERIFY(answer.body.contains(flow.toUtf8()));
            QVERIFY(answer.header("Location").isEmpty());
            return;
        }
        // The code is read from the Location header's query.
        const QString code =
            QUrlQuery(QUrl::fromEncoded(answer.header("Location"))).queryItemValue(QStringLiteral("code"));
        // The PKCE exchange must yield a session for exactly the e-mail that was typed into the
        // form.
        const Reply session = send("POST", QStringLiteral("/auth/v1/token?grant_type=pkce"),
                                   jsonBody({ { QStringLiteral("auth_code"), code },
                                              { QStringLiteral("code_verifier"), verifier } }));
        QCOMPARE(session.status, 200);
        QCOMPARE(
            session.json().value(QStringLiteral("user")).toObject().value(QStringLiteral("email")).toString(),
            email);
        // Sign-in codes are kept as digests only.
        QCOMPARE(backend_.sql(
                     QStringLiteral("SELECT count(*) FROM auth.flow_state WHERE auth_code = '%1'").arg(code)),
                 QStringLiteral("0"));
    }

    // Five wrong passwords through the token endpoint reach the account's limit. The consent form
    // must then refuse even the right password with 429 and no redirect, so both paths share one
    // failure count.
    void theConsentPageCountsFailedPasswords()
    {
        const QString email = uniqueEmail(QStringLiteral("consent-limit"));
        signUp(email);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(signIn(email, QStringLiteral("wrong-password")).status, 400);
        const Reply page = send(
            "GET",
            QStringLiteral(
                "/auth/v1/"
                "authorize?provider=apple&redirect_to=%1&code_challenge=abc&code_challenge_method=s256")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("http://127.0.0.1:9/cb")))));
        const QString flow = QRegularExpression(QStringLiteral("name=\"flow\" value=\"([^\"]+)\""))
                                 .match(QString::fromUtf8(page.body))
                                 .captured(1);
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("flow"), flow);
        form.addQueryItem(QStringLiteral("email"), QString::fromLatin1(QUrl::toPercentEncoding(email)));
        form.addQueryItem(QStringLiteral("password"),
                          QString::fromLatin1(QUrl::toPercentEncoding(kPassword)));
        form.addQueryItem(QStringLiteral("decision"), QStringLiteral("allow"));
        const Reply answer =
            send("POST", QStringLiteral("/auth/v1/authorize/consent"),
                 form.toString(QUrl::FullyEncoded).toUtf8(), {}, "application/x-www-form-urlencoded");
        QCOMPARE(answer.status, 429);
        QVERIFY(answer.header("Location").isEmpty());
    }
};

// A QCoreApplication event loop without a GUI, which the network replies and QSignalSpy::wait
// need.
QTEST_GUILESS_MAIN(TestGatewayAuth)
#include "tst_gateway_auth.moc"
