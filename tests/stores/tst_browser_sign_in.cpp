/*
 * Checks the browser sign-in: pure helpers that recognise the app's redirect, read a code or a
 * provider error out of it and decide a pending role, then whole attempts run against a small
 * loopback HTTP server that answers the auth routes. A Fixture wires the real client, deep link
 * and BrowserSignIn together, with a callback in place of the system browser that records the
 * opened page and pushes chosen redirects through the deep link. The server's answer function can
 * hold a request, which lets a test cancel during the code exchange or the session check and
 * release it afterwards. The fixture's destructor answers and drains every reply still out before
 * the client goes away.
 */
#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "host/deep_link.h"
#include "host/identity.h"
#include "stores/browser_sign_in.h"
#include "support/run_task.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <functional>
#include <optional>

using namespace menvo;
using namespace std::chrono_literals;
using stores::BrowserSignIn;

namespace {

// The address browserSignInRedirect builds from the bundle id, as redirectMatching checks.
const QString kCallback = QStringLiteral("com.tarnwick.zorvane.menvo.desktop://auth/callback");

QString callback(const QString &suffix)
{
    return kCallback + suffix;
}

// A few lines of HTTP/1.1 on a loopback port: every request is counted by path and answered by
// `answer`; a request answered with nothing is held until release().
class StandInServer : public QObject
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
    };
    // Returning nullopt holds the request's socket until release(); without an answer function
    // every request gets 404 and an empty object.
    std::function<std::optional<Reply>(const QByteArray &method, const QByteArray &path)> answer;
    // Keyed as method, space and path without the query; the number of keys is the number of
    // distinct routes hit.
    QHash<QByteArray, int> requests; // "POST /auth/v1/token" → count

    StandInServer()
    {
        // Listens on loopback with any free port; url() reads back the port chosen.
        QVERIFY(server_.listen(QHostAddress::LocalHost));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since one newConnection signal can stand for
            // several.
            while (QTcpSocket *socket = server_.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }
    int count(const QByteArray &request) const { return requests.value(request); }

    // std::exchange empties the held list before replying, so each held socket is answered once
    // with the same reply.
    void release(const Reply &reply)
    {
        const auto held = std::exchange(held_, {});
        for (QTcpSocket *socket : held)
            respond(socket, reply);
    }

private:
    // Bytes gather per socket until the blank line and the Content-Length body are in; only then
    // is the request parsed and its buffer dropped, so each request is counted once.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        qsizetype length = 0;
        for (const QByteArray &line : lines)
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        const QList<QByteArray> start = lines.first().trimmed().split(' ');
        buffers_.remove(socket);
        const QByteArray method = start.value(0);
        const QByteArray path = start.value(1).split('?').first();
        ++requests[method + ' ' + path];
        const std::optional<Reply> reply = answer ? answer(method, path) : Reply { 404, "{}" };
        if (reply)
            respond(socket, *reply);
        else
            held_.append(socket);
    }

    static void respond(QTcpSocket *socket, const Reply &reply)
    {
        // Each reply closes its connection, so every request arrives on a new socket; the status
        // line carries a fixed reason phrase.
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status)
                      + " X\r\nContent-Type: application/json\r\n"
                        "Connection: close\r\nContent-Length: "
                      + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QTcpSocket *, QByteArray> buffers_;
    QList<QTcpSocket *> held_;
};

// The body carries the status, error code and message; the message ends up in texts such as
// "backend error 500: Database error".
StandInServer::Reply authError(int status, const char *code, const char *message)
{
    return { status,
             QJsonDocument(QJsonObject { { QStringLiteral("code"), status },
                                         { QStringLiteral("error_code"), QString::fromLatin1(code) },
                                         { QStringLiteral("msg"), QString::fromLatin1(message) } })
                 .toJson(QJsonDocument::Compact) };
}

// URL-safe base64 without padding, the encoding of token segments.
QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QJsonObject userJson()
{
    return { { QStringLiteral("id"), QStringLiteral("u-1") },
             { QStringLiteral("aud"), QStringLiteral("authenticated") },
             { QStringLiteral("role"), QStringLiteral("authenticated") },
             { QStringLiteral("email"), QStringLiteral("someone@example.org") },
             { QStringLiteral("created_at"), QStringLiteral("2026-03-02T09:00:00Z") },
             { QStringLiteral("last_sign_in_at"), QStringLiteral("2026-03-02T09:00:00Z") } };
}

// Builds a token-shaped access token whose middle segment holds the user id, role and an expiry
// one hour ahead; the third segment encodes a fixed text, and expires_at repeats the same expiry.
QByteArray sessionJson()
{
    const qint64 expiresAt = QDateTime::currentSecsSinceEpoch() + 3600;
    const QByteArray token = base64Url("{\"alg\":\"HS256\",\"typ\":\"JWT\"}") + '.'
        + base64Url(QJsonDocument(QJsonObject { { QStringLiteral("sub"), QStringLiteral("u-1") },
                                                { QStringLiteral("role"), QStringLiteral("authenticated") },
                                                { QStringLiteral("exp"), expiresAt } })
                        .toJson(QJsonDocument::Compact))
        + '.' + base64Url("signature");
    return QJsonDocument(QJsonObject { { QStringLiteral("access_token"), QString::fromLatin1(token) },
                                       { QStringLiteral("token_type"), QStringLiteral("bearer") },
                                       { QStringLiteral("expires_in"), 3600 },
                                       { QStringLiteral("expires_at"), expiresAt },
                                       { QStringLiteral("refresh_token"), QStringLiteral("refresh-1") },
                                       { QStringLiteral("user"), userJson() } })
        .toJson(QJsonDocument::Compact);
}

// How an attempt ended, as one comparable text.
QString describeEnd(const std::function<BrowserSignIn::Outcome()> &run)
{
    // Catch clauses are tried in order, so the specific sign-in errors are listed before
    // BackendError and the catch-all std::exception; the empty return is reached only by an
    // outcome outside the three handled.
    try {
        switch (run()) {
        case BrowserSignIn::Outcome::SignedIn:
            return QStringLiteral("signed in");
        case BrowserSignIn::Outcome::Dismissed:
            return QStringLiteral("dismissed");
        case BrowserSignIn::Outcome::TimedOut:
            return QStringLiteral("timed out");
        }
    } catch (const stores::OAuthProviderError &e) {
        return QStringLiteral("provider error: ") + QString::fromUtf8(e.what());
    } catch (const stores::OAuthExchangeError &e) {
        return QStringLiteral("exchange error: ") + e.reason() + QStringLiteral(" / ")
            + QString::fromUtf8(e.what());
    } catch (const backend::BackendError &e) {
        return QStringLiteral("backend error %1: %2").arg(e.httpStatus()).arg(e.message());
    } catch (const std::exception &e) {
        return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
    return {};
}

QString uniqueSocket()
{
    // Process id plus a random number keeps parallel runs and successive fixtures from sharing one
    // local socket name.
    return QStringLiteral("menvo-browser-sign-in-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(std::rand());
}

// Counts the requests the client sends and the answers it has taken in.
class CountingNetwork : public QNetworkAccessManager
{
public:
    // created counts every request made, finished counts every finished signal; the fixture's
    // destructor waits until the two agree.
    CountingNetwork()
    {
        connect(this, &QNetworkAccessManager::finished, this, [this] { ++finishedReplies; });
    }
    int createdReplies = 0;
    int finishedReplies = 0;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        ++createdReplies;
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

// One browser sign-in against the stand-in server; `openUrl` stands for the system browser.
struct Fixture
{
    // Members are built in declaration order, so server, network, storage and clock exist before
    // the client, and the deep link before BrowserSignIn; the lambdas reach deliveries and the
    // other fields declared later only when they are called.
    explicit Fixture(BrowserSignIn::Timing timing = {})
        : client(backend::ClientOptions { server.url(), QStringLiteral("anon-key") }, storage, clock,
                 &network),
          signIn(
              client, deepLink, [this](const QUrl &url) { opened(url); }, clock,
              [this]() -> QCoro::Task<void> { return confirmRole(); }, timing)
    { }

    // An exchange the attempt stopped waiting for may still be out: answer it, and let the client
    // take the answer in before the client goes away.
    ~Fixture()
    {
        // Every later request is now answered at once, and held ones are released with the same
        // 404, so no reply stays out; QTRY_COMPARE then spins the event loop until the client has
        // taken each answer in.
        server.answer = [](const QByteArray &, const QByteArray &) {
            return std::optional<StandInServer::Reply>(authError(404, "flow_state_not_found", "gone"));
        };
        server.release(authError(404, "flow_state_not_found", "gone"));
        QTRY_COMPARE(network.finishedReplies, network.createdReplies);
    }

    QCoro::Task<void> confirmRole()
    {
        ++roleConfirmations;
        co_return;
    }

    // A set failure throws before anything is delivered; otherwise all queued redirects go out
    // through the deep link during the open call, before the attempt starts to wait.
    void opened(const QUrl &url)
    {
        openedUrls << url;
        if (openFailure)
            throw std::runtime_error(openFailure);
        deepLink.deliver(deliveries);
    }

    StandInServer server;
    CountingNetwork network;
    backend::MemorySessionStorage storage;
    host::SystemClock clock;
    backend::SupabaseClient client;
    host::DeepLink deepLink { host::Identity::bundleId, uniqueSocket() };
    BrowserSignIn signIn;
    QStringList deliveries;
    const char *openFailure = nullptr;
    QList<QUrl> openedUrls;
    int roleConfirmations = 0;
};

} // namespace

class TestBrowserSignIn : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void redirectMatching_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << callback(QStringLiteral("?code=a")) << true;
        QTest::newRow("trailing slash") << callback(QStringLiteral("/?code=a")) << true;
        QTest::newRow("trailing slashes") << callback(QStringLiteral("//")) << true;
        QTest::newRow("fragment only") << callback(QStringLiteral("#code=a")) << true;
        QTest::newRow("scheme in capitals")
            << QStringLiteral("COM.TARNWICK.ZORVANE.MENVO.DESKTOP://auth/callback") << true;
        QTest::newRow("other path") << QStringLiteral(
            "com.tarnwick.zorvane.menvo.desktop://auth/other?code=a")
                                    << false;
        QTest::newRow("deeper path") << QStringLiteral("com.tarnwick.zorvane.menvo.desktop://auth/callback/x")
                                     << false;
        QTest::newRow("no path") << QStringLiteral("com.tarnwick.zorvane.menvo.desktop://auth?code=a")
                                 << false;
        QTest::newRow("other host") << QStringLiteral(
            "com.tarnwick.zorvane.menvo.desktop://login/callback?code=a")
                                    << false;
        QTest::newRow("other scheme") << QStringLiteral("https://auth/callback?code=a") << false;
        QTest::newRow("not an address") << QStringLiteral("auth/callback") << false;
    }
    // The scheme is compared without case and trailing slashes, query and fragment are ignored,
    // while scheme, host and path must otherwise match exactly.
    void redirectMatching()
    {
        QFETCH(QString, address);
        QFETCH(bool, matches);
        const QUrl redirect = stores::browserSignInRedirect(host::Identity::bundleId);
        QCOMPARE(redirect.toString(), kCallback);
        QCOMPARE(stores::matchesRedirect(QUrl(address), redirect), matches);
    }

    // What a redirect says: the code, or the provider's error with the message it raises.
    void callbackReading_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("query code") << callback(QStringLiteral("?code=abc")) << "abc"
                                    << ""
                                    << "";
        QTest::newRow("fragment code") << callback(QStringLiteral("#code=abc")) << "abc"
                                       << ""
                                       << "";
        QTest::newRow("query over fragment") << callback(QStringLiteral("?code=q#code=f")) << "q"
                                             << ""
                                             << "";
        QTest::newRow("first of repeated") << callback(QStringLiteral("?code=1&code=2")) << "1"
                                           << ""
                                           << "";
        QTest::newRow("encoded code") << callback(QStringLiteral("?code=a%2Bb%3D")) << "a+b="
                                      << ""
                                      << "";
        QTest::newRow("empty code") << callback(QStringLiteral("?code=")) << ""
                                    << ""
                                    << "";
        QTest::newRow("neither") << callback(QStringLiteral("?state=x#access=y")) << ""
                                 << ""
                                 << "";
        QTest::newRow("error with plus-encoded description")
            << callback(QStringLiteral("?error=access_denied&error_description=Denied+by%20user")) << ""
            << "access_denied"
            << "Denied by user";
        QTest::newRow("error without description") << callback(QStringLiteral("?error=server_error")) << ""
                                                   << "server_error"
                                                   << "server_error";
        QTest::newRow("error code only, in the fragment")
            << callback(QStringLiteral("#error_code=otp_expired&error_description=Link+expired")) << ""
            << "otp_expired"
            << "Link expired";
        QTest::newRow("error beats a code")
            << callback(QStringLiteral("?code=abc&error=access_denied")) << "abc"
            << "access_denied"
            << "access_denied";
        QTest::newRow("query error over fragment error")
            << callback(QStringLiteral("?error=q#error=f&error_description=from+fragment")) << ""
            << "q"
            << "from fragment";
    }
    void callbackReading()
    {
        QFETCH(QString, address);
        QFETCH(QString, code);
        QFETCH(QString, error);
        QFETCH(QString, message);
        // Query values win over fragment values and the first of repeated keys wins; plus signs
        // and percent escapes are decoded; without a description the message falls back to the
        // error code, and an error is reported even when a code is also present.
        const auto parameters = stores::callbackParameters(QUrl(address));
        QCOMPARE(stores::authorizationCode(parameters).value_or(QString()), code);
        const auto failure = stores::providerFailure(parameters);
        QCOMPARE(failure.has_value(), !error.isEmpty());
        if (failure) {
            QCOMPARE(failure->error, error);
            QCOMPARE(failure->message(), message);
            QCOMPARE(
                QString::fromUtf8(stores::OAuthProviderError(failure->error, failure->description).what()),
                message);
        }
    }

    void fallbackProviderMessage()
    {
        // An empty failure falls back to a fixed message.
        QCOMPARE(stores::ProviderFailure {}.message(), QStringLiteral("OAuth sign-in failed"));
    }

    void pendingRole_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("lastSignInAt");
        QTest::addColumn<QString>("role");
        QTest::newRow("same moment") << "2026-03-02T09:00:00Z"
                                     << "2026-03-02T09:00:00Z"
                                     << "nutritionist";
        QTest::newRow("9 minutes") << "2026-03-02T09:00:00Z"
                                   << "2026-03-02T09:09:00Z"
                                   << "nutritionist";
        QTest::newRow("just under 10 minutes") << "2026-03-02T09:00:00Z"
                                               << "2026-03-02T09:09:59.999Z"
                                               << "nutritionist";
        QTest::newRow("10 minutes") << "2026-03-02T09:00:00Z"
                                    << "2026-03-02T09:10:00Z"
                                    << "";
        QTest::newRow("11 minutes") << "2026-03-02T09:00:00Z"
                                    << "2026-03-02T09:11:00Z"
                                    << "";
        QTest::newRow("no creation time") << ""
                                          << "2026-03-02T09:00:00Z"
                                          << "";
        QTest::newRow("no sign-in time") << "2026-03-02T09:00:00Z"
                                         << ""
                                         << "";
    }
    // A role is proposed only when both times are known and the last sign-in is less than 10
    // minutes after creation; at exactly 10 minutes none is.
    void pendingRole()
    {
        QFETCH(QString, createdAt);
        QFETCH(QString, lastSignInAt);
        QFETCH(QString, role);
        backend::User user;
        if (!createdAt.isEmpty())
            user.createdAt = QDateTime::fromString(createdAt, Qt::ISODateWithMs);
        if (!lastSignInAt.isEmpty())
            user.lastSignInAt = QDateTime::fromString(lastSignInAt, Qt::ISODateWithMs);
        QCOMPARE(stores::pendingRole(user).value_or(QString()), role);
    }

    // The events of one attempt, from what the browser brings back and what the server answers to
    // the code exchange, to how the attempt ends.
    void attemptEvents_data()
    {
        QTest::addColumn<QStringList>("deliveries");
        QTest::addColumn<int>("tokenStatus"); // 0: the server never answers; 200: an empty object
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("tokenRequests");
        QTest::addColumn<int>("providerErrors");
        QTest::addColumn<int>("rejections");

        // A refused code does not end the attempt: it emits codeRejected and the wait goes on; at
        // the time-out the refusal is raised as this error.
        const QString rejected = QStringLiteral("exchange error: rejected / oauth code exchange rejected");
        QTest::newRow("nothing comes back") << QStringList {} << 404 << "timed out" << 0 << 0 << 0;
        QTest::newRow("other addresses are ignored")
            << QStringList { QStringLiteral("com.tarnwick.zorvane.menvo.desktop://auth/other?code=a"),
                             QStringLiteral("com.tarnwick.zorvane.menvo.desktop://login/callback?code=a") }
            << 404 << "timed out" << 0 << 0 << 0;
        QTest::newRow("neither code nor error")
            << QStringList { callback(QStringLiteral("?state=x")) } << 404 << "timed out" << 0 << 0 << 0;
        QTest::newRow("provider error, then the time-out")
            << QStringList { callback(
                   QStringLiteral("?error=access_denied&error_description=Denied+by+user")) }
            << 404 << "provider error: Denied by user" << 0 << 1 << 0;
        // A 404 refusal followed by the time-out: one exchange, one rejection.
        QTest::newRow("refused code, then the time-out")
            << QStringList { callback(QStringLiteral("?code=a")) } << 404 << rejected << 1 << 0 << 1;
        // The same code in the query and again in the fragment after a trailing slash is exchanged
        // once.
        QTest::newRow("the same code twice is exchanged once")
            << QStringList { callback(QStringLiteral("?code=a")), callback(QStringLiteral("/#code=a")) }
            << 400 << rejected << 1 << 0 << 1;
        QTest::newRow("two codes are both tried")
            << QStringList { callback(QStringLiteral("?code=a")), callback(QStringLiteral("?code=b")) } << 404
            << rejected << 2 << 0 << 2;
        // A provider error first and a refused code later: the later refusal is what the attempt
        // raises.
        QTest::newRow("the last error seen is raised")
            << QStringList { callback(QStringLiteral("?error=access_denied")),
                             callback(QStringLiteral("?code=a")) }
            << 422 << rejected << 1 << 1 << 1;
        // A 500 ends the attempt with the backend error at once, so the second code is never
        // tried.
        QTest::newRow("a server failure is raised at once")
            << QStringList { callback(QStringLiteral("?code=a")), callback(QStringLiteral("?code=b")) } << 500
            << "backend error 500: Database error" << 1 << 0 << 0;
        QTest::newRow("an answer without a session")
            << QStringList { callback(QStringLiteral("?code=a")) } << 200
            << "error: OAuth sign-in returned no session" << 1 << 0 << 0;
        // The server holds the exchange; the 200 ms exchange bound ends it before the 300 ms wait
        // does.
        QTest::newRow("the exchange takes too long")
            << QStringList { callback(QStringLiteral("?code=a")) } << 0
            << "exchange error: timeout / oauth code exchange timeout" << 1 << 0 << 0;
    }
    void attemptEvents()
    {
        QFETCH(QStringList, deliveries);
        QFETCH(int, tokenStatus);
        QFETCH(QString, end);
        QFETCH(int, tokenRequests);
        QFETCH(int, providerErrors);
        QFETCH(int, rejections);

        // Redirects arrive before the wait starts, so the time-out always comes after them.
        Fixture f({ .wait = 300ms, .exchange = tokenStatus == 0 ? 200ms : 10s });
        f.deliveries = deliveries;
        f.server.answer = [tokenStatus](const QByteArray &,
                                        const QByteArray &) -> std::optional<StandInServer::Reply> {
            if (tokenStatus == 0)
                return std::nullopt;
            if (tokenStatus == 200)
                return StandInServer::Reply { 200, "{}" };
            return authError(tokenStatus, "flow_state_not_found",
                             tokenStatus >= 500 ? "Database error" : "invalid flow state");
        };
        QSignalSpy providerErrorSpy(&f.signIn, &BrowserSignIn::providerError);
        QSignalSpy rejectedSpy(&f.signIn, &BrowserSignIn::codeRejected);
        QSignalSpy runningSpy(&f.signIn, &BrowserSignIn::runningChanged);

        QCOMPARE(describeEnd([&] { return test::runTask(f.signIn.signIn(QStringLiteral("google"))); }), end);
        QCOMPARE(f.server.count("POST /auth/v1/token"), tokenRequests);
        // One key at most: apart from the token exchange no route was called.
        QCOMPARE(f.server.requests.size(), tokenRequests > 0 ? 1 : 0); // nothing but the exchange was sent
        QCOMPARE(providerErrorSpy.size(), providerErrors);
        QCOMPARE(rejectedSpy.size(), rejections);
        QCOMPARE(f.roleConfirmations, 0);
        // runningChanged fires exactly twice, on at the start and off at the end, whatever the
        // outcome.
        QCOMPARE(runningSpy.size(), 2);
        QVERIFY(!f.signIn.isRunning());
        QVERIFY(!f.client.auth().currentSession());
    }

    // The page opened in the browser is the provider's authorise address, coming back to the app.
    void opensTheAuthorizeAddressAndCancels()
    {
        Fixture f;
        QSignalSpy runningSpy(&f.signIn, &BrowserSignIn::runningChanged);
        // A zero-delay timer fires once runTask spins the event loop, so cancel lands while the
        // attempt is waiting.
        QTimer::singleShot(0, &f.signIn, [&f] { f.signIn.cancel(); });
        QCOMPARE(test::runTask(f.signIn.signIn(QStringLiteral("apple"))), BrowserSignIn::Outcome::Dismissed);

        QCOMPARE(f.openedUrls.size(), 1);
        const QUrl opened = f.openedUrls.first();
        // The opened page is the server's authorise route with the provider, the decoded redirect
        // and an S256 code challenge.
        QCOMPARE(opened.adjusted(QUrl::RemoveQuery),
                 QUrl(f.server.url().toString() + QStringLiteral("/auth/v1/authorize")));
        const QUrlQuery query(opened);
        QCOMPARE(query.queryItemValue(QStringLiteral("provider")), QStringLiteral("apple"));
        QCOMPARE(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded), kCallback);
        QVERIFY(!query.queryItemValue(QStringLiteral("code_challenge")).isEmpty());
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")).toLower(),
                 QStringLiteral("s256"));
        QCOMPARE(runningSpy.size(), 2);
        QCOMPARE(runningSpy.at(0).first().toBool(), true);
        QCOMPARE(runningSpy.at(1).first().toBool(), false);

        // The attempt is over and its listener gone: a late redirect or cancel reaches nothing.
        f.deepLink.deliver({ callback(QStringLiteral("?code=late")) });
        f.signIn.cancel();
        QVERIFY(!f.signIn.isRunning());
    }

    void newAttemptEndsTheRunningOne()
    {
        Fixture f;
        QSignalSpy runningSpy(&f.signIn, &BrowserSignIn::runningChanged);
        // Starting a second attempt ends the first as Dismissed while running stays true, so
        // runningChanged has fired only once.
        QCoro::Task<BrowserSignIn::Outcome> first = f.signIn.signIn(QStringLiteral("google"));
        QCoro::Task<BrowserSignIn::Outcome> second = f.signIn.signIn(QStringLiteral("apple"));
        QCOMPARE(test::runTask(std::move(first)), BrowserSignIn::Outcome::Dismissed);
        QVERIFY(f.signIn.isRunning());
        QCOMPARE(runningSpy.size(), 1);

        // The second attempt is the one the deep link now feeds and cancel() ends.
        QTimer::singleShot(0, &f.signIn, [&f] { f.signIn.cancel(); });
        QCOMPARE(test::runTask(std::move(second)), BrowserSignIn::Outcome::Dismissed);
        QVERIFY(!f.signIn.isRunning());
        QCOMPARE(runningSpy.size(), 2);
        QCOMPARE(f.openedUrls.size(), 2);
    }

    void cancelDuringTheExchange()
    {
        Fixture f;
        f.deliveries = { callback(QStringLiteral("?code=a")) };
        // Holds the code exchange, so the test can cancel while it is out.
        f.server.answer = [](const QByteArray &, const QByteArray &) {
            return std::optional<StandInServer::Reply>();
        };
        QCoro::Task<BrowserSignIn::Outcome> attempt = f.signIn.signIn(QStringLiteral("google"));
        // Waits until the exchange has reached the server, so the cancel falls inside it.
        QTRY_COMPARE(f.server.count("POST /auth/v1/token"), 1);
        f.signIn.cancel();
        QCOMPARE(test::runTask(std::move(attempt)), BrowserSignIn::Outcome::Dismissed);
        // Nothing was installed in the shared client: no session check, no role confirmation.
        QCOMPARE(f.server.count("GET /auth/v1/user"), 0);
        QCOMPARE(f.roleConfirmations, 0);
    }

    // Cancelled while the session was being installed: the shared client is signed out again.
    void cancelWhileInstallingTheSession()
    {
        Fixture f;
        f.deliveries = { callback(QStringLiteral("?code=a")) };
        // The exchange succeeds at once, but the user check is held, so cancel lands while the
        // session is being installed.
        f.server.answer = [](const QByteArray &method,
                             const QByteArray &path) -> std::optional<StandInServer::Reply> {
            if (path == "/auth/v1/token")
                return StandInServer::Reply { 200, sessionJson() };
            if (method == "GET" && path == "/auth/v1/user")
                return std::nullopt; // held until the test has cancelled
            return StandInServer::Reply { 204, {} };
        };
        QSignalSpy authEvents(&f.client.auth(), &backend::AuthClient::authStateChanged);
        QCoro::Task<BrowserSignIn::Outcome> attempt = f.signIn.signIn(QStringLiteral("google"));
        QTRY_COMPARE(f.server.count("GET /auth/v1/user"), 1);
        f.signIn.cancel();
        // Releasing the held user check after the cancel shows that a late success does not keep
        // the session: the attempt signs out, with one logout request and a final SignedOut event.
        f.server.release({ 200, QJsonDocument(userJson()).toJson(QJsonDocument::Compact) });

        QCOMPARE(test::runTask(std::move(attempt)), BrowserSignIn::Outcome::Dismissed);
        QCOMPARE(f.server.count("POST /auth/v1/logout"), 1);
        QVERIFY(!f.client.auth().currentSession());
        QCOMPARE(f.roleConfirmations, 0);
        QVERIFY(!authEvents.isEmpty());
        QCOMPARE(authEvents.last().first().value<backend::AuthEvent>(), backend::AuthEvent::SignedOut);
    }

    void signedInRunsTheRoleConfirmation()
    {
        Fixture f;
        f.deliveries = { callback(QStringLiteral("?code=a")) };
        f.server.answer = [](const QByteArray &,
                             const QByteArray &path) -> std::optional<StandInServer::Reply> {
            if (path == "/auth/v1/token")
                return StandInServer::Reply { 200, sessionJson() };
            return StandInServer::Reply { 200, QJsonDocument(userJson()).toJson(QJsonDocument::Compact) };
        };
        // A successful exchange and user check install the session in the shared client and run
        // the role confirmation exactly once.
        QCOMPARE(test::runTask(f.signIn.signIn(QStringLiteral("google"))), BrowserSignIn::Outcome::SignedIn);
        QCOMPARE(f.roleConfirmations, 1);
        QVERIFY(f.client.auth().currentSession());
        QCOMPARE(f.client.auth().currentSession()->user.id, QStringLiteral("u-1"));
        QCOMPARE(f.server.count("POST /auth/v1/token"), 1);
    }

    void failingBrowserEndsTheAttempt()
    {
        Fixture f;
        f.openFailure = "no browser";
        QSignalSpy runningSpy(&f.signIn, &BrowserSignIn::runningChanged);
        // The browser callback's exception ends the attempt as that error, and running is switched
        // off again.
        QCOMPARE(describeEnd([&] { return test::runTask(f.signIn.signIn(QStringLiteral("google"))); }),
                 QStringLiteral("error: no browser"));
        QVERIFY(!f.signIn.isRunning());
        QCOMPARE(runningSpy.size(), 2);
    }
};

// Runs the tests with a QCoreApplication, whose event loop serves the loopback sockets and the
// coroutine tasks.
QTEST_GUILESS_MAIN(TestBrowserSignIn)
#include "tst_browser_sign_in.moc"
