#include "sync/pull.h"

#include "backend/backend_error.h"
#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "host/log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <exception>

namespace menvo::sync {

namespace {

constexpr int kPlanPageSize = 200;
constexpr int kFoodLimit = 500;

// Thrown into a paged read once the pull is fenced: the read ends and nothing more is written.
class Fenced : public std::exception
{
public:
    const char *what() const noexcept override { return "the pull was fenced by a sign-out"; }
};

// The name a failed row write carries in the log.
QString rowName(db::PullTable table)
{
    switch (table) {
    case db::PullTable::Profiles:
        return QStringLiteral("profile");
    case db::PullTable::ProfessionalClients:
        return QStringLiteral("professional_client");
    case db::PullTable::Anthropometry:
        return QStringLiteral("anthropometry");
    case db::PullTable::FoodLogs:
        return QStringLiteral("food_log");
    case db::PullTable::WaterLogs:
        return QStringLiteral("water_log");
    case db::PullTable::Foods:
        return QStringLiteral("food");
    case db::PullTable::AnthropometryReadings:
        return QStringLiteral("anthropometry_reading");
    }
    return {};
}

// Whether a read may prove deletions, decided from its completeness and emptiness alone: the
// planners compare ids on the database thread, and a scope of a hundred thousand rows must not
// be walked on the GUI thread just to learn that.
PrunePlan readProof(const PagedReadResult &read, const PruneOptions &options)
{
    PagedReadResult head;
    head.complete = read.complete;
    head.incompleteReason = read.incompleteReason;
    head.error = read.error;
    if (!read.rows.isEmpty())
        head.rows.append(read.rows.first());
    PrunePlan proof = planPrune({}, head, options);
    proof.received = int(read.rows.size());
    return proof;
}

// Parents whose embedded child list came back at the server's cap.
int truncatedParents(const TreePruneInput &server)
{
    int count = 0;
    for (const QHash<QString, QStringList> *level :
         { &server.serverDaysByPlan, &server.serverMealsByDay, &server.serverItemsByMeal }) {
        for (const QStringList &children : *level)
            count += children.size() >= kEmbeddedChildCap ? 1 : 0;
    }
    return count;
}

db::PruneScope::Kind pruneKind(db::PullTable table)
{
    switch (table) {
    case db::PullTable::Anthropometry:
        return db::PruneScope::Kind::Anthropometry;
    case db::PullTable::FoodLogs:
        return db::PruneScope::Kind::FoodLogs;
    default:
        return db::PruneScope::Kind::WaterLogs;
    }
}

QString upsertFailed(const QString &what)
{
    return QStringLiteral("upsert %1 failed:").arg(what);
}

void logFailures(const QList<db::MergeFailure> &failures)
{
    for (const db::MergeFailure &failure : failures)
        log::error(log::sync(), upsertFailed(failure.what), failure.message);
}

bool readFailed(const PagedReadResult &read)
{
    return read.incompleteReason == QLatin1String("request-failed");
}

// The row count and the last row's id of a page of flat rows, read from the answer's bytes
// without parsing it: in a JSON array of flat objects every object has exactly one "id" key, and
// the text "id": (quotes included) cannot occur anywhere else (quotes inside strings are escaped).
// Answers nothing when the page does not look like that, which only costs the read-ahead.
std::optional<QString> lastIdOfFullPage(const QByteArray &body, int limit)
{
    static const QByteArray key = QByteArrayLiteral("\"id\":\"");
    qsizetype count = 0;
    qsizetype last = -1;
    for (qsizetype at = body.indexOf(key); at >= 0; at = body.indexOf(key, at + key.size())) {
        ++count;
        last = at;
    }
    if (count != limit || last < 0)
        return std::nullopt;
    const qsizetype start = last + key.size();
    const qsizetype end = body.indexOf('"', start);
    if (end < 0 || body.indexOf('\\', start) == end - 1)
        return std::nullopt;
    return QString::fromUtf8(body.mid(start, end - start));
}

// A change stamp as the server sends it (a JSON number or text).
qint64 stampOf(const QJsonValue &value)
{
    return value.isString() ? value.toString().toLongLong() : qint64(value.toDouble());
}

template<typename K, typename V> void mergeInto(QHash<K, V> &target, const QHash<K, V> &more)
{
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        target.insert(it.key(), it.value());
}

// The page of `base` after `afterId` (the first page without one), ordered by id.
backend::QueryBuilder pageQuery(backend::QueryBuilder base, const std::optional<QString> &afterId, int limit)
{
    if (afterId)
        base.gt(QStringLiteral("id"), *afterId);
    base.order(QStringLiteral("id")).limit(limit);
    return base;
}

} // namespace

QString pullTableName(db::PullTable table)
{
    switch (table) {
    case db::PullTable::Profiles:
        return QStringLiteral("profiles");
    case db::PullTable::ProfessionalClients:
        return QStringLiteral("professional_clients");
    case db::PullTable::Anthropometry:
        return QStringLiteral("anthropometry");
    case db::PullTable::FoodLogs:
        return QStringLiteral("food_logs");
    case db::PullTable::WaterLogs:
        return QStringLiteral("water_logs");
    case db::PullTable::Foods:
        return QStringLiteral("foods");
    case db::PullTable::AnthropometryReadings:
        return QStringLiteral("anthropometry_readings");
    }
    return {};
}

QList<LocalRowRef> refsOf(const QList<db::LocalRowState> &rows)
{
    QList<LocalRowRef> out;
    out.reserve(rows.size());
    for (const db::LocalRowState &row : rows)
        out << LocalRowRef { row.id, row.pendingSync, row.deleted, row.parentId };
    return out;
}

struct Pull::Cycle
{
    // The request of the page after the one being merged, sent before the merge so the server
    // works while the database does; used when the next page asked for is that one.
    struct ReadAhead
    {
        QUrl url;
        QCoro::Task<QByteArray> answer;
    };

    QString userId;
    std::function<bool()> fenced;
    bool stopped = false;
    // The reads that failed this cycle, by name: a cycle that could not read is no sync.
    QStringList unreadable;
    // From the links: every patient, those whose link is active, and those still invited.
    QStringList patientIds;
    QSet<QString> activeIds;
    QStringList pendingIds;
    // The embedded children of the plans read, by parent.
    QHash<QString, QStringList> daysByPlan;
    QHash<QString, QStringList> mealsByDay;
    QHash<QString, QStringList> itemsByMeal;
    std::optional<ReadAhead> readAhead;
    // Incremental: the watermark of the last complete pull; rows stamped at or above it are read.
    std::optional<QString> since;
    // Incremental: patients whose link changed since the watermark, read whole.
    QSet<QString> rereadIds;
    // A read that did not reach its end: the watermark stays where it was.
    bool incomplete = false;
    PullReport report;

    // Asked right before each database write: once fenced, the pull stays stopped.
    bool mayWrite()
    {
        if (!stopped && fenced && fenced())
            stopped = true;
        return !stopped;
    }
};

Pull::Pull(backend::SupabaseClient &client, db::LocalDatabase &local, host::Clock &clock)
    : client_(client), clock_(clock), store_(local, clock)
{ }

QCoro::Task<void> Pull::run(QString userId, std::function<bool()> fenced, PullMode mode)
{
    auto cycle = std::make_shared<Cycle>();
    cycle->userId = std::move(userId);
    cycle->fenced = std::move(fenced);

    const std::optional<db::FeedState> feed = co_await readFeed(cycle);
    std::optional<db::FeedState> last;
    if (feed)
        last = co_await store_.feedState(cycle->userId);
    const qint64 startedAt = clock_.nowMs();
    QString why;
    if (!feed)
        why = QStringLiteral("no change feed");
    else if (mode == PullMode::Full)
        why = QStringLiteral("requested");
    else if (!last)
        why = QStringLiteral("first pull of this account");
    else if (last->version != feed->version)
        why = QStringLiteral("the feed's version changed");
    else if (startedAt - last->fullPullAtMs >= kFullPullEveryMs || startedAt < last->fullPullAtMs)
        why = QStringLiteral("the daily full pull");
    if (why.isEmpty())
        cycle->since = last->watermark;
    cycle->report.full = !cycle->since;
    cycle->report.feed = feed.has_value();
    log::info(log::sync(),
              cycle->since ? QStringLiteral("pull: changes since %1").arg(*cycle->since)
                           : QStringLiteral("pull: everything (%1)").arg(why));
    try {
        co_await runSteps(cycle);
    } catch (...) {
        report_ = cycle->report;
        throw;
    }
    // The watermark moves only once everything read is merged: a cycle cut short, by a failed
    // read, a fence or a crash, is read again from the previous one.
    if (feed && cycle->unreadable.isEmpty() && !cycle->incomplete && cycle->mayWrite()) {
        db::FeedState next = *feed;
        next.fullPullAtMs = cycle->since ? last->fullPullAtMs : startedAt;
        co_await store_.saveFeedState(cycle->userId, next);
        cycle->report.watermarkSaved = true;
    }
    report_ = cycle->report;
    // What could be read is merged; the cycle still fails, so nothing claims a sync that did not
    // happen and the last good time stays.
    if (!cycle->unreadable.isEmpty() && !cycle->stopped) {
        cycle->unreadable.removeDuplicates();
        throw PullReadError(cycle->unreadable);
    }
}

QCoro::Task<void> Pull::runSteps(CyclePtr cycle)
{
    co_await pullOwnProfile(cycle);
    if (cycle->stopped)
        co_return;
    co_await pullLinks(cycle);
    if (cycle->stopped)
        co_return;
    if (cycle->since) {
        co_await pullDeletions(cycle);
        if (cycle->stopped)
            co_return;
    }
    co_await pullPatientProfiles(cycle);
    if (cycle->stopped)
        co_return;
    co_await pullPlans(cycle);
    if (cycle->stopped)
        co_return;
    co_await pullPatientRows(cycle, db::PullTable::Anthropometry);
    if (cycle->stopped)
        co_return;
    co_await pullPatientRows(cycle, db::PullTable::AnthropometryReadings);
    if (cycle->stopped)
        co_return;
    co_await pullPatientRows(cycle, db::PullTable::FoodLogs);
    if (cycle->stopped)
        co_return;
    co_await pullPatientRows(cycle, db::PullTable::WaterLogs);
    if (cycle->stopped)
        co_return;
    co_await pullFoods(cycle);
}

PullReadError::PullReadError(const QStringList &tables)
    : std::runtime_error(QStringLiteral("could not read %1 from the server")
                             .arg(tables.join(QStringLiteral(", ")))
                             .toStdString())
{ }

QCoro::Task<void> Pull::pullOwnProfile(CyclePtr cycle)
{
    backend::QueryBuilder query = client_.from(QStringLiteral("profiles"));
    query.select().eq(QStringLiteral("id"), cycle->userId);
    const QString failure = QStringLiteral("pull own profile failed:");
    co_await readOnce(cycle, query, db::PullTable::Profiles, failure);
}

QCoro::Task<void> Pull::pullLinks(CyclePtr cycle)
{
    backend::QueryBuilder base = client_.from(QStringLiteral("professional_clients"));
    base.select()
        .eq(QStringLiteral("professional_id"), cycle->userId)
        .eq(QStringLiteral("service_type"), QStringLiteral("nutrition"));
    const PagedReadResult read = co_await readAll(cycle, base, db::PullTable::ProfessionalClients);
    if (cycle->stopped)
        co_return;
    if (readFailed(read)) {
        log::error(log::sync(), QStringLiteral("pull professional_clients failed:"),
                   log::describe(read.error));
        cycle->unreadable << QStringLiteral("professional_clients");
        co_return;
    }

    if (!read.complete)
        cycle->incomplete = true;
    const qint64 since = cycle->since ? cycle->since->toLongLong() : 0;
    QSet<QString> seen;
    for (const QJsonObject &row : read.rows) {
        const QString clientId = row.value(QLatin1String("client_id")).toString();
        if (clientId.isEmpty())
            continue;
        if (cycle->since && stampOf(row.value(QLatin1String("change_xid"))) >= since)
            cycle->rereadIds.insert(clientId);
        if (!seen.contains(clientId)) {
            seen.insert(clientId);
            cycle->patientIds << clientId;
        }
        const QString status = row.value(QLatin1String("status")).toString();
        if (status == QLatin1String("active"))
            cycle->activeIds.insert(clientId);
        else if (status == QLatin1String("pending") && !cycle->pendingIds.contains(clientId))
            cycle->pendingIds << clientId;
    }

    const PruneOptions options { EmptyPayload::MeansScopeIsEmpty };
    const PrunePlan check = readProof(read, options);
    if (!check.proven) {
        log::info(log::sync(), pruneSkipMessage(QStringLiteral("professional_clients"), check));
        co_return;
    }
    if (!cycle->mayWrite())
        co_return;
    db::PruneScope scope;
    scope.kind = db::PruneScope::Kind::Links;
    scope.professionalId = cycle->userId;
    db::PullStore::RowPlanner planner = [read, options](const QList<db::LocalRowState> &rows) {
        return planPrune(refsOf(rows), read, options).idsToPrune;
    };
    try {
        const qint64 linksGone = co_await store_.pruneRows(std::move(scope), std::move(planner));
        // A patient no link names any more leaves the mirror with their rows. It scans every log,
        // so it runs when a link went, and in full pulls for whatever an interrupted one left.
        if ((linksGone > 0 || !cycle->since) && cycle->mayWrite())
            co_await store_.pruneUnlinkedPatients(cycle->userId);
    } catch (const std::exception &e) {
        log::error(log::sync(), QStringLiteral("reconcile professional_clients deletions failed:"), e);
        cycle->incomplete = true; // reconciled again by the next pull
    }
}

QCoro::Task<void> Pull::pullPatientProfiles(CyclePtr cycle)
{
    // Incremental: the changed profiles, and whole those of patients whose link changed.
    QStringList whole, changed;
    for (const QString &id : std::as_const(cycle->patientIds))
        (!cycle->since || cycle->rereadIds.contains(id) ? whole : changed) << id;
    const QString failure = QStringLiteral("pull patient profiles failed:");
    for (const bool onlyChanged : { false, true }) {
        for (const QStringList &ids : chunk(onlyChanged ? changed : whole)) {
            if (cycle->stopped)
                co_return;
            backend::QueryBuilder query = client_.from(QStringLiteral("profiles"));
            query.select().in(QStringLiteral("id"), ids);
            if (onlyChanged)
                query.gte(QStringLiteral("change_xid"), *cycle->since);
            co_await readOnce(cycle, query, db::PullTable::Profiles, failure);
        }
    }
    // An invited patient who has not accepted shares only what the pending list shows: the
    // backend answers it from its own view, not from profiles.
    const QList<QStringList> pendingChunks = chunk(cycle->pendingIds);
    const QString pendingFailure = QStringLiteral("pull pending patient profiles failed:");
    for (const QStringList &ids : pendingChunks) {
        if (cycle->stopped)
            co_return;
        backend::QueryBuilder query = client_.from(QStringLiteral("pending_patient_profiles"));
        query.select(QStringLiteral("id,email,full_name,avatar_url,role")).in(QStringLiteral("id"), ids);
        co_await readOnce(cycle, query, db::PullTable::Profiles, pendingFailure);
    }
}

QCoro::Task<void> Pull::pullPlans(CyclePtr cycle)
{
    backend::QueryBuilder base = client_.from(QStringLiteral("meal_plans"));
    base.select(QStringLiteral("*,meal_plan_days(*,meals(*,meal_items(*)))"))
        .eq(QStringLiteral("professional_id"), cycle->userId);
    // Incremental: the plans written since (a change to a day, meal or item restamps its plan),
    // each read with its whole tree.
    if (cycle->since)
        base.gte(QStringLiteral("change_xid"), *cycle->since);
    PageReader reader = [this, cycle, base](std::optional<QString> afterId, int limit) {
        return readPlanPage(cycle, base, std::move(afterId), limit);
    };
    const PagedReadResult read = co_await fetchAllPages(std::move(reader), kPlanPageSize, std::nullopt);
    if (cycle->stopped)
        co_return;
    if (readFailed(read)) {
        log::error(log::sync(), QStringLiteral("pull meal_plans failed:"), log::describe(read.error));
        cycle->unreadable << QStringLiteral("meal_plans");
        co_return;
    }
    if (!read.complete)
        cycle->incomplete = true;
    // Incremental: only the trees read are reconciled; plans gone come from the deletions.
    std::optional<QStringList> planIds;
    if (cycle->since) {
        planIds.emplace();
        for (const QJsonObject &row : read.rows)
            *planIds << row.value(QLatin1String("id")).toString();
        if (planIds->isEmpty())
            co_return;
    }

    const QString scope = QStringLiteral("meal_plans (desktop)");
    const PruneOptions options { EmptyPayload::MeansScopeIsEmpty };
    TreePruneInput server;
    server.serverPlans = read;
    server.serverDaysByPlan = cycle->daysByPlan;
    server.serverMealsByDay = cycle->mealsByDay;
    server.serverItemsByMeal = cycle->itemsByMeal;
    // The read alone decides whether a prune may run and which subtrees the server truncated.
    const PrunePlan check = readProof(read, options);
    if (!check.proven) {
        log::info(log::sync(), pruneSkipMessage(scope, check));
        co_return;
    }
    if (const int truncated = truncatedParents(server))
        log::warning(log::sync(),
                     QStringLiteral("%1: %2 parent(s) returned a child array at the PostgREST cap; their "
                                    "subtrees were left alone")
                         .arg(scope)
                         .arg(truncated));
    if (!cycle->mayWrite())
        co_return;
    db::PullStore::TreePlanner planner = [server, options](const db::LocalPlanTree &tree) {
        TreePruneInput input = server;
        input.plans = refsOf(tree.plans);
        input.days = refsOf(tree.days);
        input.meals = refsOf(tree.meals);
        input.items = refsOf(tree.items);
        const TreePrunePlan plan = planTreePrune(input, options);
        return db::TreeDeletion { plan.plans.idsToPrune, plan.days, plan.meals, plan.items };
    };
    QString userId = cycle->userId;
    try {
        co_await store_.prunePlanTrees(std::move(userId), std::move(planner), std::move(planIds));
    } catch (const std::exception &e) {
        log::error(log::sync(), QStringLiteral("reconcile meal_plans deletions failed:"), e);
        cycle->incomplete = true; // reconciled again by the next pull
    }
}

QCoro::Task<void> Pull::pullPatientRows(CyclePtr cycle, db::PullTable table)
{
    const QString name = pullTableName(table);
    // Incremental: what changed of every patient, and whole the patients whose link changed.
    QStringList whole, changed;
    for (const QString &id : std::as_const(cycle->patientIds))
        (!cycle->since || cycle->rereadIds.contains(id) ? whole : changed) << id;
    for (const bool onlyChanged : { false, true }) {
        const QList<QStringList> chunks = chunk(onlyChanged ? changed : whole);
        for (qsizetype k = 0; k < chunks.size(); ++k) {
            if (cycle->stopped)
                co_return;
            const QString chunkName = QStringLiteral("%1%2 chunk %3/%4")
                                          .arg(name, onlyChanged ? QStringLiteral(" changes") : QString())
                                          .arg(k + 1)
                                          .arg(chunks.size());
            // Named first: a temporary handed to a coroutine by value is destroyed twice by GCC 12.
            std::optional<QString> since = onlyChanged ? cycle->since : std::nullopt;
            QStringList ids = chunks.at(k);
            co_await pullPatientChunk(cycle, table, std::move(ids), std::move(since), chunkName);
        }
    }
}

QCoro::Task<void> Pull::pullPatientChunk(CyclePtr cycle, db::PullTable table, QStringList ids,
                                         std::optional<QString> since, QString chunkName)
{
    const QString name = pullTableName(table);
    const PruneOptions options { EmptyPayload::NotEvidence };
    backend::QueryBuilder base = client_.from(name);
    base.select().in(QStringLiteral("client_id"), ids);
    if (since)
        base.gte(QStringLiteral("change_xid"), *since);
    const PagedReadResult read = co_await readAll(cycle, base, table);
    if (cycle->stopped)
        co_return;
    if (readFailed(read)) {
        if (table == db::PullTable::AnthropometryReadings && isMissingTable(read.error)) {
            // An older server: sessions come without their repeated readings.
            if (!readingsMissingTold_) {
                readingsMissingTold_ = true;
                log::warning(log::sync(),
                             QStringLiteral("the server has no %1 table; sessions are read "
                                            "without their repeated readings")
                                 .arg(name));
            }
            co_return;
        }
        log::error(log::sync(), QStringLiteral("pull %1 failed:").arg(chunkName), log::describe(read.error));
        cycle->unreadable << name;
        co_return;
    }
    if (!read.complete)
        cycle->incomplete = true;
    // Changes prove no deletion: those come from the deletions log. Readings go with their
    // session, locally as on the server.
    if (since || table == db::PullTable::AnthropometryReadings)
        co_return;

    // Only active patients' rows can be proven gone; an inactive patient's history stays.
    QStringList active;
    for (const QString &id : std::as_const(ids)) {
        if (cycle->activeIds.contains(id))
            active << id;
    }
    if (active.isEmpty())
        co_return;
    const PrunePlan check = readProof(read, options);
    if (!check.proven) {
        log::info(log::sync(), pruneSkipMessage(chunkName, check));
        co_return;
    }
    if (!cycle->mayWrite())
        co_return;
    db::PruneScope scope;
    scope.kind = pruneKind(table);
    scope.clientIds = active;
    db::PullStore::RowPlanner planner = [read, options](const QList<db::LocalRowState> &rows) {
        return planPrune(refsOf(rows), read, options).idsToPrune;
    };
    try {
        co_await store_.pruneRows(std::move(scope), std::move(planner));
    } catch (const std::exception &e) {
        log::error(log::sync(), QStringLiteral("reconcile %1 deletions failed:").arg(name), e);
        cycle->incomplete = true; // reconciled again by the next pull
    }
}

QCoro::Task<void> Pull::pullDeletions(CyclePtr cycle)
{
    backend::QueryBuilder base = client_.from(QStringLiteral("sync_deletions"));
    base.select(QStringLiteral("id,table_name,row_id,client_id"))
        .gte(QStringLiteral("change_xid"), *cycle->since)
        .in(QStringLiteral("table_name"),
            { QStringLiteral("meal_plans"), QStringLiteral("anthropometry"), QStringLiteral("food_logs"),
              QStringLiteral("water_logs") });
    PageReader reader = [this, cycle, base](std::optional<QString> afterId, int limit) -> QCoro::Task<Page> {
        Page page;
        try {
            backend::QueryBuilder query = pageQuery(base, afterId, limit);
            const QByteArray body = co_await fetch(cycle, std::move(query));
            const QJsonDocument doc = QJsonDocument::fromJson(body);
            QList<QJsonObject> rows;
            for (const QJsonValue &row : doc.array())
                rows << row.toObject();
            page.data = std::move(rows);
        } catch (...) {
            page.error = std::current_exception();
        }
        co_return page;
    };
    const PagedReadResult read = co_await fetchAllPages(std::move(reader), kMaxPageSize, std::nullopt);
    if (cycle->stopped)
        co_return;
    if (!read.complete) {
        log::error(log::sync(), QStringLiteral("pull sync_deletions failed:"), log::describe(read.error));
        cycle->unreadable << QStringLiteral("sync_deletions");
        co_return;
    }
    QHash<QString, QStringList> idsByTable;
    QHash<QString, QSet<QString>> clientsByTable;
    for (const QJsonObject &row : read.rows) {
        const QString table = row.value(QLatin1String("table_name")).toString();
        idsByTable[table] << row.value(QLatin1String("row_id")).toString();
        clientsByTable[table].insert(row.value(QLatin1String("client_id")).toString());
    }
    try {
        const QStringList plans = idsByTable.value(QStringLiteral("meal_plans"));
        if (!plans.isEmpty() && cycle->mayWrite()) {
            // The named plans go with their trees, unless they carry local work.
            db::PullStore::TreePlanner planner = [](const db::LocalPlanTree &tree) {
                TreePruneInput input;
                input.plans = refsOf(tree.plans);
                input.days = refsOf(tree.days);
                input.meals = refsOf(tree.meals);
                input.items = refsOf(tree.items);
                input.serverPlans.complete = true;
                const TreePrunePlan plan =
                    planTreePrune(input, PruneOptions { EmptyPayload::MeansScopeIsEmpty });
                return db::TreeDeletion { plan.plans.idsToPrune, plan.days, plan.meals, plan.items };
            };
            co_await store_.prunePlanTrees(cycle->userId, std::move(planner), plans);
        }
        for (const db::PullTable table :
             { db::PullTable::Anthropometry, db::PullTable::FoodLogs, db::PullTable::WaterLogs }) {
            const QString name = pullTableName(table);
            // As in a full pull, only active patients' rows are removed.
            QStringList active;
            for (const QString &client : clientsByTable.value(name)) {
                if (cycle->activeIds.contains(client))
                    active << client;
            }
            if (active.isEmpty() || !cycle->mayWrite())
                continue;
            db::PruneScope scope;
            scope.kind = pruneKind(table);
            scope.clientIds = active;
            scope.ids = idsByTable.value(name);
            db::PullStore::RowPlanner planner = [](const QList<db::LocalRowState> &rows) {
                QStringList doomed;
                for (const db::LocalRowState &row : rows) {
                    if (!row.pendingSync && !row.deleted)
                        doomed << row.id;
                }
                return doomed;
            };
            co_await store_.pruneRows(std::move(scope), std::move(planner));
        }
    } catch (const std::exception &e) {
        log::error(log::sync(), QStringLiteral("apply logged deletions failed:"), e);
        cycle->unreadable << QStringLiteral("sync_deletions");
    }
}

QCoro::Task<std::optional<db::FeedState>> Pull::readFeed(CyclePtr cycle)
{
    try {
        ++cycle->report.requests;
        QString function = QStringLiteral("sync_feed");
        const QJsonValue answer = co_await client_.rpc(std::move(function));
        const QJsonObject feed = answer.toObject();
        const int version = feed.value(QLatin1String("version")).toInt();
        const QJsonValue mark = feed.value(QLatin1String("watermark"));
        const QString watermark =
            mark.isString() ? mark.toString() : QString::number(qint64(mark.toDouble()));
        bool number = false;
        watermark.toLongLong(&number);
        if (version <= 0 || !number) {
            log::warning(log::sync(),
                         QStringLiteral("the server's change feed answered something unreadable; "
                                        "this pull reads everything"));
            co_return std::nullopt;
        }
        co_return db::FeedState { version, watermark, 0 };
    } catch (const backend::BackendError &e) {
        if (e.httpStatus() == 404) {
            if (!saidNoFeed_)
                log::info(log::sync(),
                          QStringLiteral("the server has no change feed; every pull reads "
                                         "everything"));
            saidNoFeed_ = true;
        } else {
            log::error(log::sync(),
                       QStringLiteral("the change feed could not be read; this pull reads "
                                      "everything:"),
                       e);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<void> Pull::pullFoods(CyclePtr cycle)
{
    if (cycle->since) {
        // Incremental: the nutritionist's own foods that changed, all of them. The public
        // catalogue comes with the full pulls, capped as there.
        backend::QueryBuilder base = client_.from(QStringLiteral("foods"));
        base.select()
            .eq(QStringLiteral("created_by"), cycle->userId)
            .gte(QStringLiteral("change_xid"), *cycle->since);
        const PagedReadResult read = co_await readAll(cycle, base, db::PullTable::Foods);
        if (cycle->stopped)
            co_return;
        if (readFailed(read)) {
            log::error(log::sync(), QStringLiteral("pull foods failed:"), log::describe(read.error));
            cycle->unreadable << rowName(db::PullTable::Foods);
        } else if (!read.complete) {
            cycle->incomplete = true;
        }
        co_return;
    }
    backend::QueryBuilder query = client_.from(QStringLiteral("foods"));
    query.select()
        .orFilter(QStringLiteral("is_public.eq.true,created_by.eq.%1").arg(cycle->userId))
        .limit(kFoodLimit);
    const QString failure = QStringLiteral("pull foods failed:");
    co_await readOnce(cycle, query, db::PullTable::Foods, failure);
}

QCoro::Task<PagedReadResult> Pull::readAll(CyclePtr cycle, backend::QueryBuilder base, db::PullTable table)
{
    PageReader reader = [this, cycle, base, table](std::optional<QString> afterId, int limit) {
        return readPage(cycle, base, table, std::move(afterId), limit);
    };
    // No page budget: a scope is read to its end, however long it is (each page must move on).
    PagedReadResult read = co_await fetchAllPages(std::move(reader), kMaxPageSize, std::nullopt);
    co_return read;
}

QCoro::Task<Page> Pull::readPage(CyclePtr cycle, backend::QueryBuilder base, db::PullTable table,
                                 std::optional<QString> afterId, int limit)
{
    Page page;
    if (cycle->stopped) {
        page.error = std::make_exception_ptr(Fenced());
        co_return page;
    }
    backend::QueryBuilder query = pageQuery(base, afterId, limit);
    QByteArray body;
    if (cycle->readAhead && cycle->readAhead->url == query.url()) {
        QCoro::Task<QByteArray> answer = std::move(cycle->readAhead->answer);
        cycle->readAhead.reset();
        body = co_await std::move(answer);
    } else {
        cycle->readAhead.reset();
        body = co_await fetch(cycle, std::move(query));
    }
    if (const auto lastId = lastIdOfFullPage(body, limit)) {
        backend::QueryBuilder next = pageQuery(base, *lastId, limit);
        const QUrl url = next.url();
        cycle->readAhead.emplace(Cycle::ReadAhead { url, fetch(cycle, std::move(next)) });
    }
    if (!cycle->mayWrite()) {
        page.error = std::make_exception_ptr(Fenced());
        co_return page;
    }
    db::PageMerge merged = co_await store_.mergePage(table, std::move(body));
    logFailures(merged.failures);
    cycle->report.rows += merged.rows.size();
    page.data = std::move(merged.rows);
    co_return page;
}

QCoro::Task<Page> Pull::readPlanPage(CyclePtr cycle, backend::QueryBuilder base,
                                     std::optional<QString> afterId, int limit)
{
    Page page;
    if (cycle->stopped) {
        page.error = std::make_exception_ptr(Fenced());
        co_return page;
    }
    backend::QueryBuilder query = pageQuery(base, afterId, limit);
    QByteArray body = co_await fetch(cycle, std::move(query));
    if (!cycle->mayWrite()) {
        page.error = std::make_exception_ptr(Fenced());
        co_return page;
    }
    db::PlanPageMerge merged = co_await store_.mergePlanPage(std::move(body));
    logFailures(merged.failures);
    mergeInto(cycle->daysByPlan, merged.daysByPlan);
    mergeInto(cycle->mealsByDay, merged.mealsByDay);
    mergeInto(cycle->itemsByMeal, merged.itemsByMeal);
    cycle->report.rows += merged.plans.size();
    page.data = std::move(merged.plans);
    co_return page;
}

QCoro::Task<bool> Pull::readOnce(CyclePtr cycle, backend::QueryBuilder query, db::PullTable table,
                                 QString readFailure)
{
    if (cycle->stopped)
        co_return false;
    QByteArray body;
    try {
        body = co_await fetch(cycle, std::move(query));
    } catch (const std::exception &e) {
        log::error(log::sync(), readFailure, e);
        cycle->unreadable << rowName(table);
        co_return false;
    }
    if (!cycle->mayWrite())
        co_return false;
    try {
        const db::PageMerge merged = co_await store_.mergePage(table, std::move(body));
        logFailures(merged.failures);
        cycle->report.rows += merged.rows.size();
    } catch (const std::exception &e) {
        log::error(log::sync(), upsertFailed(rowName(table)), e);
    }
    co_return true;
}

QCoro::Task<QByteArray> Pull::fetch(CyclePtr cycle, backend::QueryBuilder query)
{
    ++cycle->report.requests;
    backend::HttpRequest request;
    request.method = query.method();
    request.url = query.url();
    request.headers = query.headers();
    request.body = query.body();
    const backend::HttpResponse response = co_await client_.sendData(std::move(request));
    if (response.status >= 400)
        throw backend::errorFromResponse(response);
    QByteArray body = response.body;
    cycle->report.bytes += body.size();
    co_return body;
}

} // namespace menvo::sync
