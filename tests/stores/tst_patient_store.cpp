/*
 * Drives PatientStore against a temporary local database and a fake HTTP backend. It checks
 * loading a professional's patient list with measurement trends, inviting and cancelling patients,
 * queued per-patient writes, and purging a patient's local data. Each slot builds a fresh Rig that
 * owns the fake network, database, session storage, Supabase client and store, seeds rows through
 * its helpers, and runs the store's coroutines to completion with test::runTask. Statement hooks
 * inject failures at chosen SQL statements, and held-back responses keep a request in flight while
 * the store is reset. Assertions read both the store's state and the tables directly.
 */
#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "i18n/translator.h"
#include "stores/patient_store.h"
#include "support/fake_network.h"
#include "support/temp_database.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <atomic>

using namespace menvo;
using stores::PatientRow;
using stores::PatientStore;

namespace {

// kMe is the professional whose list is loaded and who sends invitations, kOther is another
// professional whose links must never load, and kAna and kBo are patients.
const QString kMe = QStringLiteral("00000000-0000-4000-8000-000000000001");
const QString kOther = QStringLiteral("00000000-0000-4000-8000-000000000002");
const QString kAna = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kBo = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000001");

// Members are constructed in declaration order (network, db, storage, client, store), so the
// initializer list may already pass db, storage and network. The schema is created in the body,
// after client and store exist but before any slot uses them.
struct Rig
{
    Rig()
        : client(options(), storage, db.clock, &network),
          store(PatientStore::Services { db.local(), client, db.clock })
    {
        // A constructor cannot fail a single slot, so qFatal stops the whole run instead.
        if (!db.initialize())
            qFatal("database did not initialise");
    }

    static backend::ClientOptions options()
    {
        backend::ClientOptions o;
        o.url = QUrl(QStringLiteral("http://backend.test"));
        o.anonKey = QStringLiteral("anon-key");
        return o;
    }

    // Inserts a link invited one hour before the clock's current time. A link given deletedAt is
    // also marked pending_sync = 1, a local tombstone waiting to be pushed.
    void link(const QString &id, const QString &clientId, const QString &status,
              const QString &professional = kMe, const QVariant &gymId = {}, const QVariant &deletedAt = {})
    {
        db.exec(
            QStringLiteral(
                "INSERT INTO professional_clients (id, professional_id, client_id, status, service_type, "
                "invited_at, gym_id, deleted_at, pending_sync) VALUES (?, ?, ?, ?, 'nutrition', ?, ?, ?, ?)"),
            { id, professional, clientId, status, db.clock.nowSeconds() - 3600, gymId, deletedAt,
              deletedAt.isNull() ? 0 : 1 });
    }
    void profile(const QString &id, const QString &name, const QString &email)
    {
        db.exec(QStringLiteral("INSERT INTO profiles (id, email, full_name, role, created_at) VALUES (?, ?, "
                               "?, 'client', 0)"),
                { id, email, name });
    }
    // Places a measurement daysAgo × 86400 seconds before now. Five skinfolds are fixed at 10 and
    // calf_mm is muscle / 4, so the skinfold sum is 50 + muscle / 4; muscle 40.2 gives 60.05.
    void measurement(const QString &id, const QString &clientId, qint64 daysAgo, double bodyFat,
                     double muscle, const QVariant &deletedAt = {})
    {
        db.exec(
            QStringLiteral(
                "INSERT INTO anthropometry (id, client_id, measured_at, body_fat_pct, muscle_mass_pct, "
                "triceps_mm, subscapular_mm, supraespinal_mm, abdominal_mm, thigh_mm, calf_mm, deleted_at) "
                "VALUES (?, ?, ?, ?, ?, 10, 10, 10, 10, 10, ?, ?)"),
            { id, clientId, db.clock.nowSeconds() - daysAgo * 86400, bodyFat, muscle, muscle / 4,
              deletedAt });
    }
    // Runs a query whose first value is a count and returns it as an int.
    int count(const QString &sql, const QVariantList &params = {}) { return db.scalar(sql, params).toInt(); }
    // The RPC calls waiting in the local queue, read through the same local API the store uses.
    QList<db::QueuedRpc> queue() { return test::runTask(db.local().getQueuedRpcs()); }
    // Loads the list for kMe and waits for it to finish.
    void load() { test::runTask(store.loadPatients(kMe)); }

    test::FakeNetwork network;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    PatientStore store;
};

// Builds a QJsonObject from key/value pairs; a repeated key keeps its last value because insert
// replaces.
QJsonObject args(std::initializer_list<QPair<QString, QJsonValue>> pairs)
{
    QJsonObject o;
    for (const auto &[key, value] : pairs)
        o.insert(key, value);
    return o;
}

} // namespace

class TstPatientStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    void loadsLinksProfilesAndTrends()
    {
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("active"));
        rig.profile(kAna, QStringLiteral("  Ana Ruiz "), QStringLiteral("ana@example.com"));
        rig.link(QStringLiteral("r-bo"), kBo, QStringLiteral("pending")); // no profile row
        // A tombstoned link and another professional's link are both left out, so only Ana and Bo
        // load.
        rig.link(QStringLiteral("r-gone"), QStringLiteral("c-gone"), QStringLiteral("pending"), kMe, {}, 100);
        rig.link(QStringLiteral("r-theirs"), QStringLiteral("c-theirs"), QStringLiteral("active"), kOther);
        rig.measurement(QStringLiteral("m1"), kAna, 60, 25.0, 40.0);
        rig.measurement(QStringLiteral("m2"), kAna, 30, 24.0, 40.2);
        rig.measurement(QStringLiteral("m3"), kAna, 1, 30.0, 50.0,
                        500); // tombstoned: in neither value nor delta

        rig.load();
        const QList<PatientRow> &rows = rig.store.state().patients;
        QCOMPARE(rows.size(), 2);
        const PatientRow ana = *rig.store.patient(kAna);
        // displayName trims the stored name, and the avatar letter is taken from the trimmed name.
        QCOMPARE(stores::displayName(ana), QStringLiteral("Ana Ruiz"));
        QCOMPARE(stores::avatarLetter(ana), QStringLiteral("A"));
        QVERIFY(ana.trends);
        // Only live measurements count: the latest is 24.0 and the one before it 25.0, so the
        // delta is −1.0 and the falling body fat is rated Better. The 0.2 rise in muscle is
        // expected to rate Stable.
        QCOMPARE(ana.trends->bodyFat.value, 24.0);
        QCOMPARE(ana.trends->bodyFat.delta, -1.0);
        QCOMPARE(ana.trends->bodyFat.verdict, stores::Verdict::Better);
        QCOMPARE(ana.trends->muscle.verdict, stores::Verdict::Stable);
        QCOMPARE(ana.trends->sumSkinfolds.value, 50.0 + 40.2 / 4);

        // Bo's link has no profile row, so profile and trends are empty and the name falls back to
        // the placeholder text and a ? avatar.
        const PatientRow bo = *rig.store.patient(kBo);
        QCOMPARE(bo.profile, std::nullopt);
        QCOMPARE(bo.trends, std::nullopt);
        QCOMPARE(stores::displayName(bo), QStringLiteral("No name"));
        QCOMPARE(stores::nameOrEmail(bo), QStringLiteral("No name"));
        QCOMPARE(stores::avatarLetter(bo), QStringLiteral("?"));
        // invitedAt comes from the link row, one hour before now as link seeds it.
        QCOMPARE(bo.invitedAt->toSecsSinceEpoch(), rig.db.clock.nowSeconds() - 3600);
    }

    void oneMeasurementHasAValueWithoutDeltaOrVerdict()
    {
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("active"));
        rig.measurement(QStringLiteral("m1"), kAna, 3, 22.0, 41.0);
        rig.load();
        // With a single live measurement there is nothing to subtract, so value is set while delta
        // and verdict stay empty.
        const stores::PatientTrend fat = rig.store.patient(kAna)->trends->bodyFat;
        QCOMPARE(fat.value, 22.0);
        QCOMPARE(fat.delta, std::nullopt);
        QCOMPARE(fat.verdict, std::nullopt);
    }

    void aStaleFailingLoadLeavesTheNewerResult()
    {
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("active"));
        // The first load's read fails; the second, requested before the first ends, succeeds.
        std::atomic<int> reads = 0;
        rig.db.database()->setStatementHook([&reads](const QString &sql) {
            // Matches only the list query on professional_clients; reads++ == 0 makes just the
            // first matching statement throw.
            if (sql.contains(QLatin1String("FROM \"professional_clients\" WHERE")) && reads++ == 0)
                throw db::DbError(QStringLiteral("disk I/O error"));
        });
        // Both loads are created before either runs, so the first becomes stale once the second
        // starts.
        auto first = rig.store.loadPatients(kMe);
        auto second = rig.store.loadPatients(kMe);
        QVERIFY_THROWS_EXCEPTION(db::DbError, test::runTask(std::move(first)));
        test::runTask(std::move(second));
        // The stale load's failure is rethrown to its caller but leaves no error in state and no
        // loading flag once the newer load has finished.
        QCOMPARE(rig.store.state().patients.size(), 1);
        QCOMPARE(rig.store.state().error, std::nullopt);
        QVERIFY(!rig.store.state().isLoading);
    }

    void aLoadStartedBeforeResetWritesNothing()
    {
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("active"));
        // The load is created before reset and run after it; its result must not land in the reset
        // store.
        auto load = rig.store.loadPatients(kMe);
        rig.store.reset();
        test::runTask(std::move(load));
        QVERIFY(rig.store.state().patients.isEmpty());
    }

    void reinvitingACancelledPatientRevivesTheRow()
    {
        Rig rig;
        rig.link(QStringLiteral("r-old"), kAna, QStringLiteral("pending"), kMe, {}, 100); // cancelled locally
        // A dead letter for the old relation, which the successful invite is expected to clear.
        rig.db.exec(QStringLiteral("INSERT INTO sync_dead_letters (table_name, row_id, attempts, dead_at) "
                                   "VALUES ('professional_clients', 'r-old', 3, 1)"));
        QByteArray sentBody;
        // Captures the request body so the email can be checked as sent trimmed and lower-cased.
        rig.network.on("POST", QStringLiteral("/rest/v1/rpc/invite_client"), [&](const test::FakeRequest &r) {
            sentBody = r.body;
            return test::FakeResponse::json(
                200,
                QJsonArray {
                    QJsonObject { { QStringLiteral("relation_id"), QStringLiteral("r-new") },
                                  { QStringLiteral("client_id"), kAna },
                                  { QStringLiteral("client_email"), QStringLiteral("ana@example.com") } } });
        });

        test::runTask(rig.store.invitePatient(kMe, QStringLiteral("  Ana@Example.COM ")));

        QCOMPARE(QJsonDocument::fromJson(sentBody).object(),
                 args({ { QStringLiteral("p_client_email"), QStringLiteral("ana@example.com") } }));
        const db::Rows row = rig.db.select(
            QStringLiteral("SELECT id, status, deleted_at, pending_sync, accepted_at, invited_at "
                           "FROM professional_clients"));
        QCOMPARE(row.size(), 1);
        // The old tombstoned row is replaced by the server's relation id: pending, not deleted,
        // not awaiting push, not accepted, and invited now.
        QCOMPARE(row.values.first(),
                 (QVariantList { QStringLiteral("r-new"), QStringLiteral("pending"), QVariant(), 0LL,
                                 QVariant(), rig.db.clock.nowSeconds() }));
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM sync_dead_letters")), 0);
        // The reply's email creates the client's profile with role client.
        QCOMPARE(
            rig.db.scalar(QStringLiteral("SELECT email || '/' || role FROM profiles WHERE id = ?"), { kAna })
                .toString(),
            QStringLiteral("ana@example.com/client"));
        // The store's list shows the new relation after the invite, with loading finished.
        QCOMPARE(rig.store.state().patients.size(), 1);
        QCOMPARE(rig.store.state().patients.first().id, QStringLiteral("r-new"));
        QVERIFY(!rig.store.state().isLoading);
    }

    void invitingKeepsAnExistingProfile()
    {
        Rig rig;
        rig.profile(kAna, QStringLiteral("Ana"), QStringLiteral("ana@old.example"));
        rig.network.on("POST", QStringLiteral("/rest/v1/rpc/invite_client"),
                       test::FakeResponse::json(
                           200,
                           QJsonArray { QJsonObject {
                               { QStringLiteral("relation_id"), QStringLiteral("r1") },
                               { QStringLiteral("client_id"), kAna },
                               { QStringLiteral("client_email"), QStringLiteral("ana@example.com") } } }));
        test::runTask(rig.store.invitePatient(kMe, QStringLiteral("ana@example.com")));
        // An existing profile keeps its own name and email even though the reply brings a
        // different email.
        QCOMPARE(rig.db.scalar(QStringLiteral("SELECT full_name || '/' || email FROM profiles")).toString(),
                 QStringLiteral("Ana/ana@old.example"));
    }

    // Writes in flight at sign-out (the reset comes before the wipe) write nothing after it: no
    // row of the old account lands in the emptied mirror, nothing reloads into the reset store.
    void writesInFlightAtSignOutWriteNothing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("invite") << QStringLiteral("invite");
        QTest::newRow("cancel") << QStringLiteral("cancel");
    }
    void writesInFlightAtSignOutWriteNothing()
    {
        QFETCH(QString, operation);
        Rig rig;
        const QJsonObject invited { { QStringLiteral("relation_id"), QStringLiteral("r1") },
                                    { QStringLiteral("client_id"), kAna },
                                    { QStringLiteral("client_email"), QStringLiteral("ana@example.com") } };
        // heldBack responses are not delivered until releaseHeld, which keeps the request in
        // flight across the reset.
        rig.network.on("POST", QStringLiteral("/rest/v1/rpc/invite_client"),
                       test::FakeResponse::json(200, QJsonArray { invited }).heldBack());
        rig.network.on("DELETE", QStringLiteral("/rest/v1/professional_clients"),
                       test::FakeResponse::json(200, QJsonArray {}).heldBack());
        rig.network.on(
            "GET", QStringLiteral("/rest/v1/professional_clients"),
            test::FakeResponse::json(
                200,
                QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("r-ana") },
                                           { QStringLiteral("status"), QStringLiteral("active") } } }));
        // The cancel case needs a pending link loaded into the store first.
        if (operation == QLatin1String("cancel")) {
            rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("pending"));
            rig.load();
        }
        auto running = operation == QLatin1String("invite")
            ? rig.store.invitePatient(kMe, QStringLiteral("ana@example.com"))
            : rig.store.cancelInvitation(QStringLiteral("r-ana"));
        // QTRY_COMPARE spins the event loop until the one request has reached the fake network, so
        // the reset below happens mid-request.
        QTRY_COMPARE(rig.network.requests().size(), 1);

        rig.store.reset();
        test::runTask(rig.db.local().clearAllLocalData());
        // Only after the reset and the wipe does the held reply arrive.
        rig.network.releaseHeld();
        test::runTask(std::move(running));
        // No row of the old account reappears in the wiped table, the list stays empty and no
        // error is recorded.
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM professional_clients")), 0);
        QVERIFY(rig.store.state().patients.isEmpty());
        QVERIFY(!rig.store.state().error);
    }

    // Once the server has the invitation it is a success, even when the local copy cannot be
    // written: a retry would only hear "already invited". The row comes with the next pull.
    void anInvitationTheServerTookIsASuccessEvenWhenTheMirrorFails()
    {
        Rig rig;
        rig.network.on("POST", QStringLiteral("/rest/v1/rpc/invite_client"),
                       test::FakeResponse::json(
                           200,
                           QJsonArray { QJsonObject { { QStringLiteral("relation_id"), QStringLiteral("r1") },
                                                      { QStringLiteral("client_id"), kAna } } }));
        // Every insert into professional_clients throws, so only the local copy of the invitation
        // fails.
        rig.db.database()->setStatementHook([](const QString &sql) {
            if (sql.startsWith(QLatin1String("INSERT INTO professional_clients")))
                throw db::DbError(QStringLiteral("disk I/O error"));
        });
        // The mirror failure must be logged as critical; the slot also fails if this message is
        // never logged.
        QTest::ignoreMessage(
            QtCriticalMsg,
            QRegularExpression(QStringLiteral("mirroring the new invitation failed: .*disk I/O")));
        test::runTask(rig.store.invitePatient(kMe, QStringLiteral("ana@example.com")));
        // No error in state and loading cleared, even though the local write failed.
        QVERIFY(!rig.store.state().error);
        QVERIFY(!rig.store.state().isLoading);
    }

    void invitingFails_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QString>("message");

        // A 200 reply with an empty array still fails, because the invite needs one row back.
        QTest::newRow("no row") << 200 << QJsonValue(QJsonArray {})
                                << QStringLiteral("invite_client returned no row");
        // A 400 reply with an error object; the thrown message must contain the server's message
        // text.
        QTest::newRow("no account")
            << 400
            << QJsonValue(QJsonObject { { QStringLiteral("code"), QStringLiteral("P0001") },
                                        { QStringLiteral("message"), QStringLiteral("CLIENT_NOT_FOUND") } })
            << QStringLiteral("CLIENT_NOT_FOUND");
    }

    void invitingFails()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, body);
        QFETCH(QString, message);
        Rig rig;
        rig.network.on("POST", QStringLiteral("/rest/v1/rpc/invite_client"),
                       test::FakeResponse::json(status, body));
        // A try/catch is used because the message text has to be inspected, not only the exception
        // type.
        try {
            test::runTask(rig.store.invitePatient(kMe, QStringLiteral("x@example.com")));
            QFAIL("the invitation did not fail");
        } catch (const std::exception &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
        // A failed invite records an error, clears loading and writes no link row.
        QVERIFY(rig.store.state().error.has_value());
        QVERIFY(!rig.store.state().isLoading);
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM professional_clients")), 0);
    }

    void cancellingAPendingInvitationRemovesTheServerRow()
    {
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("pending"));
        rig.load();
        // Echoes the id filter back without its "eq." prefix (mid(3) drops those three
        // characters), so the delete reports one row removed.
        rig.network.on(
            "DELETE", QStringLiteral("/rest/v1/professional_clients"), [](const test::FakeRequest &r) {
                return test::FakeResponse::json(
                    200,
                    QJsonArray {
                        QJsonObject { { QStringLiteral("id"), r.query(QStringLiteral("id")).mid(3) } } });
            });
        test::runTask(rig.store.cancelInvitation(QStringLiteral("r-ana")));

        const QList<test::FakeRequest> deletes =
            rig.network.requestsTo("DELETE", QStringLiteral("/rest/v1/professional_clients"));
        QCOMPARE(deletes.size(), 1);
        // The delete is filtered by id and by status pending, so a link that is no longer pending
        // is not removed by it.
        QCOMPARE(deletes.first().query(QStringLiteral("id")), QStringLiteral("eq.r-ana"));
        QCOMPARE(deletes.first().query(QStringLiteral("status")), QStringLiteral("eq.pending"));
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM professional_clients")), 0);
        QVERIFY(rig.store.state().patients.isEmpty());
    }

    void cancellingAfterThePatientAcceptedKeepsTheLink()
    {
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("pending"));
        rig.load();
        // The delete matches nothing, and the follow-up read reports the link as active with an
        // acceptance time.
        rig.network.on("DELETE", QStringLiteral("/rest/v1/professional_clients"),
                       test::FakeResponse::json(200, QJsonArray {}));
        rig.network.on("GET", QStringLiteral("/rest/v1/professional_clients"),
                       test::FakeResponse::json(
                           200,
                           QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("r-ana") },
                                                      { QStringLiteral("status"), QStringLiteral("active") },
                                                      { QStringLiteral("accepted_at"),
                                                        QStringLiteral("2026-03-02T09:00:00Z") } } }));
        try {
            test::runTask(rig.store.cancelInvitation(QStringLiteral("r-ana")));
            QFAIL("the cancel did not report the acceptance");
        } catch (const stores::InvitationNotPendingError &e) {
            // The exception carries the status the server reported.
            QCOMPARE(e.status(), QStringLiteral("active"));
        }
        const db::Rows row = rig.db.select(
            QStringLiteral("SELECT status, deleted_at, pending_sync FROM professional_clients"));
        // The local row takes the server's active status; it is neither tombstoned nor marked for
        // push.
        QCOMPARE(row.values.first(), (QVariantList { QStringLiteral("active"), QVariant(), 0LL }));
        QCOMPARE(rig.store.state().patients.size(), 1);
        QCOMPARE(rig.store.state().patients.first().status, QStringLiteral("active"));
    }

    // The server's row rules filter the delete of a gym's invitation to nothing, without an
    // error: the cancel says so and the invitation stays, here and there.
    void cancellingAnInvitationTheServerKeepsSaysSo()
    {
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("pending"), kMe, QStringLiteral("gym-1"));
        rig.load();
        rig.network.on("DELETE", QStringLiteral("/rest/v1/professional_clients"),
                       test::FakeResponse::json(200, QJsonArray {}));
        // Here the read shows the row still pending, so the empty delete did not come from an
        // acceptance.
        rig.network.on("GET", QStringLiteral("/rest/v1/professional_clients"),
                       test::FakeResponse::json(200,
                                                QJsonArray { QJsonObject {
                                                    { QStringLiteral("id"), QStringLiteral("r-ana") },
                                                    { QStringLiteral("status"), QStringLiteral("pending") },
                                                    { QStringLiteral("accepted_at"), QJsonValue::Null } } }));
        // This is a different exception type from the accepted case, so callers can tell the two
        // apart.
        QVERIFY_THROWS_EXCEPTION(stores::InvitationManagedElsewhereError,
                                 test::runTask(rig.store.cancelInvitation(QStringLiteral("r-ana"))));
        const db::Rows row = rig.db.select(
            QStringLiteral("SELECT status, deleted_at, pending_sync FROM professional_clients"));
        // The invitation stays as it was locally too: pending, not deleted, not awaiting push.
        QCOMPARE(row.values.first(), (QVariantList { QStringLiteral("pending"), QVariant(), 0LL }));
        QCOMPARE(rig.store.state().patients.size(), 1);
    }

    void cancellingALinkAlreadyActiveLocallyAsksNobody()
    {
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("active"));
        // Without a prior load, the local active status alone refuses the cancel: no request goes
        // out and the row is not tombstoned.
        QVERIFY_THROWS_EXCEPTION(stores::InvitationNotPendingError,
                                 test::runTask(rig.store.cancelInvitation(QStringLiteral("r-ana"))));
        QVERIFY(rig.network.requests().isEmpty());
        QCOMPARE(
            rig.count(QStringLiteral("SELECT count(*) FROM professional_clients WHERE deleted_at IS NULL")),
            1);
    }

    void cancellingOfflineLeavesATombstoneForThePush()
    {
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("pending"));
        rig.load();
        // The host cannot be reached; this counts as offline, not as an error of the cancel.
        rig.network.on("DELETE", QStringLiteral("/rest/v1/professional_clients"),
                       test::FakeResponse::failure(QNetworkReply::HostNotFoundError));
        test::runTask(rig.store.cancelInvitation(QStringLiteral("r-ana")));
        const db::Rows row =
            rig.db.select(QStringLiteral("SELECT deleted_at, pending_sync FROM professional_clients"));
        // The row is tombstoned at now and marked pending_sync for a later push, and the store's
        // list drops it at once.
        QCOMPARE(row.values.first(), (QVariantList { rig.db.clock.nowSeconds(), 1LL }));
        QVERIFY(rig.store.state().patients.isEmpty());
        QVERIFY(!rig.store.state().isLoading);
    }

    void patientWritesQueueTheirCallThenMirror_data()
    {
        // Each row names the store call to make, the RPC name and arguments expected in the queue,
        // and a query whose text shows the mirrored value.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("fn");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("mirrorSql");
        QTest::addColumn<QString>("mirrored");

        QTest::newRow("formula") << QStringLiteral("formula") << QStringLiteral("set_patient_anthro_formula")
                                 << args({ { QStringLiteral("p_client_id"), kAna },
                                           { QStringLiteral("p_formula"), QStringLiteral("durnin") } })
                                 << QStringLiteral("SELECT default_anthro_formula FROM profiles")
                                 << QStringLiteral("durnin");
        // A missing birth date is sent as JSON null and stored as NULL, which coalesce shows as
        // "-".
        QTest::newRow("demographics")
            << QStringLiteral("demographics") << QStringLiteral("set_patient_demographics")
            << args({ { QStringLiteral("p_client_id"), kAna },
                      { QStringLiteral("p_sex"), QStringLiteral("female") },
                      { QStringLiteral("p_birth_date"), QJsonValue::Null } })
            << QStringLiteral("SELECT sex || '/' || coalesce(birth_date, '-') FROM profiles")
            << QStringLiteral("female/-");
        QTest::newRow("goal") << QStringLiteral("goal") << QStringLiteral("set_patient_goal")
                              << args({ { QStringLiteral("p_client_id"), kAna },
                                        { QStringLiteral("p_goal"), QStringLiteral("lose") } })
                              << QStringLiteral("SELECT goal FROM professional_clients")
                              << QStringLiteral("lose");
        // Clearing the goal sends p_goal as null; the mirror becomes NULL, which coalesce shows as
        // "none".
        QTest::newRow("no goal") << QStringLiteral("no goal") << QStringLiteral("set_patient_goal")
                                 << args({ { QStringLiteral("p_client_id"), kAna },
                                           { QStringLiteral("p_goal"), QJsonValue::Null } })
                                 << QStringLiteral("SELECT coalesce(goal, 'none') FROM professional_clients")
                                 << QStringLiteral("none");
    }

    void patientWritesQueueTheirCallThenMirror()
    {
        QFETCH(QString, operation);
        QFETCH(QString, fn);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, mirrorSql);
        QFETCH(QString, mirrored);
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("active"));
        // Seeds goal "gain" so that both the goal row and the no-goal row must visibly change it.
        rig.db.exec(QStringLiteral("UPDATE professional_clients SET goal = 'gain'"));
        rig.profile(kAna, QStringLiteral("Ana"), QStringLiteral("ana@example.com"));
        rig.load();

        if (operation == QLatin1String("formula"))
            test::runTask(rig.store.setDefaultAnthroFormula(kAna, QStringLiteral("durnin")));
        else if (operation == QLatin1String("demographics"))
            test::runTask(rig.store.setPatientDemographics(kAna, QStringLiteral("female"), std::nullopt));
        else if (operation == QLatin1String("goal"))
            test::runTask(rig.store.setPatientGoal(kAna, QStringLiteral("lose")));
        else
            test::runTask(rig.store.setPatientGoal(kAna, std::nullopt));

        const QList<db::QueuedRpc> queue = rig.queue();
        // Each write queues exactly one call with the exact arguments.
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().fn, fn);
        QCOMPARE(queue.first().args, arguments);
        QCOMPARE(rig.db.scalar(mirrorSql).toString(), mirrored);

        // The in-memory row is updated as well, without a reload.
        const PatientRow ana = *rig.store.patient(kAna);
        if (operation == QLatin1String("formula"))
            QCOMPARE(ana.profile->defaultAnthroFormula, QStringLiteral("durnin"));
        else if (operation == QLatin1String("demographics"))
            QCOMPARE(ana.profile->sex, QStringLiteral("female"));
        else
            QCOMPARE(ana.goal,
                     operation == QLatin1String("goal") ? std::optional(stores::Goal::Lose) : std::nullopt);
    }

    void anUnknownGoalIsRefusedBeforeAnythingIsQueued()
    {
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("active"));
        try {
            // "bulk" is not a known goal, so the call throws before anything is queued and copies
            // the message into state.error.
            test::runTask(rig.store.setPatientGoal(kAna, QStringLiteral("bulk")));
            QFAIL("the goal was accepted");
        } catch (const stores::InvalidGoalError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("invalid patient goal: bulk"));
        }
        QVERIFY(rig.queue().isEmpty());
        // goal stays NULL, as link leaves it.
        QVERIFY(rig.db.scalar(QStringLiteral("SELECT goal FROM professional_clients")).isNull());
        QCOMPARE(rig.store.state().error, QStringLiteral("invalid patient goal: bulk"));
    }

    void aFailedEnqueueChangesNothing()
    {
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("active"));
        rig.load();
        // Only the queue insert fails; the expected result is that the mirror is left untouched,
        // so a failed enqueue leaves no local change without a matching call.
        rig.db.database()->setStatementHook([](const QString &sql) {
            if (sql.startsWith(QLatin1String("INSERT INTO sync_rpc_queue")))
                throw db::DbError(QStringLiteral("database or disk is full"));
        });
        QVERIFY_THROWS_EXCEPTION(db::DbError,
                                 test::runTask(rig.store.setPatientGoal(kAna, QStringLiteral("gain"))));
        rig.db.database()->setStatementHook({});
        QVERIFY(rig.db.scalar(QStringLiteral("SELECT goal FROM professional_clients")).isNull());
        // The in-memory row is unchanged as well.
        QCOMPARE(rig.store.patient(kAna)->goal, std::nullopt);
    }

    void aGymManagedPatientIsRefusedFromTheDatabase()
    {
        Rig rig;
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("active"), kMe, QStringLiteral("gym-1"));
        // The list was never loaded: the database alone knows about the gym.
        QVERIFY_THROWS_EXCEPTION(stores::GymManagedPatientError,
                                 test::runTask(rig.store.deletePatient(kAna)));
        // The refusal comes before anything is queued or deleted, and the link row remains.
        QVERIFY(rig.queue().isEmpty());
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM professional_clients")), 1);
    }

    void deletingAPatientQueuesTheCallAndPurges()
    {
        Rig rig;
        seedPatientData(rig);
        rig.load();
        test::runTask(rig.store.deletePatient(kAna));
        QCOMPARE(rig.queue().size(), 1);
        QCOMPARE(rig.queue().first().fn, QStringLiteral("delete_nutrition_patient"));
        // The queued call names only the client, and it is queued before the local purge.
        QCOMPARE(rig.queue().first().args, args({ { QStringLiteral("p_client_id"), kAna } }));
        // Every row counted by anaRows is gone, including the dead letter of her plan's item.
        QCOMPARE(anaRows(rig), 0);
        // The template plan without a client survives the purge.
        QCOMPARE(rig.count(QStringLiteral("SELECT count(*) FROM meal_plans WHERE client_id IS NULL")), 1);
        QVERIFY(!rig.store.patient(kAna));
        // Bo stays in the store's list while Ana is dropped.
        QVERIFY(rig.store.patient(kBo));
    }

    void aPurgeWhoseFifthStatementFailsLeavesThePatientWhole()
    {
        Rig rig;
        seedPatientData(rig);
        rig.load();
        const int before = anaRows(rig);
        std::atomic<int> deletes = 0;
        // Counts DELETE statements and throws on the fifth, in the middle of the purge.
        rig.db.database()->setStatementHook([&deletes](const QString &sql) {
            if (sql.startsWith(QLatin1String("DELETE")) && ++deletes == 5)
                throw db::DbError(QStringLiteral("disk I/O error"));
        });
        QVERIFY_THROWS_EXCEPTION(db::DbError, test::runTask(rig.store.deletePatient(kAna)));
        rig.db.database()->setStatementHook({});
        QCOMPARE(deletes.load(), 5);
        // An unchanged count shows that the four deletes that ran before the failure did not stick
        // either.
        QCOMPARE(anaRows(rig), before);
        QCOMPARE(rig.queue().size(), 1); // the call stays queued; a retry queues it again
        // The patient stays in the list and the failure is recorded in state.
        QVERIFY(rig.store.patient(kAna));
        QVERIFY(rig.store.state().error.has_value());
    }

private:
    // Seeds Ana with a link, profile, measurement, a plan with one day, meal and item, a food log,
    // a water log and a dead letter for the item. It also seeds Bo's link and a template plan
    // without a client, which a purge must keep.
    static void seedPatientData(Rig &rig)
    {
        rig.link(QStringLiteral("r-ana"), kAna, QStringLiteral("active"));
        rig.link(QStringLiteral("r-bo"), kBo, QStringLiteral("active"));
        rig.profile(kAna, QStringLiteral("Ana"), QStringLiteral("ana@example.com"));
        rig.measurement(QStringLiteral("m1"), kAna, 3, 22.0, 41.0);
        rig.db.exec(
            QStringLiteral(
                "INSERT INTO meal_plans (id, professional_id, client_id, name, created_at, updated_at, "
                "pending_sync) VALUES ('p-ana', ?, ?, 'Plan', 0, 0, 1), ('p-tpl', ?, NULL, 'Template', 0, 0, "
                "0)"),
            { kMe, kAna, kMe });
        rig.db.exec(QStringLiteral(
            "INSERT INTO meal_plan_days (id, meal_plan_id, day_name) VALUES ('d1', 'p-ana', 'Mon')"));
        rig.db.exec(QStringLiteral(
            "INSERT INTO meals (id, meal_plan_day_id, meal_type) VALUES ('me1', 'd1', 'lunch')"));
        rig.db.exec(
            QStringLiteral("INSERT INTO meal_items (id, meal_id, food_id) VALUES ('i1', 'me1', 'f1')"));
        rig.db.exec(QStringLiteral("INSERT INTO food_logs (id, client_id, meal_type, logged_at, logged_date) "
                                   "VALUES ('fl1', ?, 'lunch', 0, '2026-03-01')"),
                    { kAna });
        rig.db.exec(
            QStringLiteral(
                "INSERT INTO water_logs (id, client_id, amount_ml, logged_at) VALUES ('w1', ?, 250, 0)"),
            { kAna });
        rig.db.exec(QStringLiteral("INSERT INTO sync_dead_letters (table_name, row_id, attempts, dead_at) "
                                   "VALUES ('meal_items', 'i1', 3, 1)"));
    }

    // Sums the rows a purge of Ana should remove; ?1 binds kAna at every use. The plan-tree and
    // dead-letter tables are counted whole because only Ana's plan has children and the only dead
    // letter is hers. With seedPatientData this gives 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 = 10
    // before a purge.
    static int anaRows(Rig &rig)
    {
        return rig.count(
            QStringLiteral("SELECT (SELECT count(*) FROM meal_items) + (SELECT count(*) FROM meals) + "
                           "(SELECT count(*) FROM meal_plan_days) + (SELECT count(*) FROM meal_plans WHERE "
                           "client_id = ?1) + "
                           "(SELECT count(*) FROM anthropometry WHERE client_id = ?1) + (SELECT count(*) "
                           "FROM food_logs WHERE client_id = ?1) + "
                           "(SELECT count(*) FROM water_logs WHERE client_id = ?1) + "
                           "(SELECT count(*) FROM professional_clients WHERE client_id = ?1) + (SELECT "
                           "count(*) FROM profiles WHERE id = ?1) + "
                           "(SELECT count(*) FROM sync_dead_letters)"),
            { kAna });
    }
};

// Builds main() on a core application, whose event loop QTRY_COMPARE spins while requests reach
// the fake network.
QTEST_GUILESS_MAIN(TstPatientStore)
#include "tst_patient_store.moc"
