#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// Helpers for the application's pull: keyset paging, chunking of id lists, time conversion and
// the planning of prunes, which decide which local rows a read proves deleted on the server.
namespace menvo::sync {

inline constexpr int kMaxPageSize = 1000;
inline constexpr int kMaxPages = 200;
inline constexpr int kDefaultChunkSize = 100;
// The server caps embedded child lists at this many entries.
inline constexpr int kEmbeddedChildCap = 1000;

// One page as a reader hands it back: rows, or the failed request's error. A result with
// neither (no data and no error) counts as a failed request too.
struct Page
{
    std::optional<QList<QJsonObject>> data;
    std::exception_ptr error;
};

// Reads the rows ordered by id ascending whose id is greater than `afterId` (all rows when it
// is absent), at most `limit` of them.
using PageReader = std::function<QCoro::Task<Page>(std::optional<QString> afterId, int limit)>;

struct PagedReadResult
{
    QList<QJsonObject> rows;
    bool complete = false;
    std::optional<QString> incompleteReason; // "request-failed", "page-budget-exhausted" or "no-progress"
    std::exception_ptr error;
};

// Keyset paging through a whole scope. The page size is bounded to 1..1000 (1000 when not
// given); at most `maxPages` pages are read (no bound when it is absent). A page whose last id
// does not follow the previous one's ends the read as incomplete ("no-progress").
QCoro::Task<PagedReadResult> fetchAllPages(PageReader reader, std::optional<int> pageSize = std::nullopt,
                                           std::optional<int> maxPages = kMaxPages);

// Consecutive chunks of `size` elements (the last one may be shorter).
template<typename T> QList<QList<T>> chunk(const QList<T> &items, int size = kDefaultChunkSize)
{
    const qsizetype step = std::max(1, size);
    QList<QList<T>> chunks;
    for (qsizetype i = 0; i < items.size(); i += step)
        chunks.append(items.mid(i, step));
    return chunks;
}

// Nothing for an empty list, so "no ids" cannot be mistaken for "an empty filter".
template<typename T> std::optional<QList<T>> nonEmptyOrNull(QList<T> items)
{
    if (items.isEmpty())
        return std::nullopt;
    return items;
}

// Epoch seconds as ISO 8601 text in UTC with milliseconds ("2026-03-02T09:30:00.000Z").
QString epochSecondsToIso(double seconds);
// The same for a JSON value: numbers convert, anything else becomes null.
QJsonValue epochSecondsToIsoValue(const QJsonValue &seconds);

// A local row as the prune planners see it.
struct LocalRowRef
{
    QString id;
    bool pendingSync = false;
    bool hasDeletedAt = false;
    QString parentId; // only for children in a tree

    // Local work the server has not seen: such a row is never pruned on its own account.
    bool isProtected() const { return pendingSync || hasDeletedAt; }
};

// What an empty, complete read means for a scope.
enum class EmptyPayload
{
    MeansScopeIsEmpty, // trusted: every clean local row can go
    NotEvidence, // proves nothing
};

struct PruneOptions
{
    EmptyPayload emptyPayload = EmptyPayload::NotEvidence;
};

struct PrunePlan
{
    bool proven = false;
    QStringList idsToPrune;
    // When not proven: "payload-incomplete" or "empty-payload", the number of rows received and
    // the read's incompleteness reason, for the skip message.
    QString skipReason;
    int received = 0;
    std::optional<QString> incompleteReason;
};

PrunePlan planPrune(const QList<LocalRowRef> &localRows, const PagedReadResult &result,
                    const PruneOptions &options = {});

struct TreePruneInput
{
    QList<LocalRowRef> plans;
    QList<LocalRowRef> days; // parentId: the plan
    QList<LocalRowRef> meals; // parentId: the day
    QList<LocalRowRef> items; // parentId: the meal
    PagedReadResult serverPlans;
    // Embedded child ids as the server returned them, keyed by parent id. A server parent with
    // no entry returned no children.
    QHash<QString, QStringList> serverDaysByPlan;
    QHash<QString, QStringList> serverMealsByDay;
    QHash<QString, QStringList> serverItemsByMeal;
};

struct TreePrunePlan
{
    PrunePlan plans;
    QStringList days;
    QStringList meals;
    QStringList items;
    // Server parents whose embedded child list reached the cap; their subtrees were left alone.
    QStringList truncatedParents;
};

TreePrunePlan planTreePrune(const TreePruneInput &input, const PruneOptions &options = {});

// The log line for a prune that was skipped.
QString pruneSkipMessage(const QString &scope, const PrunePlan &plan);

} // namespace menvo::sync
