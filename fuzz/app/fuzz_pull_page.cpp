// The pull's page merge, fed a page as the server would answer it: the first byte picks the table
// (0-6: PullStore::mergePage of that PullTable, 7: PullStore::mergePlanPage, taken modulo 8, so the
// digits '0'-'7' name them), the rest is the page's JSON. Every page lands in one real migrated
// database, reset before each run to the same rows: synced rows, rows with local work
// (pending_sync = 1), tombstones, and queued calls (a patient's delete; a goal, demographics and a
// formula of patient c2). After each merge:
// - an unreadable page throws DbError and writes nothing: every table is as before;
// - a readable page answers one summary per row, in page order, and no more failures than rows; a
//   plan page lists every embedded child id by parent;
// - no row with local work and no tombstone changes in any value, and no new pending row appears;
// - the columns a queued call will change keep their local values;
// - no row of the patient whose delete is queued is written;
// - a page that merged without failures holds each of its new rows, synced now and not pending;
// - the queue and the given-up marks are never touched.

#include "db/database.h"
#include "db/db_error.h"
#include "db/local_database.h"
#include "db/pull_store.h"
#include "db/sqlite_service.h"
#include "fuzz_check.h"
#include "fuzz_event_loop.h"
#include "host/clock.h"
#include "host/identity.h"
#include "host/migrations.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

using namespace menvo;

namespace {

using menvo::fuzz::spinUntil;

// The merge reads the time once per page; a fixed one makes "synced now" checkable.
class FixedClock final : public host::Clock
{
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc()); }
    QTimeZone timeZone() const override { return QTimeZone::utc(); }
};

template<typename T> struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

// Runs a coroutine to its end (the database thread answers through the event loop) and hands
// back its value, or rethrows its failure. A coroutine that never ends is a finding.
template<typename T> T finish(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    auto wrapper = [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> out) -> QCoro::Task<void> {
        try {
            out->value.emplace(co_await std::move(t));
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    };
    QCoro::Task<void> running = wrapper(std::move(task), outcome);
    FUZZ_CHECK(spinUntil([&outcome] { return outcome->done; }, 60000));
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

// A mirrored table and whether its rows carry tombstones (deleted_at).
struct MirrorTable
{
    QString name;
    bool tombstones;
};

const QList<MirrorTable> &mirrorTables()
{
    static const QList<MirrorTable> tables = {
        { QStringLiteral("profiles"), false },      { QStringLiteral("professional_clients"), true },
        { QStringLiteral("anthropometry"), true },  { QStringLiteral("anthropometry_readings"), false },
        { QStringLiteral("food_logs"), false },     { QStringLiteral("water_logs"), true },
        { QStringLiteral("foods"), false },         { QStringLiteral("meal_plans"), true },
        { QStringLiteral("meal_plan_days"), true }, { QStringLiteral("meals"), true },
        { QStringLiteral("meal_items"), true },
    };
    return tables;
}

// The sync engine's own tables: no merge may touch them.
const QStringList &bookkeepingTables()
{
    static const QStringList tables = { QStringLiteral("sync_rpc_queue"),
                                        QStringLiteral("sync_dead_letters") };
    return tables;
}

const QString kGonePatient = QStringLiteral("c-gone");

// The rows every run starts from. c1 has local work everywhere; c2 is synced but has calls queued
// for its goal, demographics and formula, a pending water log, a pending reading under a synced
// session and pending plan rows under synced parents; c3's link is a tombstone; the delete of
// c-gone waits in the queue.
const QStringList &seedStatements()
{
    static const QStringList statements = {
        QStringLiteral(
            "INSERT INTO profiles (id, email, full_name, role, language, sex, birth_date, "
            "default_anthro_formula, created_at, updated_at, synced_at, pending_sync) VALUES "
            "('u1', 'pro@example.com', 'Pro', 'nutritionist', 'en', NULL, NULL, NULL, 100, "
            "'2024-01-01T00:00:00+00:00', 5, 0), "
            "('c1', 'c1@example.com', 'Local edit', 'client', 'es', 'female', '1990-01-01', 'kerr5', 100, "
            "NULL, 5, 1), "
            "('c2', 'c2@example.com', 'Synced', 'client', 'en', 'male', '1985-05-05', 'faulkner', 100, "
            "NULL, 5, 0)"),
        QStringLiteral(
            "INSERT INTO professional_clients (id, professional_id, client_id, gym_id, status, service_type, "
            "share_cross_data, invited_at, accepted_at, goal, synced_at, pending_sync, deleted_at) VALUES "
            "('l1', 'u1', 'c1', NULL, 'active', 'nutrition', 1, 10, 20, 'lose', 5, 1, NULL), "
            "('l2', 'u1', 'c2', NULL, 'active', 'nutrition', 0, 10, 20, 'gain', 5, 0, NULL), "
            "('l3', 'u1', 'c3', NULL, 'pending', 'nutrition', 0, 10, NULL, NULL, 5, 0, 50)"),
        QStringLiteral("INSERT INTO anthropometry (id, client_id, measured_at, weight_kg, height_cm, notes, "
                       "synced_at, pending_sync, deleted_at) VALUES "
                       "('a1', 'c1', 1000, 70.5, 170, 'local', 5, 1, NULL), "
                       "('a2', 'c2', 1000, 80, 180, NULL, 5, 0, NULL), "
                       "('a3', 'c2', 2000, 81, 180, NULL, 5, 1, 60)"),
        QStringLiteral(
            "INSERT INTO anthropometry_readings (id, anthropometry_id, client_id, site, reading_1, "
            "reading_2, created_at, synced_at, pending_sync) VALUES "
            "('r1', 'a1', 'c1', 'triceps', 10, 10.2, 1000, NULL, 1), "
            "('r2', 'a2', 'c2', 'triceps', 12, 12.1, 1000, NULL, 1), "
            "('r3', 'a2', 'c2', 'subscapular', 14, 14, 1000, 5, 0)"),
        QStringLiteral("INSERT INTO food_logs (id, client_id, food_id, meal_type, logged_at, logged_date, "
                       "quantity, source, synced_at, pending_sync) VALUES "
                       "('fl1', 'c1', 'food1', 'lunch', 1000, '2024-01-01', 2, 'app', 5, 1), "
                       "('fl2', 'c2', 'food2', 'dinner', 1000, '2024-01-01', 1, 'app', 5, 0)"),
        QStringLiteral(
            "INSERT INTO water_logs (id, client_id, amount_ml, logged_date, logged_at, deleted_at, "
            "synced_at, pending_sync) VALUES "
            "('w1', 'c2', 250, '2024-01-01', 1000, NULL, NULL, 1), "
            "('w2', 'c2', 500, '2024-01-01', 1000, 70, 5, 0)"),
        QStringLiteral(
            "INSERT INTO foods (id, name, serving_size, serving_unit, calories, source, source_id, "
            "created_by, is_public, synced_at, pending_sync) VALUES "
            "('food1', 'Oats', 100, 'g', 389, 'custom', NULL, 'u1', 0, 5, 1), "
            "('food2', 'Rice', 100, 'g', 130, 'catalogue', 's1', NULL, 1, 5, 0)"),
        QStringLiteral("INSERT INTO meal_plans (id, professional_id, client_id, name, is_active, created_at, "
                       "updated_at, synced_at, pending_sync, deleted_at) VALUES "
                       "('p1', 'u1', 'c2', 'Local plan', 1, 1, 1, 5, 1, NULL), "
                       "('p2', 'u1', 'c2', 'Synced plan', 0, 1, 1, 5, 0, NULL), "
                       "('p3', 'u1', NULL, 'Deleted template', 0, 1, 1, 5, 1, 80)"),
        QStringLiteral("INSERT INTO meal_plan_days (id, meal_plan_id, day_name, \"order\", synced_at, "
                       "pending_sync, deleted_at) VALUES "
                       "('d1', 'p1', 'monday', 0, 5, 0, NULL), "
                       "('d2', 'p2', 'tuesday', 1, 5, 1, NULL), "
                       "('d3', 'p2', 'wednesday', 2, 5, 0, NULL)"),
        QStringLiteral("INSERT INTO meals (id, meal_plan_day_id, meal_type, notes, \"order\", synced_at, "
                       "pending_sync, deleted_at) VALUES "
                       "('m1', 'd3', 'lunch', 'local', 0, 5, 1, NULL), "
                       "('m2', 'd2', 'dinner', NULL, 0, 5, 0, NULL)"),
        QStringLiteral(
            "INSERT INTO meal_items (id, meal_id, food_id, quantity, serving_size, serving_unit, "
            "calories, protein, carbs, fat, \"order\", synced_at, pending_sync, deleted_at) VALUES "
            "('i1', 'm1', 'food1', 2, 100, 'g', 389, 13, 66, 7, 0, 5, 0, NULL), "
            "('i2', 'm2', 'food2', 1, 100, 'g', 130, 2.7, 28, 0.3, 0, 5, 1, NULL)"),
        QStringLiteral("INSERT INTO sync_rpc_queue (id, fn, args, enqueued_at, status) VALUES "
                       "('q1', 'delete_nutrition_patient', '{\"p_client_id\":\"c-gone\"}', 1, 'pending'), "
                       "('q2', 'set_patient_goal', '{\"p_client_id\":\"c2\"}', 2, 'pending'), "
                       "('q3', 'set_patient_demographics', '{\"p_client_id\":\"c2\"}', 3, 'dead'), "
                       "('q4', 'set_patient_anthro_formula', '{\"p_client_id\":\"c2\"}', 4, 'pending')"),
        QStringLiteral("INSERT INTO sync_dead_letters (table_name, row_id, attempts, last_error, dead_at) "
                       "VALUES ('food_logs', 'fl1', 3, 'refused', 9)"),
    };
    return statements;
}

// Empties every table a merge can reach and writes the starting rows again, in one transaction.
bool resetRows(db::Connection &c)
{
    for (const MirrorTable &table : mirrorTables())
        c.execute(QStringLiteral("DELETE FROM \"%1\"").arg(table.name));
    for (const QString &table : bookkeepingTables())
        c.execute(QStringLiteral("DELETE FROM \"%1\"").arg(table));
    for (const QString &sql : seedStatements())
        c.execute(sql);
    return true;
}

using TableRows = QList<QVariantList>;

TableRows allRows(db::Connection &c, const QString &table)
{
    return c.select(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table)).values;
}

// Every table a merge can reach, then the bookkeeping tables.
QList<TableRows> dumpAll(db::Connection &c)
{
    QList<TableRows> out;
    for (const MirrorTable &table : mirrorTables())
        out << allRows(c, table.name);
    for (const QString &table : bookkeepingTables())
        out << allRows(c, table);
    return out;
}

QString jsonIds(const QStringList &ids)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
}

// The guarded columns: c2's demographics and formula, and the goal of c2's link l2 (none once
// the link is gone).
QVariantList guardedColumns(db::Connection &c)
{
    QVariantList out = c.select(QStringLiteral("SELECT sex, birth_date, default_anthro_formula FROM profiles "
                                               "WHERE id = 'c2'"))
                           .values.value(0);
    const db::Rows goal = c.select(QStringLiteral("SELECT goal FROM professional_clients WHERE id = 'l2'"));
    out << (goal.isEmpty() ? QVariant(QStringLiteral("<no link>")) : goal.values.first().first());
    return out;
}

qint64 goneRows(db::Connection &c)
{
    return c
        .select(QStringLiteral("SELECT (SELECT COUNT(*) FROM profiles WHERE id = 'c-gone') "
                               "+ (SELECT COUNT(*) FROM professional_clients WHERE client_id = 'c-gone') "
                               "+ (SELECT COUNT(*) FROM anthropometry WHERE client_id = 'c-gone') "
                               "+ (SELECT COUNT(*) FROM anthropometry_readings WHERE client_id = 'c-gone') "
                               "+ (SELECT COUNT(*) FROM food_logs WHERE client_id = 'c-gone') "
                               "+ (SELECT COUNT(*) FROM water_logs WHERE client_id = 'c-gone') "
                               "+ (SELECT COUNT(*) FROM meal_plans WHERE client_id = 'c-gone')"))
        .values.first()
        .first()
        .toLongLong();
}

// What the starting rows hold, read once.
struct Baseline
{
    QList<TableRows> everything;
    QStringList protectedIds; // per mirror table, as a JSON array: rows with local work or tombstones
    QList<TableRows> protectedRows; // per mirror table
    QList<qint64> pendingCounts; // per mirror table
    QList<QSet<QString>> seededIds; // per mirror table
    QVariantList guarded;
};

TableRows rowsWithIds(db::Connection &c, const QString &table, const QString &ids)
{
    return c
        .select(
            QStringLiteral("SELECT * FROM \"%1\" WHERE id IN (SELECT value FROM json_each(?)) ORDER BY rowid")
                .arg(table),
            { ids })
        .values;
}

qint64 pendingCount(db::Connection &c, const QString &table)
{
    return c.select(QStringLiteral("SELECT COUNT(*) FROM \"%1\" WHERE pending_sync = 1").arg(table))
        .values.first()
        .first()
        .toLongLong();
}

Baseline readBaseline(db::Connection &c)
{
    Baseline b;
    b.everything = dumpAll(c);
    for (const MirrorTable &table : mirrorTables()) {
        const QString local = table.tombstones ? QStringLiteral("pending_sync = 1 OR deleted_at IS NOT NULL")
                                               : QStringLiteral("pending_sync = 1");
        QStringList ids;
        for (const QVariantList &row :
             c.select(QStringLiteral("SELECT id FROM \"%1\" WHERE %2").arg(table.name, local)).values)
            ids << row.first().toString();
        b.protectedIds << jsonIds(ids);
        b.protectedRows << rowsWithIds(c, table.name, b.protectedIds.last());
        b.pendingCounts << pendingCount(c, table.name);
        QSet<QString> seeded;
        for (const QVariantList &row :
             c.select(QStringLiteral("SELECT id FROM \"%1\"").arg(table.name)).values)
            seeded.insert(row.first().toString());
        b.seededIds << seeded;
    }
    b.guarded = guardedColumns(c);
    return b;
}

// What the database holds after a merge, read in one go on the database thread.
struct After
{
    QList<TableRows> protectedRows;
    QList<qint64> pendingCounts;
    QList<TableRows> bookkeeping;
    QVariantList guarded;
    qint64 gone = 0;
    QList<TableRows> fresh; // per new row of the page: its synced_at and pending_sync, if it exists
    QList<TableRows> everything; // only when asked for
};

// The page as the server meant it, read independently of the merge.
struct PageModel
{
    bool readable = false;
    QList<QJsonObject> rows; // an element that is not an object counts as an empty row
};

PageModel readPage(const QByteArray &json)
{
    PageModel model;
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return model;
    if (doc.isObject()) {
        model.readable = true;
        model.rows << doc.object();
    } else if (doc.isArray()) {
        model.readable = true;
        for (const QJsonValue &value : doc.array())
            model.rows << value.toObject();
    }
    return model;
}

// A row's id as the mirror stores it: text as sent, a number in its 17-digit form; nothing else
// names a row.
std::optional<QString> storedId(const QJsonObject &row)
{
    const QJsonValue id = row.value(QLatin1String("id"));
    if (id.isString())
        return id.toString();
    if (id.isDouble())
        return QString::number(id.toDouble(), 'g', 17);
    return std::nullopt;
}

// The id the merge reports children by: the stored form, or empty.
QString childId(const QJsonObject &row)
{
    return storedId(row).value_or(QString());
}

// The page's own summary of a row: its id (and for links its patient, status and change id),
// only as far as the row has them.
QJsonObject summaryOf(const QJsonObject &row, bool link)
{
    QStringList keys { QStringLiteral("id") };
    if (link)
        keys << QStringLiteral("client_id") << QStringLiteral("status") << QStringLiteral("change_xid");
    QJsonObject out;
    for (const QString &key : keys) {
        if (row.contains(key))
            out.insert(key, row.value(key));
    }
    return out;
}

struct Harness
{
    QTemporaryDir folder;
    FixedClock clock;
    std::unique_ptr<db::SqliteSqlService> service;
    std::unique_ptr<db::LocalDatabase> local;
    std::unique_ptr<db::PullStore> store;
    std::shared_ptr<db::Database> database;
    Baseline baseline;

    explicit Harness(const QString &pattern) : folder(pattern) { }
};

Harness *harness = nullptr;

// In memory-backed /dev/shm where there is one: the file is real, its syncs cost nothing.
QString folderTemplate()
{
    const QString shm = QStringLiteral("/dev/shm");
    const QString base = QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
    return QDir(base).filePath(QStringLiteral("menvo-fuzz-pull-XXXXXX"));
}

// The table a page of `choice` is written to (7: the plans).
QString tableOf(int choice)
{
    static const QStringList names = { QStringLiteral("profiles"),
                                       QStringLiteral("professional_clients"),
                                       QStringLiteral("anthropometry"),
                                       QStringLiteral("food_logs"),
                                       QStringLiteral("water_logs"),
                                       QStringLiteral("foods"),
                                       QStringLiteral("anthropometry_readings"),
                                       QStringLiteral("meal_plans") };
    return names.at(choice);
}

// The column naming the patient a row of `choice` belongs to; foods belong to none.
QString patientColumn(int choice)
{
    switch (choice) {
    case 0:
        return QStringLiteral("id");
    case 5:
        return {};
    default:
        return QStringLiteral("client_id");
    }
}

int mirrorIndex(const QString &table)
{
    for (qsizetype i = 0; i < mirrorTables().size(); ++i) {
        if (mirrorTables().at(i).name == table)
            return int(i);
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_pull_page";
    static char *argv[] = { name, nullptr };
    new QCoreApplication(argc, argv);
    // The database layer's log lines would only slow the run down.
    QLoggingCategory::setFilterRules(QStringLiteral("menvo.*=false"));

    harness = new Harness(folderTemplate());
    FUZZ_CHECK(harness->folder.isValid());
    QMap<QString, QList<host::Migration>> byUrl;
    byUrl.insert(host::Identity::databaseUrl, host::databaseMigrations());
    harness->service = std::make_unique<db::SqliteSqlService>(harness->folder.path(), std::move(byUrl));
    harness->local = std::make_unique<db::LocalDatabase>(*harness->service, harness->clock);
    FUZZ_CHECK(finish(harness->local->initializeDatabase()));
    harness->store = std::make_unique<db::PullStore>(*harness->local, harness->clock);
    harness->database = finish(harness->local->getDatabase());
    finish(harness->database->transaction([](db::Connection &c) { return resetRows(c); }));
    harness->baseline = finish(harness->database->run([](db::Connection &c) { return readBaseline(c); }));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int choice = data[0] % 8;
    const bool plans = choice == 7;
    const bool links = choice == int(db::PullTable::ProfessionalClients);
    const QByteArray page(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    Harness &h = *harness;
    const Baseline &before = h.baseline;

    finish(h.database->transaction([](db::Connection &c) { return resetRows(c); }));

    std::optional<db::PageMerge> merged;
    std::optional<db::PlanPageMerge> mergedPlans;
    bool refused = false;
    try {
        if (plans)
            mergedPlans = finish(h.store->mergePlanPage(page));
        else
            merged = finish(h.store->mergePage(db::PullTable(choice), page));
    } catch (const db::DbError &) {
        refused = true;
    }

    const PageModel model = readPage(page);
    FUZZ_CHECK(refused == !model.readable);

    // The new rows of a page that merged whole: the ids not seeded, of patients still wanted.
    QStringList fresh;
    const qsizetype failures =
        plans ? (mergedPlans ? mergedPlans->failures.size() : 0) : (merged ? merged->failures.size() : 0);
    const QString table = tableOf(choice);
    const int tableIndex = mirrorIndex(table);
    if (!refused && failures == 0 && !links) {
        const QString patient = patientColumn(choice);
        for (const QJsonObject &row : model.rows) {
            const std::optional<QString> id = storedId(row);
            if (!id)
                continue;
            // As stored: text goes in as UTF-8, so a lone surrogate lands as U+FFFD.
            const QString stored = QString::fromUtf8(id->toUtf8());
            if (before.seededIds.at(tableIndex).contains(stored))
                continue;
            if (!patient.isEmpty() && row.value(patient).toString() == kGonePatient)
                continue;
            fresh << stored;
        }
    }

    const QStringList protectedIds = before.protectedIds;
    const After after = finish(h.database->run([refused, table, fresh, protectedIds](db::Connection &c) {
        After out;
        for (qsizetype i = 0; i < mirrorTables().size(); ++i) {
            out.protectedRows << rowsWithIds(c, mirrorTables().at(i).name, protectedIds.at(i));
            out.pendingCounts << pendingCount(c, mirrorTables().at(i).name);
        }
        for (const QString &bookkeeping : bookkeepingTables())
            out.bookkeeping << allRows(c, bookkeeping);
        out.guarded = guardedColumns(c);
        out.gone = goneRows(c);
        // One by one, each id bound as it is: no JSON between the page's ids and the rows.
        const QString state =
            QStringLiteral("SELECT synced_at, pending_sync FROM \"%1\" WHERE id = ?").arg(table);
        for (const QString &id : fresh)
            out.fresh << c.select(state, { id }).values;
        if (refused)
            out.everything = dumpAll(c);
        return out;
    }));

    // Refused whole: nothing was written.
    if (refused)
        FUZZ_CHECK(after.everything == before.everything);

    // Local work and tombstones are never overwritten (nor removed), and nothing new is pending.
    for (qsizetype i = 0; i < mirrorTables().size(); ++i) {
        FUZZ_CHECK(after.protectedRows.at(i) == before.protectedRows.at(i));
        FUZZ_CHECK(after.pendingCounts.at(i) == before.pendingCounts.at(i));
    }
    FUZZ_CHECK(after.bookkeeping == before.everything.mid(mirrorTables().size()));
    // Queued calls keep what they will change, and a patient being deleted is not brought back.
    FUZZ_CHECK(after.guarded.mid(0, 3) == before.guarded.mid(0, 3));
    const QVariant goal = after.guarded.last();
    FUZZ_CHECK(goal == before.guarded.last() || goal == QVariant(QStringLiteral("<no link>")));
    FUZZ_CHECK(after.gone == 0);

    if (refused)
        return 0;

    // One summary per row, in the page's order.
    if (plans) {
        FUZZ_CHECK(mergedPlans->plans.size() == model.rows.size());
        QHash<QString, QStringList> days;
        QHash<QString, QStringList> meals;
        QHash<QString, QStringList> items;
        for (qsizetype i = 0; i < model.rows.size(); ++i) {
            const QJsonObject &plan = model.rows.at(i);
            QJsonObject summary;
            if (plan.contains(QLatin1String("id")))
                summary.insert(QStringLiteral("id"), plan.value(QLatin1String("id")));
            FUZZ_CHECK(mergedPlans->plans.at(i) == summary);
            QStringList &planDays = days[childId(plan)];
            for (const QJsonValue &dayValue : plan.value(QLatin1String("meal_plan_days")).toArray()) {
                const QJsonObject day = dayValue.toObject();
                planDays << childId(day);
                QStringList &dayMeals = meals[childId(day)];
                for (const QJsonValue &mealValue : day.value(QLatin1String("meals")).toArray()) {
                    const QJsonObject meal = mealValue.toObject();
                    dayMeals << childId(meal);
                    QStringList &mealItems = items[childId(meal)];
                    for (const QJsonValue &itemValue : meal.value(QLatin1String("meal_items")).toArray())
                        mealItems << childId(itemValue.toObject());
                }
            }
        }
        FUZZ_CHECK(mergedPlans->daysByPlan == days);
        FUZZ_CHECK(mergedPlans->mealsByDay == meals);
        FUZZ_CHECK(mergedPlans->itemsByMeal == items);
        FUZZ_CHECK(mergedPlans->failures.size() <= model.rows.size());
    } else {
        FUZZ_CHECK(merged->rows.size() == model.rows.size());
        for (qsizetype i = 0; i < model.rows.size(); ++i)
            FUZZ_CHECK(merged->rows.at(i) == summaryOf(model.rows.at(i), links));
        FUZZ_CHECK(merged->failures.size() <= model.rows.size());
    }

    // A page without failures wrote each of its new rows, synced now and clear of local work.
    const qint64 now = h.clock.nowSeconds();
    FUZZ_CHECK(after.fresh.size() == fresh.size());
    for (const TableRows &state : after.fresh) {
        FUZZ_CHECK(state.size() == 1);
        FUZZ_CHECK(state.first().at(0).toLongLong() == now);
        FUZZ_CHECK(state.first().at(1).toLongLong() == 0);
    }
    return 0;
}
