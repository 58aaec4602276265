#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <optional>

namespace menvo::sync {

// Whether a local row still is what was pushed. The bookkeeping columns (pending_sync,
// pendingSync, synced_at, syncedAt) are ignored. Two values are equal when they are the same
// JSON value, or when both are ISO 8601 times naming the same instant; a time never equals a
// non-time. A row that no longer exists never matches.
bool rowsMatch(const QJsonObject &pushed, const std::optional<QJsonObject> &current);
bool valuesMatch(const QJsonValue &a, const QJsonValue &b);

// The row's id when it has a text id (numbers are accepted and written out), else nothing.
std::optional<QString> rowIdOf(const QJsonObject &row);

} // namespace menvo::sync
