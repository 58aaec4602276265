#pragma once

#include "backend/connectivity.h"
#include "db/local_database.h"
#include "host/clock.h"
#include "sync/row_failures.h"
#include "sync/sync_service.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::stores {

// What the sync status shows, first matching rule wins: something set aside → attention;
// offline → offline; rows rejected and being retried → attention; a cycle in flight → syncing;
// changes waiting (or a count that could not be read) → pending; otherwise synced.
enum class SyncDisplayState
{
    Synced,
    Syncing,
    Pending,
    Offline,
    Attention
};

// "synced", "syncing", "pending", "offline", "attention".
QString displayStateName(SyncDisplayState state);

// The patient's display name (trimmed full name, else e-mail) for a subject id; nothing when the
// patient is not among the loaded ones.
using PatientNameLookup = std::function<std::optional<QString>(const QString &subjectId)>;

// Queued backend calls the engine gave up on are listed with the set-aside rows, under this
// table name and the queue entry's id.
inline const QString kQueuedCallsTable = QStringLiteral("sync_rpc_queue");

// One change the engine set aside (a row, or a queued call), or one rejected row being retried.
struct SyncEntry
{
    QString table; // a push table, or kQueuedCallsTable
    QString rowId; // the queue entry's id for a call
    std::optional<QString> lastError;
    std::optional<QString> subjectId;
    qint64 attempts = 0;
    std::optional<QDateTime> deadAt;
    QString fn; // the function of a queued call; empty for rows

    bool operator==(const SyncEntry &) const = default;
};

// Entries of one table (or one kind of queued call) and one patient name.
struct SyncGroup
{
    QString table;
    QString fn;
    QString labelKey; // the catalogue key of the record label
    std::optional<QString> name;
    QStringList rowIds;
    QList<db::RowRef> refs;
    qint64 maxAttempts = 0;
    std::optional<QDateTime> lastTriedAt;
    QStringList reasons; // distinct non-empty errors, in order of appearance

    int count() const { return int(rowIds.size()); }
};

// The catalogue key of a table's record label ("sync.records.meal_plans"; "sync.records.other"
// for any other table). A queued call is labelled by the table its function changes.
QString recordLabelKey(const QString &table, const QString &fn = {});
QString recordLabel(const QString &table, const QString &fn = {});

// Groups by table (and call function) and patient name, in order of first appearance.
QList<SyncGroup> groupEntries(const QList<SyncEntry> &entries, const PatientNameLookup &lookup);
QList<SyncEntry> entriesOf(const QList<sync::RowFailure> &failures);
QList<SyncEntry> entriesOf(const QList<db::DeadLetteredRow> &rows, const QList<db::GivenUpCall> &calls);

// The interface's view of the sync engine, the local pending count and what failed to sync.
class SyncStore : public QObject
{
    Q_OBJECT
public:
    struct State
    {
        bool isRunning = false;
        bool isSyncing = false;
        std::optional<QDateTime> lastSyncAt;
        std::exception_ptr lastError;
        QList<sync::RowFailure> failures;
        QList<SyncEntry> deadLettered; // newest first; given-up queued calls after the rows
        int deadLetterCount = 0;
        bool isOnline = true;
        std::optional<qint64> pendingCount = 0; // nothing when it could not be read
    };

    // Where the pending count comes from: countPendingRows of the local database unless given.
    using PendingCounter = std::function<QCoro::Task<std::optional<qint64>>()>;

    struct Services
    {
        db::LocalDatabase &local;
        sync::SyncService &sync;
        backend::Connectivity &connectivity;
        host::Clock &clock;
        sync::RowFailureList &rowFailures; // the changes the server refused
        PendingCounter countPending = {};
    };

    // Installs the listeners (rejected rows, connectivity, engine state) and starts one read of
    // the set-aside changes.
    explicit SyncStore(Services services, QObject *parent = nullptr);
    ~SyncStore() override;

    const State &state() const { return state_; }
    host::Clock &clock() const { return s_.clock; }

    // Overlapping refreshes may answer in any order: only the latest request's answer is kept.
    QCoro::Task<void> refreshPendingCount();
    // Requests a cycle and waits for it.
    QCoro::Task<void> syncNow();
    // A cycle whose pull reads the whole account again and reconciles the mirror with it.
    QCoro::Task<void> syncEverything();
    QCoro::Task<void> refreshDeadLetterCount();
    // Lifts every set-aside mark, reads the lists again, then requests a cycle.
    QCoro::Task<void> retryDeadLettered();
    // Lifts the marks of these entries; the lists are read again even when that fails (the
    // failure is then raised and no cycle is requested).
    QCoro::Task<void> retryRecords(QList<db::RowRef> refs);
    // Gives these changes up; the lists and the pending count are read again even when that
    // fails, and recordsDiscarded() is emitted for the stores that show the restored rows.
    QCoro::Task<void> discardRecords(QList<db::RowRef> refs);

    // Before signing out: a last cycle is requested and waited for (its failure is only logged),
    // then the changes that have still not reached the account are counted (-1 when the count
    // cannot be read). What to ask the user is the interface's business.
    QCoro::Task<qint64> prepareSignOut();

    // Sign-out and account switch: nothing of the previous account stays on display, its last
    // sync time and error included.
    void reset();

Q_SIGNALS:
    void changed();
    void recordsDiscarded();

private:
    void setState(const std::function<void(State &)> &change);
    void takeEngineState(const sync::SyncState &engine);
    void requestCycle();

    Services s_;
    State state_;
    std::function<void()> unsubscribeFailures_;
    std::function<void()> unsubscribeEngine_;
    quint64 countRequest_ = 0;
    quint64 deadLetterRequest_ = 0;
    // The engine's last sync and error at the latest reset: they belong to the previous account.
    std::optional<QDateTime> staleSyncAt_;
    std::exception_ptr staleError_;
    std::optional<QDateTime> seenSyncAt_;
};

// The text of the entry and its details.
QString statusLabel(SyncDisplayState state);
// The label, followed by " · " and the detail when there is one (time since the last sync,
// changes waiting, or set-aside groups).
QString statusText(const SyncStore::State &state, const PatientNameLookup &lookup, const QDateTime &now,
                   const QTimeZone &zone = QTimeZone::systemTimeZone());
SyncDisplayState displayState(const SyncStore::State &state);

// The text "Copy details" puts on the clipboard: the state, the last sync (ISO 8601 UTC) and
// every group with its ids and reasons.
QString copyDetailsText(const SyncStore::State &state, const PatientNameLookup &lookup);

} // namespace menvo::stores
