/*
 * Unit tests for the gateway's self-contained pieces: token signing and checking, the mapping of
 * SQL states to HTTP statuses, the translation of REST query strings into parameterized SQL
 * against a catalog, and redirect checks. The query tests share one small catalog of three tables
 * linked by two foreign keys. They inspect the generated Statement's sql text and its bound
 * params. A rejected query surfaces as an ApiError carrying an HTTP status, and the tests expect
 * 400 or 404 for it.
 */
#include "api_error.h"
#include "gateway_config.h"
#include "jwt.h"
#include "postgrest.h"

#include <QJsonObject>
#include <QTest>

using namespace menvo::gateway;

namespace {

// Three tables with two links: meal_plan_days.meal_plan_id points at meal_plans.id, and
// meal_plans.professional_id points at profiles.id. From meal_plans, one embed therefore reaches
// children and one reaches a parent. The column "order" shares its name with a query keyword.
Catalog planCatalog()
{
    Catalog c;
    c.addTable(QStringLiteral("meal_plans"),
               { QStringLiteral("id"), QStringLiteral("professional_id"), QStringLiteral("name") });
    c.addTable(QStringLiteral("meal_plan_days"),
               { QStringLiteral("id"), QStringLiteral("meal_plan_id"), QStringLiteral("order") });
    c.addTable(QStringLiteral("profiles"), { QStringLiteral("id"), QStringLiteral("full_name") });
    c.addForeignKey({ QStringLiteral("meal_plan_days"), QStringLiteral("meal_plan_id"),
                      QStringLiteral("meal_plans"), QStringLiteral("id") });
    c.addForeignKey({ QStringLiteral("meal_plans"), QStringLiteral("professional_id"),
                      QStringLiteral("profiles"), QStringLiteral("id") });
    return c;
}

// Reads the text as Latin-1, so only the plain ASCII query strings used here fit.
QUrlQuery query(const char *text)
{
    return QUrlQuery(QString::fromLatin1(text));
}

} // namespace

class TestGatewayUnits : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tokens()
    {
        const QByteArray secret = QByteArray(40, 's');
        const QJsonObject claims { { QStringLiteral("sub"), QStringLiteral("u1") },
                                   { QStringLiteral("exp"), 2000 } };
        const QByteArray token = signJwt(claims, secret);
        QCOMPARE(verifyJwt(token, secret, 1999)->value(QStringLiteral("sub")).toString(),
                 QStringLiteral("u1"));
        // Expiry is exclusive: with exp 2000 the token is live at 1999 and already refused at
        // 2000.
        QVERIFY(!verifyJwt(token, secret, 2000)); // expired
        QVERIFY(!verifyJwt(token, QByteArray(40, 't'), 1000)); // another secret
        QByteArray tampered = token;
        // Changes one character a few places into the payload, picking A or B so it always differs
        // from what was there.
        tampered[tampered.indexOf('.') + 3] = tampered[tampered.indexOf('.') + 3] == 'A' ? 'B' : 'A';
        QVERIFY(!verifyJwt(tampered, secret, 1000));
        // Keeps the real payload under a header that claims no algorithm and carries an empty
        // signature, which must not pass.
        const QByteArray unsigned_ =
            QByteArray(R"({"alg":"none"})")
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            + '.' + token.split('.')[1] + '.';
        QVERIFY(!verifyJwt(unsigned_, secret, 1000));
    }

    void statuses_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<int>("status");
        QTest::newRow("unique") << QStringLiteral("23505") << false << 409;
        QTest::newRow("foreign key") << QStringLiteral("23503") << false << 409;
        // The same permission error is 401 for an anonymous caller and 403 for a signed-in one.
        QTest::newRow("denied anon") << QStringLiteral("42501") << true << 401;
        QTest::newRow("denied user") << QStringLiteral("42501") << false << 403;
        QTest::newRow("no table") << QStringLiteral("42P01") << false << 404;
        QTest::newRow("raise") << QStringLiteral("P0001") << false << 400;
        // P0429 and PT429 share their digits but not their outcome: the P0 code falls to 500,
        // while the PT code yields 429.
        QTest::newRow("custom P0") << QStringLiteral("P0429") << false << 500;
        QTest::newRow("PT status") << QStringLiteral("PT429") << false << 429;
        QTest::newRow("connection") << QStringLiteral("08006") << false << 503;
        QTest::newRow("serialization") << QStringLiteral("40001") << false << 500;
        QTest::newRow("auth class") << QStringLiteral("28000") << false << 403;
        QTest::newRow("check") << QStringLiteral("23514") << false << 400;
        QTest::newRow("bad text") << QStringLiteral("22P02") << false << 400;
    }
    void statuses()
    {
        QFETCH(QString, code);
        QFETCH(bool, anonymous);
        QFETCH(int, status);
        QCOMPARE(statusForSqlState(code, anonymous), status);
    }

    void selectWithEmbeddingAndFilters()
    {
        const Catalog c = planCatalog();
        // Embeds get the aliases t1 and t2 in the order they appear, after t0 for the base table;
        // the owner: prefix renames the profiles embed.
        const RestQuery q(
            c, QStringLiteral("meal_plans"),
            query("select=*,meal_plan_days(*),owner:profiles(full_name)&professional_id=eq.u1&id=gt.abc"
                  "&order=id.asc&limit=5000"));
        const Statement s = q.select();
        QVERIFY(s.sql.contains(
            QStringLiteral("FROM public.\"meal_plan_days\" t1 WHERE t1.\"meal_plan_id\" = t0.\"id\"")));
        QVERIFY(s.sql.contains(QStringLiteral("WHERE t2.\"id\" = t0.\"professional_id\") e) AS \"owner\"")));
        // The limit of 5000 is capped at 1000, and an offset of 0 is written even though none was
        // asked for.
        QVERIFY(s.sql.contains(QStringLiteral("ORDER BY t0.\"id\" ASC LIMIT 1000 OFFSET 0")));
        // Filter values are bound as parameters in the order the filters appear.
        QCOMPARE(s.params, (Params { QStringLiteral("u1"), QStringLiteral("abc") }));
    }

    void valuesAreBoundAndIdentifiersChecked_data()
    {
        QTest::addColumn<QString>("queryText");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("quote in a value") << QStringLiteral("name=eq.x'; drop table meal_plans; --") << true;
        QTest::newRow("in list with quotes") << QStringLiteral("id=in.(a,\"b,c\",\"d\\\"e\")") << true;
        QTest::newRow("or with nested and") << QStringLiteral("or=(name.eq.a,and(id.gt.1,id.lt.9))") << true;
        QTest::newRow("unknown column") << QStringLiteral("nope=eq.1") << false;
        QTest::newRow("injected column") << QStringLiteral("name;drop=eq.1") << false;
        QTest::newRow("injected order") << QStringLiteral("order=id;drop table x") << false;
        QTest::newRow("unknown operator") << QStringLiteral("name=sql.1") << false;
        QTest::newRow("is with free text") << QStringLiteral("name=is.1 or 1=1") << false;
        QTest::newRow("unknown embed") << QStringLiteral("select=*,pg_authid(*)") << false;
        QTest::newRow("unbalanced") << QStringLiteral("or=(name.eq.a") << false;
        // A NUL would end the statement inside the alias's quotes.
        QTest::newRow("control character in an alias")
            << QStringLiteral("select=*,na") + QChar(u'\0') + QStringLiteral("me:name") << false;
        // levels counts the or as the first level: nested(1) is or=(id.eq.1) and nested(2) is
        // or=(and(id.eq.1)).
        const auto nested = [](int levels) {
            return QStringLiteral("or=(") + QStringLiteral("and(").repeated(levels - 1)
                + QStringLiteral("id.eq.1") + QStringLiteral(")").repeated(levels);
        };
        QTest::newRow("nesting at the limit") << nested(kDefaultMaxDepth) << true;
        QTest::newRow("nesting past the limit") << nested(kDefaultMaxDepth + 1) << false;
        // Far past the limit, the query must still come back as an ApiError, like any other query
        // that nests too deep.
        QTest::newRow("nesting that would exhaust the stack") << nested(100000) << false;
        QTest::newRow("embedding past the limit")
            << QStringLiteral("select=") + QStringLiteral("meal_plan_days(").repeated(kDefaultMaxDepth)
                + QStringLiteral("*") + QStringLiteral(")").repeated(kDefaultMaxDepth)
            << false;
    }
    void valuesAreBoundAndIdentifiersChecked()
    {
        QFETCH(QString, queryText);
        QFETCH(bool, accepted);
        const Catalog c = planCatalog();
        try {
            const Statement s = RestQuery(c, QStringLiteral("meal_plans"), QUrlQuery(queryText)).select();
            QVERIFY(accepted);
            // No value ever appears in the statement text.
            for (const auto &p : s.params)
                QVERIFY(!p || p->size() < 2 || !s.sql.contains(*p));
        } catch (const ApiError &e) {
            QVERIFY2(!accepted, e.what());
            // Bad input must surface as a client error, 400 or 404, and never as another status.
            QVERIFY(e.status == 400 || e.status == 404);
        }
    }

    // Aliases are the caller's text: a placeholder-looking alias must stay inside its quotes.
    void aliasesStayQuoted()
    {
        const Catalog c = planCatalog();
        const Statement s =
            RestQuery(c, QStringLiteral("meal_plans"),
                      QUrlQuery(QStringLiteral("select=*,P%2F*:meal_plan_days(a%258b:id,%251x:order)")))
                .select();
        QVERIFY2(s.sql.contains(QStringLiteral("t1.\"id\" AS \"a%8b\"")), qPrintable(s.sql));
        QVERIFY2(s.sql.contains(QStringLiteral("t1.\"order\" AS \"%1x\"")), qPrintable(s.sql));
        QVERIFY2(s.sql.contains(QStringLiteral(") e) AS \"P/*\"")), qPrintable(s.sql));
        QCOMPARE(s.sql.count(QStringLiteral("P/*")), 1);
    }

    void redirects_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        // The app's own scheme and plain http to loopback or localhost are accepted. The host must
        // match exactly, user info before @ is refused, and remote https or script schemes are
        // rejected.
        QTest::newRow("app scheme") << QStringLiteral("com.tarnwick.zorvane.menvo.desktop://auth/callback")
                                    << true;
        QTest::newRow("loopback") << QStringLiteral("http://127.0.0.1:3000/callback") << true;
        QTest::newRow("localhost") << QStringLiteral("http://localhost/cb") << true;
        QTest::newRow("look-alike host") << QStringLiteral("http://localhost.evil.example/") << false;
        QTest::newRow("user info") << QStringLiteral("http://127.0.0.1@evil.example/") << false;
        QTest::newRow("remote https") << QStringLiteral("https://evil.example/") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    }
    void redirects()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        // Uses a default-constructed config, so these rows test its built-in allow rules.
        QCOMPARE(GatewayConfig().redirectAllowed(address), allowed);
    }

    void inListBecomesOneArrayParameter()
    {
        const Catalog c = planCatalog();
        const Statement s =
            RestQuery(c, QStringLiteral("meal_plans"), QUrlQuery(QStringLiteral("id=in.(a,\"b,c\")")))
                .select();
        // The whole in-list becomes one array literal bound as a single parameter, and the quoted
        // b,c stays one element.
        QCOMPARE(s.params, (Params { QStringLiteral("{\"a\",\"b,c\"}") }));
        QVERIFY(s.sql.contains(QStringLiteral("t0.\"id\" = ANY($1)")));
    }

    void upsertOnTheConflictTarget()
    {
        const Catalog c = planCatalog();
        const RestQuery q(c, QStringLiteral("meal_plans"), QUrlQuery());
        // With the fourth argument true, a conflict on id updates the other listed columns from
        // EXCLUDED; with false, the row is skipped.
        const Statement merge = q.insert("[]", { QStringLiteral("id"), QStringLiteral("name") },
                                         { QStringLiteral("id") }, true, false);
        QVERIFY(merge.sql.contains(
            QStringLiteral("ON CONFLICT (\"id\") DO UPDATE SET \"name\" = EXCLUDED.\"name\"")));
        const Statement ignore =
            q.insert("[]", { QStringLiteral("id") }, { QStringLiteral("id") }, false, false);
        QVERIFY(ignore.sql.contains(QStringLiteral("ON CONFLICT (\"id\") DO NOTHING")));
        // A column name containing a quote is not in the catalog and must throw rather than reach
        // the SQL.
        QVERIFY_THROWS_EXCEPTION(ApiError,
                                 q.insert("[]", { QStringLiteral("id\"; drop") }, {}, false, false));
    }
};

QTEST_GUILESS_MAIN(TestGatewayUnits)
#include "tst_gateway_units.moc"
