/*
 * Turns the sync engine's state, the rejected-row list, connectivity and the local database's
 * counts into one State for the sync status, and forwards the user's sync, retry and discard
 * commands. The constructor seeds State from each source and subscribes to them; every change goes
 * through setState, which emits changed(). An engine update refreshes the pending count, and a new
 * lastSyncAt also re-reads the set-aside rows and given-up calls; request counters drop answers
 * superseded by a later read or by reset(). Free functions group set-aside entries by table,
 * function and patient name for the pill text and the copyable details.
 */
#include "stores/sync_store.h"

#include "host/log.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"

#include <QPointer>
#include <algorithm>

namespace menvo::stores {

namespace {

// Runs a task nobody waits for; a failure is only logged.
QCoro::Task<void> detached(QCoro::Task<void> task, QString failureLine)
{
    try {
        // Only std::exception failures are logged here; the coroutine is started and not awaited
        // by its callers.
        co_await std::move(task);
    } catch (const std::exception &e) {
        log::error(log::sync(), failureLine, e);
    }
}

// The table a queued call's function changes on the server, for its label.
QString tableChangedBy(const QString &fn)
{
    // Any other function name gives an empty table, which recordLabelKey turns into the "other"
    // label.
    if (fn == QLatin1String("set_patient_goal") || fn == QLatin1String("delete_nutrition_patient"))
        return QStringLiteral("professional_clients");
    if (fn == QLatin1String("set_patient_demographics") || fn == QLatin1String("set_patient_anthro_formula"))
        return QStringLiteral("profiles");
    return {};
}

std::optional<QString> subjectOfCall(const QJsonObject &args)
{
    // p_client_id is tried before client_id; a value that is not a string or is empty is skipped.
    for (const QString &key : { QStringLiteral("p_client_id"), QStringLiteral("client_id") }) {
        const QJsonValue value = args.value(key);
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return std::nullopt;
}

std::optional<QString> nameOf(const SyncEntry &entry, const PatientNameLookup &lookup)
{
    // Without a subject id or a lookup the entry has no name; a blank name from the lookup counts
    // as none.
    if (!entry.subjectId || !lookup)
        return std::nullopt;
    std::optional<QString> name = lookup(*entry.subjectId);
    if (name && name->trimmed().isEmpty())
        return std::nullopt;
    return name;
}

QStringList groupLines(const SyncGroup &group)
{
    // An entry line reads as "- label · name ×count", followed by its ids and its distinct reasons
    // when present.
    const QString namePart = group.name ? QStringLiteral(" · ") + *group.name : QString();
    QStringList lines {
        QStringLiteral("- %1%2 ×%3").arg(i18n::tr(group.labelKey), namePart).arg(group.count())
    };
    if (!group.rowIds.isEmpty())
        lines << QStringLiteral("  ids: ") + group.rowIds.join(QStringLiteral(", "));
    if (!group.reasons.isEmpty())
        lines << QStringLiteral("  ") + group.reasons.join(QStringLiteral(" | "));
    return lines;
}

} // namespace

QString displayStateName(SyncDisplayState state)
{
    switch (state) {
    case SyncDisplayState::Synced:
        return QStringLiteral("synced");
    case SyncDisplayState::Syncing:
        return QStringLiteral("syncing");
    case SyncDisplayState::Pending:
        return QStringLiteral("pending");
    case SyncDisplayState::Offline:
        return QStringLiteral("offline");
    case SyncDisplayState::Attention:
        return QStringLiteral("attention");
    }
    return {};
}

QString recordLabelKey(const QString &table, const QString &fn)
{
    // A queued call is labelled by the table its function changes: a set_patient_goal call maps to
    // professional_clients and then to "sync.records.professional_clients" when that table is a
    // sync table.
    const QString labelled = table == kQueuedCallsTable ? tableChangedBy(fn) : table;
    if (db::kSyncTables.contains(labelled))
        return QStringLiteral("sync.records.") + labelled;
    return QStringLiteral("sync.records.other");
}

QString recordLabel(const QString &table, const QString &fn)
{
    return i18n::tr(recordLabelKey(table, fn));
}

QList<SyncGroup> groupEntries(const QList<SyncEntry> &entries, const PatientNameLookup &lookup)
{
    QList<SyncGroup> groups;
    // Entries with the same table, function and patient name share a group; groups keep the order
    // of their first entry.
    for (const SyncEntry &entry : entries) {
        const std::optional<QString> name = nameOf(entry, lookup);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const SyncGroup &g) {
            return g.table == entry.table && g.fn == entry.fn && g.name == name;
        });
        if (group == groups.end()) {
            SyncGroup fresh;
            fresh.table = entry.table;
            fresh.fn = entry.fn;
            fresh.labelKey = recordLabelKey(entry.table, entry.fn);
            fresh.name = name;
            groups << fresh;
            group = groups.end() - 1;
        }
        group->rowIds << entry.rowId;
        group->refs << db::RowRef { entry.table, entry.rowId };
        group->maxAttempts = std::max(group->maxAttempts, entry.attempts);
        // lastTriedAt keeps the latest set-aside instant in the group; entries without one leave
        // it as is.
        if (entry.deadAt && (!group->lastTriedAt || *entry.deadAt > *group->lastTriedAt))
            group->lastTriedAt = entry.deadAt;
        // Empty messages are skipped and each distinct message is listed once.
        if (entry.lastError && !entry.lastError->isEmpty() && !group->reasons.contains(*entry.lastError))
            group->reasons << *entry.lastError;
    }
    return groups;
}

// Rejected rows carry no attempt count, set-aside instant or function.
QList<SyncEntry> entriesOf(const QList<sync::RowFailure> &failures)
{
    QList<SyncEntry> out;
    for (const sync::RowFailure &failure : failures) {
        SyncEntry entry;
        entry.table = failure.table;
        entry.rowId = failure.rowId;
        entry.lastError = failure.message;
        entry.subjectId = failure.subjectId;
        out << entry;
    }
    return out;
}

QList<SyncEntry> entriesOf(const QList<db::DeadLetteredRow> &rows, const QList<db::GivenUpCall> &calls)
{
    QList<SyncEntry> out;
    for (const db::DeadLetteredRow &row : rows)
        out << SyncEntry { row.table, row.rowId, row.lastError, row.subjectId, row.attempts, row.deadAt, {} };
    for (const db::GivenUpCall &call : calls)
        out << SyncEntry { kQueuedCallsTable, call.id,      call.lastError, subjectOfCall(call.args),
                           call.retryCount,   std::nullopt, call.fn };
    return out;
}

SyncDisplayState displayState(const SyncStore::State &state)
{
    // Priority: set-aside changes show Attention even offline; offline outranks rejected rows;
    // those outrank a running sync.
    if (!state.deadLettered.isEmpty())
        return SyncDisplayState::Attention;
    if (!state.isOnline)
        return SyncDisplayState::Offline;
    if (!state.failures.isEmpty())
        return SyncDisplayState::Attention;
    if (state.isSyncing)
        return SyncDisplayState::Syncing;
    // An unknown pending count is shown as Pending, not Synced.
    if (!state.pendingCount || *state.pendingCount > 0)
        return SyncDisplayState::Pending;
    return SyncDisplayState::Synced;
}

QString statusLabel(SyncDisplayState state)
{
    return i18n::tr(QStringLiteral("sync.pill.") + displayStateName(state));
}

QString statusText(const SyncStore::State &state, const PatientNameLookup &lookup, const QDateTime &now,
                   const QTimeZone &zone)
{
    const SyncDisplayState display = displayState(state);
    QString detail;
    switch (display) {
    case SyncDisplayState::Synced:
        // With no recorded last sync the Synced pill shows its label alone.
        if (state.lastSyncAt)
            detail = i18n::formatRelativeTime(*state.lastSyncAt, now, i18n::currentLanguage(), zone);
        break;
    case SyncDisplayState::Syncing:
        break;
    case SyncDisplayState::Pending:
    case SyncDisplayState::Offline:
        if (state.pendingCount && *state.pendingCount > 0)
            detail = i18n::tr(QStringLiteral("sync.pill.waiting"),
                              { { QStringLiteral("count"), *state.pendingCount } });
        break;
    case SyncDisplayState::Attention:
        // The count is of groups, not entries: three entries of the same table and patient make
        // one.
        if (const qsizetype groups = groupEntries(state.deadLettered, lookup).size(); groups > 0)
            detail = i18n::tr(QStringLiteral("sync.pill.notSent"), { { QStringLiteral("count"), groups } });
        break;
    }
    const QString label = statusLabel(display);
    // Without a detail the pill shows only the label.
    if (detail.isEmpty())
        return label;
    return i18n::tr(QStringLiteral("sync.pill.joined"),
                    { { QStringLiteral("label"), label }, { QStringLiteral("detail"), detail } });
}

QString copyDetailsText(const SyncStore::State &state, const PatientNameLookup &lookup)
{
    QStringList lines;
    lines << QStringLiteral("Sync status: ") + displayStateName(displayState(state));
    lines << QStringLiteral("Last sync: ")
            + (state.lastSyncAt ? state.lastSyncAt->toUTC().toString(Qt::ISODateWithMs)
                                : QStringLiteral("never"));
    // Set-aside changes come before the rejected rows that are still retried.
    const QList<SyncGroup> setAside = groupEntries(state.deadLettered, lookup);
    if (!setAside.isEmpty()) {
        lines << QString() << QStringLiteral("Not sent:");
        for (const SyncGroup &group : setAside)
            lines << groupLines(group);
    }
    const QList<SyncGroup> rejected = groupEntries(entriesOf(state.failures), lookup);
    if (!rejected.isEmpty()) {
        lines << QString() << QStringLiteral("Retrying automatically:");
        for (const SyncGroup &group : rejected)
            lines << groupLines(group);
    }
    return lines.join(QLatin1Char('\n'));
}

SyncStore::SyncStore(Services services, QObject *parent) : QObject(parent), s_(std::move(services))
{
    // State is seeded from every source before the subscriptions, so updates only overwrite
    // current values.
    state_.failures = s_.rowFailures.getRowFailures();
    state_.isOnline = s_.connectivity.isOnline();
    const sync::SyncState engine = s_.sync.state();
    // seenSyncAt_ starts at the engine's value so the first update with the same lastSyncAt counts
    // as no new sync.
    seenSyncAt_ = engine.lastSyncAt;
    state_.isRunning = engine.isRunning;
    state_.isSyncing = engine.isSyncing;
    state_.lastSyncAt = engine.lastSyncAt;
    state_.lastError = engine.lastError;

    unsubscribeFailures_ =
        s_.rowFailures.subscribeRowFailures([this](const QList<sync::RowFailure> &failures) {
            setState([&](State &s) { s.failures = failures; });
        });
    connect(&s_.connectivity, &backend::Connectivity::changed, this,
            [this](bool online) { setState([online](State &s) { s.isOnline = online; }); });
    unsubscribeEngine_ = s_.sync.subscribeState([this](const sync::SyncState &engine) {
        // Only a changed lastSyncAt marks a finished cycle worth re-reading the set-aside lists
        // for.
        const bool newSync = engine.lastSyncAt != seenSyncAt_;
        seenSyncAt_ = engine.lastSyncAt;
        takeEngineState(engine);
        detached(refreshPendingCount(), QStringLiteral("refreshing the pending count failed:"));
        if (newSync)
            detached(refreshDeadLetterCount(), QStringLiteral("reading the set-aside changes failed:"));
    });
    // The set-aside lists are read once at start; the pending count waits for the first engine
    // update.
    detached(refreshDeadLetterCount(), QStringLiteral("reading the set-aside changes failed:"));
}

SyncStore::~SyncStore()
{
    // The callbacks capture this, so they are removed before the store goes.
    if (unsubscribeFailures_)
        unsubscribeFailures_();
    if (unsubscribeEngine_)
        unsubscribeEngine_();
}

void SyncStore::setState(const std::function<void(State &)> &change)
{
    // Every change emits changed(), even one that leaves the values as they were.
    change(state_);
    Q_EMIT changed();
}

void SyncStore::takeEngineState(const sync::SyncState &engine)
{
    setState([&](State &s) {
        s.isRunning = engine.isRunning;
        s.isSyncing = engine.isSyncing;
        // What the engine still holds from before the last reset is the previous account's.
        s.lastSyncAt = engine.lastSyncAt == staleSyncAt_ ? std::nullopt : engine.lastSyncAt;
        s.lastError = engine.lastError == staleError_ ? nullptr : engine.lastError;
    });
}

QCoro::Task<void> SyncStore::refreshPendingCount()
{
    // The read can outlive the store; the guard stops the write after destruction.
    QPointer<SyncStore> self(this);
    // Each read takes a new number; only the latest one, and none issued before reset(), writes
    // its count.
    const quint64 request = ++countRequest_;
    QCoro::Task<std::optional<qint64>> read =
        s_.countPending ? s_.countPending() : s_.local.countPendingRows();
    const std::optional<qint64> count = co_await std::move(read);
    if (!self || request != countRequest_)
        co_return;
    setState([&](State &s) { s.pendingCount = count; });
}

QCoro::Task<void> SyncStore::syncNow()
{
    QCoro::Task<void> cycle = s_.sync.sync();
    co_await std::move(cycle);
}

QCoro::Task<void> SyncStore::syncEverything()
{
    QCoro::Task<void> cycle = s_.sync.syncEverything();
    co_await std::move(cycle);
}

QCoro::Task<qint64> SyncStore::prepareSignOut()
{
    // A failed cycle is logged and does not stop the count from being read.
    try {
        QCoro::Task<void> cycle = s_.sync.sync();
        co_await std::move(cycle);
    } catch (const std::exception &e) {
        log::warning(log::sync(),
                     QStringLiteral("the cycle before sign-out failed: %1").arg(log::describe(e)));
    }
    // The caller gets how many rows were still not pushed after the cycle.
    QCoro::Task<qint64> count = s_.local.countUnpushedRows();
    co_return co_await std::move(count);
}

QCoro::Task<void> SyncStore::refreshDeadLetterCount()
{
    QPointer<SyncStore> self(this);
    const quint64 request = ++deadLetterRequest_;
    QCoro::Task<QList<db::DeadLetteredRow>> readRows = s_.local.getDeadLetteredRows();
    const QList<db::DeadLetteredRow> rows = co_await std::move(readRows);
    // The request number is checked only after both reads, so a newer read or a reset() between
    // them still wins.
    if (!self)
        co_return;
    QCoro::Task<QList<db::GivenUpCall>> readCalls = s_.local.getGivenUpRpcs();
    const QList<db::GivenUpCall> calls = co_await std::move(readCalls);
    if (!self || request != deadLetterRequest_)
        co_return;
    // Each given-up row and call with a message is logged again on every read.
    for (const db::DeadLetteredRow &row : rows)
        if (row.lastError)
            log::error(log::sync(), QStringLiteral("given up on %1 %2:").arg(row.table, row.rowId),
                       *row.lastError);
    for (const db::GivenUpCall &call : calls)
        if (call.lastError)
            log::error(log::sync(), QStringLiteral("given up on %1 %2:").arg(call.fn, call.id),
                       *call.lastError);
    QList<SyncEntry> entries = entriesOf(rows, calls);
    setState([&](State &s) {
        // deadLetterCount counts entries, while the pill counts groups.
        s.deadLetterCount = int(entries.size());
        s.deadLettered = std::move(entries);
    });
}

void SyncStore::requestCycle()
{
    detached(s_.sync.sync(), QStringLiteral("the requested cycle failed:"));
}

QCoro::Task<void> SyncStore::retryDeadLettered()
{
    QPointer<SyncStore> self(this);
    // Rows are queued again before calls; a failure in either propagates and skips the refreshes.
    QCoro::Task<void> rows = s_.local.retryDeadLetters();
    co_await std::move(rows);
    QCoro::Task<void> calls = s_.local.retryAllGivenUpRpcs();
    co_await std::move(calls);
    if (!self)
        co_return;
    co_await refreshDeadLetterCount();
    if (!self)
        co_return;
    co_await refreshPendingCount();
    // A new cycle pushes what was just queued again.
    if (self)
        requestCycle();
}

namespace {

struct SplitRefs
{
    QList<db::RowRef> rows;
    QStringList calls;
};

SplitRefs split(const QList<db::RowRef> &refs)
{
    SplitRefs out;
    for (const db::RowRef &ref : refs) {
        // A ref under kQueuedCallsTable names a given-up call by id; every other ref is a table
        // row.
        if (ref.table == kQueuedCallsTable)
            out.calls << ref.rowId;
        else
            out.rows << ref;
    }
    return out;
}

struct Failure
{
    std::exception_ptr error;
};

// Runs the retry or the discard on the set-aside rows and on the given-up calls among `refs`;
// answers the failure instead of throwing it, so the lists are read again either way.
QCoro::Task<Failure> applyToGivenUp(db::LocalDatabase &local, QList<db::RowRef> refs, bool discard)
{
    const SplitRefs parts = split(refs);
    try {
        // Empty halves are skipped so no database call runs with nothing to change.
        if (!parts.rows.isEmpty()) {
            QCoro::Task<void> rows =
                discard ? local.discardDeadLetteredRows(parts.rows) : local.retryDeadLetteredRows(parts.rows);
            co_await std::move(rows);
        }
        if (!parts.calls.isEmpty()) {
            QCoro::Task<void> calls =
                discard ? local.discardGivenUpRpcs(parts.calls) : local.retryGivenUpRpcs(parts.calls);
            co_await std::move(calls);
        }
    } catch (...) {
        // The first failure stops the rest, and is kept for the caller to rethrow after the lists
        // are re-read.
        co_return Failure { std::current_exception() };
    }
    co_return Failure {};
}

} // namespace

QCoro::Task<void> SyncStore::retryRecords(QList<db::RowRef> refs)
{
    QPointer<SyncStore> self(this);
    QCoro::Task<Failure> applying = applyToGivenUp(s_.local, refs, false);
    const std::exception_ptr failure = (co_await std::move(applying)).error;
    if (!self)
        co_return;
    co_await refreshDeadLetterCount();
    // A failure is rethrown after the set-aside lists are read again, and the pending count and
    // the cycle are then skipped.
    if (failure)
        std::rethrow_exception(failure);
    if (!self)
        co_return;
    co_await refreshPendingCount();
    if (self)
        requestCycle();
}

QCoro::Task<void> SyncStore::discardRecords(QList<db::RowRef> refs)
{
    QPointer<SyncStore> self(this);
    QCoro::Task<Failure> applying = applyToGivenUp(s_.local, refs, true);
    const std::exception_ptr failure = (co_await std::move(applying)).error;
    if (!self)
        co_return;
    co_await refreshDeadLetterCount();
    if (!self)
        co_return;
    // The pending count and the signal run even when the discard failed, since part of it may have
    // gone through.
    co_await refreshPendingCount();
    if (!self)
        co_return;
    // The discarded changes were on screen: the stores that show them read them again.
    Q_EMIT recordsDiscarded();
    // Rethrown last so the caller still sees the failure after the screens were told to reload.
    if (failure)
        std::rethrow_exception(failure);
}

void SyncStore::reset()
{
    // Answers still on their way describe the previous account.
    ++countRequest_;
    // Answers to reads already running carry an older number and are dropped.
    ++deadLetterRequest_;
    const sync::SyncState engine = s_.sync.state();
    // These engine values are remembered so takeEngineState can hide them until the engine reports
    // new ones.
    staleSyncAt_ = engine.lastSyncAt;
    staleError_ = engine.lastError;
    seenSyncAt_ = engine.lastSyncAt;
    setState([&](State &s) {
        s.isRunning = engine.isRunning;
        s.isSyncing = engine.isSyncing;
        s.lastSyncAt.reset();
        s.lastError = nullptr;
        s.failures.clear();
        s.deadLettered.clear();
        s.deadLetterCount = 0;
        // Zero here, not unknown, so the pill reads as Synced until the new account's count
        // arrives.
        s.pendingCount = 0;
    });
}

} // namespace menvo::stores
