// The engine's adapters: the write fence of the local store, the atomic clear-if-unchanged, the
// typed rows, the backend requests and errors, connectivity and the log.

#include "backend/backend_error.h"
#include "backend/session_storage.h"
#include "support/fake_network.h"
#include "support/temp_database.h"
#include "sync/adapters.h"
#include "sync/backend_error.h"
#include "sync/row_compare.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace menvo;
using namespace Qt::StringLiterals;
using test::FakeNetwork;
using test::FakeResponse;
using test::runTask;

namespace {

// Tests for the sync engine's adapters, built over a temporary database and a fake network. Before
// each test row, init seeds a fresh database with one pending meal, one dead-letter counter and
// one queued RPC. It then wires a LocalStoreAdapter whose fence predicate reads the fenced member,
// and a BackendAdapter over a client that sends every request through FakeNetwork. cleanup tears
// these down in reverse order of dependency. Most slots are data-driven, with their _data slot
// listing the cases. The connectivity and log tests build their own adapters and touch neither the
// database nor the network.
const QUrl kProject(u"https://abcd.supabase.co"_s);

// Builds a token-shaped string of three dot-joined parts. The first two are URL-safe base64 of
// compact JSON, and only the middle one carries the given expiry. The last part is fixed text, not
// a computed signature.
QString fakeJwt(qint64 exp)
{
    // Token segments use URL-safe base64 without padding, so '=' is dropped and '+' and '/' are
    // replaced.
    const auto part = [](const QJsonObject &o) {
        return QJsonDocument(o)
            .toJson(QJsonDocument::Compact)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part({ { u"alg"_s, u"HS256"_s } }) + '.' + part({ { u"exp"_s, exp } })
                               + ".sig");
}

// Lets a test set the online state and emit changed synchronously, so ConnectivityAdapter's fetch
// and subscribe can be checked without a real network monitor.
class StubConnectivity final : public backend::Connectivity
{
public:
    bool isOnline() const override { return online; }
    void set(bool value)
    {
        online = value;
        // Emits on every call, even when the value is unchanged, so a subscriber sees one
        // notification per set.
        Q_EMIT changed(value);
    }
    // Assigning this directly changes what isOnline reports without emitting anything. The
    // connectivity test uses that to check fetch on its own.
    bool online = true;
};

// Compact text of an array or object, so that QCOMPARE prints both sides on a mismatch. Any value
// that is not an array is serialised as an object.
QString json(const QJsonValue &v)
{
    return QString::fromUtf8(v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                         : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

} // namespace

class TestSyncAdapters : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::TempDatabase> db;
    // Read by the store's fence predicate at the moment of each call, so a test can raise or lower
    // the fence between calls on the same store.
    bool fenced = false;
    // Built over db->local(), so it must be destroyed before db. cleanup keeps that order.
    std::unique_ptr<sync::LocalStoreAdapter> store;

    std::unique_ptr<FakeNetwork> network;
    std::unique_ptr<backend::MemorySessionStorage> sessions;
    test::FakeClock clock;
    std::unique_ptr<backend::SupabaseClient> client;
    std::unique_ptr<sync::BackendAdapter> remote;

    // The rows the engine's writes can touch, as text.
    QString snapshot()
    {
        // Dumps the three tables seeded by init in a fixed order, writing NULL distinctly from
        // empty text. Any insert, update or delete by the store's write operations therefore
        // changes the returned string.
        QStringList out;
        for (const QString &sql :
             { u"SELECT * FROM meals ORDER BY id"_s, u"SELECT * FROM sync_dead_letters ORDER BY row_id"_s,
               u"SELECT * FROM sync_rpc_queue ORDER BY id"_s }) {
            for (const QVariantList &row : db->select(sql).values) {
                QStringList cells;
                for (const QVariant &v : row)
                    cells << (v.isNull() ? u"NULL"_s : v.toString());
                out << cells.join(u'|');
            }
        }
        return out.join(u'\n');
    }

    // Stubs the token endpoint with a session that expires an hour after the fake clock's time,
    // signs in through the client, and then clears the request log. Later counts therefore see
    // only the test's own requests.
    void signIn()
    {
        // The expiry is taken from the fake clock, so the session stays fresh for the whole test
        // whatever the real time is.
        const qint64 exp = clock.nowSeconds() + 3600;
        network->on("POST", u"/auth/v1/token"_s,
                    FakeResponse::json(200,
                                       QJsonObject { { u"access_token"_s, fakeJwt(exp) },
                                                     { u"token_type"_s, u"bearer"_s },
                                                     { u"expires_in"_s, 3600 },
                                                     { u"expires_at"_s, exp },
                                                     { u"refresh_token"_s, u"r1"_s },
                                                     { u"user"_s, QJsonObject { { u"id"_s, u"u1"_s } } } }));
        runTask(client->auth().signInWithPassword(u"a@example.com"_s, u"pw"_s));
        network->clearLog();
    }

private Q_SLOTS:
    // Runs before every test row, so each row starts from the same seed. That seed is meal m1,
    // pending, with order 2 and no notes; a dead-letter counter for m1 at 2 attempts; and queued
    // RPC q1.
    void init()
    {
        db = std::make_unique<test::TempDatabase>();
        QVERIFY(db->initialize());
        db->exec(u"INSERT INTO meals (id, meal_plan_day_id, meal_type, notes, \"order\", pending_sync) "
                 "VALUES ('m1', 'd1', 'lunch', NULL, 2, 1)"_s);
        db->exec(u"INSERT INTO sync_dead_letters (table_name, row_id, attempts) VALUES ('meals', 'm1', 2)"_s);
        db->exec(
            u"INSERT INTO sync_rpc_queue (id, fn, args, enqueued_at) VALUES ('q1', 'set_patient_goal', '{}', 1000)"_s);
        fenced = false;
        // The predicate captures this and returns fenced, so the fence is evaluated per write, not
        // fixed at construction.
        store = std::make_unique<sync::LocalStoreAdapter>(db->local(), [this] { return fenced; });

        network = std::make_unique<FakeNetwork>();
        sessions = std::make_unique<backend::MemorySessionStorage>();
        // The client receives the session storage, the fake clock and the network by reference or
        // pointer, so all three must outlive it.
        client = std::make_unique<backend::SupabaseClient>(backend::ClientOptions { kProject, u"anon-key"_s },
                                                           *sessions, clock, network.get());
        remote = std::make_unique<sync::BackendAdapter>(*client);
    }
    void cleanup()
    {
        // Reverse order of construction: each object goes before the ones it was built over.
        remote.reset();
        client.reset();
        network.reset();
        store.reset();
        db.reset();
    }

    // Once the fence is up no write reaches the database; the same call writes when it is down.
    void fenceRefusesEveryWrite_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char *op :
             { "clearPendingSync", "clearPendingSyncIfUnchanged", "hardDeleteRow", "markRowAttempt",
               "deadLetterRow", "removeQueuedRpc", "markRpcAttempt", "deadLetterRpc" })
            QTest::newRow(op) << QString::fromLatin1(op);
    }

    // Runs one named write with the fence up and expects SyncFencedError with no change to any
    // seeded table. Reads must still work while fenced. The same write is then repeated with the
    // fence down and must change the snapshot. That shows the refusal came from the fence and not
    // from the write being a no-op on this seed.
    void fenceRefusesEveryWrite()
    {
        QFETCH(QString, operation);
        const QString meals = u"meals"_s, m1 = u"m1"_s, q1 = u"q1"_s, refused = u"refused"_s;
        // Read while unfenced. The pushed row equals the stored one, so the unfenced
        // clearPendingSyncIfUnchanged at the end really clears and changes the snapshot.
        const QJsonObject pushed = runTask(store->readRow(meals, m1)).value();
        const QHash<QString, std::function<void()>> calls = {
            { u"clearPendingSync"_s, [&] { runTask(store->clearPendingSync(meals, m1)); } },
            { u"clearPendingSyncIfUnchanged"_s,
              [&] { runTask(store->clearPendingSyncIfUnchanged(meals, m1, pushed)); } },
            { u"hardDeleteRow"_s, [&] { runTask(store->hardDeleteRow(meals, m1)); } },
            { u"markRowAttempt"_s, [&] { runTask(store->markRowAttempt(meals, m1)); } },
            { u"deadLetterRow"_s, [&] { runTask(store->deadLetterRow(meals, m1, refused)); } },
            { u"removeQueuedRpc"_s, [&] { runTask(store->removeQueuedRpc(q1)); } },
            { u"markRpcAttempt"_s, [&] { runTask(store->markRpcAttempt(q1)); } },
            { u"deadLetterRpc"_s, [&] { runTask(store->deadLetterRpc(q1, refused)); } },
        };
        const QString before = snapshot();

        fenced = true;
        try {
            calls.value(operation)();
            // Reached only if the call returned normally instead of throwing.
            QFAIL("the fenced write went through");
        } catch (const sync::SyncFencedError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), u"sync stopped: local writes refused"_s);
        }
        // Compared after the throw, so no partial write may slip through before the refusal.
        QCOMPARE(snapshot(), before);
        // Reads still answer behind the fence.
        QCOMPARE(runTask(store->getPendingSync(meals)).size(), 1);
        QCOMPARE(runTask(store->getQueuedRpcs()).size(), 1);

        fenced = false;
        // Same call, same arguments, now unfenced.
        calls.value(operation)();
        QVERIFY(snapshot() != before);
    }

    void clearPendingSyncIfUnchanged_data()
    {
        // Each row also says whether the conditional clear should succeed. Bookkeeping columns and
        // a numerically equal rewrite count as unchanged; a content edit, a tombstone or a
        // deletion do not.
        QTest::addColumn<QString>("editAfterPush"); // SQL run between the read and the settle
        QTest::addColumn<bool>("cleared");

        QTest::newRow("unchanged") << QString() << true;
        QTest::newRow("only bookkeeping changed") << u"UPDATE meals SET synced_at = 99"_s << true;
        // The pushed row read order as 2. Writing 2.0 must still compare equal, so the comparison
        // is by value and not by stored type.
        QTest::newRow("same value written again") << u"UPDATE meals SET \"order\" = 2.0"_s << true;
        QTest::newRow("edited") << u"UPDATE meals SET notes = 'later'"_s << false;
        QTest::newRow("tombstoned") << u"UPDATE meals SET deleted_at = 1772443800"_s << false;
        QTest::newRow("deleted") << u"DELETE FROM meals"_s << false;
    }

    // Reads the pending row as a push would, applies the row's edit, and then settles with the row
    // read before the edit. On success the row must lose its pending flag, get synced_at from the
    // clock and lose its dead-letter counter. On refusal both the pending flag and the counter
    // stay.
    void clearPendingSyncIfUnchanged()
    {
        QFETCH(QString, editAfterPush);
        QFETCH(bool, cleared);

        const QList<QJsonObject> pending = runTask(store->getPendingSync(u"meals"_s));
        QCOMPARE(pending.size(), 1);
        if (!editAfterPush.isEmpty())
            db->exec(editAfterPush);
        // Advances the clock so the synced_at written by a successful clear can be checked against
        // the new time. The seeded value is NULL, and the bookkeeping row sets it to 99, so
        // neither can match by accident.
        db->clock.advanceMs(500);
        QCOMPARE(runTask(store->clearPendingSyncIfUnchanged(u"meals"_s, u"m1"_s, pending.first())), cleared);

        const int rows = db->scalar(u"SELECT COUNT(*) FROM meals"_s).toInt();
        const int pendingRows = db->scalar(u"SELECT COUNT(*) FROM meals WHERE pending_sync = 1"_s).toInt();
        const int counters = db->scalar(u"SELECT COUNT(*) FROM sync_dead_letters"_s).toInt();
        if (cleared) {
            QCOMPARE(pendingRows, 0);
            QCOMPARE(db->scalar(u"SELECT synced_at FROM meals"_s).toLongLong(), db->clock.nowMs());
            // The seeded counter for m1 (attempts 2) is removed together with the pending flag.
            QCOMPARE(counters, 0);
        } else {
            // After DELETE both counts are 0, so this holds when the row is gone as well as when
            // it is still pending.
            QCOMPARE(pendingRows, rows); // still pending, unless the row is gone
            QCOMPARE(counters, 1);
        }
    }

    void clearPendingSyncIfUnchangedChecksTheTable()
    {
        try {
            // A table outside the set the store accepts is refused before the empty pushed row is
            // looked at.
            runTask(store->clearPendingSyncIfUnchanged(u"food_logs"_s, u"x"_s, {}));
            QFAIL("expected a refusal");
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), u"Invalid sync table: food_logs"_s);
        }
    }

    // Rows come back typed by their columns (numbers as numbers, flags as 0/1, NULL as null), and a
    // re-read matches the row that was pushed.
    void rowTypes_data()
    {
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("meal item") << u"INSERT INTO meal_items (id, meal_id, food_id, quantity, "
                                      u"serving_size, serving_unit, calories, \"order\", "
                                      "pending_sync) VALUES ('i1', 'm1', 'f1', 1.5, 100, 'g', 250, 3, 1)"_s
                                   << u"meal_items"_s
                                   << QJsonObject { { u"id"_s, u"i1"_s },
                                                    { u"meal_id"_s, u"m1"_s },
                                                    { u"food_id"_s, u"f1"_s },
                                                    { u"quantity"_s, 1.5 },
                                                    { u"serving_size"_s, 100.0 },
                                                    { u"serving_unit"_s, u"g"_s },
                                                    { u"calories"_s, 250.0 },
                                                    { u"protein"_s, 0.0 },
                                                    { u"carbs"_s, 0.0 },
                                                    { u"fat"_s, 0.0 },
                                                    { u"order"_s, 3 },
                                                    { u"synced_at"_s, QJsonValue::Null },
                                                    { u"pending_sync"_s, 1 },
                                                    { u"deleted_at"_s, QJsonValue::Null } };
        QTest::newRow("meal plan")
            << u"INSERT INTO meal_plans (id, professional_id, client_id, name, is_active, target_calories, "
               "water_target_ml, created_at, updated_at, pending_sync) "
               "VALUES ('p1', 'u1', NULL, 'Cut', 1, 1800.5, 2000, 1772443800, 1772443861, 1)"_s
            << u"meal_plans"_s
            << QJsonObject { { u"id"_s, u"p1"_s },
                             { u"professional_id"_s, u"u1"_s },
                             { u"client_id"_s, QJsonValue::Null },
                             { u"name"_s, u"Cut"_s },
                             { u"description"_s, QJsonValue::Null },
                             { u"is_active"_s, 1 },
                             { u"target_calories"_s, 1800.5 },
                             { u"target_protein"_s, QJsonValue::Null },
                             { u"target_carbs"_s, QJsonValue::Null },
                             { u"target_fat"_s, QJsonValue::Null },
                             { u"water_target_ml"_s, 2000 },
                             { u"end_date"_s, QJsonValue::Null },
                             { u"created_at"_s, 1772443800 },
                             { u"updated_at"_s, 1772443861 },
                             { u"synced_at"_s, QJsonValue::Null },
                             { u"pending_sync"_s, 1 },
                             { u"deleted_at"_s, QJsonValue::Null } };
    }

    // Inserts one pending row and reads it back through getPendingSync. Every column must be
    // present and typed, including schema defaults such as 0.0 macros and NULL text. A re-read by
    // id must match both the pushed row and the expected one under rowsMatch. An id with no row
    // reads as nullopt.
    void rowTypes()
    {
        QFETCH(QString, insert);
        QFETCH(QString, table);
        QFETCH(QJsonObject, expected);

        db->exec(insert);
        const QList<QJsonObject> pending = runTask(store->getPendingSync(table));
        QCOMPARE(pending.size(), 1);
        const QJsonObject row = pending.first();
        QCOMPARE(json(row), json(expected));
        const std::optional<QJsonObject> reread =
            runTask(store->readRow(table, expected.value(u"id"_s).toString()));
        QVERIFY(sync::rowsMatch(row, reread));
        QVERIFY(sync::rowsMatch(expected, reread));
        QCOMPARE(runTask(store->readRow(table, u"missing"_s)), std::nullopt);
    }

    void backendRequests_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("prefer");
        QTest::addColumn<QString>("body");

        QTest::newRow("upsert") << u"upsert"_s << QByteArray("POST") << u"/rest/v1/meals"_s
                                << u"on_conflict=id&columns=\"id\",\"order\""_s
                                << QByteArray("resolution=merge-duplicates")
                                << u"[{\"id\":\"m1\",\"order\":1},{\"id\":\"m2\",\"order\":2}]"_s;
        QTest::newRow("delete") << u"delete"_s << QByteArray("DELETE") << u"/rest/v1/meals"_s << u"id=eq.m1"_s
                                << QByteArray() << QString();
        QTest::newRow("rpc") << u"rpc"_s << QByteArray("POST") << u"/rest/v1/rpc/set_patient_goal"_s
                             << QString() << QByteArray()
                             << u"{\"p_client_id\":\"c1\",\"p_goal\":\"lose\"}"_s;
    }

    void backendRequests()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QByteArray, prefer);
        QFETCH(QString, body);

        // RPC calls are answered 200 and the others 204, both with an empty body.
        network->on(method, path, FakeResponse::empty(operation == "rpc"_L1 ? 200 : 204));
        if (operation == "upsert"_L1) {
            runTask(remote->upsert(u"meals"_s,
                                   { QJsonObject { { u"id"_s, u"m1"_s }, { u"order"_s, 1 } },
                                     QJsonObject { { u"id"_s, u"m2"_s }, { u"order"_s, 2 } } },
                                   u"id"_s));
        } else if (operation == "delete"_L1) {
            runTask(remote->deleteById(u"meals"_s, u"m1"_s));
        } else {
            runTask(remote->rpc(u"set_patient_goal"_s,
                                QJsonObject { { u"p_client_id"_s, u"c1"_s }, { u"p_goal"_s, u"lose"_s } }));
        }
        QCOMPARE(network->requests().size(), 1);
        const test::FakeRequest request = network->requests().first();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path(), path);
        // Compared fully decoded, so the quotes and commas of the column list compare as plain
        // text.
        QCOMPARE(request.url.query(QUrl::FullyDecoded), query);
        QCOMPARE(request.header("Prefer"), prefer);
        QCOMPARE(QString::fromUtf8(request.body), body);
    }

    // A link goes only while its invitation is pending. A delete that matched nothing is read back:
    // gone or answered is done (the pull shows what stays), still pending is the server's refusal
    // and reaches the engine as one, so the local row is kept and reported.
    void deletingALinkOnlyWhilePending_data()
    {
        QTest::addColumn<QString>("deleted"); // the DELETE's answer
        QTest::addColumn<QString>("stays"); // the read-back's answer
        QTest::addColumn<bool>("refused");
        QTest::newRow("removed") << u"[{\"id\":\"r1\"}]"_s << QString() << false;
        QTest::newRow("gone before") << u"[]"_s << u"[]"_s << false;
        QTest::newRow("accepted meanwhile")
            << u"[]"_s << u"[{\"id\":\"r1\",\"status\":\"active\"}]"_s << false;
        QTest::newRow("kept by the server")
            << u"[]"_s << u"[{\"id\":\"r1\",\"status\":\"pending\"}]"_s << true;
    }
    // The DELETE's answer lists the rows it removed, and a GET stub answers the read-back. A
    // non-empty answer means done with no read-back. An empty answer triggers one GET: no row, or
    // a row that is no longer pending, counts as done. A row still pending must surface as a 403
    // BackendError.
    void deletingALinkOnlyWhilePending()
    {
        QFETCH(QString, deleted);
        QFETCH(QString, stays);
        QFETCH(bool, refused);
        const QString path = u"/rest/v1/professional_clients"_s;
        network->on("DELETE", path,
                    FakeResponse::json(200, QJsonDocument::fromJson(deleted.toUtf8()).array()));
        network->on("GET", path, FakeResponse::json(200, QJsonDocument::fromJson(stays.toUtf8()).array()));
        if (refused) {
            try {
                runTask(remote->deleteById(u"professional_clients"_s, u"r1"_s));
                QFAIL("the refusal was taken as a delete");
            } catch (const backend::BackendError &e) {
                QCOMPARE(e.httpStatus(), 403);
            }
        } else {
            runTask(remote->deleteById(u"professional_clients"_s, u"r1"_s));
        }
        const QList<test::FakeRequest> deletes = network->requestsTo("DELETE", path);
        QCOMPARE(deletes.size(), 1);
        // The DELETE carries both an id filter and a pending-status filter, so the server deletes
        // the link only while its invitation is pending.
        QCOMPARE(deletes.first().query(u"id"_s), u"eq.r1"_s);
        QCOMPARE(deletes.first().query(u"status"_s), u"eq.pending"_s);
        // The read-back happens only after an empty DELETE answer. The "removed" row, with an
        // empty read-back stub, expects no GET at all.
        QCOMPARE(network->count("GET", path), stays.isEmpty() ? 0 : 1);
    }

    // A refused write reaches the engine as its BackendError, so rejections can be classified.
    void backendRejections_data()
    {
        // Each status and code pair comes with two classifications. The two 400 cases are
        // permanent, 403 with its code is permission denied but not permanent, and 409 and 500 are
        // neither.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<bool>("permissionDenied");

        QTest::newRow("invalid text") << 400 << u"22P02"_s << true << false;
        QTest::newRow("not null") << 400 << u"23502"_s << true << false;
        QTest::newRow("row-level security") << 403 << u"42501"_s << false << true;
        QTest::newRow("duplicate") << 409 << u"23505"_s << false << false;
        QTest::newRow("server error") << 500 << u"XX000"_s << false << false;
    }

    void backendRejections()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(bool, permanent);
        QFETCH(bool, permissionDenied);

        // An error body whose code and message the adapter must carry into BackendError, along
        // with the HTTP status.
        const QJsonObject answer { { u"code"_s, code },
                                   { u"message"_s, u"refused"_s },
                                   { u"details"_s, QJsonValue::Null },
                                   { u"hint"_s, QJsonValue::Null } };
        // Upsert and delete get the same answer, so both request paths are checked against every
        // case.
        network->on("POST", u"/rest/v1/meals"_s, FakeResponse::json(status, answer));
        network->on("DELETE", u"/rest/v1/meals"_s, FakeResponse::json(status, answer));
        const QList<std::function<QCoro::Task<void>()>> calls = {
            [this] {
                return remote->upsert(u"meals"_s, { QJsonObject { { u"id"_s, u"m1"_s } } }, u"id"_s);
            },
            [this] { return remote->deleteById(u"meals"_s, u"m1"_s); },
        };
        for (const auto &call : calls) {
            // Kept as an exception_ptr because the two classifiers take one. It stays null if the
            // call did not throw, and QVERIFY then fails.
            std::exception_ptr failure;
            try {
                runTask(call());
            } catch (const sync::BackendError &e) {
                QCOMPARE(e.httpStatus(), status);
                QCOMPARE(e.code(), code);
                QCOMPARE(e.message(), u"refused"_s);
                failure = std::current_exception();
            }
            QVERIFY(failure);
            QCOMPARE(sync::isPermanentRejection(failure), permanent);
            QCOMPARE(sync::isPermissionDenied(failure), permissionDenied);
        }
    }

    void currentUser_data()
    {
        QTest::addColumn<bool>("signedIn");
        // The expected id is empty when no user is returned. When fails is set, the call must
        // throw BackendError.
        QTest::addColumn<int>("status"); // of GET /auth/v1/user; 0: no connection
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("fails");

        QTest::newRow("signed out") << false << 200 << QString() << false;
        QTest::newRow("signed in") << true << 200 << u"u1"_s << false;
        QTest::newRow("token refused") << true << 401 << QString() << false;
        QTest::newRow("server failure") << true << 503 << QString() << true;
        QTest::newRow("no connection") << true << 0 << QString() << true;
    }

    void currentUser()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(QString, expected);
        QFETCH(bool, fails);

        if (signedIn)
            signIn();
        // Status 0 makes the request fail at the connection level. 200 answers with user u1. Any
        // other status answers with an error body of that status.
        network->on(
            "GET", u"/auth/v1/user"_s,
            status == 0 ? FakeResponse::failure(QNetworkReply::ConnectionRefusedError)
                : status == 200
                ? FakeResponse::json(200, QJsonObject { { u"id"_s, u"u1"_s } })
                : FakeResponse::json(status, QJsonObject { { u"code"_s, status }, { u"msg"_s, u"no"_s } }));
        std::optional<QString> id;
        bool failed = false;
        try {
            id = runTask(remote->currentUserId());
        } catch (const sync::BackendError &) {
            failed = true;
        }
        QCOMPARE(failed, fails);
        // An empty id is expected both after a throw and after a 401, where the call returns no
        // user instead of failing.
        QCOMPARE(id.value_or(QString()), expected);
        // Signed out, the adapter asks the server nothing. Signed in, it asks exactly once.
        QCOMPARE(network->count("GET", u"/auth/v1/user"_s), signedIn ? 1 : 0);
    }

    void connectivity()
    {
        // fetch takes isConnected from the system's isOnline and leaves isInternetReachable unset.
        // Subscribe forwards each changed signal with the same shape until the returned function
        // is called.
        StubConnectivity system;
        sync::ConnectivityAdapter adapter(system);
        // Set without emitting, so the first fetch below reads the state directly.
        system.online = false;
        QCOMPARE(runTask(adapter.fetch()).isConnected, std::optional<bool>(false));
        QCOMPARE(runTask(adapter.fetch()).isInternetReachable, std::nullopt);

        QList<std::optional<bool>> seen;
        const std::function<void()> unsubscribe = adapter.subscribe([&seen](sync::ConnectivityState s) {
            QCOMPARE(s.isInternetReachable, std::nullopt);
            seen << s.isConnected;
        });
        system.set(true);
        system.set(false);
        unsubscribe();
        // Emitted after unsubscribing, so it must not reach seen; the list stays at the two
        // earlier states.
        system.set(true);
        QCOMPARE(seen, (QList<std::optional<bool>> { true, false }));
    }

    void logLines_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QtMsgType>("type");
        QTest::addColumn<QString>("line");

        QTest::newRow("log") << u"log"_s << QStringList() << QtInfoMsg << u"[menvo-sync] sync completed"_s;
        QTest::newRow("warn") << u"warn"_s << QStringList { u"timeout"_s } << QtWarningMsg
                              << u"[menvo-sync] sync completed timeout"_s;
        QTest::newRow("error") << u"error"_s << QStringList() << QtCriticalMsg
                               << u"[menvo-sync] sync completed"_s;
        QTest::newRow("error, address hidden")
            << u"error"_s << QStringList { u"no user ana@example.com"_s } << QtCriticalMsg
            << u"[menvo-sync] sync completed no user [redacted]"_s;
    }

    void logLines()
    {
        QFETCH(QString, level);
        QFETCH(QStringList, values);
        QFETCH(QtMsgType, type);
        QFETCH(QString, line);

        sync::LogAdapter logger;
        // QTest fails the test if this exact line at this type is not emitted. The call therefore
        // both checks the output and keeps it out of the test log.
        QTest::ignoreMessage(type, qPrintable(line));
        const QString message = u"[menvo-sync] sync completed"_s;
        if (level == "log"_L1)
            logger.log(message, values);
        else if (level == "warn"_L1)
            logger.warn(message, values);
        else
            logger.error(message, values);
    }
};

// Runs the slots under a core application without a GUI, which is enough for the event-driven
// tasks and signals used here.
QTEST_GUILESS_MAIN(TestSyncAdapters)
#include "tst_sync_adapters.moc"
