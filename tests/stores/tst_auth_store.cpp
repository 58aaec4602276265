// AuthStore against the local backend: sign-in and sign-up, the session across restarts, sign-out
// (also offline) with its wipe, the wipe of another account's leftovers, the presence report and
// the profile update's change set.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "stores/auth_store.h"
#include "support/fake_connectivity.h"
#include "support/idle_sync_service.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "support/test_backend.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace menvo;
using stores::AuthStore;

namespace {

// Passes every request on and remembers "<METHOD> <path>" and the body, so a test can tell what
// reached the server.
class RecordingNetwork final : public QNetworkAccessManager
{
public:
    // "<METHOD> <path>" strings, for example "POST /auth/v1/signup"; bodies is a parallel list, so
    // the same index finds a request's payload.
    QStringList requests;
    QList<QByteArray> bodies;

    // Every later request fails as if the machine had no connection.
    void goOffline() { setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), 9)); }

    // Counts requests whose text contains needle, so a path fragment counts every call to that
    // endpoint.
    qsizetype countOf(const QString &needle) const
    {
        return std::count_if(requests.begin(), requests.end(),
                             [&](const QString &r) { return r.contains(needle); });
    }

protected:
    // Records the request and then delegates to the base class, so every request still really
    // reaches the backend.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoing) override
    {
        // Indexed by QNetworkAccessManager::Operation value, with 0 (unknown) and anything out of
        // range shown as "?". Custom operations are replaced by their verb, which is how a PATCH
        // is recorded as "PATCH".
        static const char *names[] = { "?", "HEAD", "GET", "PUT", "POST", "DELETE", "CUSTOM" };
        QByteArray method = names[op < 7 ? op : 0];
        if (op == CustomOperation)
            method = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        requests << QString::fromLatin1(method) + QLatin1Char(' ') + request.url().path();
        // peek does not consume, so the base class still sends the whole body. When size() reports
        // 0, as a sequential device may, up to 1 MiB is peeked instead.
        bodies << (outgoing ? outgoing->peek(outgoing->size() > 0 ? outgoing->size() : 1 << 20)
                            : QByteArray());
        return QNetworkAccessManager::createRequest(op, request, outgoing);
    }
};

// Id128 gives the UUID as bare hex digits; twelve of them make a fresh address per call, so
// repeated runs against the same backend never collide on an account.
QString uniqueEmail()
{
    return QStringLiteral("n-%1@menvo.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
}

// Every test account shares this password, so any test can sign in to an account made by
// createAccount.
const QString kPassword = QStringLiteral("correct horse 42");

// One launch of the program: the client, the store and their services over a config folder that
// a later launch can reuse.
struct Launch
{
    // Initialisers run in member declaration order: network, then storage, client and auth, so
    // each is built before the next one uses it. The session file sits under configDir, so a later
    // Launch over the same folder finds it.
    explicit Launch(const QString &configDir, test::TempDatabase &db)
        : storage(configDir + QStringLiteral("/session")), client(options(), storage, db.clock, &network),
          auth(AuthStore::Services { client, db.local(), sync, keyValues, db.clock, connectivity })
    { }

    // Static so a test can derive the session file's key from the backend URL without a Launch.
    static backend::ClientOptions options() { return test::TestBackend::fromFixture().clientOptions(); }

    // Start-up signed out, then a password sign-in; true once the signed-in state has settled.
    bool signIn(const QString &email)
    {
        // signIn's task can finish before the profile arrives, so the wait covers both flags, for
        // up to 10 s.
        test::runTask(auth.initialize());
        test::runTask(auth.signIn(email, kPassword));
        return QTest::qWaitFor([this] { return auth.state().isAuthenticated && auth.state().profile; },
                               10000);
    }

    RecordingNetwork network;
    backend::FileSessionStorage storage;
    backend::SupabaseClient client;
    // Test doubles: sync records running, cycles and stops; keyValues is in memory; connectivity
    // exposes an online flag that tests flip.
    test::IdleSyncService sync;
    test::MemoryKeyValueStore keyValues;
    test::FakeConnectivity connectivity;
    AuthStore auth;
};

// A nutritionist account on the backend; answers its id.
QString createAccount(const QString &email)
{
    // A throwaway database and folder, so making the account leaves no rows or session in the
    // calling test's database.
    test::TempDatabase db;
    QTemporaryDir dir;
    Launch launch(dir.path(), db);
    test::runTask(launch.auth.initialize());
    test::runTask(
        launch.auth.signUp(email, kPassword, QStringLiteral("nutritionist"), QStringLiteral("Ana Test")));
    // The signed-in event's work runs on: let it end before the launch goes away.
    if (!QTest::qWaitFor([&] { return launch.auth.state().isAuthenticated; }, 10000))
        qFatal("the new account never signed in");
    // Read before the sign-out, since the id comes from the current session. The sign-out goes
    // through the client directly, ending the server session without the store's wipe.
    const QString id = launch.client.auth().currentSession()->user.id;
    test::runTask(launch.client.auth().signOut());
    return id;
}

} // namespace

class TstAuthStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { backend_ = test::TestBackend::fromFixture(); }

    // Every test gets a fresh database whose fake clock starts at the real current time; tests
    // that need a later moment advance it from there.
    void init()
    {
        db_ = std::make_unique<test::TempDatabase>();
        db_->clock.set(QDateTime::currentDateTimeUtc());
    }
    void cleanup() { db_.reset(); }

    void signUpTakesTheUserIn()
    {
        QTemporaryDir dir;
        Launch launch(dir.path(), *db_);
        test::runTask(launch.auth.initialize());
        QVERIFY(!launch.auth.state().isAuthenticated);
        QVERIFY(!launch.auth.state().isLoading);

        const QString email = uniqueEmail();
        test::runTask(launch.auth.signUp(email, kPassword, QStringLiteral("nutritionist"),
                                         QStringLiteral("Ana Sign-up")));
        // Polls, because the profile is loaded after signUp's task returns.
        QTRY_VERIFY(launch.auth.state().isAuthenticated && launch.auth.state().profile);
        const stores::Profile &profile = *launch.auth.state().profile;
        QCOMPARE(profile.email, email);
        QCOMPARE(profile.fullName, std::optional<QString>(QStringLiteral("Ana Sign-up")));
        QCOMPARE(profile.role, QStringLiteral("nutritionist"));
        QVERIFY(profile.notificationPrefs.has_value());
        // The metadata travelled with the sign-up.
        const QJsonObject sent =
            QJsonDocument::fromJson(launch.network.bodies.at(launch.network.requests.indexOf(
                                        QStringLiteral("POST /auth/v1/signup"))))
                .object();
        QCOMPARE(sent.value(QStringLiteral("data")).toObject().value(QStringLiteral("role")).toString(),
                 QStringLiteral("nutritionist"));
        // The signed-in user becomes the recorded owner of the local database.
        QCOMPARE(test::runTask(db_->local().getLocalOwner()), std::optional<QString>(profile.id));
    }

    void wrongPasswordKeepsTheServersText()
    {
        const QString email = uniqueEmail();
        createAccount(email);
        QTemporaryDir dir;
        Launch launch(dir.path(), *db_);
        test::runTask(launch.auth.initialize());
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 test::runTask(launch.auth.signIn(email, QStringLiteral("wrong password"))));
        // The server's message is kept verbatim in state.error rather than replaced with local
        // text.
        QCOMPARE(launch.auth.state().error,
                 std::optional<QString>(QStringLiteral("Invalid login credentials")));
        QVERIFY(!launch.auth.state().isLoading);
        QVERIFY(!launch.auth.state().isAuthenticated);
    }

    // The session survives a restart from the file store, and no token lands anywhere else in the
    // config folder.
    void sessionRestoredAfterRestart()
    {
        const QString email = uniqueEmail();
        const QString userId = createAccount(email);
        QTemporaryDir dir;
        QString accessToken;
        {
            Launch first(dir.path(), *db_);
            QVERIFY(first.signIn(email));
            accessToken = first.client.auth().currentSession()->accessToken;
        }
        db_->reopen();
        Launch second(dir.path(), *db_);
        test::runTask(second.auth.initialize());
        QVERIFY(second.auth.state().isAuthenticated);
        QVERIFY(second.auth.state().profile);
        QCOMPARE(second.auth.state().profile->id, userId);

        const QString sessionFile =
            second.storage.filePath(backend::sessionStorageKey(Launch::options().url));
        // Any group or other permission bit on the session file fails the test, so only the owner
        // may access it.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther;
        QVERIFY(QFile::exists(sessionFile));
        QCOMPARE(QFile::permissions(sessionFile) & others, QFileDevice::Permissions());
        // Walks every file in the config folder, hidden ones and subfolders included, and skips
        // only the session file itself. Each must hold neither the access token's first 60
        // characters nor the refresh token.
        QDirIterator files(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            const QByteArray refresh = second.client.auth().currentSession()->refreshToken.toUtf8();
            if (path != sessionFile) {
                QVERIFY2(!content.contains(accessToken.toUtf8().left(60)), qPrintable(path));
                QVERIFY2(!content.contains(refresh), qPrintable(path));
            }
        }
    }

    // Without a connection the server sign-out fails, yet the local data and the session go.
    void signOutOfflineStillWipes()
    {
        const QString email = uniqueEmail();
        createAccount(email);
        QTemporaryDir dir;
        Launch launch(dir.path(), *db_);
        QVERIFY(launch.signIn(email));
        // Signing in started the engine and waited for a cycle.
        QVERIFY(launch.sync.running);
        QCOMPARE(launch.sync.cycles, 1);
        seedLocalRows(launch.client.auth().currentSession()->user.id);
        // Two stored keys: after sign-out the plan draft must be gone while the language setting
        // stays, so the wipe is selective.
        launch.keyValues.set(QStringLiteral("quillane-plan-draft:new"), QStringLiteral("{}"));
        launch.keyValues.set(QStringLiteral("quillane-language"), QStringLiteral("es"));
        int resets = 0;
        launch.auth.addReset([&resets] { ++resets; });

        // From here on the server sign-out fails, yet the local state, rows, draft and session
        // must still be cleared.
        launch.network.goOffline();
        test::runTask(launch.auth.signOut());
        QVERIFY(!launch.auth.state().isAuthenticated);
        QVERIFY(!launch.auth.state().profile);
        // The callback registered with addReset runs exactly once per sign-out.
        QCOMPARE(resets, 1);
        QVERIFY(!launch.sync.running);
        QVERIFY(launch.sync.stops >= 1);
        QCOMPARE(db_->scalar(QStringLiteral("SELECT count(*) FROM foods")).toInt(), 0);
        QCOMPARE(db_->scalar(QStringLiteral("SELECT count(*) FROM profiles")).toInt(), 0);
        QVERIFY(!launch.keyValues.get(QStringLiteral("quillane-plan-draft:new")));
        QCOMPARE(launch.keyValues.get(QStringLiteral("quillane-language")),
                 std::optional<QString>(QStringLiteral("es")));
        QVERIFY(!test::runTask(launch.client.auth().getSession()));
    }

    // A first account's rows left behind (a wipe that never ran) are gone before a second account
    // sees anything.
    void anotherAccountFindsNoTrace()
    {
        const QString first = uniqueEmail(), second = uniqueEmail();
        createAccount(first);
        const QString secondId = createAccount(second);
        QTemporaryDir dir;
        Launch launch(dir.path(), *db_);
        QVERIFY(launch.signIn(first));
        seedLocalRows(launch.client.auth().currentSession()->user.id);
        // The session ends behind the store's back: nothing is wiped.
        test::runTask(launch.client.auth().signOut());
        QTRY_VERIFY(!launch.auth.state().isAuthenticated);
        QCOMPARE(db_->scalar(QStringLiteral("SELECT count(*) FROM foods")).toInt(), 1);

        test::runTask(launch.auth.signIn(second, kPassword));
        QTRY_VERIFY(launch.auth.state().isAuthenticated);
        // The leftover rows are wiped during the second sign-in, and the local owner switches to
        // the second account.
        QCOMPARE(db_->scalar(QStringLiteral("SELECT count(*) FROM foods")).toInt(), 0);
        QCOMPARE(db_->scalar(QStringLiteral("SELECT count(*) FROM profiles")).toInt(), 0);
        QCOMPARE(test::runTask(db_->local().getLocalOwner()), std::optional<QString>(secondId));
    }

    void presenceReportedOncePerLocalDay()
    {
        const QString email = uniqueEmail();
        const QString userId = createAccount(email);
        QTemporaryDir dir;
        Launch launch(dir.path(), *db_);
        QVERIFY(launch.signIn(email));

        // Offline, the report returns Offline; the request count of 1 checked later shows that it
        // sent nothing.
        launch.connectivity.online = false;
        QCOMPARE(test::runTask(launch.auth.reportLastSeen(userId)), stores::PresenceResult::Offline);
        launch.connectivity.online = true;

        // Two at once share one run.
        auto a = launch.auth.reportLastSeen(userId);
        auto b = launch.auth.reportLastSeen(userId);
        QCOMPARE(test::runTask(std::move(a)), stores::PresenceResult::Reported);
        QCOMPARE(test::runTask(std::move(b)), stores::PresenceResult::Reported);
        QCOMPARE(launch.network.countOf(QStringLiteral("/rpc/touch_last_seen")), 1);
        // A third report on the same local day is Skipped and the count stays at 1.
        QCOMPARE(test::runTask(launch.auth.reportLastSeen(userId)), stores::PresenceResult::Skipped);
        QCOMPARE(launch.network.countOf(QStringLiteral("/rpc/touch_last_seen")), 1);
        // Checks the server directly; a non-null last_seen_at comes back as Postgres's "t".
        const QString lastSeen = backend_.sql(
            QStringLiteral("SELECT last_seen_at IS NOT NULL FROM public.profiles WHERE id = '%1'")
                .arg(userId));
        QCOMPARE(lastSeen, QStringLiteral("t"));

        // A day later is a new local day, so the report goes out again and the count reaches 2.
        db_->clock.advanceSeconds(24 * 3600);
        QCOMPARE(test::runTask(launch.auth.reportLastSeen(userId)), stores::PresenceResult::Reported);
        QCOMPARE(launch.network.countOf(QStringLiteral("/rpc/touch_last_seen")), 2);
    }

    void updateProfileSendsOnlyTheChange()
    {
        const QString email = uniqueEmail();
        createAccount(email);
        QTemporaryDir dir;
        Launch launch(dir.path(), *db_);
        test::runTask(launch.auth.initialize());
        test::runTask(launch.auth.signIn(email, kPassword));
        QTRY_VERIFY(launch.auth.state().profile && launch.auth.state().profile->notificationPrefs);
        const stores::Profile before = *launch.auth.state().profile;

        // The same preferences again: no call, no change.
        const qsizetype sent = launch.network.requests.size();
        QJsonObject same;
        same.insert(QStringLiteral("notification_prefs"), *before.notificationPrefs);
        // Identical preferences are compared locally: no request goes out and the profile is
        // unchanged.
        test::runTask(launch.auth.updateProfile(same));
        QCOMPARE(launch.network.requests.size(), sent);
        QCOMPARE(*launch.auth.state().profile, before);

        // One key flipped: exactly that key travels.
        QJsonObject prefs = *before.notificationPrefs;
        const QString key = QStringLiteral("meal_logged");
        // The default of true covers a key missing from the stored preferences.
        const bool was = prefs.value(key).toBool(true);
        prefs.insert(key, !was);
        QJsonObject patch;
        patch.insert(QStringLiteral("notification_prefs"), prefs);
        test::runTask(launch.auth.updateProfile(patch));
        const qsizetype rpc =
            launch.network.requests.indexOf(QStringLiteral("POST /rest/v1/rpc/merge_notification_prefs"));
        QVERIFY(rpc >= sent);
        // The RPC's p_patch holds only the flipped key, not the whole preferences object.
        QCOMPARE(QJsonDocument::fromJson(launch.network.bodies.at(rpc))
                     .object()
                     .value(QStringLiteral("p_patch"))
                     .toObject(),
                 QJsonObject({ { key, !was } }));
        QCOMPARE(launch.network.requests.size(), sent + 1);
        QCOMPARE(launch.auth.state().profile->notificationPrefs->value(key).toBool(), !was);

        // A name change goes to the server and nothing else.
        QJsonObject rename;
        rename.insert(QStringLiteral("full_name"), QStringLiteral("Ana Renamed"));
        test::runTask(launch.auth.updateProfile(rename));
        // After the RPC, the rename sends just a PATCH to profiles and no other request.
        QCOMPARE(launch.network.requests.mid(sent + 1),
                 QStringList { QStringLiteral("PATCH /rest/v1/profiles") });
        QCOMPARE(launch.auth.state().profile->fullName,
                 std::optional<QString>(QStringLiteral("Ana Renamed")));
    }

private:
    // A local profile row of the signed-in user and one food, as a pull would have left them.
    void seedLocalRows(const QString &userId)
    {
        // A profile row for the user and one food, so a wipe can be seen as both counts dropping
        // to 0.
        db_->exec(
            QStringLiteral("INSERT INTO profiles (id, email, role, created_at) VALUES (?, 'x@menvo.test', "
                           "'nutritionist', 0)"),
            { userId });
        db_->exec(QStringLiteral("INSERT INTO foods (id, name) VALUES ('f-1', 'Apple')"));
    }

    // Kept for direct SQL against the server, as in the presence check.
    test::TestBackend backend_;
    // Held by pointer so init() and cleanup() can build and drop a fresh database around each
    // test.
    std::unique_ptr<test::TempDatabase> db_;
};

QTEST_GUILESS_MAIN(TstAuthStore)
#include "tst_auth_store.moc"
