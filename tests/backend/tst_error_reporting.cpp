#include "backend/error_reporting.h"
#include "support/fake_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>
#include <stdexcept>

using namespace menvo::backend;

namespace {

// A reply that answers with a fixed status on the next turn of the event loop.
class CannedReply final : public QNetworkReply
{
public:
    CannedReply(const QNetworkRequest &request, int status, const QByteArray &retryAfter, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::PostOperation);
        if (status > 0)
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        if (!retryAfter.isEmpty())
            setRawHeader(QByteArrayLiteral("Retry-After"), retryAfter);
        if (status == 0)
            setError(ConnectionRefusedError, QStringLiteral("refused"));
        else if (status >= 400)
            setError(status == 429 ? UnknownContentError : InternalServerError, QStringLiteral("failed"));
        open(QIODevice::ReadOnly);
        QMetaObject::invokeMethod(
            this,
            [this] {
                setFinished(true);
                Q_EMIT finished();
            },
            Qt::QueuedConnection);
    }

    void abort() override { }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

// Records every request with its body and answers each with `status`.
class RecordingNetwork final : public QNetworkAccessManager
{
public:
    struct Sent
    {
        QNetworkRequest request;
        QByteArray body;
    };
    QList<Sent> sent;
    int finishedCount = 0;
    int status = 200;
    QByteArray retryAfter;

protected:
    QNetworkReply *createRequest(Operation, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        sent.append({ request, outgoingData ? outgoingData->readAll() : QByteArray() });
        auto *reply = new CannedReply(request, status, retryAfter, this);
        connect(reply, &QNetworkReply::finished, this, [this] { ++finishedCount; });
        return reply;
    }
};

struct Envelope
{
    QJsonObject header;
    QJsonObject itemHeader;
    QByteArray payload;
    QJsonObject event;
};

Envelope parseEnvelope(const QByteArray &bytes)
{
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() != 4 || !lines.last().isEmpty())
        qFatal("an envelope has a header, an item header and a payload, each ending in a newline");
    Envelope e;
    e.header = QJsonDocument::fromJson(lines[0]).object();
    e.itemHeader = QJsonDocument::fromJson(lines[1]).object();
    e.payload = lines[2];
    e.event = QJsonDocument::fromJson(lines[2]).object();
    return e;
}

const QUrl kDsn(QStringLiteral("https://pub123@o7.ingest.example.io/42"));
const QString kJwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwLTEifQ.c2lnbmF0dXJlcGFydA");
const QString kEmail = QStringLiteral("ana.lopez@example.com");

} // namespace

class TestErrorReporting : public QObject
{
    Q_OBJECT

private:
    menvo::test::FakeClock clock;

    ErrorReporter::Options dsnOptions() const
    {
        ErrorReporter::Options options;
        options.endpoint = kDsn;
        return options;
    }

private Q_SLOTS:
    void destination_data()
    {
        QTest::addColumn<QUrl>("endpoint");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QByteArray>("auth");
        const QByteArray client =
            "Sentry sentry_version=7, sentry_client=menvo-desktop/" + menvo::host::Identity::version.toUtf8();
        QTest::newRow("dsn") << kDsn << true
                             << QUrl(QStringLiteral("https://o7.ingest.example.io/api/42/envelope/"))
                             << client + ", sentry_key=pub123";
        QTest::newRow("dsn with secret, port and path")
            << QUrl(QStringLiteral("http://pub:sec@localhost:9000/sentry/7/")) << true
            << QUrl(QStringLiteral("http://localhost:9000/sentry/api/7/envelope/"))
            << client + ", sentry_key=pub, sentry_secret=sec";
        QTest::newRow("plain url") << QUrl(QStringLiteral("https://errors.example.com/ingest?v=1")) << true
                                   << QUrl(QStringLiteral("https://errors.example.com/ingest?v=1"))
                                   << QByteArray();
        QTest::newRow("dsn without project")
            << QUrl(QStringLiteral("https://pub@host.example")) << false << QUrl() << QByteArray();
        QTest::newRow("other scheme")
            << QUrl(QStringLiteral("ftp://pub@host.example/1")) << false << QUrl() << QByteArray();
        QTest::newRow("empty") << QUrl() << false << QUrl() << QByteArray();
    }

    void destination()
    {
        QFETCH(QUrl, endpoint);
        QFETCH(bool, usable);
        QFETCH(QUrl, url);
        QFETCH(QByteArray, auth);
        const auto destination = reportDestination(endpoint);
        QCOMPARE(destination.has_value(), usable);
        if (!usable)
            return;
        QCOMPARE(destination->url, url);
        QCOMPARE(destination->authHeader, auth);
    }

    void eventShape()
    {
        RecordingNetwork network;
        ErrorReporter reporter(dsnOptions(), network, clock);
        QList<QByteArray> envelopes;
        reporter.setTransportForTests([&](QByteArray e) { envelopes.append(e); });

        reporter.setUser(QStringLiteral("3f1c2a9e-8b7d-4c6e-9f10-2a3b4c5d6e7f"));
        reporter.addBreadcrumb({ { QStringLiteral("category"), QStringLiteral("navigation") },
                                 { QStringLiteral("message"), QStringLiteral("/patients") } });
        reporter.captureMessage(QStringLiteral("plan save failed"), { { QStringLiteral("planId"), 12 } });
        reporter.setUser(std::nullopt);
        reporter.captureMessage(QStringLiteral("after sign-out"));

        QCOMPARE(envelopes.size(), 2);
        QCOMPARE(network.sent.size(), 0);
        const Envelope e = parseEnvelope(envelopes[0]);
        QCOMPARE(e.itemHeader.value(u"type").toString(), QStringLiteral("event"));
        QCOMPARE(e.itemHeader.value(u"length").toInteger(), e.payload.size());
        QCOMPARE(e.header.value(u"event_id"), e.event.value(u"event_id"));
        QCOMPARE(e.header.value(u"dsn").toString(), kDsn.toString());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(e.event.value(u"event_id").toString())
                    .hasMatch());

        QCOMPARE(e.event.value(u"environment").toString(), QStringLiteral("production"));
        QCOMPARE(e.event.value(u"release").toString(),
                 QStringLiteral("menvo-desktop@") + menvo::host::Identity::version);
        QCOMPARE(e.event.value(u"platform").toString(), QStringLiteral("native"));
        QCOMPARE(e.event.value(u"tags").toObject(),
                 (QJsonObject { { QStringLiteral("app"), QStringLiteral("menvo") },
                                { QStringLiteral("platform"), QStringLiteral("desktop") } }));
        QCOMPARE(e.event.value(u"user").toObject(),
                 (QJsonObject {
                     { QStringLiteral("id"), QStringLiteral("3f1c2a9e-8b7d-4c6e-9f10-2a3b4c5d6e7f") } }));
        QCOMPARE(QDateTime::fromString(e.event.value(u"timestamp").toString(), Qt::ISODateWithMs),
                 clock.now());
        QCOMPARE(e.event.value(u"contexts")[u"trace"][u"sample_rate"].toDouble(), 0.1);
        QCOMPARE(e.event.value(u"message")[u"formatted"].toString(), QStringLiteral("plan save failed"));
        QCOMPARE(e.event.value(u"extra")[u"planId"].toInt(), 12);
        QCOMPARE(e.event.value(u"breadcrumbs")[u"values"].toArray().size(), 1);

        const Envelope second = parseEnvelope(envelopes[1]);
        QVERIFY(!second.event.contains(u"user"));
        QVERIFY(second.event.value(u"event_id") != e.event.value(u"event_id"));
    }

    void nothingWithoutEndpoint_data()
    {
        QTest::addColumn<QUrl>("endpoint");
        QTest::newRow("none") << QUrl();
        QTest::newRow("unusable") << QUrl(QStringLiteral("ftp://pub@host.example/1"));
    }

    void nothingWithoutEndpoint()
    {
        QFETCH(QUrl, endpoint);
        if (!endpoint.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^\\[errors\\] .*reporting is off")));
        RecordingNetwork network;
        ErrorReporter::Options options;
        options.endpoint = endpoint;
        ErrorReporter reporter(options, network, clock);
        int transported = 0;
        reporter.setTransportForTests([&](QByteArray) { ++transported; });

        QVERIFY(!reporter.enabled());
        reporter.setUser(QStringLiteral("p-1"));
        reporter.addBreadcrumb({ { QStringLiteral("message"), QStringLiteral("x") } });
        reporter.captureException(std::runtime_error("boom"));
        reporter.captureException(std::make_exception_ptr(std::logic_error("bug")));
        reporter.captureMessage(QStringLiteral("hello"));

        QCOMPARE(transported, 0);
        QCOMPARE(network.sent.size(), 0);
        QVERIFY(reporter.breadcrumbs().isEmpty());
    }

    void postedExceptionCarriesNoSecrets()
    {
        RecordingNetwork network;
        ErrorReporter reporter(dsnOptions(), network, clock);
        reporter.addBreadcrumb(
            { { QStringLiteral("category"), QStringLiteral("fetch") },
              { QStringLiteral("data"),
                QJsonObject {
                    { QStringLiteral("url"), QStringLiteral("https://h.example/x?apikey=qs-secret-77") },
                    { QStringLiteral("requestBody"), QStringLiteral("pw-in-body") } } } });
        reporter.captureException(
            std::runtime_error(
                QStringLiteral("refresh for %1 failed with token %2").arg(kEmail, kJwt).toStdString()),
            { { QStringLiteral("headers"),
                QJsonObject { { QStringLiteral("X-Debug"), QStringLiteral("Bearer opaque-value-1") } } } });

        QCOMPARE(network.sent.size(), 1);
        const auto &[request, body] = network.sent.first();
        QCOMPARE(request.url(), QUrl(QStringLiteral("https://o7.ingest.example.io/api/42/envelope/")));
        QCOMPARE(request.rawHeader("X-Sentry-Auth"), reportDestination(kDsn)->authHeader);
        QCOMPARE(request.header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("application/x-sentry-envelope"));

        for (const QString &secret : { kJwt, kEmail, QStringLiteral("opaque-value-1"),
                                       QStringLiteral("pw-in-body"), QStringLiteral("qs-secret-77") })
            QVERIFY2(!body.contains(secret.toUtf8()), qPrintable(secret));

        const QJsonObject exception = parseEnvelope(body).event.value(u"exception")[u"values"][0].toObject();
        QCOMPARE(exception.value(u"type").toString(), QStringLiteral("std::runtime_error"));
        QCOMPARE(exception.value(u"value").toString(),
                 QStringLiteral("refresh for [redacted] failed with token [redacted]"));
    }

    void failedSendIsLoggedOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("server error")
            << 500 << QStringLiteral("[errors] sending an error report failed: HTTP 500");
        QTest::newRow("unreachable")
            << 0 << QStringLiteral("[errors] sending an error report failed: ConnectionRefusedError");
    }

    void failedSendIsLoggedOnce()
    {
        QFETCH(int, status);
        QFETCH(QString, logLine);
        RecordingNetwork network;
        network.status = status;
        ErrorReporter reporter(dsnOptions(), network, clock);

        QTest::ignoreMessage(QtWarningMsg, qPrintable(logLine));
        reporter.captureException(std::runtime_error("boom"));
        QTRY_COMPARE(network.finishedCount, 1);
        QCoreApplication::processEvents();
        QCOMPARE(network.sent.size(), 1);
    }

    void rateLimitPausesReporting()
    {
        RecordingNetwork network;
        network.status = 429;
        network.retryAfter = "120";
        ErrorReporter reporter(dsnOptions(), network, clock);

        QTest::ignoreMessage(QtWarningMsg,
                             "[errors] error reports paused for 120 s: the service is rate limiting");
        reporter.captureMessage(QStringLiteral("first"));
        QTRY_COMPARE(network.finishedCount, 1);

        network.status = 200;
        clock.advanceSeconds(119);
        reporter.captureMessage(QStringLiteral("during the pause"));
        QCOMPARE(network.sent.size(), 1);

        clock.advanceSeconds(2);
        reporter.captureMessage(QStringLiteral("after the pause"));
        QCOMPARE(network.sent.size(), 2);
        QTRY_COMPARE(network.finishedCount, 2);
    }

    void breadcrumbsKeepTheLastHundred()
    {
        RecordingNetwork network;
        ErrorReporter reporter(dsnOptions(), network, clock);
        const int added = ErrorReporter::kBreadcrumbLimit + 5;
        for (int i = 0; i < added; ++i)
            reporter.addBreadcrumb({ { QStringLiteral("message"), QStringLiteral("crumb %1").arg(i) } });

        const auto crumbs = reporter.breadcrumbs();
        QCOMPARE(crumbs.size(), ErrorReporter::kBreadcrumbLimit);
        QCOMPARE(crumbs.first().value(u"message").toString(), QStringLiteral("crumb 5"));
        QCOMPARE(crumbs.last().value(u"message").toString(), QStringLiteral("crumb %1").arg(added - 1));
        QCOMPARE(QDateTime::fromString(crumbs.last().value(u"timestamp").toString(), Qt::ISODateWithMs),
                 clock.now());
    }
};

QTEST_GUILESS_MAIN(TestErrorReporting)
#include "tst_error_reporting.moc"
