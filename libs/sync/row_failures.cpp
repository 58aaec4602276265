/*
 * Keeps the bounded, oldest-first list of rejected row pushes and hands a full copy to every
 * subscriber after each change. Recording a row that is already listed under the same table and id
 * replaces its entry and moves it to the end. The new entry keeps stickiness and the subject from
 * the old one when the new call lacks them. Trimming then drops the oldest entries of whichever
 * kind is over its cap. The clears notify only when they actually removed something.
 */
#include "sync/row_failures.h"

#include "sync/backend_error.h"

namespace menvo::sync {

// A null clock falls back to the process-wide Qt clock; the pointer is kept and used on every
// recording.
RowFailureList::RowFailureList(Clock *clock) : clock_(clock ? clock : &QtClock::instance()) { }

void RowFailureList::recordRowFailure(const QString &table, const QJsonObject &row,
                                      const std::exception_ptr &error, const RowFailureOptions &options)
{
    const QJsonValue idValue = row.value(QLatin1String("id"));
    // Rows with a numeric or missing id all share the "(unknown)" id, so they replace one
    // another's entry.
    const QString rowId = idValue.isString() ? idValue.toString() : QStringLiteral("(unknown)");

    RowFailure entry { table, rowId, errorMessage(error), clock_->now(), options.sticky, options.subjectId };
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        const RowFailure &old = entries_.at(i);
        if (old.table == table && old.rowId == rowId) {
            // Stickiness only accumulates: once a row was recorded sticky, a later plain failure
            // for it keeps the entry sticky.
            entry.sticky = entry.sticky || old.sticky;
            if (!entry.subjectId)
                entry.subjectId = old.subjectId;
            entries_.removeAt(i);
            break;
        }
    }
    entries_.append(std::move(entry));

    // Drop the oldest entries of each kind beyond its limit, keeping the order of the rest.
    qsizetype sticky = 0;
    qsizetype plain = 0;
    for (const RowFailure &e : std::as_const(entries_))
        (e.sticky ? sticky : plain) += 1;
    // The walk starts at the front, the oldest end; e.g. with 51 plain and 50 sticky entries only
    // the first plain entry met is removed and every sticky one stays.
    for (qsizetype i = 0;
         i < entries_.size() && (sticky > kMaxStickyRowFailures || plain > kMaxRowFailures);) {
        const bool isSticky = entries_.at(i).sticky;
        if (isSticky && sticky > kMaxStickyRowFailures) {
            entries_.removeAt(i);
            --sticky;
        } else if (!isSticky && plain > kMaxRowFailures) {
            entries_.removeAt(i);
            --plain;
        } else {
            ++i;
        }
    }
    notify();
}

void RowFailureList::clearRowFailures(const std::optional<QString> &table)
{
    const qsizetype before = entries_.size();
    if (!table)
        entries_.clear();
    else
        entries_.removeIf([&](const RowFailure &e) { return e.table == *table && !e.sticky; });
    if (entries_.size() != before)
        notify();
}

void RowFailureList::clearRowFailure(const QString &table, const QString &rowId)
{
    const qsizetype removed =
        entries_.removeIf([&](const RowFailure &e) { return e.table == table && e.rowId == rowId; });
    if (removed > 0)
        notify();
}

std::function<void()> RowFailureList::subscribeRowFailures(RowFailureListener listener)
{
    const quint64 id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    // The returned function captures this, so it must not be called after the list is destroyed.
    return [this, id] { listeners_.erase(id); };
}

void RowFailureList::notify()
{
    // Entries and listeners are copied first, so a listener may unsubscribe during the loop
    // without breaking the walk.
    const QList<RowFailure> snapshot = entries_;
    const auto listeners = listeners_;
    for (const auto &entry : listeners)
        entry.second(snapshot);
}

} // namespace menvo::sync
