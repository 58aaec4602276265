// The pull over a fake backend: the requests of each step, which local rows a read proves
// deleted (and which it never may), and the fence of a sign-out.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "support/fake_connectivity.h"
#include "support/fake_network.h"
#include "support/fake_sign_in.h"
#include "support/temp_database.h"
#include "sync/pull.h"
#include "sync/row_failures.h"
#include "sync/sync_service.h"

#include <QRegularExpression>
#include <QTest>

using namespace menvo;
using menvo::test::FakeNetwork;
using menvo::test::FakeRequest;
using menvo::test::FakeResponse;
using menvo::test::runTask;
using menvo::test::TempDatabase;

namespace {

// The professional every test acts as: local rows default to it, and the server rows built by
// link() also carry "u1", so they fall inside the pull's filter on professional_id, which is
// checked below as "eq.u1".
const QString kUser = QStringLiteral("u1");
// Each table the Rig answers with an empty array when it is built, so a test overrides only the
// tables it cares about and the rest read as empty.
const QStringList kTables = { QStringLiteral("profiles"),
                              QStringLiteral("professional_clients"),
                              QStringLiteral("meal_plans"),
                              QStringLiteral("anthropometry"),
                              QStringLiteral("anthropometry_readings"),
                              QStringLiteral("food_logs"),
                              QStringLiteral("water_logs"),
                              QStringLiteral("foods") };

// Turns a test's body string into a fake reply. The exact text "500" stands for a server error
// with a PostgREST-style code and message; any other text is sent unchanged as a 200 JSON body, so
// "[]" means an empty read.
FakeResponse answer(const QString &body)
{
    // The comparison is exact, so a body such as "[500]" is still served as JSON with status 200.
    if (body == QLatin1String("500"))
        return FakeResponse::json(
            500,
            QJsonObject { { QStringLiteral("code"), QStringLiteral("XX000") },
                          { QStringLiteral("message"), QStringLiteral("server exploded") } });
    // The raw reply keeps the body byte for byte, so hand-written JSON, including nested plan
    // trees, reaches the pull as written.
    return FakeResponse::raw(200, body.toUtf8(), { { "Content-Type", "application/json" } });
}

// Builds one server row for professional_clients. The professional is always u1 and the service
// always nutrition, which are the two filters the pull sends for links.
QString link(const QString &id, const QString &client, const QString &status)
{
    // arg() fills %1, %2 and %3 in order with the id, the client and the status.
    return QStringLiteral("{\"id\":\"%1\",\"professional_id\":\"u1\",\"client_id\":\"%2\",\"status\":\"%3\","
                          "\"service_type\":\"nutrition\",\"invited_at\":\"2024-01-01T00:00:00Z\"}")
        .arg(id, client, status);
}

// Builds a minimal patient row. `more` is spliced in right after client_id, so it must start with
// a comma: row("a3", "c2", ",\"measured_at\":...") gives
// {"id":"a3","client_id":"c2","measured_at":...}.
QString row(const QString &id, const QString &client, const QString &more = {})
{
    return QStringLiteral("{\"id\":\"%1\",\"client_id\":\"%2\"%3}").arg(id, client, more);
}

// Joins rows that are already JSON text; an empty list gives "[]".
QString array(const QStringList &rows)
{
    return QLatin1Char('[') + rows.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Local rows: "<table> <id> <client or parent> [pending|deleted|pending+deleted] [professional] [service]".
QString localLink(const QString &id, const QString &client, const QString &state = {},
                  const QString &professional = kUser, const QString &service = QStringLiteral("nutrition"))
{
    // The flags are read from substrings of state, so "pending+deleted" sets both pending_sync 1
    // and deleted_at 9, and an empty state leaves a clean, live link. synced_at is fixed at 5 and
    // invited_at at 1.
    return QStringLiteral(
               "INSERT INTO professional_clients (id, professional_id, client_id, service_type, invited_at, "
               "synced_at, pending_sync, deleted_at) VALUES ('%1', '%2', '%3', '%4', 1, 5, %5, %6)")
        .arg(id, professional, client, service,
             state.contains(QLatin1String("pending")) ? QStringLiteral("1") : QStringLiteral("0"),
             state.contains(QLatin1String("deleted")) ? QStringLiteral("9") : QStringLiteral("NULL"));
}

// Only the exact state "pending" sets pending_sync, and no deleted_at is written, so a local
// measurement is either clean or pending.
QString localMeasurement(const QString &id, const QString &client, const QString &state = {})
{
    return QStringLiteral("INSERT INTO anthropometry (id, client_id, measured_at, synced_at, pending_sync) "
                          "VALUES ('%1', '%2', 1, 5, %3)")
        .arg(id, client, state == QLatin1String("pending") ? QStringLiteral("1") : QStringLiteral("0"));
}

// Only the exact state "deleted" is recognized, making a tombstone with deleted_at 9. pending_sync
// is always 0, so a water row is either clean or a clean tombstone.
QString localWater(const QString &id, const QString &client, const QString &state = {})
{
    return QStringLiteral(
               "INSERT INTO water_logs (id, client_id, amount_ml, logged_at, synced_at, pending_sync, "
               "deleted_at) VALUES ('%1', '%2', 250, 1, 5, 0, %3)")
        .arg(id, client, state == QLatin1String("deleted") ? QStringLiteral("9") : QStringLiteral("NULL"));
}

// The owner defaults to kUser; a plan of another professional, such as u2, is outside what the
// pull reads and must survive its prune.
QString localPlan(const QString &id, const QString &professional = kUser)
{
    return QStringLiteral(
               "INSERT INTO meal_plans (id, professional_id, name, created_at, updated_at, synced_at, "
               "pending_sync) VALUES ('%1', '%2', 'Plan', 1, 1, 5, 0)")
        .arg(id, professional);
}

// A day under the given plan; only the exact state "pending" marks it as not yet pushed.
QString localDay(const QString &id, const QString &plan, const QString &state = {})
{
    return QStringLiteral("INSERT INTO meal_plan_days (id, meal_plan_id, day_name, synced_at, pending_sync) "
                          "VALUES ('%1', '%2', 'Mon', 5, %3)")
        .arg(id, plan, state == QLatin1String("pending") ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace

// Every test builds its own Rig, so no database, fake answer or recorded request carries over from
// one test or data row to the next.
class TestPull : public QObject
{
    Q_OBJECT

    struct Rig
    {
        // Supplies both the local database and the clock that the client and the pull share.
        TempDatabase db;
        // Handed to the client as its network, so every request the pull makes is answered here
        // and recorded for the checks below.
        FakeNetwork network;
        backend::MemorySessionStorage storage;
        // Built in the constructor body once storage, db and network exist. Being declared after
        // them, the pull and then the client are destroyed before the objects they refer to.
        std::unique_ptr<backend::SupabaseClient> client;
        std::unique_ptr<sync::Pull> pull;

        Rig()
        {
            // The base URL and key are placeholders for the fake network; what the tests see are
            // the request paths, such as /rest/v1/<table>.
            client = std::make_unique<backend::SupabaseClient>(
                backend::ClientOptions { QUrl(QStringLiteral("http://backend.test")),
                                         QStringLiteral("anon") },
                storage, db.clock, &network);
            // The pull reads through the client and writes into the same local database the tests
            // then query.
            pull = std::make_unique<sync::Pull>(*client, db.local(), db.clock);
            // Default empty answers; prune() and the other tests call serve() again for a table
            // and rely on the later answer taking its place.
            for (const QString &table : kTables)
                serve(table, QStringLiteral("[]"));
        }
        // Answers every GET to /rest/v1/<table> with answer(body), so "500" serves an error there.
        void serve(const QString &table, const QString &body)
        {
            network.on("GET", QStringLiteral("/rest/v1/") + table, answer(body));
        }
        // Answers the failure of a pull that could not read everything (what it read is merged).
        std::optional<QString> run(std::function<bool()> fenced = [] { return false; })
        {
            // A PullReadError means some read failed while the rest was still merged; it becomes
            // the returned message. Any other exception leaves run() and fails the test.
            try {
                runTask(pull->run(kUser, std::move(fenced)));
            } catch (const sync::PullReadError &e) {
                // what() is the pull's message, for example "could not read anthropometry from the
                // server".
                return QString::fromUtf8(e.what());
            }
            // No value means every read succeeded.
            return std::nullopt;
        }
        // Only the GET requests to that table, in the order they were recorded, so at(1) is the
        // second page.
        QList<FakeRequest> requests(const QString &table) const
        {
            return network.requestsTo("GET", QStringLiteral("/rest/v1/") + table);
        }
    };

private Q_SLOTS:
    // Each row seeds local rows and server answers, runs one pull, then lists which ids are left.
    void prune_data()
    {
        // SQL inserts built by the local* helpers and run before the pull.
        QTest::addColumn<QStringList>("local");
        // The first word is the table and the rest is its body, split at the first space; "500"
        // makes that read fail.
        QTest::addColumn<QStringList>("server"); // "<table> <body>"
        // Ids left in professional_clients, anthropometry, water_logs, meal_plans and
        // meal_plan_days, sorted as text because prune() lists them ORDER BY 1.
        QTest::addColumn<QStringList>("remaining");
        // A pattern containing "failed" is expected as a critical message and also means the pull
        // must report a failure; any other pattern is expected as an info message.
        QTest::addColumn<QString>("logged"); // a line the pull must log (pattern), or empty

        // Only l1, clean and owned by u1 with service nutrition, goes. l2 (pending) and l3
        // (pending+deleted) stay, and so do l4 (professional u2) and l5 (service training), which
        // lie outside the read.
        QTest::newRow("complete empty link read removes clean links")
            << QStringList { localLink(QStringLiteral("l1"), QStringLiteral("c1")),
                             localLink(QStringLiteral("l2"), QStringLiteral("c2"), QStringLiteral("pending")),
                             localLink(QStringLiteral("l3"), QStringLiteral("c3"),
                                       QStringLiteral("pending+deleted")),
                             localLink(QStringLiteral("l4"), QStringLiteral("c1"), {}, QStringLiteral("u2")),
                             localLink(QStringLiteral("l5"), QStringLiteral("c1"), {}, kUser,
                                       QStringLiteral("training")) }
            << QStringList { QStringLiteral("professional_clients []") }
            << QStringList { QStringLiteral("l2"), QStringLiteral("l3"), QStringLiteral("l4"),
                             QStringLiteral("l5") }
            << QString();
        // The link read fails, so absence proves nothing: the clean l1 stays and the pull reports
        // a failure.
        QTest::newRow("failed link read removes nothing")
            << QStringList { localLink(QStringLiteral("l1"), QStringLiteral("c1")) }
            << QStringList { QStringLiteral("professional_clients 500") }
            << QStringList { QStringLiteral("l1") }
            << QStringLiteral("^\\[sync\\] pull professional_clients failed: ");
        // c1's link comes back active but the anthropometry read stays at its default "[]"; the
        // empty chunk is logged and the clean a1 is kept rather than pruned.
        QTest::newRow("empty measurement read removes nothing")
            << QStringList { localLink(QStringLiteral("l1"), QStringLiteral("c1")),
                             localMeasurement(QStringLiteral("a1"), QStringLiteral("c1")) }
            << QStringList { QStringLiteral("professional_clients ")
                             + array({ link(QStringLiteral("l1"), QStringLiteral("c1"),
                                            QStringLiteral("active")) }) }
            << QStringList { QStringLiteral("a1"), QStringLiteral("l1") }
            << QStringLiteral("^\\[sync\\] anthropometry chunk 1/1: empty payload; skipping prune");
        // c1's link is inactive, so a1 stays though the server did not send it. c2 is active: its
        // clean a2 is missing from the read and goes, the pending a4 stays, a3 arrives. Neither
        // link is local, so l1 and l2 arrive.
        QTest::newRow("an inactive patient's measurements stay")
            << QStringList { localMeasurement(QStringLiteral("a1"), QStringLiteral("c1")),
                             localMeasurement(QStringLiteral("a2"), QStringLiteral("c2")),
                             localMeasurement(QStringLiteral("a4"), QStringLiteral("c2"),
                                              QStringLiteral("pending")) }
            << QStringList { QStringLiteral("professional_clients ")
                                 + array({ link(QStringLiteral("l1"), QStringLiteral("c1"),
                                                QStringLiteral("inactive")),
                                           link(QStringLiteral("l2"), QStringLiteral("c2"),
                                                QStringLiteral("active")) }),
                             QStringLiteral("anthropometry ")
                                 + array(
                                     { row(QStringLiteral("a3"), QStringLiteral("c2"),
                                           QStringLiteral(",\"measured_at\":\"2024-01-01T00:00:00Z\"")) }) }
            << QStringList { QStringLiteral("a1"), QStringLiteral("a3"), QStringLiteral("a4"),
                             QStringLiteral("l1"), QStringLiteral("l2") }
            << QString();
        // l1 is gone from the server while c1 reappears under the new link l9: c1's clean a1 and
        // w1 go, while its pending a2 and its tombstone w2 stay. c2 keeps l2 and a3.
        QTest::newRow("a link removed and made again starts its patient from nothing")
            << QStringList { localLink(QStringLiteral("l1"), QStringLiteral("c1")),
                             localMeasurement(QStringLiteral("a1"), QStringLiteral("c1")),
                             localMeasurement(QStringLiteral("a2"), QStringLiteral("c1"),
                                              QStringLiteral("pending")),
                             localWater(QStringLiteral("w1"), QStringLiteral("c1")),
                             localWater(QStringLiteral("w2"), QStringLiteral("c1"),
                                        QStringLiteral("deleted")),
                             localLink(QStringLiteral("l2"), QStringLiteral("c2")),
                             localMeasurement(QStringLiteral("a3"), QStringLiteral("c2")) }
            << QStringList { QStringLiteral("professional_clients ")
                             + array(
                                 { link(QStringLiteral("l2"), QStringLiteral("c2"), QStringLiteral("active")),
                                   link(QStringLiteral("l9"), QStringLiteral("c1"),
                                        QStringLiteral("active")) }) }
            << QStringList { QStringLiteral("a2"), QStringLiteral("a3"), QStringLiteral("l2"),
                             QStringLiteral("l9"), QStringLiteral("w2") }
            << QString();
        // c2's only anthropometry chunk fails, so its clean a2 is kept, the log names chunk 1/1,
        // and the pull reports the failure.
        QTest::newRow("failed measurement read removes nothing")
            << QStringList { localMeasurement(QStringLiteral("a2"), QStringLiteral("c2")) }
            << QStringList { QStringLiteral("professional_clients ")
                                 + array({ link(QStringLiteral("l2"), QStringLiteral("c2"),
                                                QStringLiteral("active")) }),
                             QStringLiteral("anthropometry 500") }
            << QStringList { QStringLiteral("a2"), QStringLiteral("l2") }
            << QStringLiteral("^\\[sync\\] pull anthropometry chunk 1/1 failed: ");
        // w1 is clean and missing from c2's water read, so it goes; the tombstone w2 stays
        // although the server never sends it; w3 arrives.
        QTest::newRow("a patient's water tombstone is never pruned")
            << QStringList { localWater(QStringLiteral("w1"), QStringLiteral("c2")),
                             localWater(QStringLiteral("w2"), QStringLiteral("c2"),
                                        QStringLiteral("deleted")) }
            << QStringList { QStringLiteral("professional_clients ")
                                 + array({ link(QStringLiteral("l2"), QStringLiteral("c2"),
                                                QStringLiteral("active")) }),
                             QStringLiteral("water_logs ")
                                 + array({ row(
                                     QStringLiteral("w3"), QStringLiteral("c2"),
                                     QStringLiteral(
                                         ",\"amount_ml\":100,\"logged_at\":\"2024-01-01T00:00:00Z\"")) }) }
            << QStringList { QStringLiteral("l2"), QStringLiteral("w2"), QStringLiteral("w3") } << QString();
        // The server keeps p1 with only d1. p2 is missing, so it goes together with its pending
        // d4. Under p1 the clean d2 goes, the pending d3 stays, and p3 belongs to u2, so it stays.
        QTest::newRow("plan trees: missing plans go with their subtree, missing clean days go")
            << QStringList { localPlan(QStringLiteral("p1")),
                             localDay(QStringLiteral("d1"), QStringLiteral("p1")),
                             localDay(QStringLiteral("d2"), QStringLiteral("p1")),
                             localDay(QStringLiteral("d3"), QStringLiteral("p1"), QStringLiteral("pending")),
                             localPlan(QStringLiteral("p2")),
                             localDay(QStringLiteral("d4"), QStringLiteral("p2"), QStringLiteral("pending")),
                             localPlan(QStringLiteral("p3"), QStringLiteral("u2")) }
            << QStringList { QStringLiteral(
                   "meal_plans [{\"id\":\"p1\",\"professional_id\":\"u1\",\"name\":\"Plan\","
                   "\"meal_plan_days\":[{\"id\":\"d1\",\"meal_plan_id\":\"p1\",\"day_name\":\"Mon\","
                   "\"meals\":[]}]}]") }
            << QStringList { QStringLiteral("d1"), QStringLiteral("d3"), QStringLiteral("p1"),
                             QStringLiteral("p3") }
            << QString();
        // The plan read fails, so neither the plan nor its day is pruned.
        QTest::newRow("failed plan read removes nothing")
            << QStringList { localPlan(QStringLiteral("p1")),
                             localDay(QStringLiteral("d1"), QStringLiteral("p1")) }
            << QStringList { QStringLiteral("meal_plans 500") }
            << QStringList { QStringLiteral("d1"), QStringLiteral("p1") }
            << QStringLiteral("^\\[sync\\] pull meal_plans failed: ");
    }

    void prune()
    {
        QFETCH(QStringList, local);
        QFETCH(QStringList, server);
        QFETCH(QStringList, remaining);
        QFETCH(QString, logged);

        // A fresh rig per data row; its constructor has already served every table as empty.
        Rig rig;
        // The schema must exist before the local rows are inserted.
        QVERIFY(rig.db.initialize());
        for (const QString &sql : local)
            rig.db.exec(sql);
        // Serving after the constructor's defaults is what lets a row's answer override the empty
        // one.
        for (const QString &entry : server) {
            // Splitting at the first space keeps any spaces in the body: "professional_clients []"
            // serves "[]" for professional_clients.
            const qsizetype space = entry.indexOf(QLatin1Char(' '));
            rig.serve(entry.left(space), entry.mid(space + 1));
        }
        // An empty pattern expects no message at all.
        if (!logged.isEmpty()) {
            const QRegularExpression pattern(logged);
            // ignoreMessage also fails the test if the expected message never arrives, so each
            // pattern is checked as well as silenced.
            QTest::ignoreMessage(logged.contains(QLatin1String("failed")) ? QtCriticalMsg : QtInfoMsg,
                                 pattern);
        }
        // A read that failed fails the pull, after the rest is merged.
        const std::optional<QString> failure = rig.run();
        // A pull must report a failure exactly when the expected line is a failure.
        QCOMPARE(failure.has_value(), logged.contains(QLatin1String("failed")));

        // The ids of all five tables in one sorted list, so one comparison checks what each prune
        // kept across them.
        QStringList ids;
        for (const QVariantList &r :
             rig.db
                 .select(QStringLiteral(
                     "SELECT id FROM professional_clients UNION ALL SELECT id FROM anthropometry UNION ALL "
                     "SELECT id FROM water_logs UNION ALL SELECT id FROM meal_plans UNION ALL "
                     "SELECT id FROM meal_plan_days ORDER BY 1"))
                 .values)
            ids << r.first().toString();
        QCOMPARE(ids, remaining);
    }

    // A session's repeated readings come with each patient's measurements; a server without
    // their table still pulls everything else, and the log says so once.
    void sessionReadings_data()
    {
        // Whether the server answers the readings table or replies 404 with 42P01 as if it had
        // none.
        QTest::addColumn<bool>("serverHasTable");
        QTest::newRow("server with the table") << true;
        QTest::newRow("older server") << false;
    }
    void sessionReadings()
    {
        QFETCH(bool, serverHasTable);
        Rig rig;
        QVERIFY(rig.db.initialize());
        // One active link, so c1 is the only patient and the readings read is scoped to it.
        rig.serve(QStringLiteral("professional_clients"),
                  array({ link(QStringLiteral("l1"), QStringLiteral("c1"), QStringLiteral("active")) }));
        // The measurement m1 that the reading r1 belongs to.
        rig.serve(QStringLiteral("anthropometry"),
                  array({ row(QStringLiteral("m1"), QStringLiteral("c1"),
                              QStringLiteral(",\"measured_at\":\"2026-03-01T09:00:00Z\"")) }));
        if (serverHasTable) {
            // reading_3 is null so the check below can see a null kept as null rather than turned
            // into zero.
            rig.serve(QStringLiteral("anthropometry_readings"),
                      QStringLiteral(
                          "[{\"id\":\"r1\",\"anthropometry_id\":\"m1\",\"client_id\":\"c1\","
                          "\"measured_by\":\"u1\",\"site\":\"triceps_mm\",\"reading_1\":10,"
                          "\"reading_2\":10.4,\"reading_3\":null,\"created_at\":\"2026-03-01T09:00:00Z\","
                          "\"updated_at\":\"2026-03-01T09:00:00Z\",\"change_xid\":7}]"));
        } else {
            // Replaces the default empty answer for this table with a 404 carrying the code 42P01.
            rig.network.on("GET", QStringLiteral("/rest/v1/anthropometry_readings"), [](const FakeRequest &) {
                return FakeResponse::json(
                    404,
                    QJsonObject { { QStringLiteral("code"), QStringLiteral("42P01") },
                                  { QStringLiteral("message"), QStringLiteral("relation does not exist") } });
            });
            // The missing table must be logged as a warning; the test fails if it is not.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral(
                                     "no anthropometry_readings table; sessions are read without")));
        }
        // A missing readings table does not fail the pull.
        QCOMPARE(rig.run(), std::nullopt);
        // The measurements are still pulled without their readings.
        QCOMPARE(rig.db.scalar(QStringLiteral("SELECT count(*) FROM anthropometry")).toInt(), 1);
        const db::Rows readings =
            rig.db.select(QStringLiteral("SELECT anthropometry_id, site, reading_1, reading_2, reading_3, "
                                         "pending_sync FROM anthropometry_readings"));
        if (!serverHasTable) {
            QCOMPARE(readings.size(), 0);
            // From here any warning mentioning the table fails the test, so a second pull proves
            // the warning comes once.
            QTest::failOnWarning(QRegularExpression(QStringLiteral("anthropometry_readings")));
            QCOMPARE(rig.run(), std::nullopt); // said once
            return;
        }
        // With the table, exactly the one server reading is stored locally.
        QCOMPARE(readings.size(), 1);
        const QVariantList read = readings.values.first();
        QCOMPARE(read.at(0).toString(), QStringLiteral("m1"));
        QCOMPARE(read.at(1).toString(), QStringLiteral("triceps_mm"));
        QCOMPARE(read.at(2).toDouble(), 10.0);
        QCOMPARE(read.at(3).toDouble(), 10.4);
        // reading_3 arrived as null and stays null in the local row.
        QVERIFY(read.at(4).isNull());
        // A pulled row has nothing to push, so it is stored with pending_sync 0.
        QCOMPARE(read.at(5).toInt(), 0);
        // The readings are read once, scoped to the patients of the links: here only c1.
        const QList<FakeRequest> reads = rig.requests(QStringLiteral("anthropometry_readings"));
        QCOMPARE(reads.size(), 1);
        QCOMPARE(reads.first().query(QStringLiteral("client_id")), QStringLiteral("in.(c1)"));
    }

    // Links in pages of 1000 by id, patients in chunks of 100, plans in pages of 200 with their
    // trees, foods once; chunks are named in the log.
    void readsEachScopeInPagesAndChunks()
    {
        // 1001 active patients: enough for a second link page and an eleventh patient chunk.
        Rig rig;
        QVERIFY(rig.db.initialize());
        // Keyset paging: the first request has no id filter and gets a full page of 1000; the one
        // after l0999 gets l1000; any other id filter gets an empty page.
        rig.network.on(
            "GET", QStringLiteral("/rest/v1/professional_clients"), [](const FakeRequest &request) {
                QStringList rows;
                if (request.query(QStringLiteral("id")).isEmpty()) {
                    // Ids are zero-padded to four digits so text order matches number order, and
                    // "l1000" still sorts after "l0999".
                    for (int i = 0; i < 1000; ++i)
                        rows << link(QStringLiteral("l%1").arg(i, 4, 10, QLatin1Char('0')),
                                     QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0')),
                                     QStringLiteral("active"));
                } else if (request.query(QStringLiteral("id")) == QLatin1String("gt.l0999")) {
                    rows << link(QStringLiteral("l1000"), QStringLiteral("c1000"), QStringLiteral("active"));
                }
                return answer(array(rows));
            });
        // Only the chunk holding c1000 fails. With 100 patients per chunk, 1001 patients make 11
        // chunks, and c1000 is alone in the last.
        rig.network.on("GET", QStringLiteral("/rest/v1/anthropometry"), [](const FakeRequest &request) {
            return answer(request.query(QStringLiteral("client_id")).contains(QLatin1String("c1000"))
                              ? QStringLiteral("500")
                              : QStringLiteral("[]"));
        });
        // Chunks are counted from 1, so the failing one is logged as 11/11.
        QTest::ignoreMessage(
            QtCriticalMsg,
            QRegularExpression(QStringLiteral("^\\[sync\\] pull anthropometry chunk 11/11 failed: ")));
        // The failure names the table whose chunk could not be read, while every other read is
        // still merged.
        QCOMPARE(rig.run(), QStringLiteral("could not read anthropometry from the server"));

        const QList<FakeRequest> links = rig.requests(QStringLiteral("professional_clients"));
        // The full first page makes the pull ask again after its last id; the second page holds a
        // single row, which ends the paging.
        QCOMPARE(links.size(), 2);
        for (const FakeRequest &request : links) {
            QCOMPARE(request.query(QStringLiteral("professional_id")), QStringLiteral("eq.u1"));
            QCOMPARE(request.query(QStringLiteral("service_type")), QStringLiteral("eq.nutrition"));
            QCOMPARE(request.query(QStringLiteral("order")), QStringLiteral("id.asc"));
            QCOMPARE(request.query(QStringLiteral("limit")), QStringLiteral("1000"));
        }
        QCOMPARE(links.at(1).query(QStringLiteral("id")), QStringLiteral("gt.l0999"));
        // Both pages are stored: 1000 + 1 links.
        QCOMPARE(rig.db.scalar(QStringLiteral("SELECT COUNT(*) FROM professional_clients")).toInt(), 1001);

        // One read of the user's own profile, filtered by eq.u1, plus one profile read per patient
        // chunk: 1 + 11.
        QCOMPARE(rig.requests(QStringLiteral("profiles")).size(), 1 + 11);
        QCOMPARE(rig.requests(QStringLiteral("profiles")).first().query(QStringLiteral("id")),
                 QStringLiteral("eq.u1"));
        // The three per-patient tables are each read in the same 11 chunks.
        for (const QString &table :
             { QStringLiteral("anthropometry"), QStringLiteral("food_logs"), QStringLiteral("water_logs") }) {
            const QList<FakeRequest> chunks = rig.requests(table);
            QCOMPARE(chunks.size(), 11);
            const QString first = chunks.first().query(QStringLiteral("client_id"));
            QVERIFY(first.startsWith(QLatin1String("in.(c0000,c0001,")));
            // 100 ids in an in.(...) list are separated by 99 commas.
            QCOMPARE(first.count(QLatin1Char(',')), 99);
            QCOMPARE(chunks.last().query(QStringLiteral("client_id")), QStringLiteral("in.(c1000)"));
            QCOMPARE(chunks.first().query(QStringLiteral("limit")), QStringLiteral("1000"));
        }

        // One plan request: the default empty answer is shorter than the limit of 200, so no
        // second page is asked for.
        const QList<FakeRequest> plans = rig.requests(QStringLiteral("meal_plans"));
        QCOMPARE(plans.size(), 1);
        // Each plan comes with its days, their meals and their meal items in the same read.
        QCOMPARE(plans.first().query(QStringLiteral("select")),
                 QStringLiteral("*,meal_plan_days(*,meals(*,meal_items(*)))"));
        QCOMPARE(plans.first().query(QStringLiteral("limit")), QStringLiteral("200"));
        QCOMPARE(plans.first().query(QStringLiteral("professional_id")), QStringLiteral("eq.u1"));

        // Foods are read once: the public ones and the user's own, limit 500 and no order.
        const QList<FakeRequest> foods = rig.requests(QStringLiteral("foods"));
        QCOMPARE(foods.size(), 1);
        QCOMPARE(foods.first().query(QStringLiteral("or")),
                 QStringLiteral("(is_public.eq.true,created_by.eq.u1)"));
        QCOMPARE(foods.first().query(QStringLiteral("limit")), QStringLiteral("500"));
        QVERIFY(foods.first().query(QStringLiteral("order")).isEmpty());
    }

    void fenceStopsBeforeTheNextWrite_data()
    {
        // How many times the fence may answer "go on" before it answers "stop".
        QTest::addColumn<int>("writesAllowed");
        QTest::addColumn<int>("profiles");
        QTest::addColumn<int>("links");
        QTest::addColumn<int>("requests"); // the first asks for the change feed (this server has none)
        // With no write allowed, the only requests are the change feed and the own profile, and
        // nothing is stored.
        QTest::newRow("fenced from the start") << 0 << 0 << 0 << 2;
        // The profile is written, the links are read, and the fence stops their write.
        QTest::newRow("after the own profile") << 1 << 1 << 0 << 3;
        // The links are written; the check before the link prune stops the pull, with no further
        // request.
        QTest::newRow("after the links") << 2 << 1 << 1 << 3;
        // The prune runs as well, and the check before the next write stops the pull before it
        // reads anything more.
        QTest::newRow("after the link prune") << 3 << 1 << 1 << 3;
    }

    void fenceStopsBeforeTheNextWrite()
    {
        QFETCH(int, writesAllowed);
        QFETCH(int, profiles);
        QFETCH(int, links);
        QFETCH(int, requests);

        Rig rig;
        QVERIFY(rig.db.initialize());
        rig.serve(QStringLiteral("profiles"),
                  QStringLiteral("[{\"id\":\"u1\",\"email\":\"n@example.com\",\"role\":\"nutritionist\"}]"));
        rig.serve(QStringLiteral("professional_clients"),
                  array({ link(QStringLiteral("l1"), QStringLiteral("c1"), QStringLiteral("active")) }));
        int asked = 0;
        // The fence counts its calls: with writesAllowed 1, the first call answers false and the
        // profile is written, the second answers true and the links are not.
        rig.run([&asked, writesAllowed] { return ++asked > writesAllowed; });

        QCOMPARE(rig.db.scalar(QStringLiteral("SELECT COUNT(*) FROM profiles")).toInt(), profiles);
        QCOMPARE(rig.db.scalar(QStringLiteral("SELECT COUNT(*) FROM professional_clients")).toInt(), links);
        QCOMPARE(rig.network.requests().size(), requests);
        // The pull asks once past its allowance and then stops, asking no more.
        QCOMPARE(asked, writesAllowed + 1);
    }

    // A pull still running when its cycle's deadline passed goes on alone; once the next cycle
    // has started it is fenced, so its late answer (here: no links at all) prunes nothing the
    // next cycle read. Without a next cycle the same late answer is applied.
    void aPullPastItsDeadlineIsFencedByTheNextCycle_data()
    {
        // Whether a second cycle starts before the first cycle's held-back answer arrives.
        QTest::addColumn<bool>("nextCycle");
        // Links left once that late answer arrives: l0 survives only when the next cycle fenced
        // the late pull.
        QTest::addColumn<int>("linksLeft");
        QTest::newRow("the next cycle started") << true << 1;
        QTest::newRow("no next cycle") << false << 0;
    }

    void aPullPastItsDeadlineIsFencedByTheNextCycle()
    {
        QFETCH(bool, nextCycle);
        QFETCH(int, linksLeft);

        Rig rig;
        QVERIFY(rig.db.initialize());
        // A clean local link that an empty link read would prune.
        rig.db.exec(localLink(QStringLiteral("l0"), QStringLiteral("c0")));
        // Answers for sign-in and the user lookup, so the client holds a session before the
        // service starts.
        rig.network.on(
            "POST", QStringLiteral("/auth/v1/token"),
            FakeResponse::json(200, test::passwordSessionAnswer(kUser, QStringLiteral("n@example.com"))));
        rig.network.on("GET", QStringLiteral("/auth/v1/user"),
                       FakeResponse::json(200, QJsonObject { { QStringLiteral("id"), kUser } }));
        // The first cycle's link read hangs and finally answers "none"; later cycles see l0.
        int linkReads = 0;
        rig.network.on(
            "GET", QStringLiteral("/rest/v1/professional_clients"), [&linkReads](const FakeRequest &) {
                // The first read's reply is held back until releaseHeld(); later reads answer at
                // once with l0.
                return ++linkReads == 1 ? answer(QStringLiteral("[]")).heldBack()
                                        : answer(array({ link(QStringLiteral("l0"), QStringLiteral("c0"),
                                                              QStringLiteral("active")) }));
            });
        runTask(rig.client->auth().signInWithPassword(QStringLiteral("n@example.com"), QStringLiteral("pw")));
        test::FakeConnectivity connectivity;
        sync::RowFailureList failures;
        // A 300 ms deadline per cycle, so the held-back read makes the first cycle overrun.
        sync::EngineSyncService service(*rig.client, rig.db.local(), connectivity, rig.db.clock, failures,
                                        /*cycleTimeoutMs=*/300);
        // The overrun first cycle is reported as a critical "sync failed:" message, which the test
        // must see.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("sync failed:")));
        runTask(service.initialize()); // starts the first cycle
        QTRY_COMPARE(linkReads, 1);
        // The service no longer counts itself as syncing while the first pull is still waiting for
        // its answer.
        QTRY_VERIFY(!service.state().isSyncing); // its deadline passed
        if (nextCycle) {
            // The second cycle reads l0 at once and finishes, so linkReads becomes 2.
            runTask(service.sync());
            QCOMPARE(linkReads, 2);
        }
        // Plan reads so far, to tell whether the late pull went on to read plans.
        const qsizetype before = rig.requests(QStringLiteral("meal_plans")).size();
        // Exactly one reply was held back: the first cycle's empty link read.
        QCOMPARE(rig.network.releaseHeld(), 1);
        const auto links = [&rig] {
            return rig.db.scalar(QStringLiteral("SELECT COUNT(*) FROM professional_clients")).toInt();
        };
        if (nextCycle) {
            // Gives a late pull time to go on; a fenced one must neither prune nor make its next
            // read.
            QTest::qWait(300);
            // The fenced pull stopped at its next write: no prune, and it read nothing more.
            QCOMPARE(rig.requests(QStringLiteral("meal_plans")).size(), before);
        } else {
            // Without a next cycle the late pull goes on and reads plans once more.
            QTRY_COMPARE(rig.requests(QStringLiteral("meal_plans")).size(), before + 1);
        }
        // With a next cycle, l0 survives; without one, the late empty answer prunes it.
        QCOMPARE(links(), linksLeft);
        // Stops the service before the rig and its database are destroyed.
        runTask(service.stop());
    }
};

// A test main with a core application and no GUI, which the fake network and the tasks' waits
// need.
QTEST_GUILESS_MAIN(TestPull)
#include "tst_pull.moc"
