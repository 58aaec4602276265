/*
 * Runs sync cycles for one configured backend. Each cycle checks for a logged-in user, replays
 * queued RPC calls, pushes pending rows table by table, replays again after the push when needed
 * and then pulls, all under one deadline fixed at the cycle's start. joinOrStart and startCycle
 * keep at most one cycle in flight and fold later requests into one shared follow-up OneShot, and
 * stop bumps run_ so that a cycle of an earlier run is neither counted as a sync nor reported as
 * an error. Pushed rows leave pending only when settleRow finds them unchanged, and failures are
 * counted and dead-lettered at a cap when the store supports it.
 */
#include "sync/sync_engine.h"

#include "sync/backend_error.h"
#include "sync/row_compare.h"

#include <algorithm>
#include <cmath>

namespace menvo::sync {

namespace {

// Numbers in configuration messages are written the way the configuration would spell them.
QString formatNumber(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Whole numbers below 1e15 print without a fraction, e.g. 250.0 gives "250"; anything else
    // uses the shortest form, e.g. 0.5 gives "0.5".
    if (std::trunc(value) == value && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Durations beyond a few decades mean "never" in practice; bounding them keeps the arithmetic
// on deadlines free of overflow.
qint64 toMs(double value, qint64 minimum)
{
    constexpr double kLongest = 1e12;
    // e.g. 2500.6 rounds to 2501; a value that rounds below `minimum` is raised to it, so 0.4
    // becomes 1 when the minimum is 1. The cap of 1e12 ms is about 31 years.
    return std::max<qint64>(minimum, std::llround(std::min(value, kLongest)));
}

QString kindName(bool tombstone)
{
    return tombstone ? QStringLiteral("tombstone") : QStringLiteral("record");
}

void validate(const SyncEngineConfig &config)
{
    const QString &label = config.label;
    auto positive = [&](double value, const char *name) {
        // NaN and infinities are rejected along with zero and negatives, so the conversions in the
        // constructor only ever see finite values.
        if (!std::isfinite(value) || value <= 0)
            throw SyncConfigError(QStringLiteral("[%1] %2 must be a positive number (got %3)")
                                      .arg(label, QLatin1String(name), formatNumber(value)));
    };
    positive(config.intervalMs, "intervalMs");
    positive(config.userFetchTimeoutMs, "userFetchTimeoutMs");
    // Only the debounce may be 0, which makes onConnectivityChange sync at once.
    if (!std::isfinite(config.connectivityDebounceMs) || config.connectivityDebounceMs < 0)
        throw SyncConfigError(QStringLiteral("[%1] connectivityDebounceMs must be >= 0 (got %2)")
                                  .arg(label, formatNumber(config.connectivityDebounceMs)));
    positive(config.cycleTimeoutMs, "cycleTimeoutMs");
    if (config.pushTables.isEmpty() && !config.pull)
        throw SyncConfigError(
            QStringLiteral("[%1] config must provide at least one pushTable or a pull handler").arg(label));
    // These three are dereferenced without further checks everywhere below, so their absence is
    // caught here.
    if (!config.supabase || !config.connectivity || !config.localStore)
        throw SyncConfigError(
            QStringLiteral("[%1] config must provide supabase, connectivity and localStore").arg(label));
}

} // namespace

SyncEngine::SyncEngine(SyncEngineConfig config) : config_(std::move(config))
{
    // An invalid config throws SyncConfigError from the constructor before any member is derived.
    validate(config_);
    clock_ = config_.clock ? config_.clock : &QtClock::instance();
    // Store capabilities are read once; the drain, push and settle paths all branch on this cached
    // copy.
    features_ = config_.localStore->features();
    intervalMs_ = toMs(config_.intervalMs, 1);
    userFetchTimeoutMs_ = toMs(config_.userFetchTimeoutMs, 1);
    debounceMs_ = toMs(config_.connectivityDebounceMs, 0);
    cycleTimeoutMs_ = toMs(config_.cycleTimeoutMs, 1);
}

SyncEngine::~SyncEngine()
{
    // Both timers and the connectivity callback capture this, so all three are shut off before the
    // engine goes away.
    periodicTimer_.reset();
    debounceTimer_.reset();
    if (unsubscribeConnectivity_)
        unsubscribeConnectivity_();
}

std::unique_ptr<SyncEngine> createSyncEngine(SyncEngineConfig config)
{
    return std::make_unique<SyncEngine>(std::move(config));
}

// ---------------------------------------------------------------------------------------------
// Logging and state

QString SyncEngine::line(const QString &text) const
{
    return QStringLiteral("[%1] %2").arg(config_.label, text);
}

void SyncEngine::log(const QString &text, const QStringList &values)
{
    // Without a logger every message is dropped.
    if (config_.logger)
        config_.logger->log(line(text), values);
}

void SyncEngine::warn(const QString &text, const QStringList &values)
{
    if (config_.logger)
        config_.logger->warn(line(text), values);
}

void SyncEngine::error(const QString &text, const QStringList &values)
{
    if (config_.logger)
        config_.logger->error(line(text), values);
}

void SyncEngine::notify()
{
    const SyncState snapshot = state_;
    // A listener may subscribe or unsubscribe while we walk the list.
    const auto listeners = listeners_;
    for (const auto &entry : listeners) {
        try {
            // Every listener gets the same snapshot; one that throws is logged and the remaining
            // listeners still run.
            entry.second(snapshot);
        } catch (...) {
            error(QStringLiteral("state listener threw"), { errorMessage(std::current_exception()) });
        }
    }
}

std::function<void()> SyncEngine::subscribe(StateListener listener)
{
    const quint64 id = nextListenerId_++;
    listeners_.emplace(id, std::move(listener));
    // The returned function captures this and must not be called after the engine is destroyed.
    return [this, id] { listeners_.erase(id); };
}

void SyncEngine::reset()
{
    // Only listeners, the last sync time and the last error are cleared; isRunning, the timers and
    // any cycle in flight are left as they are.
    listeners_.clear();
    state_.lastSyncAt.reset();
    state_.lastError = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Scheduling

void SyncEngine::start()
{
    // Calling start while running does nothing, so it never subscribes twice.
    if (state_.isRunning)
        return;
    state_.isRunning = true;
    unsubscribeConnectivity_ =
        config_.connectivity->subscribe([this](ConnectivityState s) { onConnectivityChange(s); });
    // Each tick asks for connectivity again, and the first sync runs right away instead of waiting
    // one interval.
    periodicTimer_ = clock_->repeating(
        intervalMs_, [this] { runDetached(syncIfConnected(), QStringLiteral("periodic sync failed:")); });
    runDetached(syncIfConnected(), QStringLiteral("initial sync failed:"));
    notify();
}

void SyncEngine::stop()
{
    periodicTimer_.reset();
    debounceTimer_.reset();
    if (unsubscribeConnectivity_) {
        // The function is moved out and the member nulled before the call, so the destructor does
        // not unsubscribe a second time.
        auto unsubscribe = std::move(unsubscribeConnectivity_);
        unsubscribeConnectivity_ = nullptr;
        unsubscribe();
    }
    if (followUp_) {
        // A pending follow-up is parked rather than dropped: finishCycle fires it once the current
        // cycle ends, which releases its waiters without running another cycle for them.
        cancelledFollowUps_.push_back(*followUp_);
        followUp_.reset();
    }
    state_.isRunning = false;
    // Bumping run_ marks the cycle in flight as belonging to a stopped run; runCycle,
    // runCyclePhases and joinOrStart compare against it.
    ++run_;
    notify();
}

void SyncEngine::onConnectivityChange(const ConnectivityState &state)
{
    // Going offline changes nothing: a debounce already running still fires.
    if (!state.isOnline())
        return;
    // With no debounce, every online report joins or starts a cycle at once.
    if (debounceMs_ == 0) {
        log(QStringLiteral("connectivity restored, syncing"));
        joinOrStart();
        return;
    }
    // Every online report restarts the wait, so a flapping link yields one cycle.
    debounceTimer_ = clock_->singleShot(debounceMs_, [this] {
        log(QStringLiteral("connectivity restored (debounced %1ms), syncing")
                .arg(formatNumber(config_.connectivityDebounceMs)));
        joinOrStart();
    });
}

QCoro::Task<void> SyncEngine::syncIfConnected()
{
    // Connectivity is fetched fresh on each call, not taken from the last report.
    const ConnectivityState state = co_await config_.connectivity->fetch();
    if (!state.isOnline()) {
        log(QStringLiteral("offline, skipping sync"));
        co_return;
    }
    OneShot done = joinOrStart();
    co_await done;
}

QCoro::Task<void> SyncEngine::syncOnce()
{
    // While a cycle runs, a request never joins it; it waits for the follow-up, a full cycle that
    // starts after the current one ends.
    if (!inFlight_) {
        OneShot done = startCycle();
        co_await done;
        co_return;
    }
    // Every request made during a cycle shares the one follow-up.
    if (!followUp_)
        followUp_ = OneShot {};
    OneShot followUp = *followUp_;
    co_await followUp;
}

OneShot SyncEngine::joinOrStart()
{
    if (!inFlight_)
        return startCycle();
    // Same run: the caller shares the current cycle's completion, so repeated requests start no
    // extra cycle.
    if (inFlightRun_ == run_)
        return *inFlight_;
    // The cycle in flight belongs to a stopped run: this run's first cycle follows it.
    if (!followUp_)
        followUp_ = OneShot {};
    return *followUp_;
}

OneShot SyncEngine::startCycle(std::optional<OneShot> done)
{
    // finishCycle passes the follow-up's OneShot in, so everyone waiting on the follow-up is
    // released when this new cycle ends.
    OneShot completion = done ? *done : OneShot {};
    inFlight_ = completion;
    inFlightRun_ = run_;
    runCycle(completion, run_); // runs on its own; completion tells when it ended
    return completion;
}

void SyncEngine::runDetached(QCoro::Task<void> task, QString failureLine)
{
    // The task is not awaited here; logFailure catches whatever it throws and logs it after
    // failureLine.
    logFailure(std::move(task), std::move(failureLine));
}

QCoro::Task<void> SyncEngine::logFailure(QCoro::Task<void> task, QString failureLine)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        error(failureLine, { errorMessage(failure) });
}

// ---------------------------------------------------------------------------------------------
// The cycle

QCoro::Task<void> SyncEngine::runCycle(OneShot done, quint64 run)
{
    state_.isSyncing = true;
    // lastError is cleared at the start of each cycle, so it only ever holds the latest cycle's
    // failure.
    state_.lastError = nullptr;
    notify();

    std::exception_ptr failure;
    try {
        // The deadline is computed once here and shared by every phase of the cycle.
        co_await runCyclePhases(clock_->nowMs() + cycleTimeoutMs_, run);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure in a cycle of a stopped run is only logged; lastError and onSyncError are left
    // alone.
    if (failure && run != run_) {
        log(QStringLiteral("a cycle of a stopped run failed; not reported"));
    } else if (failure) {
        state_.lastError = failure;
        try {
            if (config_.hooks.onSyncError)
                config_.hooks.onSyncError(failure);
        } catch (...) {
            // The hook's own failure must not escape the cycle either.
        }
        error(QStringLiteral("sync failed:"), { errorMessage(failure) });
    }
    state_.isSyncing = false;
    notify();
    // finishCycle runs last, after isSyncing is false and listeners were told, so resumed waiters
    // see the finished state.
    finishCycle(std::move(done));
}

void SyncEngine::finishCycle(OneShot done)
{
    inFlight_.reset();
    // The cancelled and follow-up handles are moved out before anything starts, so a cycle started
    // below registers into empty fields.
    std::vector<OneShot> cancelled = std::move(cancelledFollowUps_);
    cancelledFollowUps_.clear();
    std::optional<OneShot> followUp = std::move(followUp_);
    followUp_.reset();
    // The follow-up becomes the cycle in flight before anyone waiting on this cycle resumes, so
    // a waiter asking for another cycle joins the follow-up instead of starting a second one.
    if (followUp)
        startCycle(*followUp);
    done.fire();
    // Parked follow-ups of stopped runs fire only now, after the cycle they waited behind; no
    // cycle runs for them.
    for (OneShot &c : cancelled)
        c.fire();
}

QCoro::Task<void> SyncEngine::runCyclePhases(qint64 deadlineMs, quint64 run)
{
    if (config_.hooks.onSyncStart)
        config_.hooks.onSyncStart();

    // Each phase gets what remains of the deadline, never less than 1 ms; e.g. with 30000 ms
    // allowed and 29990 spent, the next phase gets 10 ms.
    auto left = [this, deadlineMs] { return std::max<qint64>(1, deadlineMs - clock_->nowMs()); };

    // The user lookup is bounded by the smaller of its own timeout and the time left; e.g. a 5000
    // ms timeout with 12000 ms left gives 5000.
    const qint64 userBound = std::max<qint64>(1, std::min(userFetchTimeoutMs_, deadlineMs - clock_->nowMs()));
    const std::optional<QString> user = co_await withDeadline(
        *clock_, config_.supabase->currentUserId(), userBound, QStringLiteral("supabase.auth.getUser"));
    if (!user || user->isEmpty()) {
        log(QStringLiteral("no user logged in, skipping sync"));
        if (config_.hooks.onNoUser)
            config_.hooks.onNoUser();
        co_return;
    }

    // The first drain stops at its first failure and returns false without counting it; only then
    // does a second drain run after the push, where failures count toward retries.
    const bool drained = co_await withDeadline(*clock_, drainRpcQueue(DrainMode::BeforePush), left(),
                                               QStringLiteral("rpc drain"));
    co_await withDeadline(*clock_, pushAll(), left(), QStringLiteral("push"));
    if (!drained)
        co_await withDeadline(*clock_, drainRpcQueue(DrainMode::AfterPush), left(),
                              QStringLiteral("rpc drain after push"));
    // The pull receives the user id found above.
    if (config_.pull)
        co_await withDeadline(*clock_, config_.pull(*user), left(), QStringLiteral("pull"));

    // A stopped run's cycle still ran every phase, but it sets no lastSyncAt and calls no
    // onSyncSuccess.
    if (run != run_) {
        log(QStringLiteral("a cycle of a stopped run ended; not counted as a sync"));
        co_return;
    }
    state_.lastSyncAt = clock_->now();
    if (config_.hooks.onSyncSuccess)
        config_.hooks.onSyncSuccess();
    log(QStringLiteral("sync completed"));
}

// ---------------------------------------------------------------------------------------------
// Replay of queued calls

QCoro::Task<bool> SyncEngine::drainRpcQueue(DrainMode mode)
{
    LocalStore &store = *config_.localStore;
    // Without queue support there is nothing to drain, which counts as drained, so no second drain
    // follows the push.
    if (!features_.getQueuedRpcs)
        co_return true;
    // Entries that could be read but not removed would be replayed again on every cycle, so the
    // drain is skipped.
    if (!features_.removeQueuedRpc) {
        warn(QStringLiteral(
            "getQueuedRpcs is implemented but removeQueuedRpc is missing — skipping RPC drain"));
        co_return true;
    }

    QList<QueuedRpc> entries;
    std::exception_ptr readFailure;
    try {
        entries = co_await store.getQueuedRpcs();
    } catch (...) {
        readFailure = std::current_exception();
    }
    // A read failure also reports true, so no second drain runs after the push.
    if (readFailure) {
        error(QStringLiteral("failed to read RPC queue:"), { errorMessage(readFailure) });
        co_return true;
    }
    // The stable sort keeps the store's order among equal enqueuedAt values, so calls replay
    // oldest first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const QueuedRpc &a, const QueuedRpc &b) { return a.enqueuedAt < b.enqueuedAt; });

    // Attempts are counted only when the store can both count and dead-letter; otherwise any
    // failure halts the drain uncounted.
    const bool canCount = features_.markRpcAttempt && features_.deadLetterRpc;
    for (const QueuedRpc &entry : std::as_const(entries)) {
        std::exception_ptr failure;
        try {
            co_await config_.supabase->rpc(entry.fn, entry.args);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            // Removal follows a successful call; an exception from it is not caught here and
            // leaves the drain.
            co_await store.removeQueuedRpc(entry.id);
            if (config_.hooks.onRpcReplayed)
                config_.hooks.onRpcReplayed(entry.fn);
            log(QStringLiteral("replayed RPC %1 (%2)").arg(entry.fn, entry.id));
            continue;
        }

        const QString message = errorMessage(failure);
        if (mode == DrainMode::BeforePush) {
            // The call may need rows this cycle has not pushed yet: not a counted failure.
            warn(QStringLiteral("RPC %1 (%2) not ready before the push, deferring:").arg(entry.fn, entry.id),
                 { message });
            co_return false;
        }
        if (!canCount) {
            warn(QStringLiteral("RPC %1 (%2) failed, halting drain:").arg(entry.fn, entry.id), { message });
            if (config_.hooks.onRpcError)
                config_.hooks.onRpcError(entry, failure);
            co_return false;
        }

        int attempts = 0;
        std::exception_ptr countFailure;
        try {
            attempts = co_await store.markRpcAttempt(entry.id);
        } catch (...) {
            countFailure = std::current_exception();
        }
        if (countFailure) {
            error(QStringLiteral("failed to record RPC attempt for %1:").arg(entry.id),
                  { errorMessage(countFailure) });
            if (config_.hooks.onRpcError)
                config_.hooks.onRpcError(entry, failure);
            co_return false;
        }

        // At the cap the call is dead-lettered and the drain moves on to the next entry; below it
        // the drain halts so that later calls cannot overtake this one.
        if (attempts >= kMaxRpcRetries) {
            warn(QStringLiteral("RPC %1 (%2) exhausted %3 retries, dead-lettering:")
                     .arg(entry.fn, entry.id, QString::number(kMaxRpcRetries)),
                 { message });
            std::exception_ptr deadLetterFailure;
            try {
                co_await store.deadLetterRpc(entry.id, message);
            } catch (...) {
                deadLetterFailure = std::current_exception();
            }
            if (deadLetterFailure) {
                // Still in the queue: going on would let later calls overtake it.
                error(QStringLiteral("failed to dead-letter RPC %1:").arg(entry.id),
                      { errorMessage(deadLetterFailure) });
                if (config_.hooks.onRpcError)
                    config_.hooks.onRpcError(entry, failure);
                co_return false;
            }
            if (config_.hooks.onRpcDeadLetter)
                config_.hooks.onRpcDeadLetter(entry, failure);
            continue;
        }

        warn(QStringLiteral("RPC %1 (%2) failed (attempt %3/%4), halting drain:")
                 .arg(entry.fn, entry.id, QString::number(attempts), QString::number(kMaxRpcRetries)),
             { message });
        if (config_.hooks.onRpcError)
            config_.hooks.onRpcError(entry, failure);
        co_return false;
    }
    co_return true;
}

// ---------------------------------------------------------------------------------------------
// Row push

QCoro::Task<void> SyncEngine::pushAll()
{
    // Tables go in config order, and one table's failure is logged while the next table still
    // runs.
    for (const PushTable &table : std::as_const(config_.pushTables)) {
        std::exception_ptr failure;
        try {
            co_await pushTable(table);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            error(QStringLiteral("error pushing %1:").arg(table.tableName), { errorMessage(failure) });
    }
}

QCoro::Task<void> SyncEngine::pushTable(PushTable table)
{
    // An empty pending set still reports onPushed with 0.
    const QList<QJsonObject> rows = co_await config_.localStore->getPendingSync(table.tableName);
    if (rows.isEmpty()) {
        if (config_.hooks.onPushed)
            config_.hooks.onPushed(table.tableName, 0);
        co_return;
    }
    QList<QJsonObject> tombstones;
    QList<QJsonObject> upserts;
    for (const QJsonObject &row : rows) {
        // Without an isDelete predicate, every pending row is pushed as an upsert.
        if (table.isDelete && table.isDelete(row))
            tombstones.append(row);
        else
            upserts.append(row);
    }
    // Deletes are pushed before upserts.
    if (!tombstones.isEmpty())
        co_await pushDeletes(table, std::move(tombstones));
    if (!upserts.isEmpty())
        co_await batchUpsert(table, std::move(upserts));
}

QCoro::Task<void> SyncEngine::pushDeletes(PushTable table, QList<QJsonObject> tombstones)
{
    const QString &name = table.tableName;
    // Without hardDeleteRow the tombstones are not pushed at all.
    if (!features_.hardDeleteRow) {
        warn(QStringLiteral(
                 "%1 has isDelete() but localStore.hardDeleteRow is missing — skipping tombstone push")
                 .arg(name));
        co_return;
    }
    int deleted = 0;
    int failed = 0;
    for (const QJsonObject &row : std::as_const(tombstones)) {
        const std::optional<QString> id = rowIdOf(row);
        if (!id) {
            warn(QStringLiteral("%1 tombstone missing id, skipping").arg(name));
            continue;
        }
        std::exception_ptr failure;
        try {
            // Deleting a row the server never had succeeds too, so a tombstone of a row that
            // never left the device simply disappears.
            co_await config_.supabase->deleteById(name, *id);
            // The local row is removed only after the server delete succeeded; a failure in either
            // step is recorded as a failed tombstone.
            co_await config_.localStore->hardDeleteRow(name, *id);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            ++failed;
            co_await recordRowFailure(name, true, row, *id, failure);
            continue;
        }
        ++deleted;
    }
    // onPushed and the summary only come when no tombstone failed; tombstones skipped for a
    // missing id are not counted as failures.
    if (failed == 0) {
        if (config_.hooks.onPushed)
            config_.hooks.onPushed(name, deleted);
        log(QStringLiteral("pushed %1 %2 deletes").arg(QString::number(deleted), name));
    }
}

QCoro::Task<void> SyncEngine::batchUpsert(PushTable table, QList<QJsonObject> rows)
{
    const QString &name = table.tableName;
    // An empty conflictTarget means conflicts are resolved on id.
    const QString conflictTarget =
        table.conflictTarget.isEmpty() ? QStringLiteral("id") : table.conflictTarget;

    QList<QJsonObject> raw;
    QList<QJsonObject> mapped;
    for (const QJsonObject &row : std::as_const(rows)) {
        // raw and mapped stay index-aligned, so raw.at(i) is always the local row behind
        // mapped.at(i).
        std::optional<QJsonObject> out = table.mapRow ? table.mapRow(row) : std::optional<QJsonObject>(row);
        if (!out)
            continue; // left out on purpose; it stays pending
        raw.append(row);
        mapped.append(std::move(*out));
    }
    if (mapped.isEmpty())
        co_return;

    std::exception_ptr batchFailure;
    try {
        co_await config_.supabase->upsert(name, mapped, conflictTarget);
    } catch (...) {
        batchFailure = std::current_exception();
    }
    if (!batchFailure) {
        // Rows are settled one by one only after the whole batch was accepted.
        for (const QJsonObject &row : std::as_const(raw))
            co_await settleRow(name, row);
        if (config_.hooks.onPushed)
            config_.hooks.onPushed(name, int(mapped.size()));
        log(QStringLiteral("pushed %1 %2 records").arg(QString::number(mapped.size()), name));
        co_return;
    }

    // Only a table flagged mayBeMissing handles a missing-table error this way, and then no
    // per-row fallback runs.
    if (table.mayBeMissing && isMissingTable(batchFailure)) {
        // An older server: the rows wait on this device, uncounted, and the log says it once.
        if (!missingTablesTold_.contains(name)) {
            missingTablesTold_.insert(name);
            warn(QStringLiteral("the server has no %1 table; its rows stay on this device until it does")
                     .arg(name));
        }
        co_return;
    }
    warn(QStringLiteral("batch upsert %1 failed, falling back to per-row:").arg(name),
         { errorMessage(batchFailure) });
    // Upserting row by row isolates the rejected rows: e.g. in a batch of 5 with one bad row, 4
    // are settled and 1 is recorded.
    for (qsizetype i = 0; i < mapped.size(); ++i) {
        QList<QJsonObject> single;
        single.append(mapped.at(i));
        std::exception_ptr failure;
        try {
            co_await config_.supabase->upsert(name, std::move(single), conflictTarget);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A row without an id is recorded with an empty id, which recordRowFailure never
            // counts toward a cap.
            co_await recordRowFailure(name, false, raw.at(i), rowIdOf(raw.at(i)).value_or(QString()),
                                      failure);
            continue;
        }
        co_await settleRow(name, raw.at(i));
    }
}

QCoro::Task<void> SyncEngine::settleRow(QString table, QJsonObject pushed)
{
    const std::optional<QString> id = rowIdOf(pushed);
    if (!id)
        co_return;
    LocalStore &store = *config_.localStore;
    const QString changed = QStringLiteral("%1 %2 changed while its push was in flight; staying pending");

    if (features_.clearPendingSyncIfUnchanged) {
        // Check and clear in one step: an edit can never land between them.
        bool cleared = false;
        std::exception_ptr failure;
        try {
            cleared = co_await store.clearPendingSyncIfUnchanged(table, *id, pushed);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Nothing was cleared; the row goes out again next cycle, which is harmless.
            warn(QStringLiteral("failed to re-read %1 %2 after push:").arg(table, *id),
                 { errorMessage(failure) });
            co_return;
        }
        // false means the stored row no longer equals what was pushed, so it stays pending.
        if (!cleared)
            log(changed.arg(table, *id));
        co_return;
    }

    // Without an atomic clear, check and clear run as two steps; a failed re-read is warned about
    // and the clear below still runs.
    if (features_.readRow) {
        std::optional<QJsonObject> current;
        std::exception_ptr failure;
        try {
            current = co_await store.readRow(table, *id);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            warn(QStringLiteral("failed to re-read %1 %2 after push:").arg(table, *id),
                 { errorMessage(failure) });
        } else if (!rowsMatch(pushed, current)) {
            log(changed.arg(table, *id));
            co_return;
        }
    }
    // Reached when the row matched, when the re-read failed, or when the store cannot read rows at
    // all.
    co_await store.clearPendingSync(table, *id);
}

QCoro::Task<void> SyncEngine::recordRowFailure(QString table, bool tombstone, QJsonObject row, QString id,
                                               std::exception_ptr failure)
{
    const QString kind = kindName(tombstone);
    const QString message = errorMessage(failure);
    auto reportPushError = [&] {
        if (config_.hooks.onPushError)
            config_.hooks.onPushError(table, row, failure);
    };

    // Without both counting and dead-lettering, every failure is only warned about and reported.
    if (!features_.markRowAttempt || !features_.deadLetterRow) {
        warn(QStringLiteral("%1 %2 %3 failed:").arg(table, kind, id), { message });
        reportPushError();
        co_return;
    }

    std::optional<int> cap;
    // Only permanent rejections and permission errors get a cap, each its own; any other error
    // retries on every cycle uncounted.
    if (isPermanentRejection(failure))
        cap = kPermanentRejectionCap;
    else if (isPermissionDenied(failure))
        cap = kPermissionDeniedCap;
    if (!cap || id.isEmpty()) {
        warn(QStringLiteral("%1 %2 %3 failed (not counted, will retry):").arg(table, kind, id), { message });
        reportPushError();
        co_return;
    }

    int attempts = 0;
    std::exception_ptr countFailure;
    try {
        attempts = co_await config_.localStore->markRowAttempt(table, id);
    } catch (...) {
        countFailure = std::current_exception();
    }
    if (countFailure) {
        error(QStringLiteral("failed to record push attempt for %1 %2:").arg(table, id),
              { errorMessage(countFailure) });
        reportPushError();
        co_return;
    }

    // With a cap of 3, for instance, attempts 1 and 2 only warn and the third reaches the cap and
    // is dead-lettered.
    if (attempts < *cap) {
        warn(QStringLiteral("%1 %2 %3 rejected (attempt %4/%5):")
                 .arg(table, kind, id, QString::number(attempts), QString::number(*cap)),
             { message });
        reportPushError();
        co_return;
    }

    warn(QStringLiteral("%1 %2 %3 exhausted %4 attempts, dead-lettering:")
             .arg(table, kind, id, QString::number(*cap)),
         { message });
    std::exception_ptr deadLetterFailure;
    try {
        co_await config_.localStore->deadLetterRow(table, id, message);
    } catch (...) {
        deadLetterFailure = std::current_exception();
    }
    // A failed dead-letter is reported like an ordinary push error.
    if (deadLetterFailure) {
        error(QStringLiteral("failed to dead-letter %1 %2:").arg(table, id),
              { errorMessage(deadLetterFailure) });
        reportPushError();
        co_return;
    }
    // A dead-lettered row gets onRowDeadLetter instead of onPushError.
    if (config_.hooks.onRowDeadLetter)
        config_.hooks.onRowDeadLetter(table, row, failure);
}

} // namespace menvo::sync
