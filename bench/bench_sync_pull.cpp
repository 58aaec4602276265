// Figures of the sync pull on one data set, in one process, signed in as the demo nutritionist of
// a running backend (bench/sync_pull.sh starts a throwaway one with the large seed):
//
//  1. the first pull into an empty local database: wall time, rows stored per table, rows/s, and
//     the longest gap between ticks of a 2 ms timer on the main thread (the GUI's event loop);
//  2. the incremental cycles after it: with nothing changed on the server, and with 1,000 food
//     logs changed over 50 patients (by the database administrator, MENVO_DB_ADMIN_URL): time,
//     requests, bytes and rows read;
//  3. a full pull over the same data (everything already local), with a breakdown obtained by
//     replaying its parts one at a time: the same reads without merging (time and bytes of each
//     answer), a QJsonDocument parse of every captured body on the main thread, the captured pages
//     merged again through the pull's store, and the prunes planned and run again as the pull
//     does them;
//  4. a row-by-row baseline over the same captured bodies into another empty database: per row one
//     SELECT of the local state and one INSERT … ON CONFLICT DO UPDATE, each its own statement and
//     its own round trip to the database thread (autocommit), against the pull's page merges of
//     the same bodies into a third empty database.
//
// Reads the backend from MENVO_SUPABASE_URL, MENVO_SUPABASE_ANON_KEY, MENVO_DEMO_EMAIL and
// MENVO_DEMO_PASSWORD (the output of `scripts/backend env`). The local databases are temporary
// files in MENVO_TEST_DB_DIR (bench/sync_pull.sh points it at a real disk and says which).
// MENVO_PULL_BENCH=merges times only the page merges of the captured reads (for profiling);
// with MENVO_PULL_BENCH_SAMPLE=n, of every n-th body, with the row-by-row baseline over the same.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "db/pull_store.h"
#include "db/records.h"
#include "support/temp_database.h"
#include "sync/pull.h"
#include "sync/pull_helpers.h"
#include "sync/row_compare.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace menvo;

namespace {

// The limit of each page of plan trees in readPaged; the log and link reads use sync::kMaxPageSize
// instead. A plan page that comes back with fewer than 200 top-level plans ends the paging of
// plans.
constexpr int kPlanPageSize = 200;
// The foods are read in one request with this limit and no paging, so at most 500 foods are
// captured, merged and counted.
constexpr int kFoodLimit = 500;

// Runs a task to completion inside a QEventLoop on the main thread, as the application's loop
// would run it, and hands back its value or rethrows its exception.
template<typename T> T runToEnd(QCoro::Task<T> task)
{
    // Shared by the caller and the coroutine: the loop lives here so the coroutine can quit it,
    // and the optional lets T have no default constructor.
    struct State
    {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        QEventLoop loop;
    };
    // The shared_ptr gives the coroutine frame its own reference, so the state it writes to stays
    // alive however the task ends.
    auto state = std::make_shared<State>();
    // A lambda without captures whose arguments are taken by value: the task and the state are
    // copied into the coroutine frame. Captures would live in the closure object, a temporary that
    // is gone before the coroutine resumes.
    auto body = [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<void> {
        try {
            // Either the value is stored or the exception is kept, never both, so the caller can
            // tell the two apart afterwards.
            s->value.emplace(co_await std::move(t));
        } catch (...) {
            s->error = std::current_exception();
        }
        // done is set before quit() so the caller can tell a task that already finished from one
        // that is still suspended.
        s->done = true;
        s->loop.quit();
    };
    // QCoro tasks start at once: the body runs up to its first suspension here. Keeping `running`
    // until the function returns keeps the coroutine frame alive while the loop runs.
    QCoro::Task<void> running = body(std::move(task), state);
    // A task that finished without suspending has already called quit(); exec() would ignore that
    // earlier quit and wait forever, so the loop is entered only when the task is still pending.
    if (!state->done)
        state->loop.exec();
    if (state->error)
        std::rethrow_exception(state->error);
    // Reached only without an error, and then the body has emplaced the value.
    return std::move(*state->value);
}

// A void task is wrapped in a Task<bool> because std::optional<void> cannot hold the result; the
// true is thrown away.
void runToEnd(QCoro::Task<void> task)
{
    auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    runToEnd<bool>(wrapped(std::move(task)));
}

// Nanoseconds to seconds and to milliseconds, for printing only.
double seconds(qint64 ns)
{
    return double(ns) / 1e9;
}

double millis(qint64 ns)
{
    return double(ns) / 1e6;
}

// The largest gap between consecutive ticks of a 2 ms timer on the main thread: how long the
// event loop went without running anything queued on it.
class StallMonitor
{
public:
    // Ticks every 2 ms on the main thread with a precise timer. The timer is the context of the
    // connection, so the slot stops firing once the timer is gone.
    StallMonitor()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
    }

    // Resets the figures and the clock together; lastNs_ = 0 is the clock's start, so the first
    // gap is measured from start().
    void start()
    {
        maxGapNs_ = 0;
        over16_ = 0;
        over50_ = 0;
        clock_.start();
        lastNs_ = 0;
        timer_.start();
    }

    // One last tick first, so a stall that lasts until stop() is still booked.
    void stop()
    {
        tick();
        timer_.stop();
    }

    // Leaves the time since the last tick out: the caller's own work on the main thread (the
    // bench's parsing) is not the pull's.
    void skip()
    {
        // Moving lastNs_ forward drops the time since the last tick from the next gap. When the
        // timer is stopped it does nothing, so calls made outside a measurement leave the figures
        // alone.
        if (timer_.isActive())
            lastNs_ = clock_.nsecsElapsed();
    }
    // Books the gap up to now, as a tick would.
    void mark()
    {
        // Called before the caller's own work, so the wait up to that point is booked before
        // skip() throws the rest away.
        if (timer_.isActive())
            tick();
    }

    // Figures of the last start()/stop() span; start() clears them.
    double maxGapMs() const { return millis(maxGapNs_); }
    int over16() const { return over16_; }
    int over50() const { return over50_; }

private:
    // Books the time since the last tick or skip. For example, ticks at 10 ms and 70 ms make a 60
    // ms gap: it may become the largest gap, and it counts in both over16_ and over50_.
    void tick()
    {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 gap = now - lastNs_;
        lastNs_ = now;
        maxGapNs_ = std::max(maxGapNs_, gap);
        if (gap > 16'000'000)
            ++over16_;
        if (gap > 50'000'000)
            ++over50_;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 maxGapNs_ = 0;
    int over16_ = 0;
    int over50_ = 0;
};

// The pull's scopes, in the order it reads them.
enum class Scope
{
    // The order of the values is the printing order of the breakdown, and each value indexes
    // Bench's figures_ array.
    OwnProfile,
    Links,
    PatientProfiles,
    Plans,
    Anthropometry,
    FoodLogs,
    WaterLogs,
    Foods
};
// Must equal the number of Scope values: it sizes figures_, and the report loops cast
// 0..kScopeCount-1 back to Scope.
constexpr int kScopeCount = 8;

// The names printed in the breakdown table.
const char *scopeName(Scope scope)
{
    switch (scope) {
    case Scope::OwnProfile:
        return "own profile";
    case Scope::Links:
        return "patient links";
    case Scope::PatientProfiles:
        return "patient profiles";
    case Scope::Plans:
        return "plan trees";
    case Scope::Anthropometry:
        return "anthropometry";
    case Scope::FoodLogs:
        return "food_logs";
    case Scope::WaterLogs:
        return "water_logs";
    case Scope::Foods:
        return "foods";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// Called only with the three log tables; any other table would be booked as water_logs.
Scope scopeOf(db::PullTable table)
{
    switch (table) {
    case db::PullTable::Anthropometry:
        return Scope::Anthropometry;
    case db::PullTable::FoodLogs:
        return Scope::FoodLogs;
    default:
        return Scope::WaterLogs;
    }
}

// The order of the report's per-table rows. countRows follows it, so the three count lists of one
// run line up by index.
const QStringList &localTables()
{
    static const QStringList tables = {
        QStringLiteral("profiles"),      QStringLiteral("professional_clients"),
        QStringLiteral("meal_plans"),    QStringLiteral("meal_plan_days"),
        QStringLiteral("meals"),         QStringLiteral("meal_items"),
        QStringLiteral("anthropometry"), QStringLiteral("food_logs"),
        QStringLiteral("water_logs"),    QStringLiteral("foods"),
    };
    return tables;
}

// Per-scope sums. rows and treeRows differ only for plans, where collectChildren adds each
// embedded day, meal and item to treeRows.
struct ScopeFigures
{
    int requests = 0;
    qint64 rows = 0; // top-level rows received (plans without their children)
    qint64 treeRows = 0; // every row received, embedded children included
    qint64 bytes = 0;
    qint64 readNs = 0;
    qint64 parseNs = 0;
    qint64 mergeNs = 0;
    qint64 pruneNs = 0;
};

// One answer of the read pass, kept for the replays.
struct Capture
{
    Scope scope;
    bool plans = false;
    db::PullTable table = db::PullTable::Profiles;
    QByteArray body;
};

// The raw answer and the time its request took.
struct Fetched
{
    QByteArray body;
    qint64 ns = 0;
};

// An empty string when sync::rowIdOf finds no id.
QString idOf(const QJsonObject &row)
{
    return sync::rowIdOf(row).value_or(QString());
}

// A single-object answer counts as one row. A document that is neither object nor array yields an
// empty array.
QJsonArray rowsOf(const QJsonDocument &doc)
{
    if (doc.isObject())
        return QJsonArray { doc.object() };
    return doc.array();
}

// The descriptor for each table a flat capture can name. Any other value throws, which baseline's
// per-row catch books as a failure.
const db::TableDescriptor &descriptorOf(db::PullTable table)
{
    switch (table) {
    case db::PullTable::Profiles:
        return db::Profiles::descriptor();
    case db::PullTable::ProfessionalClients:
        return db::ProfessionalClients::descriptor();
    case db::PullTable::Anthropometry:
        return db::Anthropometry::descriptor();
    case db::PullTable::FoodLogs:
        return db::FoodLogs::descriptor();
    case db::PullTable::WaterLogs:
        return db::WaterLogs::descriptor();
    case db::PullTable::Foods:
        return db::Foods::descriptor();
    case db::PullTable::AnthropometryReadings:
        return db::AnthropometryReadings::descriptor();
    }
    throw std::logic_error("unknown table");
}

// A server value as a naive merge stores it; invalid when there is nothing to store.
QVariant naiveValue(const QJsonValue &v, db::Kind kind)
{
    // Worked cases: a JSON 2.5 in a Text column becomes "2.5" (up to 17 significant digits), 3.6
    // in an Integer column becomes 4 through llround, true becomes 1 in Boolean and Integer
    // columns, and an ISO string in a Seconds column becomes epoch seconds. Null, missing or
    // mismatched values, and every Millis column, give an invalid QVariant.
    switch (kind) {
    case db::Kind::Text:
        if (v.isString())
            return v.toString();
        if (v.isDouble())
            return QString::number(v.toDouble(), 'g', 17);
        if (v.isBool())
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return {};
    case db::Kind::Integer:
        if (v.isDouble())
            return QVariant::fromValue<qint64>(std::llround(v.toDouble()));
        if (v.isBool())
            return QVariant::fromValue<qint64>(v.toBool() ? 1 : 0);
        return {};
    case db::Kind::Real:
        return v.isDouble() ? QVariant(v.toDouble()) : QVariant();
    case db::Kind::Boolean:
        return v.isBool() ? QVariant::fromValue<qint64>(v.toBool() ? 1 : 0) : QVariant();
    case db::Kind::Seconds:
        if (v.isString()) {
            const auto s = db::isoToEpochSeconds(v.toString());
            return s ? QVariant::fromValue<qint64>(*s) : QVariant();
        }
        return {};
    case db::Kind::Millis:
        return {};
    }
    return {};
}

// SQL text with its positional parameters, bound in order.
struct Statement
{
    QString sql;
    QVariantList params;
};

// The per-row statements of the baseline, built the way a straightforward merge would: the
// columns the row carries, plus the sync bookkeeping; statement texts are kept per column set.
class NaiveStatements
{
public:
    // Reads deleted_at as a second column only when the table has one. The caller looks at that
    // column only when the row has more than one value.
    Statement check(const db::TableDescriptor &table, const QString &id)
    {
        const bool tombstone = table.column(QStringLiteral("deleted_at")) != nullptr;
        return { QStringLiteral("SELECT pending_sync%1 FROM \"%2\" WHERE id = ?")
                     .arg(tombstone ? QStringLiteral(", deleted_at") : QString(), table.table),
                 { id } };
    }

    // The statement lists only the columns the row supplies. A column left out keeps its local
    // value on conflict, because it is also left out of the SET list.
    Statement upsert(const db::TableDescriptor &table, const QJsonObject &row, qint64 now)
    {
        QStringList names;
        QVariantList params;
        const bool writesTombstone = table.table == QLatin1String("water_logs");
        for (const db::ColumnInfo &col : table.columns) {
            // These two are written by the statement text itself: synced_at through the last
            // parameter, pending_sync as a literal 0.
            if (col.name == QLatin1String("synced_at") || col.name == QLatin1String("pending_sync"))
                continue;
            // deleted_at is copied from the server only for water_logs; in other tables a local
            // tombstone is never written by this merge.
            if (col.name == QLatin1String("deleted_at") && !writesTombstone)
                continue;
            QVariant value = naiveValue(row.value(col.name), col.kind);
            if (!value.isValid()) {
                // A missing value is dropped unless the column is filled with the current time, in
                // which case `now` is written.
                if (col.fill != db::Fill::Now)
                    continue;
                value = QVariant::fromValue<qint64>(now);
            }
            names << col.name;
            params << value;
        }
        // The last parameter binds synced_at, after the column values, in the order the SQL lists
        // them.
        params << QVariant::fromValue<qint64>(now);
        // The cache key is the table plus the columns present, in descriptor order. For example
        // "foods|id,name" and "foods|id,name,calories" get separate statements, and rows with the
        // same columns reuse one text.
        const QString key = table.table + QLatin1Char('|') + names.join(QLatin1Char(','));
        auto it = sql_.find(key);
        if (it == sql_.end()) {
            QStringList quoted, marks, sets;
            for (const QString &name : names) {
                quoted << QLatin1Char('"') + name + QLatin1Char('"');
                marks << QStringLiteral("?");
                // id is the conflict target, so it is never in the SET list.
                if (name != QLatin1String("id"))
                    sets << QStringLiteral("\"%1\" = excluded.\"%1\"").arg(name);
            }
            sets << QStringLiteral("synced_at = excluded.synced_at");
            it = sql_.insert(
                key,
                QStringLiteral("INSERT INTO \"%1\" (%2, synced_at, pending_sync) VALUES (%3, ?, 0) "
                               "ON CONFLICT(id) DO UPDATE SET %4")
                    .arg(table.table, quoted.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")),
                         sets.join(QStringLiteral(", "))));
        }
        return { it.value(), params };
    }

private:
    // Statement texts by table and column set; one NaiveStatements serves one baseline run.
    QHash<QString, QString> sql_;
};

// rows counts every row tried, including those skipped for pending or deleted local state. written
// counts only upserts that ran, and firstFailure keeps only the first exception's message.
struct BaselineFigures
{
    qint64 rows = 0;
    qint64 written = 0;
    qint64 failures = 0;
    QString firstFailure;
    qint64 ns = 0;
};

class Bench
{
public:
    // Keeps a reference to the client, which must outlive the Bench.
    Bench(backend::SupabaseClient &client, QString userId) : client_(client), userId_(std::move(userId)) { }

    // The pull's reads, in its order and with its queries, without merging: every answer is kept
    // with the time the request took; each body is then parsed once on the main thread (timed
    // apart) to find the next page and the ids the prunes need.
    QCoro::Task<void> readAll()
    {
        // The reads run one after another in the pull's order; any refused answer throws out of
        // readAll.
        backend::QueryBuilder own = client_.from(QStringLiteral("profiles"));
        own.select().eq(QStringLiteral("id"), userId_);
        co_await readOnce(Scope::OwnProfile, db::PullTable::Profiles, std::move(own));

        backend::QueryBuilder links = client_.from(QStringLiteral("professional_clients"));
        links.select()
            .eq(QStringLiteral("professional_id"), userId_)
            .eq(QStringLiteral("service_type"), QStringLiteral("nutrition"));
        // The link rows kept are summaries (id, client_id, status) that the link prune replays
        // later.
        links_ = co_await readPaged(Scope::Links, false, db::PullTable::ProfessionalClients, std::move(links),
                                    sync::kMaxPageSize);
        // Patient ids are kept once each, in first-seen order. Links with an empty client_id are
        // skipped. Only links whose status is "active" mark a patient for the log prunes.
        QSet<QString> seen;
        for (const QJsonObject &row : links_.rows) {
            const QString clientId = row.value(QLatin1String("client_id")).toString();
            if (clientId.isEmpty())
                continue;
            if (!seen.contains(clientId)) {
                seen.insert(clientId);
                patientIds_ << clientId;
            }
            if (row.value(QLatin1String("status")).toString() == QLatin1String("active"))
                activeIds_.insert(clientId);
        }
        // The chunks fix both the profile requests and the per-chunk log reads; replayPrunes pairs
        // chunk k with log read k.
        chunks_ = sync::chunk(patientIds_);

        for (const QStringList &ids : chunks_) {
            backend::QueryBuilder query = client_.from(QStringLiteral("profiles"));
            query.select().in(QStringLiteral("id"), ids);
            // One unpaged request per chunk of patient ids.
            co_await readOnce(Scope::PatientProfiles, db::PullTable::Profiles, std::move(query));
        }

        backend::QueryBuilder plans = client_.from(QStringLiteral("meal_plans"));
        // Embeds days, meals and items in each plan. The Profiles table passed below is not used
        // for plan captures, which are merged by plan page.
        plans.select(QStringLiteral("*,meal_plan_days(*,meals(*,meal_items(*)))"))
            .eq(QStringLiteral("professional_id"), userId_);
        plans_ =
            co_await readPaged(Scope::Plans, true, db::PullTable::Profiles, std::move(plans), kPlanPageSize);

        for (db::PullTable table :
             { db::PullTable::Anthropometry, db::PullTable::FoodLogs, db::PullTable::WaterLogs }) {
            // Keyed by the table's int value, one paged read per chunk in chunk order, so reads[k]
            // matches chunks_[k].
            QList<sync::PagedReadResult> &reads = chunkReads_[int(table)];
            for (const QStringList &ids : chunks_) {
                backend::QueryBuilder base = client_.from(sync::pullTableName(table));
                base.select().in(QStringLiteral("client_id"), ids);
                sync::PagedReadResult read =
                    co_await readPaged(scopeOf(table), false, table, std::move(base), sync::kMaxPageSize);
                reads << read;
            }
        }

        backend::QueryBuilder foods = client_.from(QStringLiteral("foods"));
        foods.select()
            .orFilter(QStringLiteral("is_public.eq.true,created_by.eq.%1").arg(userId_))
            .limit(kFoodLimit);
        // The public foods and the user's own, in one capped request.
        co_await readOnce(Scope::Foods, db::PullTable::Foods, std::move(foods));
    }

    // Every captured answer merged again through the pull's store, timed per scope into
    // `figures` when given; answers the total.
    QCoro::Task<qint64> replayMerges(std::shared_ptr<db::PullStore> store, bool record)
    {
        // Timed one capture at a time; parsing happens inside the store, so it is part of each
        // merge's time.
        qint64 total = 0;
        for (const Capture &capture : captures_) {
            // The body is copied because the merge takes it by move and the captures must stay for
            // later replays and the baseline.
            QByteArray body = capture.body;
            QElapsedTimer t;
            t.start();
            if (capture.plans) {
                const db::PlanPageMerge merged = co_await store->mergePlanPage(std::move(body));
                // failures_ adds up over every replay in the Bench's life, so each printed count
                // covers all replays made so far.
                failures_ += merged.failures.size();
            } else {
                const db::PageMerge merged = co_await store->mergePage(capture.table, std::move(body));
                failures_ += merged.failures.size();
            }
            const qint64 ns = t.nsecsElapsed();
            total += ns;
            // Only the replay into the database that already holds the data is booked per scope;
            // the replays into empty databases pass false.
            if (record)
                figures_[int(capture.scope)].mergeNs += ns;
        }
        co_return total;
    }

    // The pull's prunes planned and run again from the captured reads (the checks on the main
    // thread, the planners in the database transaction), timed per scope; answers rows deleted.
    QCoro::Task<qint64> replayPrunes(std::shared_ptr<db::PullStore> store)
    {
        qint64 deleted = 0;
        {
            QElapsedTimer t;
            t.start();
            // For links an empty answer is evidence that the scope is empty.
            const sync::PruneOptions options { sync::EmptyPayload::MeansScopeIsEmpty };
            // Planned over no local rows only to learn whether the read proves enough to prune;
            // when it does not, the store is not asked to prune.
            const sync::PrunePlan check = sync::planPrune({}, links_, options);
            if (check.proven) {
                db::PruneScope scope;
                scope.kind = db::PruneScope::Kind::Links;
                scope.professionalId = userId_;
                // The planner gets a copy of the links read and plans against the local row states
                // that the store hands it.
                db::PullStore::RowPlanner planner = [read = links_,
                                                     options](const QList<db::LocalRowState> &rows) {
                    return sync::planPrune(sync::refsOf(rows), read, options).idsToPrune;
                };
                const qint64 n = co_await store->pruneRows(std::move(scope), std::move(planner));
                deleted += n;
            }
            // The booked time covers the check, the planning and the deletes together.
            figures_[int(Scope::Links)].pruneNs += t.nsecsElapsed();
        }
        {
            QElapsedTimer t;
            t.start();
            const sync::PruneOptions options { sync::EmptyPayload::MeansScopeIsEmpty };
            sync::TreePruneInput server;
            server.serverPlans = plans_;
            server.serverDaysByPlan = daysByPlan_;
            server.serverMealsByDay = mealsByDay_;
            server.serverItemsByMeal = itemsByMeal_;
            // As for links: the check over the server's trees alone decides whether the plan prune
            // runs.
            const sync::TreePrunePlan check = sync::planTreePrune(server, options);
            if (check.plans.proven) {
                // The planner copies the server input and adds the local tree that the store
                // reads, so the check and the real plan see the same server data.
                db::PullStore::TreePlanner planner = [server, options](const db::LocalPlanTree &tree) {
                    sync::TreePruneInput input = server;
                    input.plans = sync::refsOf(tree.plans);
                    input.days = sync::refsOf(tree.days);
                    input.meals = sync::refsOf(tree.meals);
                    input.items = sync::refsOf(tree.items);
                    const sync::TreePrunePlan plan = sync::planTreePrune(input, options);
                    return db::TreeDeletion { plan.plans.idsToPrune, plan.days, plan.meals, plan.items };
                };
                QString userId = userId_;
                const db::TreeDeletion gone =
                    co_await store->prunePlanTrees(std::move(userId), std::move(planner));
                // Rows deleted at each level of the tree count one each.
                deleted += gone.plans.size() + gone.days.size() + gone.meals.size() + gone.items.size();
            }
            figures_[int(Scope::Plans)].pruneNs += t.nsecsElapsed();
        }
        for (db::PullTable table :
             { db::PullTable::Anthropometry, db::PullTable::FoodLogs, db::PullTable::WaterLogs }) {
            const QList<sync::PagedReadResult> &reads = chunkReads_[int(table)];
            for (qsizetype k = 0; k < reads.size(); ++k) {
                QElapsedTimer t;
                t.start();
                // Only the chunk's active patients are pruned; a chunk without any is skipped, but
                // its time is still booked.
                QStringList active;
                for (const QString &id : chunks_.at(k)) {
                    if (activeIds_.contains(id))
                        active << id;
                }
                // For the log tables an empty page proves nothing, unlike links and plans.
                const sync::PruneOptions options { sync::EmptyPayload::NotEvidence };
                const sync::PagedReadResult &read = reads.at(k);
                if (!active.isEmpty() && sync::planPrune({}, read, options).proven) {
                    db::PruneScope scope;
                    scope.kind = table == db::PullTable::Anthropometry ? db::PruneScope::Kind::Anthropometry
                        : table == db::PullTable::FoodLogs             ? db::PruneScope::Kind::FoodLogs
                                                                       : db::PruneScope::Kind::WaterLogs;
                    scope.clientIds = active;
                    db::PullStore::RowPlanner planner = [read,
                                                         options](const QList<db::LocalRowState> &rows) {
                        return sync::planPrune(sync::refsOf(rows), read, options).idsToPrune;
                    };
                    const qint64 n = co_await store->pruneRows(std::move(scope), std::move(planner));
                    deleted += n;
                }
                figures_[int(scopeOf(table))].pruneNs += t.nsecsElapsed();
            }
        }
        co_return deleted;
    }

    // The row-by-row merge of every captured row: parse on the caller's thread, then per row one
    // select of the local state and one upsert, each awaited on its own (autocommit).
    QCoro::Task<BaselineFigures> baseline(std::shared_ptr<db::Database> database)
    {
        BaselineFigures out;
        NaiveStatements statements;
        // Read once, so every upsert of the run gets the same synced_at.
        const qint64 now = host::SystemClock::instance().nowSeconds();
        QElapsedTimer t;
        t.start();
        for (const Capture &capture : captures_) {
            // Parsing is inside the timed span, as the page merges parse inside theirs.
            const QJsonArray rows = rowsOf(QJsonDocument::fromJson(capture.body));
            // Plans arrive as trees: every row of every level is merged on its own, parents first.
            QList<QPair<const db::TableDescriptor *, QJsonObject>> flat;
            for (const QJsonValue &value : rows) {
                const QJsonObject row = value.toObject();
                if (!capture.plans) {
                    flat.append({ &descriptorOf(capture.table), row });
                    continue;
                }
                flat.append({ &db::MealPlans::descriptor(), row });
                for (const QJsonValue &dayValue : row.value(QLatin1String("meal_plan_days")).toArray()) {
                    const QJsonObject day = dayValue.toObject();
                    flat.append({ &db::MealPlanDays::descriptor(), day });
                    for (const QJsonValue &mealValue : day.value(QLatin1String("meals")).toArray()) {
                        const QJsonObject meal = mealValue.toObject();
                        flat.append({ &db::Meals::descriptor(), meal });
                        for (const QJsonValue &itemValue : meal.value(QLatin1String("meal_items")).toArray())
                            flat.append({ &db::MealItems::descriptor(), itemValue.toObject() });
                    }
                }
            }
            for (const auto &[table, row] : flat) {
                ++out.rows;
                try {
                    Statement check = statements.check(*table, idOf(row));
                    const db::Rows state =
                        co_await database->select(std::move(check.sql), std::move(check.params));
                    // No local row means the row is new. A row with pending local changes or a
                    // tombstone is left as it is and counts as tried, not written.
                    if (!state.isEmpty()) {
                        const QVariantList &local = state.values.first();
                        // Column 0 is pending_sync; column 1 exists only for tables with
                        // deleted_at.
                        const bool pending = local.at(0).toLongLong() != 0;
                        const bool deleted = local.size() > 1 && !local.at(1).isNull();
                        if (pending || deleted)
                            continue;
                    }
                    Statement upsert = statements.upsert(*table, row, now);
                    co_await database->execute(std::move(upsert.sql), std::move(upsert.params));
                    ++out.written;
                } catch (const std::exception &e) {
                    // Post-increment: the message is kept only when the count was 0, that is, for
                    // the first failure. Each row has its own try, so one bad row does not stop
                    // the run.
                    if (out.failures++ == 0)
                        out.firstFailure = QString::fromUtf8(e.what());
                }
            }
        }
        out.ns = t.nsecsElapsed();
        co_return out;
    }

    // Keeps every n-th captured body (a sample of every scope, in the pull's order).
    void sampleCaptures(int every)
    {
        // With every = 3 and 10 captures, indices 0, 3, 6 and 9 are kept. every must be positive;
        // the caller passes only values above 1.
        QList<Capture> kept;
        for (qsizetype i = 0; i < captures_.size(); i += every)
            kept << captures_.at(i);
        captures_ = std::move(kept);
    }

    // Not owned; cleared with nullptr before the monitor goes away.
    void setMonitor(StallMonitor *monitor) { monitor_ = monitor; }
    const ScopeFigures &figures(Scope scope) const { return figures_[int(scope)]; }
    qsizetype failures() const { return failures_; }
    qsizetype patients() const { return patientIds_.size(); }
    // Only the paged reads can be incomplete; single requests (own profile, patient profiles,
    // foods) are not part of the check.
    bool readsComplete() const
    {
        if (!links_.complete || !plans_.complete)
            return false;
        for (const QList<sync::PagedReadResult> &reads : chunkReads_) {
            for (const sync::PagedReadResult &read : reads) {
                if (!read.complete)
                    return false;
            }
        }
        return true;
    }

private:
    QCoro::Task<Fetched> fetch(backend::QueryBuilder query)
    {
        // The query is sent as a raw request so the body stays unparsed and can be captured as it
        // arrived.
        backend::HttpRequest request;
        request.method = query.method();
        request.url = query.url();
        request.headers = query.headers();
        request.body = query.body();
        QElapsedTimer t;
        t.start();
        const backend::HttpResponse response = co_await client_.sendData(std::move(request));
        Fetched out;
        // The time covers only the wait for the answer. A status of 400 or above throws and ends
        // the read pass.
        out.ns = t.nsecsElapsed();
        if (response.status >= 400)
            throw std::runtime_error("a read was refused with status " + std::to_string(response.status));
        out.body = response.body;
        co_return out;
    }

    // Books one answer and parses it (timed apart from the read).
    QJsonArray record(Scope scope, bool plans, db::PullTable table, const Fetched &fetched)
    {
        // Books one answer. mark() closes the stall gap before the parse and skip() drops the
        // parse, so for example 30 ms spent parsing never shows as a 30 ms stall.
        ScopeFigures &f = figures_[int(scope)];
        ++f.requests;
        f.bytes += fetched.body.size();
        f.readNs += fetched.ns;
        if (monitor_)
            monitor_->mark();
        QElapsedTimer t;
        t.start();
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(fetched.body, &error);
        f.parseNs += t.nsecsElapsed();
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error("an answer was not JSON");
        const QJsonArray rows = rowsOf(doc);
        f.rows += rows.size();
        f.treeRows += rows.size();
        // The original bytes are kept, not the parsed document, so every replay parses again as
        // the pull would.
        captures_.append({ scope, plans, table, fetched.body });
        if (monitor_)
            monitor_->skip();
        return rows;
    }

    QCoro::Task<void> readOnce(Scope scope, db::PullTable table, backend::QueryBuilder query)
    {
        const Fetched fetched = co_await fetch(std::move(query));
        // The rows are not used: single reads feed no prune.
        record(scope, false, table, fetched);
    }

    // Keyset paging as the pull does it: ordered by id, the next page after the last id, until a
    // page comes back short (at most kMaxPages pages).
    QCoro::Task<sync::PagedReadResult> readPaged(Scope scope, bool plans, db::PullTable table,
                                                 backend::QueryBuilder base, int limit)
    {
        // With a limit of 200 and pages of 200, 200 and 57 rows, three requests are made and the
        // result is complete. A last full page is followed by one more request that comes back
        // empty.
        sync::PagedReadResult result;
        std::optional<QString> afterId;
        for (int page = 0; page < sync::kMaxPages; ++page) {
            backend::QueryBuilder query = base;
            // The first page has no lower bound; each later page starts after the last id of the
            // page before.
            if (afterId)
                query.gt(QStringLiteral("id"), *afterId);
            query.order(QStringLiteral("id")).limit(limit);
            const Fetched fetched = co_await fetch(std::move(query));
            const QJsonArray rows = record(scope, plans, table, fetched);
            for (const QJsonValue &value : rows) {
                const QJsonObject row = value.toObject();
                // Only what the planners need is kept: the id, plus client_id and status for
                // links.
                QJsonObject summary { { QStringLiteral("id"), row.value(QLatin1String("id")) } };
                if (table == db::PullTable::ProfessionalClients) {
                    summary.insert(QStringLiteral("client_id"), row.value(QLatin1String("client_id")));
                    summary.insert(QStringLiteral("status"), row.value(QLatin1String("status")));
                }
                result.rows << summary;
                if (plans)
                    collectChildren(row);
            }
            if (monitor_)
                monitor_->skip();
            // A short page, including an empty one, is the end of the scope.
            if (rows.size() < limit) {
                result.complete = true;
                co_return result;
            }
            afterId = idOf(rows.last().toObject());
        }
        // Every page allowed was full, so the scope may hold more rows; readsComplete reports
        // this.
        result.incompleteReason = QStringLiteral("page-budget-exhausted");
        co_return result;
    }

    void collectChildren(const QJsonObject &plan)
    {
        ScopeFigures &f = figures_[int(Scope::Plans)];
        // operator[] makes an entry even for a plan without days, so the plan is recorded with an
        // empty list, and likewise for meals and items.
        QStringList &days = daysByPlan_[idOf(plan)];
        for (const QJsonValue &dayValue : plan.value(QLatin1String("meal_plan_days")).toArray()) {
            const QJsonObject day = dayValue.toObject();
            days << idOf(day);
            // Each embedded row counts toward the plans' treeRows; the plan itself was counted in
            // record.
            ++f.treeRows;
            QStringList &meals = mealsByDay_[idOf(day)];
            for (const QJsonValue &mealValue : day.value(QLatin1String("meals")).toArray()) {
                const QJsonObject meal = mealValue.toObject();
                meals << idOf(meal);
                ++f.treeRows;
                QStringList &items = itemsByMeal_[idOf(meal)];
                for (const QJsonValue &itemValue : meal.value(QLatin1String("meal_items")).toArray()) {
                    items << idOf(itemValue.toObject());
                    ++f.treeRows;
                }
            }
        }
    }

    backend::SupabaseClient &client_;
    QString userId_;
    StallMonitor *monitor_ = nullptr;
    ScopeFigures figures_[kScopeCount];
    QList<Capture> captures_;
    qsizetype failures_ = 0;
    sync::PagedReadResult links_;
    sync::PagedReadResult plans_;
    QStringList patientIds_;
    QSet<QString> activeIds_;
    QList<QStringList> chunks_;
    // Keyed by int(PullTable), with one entry per log table.
    QHash<int, QList<sync::PagedReadResult>> chunkReads_;
    QHash<QString, QStringList> daysByPlan_;
    QHash<QString, QStringList> mealsByDay_;
    QHash<QString, QStringList> itemsByMeal_;
};

// One COUNT per local table, in localTables order.
QList<qint64> countRows(test::TempDatabase &db)
{
    QList<qint64> counts;
    for (const QString &table : localTables())
        counts << db.scalar(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table)).toLongLong();
    return counts;
}

qint64 sum(const QList<qint64> &values)
{
    qint64 total = 0;
    for (qint64 v : values)
        total += v;
    return total;
}

struct PullRun
{
    qint64 ns = 0;
    double stallMs = 0;
    int over16 = 0;
    int over50 = 0;
    sync::PullReport report;
};

// A new Pull on each call, over the same local database, so runs differ only in what that database
// and the server already hold.
PullRun timedPull(backend::SupabaseClient &client, test::TempDatabase &db, const QString &userId,
                  sync::PullMode mode = sync::PullMode::Auto)
{
    sync::Pull pull(client, db.local(), host::SystemClock::instance());
    StallMonitor monitor;
    PullRun out;
    QElapsedTimer t;
    monitor.start();
    // The pull gets a predicate that always answers false.
    std::function<bool()> fenced = [] { return false; };
    t.start();
    runToEnd(pull.run(userId, std::move(fenced), mode));
    out.ns = t.nsecsElapsed();
    // The report is taken before the monitor stops, so the final stall tick also covers this step.
    out.report = pull.lastReport();
    monitor.stop();
    out.stallMs = monitor.maxGapMs();
    out.over16 = monitor.over16();
    out.over50 = monitor.over50();
    return out;
}

// Changes `rows` food logs on the server, spread evenly over `patients` of the nutritionist's
// active patients, as the database administrator (MENVO_DB_ADMIN_URL).
void changeServerRows(const QString &userId, int rows, int patients)
{
    // Each chosen patient gets ceil(rows / patients) logs changed: 1000 over 50 gives 20 each. The
    // patients are the first `patients` active ones by client_id; one with fewer logs adds fewer,
    // so the total can fall short of `rows`.
    const QString statement =
        QStringLiteral(
            "update public.food_logs set calories = coalesce(calories, 0) + 1 where id in ("
            "select id from (select id, row_number() over (partition by client_id order by id) n "
            "from public.food_logs where client_id in (select client_id from public.professional_clients "
            "where professional_id = '%1' and status = 'active' order by client_id limit %2)) q "
            "where n <= %3)")
            .arg(userId)
            .arg(patients)
            .arg((rows + patients - 1) / patients);
    // -X skips the startup file and ON_ERROR_STOP makes a failing statement exit nonzero. A run
    // longer than 60 s or a nonzero exit throws with psql's error output.
    QProcess psql;
    psql.start(QStringLiteral("psql"),
               { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                 QStringLiteral("ON_ERROR_STOP=1"), qEnvironmentVariable("MENVO_DB_ADMIN_URL"),
                 QStringLiteral("-c"), statement });
    if (!psql.waitForFinished(60000) || psql.exitCode() != 0)
        throw std::runtime_error("changing the server's rows failed: "
                                 + psql.readAllStandardError().toStdString());
}

void printIncremental(const char *what, const PullRun &run)
{
    // `full` tells which kind of pull ran, since Auto mode can choose either.
    std::printf("  %-36s %s, %7.3f s, %4d requests, %9.1f kB, %7lld rows; longest stall %.1f ms\n", what,
                run.report.full ? "full" : "incremental", seconds(run.ns), run.report.requests,
                run.report.bytes / 1e3, static_cast<long long>(run.report.rows), run.stallMs);
}

QString required(const char *name)
{
    // Unset and empty are treated alike and end the run through main's catch.
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        throw std::runtime_error(std::string(name) + " is not set (run bench/sync_pull.sh)");
    return value;
}

int run()
{
    host::SystemClock &clock = host::SystemClock::instance();
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client(
        backend::ClientOptions { QUrl(required("MENVO_SUPABASE_URL")), required("MENVO_SUPABASE_ANON_KEY") },
        storage, clock);
    // Signs in before anything else; the user id is the scope of every read.
    const backend::Session session = runToEnd(
        client.auth().signInWithPassword(required("MENVO_DEMO_EMAIL"), required("MENVO_DEMO_PASSWORD")));
    const QString userId = session.user.id;

    // MENVO_PULL_BENCH=merges: only the reads and the page merges of their bodies into an empty
    // database, timed (for profiling the merge).
    if (qEnvironmentVariable("MENVO_PULL_BENCH") == QLatin1String("merges")) {
        Bench bench(client, userId);
        runToEnd(bench.readAll());
        // MENVO_PULL_BENCH_SAMPLE=n: every n-th body only, and the row-by-row baseline over them.
        const int every = qEnvironmentVariableIntValue("MENVO_PULL_BENCH_SAMPLE");
        if (every > 1)
            bench.sampleCaptures(every);
        test::TempDatabase fresh;
        if (!fresh.initialize())
            throw std::runtime_error("the local database did not open");
        auto store = std::make_shared<db::PullStore>(fresh.local(), clock);
        QElapsedTimer t;
        t.start();
        // Into an empty database, so the row counts are what the merges stored.
        runToEnd(bench.replayMerges(store, false));
        const qint64 ns = t.nsecsElapsed();
        const qint64 rows = sum(countRows(fresh));
        std::printf("page merges: %lld rows stored in %.2f s (%.0f rows/s); merge failures %lld\n",
                    static_cast<long long>(rows), seconds(ns), rows / seconds(ns),
                    static_cast<long long>(bench.failures()));
        if (every > 1) {
            test::TempDatabase naive;
            if (!naive.initialize())
                throw std::runtime_error("the local database did not open");
            const BaselineFigures base = runToEnd(bench.baseline(naive.database()));
            std::printf("row-by-row: %lld rows in %.2f s (%.0f rows/s); ratio %.1fx\n",
                        static_cast<long long>(base.rows), seconds(base.ns), base.rows / seconds(base.ns),
                        double(base.ns) / double(ns));
        }
        return 0;
    }

    // 1. First pull into an empty database.
    test::TempDatabase ours;
    if (!ours.initialize())
        throw std::runtime_error("the local database did not open");
    // The first pull uses the default Auto mode on an empty database.
    const PullRun first = timedPull(client, ours, userId);
    const QList<qint64> stored = countRows(ours);
    const qint64 storedTotal = sum(stored);

    // 2. The cycles that follow: nothing changed; then 1,000 rows changed over 50 patients.
    const PullRun idle = timedPull(client, ours, userId);
    // A pull with nothing changed on the server should leave every count as it was.
    if (countRows(ours) != stored)
        std::printf("note: the steady-state pull changed the row counts\n");
    const PullRun idleAgain = timedPull(client, ours, userId);
    // The server changes only between the second idle pull and `changed`, so that pull alone sees
    // them.
    changeServerRows(userId, 1000, 50);
    const PullRun changed = timedPull(client, ours, userId);

    // These first: the row-by-row baseline below takes many minutes on a real disk.
    std::printf("\nFirst pull and the incremental cycles after it\n");
    printIncremental("first pull", first);
    printIncremental("nothing changed", idle);
    printIncremental("nothing changed, again", idleAgain);
    printIncremental("1,000 food logs changed, 50 patients", changed);
    // Flushed so these lines show before the long baseline starts.
    std::fflush(stdout);

    // 3. A full, reconciling pull over the same data (what every cycle cost before the change
    // feed), then its parts one at a time.
    const PullRun second = timedPull(client, ours, userId, sync::PullMode::Full);
    printIncremental("a full pull (everything local)", second);
    std::fflush(stdout);

    // Reads everything again and keeps the bodies for every replay that follows.
    Bench bench(client, userId);
    StallMonitor monitor;
    bench.setMonitor(&monitor);
    QElapsedTimer t;
    monitor.start();
    t.start();
    runToEnd(bench.readAll());
    const qint64 readPassNs = t.nsecsElapsed();
    monitor.stop();
    const double readStallMs = monitor.maxGapMs();
    // Detached before the replays; only readAll calls mark() and skip().
    bench.setMonitor(nullptr);
    // The same database the pulls filled, so the merges and prunes run over rows already present,
    // as in a full pull.
    auto oursStore = std::make_shared<db::PullStore>(ours.local(), clock);
    monitor.start();
    runToEnd(bench.replayMerges(oursStore, true));
    monitor.stop();
    const double mergeStallMs = monitor.maxGapMs();
    monitor.start();
    const qint64 pruned = runToEnd(bench.replayPrunes(oursStore));
    monitor.stop();
    const double pruneStallMs = monitor.maxGapMs();
    // Once more, for the spread between runs of the same cycle.
    const PullRun third = timedPull(client, ours, userId, sync::PullMode::Full);

    // 3. The same bodies into two empty databases: the pull's page merges, and row by row.
    test::TempDatabase fresh;
    if (!fresh.initialize())
        throw std::runtime_error("the local database did not open");
    auto freshStore = std::make_shared<db::PullStore>(fresh.local(), clock);
    t.restart();
    // The pull's own page merges, into an empty database, as the other side of the baseline's
    // ratio.
    runToEnd(bench.replayMerges(freshStore, false));
    const qint64 pageMergeNs = t.nsecsElapsed();

    test::TempDatabase naive;
    if (!naive.initialize())
        throw std::runtime_error("the local database did not open");
    // The row-by-row merge of the same captures into a third empty database.
    const BaselineFigures base = runToEnd(bench.baseline(naive.database()));
    const QList<qint64> naiveStored = countRows(naive);
    const QList<qint64> freshStored = countRows(fresh);

    // Report.
    ScopeFigures total;
    // Sums every scope's figures into one total row for the table.
    for (int s = 0; s < kScopeCount; ++s) {
        const ScopeFigures &f = bench.figures(Scope(s));
        total.requests += f.requests;
        total.rows += f.rows;
        total.treeRows += f.treeRows;
        total.bytes += f.bytes;
        total.readNs += f.readNs;
        total.parseNs += f.parseNs;
        total.mergeNs += f.mergeNs;
        total.pruneNs += f.pruneNs;
    }

    std::printf("\nSync pull, demo nutritionist of the large seed (%lld patients)\n",
                static_cast<long long>(bench.patients()));
    std::printf("\n1. First pull into an empty database\n");
    std::printf("  %-22s %10s %10s %10s\n", "table", "pull", "page-merge", "row-by-row");
    for (qsizetype i = 0; i < localTables().size(); ++i)
        std::printf("  %-22s %10lld %10lld %10lld\n", qPrintable(localTables().at(i)),
                    static_cast<long long>(stored.at(i)), static_cast<long long>(freshStored.at(i)),
                    static_cast<long long>(naiveStored.at(i)));
    std::printf("  %-22s %10lld %10lld %10lld\n", "total", static_cast<long long>(storedTotal),
                static_cast<long long>(sum(freshStored)), static_cast<long long>(sum(naiveStored)));
    std::printf(
        "  wall %.2f s, %.0f rows/s stored; longest event-loop stall %.1f ms (%d gaps > 16 ms, %d > 50 ms)\n",
        seconds(first.ns), storedTotal / seconds(first.ns), first.stallMs, first.over16, first.over50);

    printIncremental("(the first pull)", first);
    std::printf("\n2. The cycles after it\n");
    printIncremental("nothing changed", idle);
    printIncremental("nothing changed, again", idleAgain);
    printIncremental("1,000 food logs changed, 50 patients", changed);

    std::printf("\n3. A full pull (everything already local), as every cycle was before the feed\n");
    std::printf("  wall %.2f s; longest event-loop stall %.1f ms (%d gaps > 16 ms, %d > 50 ms)\n",
                seconds(second.ns), second.stallMs, second.over16, second.over50);
    std::printf("  breakdown, each part replayed on its own (seconds):\n");
    std::printf("  %-17s %5s %9s %8s %8s %7s %7s %7s\n", "scope", "reqs", "rows", "MB", "read", "parse",
                "merge", "prune");
    auto line = [](const char *name, const ScopeFigures &f) {
        std::printf("  %-17s %5d %9lld %8.1f %8.2f %7.2f %7.2f %7.2f\n", name, f.requests,
                    static_cast<long long>(f.treeRows), double(f.bytes) / 1e6, seconds(f.readNs),
                    seconds(f.parseNs), seconds(f.mergeNs), seconds(f.pruneNs));
    };
    for (int s = 0; s < kScopeCount; ++s)
        line(scopeName(Scope(s)), bench.figures(Scope(s)));
    line("total", total);
    // Parse time is not subtracted: the pull's parsing is inside its merges, and the bench's own
    // parse is separate work.
    const qint64 residual = second.ns - total.readNs - total.mergeNs - total.pruneNs;
    std::printf("  pull - (read + merge + prune) = %.2f s (bookkeeping on the main thread, awaits, "
                "differences between runs)\n",
                seconds(residual));
    std::printf("  read pass wall %.2f s; replayed prunes deleted %lld rows; merge failures %lld\n",
                seconds(readPassNs), static_cast<long long>(pruned),
                static_cast<long long>(bench.failures()));
    std::printf("  longest event-loop stall: reads %.1f ms (the bench's parsing left out), merges %.1f ms, "
                "prunes %.1f ms\n",
                readStallMs, mergeStallMs, pruneStallMs);
    std::printf("  the same steady-state pull again: wall %.2f s, longest stall %.1f ms\n", seconds(third.ns),
                third.stallMs);
    if (!bench.readsComplete())
        std::printf("  note: a paged read hit the page budget; its scope was not read in full\n");

    std::printf("\n4. Row-by-row baseline over the captured bodies (into an empty database)\n");
    // Adds the read pass's request time, so the baseline is compared as if it had made the reads
    // itself.
    const double withReads = seconds(base.ns + total.readNs);
    std::printf(
        "  row-by-row: %lld rows, %lld written, %lld failed; %.2f s (%.0f rows/s); with the reads %.2f s "
        "(%.0f rows/s)\n",
        static_cast<long long>(base.rows), static_cast<long long>(base.written),
        static_cast<long long>(base.failures), seconds(base.ns), base.rows / seconds(base.ns), withReads,
        base.rows / withReads);
    if (base.failures)
        std::printf("  first row-by-row failure: %s\n", qPrintable(base.firstFailure));
    std::printf("  page merges of the same bodies: %.2f s (%.0f rows/s)\n", seconds(pageMergeNs),
                base.rows / seconds(pageMergeNs));
    // base.rows is the number of captured rows tried, not the rows stored, so all three rates
    // share one row count.
    std::printf("  first pull (reads included): %.2f s (%.0f rows/s)\n", seconds(first.ns),
                base.rows / seconds(first.ns));
    std::printf("  ratio without reads (row-by-row / page merges): %.1fx\n",
                double(base.ns) / double(pageMergeNs));
    std::printf("  ratio with reads (row-by-row + reads / first pull): %.1fx\n",
                withReads / seconds(first.ns));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The event loops of runToEnd and the timers need an application object.
    QCoreApplication app(argc, argv);
    try {
        // Any exception from the run prints its message and exits with status 1.
        return run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_sync_pull: %s\n", e.what());
        return 1;
    }
}
