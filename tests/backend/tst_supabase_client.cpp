// The facade and the transport over a fake network: how failed answers become errors, the
// one refresh after a 401, time-outs and refused connections, RPC, storage and functions.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "support/fake_clock.h"
#include "support/fake_network.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

using namespace menvo;
using namespace menvo::backend;
using test::FakeNetwork;
using test::FakeRequest;
using test::FakeResponse;
using test::runTask;

namespace {

const QUrl kProject(QStringLiteral("https://abcd.supabase.co"));

// A token whose payload carries `exp`; nobody checks its signature here.
QString fakeJwt(qint64 exp, const QString &tag)
{
    const auto part = [](const QJsonObject &o) {
        return QJsonDocument(o)
            .toJson(QJsonDocument::Compact)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part({ { QStringLiteral("alg"), QStringLiteral("HS256") } }) + '.'
                               + part({ { QStringLiteral("exp"), exp }, { QStringLiteral("tag"), tag } })
                               + ".sig");
}

QJsonObject sessionJson(const QString &access, const QString &refresh, qint64 expiresAt)
{
    return { { QStringLiteral("access_token"), access },
             { QStringLiteral("token_type"), QStringLiteral("bearer") },
             { QStringLiteral("expires_in"), 3600 },
             { QStringLiteral("expires_at"), expiresAt },
             { QStringLiteral("refresh_token"), refresh },
             { QStringLiteral("user"), QJsonObject { { QStringLiteral("id"), QStringLiteral("u1") } } } };
}

// Runs a call without waiting for it; what it answered or threw is kept for the test to read.
struct Outcome
{
    bool done = false;
    std::optional<QJsonArray> rows;
    std::optional<QNetworkReply::NetworkError> networkError;
};
QCoro::Task<void> collect(QueryBuilder query, std::shared_ptr<Outcome> outcome)
{
    try {
        QCoro::Task<QJsonArray> reading = query.rows();
        outcome->rows = co_await std::move(reading);
    } catch (const BackendError &e) {
        outcome->networkError = e.networkError();
    }
    outcome->done = true;
}

} // namespace

class SupabaseClientTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeNetwork> network_;
    std::unique_ptr<MemorySessionStorage> storage_;
    test::FakeClock clock_;
    std::unique_ptr<SupabaseClient> client_;

    void makeClient(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000),
                    QNetworkAccessManager *network = nullptr)
    {
        ClientOptions options { kProject, QStringLiteral("anon-key") };
        options.requestTimeout = timeout;
        client_ =
            std::make_unique<SupabaseClient>(options, *storage_, clock_, network ? network : network_.get());
    }

    // Signs in through the fake auth server with a token valid for an hour.
    void signIn()
    {
        const qint64 exp = clock_.nowSeconds() + 3600;
        network_->on("POST", QStringLiteral("/auth/v1/token"),
                     FakeResponse::json(
                         200, sessionJson(fakeJwt(exp, QStringLiteral("first")), QStringLiteral("r1"), exp)));
        runTask(client_->auth().signInWithPassword(QStringLiteral("a@example.com"), QStringLiteral("pw")));
        network_->clearLog();
    }

private Q_SLOTS:
    void init()
    {
        network_ = std::make_unique<FakeNetwork>();
        storage_ = std::make_unique<MemorySessionStorage>();
        makeClient();
    }
    void cleanup()
    {
        client_.reset();
        network_.reset();
    }

    void errorBodies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("hint");

        QTest::newRow("rest")
            << 409
            << QByteArray(
                   R"({"code":"23505","message":"duplicate key value","details":"Key (id)=(x) already exists.","hint":null})")
            << QStringLiteral("23505") << QStringLiteral("duplicate key value")
            << QStringLiteral("Key (id)=(x) already exists.") << QString();
        QTest::newRow("rest raise with hint")
            << 500 << QByteArray(R"({"code":"P0429","message":"too many","details":"wait","hint":"later"})")
            << QStringLiteral("P0429") << QStringLiteral("too many") << QStringLiteral("wait")
            << QStringLiteral("later");
        QTest::newRow("auth msg")
            << 400
            << QByteArray(
                   R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})")
            << QStringLiteral("invalid_credentials") << QStringLiteral("Invalid login credentials")
            << QString() << QString();
        QTest::newRow("older auth")
            << 400 << QByteArray(R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})")
            << QStringLiteral("invalid_grant") << QStringLiteral("Invalid Refresh Token") << QString()
            << QString();
        QTest::newRow("storage")
            << 404 << QByteArray(R"({"statusCode":"404","error":"not_found","message":"Object not found"})")
            << QStringLiteral("not_found") << QStringLiteral("Object not found") << QString() << QString();
        QTest::newRow("bare error") << 401 << QByteArray(R"({"error":"invalid_token"})") << QString()
                                    << QStringLiteral("invalid_token") << QString() << QString();
        QTest::newRow("not json") << 502 << QByteArray("Bad Gateway") << QString()
                                  << QStringLiteral("Bad Gateway") << QString() << QString();
        QTest::newRow("empty") << 503 << QByteArray() << QString() << QStringLiteral("HTTP status 503")
                               << QString() << QString();
    }

    void errorBodies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, details);
        QFETCH(QString, hint);

        const BackendError e = errorFromResponse(HttpResponse { status, {}, body });
        QCOMPARE(e.httpStatus(), status);
        QCOMPARE(e.code(), code);
        QCOMPARE(e.message(), message);
        QCOMPARE(e.details(), details);
        QCOMPARE(e.hint(), hint);
        QCOMPARE(e.kind(), BackendError::Kind::Http);
        QVERIFY(!e.isNetworkFailure());
    }

    void unauthorizedRefreshesOnceAndResends_data()
    {
        QTest::addColumn<int>("secondStatus");
        QTest::newRow("accepted after refresh") << 200;
        QTest::newRow("refused again") << 401;
    }

    void unauthorizedRefreshesOnceAndResends()
    {
        QFETCH(int, secondStatus);
        signIn();
        const QString firstToken = client_->auth().currentSession()->accessToken;
        const qint64 exp = clock_.nowSeconds() + 3600;
        const QString secondToken = fakeJwt(exp, QStringLiteral("second"));
        network_->on("POST", QStringLiteral("/auth/v1/token"),
                     FakeResponse::json(200, sessionJson(secondToken, QStringLiteral("r2"), exp)));
        network_->on("POST", QStringLiteral("/rest/v1/rpc/touch_last_seen"), [&](const FakeRequest &r) {
            if (r.header("Authorization") == "Bearer " + firstToken.toLatin1())
                return FakeResponse::json(
                    401,
                    QJsonObject { { QStringLiteral("code"), QStringLiteral("PGRST301") },
                                  { QStringLiteral("message"), QStringLiteral("JWT expired") } });
            return secondStatus == 200
                ? FakeResponse::raw(200, "null")
                : FakeResponse::json(401,
                                     QJsonObject { { QStringLiteral("message"), QStringLiteral("no") } });
        });

        const HttpResponse response = runTask(client_->sendData(
            HttpRequest { "POST",
                          QUrl(QStringLiteral("https://abcd.supabase.co/rest/v1/rpc/touch_last_seen")),
                          {},
                          "{}" }));

        QCOMPARE(response.status, secondStatus);
        QCOMPARE(network_->count("POST", QStringLiteral("/auth/v1/token")), 1);
        const auto sent = network_->requestsTo("POST", QStringLiteral("/rest/v1/rpc/touch_last_seen"));
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(1).header("Authorization"), "Bearer " + secondToken.toLatin1());
        QCOMPARE(network_->requestsTo("POST", QStringLiteral("/auth/v1/token"))
                     .constFirst()
                     .query(QStringLiteral("grant_type")),
                 QStringLiteral("refresh_token"));
        QCOMPARE(client_->auth().currentSession()->refreshToken, QStringLiteral("r2"));
    }

    void unauthorizedWithoutSessionIsTheAnswer()
    {
        network_->on(
            "GET", QStringLiteral("/rest/v1/foods"),
            FakeResponse::json(401, QJsonObject { { QStringLiteral("message"), QStringLiteral("no") } }));
        try {
            runTask(client_->from(QStringLiteral("foods")).select().rows());
            QFAIL("a 401 must throw");
        } catch (const BackendError &e) {
            QCOMPARE(e.httpStatus(), 401);
        }
        QCOMPARE(network_->requests().size(), 1);
    }

    void noAnswerInTimeIsATimeout()
    {
        makeClient(std::chrono::milliseconds(50));
        network_->on("POST", QStringLiteral("/rest/v1/rpc/slow"), FakeResponse::raw(200, "1").heldBack());
        try {
            runTask(client_->rpc(QStringLiteral("slow")));
            QFAIL("a held answer must time out");
        } catch (const BackendError &e) {
            QCOMPARE(e.kind(), BackendError::Kind::Timeout);
            QCOMPARE(e.httpStatus(), 0);
            QVERIFY(e.isNetworkFailure());
        }
        QCOMPARE(network_->abortedCount(), 1);
    }

    void refusedConnectionIsANetworkFailure()
    {
        // A port that was just free and is closed again: the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QNetworkAccessManager real;
        ClientOptions options { QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)),
                                QStringLiteral("anon-key") };
        SupabaseClient client(options, *storage_, clock_, &real);
        try {
            runTask(client.from(QStringLiteral("foods")).select().rows());
            QFAIL("a refused connection must throw");
        } catch (const BackendError &e) {
            QCOMPARE(e.kind(), BackendError::Kind::Network);
            QCOMPARE(e.networkError(), QNetworkReply::ConnectionRefusedError);
            QCOMPARE(e.httpStatus(), 0);
        }
    }

    // Aborting a controller fails the calls sent with it, in flight or sent later (those never
    // reach the network), and leaves alone every other call, even one to the very same address.
    void abortReachesOnlyItsOwnCalls()
    {
        const QJsonArray rows { QJsonObject { { QStringLiteral("id"), QStringLiteral("f1") } } };
        network_->on("GET", QStringLiteral("/rest/v1/foods"), FakeResponse::json(200, rows).heldBack());
        auto controller = std::make_shared<AbortController>();
        QueryBuilder mine = client_->from(QStringLiteral("foods"));
        mine.select().ilike(QStringLiteral("name"), QStringLiteral("%apple%")).abortWith(controller);
        QueryBuilder other = client_->from(QStringLiteral("foods"));
        other.select().ilike(QStringLiteral("name"), QStringLiteral("%apple%"));
        QCOMPARE(mine.url(), other.url());

        auto aborted = std::make_shared<Outcome>();
        auto untouched = std::make_shared<Outcome>();
        collect(mine, aborted);
        collect(other, untouched);
        QTRY_COMPARE(network_->requests().size(), 2);

        controller->abort();
        QVERIFY(controller->isAborted());
        QCOMPARE(network_->abortedCount(), 1);
        QTRY_VERIFY(aborted->done);
        QCOMPARE(aborted->networkError, QNetworkReply::OperationCanceledError);
        QVERIFY(!untouched->done);
        QCOMPARE(network_->releaseHeld(), 1);
        QTRY_VERIFY(untouched->done);
        QCOMPARE(untouched->rows, rows);

        auto late = std::make_shared<Outcome>();
        collect(mine, late);
        QTRY_VERIFY(late->done);
        QCOMPARE(late->networkError, QNetworkReply::OperationCanceledError);
        QCOMPARE(network_->requests().size(), 2);
    }

    void connectionFailuresKeepQtsReason_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::newRow("host not found") << QNetworkReply::HostNotFoundError;
        QTest::newRow("closed") << QNetworkReply::RemoteHostClosedError;
        QTest::newRow("tls") << QNetworkReply::SslHandshakeFailedError;
    }

    void connectionFailuresKeepQtsReason()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        network_->on("POST", QStringLiteral("/rest/v1/rpc/f"), FakeResponse::failure(error));
        try {
            runTask(client_->rpc(QStringLiteral("f")));
            QFAIL("must throw");
        } catch (const BackendError &e) {
            QCOMPARE(e.kind(), BackendError::Kind::Network);
            QCOMPARE(e.networkError(), error);
        }
    }

    void rpcSendsNamedArgumentsAndAnswersTheResult()
    {
        network_->on("POST", QStringLiteral("/rest/v1/rpc/set_patient_goal"),
                     FakeResponse::raw(200, R"({"ok":true})"));
        const QJsonValue result =
            runTask(client_->rpc(QStringLiteral("set_patient_goal"),
                                 { { QStringLiteral("p_client_id"), QStringLiteral("x") },
                                   { QStringLiteral("p_goal"), QStringLiteral("lose") } }));
        QCOMPARE(result.toObject().value(QStringLiteral("ok")).toBool(), true);
        const FakeRequest &sent = network_->requests().constFirst();
        QCOMPARE(sent.header("Content-Profile"), QByteArray("public"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.jsonObject(),
                 (QJsonObject { { QStringLiteral("p_client_id"), QStringLiteral("x") },
                                { QStringLiteral("p_goal"), QStringLiteral("lose") } }));
    }

    void storageCalls()
    {
        network_->on("POST", QStringLiteral("/storage/v1/object/avatars/u1/avatar.png"),
                     FakeResponse::raw(200, R"({"Key":"avatars/u1/avatar.png","Id":"id-1"})"));
        network_->on("DELETE", QStringLiteral("/storage/v1/object/avatars"),
                     FakeResponse::raw(200, R"([{"name":"u1/avatar.png"},{"name":"u1/avatar.jpg"}])"));

        const StorageObject stored =
            runTask(client_->upload(QStringLiteral("avatars"), QStringLiteral("u1/avatar.png"),
                                    QByteArray("PNG"), QStringLiteral("image/png")));
        QCOMPARE(stored.key, QStringLiteral("avatars/u1/avatar.png"));
        QCOMPARE(stored.id, QStringLiteral("id-1"));
        const FakeRequest &upload = network_->requests().constFirst();
        QCOMPARE(upload.header("x-upsert"), QByteArray("true"));
        QCOMPARE(upload.header("cache-control"), QByteArray("max-age=3600"));
        QCOMPARE(upload.header("content-type"), QByteArray("image/png"));
        QCOMPARE(upload.body, QByteArray("PNG"));

        const QStringList removed = runTask(client_->removeObjects(
            QStringLiteral("avatars"), { QStringLiteral("u1/avatar.png"), QStringLiteral("u1/avatar.jpg") }));
        QCOMPARE(removed, (QStringList { QStringLiteral("u1/avatar.png"), QStringLiteral("u1/avatar.jpg") }));
        QCOMPARE(network_->requests().last().jsonObject().value(QStringLiteral("prefixes")).toArray().size(),
                 2);

        QCOMPARE(client_->publicUrl(QStringLiteral("avatars"), QStringLiteral("u1/avatar.png")).toString(),
                 QStringLiteral("https://abcd.supabase.co/storage/v1/object/public/avatars/u1/avatar.png"));
    }

    void functionErrorsCarryStatusHeadersAndBody()
    {
        network_->on("POST", QStringLiteral("/functions/v1/send-professional-invite"),
                     FakeResponse::raw(429, R"({"reason":"INVITE_SEND_LIMIT","retryAfterSeconds":90})",
                                       { { "Retry-After", "90" } }));
        try {
            runTask(client_->invokeFunction(QStringLiteral("send-professional-invite"),
                                            { { QStringLiteral("inviteId"), QStringLiteral("i") },
                                              { QStringLiteral("locale"), QStringLiteral("es") } }));
            QFAIL("a 429 must throw");
        } catch (const FunctionsHttpError &e) {
            QCOMPARE(e.httpStatus(), 429);
            QCOMPARE(e.header("retry-after"), QByteArray("90"));
            QCOMPARE(e.body().toObject().value(QStringLiteral("reason")).toString(),
                     QStringLiteral("INVITE_SEND_LIMIT"));
            QCOMPARE(e.body().toObject().value(QStringLiteral("retryAfterSeconds")).toInt(), 90);
        }
        QCOMPARE(network_->requests().constFirst().jsonObject().value(QStringLiteral("locale")).toString(),
                 QStringLiteral("es"));
    }
};

QTEST_GUILESS_MAIN(SupabaseClientTest)
#include "tst_supabase_client.moc"
