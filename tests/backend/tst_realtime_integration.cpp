/*
 * Runs the realtime client against a real local backend. It signs up a fresh account through the
 * auth HTTP API and subscribes that user's channel with the returned token. It then checks that
 * notifications produced through SQL arrive as broadcasts. The gateway is restarted mid-test to
 * show that the client reports an error, rejoins and keeps delivering. Waits use long timeouts
 * because every step crosses real services.
 */
#include "backend/realtime.h"
#include "support/test_backend.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using menvo::backend::ChannelStatus;
using menvo::backend::RealtimeClient;
using menvo::test::TestBackend;

namespace {

struct SignedUp
{
    QString userId;
    QString accessToken;
};

// A fresh nutritionist account through the auth API; the local backend confirms it at once and
// answers with a session.
SignedUp signUp(const TestBackend &backend)
{
    // A random email and password on each call keep accounts from clashing between runs.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(backend.url().toString() + QStringLiteral("/auth/v1/signup")));
    request.setRawHeader("apikey", backend.anonKey().toUtf8());
    request.setRawHeader("Authorization", "Bearer " + backend.anonKey().toUtf8());
    request.setRawHeader("Content-Type", "application/json;charset=UTF-8");
    request.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
    request.setRawHeader("X-Client-Info", "menvo-desktop/0.1.3");
    const QString email =
        QStringLiteral("rt-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QJsonObject body { { QStringLiteral("email"), email },
                             { QStringLiteral("password"), QUuid::createUuid().toString(QUuid::Id128) },
                             { QStringLiteral("data"),
                               QJsonObject { { QStringLiteral("role"), QStringLiteral("nutritionist") },
                                             { QStringLiteral("full_name"), QStringLiteral("Rita Time") } } },
                             { QStringLiteral("gotrue_meta_security"), QJsonObject() } };
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // QSignalSpy::wait runs a local event loop for up to 30 seconds. Failures throw, because a
    // helper that returns a value cannot use QVERIFY.
    if (!finished.wait(30000))
        throw std::runtime_error("sign-up did not answer");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject session = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    if (status != 200)
        throw std::runtime_error("sign-up failed with status " + std::to_string(status));
    // Missing fields come back as empty strings, which the test then rejects with QVERIFY.
    return { session.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString(),
             session.value(QStringLiteral("access_token")).toString() };
}

} // namespace

class TestRealtimeIntegration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notificationsReachThePrivateChannelAcrossAGatewayRestart();
};

void TestRealtimeIntegration::notificationsReachThePrivateChannelAcrossAGatewayRestart()
{
    const TestBackend backend = TestBackend::fromFixture();
    const SignedUp user = signUp(backend);
    QVERIFY(!user.userId.isEmpty());
    QVERIFY(!user.accessToken.isEmpty());

    RealtimeClient client(backend.url(), backend.anonKey());
    client.setAuth(user.accessToken);
    QStringList statuses;
    QList<QJsonObject> notifications;
    // No private flag is given, so the channel uses the client's default kind, and the user's
    // access token is sent with the join.
    client.channel(QStringLiteral("user:") + user.userId)
        ->onBroadcast(QStringLiteral("notification"), [&](const QJsonObject &p) { notifications.append(p); })
        .subscribe([&](ChannelStatus status, const QString &) {
            statuses.append(menvo::backend::channelStatusName(status));
        });
    QTRY_COMPARE_WITH_TIMEOUT(statuses, QStringList { QStringLiteral("SUBSCRIBED") }, 15000);

    // The producer function the backend's triggers use; it announces the new row.
    const auto produce = [&](const QString &patientName) {
        // Returns the id of the row just created, looked up by profile and patient name. Each call
        // therefore needs a distinct name to find only its own row.
        backend.sql(QStringLiteral("select private.notify('%1'::uuid, 'patient_accepted_invite', "
                                   "jsonb_build_object('patientName', '%2'), null)")
                        .arg(user.userId, patientName));
        return backend.sql(QStringLiteral("select id from public.notifications where profile_id = '%1' "
                                          "and data->>'patientName' = '%2'")
                               .arg(user.userId, patientName));
    };
    const QString firstId = produce(QStringLiteral("Ada"));
    // The delivered id must equal the id of the stored row, so the broadcast describes that exact
    // row.
    QTRY_COMPARE_WITH_TIMEOUT(notifications.size(), 1, 15000);
    QCOMPARE(notifications.at(0).value(QStringLiteral("id")).toString(), firstId);
    QCOMPARE(notifications.at(0).value(QStringLiteral("type")).toString(),
             QStringLiteral("patient_accepted_invite"));
    QCOMPARE(notifications.at(0)
                 .value(QStringLiteral("data"))
                 .toObject()
                 .value(QStringLiteral("patientName"))
                 .toString(),
             QStringLiteral("Ada"));

    // After the restart, statuses must reach a second SUBSCRIBED with a CHANNEL_ERROR between. The
    // 60 second wait leaves time for the gateway to return and for the client's retries.
    backend.restartGateway();
    QTRY_VERIFY_WITH_TIMEOUT(statuses.count(QStringLiteral("SUBSCRIBED")) == 2, 60000);
    QCOMPARE(statuses.first(), QStringLiteral("SUBSCRIBED"));
    QVERIFY(statuses.contains(QStringLiteral("CHANNEL_ERROR")));
    QCOMPARE(statuses.last(), QStringLiteral("SUBSCRIBED"));

    // A notification produced after the rejoin must arrive on the same listener, which shows
    // delivery continues across the restart.
    const QString secondId = produce(QStringLiteral("Bruno"));
    QTRY_COMPARE_WITH_TIMEOUT(notifications.size(), 2, 15000);
    QCOMPARE(notifications.at(1).value(QStringLiteral("id")).toString(), secondId);
}

QTEST_GUILESS_MAIN(TestRealtimeIntegration)
#include "tst_realtime_integration.moc"
