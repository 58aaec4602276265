/*
 * Builds sync engines over in-memory fakes for the tests. plainTable and mealRow give a table
 * description and a row to push, config() wires every fake into a configuration and turns each
 * engine hook into a text line appended to events, and make() creates the engine the harness owns.
 * The hooks capture the harness by pointer, so it must not be copied or moved while its engine
 * lives.
 */
#pragma once

#include "support/sync/fake_backend.h"
#include "support/sync/fake_connectivity.h"
#include "support/sync/fake_local_store.h"
#include "support/sync/fake_sync_clock.h"
#include "support/sync/recording_logger.h"
#include "sync/backend_error.h"
#include "sync/sync_engine.h"

#include <memory>

namespace menvo::test::sync {

// A push table the way the application describes one: bookkeeping columns stay local and a row
// with a deletion time is a tombstone.
inline menvo::sync::PushTable plainTable(const QString &name)
{
    menvo::sync::PushTable table;
    table.tableName = name;
    // With mealRow's input this leaves only id and meal_type, so the backend never sees the local
    // bookkeeping columns.
    table.mapRow = [](const QJsonObject &row) -> std::optional<QJsonObject> {
        QJsonObject out = row;
        out.remove(QStringLiteral("pending_sync"));
        out.remove(QStringLiteral("synced_at"));
        out.remove(QStringLiteral("deleted_at"));
        return out;
    };
    // Both checks are needed: a missing key reads as undefined and an explicit JSON null reads as
    // null, and either one means a live row.
    table.isDelete = [](const QJsonObject &row) {
        return !row.value(QLatin1String("deleted_at")).isNull()
            && !row.value(QLatin1String("deleted_at")).isUndefined();
    };
    return table;
}

inline QJsonObject mealRow(const QString &id, const QString &name = QStringLiteral("Breakfast"))
{
    return QJsonObject { { QStringLiteral("id"), id },
                         { QStringLiteral("meal_type"), name },
                         { QStringLiteral("deleted_at"), QJsonValue::Null } };
}

// Marks a coroutine's completion, for tests that drive time while it runs.
inline std::shared_ptr<bool> watch(QCoro::Task<void> task)
{
    auto done = std::make_shared<bool>(false);
    // The wrapper takes the task and the flag as parameters, not captures, so both live in the
    // coroutine frame after this temporary lambda is gone; the flag turns true only when the task
    // finishes without throwing.
    [](QCoro::Task<void> t, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        co_await std::move(t);
        *flag = true;
    }(std::move(task), done);
    return done;
}

// The fakes wired to an engine. Members are declared so the engine goes first on destruction.
struct SyncHarness
{
    FakeSyncClock clock;
    FakeBackend backend;
    FakeLocalStore store;
    FakeConnectivity connectivity;
    RecordingLogger logger;
    QStringList events; // hook calls, in order
    std::unique_ptr<menvo::sync::SyncEngine> engine;

    menvo::sync::SyncEngineConfig config(QList<menvo::sync::PushTable> tables = {
                                             plainTable(QStringLiteral("meals")) })
    {
        menvo::sync::SyncEngineConfig c;
        c.supabase = &backend;
        c.connectivity = &connectivity;
        c.localStore = &store;
        c.pushTables = std::move(tables);
        c.logger = &logger;
        c.clock = &clock;
        // Row ids in events come from the id column as text, e.g. a failed push of mealRow("m1")
        // records "pushError meals m1".
        auto rowId = [](const QJsonObject &row) { return row.value(QLatin1String("id")).toString(); };
        c.hooks.onSyncStart = [this] { events << QStringLiteral("start"); };
        c.hooks.onNoUser = [this] { events << QStringLiteral("noUser"); };
        c.hooks.onSyncSuccess = [this] { events << QStringLiteral("success"); };
        c.hooks.onSyncError = [this](std::exception_ptr) { events << QStringLiteral("error"); };
        // The row count appears as decimal text, so count("pushed meals 2") checks both the table
        // and the number pushed.
        c.hooks.onPushed = [this](QString t, int n) {
            events << QStringLiteral("pushed %1 %2").arg(t).arg(n);
        };
        c.hooks.onPushError = [this, rowId](QString t, QJsonObject row, std::exception_ptr) {
            events << QStringLiteral("pushError %1 %2").arg(t, rowId(row));
        };
        c.hooks.onRowDeadLetter = [this, rowId](QString t, QJsonObject row, std::exception_ptr) {
            events << QStringLiteral("deadLetter %1 %2").arg(t, rowId(row));
        };
        c.hooks.onRpcReplayed = [this](QString fn) { events << QStringLiteral("rpcReplayed %1").arg(fn); };
        c.hooks.onRpcError = [this](menvo::sync::QueuedRpc e, std::exception_ptr) {
            events << QStringLiteral("rpcError %1").arg(e.id);
        };
        c.hooks.onRpcDeadLetter = [this](menvo::sync::QueuedRpc e, std::exception_ptr) {
            events << QStringLiteral("rpcDeadLetter %1").arg(e.id);
        };
        return c;
    }

    menvo::sync::SyncEngine &make(menvo::sync::SyncEngineConfig c)
    {
        // The new engine is built before the assignment releases the old one, so two engines
        // briefly share the same fakes.
        engine = menvo::sync::createSyncEngine(std::move(c));
        return *engine;
    }
    menvo::sync::SyncEngine &make() { return make(config()); }

    int count(const QString &event) const { return int(events.count(event)); }
};

} // namespace menvo::test::sync
