/*
 * Checks that Opener lets only a fixed set of URL schemes through to its launcher and turns
 * everything else into a ServiceError. Each Opener here is built around a lambda launcher, so the
 * outcome of openUrl can be seen without opening anything on the desktop.
 */
#include "host/errors.h"
#include "host/opener.h"

#include <QTest>

using namespace menvo::host;

class TestOpener : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void schemes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << QStringLiteral("https://example.org/path?q=1") << true;
        QTest::newRow("http") << QStringLiteral("http://localhost:54321/") << true;
        QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.org") << true;
        QTest::newRow("tel") << QStringLiteral("tel:+390612345678") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://example.org") << false;
        QTest::newRow("custom scheme")
            << QStringLiteral("com.tarnwick.zorvane.menvo.desktop://auth/callback") << false;
        QTest::newRow("no scheme") << QStringLiteral("example.org") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("bare prefix") << QStringLiteral("https:example.org") << false;
    }
    void schemes()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QStringList launched;
        Opener opener([&](const QUrl &url) {
            launched << url.toString();
            return true;
        });
        // isAllowed and openUrl are held to the same expected flag, so the static check and the
        // throwing path must agree for every row. Each refusal carries the service name "opener".
        QCOMPARE(Opener::isAllowed(address), allowed);
        bool threw = false;
        try {
            opener.openUrl(address);
        } catch (const ServiceError &e) {
            threw = true;
            QCOMPARE(e.service(), QStringLiteral("opener"));
        }
        QCOMPARE(threw, !allowed);
        // A refused address never reaches the system handler.
        QCOMPARE(launched.size(), allowed ? 1 : 0);
    }

    void launcherFailureIsReported()
    {
        // A launcher that reports false turns an allowed address into a ServiceError as well.
        Opener opener([](const QUrl &) { return false; });
        QVERIFY_THROWS_EXCEPTION(ServiceError, opener.openUrl(QStringLiteral("https://example.org")));
    }
};

QTEST_GUILESS_MAIN(TestOpener)
#include "tst_opener.moc"
