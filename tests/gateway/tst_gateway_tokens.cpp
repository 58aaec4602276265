// Which tokens the gateway takes: a token must say when it expires, and the Authorization
// header's scheme is read without regard to case.

#include "jwt.h"

#include <QJsonObject>
#include <QTest>

using namespace menvo::gateway;

// Data-driven Qt tests: each _data slot builds rows that QTest feeds one at a time to the slot
// with the same name minus the suffix.
class TestGatewayTokens : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row signs its claims and checks them at a fixed time of 1500, so an exp of 2000 is live
    // and 1000 is past. The exp must be a JSON number: given as text or null, it fails just like a
    // missing one.
    void expiry_data()
    {
        QTest::addColumn<QJsonObject>("claims");
        QTest::addColumn<bool>("accepted");
        const QString role = QStringLiteral("role"), exp = QStringLiteral("exp");
        QTest::newRow("live") << QJsonObject { { role, QStringLiteral("anon") }, { exp, 2000 } } << true;
        QTest::newRow("expired") << QJsonObject { { role, QStringLiteral("anon") }, { exp, 1000 } } << false;
        QTest::newRow("no expiry") << QJsonObject { { role, QStringLiteral("service_role") } } << false;
        QTest::newRow("expiry as text")
            << QJsonObject { { role, QStringLiteral("anon") }, { exp, QStringLiteral("2000") } } << false;
        QTest::newRow("null expiry") << QJsonObject { { role, QStringLiteral("anon") },
                                                      { exp, QJsonValue::Null } }
                                     << false;
        // Past any whole number of seconds a qint64 holds: still a live token, read without overflow.
        QTest::newRow("expiry beyond 64 bits")
            << QJsonObject { { role, QStringLiteral("anon") }, { exp, 1e300 } } << true;
        QTest::newRow("expiry far in the past")
            << QJsonObject { { role, QStringLiteral("anon") }, { exp, -1e300 } } << false;
    }
    void expiry()
    {
        QFETCH(QJsonObject, claims);
        QFETCH(bool, accepted);
        const QByteArray secret(40, 's');
        // The same 40-byte secret signs and verifies, so the signature always matches and only the
        // claims decide the outcome.
        QCOMPARE(verifyJwt(signJwt(claims, secret), secret, 1500).has_value(), accepted);
    }

    // The scheme must be the whole first word, so "Bearerx" is refused. Leading, trailing and
    // repeated spaces are dropped, and a scheme with nothing after it yields no token.
    void bearer_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("canonical") << QByteArray("Bearer abc.def.ghi") << QByteArray("abc.def.ghi");
        QTest::newRow("lower case") << QByteArray("bearer abc") << QByteArray("abc");
        QTest::newRow("upper case") << QByteArray("BEARER abc") << QByteArray("abc");
        QTest::newRow("extra spaces") << QByteArray("  Bearer   abc  ") << QByteArray("abc");
        QTest::newRow("another scheme") << QByteArray("Basic abc") << QByteArray();
        QTest::newRow("a longer name") << QByteArray("Bearerx abc") << QByteArray();
        QTest::newRow("no token") << QByteArray("Bearer ") << QByteArray();
        QTest::newRow("no scheme") << QByteArray("abc") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void bearer()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, token);
        const auto found = bearerToken(header);
        QCOMPARE(found.value_or(QByteArray()), token);
        // An empty expected token means no value at all, so "Bearer " must give an empty optional,
        // not an empty array.
        QCOMPARE(found.has_value(), !token.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGatewayTokens)
#include "tst_gateway_tokens.moc"
