// AuthStore's step orders against a fake network: sign-out fences the engine and stops the
// listeners before anything is wiped, and resets the stores after; a profile update changes the
// account e-mail first and writes nothing else when that fails; preferences that were never
// loaded are refused; the name reaches the local mirror marked for the push.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "stores/auth_store.h"
#include "support/fake_connectivity.h"
#include "support/fake_network.h"
#include "support/fake_sign_in.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/temp_database.h"

#include <QTest>

using namespace menvo;

namespace {

// Fixed user id shared by the password session answer, the server's profile row and the mirror
// rows the tests insert, so every lookup of the signed-in user finds those rows.
const QString kUser = QStringLiteral("11111111-2222-4333-8444-555555555555");

// Records the order of what sign-out asks of it, and checks the fence is up before the wipe.
class OrderedSync final : public sync::SyncService
{
public:
    // Holds the rig's log by reference, so the engine's steps land in the same list as the
    // listener, reset and server entries and one comparison checks their order; in Rig the log is
    // declared first, so it is built before this object and destroyed after it.
    explicit OrderedSync(QStringList &log) : log_(log) { }
    QCoro::Task<void> initialize() override
    {
        // Only flips the flag: initialize sets it and stop clears it, so isRunning tells whether
        // stop has run since the engine was started.
        running = true;
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        running = false;
        log_ << QStringLiteral("engine stopped");
        co_return;
    }
    QCoro::Task<void> sync() override { co_return; }
    QCoro::Task<void> syncEverything() override { co_return; }
    // Logs without touching the database; where this entry falls, after "engine stopped" and
    // before the listener entry, is what signOutOrder checks.
    void clearRejectedRows() override { log_ << QStringLiteral("rejected rows cleared"); }
    bool isRunning() const override { return running; }
    bool running = false;

private:
    QStringList &log_;
};

// The profiles row as the server returns it; only the preferences vary, so a rig can serve an
// object (the default) or null (preferencesNeverLoadedAreRefused).
QJsonObject serverProfile(const QJsonValue &prefs)
{
    return QJsonObject { { QStringLiteral("id"), kUser },
                         { QStringLiteral("email"), QStringLiteral("ana@example.com") },
                         { QStringLiteral("full_name"), QStringLiteral("Ana") },
                         { QStringLiteral("role"), QStringLiteral("nutritionist") },
                         { QStringLiteral("language"), QStringLiteral("en") },
                         { QStringLiteral("phone"), QJsonValue::Null },
                         { QStringLiteral("notification_prefs"), prefs },
                         { QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z") } };
}

// Members are built in declaration order: log, network, db and storage exist before sync, client
// and auth take references to them, and auth, declared last, is destroyed first while everything
// it uses still lives.
struct Rig
{
    // Registers canned answers for the password token, the profile fetch and the sign-out; the
    // default preferences object means a signed-in profile has preferences loaded.
    explicit Rig(const QJsonValue &prefs = QJsonObject { { QStringLiteral("meal_logged"), true } })
        : sync(log), client(options(), storage, db.clock, &network),
          auth(stores::AuthStore::Services { client, db.local(), sync, keyValues, db.clock, connectivity })
    {
        db.clock.set(QDateTime::currentDateTimeUtc());
        network.on("POST", QStringLiteral("/auth/v1/token"),
                   test::FakeResponse::json(
                       200, test::passwordSessionAnswer(kUser, QStringLiteral("ana@example.com"))));
        network.on("GET", QStringLiteral("/rest/v1/profiles"),
                   test::FakeResponse::json(200, QJsonArray { serverProfile(prefs) }));
        // The sign-out route is a callback rather than a fixed answer so that the moment the
        // server is called is written into the same log as the device's steps, always as the last
        // entry in signOutOrder.
        network.on("POST", QStringLiteral("/auth/v1/logout"), [this](const test::FakeRequest &) {
            log << QStringLiteral("server sign-out");
            return test::FakeResponse::empty(204);
        });
    }

    static backend::ClientOptions options()
    {
        backend::ClientOptions o;
        o.url = QUrl(QStringLiteral("http://backend.test"));
        o.anonKey = QStringLiteral("anon-key");
        return o;
    }

    // Runs initialize before signIn, then waits up to 5 s for the profile, which arrives after the
    // sign-in task has returned; clearing the network log last leaves requests() holding only what
    // the test itself causes.
    void signIn()
    {
        test::runTask(auth.initialize());
        test::runTask(auth.signIn(QStringLiteral("ana@example.com"), QStringLiteral("pw")));
        if (!QTest::qWaitFor([this] { return auth.state().profile.has_value(); }, 5000))
            qFatal("never signed in");
        network.clearLog();
    }

    // Counts local food rows; logged from inside the steps, it shows whether the wipe has already
    // run when each step is called.
    int foods() { return db.scalar(QStringLiteral("SELECT count(*) FROM foods")).toInt(); }

    QStringList log;
    test::FakeNetwork network;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    OrderedSync sync;
    backend::SupabaseClient client;
    test::MemoryKeyValueStore keyValues;
    test::FakeConnectivity connectivity;
    stores::AuthStore auth;
};

} // namespace

class TstAuthStoreSteps : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // One food row makes the listener step log "1 food(s)" and the reset log "0 food(s)", which
    // proves the before-wipe steps run ahead of the wipe and the resets after it.
    void signOutOrder()
    {
        Rig rig;
        rig.signIn();
        rig.db.exec(QStringLiteral("INSERT INTO foods (id, name) VALUES ('f-1', 'Apple')"));
        rig.auth.addBeforeWipeStep([&rig]() -> QCoro::Task<void> {
            rig.log << QStringLiteral("listener stopped, %1 food(s)").arg(rig.foods());
            co_return;
        });
        rig.auth.addReset([&rig] { rig.log << QStringLiteral("store reset, %1 food(s)").arg(rig.foods()); });
        // changed can fire several times during one sign-out; the contains check logs each state
        // only at its first appearance, so the list holds the order in which the states began.
        QObject::connect(&rig.auth, &stores::AuthStore::changed, &rig.auth, [&rig] {
            if (!rig.auth.state().isAuthenticated && !rig.log.contains(QStringLiteral("signed out")))
                rig.log << QStringLiteral("signed out");
        });

        QObject::connect(&rig.auth, &stores::AuthStore::changed, &rig.auth, [&rig] {
            if (rig.auth.state().isSigningOut && !rig.log.contains(QStringLiteral("signing out")))
                rig.log << QStringLiteral("signing out");
        });

        // runTask waits for the whole task, the server's half included, which is why
        // pendingSignOut is finished once it returns.
        test::runTask(rig.auth.signOut());
        // Nothing looks signed out (and no one can sign in) until the data is gone: the session
        // ends on this device after the wipe and the resets, and on the server last.
        QCOMPARE(rig.log,
                 (QStringList { QStringLiteral("signing out"), QStringLiteral("engine stopped"),
                                QStringLiteral("rejected rows cleared"),
                                QStringLiteral("listener stopped, 1 food(s)"),
                                QStringLiteral("store reset, 0 food(s)"), QStringLiteral("signed out"),
                                QStringLiteral("server sign-out") }));
        QVERIFY(!rig.auth.state().profile);
        QVERIFY(!rig.auth.state().isSigningOut);
        QVERIFY(rig.auth.pendingSignOut().isFinished());
    }

    // A server that never answers holds neither the wipe nor the sign-in screen: the device's
    // half is done before the call, and the call gives up at its bound.
    void aHangingServerDelaysNothingOfTheDevice()
    {
        Rig rig;
        rig.signIn();
        rig.db.exec(QStringLiteral("INSERT INTO foods (id, name) VALUES ('f-1', 'Apple')"));
        // A held-back answer is never sent unless releaseHeld is called, and this test never calls
        // it.
        rig.network.on("POST", QStringLiteral("/auth/v1/logout"), test::FakeResponse::empty(204).heldBack());
        auto signingOut = rig.auth.signOut();
        // The device's half (wipe and local sign-out) completes while the logout request is still
        // out.
        QVERIFY(QTest::qWaitFor([&] { return !rig.auth.state().isAuthenticated; }, 3000));
        QCOMPARE(rig.foods(), 0);
        QVERIFY(!rig.auth.state().isSigningOut);
        QVERIFY(!rig.auth.pendingSignOut().isFinished()); // the server's half still runs
        // Never released: only the bound can end the call.
        test::runTask(std::move(signingOut));
        QCOMPARE(rig.network.abortedCount(), 1);
        QVERIFY(rig.auth.pendingSignOut().isFinished());
    }

    // A stored session opens the app on the mirror's profile while the server is still asked; the
    // server's fields arrive after. A sign-out meanwhile is not undone by the late answer.
    void aStoredSessionOpensOnTheMirrorsProfile()
    {
        // Each pass builds a fresh Rig, so the sign-out of the second pass cannot affect the
        // first.
        for (const bool signOutMeanwhile : { false, true }) {
            Rig rig;
            rig.signIn();
            // The mirror row carries no notification preferences, so a profile opened from it has
            // none until the server's answer arrives.
            rig.db.exec(
                QStringLiteral("INSERT OR REPLACE INTO profiles (id, email, full_name, role, created_at) "
                               "VALUES (?, 'ana@example.com', 'Ana', 'nutritionist', 0)"),
                { kUser });
            // Re-registering the route replaces the earlier answer with one that is held, keeping
            // the restarted store's profile fetch in flight.
            rig.network.on(
                "GET", QStringLiteral("/rest/v1/profiles"),
                test::FakeResponse::json(
                    200, QJsonArray { serverProfile(QJsonObject { { QStringLiteral("weekly"), true } }) })
                    .heldBack());
            // A second store built over the same client, database and stored session behaves like
            // a relaunch: it finds the session already stored and signs in without a password.
            stores::AuthStore restarted(stores::AuthStore::Services {
                rig.client, rig.db.local(), rig.sync, rig.keyValues, rig.db.clock, rig.connectivity });
            QCoro::Task<void> starting = restarted.initialize();
            QTRY_VERIFY(restarted.state().isAuthenticated && !restarted.state().isLoading);
            QCOMPARE(restarted.state().profile->fullName, std::optional<QString>(QStringLiteral("Ana")));
            QVERIFY(!restarted.state().profile->notificationPrefs); // the server's field is not in yet
            // One fetch only: the earlier fetch made by rig.signIn was cleared from the log, so
            // this is the restarted store's held request.
            QCOMPARE(rig.network.count("GET", QStringLiteral("/rest/v1/profiles")), 1);
            if (signOutMeanwhile)
                test::runTask(restarted.signOut());
            rig.network.releaseHeld();
            test::runTask(std::move(starting));
            // After a sign-out the late profile answer is dropped, so the store stays signed out;
            // without one the server's preferences replace the mirror's empty field.
            QCOMPARE(restarted.state().isAuthenticated, !signOutMeanwhile);
            if (!signOutMeanwhile)
                QCOMPARE(restarted.state().profile->notificationPrefs,
                         std::optional<QJsonObject>(QJsonObject { { QStringLiteral("weekly"), true } }));
        }
    }

    // A sign-in that lands while the server's half of a sign-out still runs keeps its session:
    // the late end of the sign-out changes nothing.
    void aNewSessionOutlivesTheOldSignOutsServerCall()
    {
        Rig rig;
        rig.signIn();
        rig.network.on("POST", QStringLiteral("/auth/v1/logout"), test::FakeResponse::empty(204).heldBack());
        auto signingOut = rig.auth.signOut();
        QVERIFY(QTest::qWaitFor([&] { return !rig.auth.state().isAuthenticated; }, 3000));
        // Signs in again while the old sign-out's logout request is still held.
        test::runTask(rig.auth.signIn(QStringLiteral("ana@example.com"), QStringLiteral("pw")));
        QVERIFY(QTest::qWaitFor([&] { return rig.auth.state().isAuthenticated; }, 3000));
        // Releasing the held logout lets the old sign-out finish; the session checks that follow
        // show it did not clear the new session.
        rig.network.releaseHeld();
        test::runTask(std::move(signingOut));
        QVERIFY(rig.auth.state().isAuthenticated);
        QVERIFY(rig.auth.state().profile.has_value());
    }

    void emailChangeComesFirst_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("refused: nothing else is written") << false;
        QTest::newRow("accepted: then the row and the mirror") << true;
    }
    void emailChangeComesFirst()
    {
        QFETCH(bool, accepted);
        Rig rig;
        rig.signIn();
        rig.db.exec(QStringLiteral("INSERT INTO profiles (id, email, full_name, role, created_at) VALUES (?, "
                                   "'ana@example.com', 'Ana', 'nutritionist', 0)"),
                    { kUser });
        // On acceptance the answer is the user object of a session answer, whose address is still
        // the old one; on refusal a 422 with a message.
        rig.network.on(
            "PUT", QStringLiteral("/auth/v1/user"),
            accepted ? test::FakeResponse::json(
                200,
                test::passwordSessionAnswer(kUser, QStringLiteral("ana@example.com"))
                    .value(QStringLiteral("user"))
                    .toObject())
                     : test::FakeResponse::json(
                         422, QJsonObject { { QStringLiteral("msg"), QStringLiteral("Email taken") } }));
        rig.network.on("PATCH", QStringLiteral("/rest/v1/profiles"), test::FakeResponse::empty(204));

        QJsonObject patch { { QStringLiteral("email"), QStringLiteral("new@example.com") },
                            { QStringLiteral("full_name"), QStringLiteral("Ana B") } };
        if (!accepted) {
            // A refused address change throws and stops the update: only the PUT is sent, the
            // profile keeps its name and the mirror row is not marked for the push.
            QVERIFY_THROWS_EXCEPTION(std::exception, test::runTask(rig.auth.updateProfile(patch)));
            QCOMPARE(rig.network.requests().size(), 1);
            QCOMPARE(rig.network.requests().first().method, QByteArray("PUT"));
            QCOMPARE(rig.auth.state().profile->fullName, std::optional<QString>(QStringLiteral("Ana")));
            QCOMPARE(rig.db.scalar(QStringLiteral("SELECT pending_sync FROM profiles")).toInt(), 0);
            return;
        }
        test::runTask(rig.auth.updateProfile(patch));
        // Accepted: the account change goes out first and the profile PATCH second.
        QCOMPARE(rig.network.requests().size(), 2);
        QCOMPARE(rig.network.requests().at(0).method, QByteArray("PUT"));
        QCOMPARE(rig.network.requests().at(1).method, QByteArray("PATCH"));
        // The new address waits for its confirmation mail: only the name goes to the profile.
        QCOMPARE(rig.network.requests().at(1).jsonObject(),
                 (QJsonObject { { QStringLiteral("full_name"), QStringLiteral("Ana B") } }));
        // The state keeps the old address because the user object returned by the accepted change
        // still carries it.
        QCOMPARE(rig.auth.state().profile->email, QStringLiteral("ana@example.com"));
        const db::Rows row =
            rig.db.select(QStringLiteral("SELECT email, full_name, pending_sync FROM profiles"));
        QCOMPARE(row.value(0, QStringLiteral("email")).toString(), QStringLiteral("ana@example.com"));
        QCOMPARE(row.value(0, QStringLiteral("full_name")).toString(), QStringLiteral("Ana B"));
        // pending_sync set to 1 marks the updated mirror row for the push.
        QCOMPARE(row.value(0, QStringLiteral("pending_sync")).toInt(), 1);
    }

    void preferencesNeverLoadedAreRefused()
    {
        // A null preferences field makes the loaded profile have none, the case the store must
        // refuse to overwrite.
        Rig rig(QJsonValue::Null);
        rig.signIn();
        QVERIFY(!rig.auth.state().profile->notificationPrefs);
        QJsonObject patch { { QStringLiteral("notification_prefs"),
                              QJsonObject { { QStringLiteral("meal_logged"), false } } } };
        // The refusal is a std::runtime_error with this exact message, thrown before anything is
        // sent, as the empty request list below confirms.
        try {
            test::runTask(rig.auth.updateProfile(patch));
            QFAIL("the update should be refused");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("notification_prefs not loaded"));
        }
        QVERIFY(rig.network.requests().isEmpty());
    }
};

// Runs the tests with a QCoreApplication, whose event loop drives the waits and coroutine tasks
// above.
QTEST_GUILESS_MAIN(TstAuthStoreSteps)
#include "tst_auth_store_steps.moc"
