/*
 * Reads a server scope page by page and decides, from what was read, which local rows to delete.
 * fetchAllPages pages by row id, passing the last id of each full page as the next cursor, and
 * marks the result incomplete with a reason when a request fails, paging stalls or the page budget
 * runs out. planPrune and planTreePrune prune only after a complete read (and, by option, a
 * non-empty one), then walk plans, days, meals and items, each level's pruned ids feeding the
 * next. pruneSkipMessage turns a skipped plan into a log line.
 */
#include "sync/pull_helpers.h"

#include "sync/row_compare.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>
#include <cmath>

namespace menvo::sync {

QCoro::Task<PagedReadResult> fetchAllPages(PageReader reader, std::optional<int> pageSize,
                                           std::optional<int> maxPages)
{
    // A requested size of 0 becomes 1, and anything above kMaxPageSize is cut down to it.
    const int limit = std::clamp(pageSize.value_or(kMaxPageSize), 1, kMaxPageSize);
    PagedReadResult result;
    std::optional<QString> afterId;
    // Without maxPages there is no bound; a maxPages of 0 reads nothing and ends as
    // page-budget-exhausted.
    for (int page = 0; !maxPages || page < *maxPages; ++page) {
        Page answer;
        std::exception_ptr thrown;
        try {
            answer = co_await reader(afterId, limit);
        } catch (...) {
            thrown = std::current_exception();
        }
        // Rows from earlier pages stay in the result, but it is marked incomplete, so no prune is
        // planned from it.
        if (thrown || answer.error || !answer.data) {
            result.complete = false;
            result.incompleteReason = QStringLiteral("request-failed");
            result.error = thrown ? thrown : answer.error;
            co_return result;
        }
        const QList<QJsonObject> &rows = *answer.data;
        result.rows.append(rows);
        // Only a short page proves the end; a page holding exactly limit rows forces one more
        // read, which may return no rows at all.
        if (rows.size() < limit) {
            result.complete = true;
            co_return result;
        }
        // A row without an id yields an empty cursor; ids are compared as QString, so the server
        // must order them the same way.
        const QString last = rowIdOf(rows.last()).value_or(QString());
        // Keyset paging must move on: a server answering the same page again would never end.
        if (afterId && last <= *afterId) {
            result.complete = false;
            result.incompleteReason = QStringLiteral("no-progress");
            co_return result;
        }
        afterId = last;
    }
    // Every page was full: there may be more, so the read cannot vouch for the whole scope.
    result.complete = false;
    result.incompleteReason = QStringLiteral("page-budget-exhausted");
    co_return result;
}

QString epochSecondsToIso(double seconds)
{
    // 1.5 seconds becomes 1500 ms and "1970-01-01T00:00:01.500Z".
    const qint64 ms = std::llround(seconds * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QJsonValue epochSecondsToIsoValue(const QJsonValue &seconds)
{
    // Strings, nulls and non-finite numbers all become JSON null.
    if (!seconds.isDouble() || !std::isfinite(seconds.toDouble()))
        return QJsonValue(QJsonValue::Null);
    return epochSecondsToIso(seconds.toDouble());
}

namespace {

std::optional<QString> checkRead(const PagedReadResult &result, EmptyPayload mode)
{
    if (!result.complete)
        return QStringLiteral("payload-incomplete");
    // In NotEvidence mode a complete but empty read is refused; in any other mode it lets every
    // unprotected local row be pruned.
    if (result.rows.isEmpty() && mode == EmptyPayload::NotEvidence)
        return QStringLiteral("empty-payload");
    return std::nullopt;
}

} // namespace

PrunePlan planPrune(const QList<LocalRowRef> &localRows, const PagedReadResult &result,
                    const PruneOptions &options)
{
    PrunePlan plan;
    plan.received = int(result.rows.size());
    // received is filled even for a skipped plan, so the skip message can report it.
    if (const auto failure = checkRead(result, options.emptyPayload)) {
        plan.skipReason = *failure;
        plan.incompleteReason = result.incompleteReason;
        return plan;
    }
    plan.proven = true;
    QSet<QString> seen;
    for (const QJsonObject &row : result.rows) {
        // Server rows without an id are ignored and keep no local row alive.
        if (const auto id = rowIdOf(row))
            seen.insert(*id);
    }
    for (const LocalRowRef &row : localRows) {
        if (!row.isProtected() && !seen.contains(row.id))
            plan.idsToPrune.append(row.id);
    }
    return plan;
}

namespace {

// One level of a tree: which local children go, given which parents were pruned and which
// were reconciled against a full child list.
QStringList pruneChildren(const QList<LocalRowRef> &children, const QSet<QString> &prunedParents,
                          const QSet<QString> &reconciledParents, const QSet<QString> &serverChildren)
{
    QStringList pruned;
    for (const LocalRowRef &child : children) {
        // A child cannot outlive its parent, whatever local work it carries.
        if (prunedParents.contains(child.parentId)) {
            pruned.append(child.id);
            continue;
        }
        // serverChildren is the union across all parents of this level, so a child the server
        // moved under another parent survives.
        if (!child.isProtected() && reconciledParents.contains(child.parentId)
            && !serverChildren.contains(child.id))
            pruned.append(child.id);
    }
    return pruned;
}

// Splits the server's parents of one level into those whose child list can be trusted and
// those the server truncated; collects every child id returned.
void classifyParents(const QStringList &parents, const QHash<QString, QStringList> &childrenByParent,
                     QSet<QString> &reconciled, QStringList &truncated, QStringList &children)
{
    for (const QString &parent : parents) {
        const QStringList kids = childrenByParent.value(parent);
        children.append(kids);
        // A list at the cap may have been cut short, so a missing child proves nothing; its
        // returned children still count as present.
        if (kids.size() >= kEmbeddedChildCap)
            truncated.append(parent);
        else
            reconciled.insert(parent);
    }
}

} // namespace

TreePrunePlan planTreePrune(const TreePruneInput &input, const PruneOptions &options)
{
    TreePrunePlan plan;
    plan.plans = planPrune(input.plans, input.serverPlans, options);
    // When the plan read is not proven, days, meals and items stay empty and nothing below is
    // pruned.
    if (!plan.plans.proven)
        return plan;

    QStringList serverPlanIds;
    for (const QJsonObject &row : input.serverPlans.rows) {
        if (const auto id = rowIdOf(row))
            serverPlanIds.append(*id);
    }

    QSet<QString> reconciledPlans;
    QStringList serverDays;
    // truncatedParents accumulates across all three levels.
    classifyParents(serverPlanIds, input.serverDaysByPlan, reconciledPlans, plan.truncatedParents,
                    serverDays);
    // The cascade starts here: a day whose plan was pruned goes even if it is protected, and its
    // meals and items follow.
    const QSet<QString> prunedPlans(plan.plans.idsToPrune.cbegin(), plan.plans.idsToPrune.cend());
    plan.days = pruneChildren(input.days, prunedPlans, reconciledPlans,
                              QSet<QString>(serverDays.cbegin(), serverDays.cend()));

    QSet<QString> reconciledDays;
    QStringList serverMeals;
    classifyParents(serverDays, input.serverMealsByDay, reconciledDays, plan.truncatedParents, serverMeals);
    const QSet<QString> prunedDays(plan.days.cbegin(), plan.days.cend());
    plan.meals = pruneChildren(input.meals, prunedDays, reconciledDays,
                               QSet<QString>(serverMeals.cbegin(), serverMeals.cend()));

    QSet<QString> reconciledMeals;
    QStringList serverItems;
    classifyParents(serverMeals, input.serverItemsByMeal, reconciledMeals, plan.truncatedParents,
                    serverItems);
    const QSet<QString> prunedMeals(plan.meals.cbegin(), plan.meals.cend());
    plan.items = pruneChildren(input.items, prunedMeals, reconciledMeals,
                               QSet<QString>(serverItems.cbegin(), serverItems.cend()));
    return plan;
}

QString pruneSkipMessage(const QString &scope, const PrunePlan &plan)
{
    if (plan.skipReason == QLatin1String("empty-payload"))
        return QStringLiteral(
                   "[sync] %1: empty payload; skipping prune — an empty read is not evidence that the "
                   "scope emptied out")
            .arg(scope);
    const QString reason =
        plan.incompleteReason ? QStringLiteral(" [%1]").arg(*plan.incompleteReason) : QString();
    // A result reads like "[sync] meals: pull did not reach the end of its scope [no-progress]
    // (200 rows received); skipping prune …".
    return QStringLiteral(
               "[sync] %1: pull did not reach the end of its scope%2 (%3 rows received); skipping prune — "
               "rows it never asked for are not deletions")
        .arg(scope, reason, QString::number(plan.received));
}

} // namespace menvo::sync
