// The pull's merges into the local mirror: what is inserted, which columns an update refreshes,
// and the rows and columns local work and queued calls keep out of reach.

#include "db/pull_store.h"
#include "support/temp_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace menvo;
using menvo::test::runTask;
using menvo::test::TempDatabase;

namespace {

// Result rows as "a|b;c|d", NULL as "NULL".
QString render(const db::Rows &rows)
{
    // Cells join with '|' and rows with ';', so an empty result renders as the empty string. Each
    // row's expected text is compared against this exact form, so a real stored as 72.5 must read
    // back as "72.5".
    QStringList lines;
    for (const QVariantList &row : rows.values) {
        QStringList cells;
        for (const QVariant &v : row)
            cells << (v.isNull() ? QStringLiteral("NULL") : v.toString());
        lines << cells.join(QLatin1Char('|'));
    }
    return lines.join(QLatin1Char(';'));
}

// Placeholders %3 to %5 (sex, birth_date, formula) are pasted as raw SQL, so callers pass quoted
// literals or NULL. created_at 100 and synced_at 5 are fixed, so a check can tell whether a merge
// kept them or replaced them.
const QString kProfile = QStringLiteral(
    "INSERT INTO profiles (id, email, full_name, role, language, sex, birth_date, default_anthro_formula, "
    "created_at, synced_at, pending_sync) VALUES ('%1', 'old@example.com', '%2', 'nutritionist', 'en', %3, "
    "%4, %5, "
    "100, 5, %6)");
// %3 (goal) is raw SQL as well. pending_sync 0 and synced_at 5 make the link a clean, synced row
// that a merge may overwrite.
const QString kLink = QStringLiteral(
    "INSERT INTO professional_clients (id, professional_id, client_id, status, goal, invited_at, synced_at, "
    "pending_sync) VALUES ('%1', 'u1', '%2', 'pending', %3, 1, 5, 0)");
// %1 is both the function name and part of the id 'q-%1', so a setup can queue one call per
// function. %3 is the queue status; rows use both 'pending' and 'dead' and expect the same
// protection from each.
const QString kQueued =
    QStringLiteral("INSERT INTO sync_rpc_queue (id, fn, args, enqueued_at, status) VALUES ('q-%1', '%1', "
                   "'{\"p_client_id\":\"%2\"}', 1, '%3')");
// client_id is always NULL here, so these plans are never held back by a patient's queued delete.
// %3 sets pending_sync.
const QString kPlan = QStringLiteral("INSERT INTO meal_plans (id, professional_id, client_id, name, "
                                     "created_at, updated_at, synced_at, pending_sync) "
                                     "VALUES ('%1', 'u1', NULL, '%2', 1, 1, 5, %3)");
// %2 ties the day to a plan id and %4 sets its pending_sync, which lets a single day carry local
// work apart from its plan.
const QString kDay = QStringLiteral("INSERT INTO meal_plan_days (id, meal_plan_id, day_name, synced_at, "
                                    "pending_sync) VALUES ('%1', '%2', '%3', 5, %4)");

// %2 is spliced in right before the closing brace, so it must be empty or start with a comma.
// created_at carries microseconds and an offset to exercise the conversion to whole seconds.
QString serverProfile(const QString &id, const QString &extra)
{
    return QStringLiteral(
               "{\"id\":\"%1\",\"email\":\"new@example.com\",\"full_name\":\"New\",\"role\":\"client\","
               "\"avatar_url\":null,\"language\":\"it\",\"sex\":\"female\",\"birth_date\":\"1991-02-02\","
               "\"default_anthro_formula\":\"faulkner\",\"created_at\":\"2024-01-02T03:04:05.678901+00:00\","
               "\"updated_at\":\"2024-02-01T00:00:00+00:00\"%2}")
        .arg(id, extra);
}

// goal is pasted unquoted, so callers pass a quoted JSON string or the bare word null.
// share_cross_data true and invited_at in Z form are there to check boolean and time conversion.
QString serverLink(const QString &id, const QString &client, const QString &goal)
{
    return QStringLiteral(
               "{\"id\":\"%1\",\"professional_id\":\"u1\",\"client_id\":\"%2\",\"gym_id\":null,"
               "\"goal\":%3,\"status\":\"active\",\"service_type\":\"nutrition\",\"share_cross_data\":true,"
               "\"invited_at\":\"2024-01-01T00:00:00Z\",\"accepted_at\":null}")
        .arg(id, client, goal);
}

// Builds the page text by plain joining, with no escaping. Each element must already be a complete
// JSON object.
QString array(const QStringList &rows)
{
    return QLatin1Char('[') + rows.join(QLatin1Char(',')) + QLatin1Char(']');
}

} // namespace

class TestPullStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives setup SQL run in order, the table that picks the merge call, pages merged one
    // after another, a check query, its rendered result, and the total count of refused rows
    // across all pages.
    void merge_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("expected"); // NOW: the clock's seconds
        QTest::addColumn<int>("failures");

        // The insert and update rows share this query so their results line up column by column.
        // created_at comes back converted to seconds while updated_at stays the server's text.
        const QString profileCheck =
            QStringLiteral("SELECT email, full_name, role, language, sex, birth_date, "
                           "default_anthro_formula, created_at, updated_at, "
                           "synced_at, pending_sync FROM profiles");
        // No local row exists. The unknown "phone" key is ignored. created_at 03:04:05.678901
        // becomes 1704164645 with the fraction dropped, synced_at takes the clock, and
        // pending_sync is 0.
        QTest::newRow("insert: times to seconds, the rest as sent")
            << QStringList() << QStringLiteral("profiles")
            << QStringList { array(
                   { serverProfile(QStringLiteral("u1"), QStringLiteral(",\"phone\":\"1\"")) }) }
            << profileCheck
            << QStringLiteral("new@example.com|New|client|it|female|1991-02-02|faulkner|1704164645|"
                              "2024-02-01T00:00:00+00:00|NOW|0")
            << 0;
        // The server sends role client and a later created_at. The row keeps nutritionist and 100,
        // while email, name, language, sex, birth date and formula all take the server's values.
        QTest::newRow("update: listed columns, never role or created_at")
            << QStringList { kProfile.arg(QStringLiteral("u1"), QStringLiteral("Old"),
                                          QStringLiteral("'male'"), QStringLiteral("'1990-01-01'"),
                                          QStringLiteral("'kerr5'"), QStringLiteral("0")) }
            << QStringLiteral("profiles")
            << QStringList { array({ serverProfile(QStringLiteral("u1"), {}) }) } << profileCheck
            << QStringLiteral("new@example.com|New|nutritionist|it|female|1991-02-02|faulkner|100|"
                              "2024-02-01T00:00:00+00:00|NOW|0")
            << 0;
        // pending_sync 1 protects every column, synced_at included: it stays 5, not the clock.
        QTest::newRow("pending row untouched")
            << QStringList { kProfile.arg(QStringLiteral("u1"), QStringLiteral("Old"), QStringLiteral("NULL"),
                                          QStringLiteral("NULL"), QStringLiteral("NULL"),
                                          QStringLiteral("1")) }
            << QStringLiteral("profiles")
            << QStringList { array({ serverProfile(QStringLiteral("u1"), {}) }) }
            << QStringLiteral("SELECT full_name, language, synced_at, pending_sync FROM profiles")
            << QStringLiteral("Old|en|5|1") << 0;
        // The local row is clean (pending_sync 0) but has deleted_at 20. A local tombstone alone
        // blocks the merge, so the weight stays 70 and synced_at stays 5.
        QTest::newRow("tombstoned row untouched")
            << QStringList { QStringLiteral(
                   "INSERT INTO anthropometry (id, client_id, measured_at, weight_kg, deleted_at, "
                   "synced_at, pending_sync) VALUES ('a1', 'c1', 10, 70, 20, 5, 0)") }
            << QStringLiteral("anthropometry")
            << QStringList { QStringLiteral(
                   "[{\"id\":\"a1\",\"client_id\":\"c1\",\"measured_at\":\"2024-01-01T00:00:00Z\","
                   "\"weight_kg\":80}]") }
            << QStringLiteral("SELECT measured_at, weight_kg, deleted_at, synced_at FROM anthropometry")
            << QStringLiteral("10|70|20|5") << 0;
        // The server moves the row to c2 and sends triceps 12. client_id stays c1 and triceps
        // stays 10, while measured_at (1704067200, from the Z time) and weight 72.5 are taken and
        // synced_at is refreshed.
        QTest::newRow("measurement update: only the listed columns")
            << QStringList { QStringLiteral(
                   "INSERT INTO anthropometry (id, client_id, measured_at, weight_kg, triceps_mm, "
                   "synced_at, pending_sync) VALUES ('a1', 'c1', 10, 70, 10, 5, 0)") }
            << QStringLiteral("anthropometry")
            << QStringList { QStringLiteral(
                   "[{\"id\":\"a1\",\"client_id\":\"c2\",\"measured_at\":\"2024-01-01T00:00:00Z\","
                   "\"weight_kg\":72.5,\"triceps_mm\":12}]") }
            << QStringLiteral(
                   "SELECT client_id, measured_at, weight_kg, triceps_mm, synced_at FROM anthropometry")
            << QStringLiteral("c1|1704067200|72.5|10|NOW") << 0;
        // The goal "bulk" is stored as NULL rather than rejected, with failures still 0. true
        // becomes 1 and the null accepted_at stays NULL.
        QTest::newRow("link insert: unknown goal is null, booleans 0/1")
            << QStringList() << QStringLiteral("professional_clients")
            << QStringList { array(
                   { serverLink(QStringLiteral("l1"), QStringLiteral("c1"), QStringLiteral("\"bulk\"")) }) }
            << QStringLiteral("SELECT goal, status, share_cross_data, invited_at, accepted_at, pending_sync "
                              "FROM professional_clients")
            << QStringLiteral("NULL|active|1|1704067200|NULL|0") << 0;
        // With an empty queue the server's goal lose replaces the local gain.
        QTest::newRow("link update: goal from the server when no call waits")
            << QStringList { kLink.arg(QStringLiteral("l1"), QStringLiteral("c1"), QStringLiteral("'gain'")) }
            << QStringLiteral("professional_clients")
            << QStringList { array(
                   { serverLink(QStringLiteral("l1"), QStringLiteral("c1"), QStringLiteral("\"lose\"")) }) }
            << QStringLiteral("SELECT goal, status FROM professional_clients")
            << QStringLiteral("lose|active") << 0;
        // A pending set_patient_goal call for c1 shields only the goal. status still takes the
        // server's active.
        QTest::newRow("link update: goal kept while set_patient_goal is queued")
            << QStringList { kLink.arg(QStringLiteral("l1"), QStringLiteral("c1"), QStringLiteral("'gain'")),
                             kQueued.arg(QStringLiteral("set_patient_goal"), QStringLiteral("c1"),
                                         QStringLiteral("pending")) }
            << QStringLiteral("professional_clients")
            << QStringList { array(
                   { serverLink(QStringLiteral("l1"), QStringLiteral("c1"), QStringLiteral("\"lose\"")) }) }
            << QStringLiteral("SELECT goal, status FROM professional_clients")
            << QStringLiteral("gain|active") << 0;
        // A dead call shields the goal too, even against a server null, which would otherwise
        // clear it.
        QTest::newRow("link update: goal kept while set_patient_goal is set aside")
            << QStringList { kLink.arg(QStringLiteral("l1"), QStringLiteral("c1"), QStringLiteral("'gain'")),
                             kQueued.arg(QStringLiteral("set_patient_goal"), QStringLiteral("c1"),
                                         QStringLiteral("dead")) }
            << QStringLiteral("professional_clients")
            << QStringList { array(
                   { serverLink(QStringLiteral("l1"), QStringLiteral("c1"), QStringLiteral("null")) }) }
            << QStringLiteral("SELECT goal, status FROM professional_clients")
            << QStringLiteral("gain|active") << 0;
        // The local link uses id 'local' with the same professional and client. After the merge
        // exactly one row remains, and it carries the server's id l1.
        QTest::newRow("link update: conflict on the triple takes the server's id")
            << QStringList { kLink.arg(QStringLiteral("local"), QStringLiteral("c1"),
                                       QStringLiteral("NULL")) }
            << QStringLiteral("professional_clients")
            << QStringList { array(
                   { serverLink(QStringLiteral("l1"), QStringLiteral("c1"), QStringLiteral("null")) }) }
            << QStringLiteral("SELECT id, client_id FROM professional_clients") << QStringLiteral("l1|c1")
            << 0;
        // Only the columns of the queued call are held back. sex and birth date stay, while the
        // formula and full_name take the server's faulkner and New.
        QTest::newRow("demographics kept while their call is queued")
            << QStringList { kProfile.arg(QStringLiteral("c1"), QStringLiteral("Old"),
                                          QStringLiteral("'male'"), QStringLiteral("'1990-01-01'"),
                                          QStringLiteral("'kerr5'"), QStringLiteral("0")),
                             kQueued.arg(QStringLiteral("set_patient_demographics"), QStringLiteral("c1"),
                                         QStringLiteral("pending")) }
            << QStringLiteral("profiles")
            << QStringList { array({ serverProfile(QStringLiteral("c1"), {}) }) }
            << QStringLiteral("SELECT sex, birth_date, default_anthro_formula, full_name FROM profiles")
            << QStringLiteral("male|1990-01-01|faulkner|New") << 0;
        // The mirror case: the formula call (dead) keeps kerr5, while sex and birth date take the
        // server's female and 1991-02-02.
        QTest::newRow("default formula kept while its call is queued")
            << QStringList { kProfile.arg(QStringLiteral("c1"), QStringLiteral("Old"),
                                          QStringLiteral("'male'"), QStringLiteral("'1990-01-01'"),
                                          QStringLiteral("'kerr5'"), QStringLiteral("0")),
                             kQueued.arg(QStringLiteral("set_patient_anthro_formula"), QStringLiteral("c1"),
                                         QStringLiteral("dead")) }
            << QStringLiteral("profiles")
            << QStringList { array({ serverProfile(QStringLiteral("c1"), {}) }) }
            << QStringLiteral("SELECT sex, birth_date, default_anthro_formula, full_name FROM profiles")
            << QStringLiteral("female|1991-02-02|kerr5|New") << 0;
        // The queued delete for c1 makes l1 be skipped, not refused: failures stay 0 and only l2
        // is stored.
        QTest::newRow("a patient with a queued delete is not brought back")
            << QStringList { kQueued.arg(QStringLiteral("delete_nutrition_patient"), QStringLiteral("c1"),
                                         QStringLiteral("dead")) }
            << QStringLiteral("professional_clients")
            << QStringList { array(
                   { serverLink(QStringLiteral("l1"), QStringLiteral("c1"), QStringLiteral("null")),
                     serverLink(QStringLiteral("l2"), QStringLiteral("c2"), QStringLiteral("null")) }) }
            << QStringLiteral("SELECT id FROM professional_clients") << QStringLiteral("l2") << 0;
        // The plan names client c1, which has a pending delete, so neither the plan nor its day is
        // inserted. This is still not counted as a failure.
        QTest::newRow("a plan of a patient with a queued delete is not brought back")
            << QStringList { kQueued.arg(QStringLiteral("delete_nutrition_patient"), QStringLiteral("c1"),
                                         QStringLiteral("pending")) }
            << QStringLiteral("meal_plans")
            << QStringList { QStringLiteral(
                   "[{\"id\":\"p1\",\"professional_id\":\"u1\",\"client_id\":\"c1\",\"name\":\"A\","
                   "\"meal_plan_days\":[{\"id\":\"d1\",\"day_name\":\"Mon\",\"meals\":[]}]}]") }
            << QStringLiteral(
                   "SELECT (SELECT COUNT(*) FROM meal_plans), (SELECT COUNT(*) FROM meal_plan_days)")
            << QStringLiteral("0|0") << 0;
        // The plan is clean, so its name, is_active 1 and updated_at 1704153600 are taken. Pending
        // day d1 keeps its name, its clean meal m1 keeps its notes, and item i1 is not inserted.
        // Sibling d2 and its tree are stored; i2 reads back a quantity of 2.0 and serving_unit g,
        // which the page never sent.
        QTest::newRow("plan tree: a pending day keeps its subtree, its siblings merge")
            << QStringList { kPlan.arg(QStringLiteral("p1"), QStringLiteral("Old"), QStringLiteral("0")),
                             kDay.arg(QStringLiteral("d1"), QStringLiteral("p1"), QStringLiteral("Local"),
                                      QStringLiteral("1")),
                             QStringLiteral("INSERT INTO meals (id, meal_plan_day_id, meal_type, notes, "
                                            "synced_at, pending_sync) "
                                            "VALUES ('m1', 'd1', 'lunch', 'local', 5, 0)") }
            << QStringLiteral("meal_plans")
            << QStringList { QStringLiteral(
                   "[{\"id\":\"p1\",\"professional_id\":\"u1\",\"client_id\":null,\"name\":\"New\",\"is_"
                   "active\":true,"
                   "\"created_at\":\"2024-01-01T00:00:00Z\",\"updated_at\":\"2024-01-02T00:00:00Z\",\"meal_"
                   "plan_days\":["
                   "{\"id\":\"d1\",\"meal_plan_id\":\"p1\",\"day_name\":\"Server\",\"order\":0,\"meals\":["
                   "{\"id\":\"m1\",\"meal_plan_day_id\":\"d1\",\"meal_type\":\"lunch\",\"notes\":\"server\","
                   "\"order\":0,"
                   "\"meal_items\":[{\"id\":\"i1\",\"meal_id\":\"m1\",\"food_id\":\"f1\",\"quantity\":2}]}]},"
                   "{\"id\":\"d2\",\"meal_plan_id\":\"p1\",\"day_name\":\"Tuesday\",\"order\":1,\"meals\":["
                   "{\"id\":\"m2\",\"meal_plan_day_id\":\"d2\",\"meal_type\":\"dinner\",\"notes\":null,"
                   "\"order\":0,"
                   "\"meal_items\":[{\"id\":\"i2\",\"meal_id\":\"m2\",\"food_id\":\"f1\",\"quantity\":2}]}]}]"
                   "}]") }
            << QStringLiteral("SELECT p.name, p.is_active, p.updated_at, (SELECT day_name FROM "
                              "meal_plan_days WHERE id = 'd1'), "
                              "(SELECT notes FROM meals WHERE id = 'm1'), (SELECT COUNT(*) FROM meal_items "
                              "WHERE id = 'i1'), "
                              "(SELECT day_name || '/' || \"order\" FROM meal_plan_days WHERE id = 'd2'), "
                              "(SELECT meal_id || '/' || quantity || '/' || serving_unit FROM meal_items "
                              "WHERE id = 'i2') "
                              "FROM meal_plans p")
            << QStringLiteral("New|1|1704153600|Local|local|0|Tuesday/1|m2/2.0/g") << 0;
        // pending_sync 1 on the plan shields the name and blocks even new children: no day is
        // inserted.
        QTest::newRow("plan tree: a plan with local work keeps its whole tree")
            << QStringList { kPlan.arg(QStringLiteral("p1"), QStringLiteral("Local"), QStringLiteral("1")) }
            << QStringLiteral("meal_plans")
            << QStringList { QStringLiteral(
                   "[{\"id\":\"p1\",\"professional_id\":\"u1\",\"name\":\"New\",\"meal_plan_days\":"
                   "[{\"id\":\"d1\",\"day_name\":\"Mon\",\"meals\":[]}]}]") }
            << QStringLiteral("SELECT name, (SELECT COUNT(*) FROM meal_plan_days) FROM meal_plans")
            << QStringLiteral("Local|0") << 0;
        // The server files d1 under p1, but the existing day keeps meal_plan_id p2. Its name and
        // synced_at are still refreshed.
        QTest::newRow("plan tree: an existing child keeps its local parent")
            << QStringList { kPlan.arg(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("0")),
                             kPlan.arg(QStringLiteral("p2"), QStringLiteral("Two"), QStringLiteral("0")),
                             kDay.arg(QStringLiteral("d1"), QStringLiteral("p2"), QStringLiteral("Mon"),
                                      QStringLiteral("0")) }
            << QStringLiteral("meal_plans")
            << QStringList { QStringLiteral(
                   "[{\"id\":\"p1\",\"professional_id\":\"u1\",\"name\":\"One\",\"meal_plan_days\":"
                   "[{\"id\":\"d1\",\"meal_plan_id\":\"p1\",\"day_name\":\"Tue\",\"meals\":[]}]}]") }
            << QStringLiteral("SELECT meal_plan_id, day_name, synced_at FROM meal_plan_days")
            << QStringLiteral("p2|Tue|NOW") << 0;
        // The server's updated_at of one second equals the local updated_at 1. The days are still
        // merged anyway: d1 is renamed Tue, and d2 arrives with its one meal.
        QTest::newRow("plan tree: an unchanged plan still takes its children's news")
            << QStringList { kPlan.arg(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("0")),
                             kDay.arg(QStringLiteral("d1"), QStringLiteral("p1"), QStringLiteral("Mon"),
                                      QStringLiteral("0")) }
            << QStringLiteral("meal_plans")
            << QStringList { QStringLiteral(
                   "[{\"id\":\"p1\",\"professional_id\":\"u1\",\"client_id\":null,\"name\":\"One\","
                   "\"is_active\":false,\"updated_at\":\"1970-01-01T00:00:01Z\",\"meal_plan_days\":["
                   "{\"id\":\"d1\",\"day_name\":\"Tue\",\"order\":0,\"meals\":[]},"
                   "{\"id\":\"d2\",\"day_name\":\"Wed\",\"order\":1,\"meals\":["
                   "{\"id\":\"m2\",\"meal_type\":\"lunch\",\"meal_items\":[]}]}]}]") }
            << QStringLiteral("SELECT id, meal_plan_id, day_name, (SELECT COUNT(*) FROM meals WHERE "
                              "meal_plan_day_id = d.id) "
                              "FROM meal_plan_days d ORDER BY id")
            << QStringLiteral("d1|p1|Tue|0;d2|p1|Wed|1") << 0;
        // The first page stores w1 with the server's tombstone: 09:00:00.5 becomes 1704099600,
        // with the half second dropped. The second page then changes nothing, because the row is
        // now tombstoned.
        QTest::newRow("water log: the server's tombstone is stored, then left alone")
            << QStringList() << QStringLiteral("water_logs")
            << QStringList { QStringLiteral(
                                 "[{\"id\":\"w1\",\"client_id\":\"c1\",\"amount_ml\":250,\"logged_at\":"
                                 "\"2024-01-01T08:00:00Z\",\"logged_date\":\"2024-01-01\",\"deleted_at\":"
                                 "\"2024-01-01T09:00:00.5+00:00\"}]"),
                             QStringLiteral(
                                 "[{\"id\":\"w1\",\"client_id\":\"c1\",\"amount_ml\":500,\"logged_at\":"
                                 "\"2024-01-01T08:00:00Z\",\"logged_date\":\"2024-01-02\",\"deleted_at\":"
                                 "null}]") }
            << QStringLiteral(
                   "SELECT amount_ml, logged_at, logged_date, deleted_at, pending_sync FROM water_logs")
            << QStringLiteral("250|1704096000|2024-01-01|1704099600|0") << 0;
        // client_id, food_id and source keep their local values. meal_type, logged_at (1704067200)
        // and quantity take the server's values.
        QTest::newRow("food log update: never client, food or source")
            << QStringList { QStringLiteral(
                   "INSERT INTO food_logs (id, client_id, food_id, meal_type, logged_at, quantity, "
                   "source, synced_at, pending_sync) VALUES ('fl1', 'c1', 'f1', 'lunch', 1, 1, "
                   "'app', 5, 0)") }
            << QStringLiteral("food_logs")
            << QStringList { QStringLiteral(
                   "[{\"id\":\"fl1\",\"client_id\":\"c2\",\"food_id\":\"f2\",\"meal_type\":\"dinner\","
                   "\"logged_at\":\"2024-01-01T00:00:00Z\",\"quantity\":2,\"source\":\"scan\"}]") }
            << QStringLiteral(
                   "SELECT client_id, food_id, source, meal_type, logged_at, quantity FROM food_logs")
            << QStringLiteral("c1|f1|app|dinner|1704067200|2") << 0;
        // source_id and created_by keep s0 and u9. Name, name_en, is_public (false becomes 0) and
        // calories are taken. serving_unit, sent by neither the setup nor the page, reads g.
        QTest::newRow("food update: never source_id or created_by")
            << QStringList { QStringLiteral(
                   "INSERT INTO foods (id, name, source, source_id, created_by, is_public, synced_at, "
                   "pending_sync) VALUES ('f1', 'Old', 'catalogue', 's0', 'u9', 1, 5, 0)") }
            << QStringLiteral("foods")
            << QStringList { QStringLiteral(
                   "[{\"id\":\"f1\",\"name\":\"New\",\"name_en\":\"New\",\"source\":\"catalogue\","
                   "\"source_id\":\"s1\",\"created_by\":\"u1\",\"is_public\":false,\"calories\":52}]") }
            << QStringLiteral("SELECT name, name_en, source_id, created_by, is_public, calories, "
                              "serving_unit FROM foods")
            << QStringLiteral("New|New|s0|u9|0|52|g") << 0;
        // x1 has a null email and no other profile fields. It counts as one failure while x2 in
        // the same page is still stored.
        QTest::newRow("a refused row is reported, the others merge")
            << QStringList() << QStringLiteral("profiles")
            << QStringList { array({ QStringLiteral("{\"id\":\"x1\",\"email\":null,\"role\":\"client\"}"),
                                     serverProfile(QStringLiteral("x2"), {}) }) }
            << QStringLiteral("SELECT id FROM profiles") << QStringLiteral("x2") << 1;
    }

    // Plan pages go through mergePlanPage and every other table through mergePage. Only the
    // failure counts are summed; the database is checked once, after all pages.
    void merge()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, table);
        QFETCH(QStringList, pages);
        QFETCH(QString, check);
        QFETCH(QString, expected);
        QFETCH(int, failures);

        TempDatabase db;
        QVERIFY(db.initialize());
        for (const QString &sql : setup)
            db.exec(sql);
        // The store gets the same clock that NOW is read from below, so synced_at values written
        // by the merge can be matched exactly.
        db::PullStore store(db.local(), db.clock);
        // meal_plans is left out because it takes the separate plan path above.
        const QHash<QString, db::PullTable> tables = {
            { QStringLiteral("profiles"), db::PullTable::Profiles },
            { QStringLiteral("professional_clients"), db::PullTable::ProfessionalClients },
            { QStringLiteral("anthropometry"), db::PullTable::Anthropometry },
            { QStringLiteral("food_logs"), db::PullTable::FoodLogs },
            { QStringLiteral("water_logs"), db::PullTable::WaterLogs },
            { QStringLiteral("foods"), db::PullTable::Foods },
        };
        int failed = 0;
        for (const QString &page : pages) {
            if (table == QLatin1String("meal_plans")) {
                failed += int(runTask(store.mergePlanPage(page.toUtf8())).failures.size());
            } else {
                // An unknown table name fails the row here instead of merging into a
                // default-constructed PullTable.
                QVERIFY(tables.contains(table));
                const db::PageMerge merged = runTask(store.mergePage(tables.value(table), page.toUtf8()));
                // Every object in the page shows up in rows, skipped, kept and refused ones
                // included. For example, the refused-row case reports 2 rows with 1 failure.
                QCOMPARE(merged.rows.size(), QJsonDocument::fromJson(page.toUtf8()).array().size());
                failed += int(merged.failures.size());
            }
        }
        // Summed over all pages, so a multi-page row expects the total count.
        QCOMPARE(failed, failures);
        expected.replace(QStringLiteral("NOW"), QString::number(db.clock.nowSeconds()));
        QCOMPARE(render(db.select(check)), expected);
    }

    // A link made again under a new id replaces the old clean one and clears the patient's synced
    // rows, in one step with the new link: when the new row fails, nothing of it happens.
    void aLinkMadeAgainReplacesTheOldOneAtomically()
    {
        // l1 is clean, so a new link for the same patient may replace it.
        TempDatabase db;
        QVERIFY(db.initialize());
        db.exec(kLink.arg(QStringLiteral("l1"), QStringLiteral("c1"), QStringLiteral("NULL")));
        // a3 was sent, its readings not yet (a server without their table, say): it is local work.
        db.exec(
            QStringLiteral("INSERT INTO anthropometry (id, client_id, measured_at, synced_at, pending_sync) "
                           "VALUES ('a1', 'c1', 1, 5, 0), ('a2', 'c1', 1, NULL, 1), ('a3', 'c1', 1, 5, 0)"));
        // The reading is pending, and it is what keeps a3 alive below even though a3 itself is
        // clean.
        db.exec(QStringLiteral("INSERT INTO anthropometry_readings (id, anthropometry_id, client_id, site, "
                               "reading_1, reading_2, created_at, pending_sync) VALUES ('r3', 'a3', 'c1', "
                               "'triceps_mm', 10, 10.4, 1, 1)"));
        db::PullStore store(db.local(), db.clock);
        const QByteArray page =
            array({ serverLink(QStringLiteral("l9"), QStringLiteral("c1"), QStringLiteral("null")) })
                .toUtf8();
        // Lists the ids from all three tables sorted into one string, so rows removed and rows
        // kept show up in a single comparison.
        const auto state = [&db] {
            return render(db.select(
                QStringLiteral("SELECT id FROM professional_clients UNION ALL SELECT id FROM anthropometry "
                               "UNION ALL SELECT id FROM anthropometry_readings ORDER BY 1")));
        };

        // Throws on the new link's INSERT alone. The deletes that precede it must be undone, or l1
        // and a1 would vanish without l9 appearing.
        db.database()->setStatementHook([](const QString &sql) {
            if (sql.startsWith(QLatin1String("INSERT"))
                && sql.contains(QLatin1String("professional_clients")))
                throw std::runtime_error("disk I/O error");
        });
        // The thrown error comes back as one failure in the result, not as an exception out of
        // runTask.
        QCOMPARE(runTask(store.mergePage(db::PullTable::ProfessionalClients, page)).failures.size(), 1);
        db.database()->setStatementHook({});
        // All five ids are still present, so neither the old link nor the synced measurement was
        // removed.
        QCOMPARE(state(), QStringLiteral("a1;a2;a3;l1;r3"));

        // Now the insert goes through: l1 is replaced by l9, and a1 (synced, clean, with no
        // pending readings) is cleared.
        QCOMPARE(runTask(store.mergePage(db::PullTable::ProfessionalClients, page)).failures.size(), 0);
        QCOMPARE(state(), QStringLiteral("a2;a3;l9;r3")); // the unsent measurement and readings stay
    }

    // p1 has local work, yet the id lists give every child id the server sent, in page order.
    // Reporting does not depend on what was written.
    void planPageReportsEveryChildTheServerSent()
    {
        TempDatabase db;
        QVERIFY(db.initialize());
        db.exec(kPlan.arg(QStringLiteral("p1"), QStringLiteral("Local"), QStringLiteral("1")));
        db::PullStore store(db.local(), db.clock);
        const db::PlanPageMerge merged = runTask(
            store.mergePlanPage(QByteArrayLiteral("[{\"id\":\"p1\",\"name\":\"A\",\"meal_plan_days\":[{"
                                                  "\"id\":\"d1\",\"meals\":[{\"id\":\"m1\",\"meal_items\":"
                                                  "[{\"id\":\"i1\"},{\"id\":\"i2\"}]}]},{\"id\":\"d2\","
                                                  "\"meals\":[]}]},{\"id\":\"p2\",\"meal_plan_days\":[]}]")));
        QCOMPARE(merged.plans.size(), 2);
        QCOMPARE(merged.daysByPlan.value(QStringLiteral("p1")),
                 (QStringList { QStringLiteral("d1"), QStringLiteral("d2") }));
        QCOMPARE(merged.mealsByDay.value(QStringLiteral("d1")), QStringList { QStringLiteral("m1") });
        QCOMPARE(merged.itemsByMeal.value(QStringLiteral("m1")),
                 (QStringList { QStringLiteral("i1"), QStringLiteral("i2") }));
        // A plan sent with an empty day list yields an empty list.
        QVERIFY(merged.daysByPlan.value(QStringLiteral("p2")).isEmpty());
    }

    // Truncated JSON makes mergePage throw through runTask before any row is written. This differs
    // from a single refused row, which is only counted.
    void unreadablePageWritesNothing()
    {
        TempDatabase db;
        QVERIFY(db.initialize());
        db::PullStore store(db.local(), db.clock);
        QVERIFY_THROWS_EXCEPTION(
            std::exception, runTask(store.mergePage(db::PullTable::Foods, QByteArrayLiteral("[{\"id\":"))));
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM foods")).toInt(), 0);
    }

    void serverTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("valid");
        // The .999999 is truncated, not rounded, giving the same second as :05.
        QTest::newRow("microseconds and offset")
            << QStringLiteral("2024-01-02T03:04:05.999999+00:00") << qint64(1704164645) << true;
        QTest::newRow("Z") << QStringLiteral("2024-01-01T00:00:00Z") << qint64(1704067200) << true;
        // The offset is subtracted: 02:00 at +02:00 is midnight UTC.
        QTest::newRow("other offset")
            << QStringLiteral("2024-01-01T02:00:00+02:00") << qint64(1704067200) << true;
        // A space in place of T and the two-digit offset +00 are both accepted.
        QTest::newRow("short offset, space")
            << QStringLiteral("2024-01-01 00:00:00+00") << qint64(1704067200) << true;
        // -0.5 seconds floors to -1 rather than truncating toward zero.
        QTest::newRow("before 1970 rounds down")
            << QStringLiteral("1969-12-31T23:59:59.5Z") << qint64(-1) << true;
        // Yields an empty optional, so the seconds value is never compared.
        QTest::newRow("not a time") << QStringLiteral("yesterday") << qint64(0) << false;
    }

    // Checks has_value first, so the dereference happens only for rows marked valid.
    void serverTimes()
    {
        QFETCH(QString, text);
        QFETCH(qint64, seconds);
        QFETCH(bool, valid);
        const auto parsed = db::isoToEpochSeconds(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, seconds);
    }
};

// Runs without a GUI application. The .moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPullStore)
#include "tst_pull_store.moc"
