// The log reaches the error reporter by category: failures of the areas where nothing is expected
// to fail (database, sign-in, host, error boundary) become events; every other line, and warnings
// of any area, only breadcrumbs. The tag of each line comes from its category.

#include "app/log_file.h"
#include "app/log_policy.h"
#include "backend/error_reporting.h"
#include "host/log.h"
#include "support/fake_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using namespace menvo;

namespace {

// The messages of the events in the envelopes sent, and the breadcrumbs of the last one.
struct Sent
{
    QStringList events;
    QStringList lastBreadcrumbs;
};

Sent read(const QList<QByteArray> &envelopes)
{
    Sent sent;
    for (const QByteArray &envelope : envelopes) {
        const QJsonObject event = QJsonDocument::fromJson(envelope.split('\n').value(2)).object();
        sent.events << event.value(u"message")[u"formatted"].toString();
        sent.lastBreadcrumbs.clear();
        for (const QJsonValue &crumb : event.value(u"breadcrumbs")[u"values"].toArray())
            sent.lastBreadcrumbs << crumb[u"message"].toString();
    }
    return sent;
}

} // namespace

class TstLogPolicy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void selectsByCategory_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<bool>("critical");
        QTest::addColumn<bool>("event");
        QTest::newRow("database failure") << "db" << true << true;
        QTest::newRow("sign-in failure") << "auth" << true << true;
        QTest::newRow("host failure") << "host" << true << true;
        QTest::newRow("boundary failure") << "ErrorBoundary" << true << true;
        QTest::newRow("sync failure") << "sync" << true << false;
        QTest::newRow("screen failure") << "mealPlans" << true << false;
        QTest::newRow("database warning") << "db" << false << false;
    }
    void selectsByCategory()
    {
        QFETCH(QString, area);
        QFETCH(bool, critical);
        QFETCH(bool, event);
        const QHash<QString, const QLoggingCategory *> areas {
            { QStringLiteral("db"), &log::db() },
            { QStringLiteral("auth"), &log::auth() },
            { QStringLiteral("host"), &log::host() },
            { QStringLiteral("ErrorBoundary"), &log::errorBoundary() },
            { QStringLiteral("sync"), &log::sync() },
            { QStringLiteral("mealPlans"), &log::mealPlans() },
        };
        const QLoggingCategory &category = *areas.value(area);
        QCOMPARE(log::tag(category), area);

        QTemporaryDir dir;
        app::installLogFile(dir.filePath(QStringLiteral("menvo.log")));
        test::FakeClock clock;
        QNetworkAccessManager network;
        backend::ErrorReporter::Options options;
        options.endpoint = QUrl(QStringLiteral("https://pub123@o7.ingest.example.io/42"));
        backend::ErrorReporter reporter(options, network, clock);
        QList<QByteArray> envelopes;
        reporter.setTransportForTests([&](QByteArray envelope) { envelopes.append(envelope); });
        app::reportLogTo(reporter);

        const QString line = QLatin1Char('[') + area + QStringLiteral("] reading the list failed: disk gone");
        if (critical) {
            QTest::ignoreMessage(QtCriticalMsg, qPrintable(line));
            log::error(category, QStringLiteral("reading the list failed:"), QStringLiteral("disk gone"));
        } else {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(line));
            log::warning(category, QStringLiteral("reading the list failed: disk gone"));
        }
        // A marker event after it: what came before is either an event or one of its breadcrumbs.
        QTest::ignoreMessage(QtCriticalMsg, "[host] marker: now");
        log::error(log::host(), QStringLiteral("marker:"), QStringLiteral("now"));
        QTRY_VERIFY(read(envelopes).events.contains(QStringLiteral("[host] marker: now")));
        const Sent sent = read(envelopes);
        QCOMPARE(sent.events.contains(line), event);
        QCOMPARE(sent.lastBreadcrumbs.contains(line), !event);
        app::stopReportingLog();
    }
};

QTEST_MAIN(TstLogPolicy)
#include "tst_log_policy.moc"
