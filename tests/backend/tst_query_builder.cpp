// The REST query builder against the requests the official client sends (captured from
// supabase-js), through a fake network so what reaches the wire is checked too.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "support/fake_clock.h"
#include "support/fake_network.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <functional>

using namespace menvo;
using namespace menvo::backend;
using test::FakeNetwork;
using test::FakeResponse;
using test::runTask;

using Build = std::function<QueryBuilder(SupabaseClient &)>;
Q_DECLARE_METATYPE(Build)

namespace {

const QUrl kProject(QStringLiteral("https://abcd.supabase.co"));

QJsonArray mealRows()
{
    return { QJsonObject { { QStringLiteral("id"), QStringLiteral("m1") },
                           { QStringLiteral("name"), QStringLiteral("Lunch") },
                           { QStringLiteral("kcal"), 640 } } };
}

QStringList headerLines(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QStringList lines;
    for (const auto &[name, value] : headers)
        lines.append(QString::fromLatin1(name.toLower() + ": " + value));
    lines.sort();
    return lines;
}

QJsonValue json(const QByteArray &body)
{
    return body.isEmpty() ? QJsonValue() : QJsonDocument::fromJson('[' + body + ']').array().at(0);
}

} // namespace

class QueryBuilderTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeNetwork> network_;
    std::unique_ptr<MemorySessionStorage> storage_;
    test::FakeClock clock_;
    std::unique_ptr<SupabaseClient> client_;

private Q_SLOTS:
    void init()
    {
        network_ = std::make_unique<FakeNetwork>();
        network_->setFallback([](const test::FakeRequest &r) {
            return r.method == "GET" ? FakeResponse::json(200, QJsonArray()) : FakeResponse::empty(201);
        });
        storage_ = std::make_unique<MemorySessionStorage>();
        client_ = std::make_unique<SupabaseClient>(ClientOptions { kProject, QStringLiteral("anon-key") },
                                                   *storage_, clock_, network_.get());
    }
    void cleanup()
    {
        client_.reset();
        network_.reset();
    }

    void requestsMatchTheOfficialClient_data()
    {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("pathAndQuery");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QByteArray>("body");

        const QStringList read { QStringLiteral("accept-profile: public") };
        const QStringList write { QStringLiteral("content-profile: public"),
                                  QStringLiteral("content-type: application/json") };

        QTest::newRow("embedded plan tree, keyset page")
            << Build([](SupabaseClient &c) {
                   return c.from(QStringLiteral("meal_plans"))
                       .select(QStringLiteral("*, meal_plan_days(*, meals(*, meal_items(*)))"))
                       .eq(QStringLiteral("professional_id"), QStringLiteral("u1"))
                       .gt(QStringLiteral("id"), QStringLiteral("abc"))
                       .order(QStringLiteral("id"))
                       .limit(200);
               })
            << QByteArray("GET")
            << QByteArray(
                   "/rest/v1/meal_plans?select=*%2Cmeal_plan_days%28*%2Cmeals%28*%2Cmeal_items%28*%29%29%29"
                   "&professional_id=eq.u1&id=gt.abc&order=id.asc&limit=200")
            << read << QByteArray();
        QTest::newRow("or filter")
            << Build([](SupabaseClient &c) {
                   return c.from(QStringLiteral("foods"))
                       .select()
                       .orFilter(QStringLiteral("is_public.eq.true,created_by.eq.u1"));
               })
            << QByteArray("GET")
            << QByteArray("/rest/v1/foods?select=*&or=%28is_public.eq.true%2Ccreated_by.eq.u1%29") << read
            << QByteArray();
        QTest::newRow("in list") << Build([](SupabaseClient &c) {
            return c.from(QStringLiteral("anthropometry"))
                .select()
                .in(QStringLiteral("client_id"), { QStringLiteral("a"), QStringLiteral("b") });
        }) << QByteArray("GET") << QByteArray("/rest/v1/anthropometry?select=*&client_id=in.%28a%2Cb%29")
                                 << read << QByteArray();
        QTest::newRow("ilike with wildcards")
            << Build([](SupabaseClient &c) {
                   return c.from(QStringLiteral("foods"))
                       .select()
                       .ilike(QStringLiteral("name_en"), QStringLiteral("%app%"))
                       .order(QStringLiteral("name"))
                       .limit(50);
               })
            << QByteArray("GET")
            << QByteArray("/rest/v1/foods?select=*&name_en=ilike.%25app%25&order=name.asc&limit=50") << read
            << QByteArray();
        QTest::newRow("one profile") << Build([](SupabaseClient &c) {
            return c.from(QStringLiteral("profiles")).select().eq(QStringLiteral("id"), QStringLiteral("u1"));
        }) << QByteArray("GET") << QByteArray("/rest/v1/profiles?select=*&id=eq.u1")
                                     << read << QByteArray();
        QTest::newRow("upsert on id")
            << Build([](SupabaseClient &c) {
                   return c.from(QStringLiteral("meals"))
                       .upsert(mealRows(), QStringLiteral("id"), false,
                               { QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("kcal") });
               })
            << QByteArray("POST")
            << QByteArray("/rest/v1/meals?on_conflict=id&columns=%22id%22%2C%22name%22%2C%22kcal%22")
            << (write + QStringList { QStringLiteral("prefer: resolution=merge-duplicates") })
            << QByteArray(R"([{"id":"m1","name":"Lunch","kcal":640}])");
        QTest::newRow("update by id") << Build([](SupabaseClient &c) {
            return c.from(QStringLiteral("profiles"))
                .update(QJsonObject { { QStringLiteral("full_name"), QStringLiteral("Ana") } })
                .eq(QStringLiteral("id"), QStringLiteral("u1"));
        }) << QByteArray("PATCH") << QByteArray("/rest/v1/profiles?id=eq.u1")
                                      << write << QByteArray(R"({"full_name":"Ana"})");
        QTest::newRow("delete by id") << Build([](SupabaseClient &c) {
            return c.from(QStringLiteral("meal_plans"))
                .remove()
                .eq(QStringLiteral("id"), QStringLiteral("p1"));
        }) << QByteArray("DELETE") << QByteArray("/rest/v1/meal_plans?id=eq.p1")
                                      << write << QByteArray();

        // Beyond the captures: quoting inside in.(…), reserved characters in values, the other
        // operators, and the write options.
        QTest::newRow("in values quoted and escaped")
            << Build([](SupabaseClient &c) {
                   return c.from(QStringLiteral("foods"))
                       .select()
                       .in(QStringLiteral("name"),
                           { QStringLiteral("a,b"), QStringLiteral("say \"hi\""), QStringLiteral("plain"),
                             QStringLiteral("x y"), QStringLiteral("back\\slash"), QStringLiteral("(p)") });
               })
            << QByteArray("GET")
            << QByteArray(
                   "/rest/v1/foods?select=*&name=in.%28%22a%2Cb%22%2C%22say%20%5C%22hi%5C%22%22%2Cplain%2C"
                   "%22x%20y%22%2C%22back%5C%5Cslash%22%2C%22%28p%29%22%29")
            << read << QByteArray();
        QTest::newRow("reserved characters in a value") << Build([](SupabaseClient &c) {
            return c.from(QStringLiteral("foods"))
                .select()
                .eq(QStringLiteral("name"), QStringLiteral("a&b+c,d%e=f"));
        }) << QByteArray("GET") << QByteArray("/rest/v1/foods?select=*&name=eq.a%26b%2Bc%2Cd%25e%3Df")
                                                        << read << QByteArray();
        QTest::newRow("operators, orders, offset")
            << Build([](SupabaseClient &c) {
                   return c.from(QStringLiteral("notifications"))
                       .select(QStringLiteral("id,kind"))
                       .neq(QStringLiteral("a"), 1)
                       .gte(QStringLiteral("b"), 2.5)
                       .lt(QStringLiteral("c"), true)
                       .lte(QStringLiteral("d"), QStringLiteral("z"))
                       .like(QStringLiteral("e"), QStringLiteral("*x*"))
                       .is(QStringLiteral("read_at"), QStringLiteral("null"))
                       .notFilter(QStringLiteral("kind"), QStringLiteral("eq"), QStringLiteral("x"))
                       .order(QStringLiteral("created_at"), false, false)
                       .order(QStringLiteral("id"), true, true)
                       .offset(10)
                       .limit(5);
               })
            << QByteArray("GET")
            << QByteArray(
                   "/rest/v1/notifications?select=id%2Ckind&a=neq.1&b=gte.2.5&c=lt.true&d=lte.z&e=like.*x*"
                   "&read_at=is.null&kind=not.eq.x&order=created_at.desc.nullslast%2Cid.asc.nullsfirst&"
                   "offset=10&limit=5")
            << read << QByteArray();
        QTest::newRow("upsert ignoring duplicates, returning rows, columns computed")
            << Build([](SupabaseClient &c) {
                   return c.from(QStringLiteral("meals"))
                       .upsert(mealRows(), QStringLiteral("id"), true)
                       .returning();
               })
            << QByteArray("POST")
            << QByteArray("/rest/v1/meals?on_conflict=id&columns=%22id%22%2C%22kcal%22%2C%22name%22&select=*")
            << (write
                + QStringList { QStringLiteral(
                    "prefer: resolution=ignore-duplicates,return=representation") })
            << QByteArray(R"([{"id":"m1","name":"Lunch","kcal":640}])");
        QTest::newRow("insert") << Build([](SupabaseClient &c) {
            return c.from(QStringLiteral("meals")).insert(mealRows());
        }) << QByteArray("POST") << QByteArray("/rest/v1/meals?columns=%22id%22%2C%22kcal%22%2C%22name%22")
                                << write << QByteArray(R"([{"id":"m1","name":"Lunch","kcal":640}])");
    }

    void requestsMatchTheOfficialClient()
    {
        QFETCH(Build, build);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, pathAndQuery);
        QFETCH(QStringList, headers);
        QFETCH(QByteArray, body);
        headers.sort();

        const QueryBuilder builder = build(*client_);
        QCOMPARE(builder.method(), method);
        QCOMPARE(builder.url().toEncoded(), QByteArray("https://abcd.supabase.co") + pathAndQuery);
        QCOMPARE(headerLines(builder.headers()), headers);
        QCOMPARE(json(builder.body()), json(body));

        // What reaches the network is the same request, with the key and the bearer added.
        runTask(builder.execute());
        QCOMPARE(network_->requests().size(), 1);
        const test::FakeRequest &sent = network_->requests().constFirst();
        QCOMPARE(sent.method, method);
        QCOMPARE(sent.url.toEncoded(), QByteArray("https://abcd.supabase.co") + pathAndQuery);
        QCOMPARE(json(sent.body), json(body));
        QCOMPARE(sent.header("apikey"), QByteArray("anon-key"));
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer anon-key"));
        QCOMPARE(sent.header("X-Client-Info"), QByteArray("menvo-desktop/0.1.3"));
        for (const QString &line : std::as_const(headers)) {
            const qsizetype colon = line.indexOf(QLatin1String(": "));
            QCOMPARE(QString::fromLatin1(sent.header(line.left(colon).toLatin1())), line.mid(colon + 2));
        }
    }

    void answerShapes_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("maybeSingleFails");

        QTest::newRow("no row") << QByteArray("[]") << 0 << false;
        QTest::newRow("one row") << QByteArray(R"([{"id":"u1"}])") << 1 << false;
        QTest::newRow("two rows") << QByteArray(R"([{"id":"u1"},{"id":"u2"}])") << 2 << true;
    }

    void answerShapes()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, rows);
        QFETCH(bool, maybeSingleFails);
        network_->on("GET", QStringLiteral("/rest/v1/profiles"), FakeResponse::raw(200, answer));
        const QueryBuilder query =
            client_->from(QStringLiteral("profiles")).select().eq(QStringLiteral("id"), QStringLiteral("u1"));

        QCOMPARE(runTask(query.rows()).size(), rows);
        if (maybeSingleFails) {
            try {
                runTask(query.maybeSingle());
                QFAIL("more than one row must fail");
            } catch (const BackendError &e) {
                QCOMPARE(e.httpStatus(), 406);
                QCOMPARE(e.code(), QStringLiteral("PGRST116"));
            }
        } else {
            const auto row = runTask(query.maybeSingle());
            QCOMPARE(row.has_value(), rows == 1);
            if (row)
                QCOMPARE(row->value(QStringLiteral("id")).toString(), QStringLiteral("u1"));
        }
        // maybeSingle reads an array; only single() asks the server for one object.
        QVERIFY(!network_->requests().last().hasHeader("Accept")
                || network_->requests().last().header("Accept") != "application/vnd.pgrst.object+json");
    }

    void singleAsksForOneObject()
    {
        network_->on("GET", QStringLiteral("/rest/v1/profiles"), FakeResponse::raw(200, R"({"id":"u1"})"));
        const QJsonObject row = runTask(client_->from(QStringLiteral("profiles"))
                                            .select()
                                            .eq(QStringLiteral("id"), QStringLiteral("u1"))
                                            .single());
        QCOMPARE(row.value(QStringLiteral("id")).toString(), QStringLiteral("u1"));
        QCOMPARE(network_->requests().last().header("Accept"),
                 QByteArray("application/vnd.pgrst.object+json"));
    }

    void errorAnswersThrowTheServersError()
    {
        network_->on(
            "PATCH", QStringLiteral("/rest/v1/profiles"),
            FakeResponse::raw(
                403,
                R"({"code":"42501","message":"new row violates row-level security policy","details":null,"hint":null})"));
        try {
            runTask(client_->from(QStringLiteral("profiles"))
                        .update(QJsonObject { { QStringLiteral("role"), QStringLiteral("x") } })
                        .execute());
            QFAIL("a 403 must throw");
        } catch (const BackendError &e) {
            QCOMPARE(e.httpStatus(), 403);
            QCOMPARE(e.code(), QStringLiteral("42501"));
            QCOMPARE(e.kind(), BackendError::Kind::Http);
        }
    }

    void terminalCallsOutliveTheirBuilder()
    {
        network_->on("GET", QStringLiteral("/rest/v1/foods"),
                     FakeResponse::raw(200, R"([{"id":"f1"}])").heldBack());
        QCoro::Task<QJsonArray> pending = [this] {
            QueryBuilder local = client_->from(QStringLiteral("foods"))
                                     .select()
                                     .eq(QStringLiteral("id"), QStringLiteral("f1"));
            return local.rows();
        }();
        QTRY_COMPARE(network_->requests().size(), 1);
        network_->releaseHeld();
        QCOMPARE(runTask(std::move(pending)).size(), 1);
        QCOMPARE(network_->requests().constFirst().url.query(QUrl::FullyEncoded),
                 QStringLiteral("select=*&id=eq.f1"));
    }
};

QTEST_GUILESS_MAIN(QueryBuilderTest)
#include "tst_query_builder.moc"
