#pragma once

#include "sync/sync_clock.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <optional>

// The in-memory list of row pushes the backend rejected, which the interface shows. Sticky
// entries survive a table's routine clear-out; both kinds are bounded.
namespace menvo::sync {

inline constexpr int kMaxStickyRowFailures = 50;
inline constexpr int kMaxRowFailures = 50;

struct RowFailure
{
    QString table;
    QString rowId; // "(unknown)" when the row had no text id
    QString message;
    QDateTime at;
    bool sticky = false;
    std::optional<QString> subjectId; // the patient the row belongs to, for display
};

struct RowFailureOptions
{
    bool sticky = false;
    std::optional<QString> subjectId;
};

using RowFailureListener = std::function<void(const QList<RowFailure> &)>;

class RowFailureList
{
public:
    explicit RowFailureList(Clock *clock = nullptr);

    void recordRowFailure(const QString &table, const QJsonObject &row, const std::exception_ptr &error,
                          const RowFailureOptions &options = {});
    // Without a table: clears everything. With one: drops that table's non-sticky entries.
    void clearRowFailures(const std::optional<QString> &table = std::nullopt);
    // Drops that entry, sticky or not.
    void clearRowFailure(const QString &table, const QString &rowId);
    QList<RowFailure> getRowFailures() const { return entries_; }
    // Listeners get a copy of the whole list after every change; the returned function removes.
    std::function<void()> subscribeRowFailures(RowFailureListener listener);

private:
    void notify();

    Clock *clock_;
    QList<RowFailure> entries_; // oldest first
    std::map<quint64, RowFailureListener> listeners_;
    quint64 nextId_ = 0;
};

} // namespace menvo::sync
