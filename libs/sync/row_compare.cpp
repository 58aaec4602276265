/*
 * Decides whether a row re-read after a push still equals what was pushed, which settleRow in the
 * engine uses to decide whether the pending flag may be cleared. rowsMatch walks the union of both
 * rows' keys, skips the bookkeeping columns and compares each pair with valuesMatch. valuesMatch
 * first tries plain JSON equality, then compares instants when both sides parse as full ISO
 * date-times. rowIdOf extracts the id by which rows are addressed.
 */
#include "sync/row_compare.h"

#include <QDateTime>
#include <QSet>

namespace menvo::sync {

namespace {

std::optional<QDateTime> asTime(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // Only full date-times count; a bare date or number-like text is plain data.
    if (text.size() < 19 || text.at(10) != u'T')
        return std::nullopt;
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

bool isBookkeeping(const QString &key)
{
    return key == QLatin1String("pending_sync") || key == QLatin1String("pendingSync")
        || key == QLatin1String("synced_at") || key == QLatin1String("syncedAt");
}

} // namespace

bool valuesMatch(const QJsonValue &a, const QJsonValue &b)
{
    if (a == b)
        return true;
    const auto ta = asTime(a);
    const auto tb = asTime(b);
    // Different spellings of one instant match: "2026-03-02T09:30:00Z" and
    // "2026-03-02T09:30:00.000Z" give the same millisecond count, while a time compared with a
    // non-time string falls through to false.
    if (ta && tb)
        return ta->toMSecsSinceEpoch() == tb->toMSecsSinceEpoch();
    return false;
}

bool rowsMatch(const QJsonObject &pushed, const std::optional<QJsonObject> &current)
{
    if (!current)
        return false;
    // Keys of both sides are gathered, so a column that only one side has is still visited and
    // compared against an undefined value.
    QSet<QString> keys;
    for (auto it = pushed.begin(); it != pushed.end(); ++it)
        keys.insert(it.key());
    for (auto it = current->begin(); it != current->end(); ++it)
        keys.insert(it.key());
    for (const QString &key : std::as_const(keys)) {
        if (isBookkeeping(key))
            continue;
        // A column present on one side only is a difference (undefined never equals null).
        if (!valuesMatch(pushed.value(key), current->value(key)))
            return false;
    }
    return true;
}

std::optional<QString> rowIdOf(const QJsonObject &row)
{
    const QJsonValue id = row.value(QLatin1String("id"));
    // An empty string id is treated like no id at all.
    if (id.isString() && !id.toString().isEmpty())
        return id.toString();
    if (id.isDouble())
        return QString::number(id.toDouble(), 'g', 17);
    return std::nullopt;
}

} // namespace menvo::sync
