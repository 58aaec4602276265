// The invite store against the local backend's functions: creating and listing link invites, the
// e-mail function's refusals (401, 404, 409, 410, 429 for the cooldown and for the send limit),
// renewing an expired invite, editing and deleting, and the reminder of a pending relationship
// with its 24-hour wait.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "i18n/translator.h"
#include "stores/invite_store.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/test_backend.h"

#include <QTest>
#include <QUuid>

using namespace menvo;
using namespace menvo::stores;
using namespace Qt::StringLiterals;
using test::runTask;
using test::TestBackend;

// Tests InviteStore against a running local backend built from a fixture. One nutritionist account
// is signed up once per run. Before each test a new session storage, client and store are built
// and signed in as that account, and after each test they are torn down. Every test makes its own
// invites under random addresses and uses backend().sql to move rows into claimed, expired or
// already-sent states. It then checks the store's result codes, English messages, stored cooldowns
// and cached list. The metatype declaration lets InviteErrorCode serve as a QTest data column.
Q_DECLARE_METATYPE(menvo::stores::InviteErrorCode)

namespace {

// Credentials of a signed-up user, kept so that init() can sign the same account in again before
// every test.
struct Account
{
    QString id;
    QString email;
    QString password;
};

// Appends the first 12 characters of a random UUID to the prefix, so each call gives an address
// that no earlier run has registered or invited.
QString freshAddress(const QString &prefix)
{
    return u"%1-%2@example.test"_s.arg(prefix, QUuid::createUuid().toString(QUuid::Id128).left(12));
}

// Signs up through its own throwaway storage and client, so the session used by the tests is not
// touched; the password is itself a random UUID.
Account createAccount(const TestBackend &backend, const QString &role)
{
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client(backend.clientOptions(), storage, host::SystemClock::instance());
    Account account { QString(), freshAddress(u"invites"_s), QUuid::createUuid().toString(QUuid::Id128) };
    const QJsonObject data { { u"role"_s, role }, { u"full_name"_s, u"Invite Tester"_s } };
    const std::optional<backend::Session> session =
        runTask(client.auth().signUp(account.email, account.password, data));
    // Throws rather than return an account whose id would stay empty.
    if (!session)
        throw std::runtime_error("sign-up answered no session");
    account.id = session->user.id;
    return account;
}

// Keeps the list's order, which is what the ordering checks compare.
QStringList idsOf(const QList<OpenInvite> &invites)
{
    QStringList ids;
    for (const OpenInvite &i : invites)
        ids << i.id;
    return ids;
}

} // namespace

class TstInviteStoreBackend : public QObject
{
    Q_OBJECT

    std::optional<TestBackend> backend_;
    // The store is built over this object by reference, so a test can set online to false and have
    // the store see it.
    test::FakeConnectivity connectivity_;
    std::unique_ptr<backend::MemorySessionStorage> storage_;
    std::unique_ptr<backend::SupabaseClient> client_;
    std::unique_ptr<InviteStore> store_;
    Account nutritionist_;

    // Valid only after initTestCase has filled backend_.
    const TestBackend &backend() const { return *backend_; }
    host::Clock &clock() const { return host::SystemClock::instance(); }

    // Stops the whole run with the error's name, because every caller needs a real invite id to
    // continue.
    QString createdInvite()
    {
        const InviteResult<InviteLink> created = runTask(store_->createInvite(freshAddress(u"guest"_s)));
        if (!created.ok)
            qFatal("creating an invite failed: %s", qPrintable(inviteErrorCodeName(created.code)));
        return created.data.inviteId;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The backend is made here, once, rather than per test; backend_ is optional because it
        // cannot exist before this point.
        backend_ = TestBackend::fromFixture();
        // The expected messages below are English texts, so the translator is pinned to English.
        i18n::Translator::instance().setLanguage(u"en"_s);
        nutritionist_ = createAccount(backend(), u"nutritionist"_s);
    }
    void init()
    {
        // Restores the flag that offlineNothingIsSent turns off.
        connectivity_.online = true;
        storage_ = std::make_unique<backend::MemorySessionStorage>();
        client_ = std::make_unique<backend::SupabaseClient>(backend().clientOptions(), *storage_, clock());
        store_ = std::make_unique<InviteStore>(InviteStore::Services { *client_, clock(), connectivity_ });
        // Every test runs signed in as the nutritionist, whose own address is registered and whose
        // invites are listed.
        runTask(client_->auth().signInWithPassword(nutritionist_.email, nutritionist_.password));
    }
    // Destroys in reverse order of building: the store holds the client, and the client holds the
    // storage.
    void cleanup()
    {
        store_.reset();
        client_.reset();
        storage_.reset();
    }

    void createdInvitesAreListedNewestFirst()
    {
        const QString address = freshAddress(u"Mixed"_s);
        // Padded with spaces and upper-cased; the listed email checked below is the trimmed,
        // lower-cased address.
        const InviteResult<InviteLink> first =
            runTask(store_->createInvite(u"  "_s + address.toUpper() + u" "_s));
        QVERIFY(first.ok);
        QVERIFY(first.data.url.contains(first.data.token));
        // The new link must stay valid for more than 13 days from now.
        QVERIFY(first.data.expiresAt > clock().now().addDays(13));
        // The same address again answers the same open invite.
        const InviteResult<InviteLink> again = runTask(store_->createInvite(address));
        QCOMPARE(again.data.inviteId, first.data.inviteId);
        const QString second = createdInvite();
        // Only the first two entries are compared, since invites from earlier tests of the same
        // account follow them; the newest comes first.
        QCOMPARE(idsOf(store_->state().openInvites).mid(0, 2), (QStringList { second, first.data.inviteId }));

        // A reload from the backend must keep the same order as the store's local insertions.
        runTask(store_->loadOpenInvites());
        QVERIFY(!store_->state().loadFailed);
        const QStringList listed = idsOf(store_->state().openInvites);
        QCOMPARE(listed.mid(0, 2), (QStringList { second, first.data.inviteId }));
        QCOMPARE(store_->invite(first.data.inviteId)->email, address.toLower());
        // No email has been sent yet, so the count starts at zero.
        QCOMPARE(store_->invite(first.data.inviteId)->sendCount, 0);
    }

    void createRefusals_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<InviteErrorCode>("code");
        QTest::addColumn<QString>("text");
        // An empty email in a row stands for the nutritionist's own address, which is filled in
        // when the test runs.
        QTest::newRow("registered address")
            << QString() << InviteErrorCode::AccountExists
            << "This address already has an account. Invite them directly from the add screen.";
        QTest::newRow("not an address")
            << "nobody@" << InviteErrorCode::InvalidEmail << "Enter a valid email address.";
    }
    void createRefusals()
    {
        QFETCH(QString, email);
        QFETCH(InviteErrorCode, code);
        const InviteResult<InviteLink> result =
            runTask(store_->createInvite(email.isEmpty() ? nutritionist_.email : email));
        QCOMPARE(result.code, code);
        QTEST(result.message.text(), "text");
        // Creation refusals store no cooldown.
        QVERIFY(!result.cooldownUntilMs);
    }

    void firstEmailIsSentThenThrottled()
    {
        const QString id = createdInvite();
        const InviteResult<EmailDelivery> sent = runTask(store_->sendEmail(id));
        // The first send of a fresh invite goes through.
        QVERIFY(sent.ok);
        // The local backend does not deliver mail: it answers dry-run with the link.
        QCOMPARE(sent.data.delivery, InviteDelivery::DryRun);
        // Sending also caches the invite's link.
        QCOMPARE(store_->link(id), sent.data.url);
        const InviteResult<EmailDelivery> again = runTask(store_->sendEmail(id));
        QCOMPARE(again.code, InviteErrorCode::SendThrottled);
        QCOMPARE(again.message.text(), u"This invite was emailed very recently. Try again in 5 min."_s);
        const qint64 until = store_->cooldownUntil(id).value_or(0);
        // The stored cooldown lies within the last 10 seconds of a 5-minute window, which leaves
        // slack for the time the round trip took.
        QVERIFY(until > clock().nowMs() + 290 * 1000);
        QVERIFY(until <= clock().nowMs() + 300 * 1000);
    }

    void emailFunctionRefusals_data()
    {
        // Each non-empty arrange string is an SQL update that puts the invite into the state the
        // row tests.
        QTest::addColumn<QString>("arrange"); // SQL run on the invite ('%1' is its id)
        QTest::addColumn<bool>("unknownId");
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<InviteErrorCode>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("cooldownSeconds"); // -1: none stored
        QTest::addColumn<bool>("keptListed");

        QTest::newRow("401 signed out") << QString() << false << true << InviteErrorCode::NotAuthenticated
                                        << "Your session expired. Sign in again." << -1LL << true;
        QTest::newRow("404 unknown invite")
            << QString() << true << false << InviteErrorCode::InviteNotFound
            << "We couldn't find this invite. Create a new one." << -1LL << true;
        QTest::newRow("409 claimed")
            << u"update public.professional_invites set claimed_at = now() where id = '%1'"_s << false
            << false << InviteErrorCode::InviteAlreadyUsed << "This invite was already used." << -1LL << true;
        QTest::newRow("410 expired")
            << u"update public.professional_invites set expires_at = now() - interval '1 minute' where id = '%1'"_s
            << false << false << InviteErrorCode::InviteExpired << "This invite expired. Create a new link."
            << -1LL << true;
        // The last send was an hour ago, so the cooldown has passed; the count of 5 alone triggers
        // the limit, and no cooldown is stored.
        QTest::newRow("429 send limit")
            << u"update public.professional_invites set send_count = 5, sent_at = now() - interval '1 hour' where id = '%1'"_s
            << false << false << InviteErrorCode::InviteSendLimit
            << "This invite has been emailed too many times. Share the link instead." << -1LL << true;
        // One send 200 seconds ago against the 5-minute wait leaves 100 seconds, which the message
        // shows as 2 min and the store keeps as the cooldown.
        QTest::newRow("429 cooldown")
            << u"update public.professional_invites set send_count = 1, sent_at = now() - interval '200 seconds' where id = '%1'"_s
            << false << false << InviteErrorCode::SendThrottled
            << "This invite was emailed very recently. Try again in 2 min." << 100LL << true;
    }
    void emailFunctionRefusals()
    {
        QFETCH(QString, arrange);
        QFETCH(bool, unknownId);
        QFETCH(bool, signedOut);
        QFETCH(qint64, cooldownSeconds);
        QFETCH(bool, keptListed);
        // An unknown id is a random UUID that was never created, in the same brace-less form as
        // the backend's ids.
        const QString id = unknownId ? QUuid::createUuid().toString(QUuid::WithoutBraces) : createdInvite();
        if (!arrange.isEmpty())
            backend().sql(arrange.arg(id));
        if (signedOut)
            runTask(client_->auth().signOut());
        const InviteResult<EmailDelivery> result = runTask(store_->sendEmail(id));
        QVERIFY(!result.ok);
        QTEST(result.code, "code");
        QTEST(result.message.text(), "text");
        const std::optional<qint64> until = store_->cooldownUntil(id);
        // A cooldown must be stored exactly when the row gives a non-negative number of seconds.
        QCOMPARE(until.has_value(), cooldownSeconds >= 0);
        if (until) {
            const qint64 expected = clock().nowMs() + cooldownSeconds * 1000;
            // The 3-second tolerance covers the time between the backend's answer and this check.
            QVERIFY2(qAbs(*until - expected) <= 3000,
                     qPrintable(u"%1 against %2"_s.arg(*until).arg(expected)));
        }
        // An unknown id was never listed, so list membership is checked only for real invites.
        if (!unknownId)
            QCOMPARE(store_->invite(id).has_value(), keptListed);
        // The busy flag must be cleared after a refusal as well.
        QVERIFY(!store_->isBusy(id));
    }

    void expiredInviteIsRenewedWithANewLink()
    {
        const QString address = freshAddress(u"late"_s);
        const QString old = runTask(store_->createInvite(address)).data.inviteId;
        backend().sql(
            u"update public.professional_invites set expires_at = now() - interval '1 minute' where id = '%1'"_s
                .arg(old));
        // The reload makes the store see the expiry written directly into the table.
        runTask(store_->loadOpenInvites());
        QCOMPARE(store_->rowView(*store_->invite(old)).state, InviteRowState::Expired);
        // Asking for the link of an expired invite replaces it with a new invite for the same
        // address instead of returning the old link.
        const InviteResult<InviteLink> renewed = runTask(store_->getLink(old, address));
        QVERIFY(renewed.ok);
        QVERIFY(renewed.data.inviteId != old);
        // The old invite leaves the cache at once, and the new one goes to the front with its link
        // cached.
        QVERIFY(!store_->invite(old));
        QCOMPARE(idsOf(store_->state().openInvites).first(), renewed.data.inviteId);
        QCOMPARE(store_->link(renewed.data.inviteId), renewed.data.url);
        runTask(store_->loadOpenInvites());
        // After a reload the backend no longer lists the old invite either.
        QVERIFY(!idsOf(store_->state().openInvites).contains(old));
        QCOMPARE(store_->rowView(*store_->invite(renewed.data.inviteId)).state, InviteRowState::Ready);
    }

    void editingTheAddressResetsTheHistory()
    {
        const QString id = createdInvite();
        // The send sets a cooldown and a send count, which the edit must clear.
        QVERIFY(runTask(store_->sendEmail(id)).ok);
        const QString oldLink = *store_->link(id);
        const QString address = freshAddress(u"fixed"_s);
        // The address is already lower case, so passing it upper-cased checks that the edit lowers
        // it back.
        const InviteResult<InviteLink> updated = runTask(store_->updateInviteEmail(id, address.toUpper()));
        QVERIFY(updated.ok);
        QVERIFY(updated.data.url != oldLink);
        // The send cooldown belonged to the old address and is dropped.
        QVERIFY(!store_->cooldownUntil(id));
        runTask(store_->loadOpenInvites());
        const OpenInvite listed = *store_->invite(id);
        QCOMPARE(listed.email, address);
        QCOMPARE(listed.sendCount, 0);
        QVERIFY(!listed.sentAt);
        // Sending is ready again for the new address.
        QCOMPARE(store_->rowView(listed).send, InviteBlock::None);

        // An address that already has an open invite is refused.
        const QString other = freshAddress(u"other"_s);
        QVERIFY(runTask(store_->createInvite(other)).ok);
        const InviteResult<InviteLink> clash = runTask(store_->updateInviteEmail(id, other));
        QCOMPARE(clash.code, InviteErrorCode::InviteAlreadyExists);
        // A refused edit leaves the invite in the list.
        QVERIFY(store_->invite(id));
    }

    void deletedOrClaimedInvitesLeaveTheList_data()
    {
        QTest::addColumn<bool>("claimedFirst");
        QTest::newRow("deleted") << false;
        QTest::newRow("claimed meanwhile") << true;
    }
    void deletedOrClaimedInvitesLeaveTheList()
    {
        QFETCH(bool, claimedFirst);
        const QString id = createdInvite();
        // The claim is written behind the store's back, as if the guest had accepted while the
        // list was shown.
        if (claimedFirst)
            backend().sql(
                u"update public.professional_invites set claimed_at = now() where id = '%1'"_s.arg(id));
        const InviteResult<RemovedInvite> removed = runTask(store_->deleteInvite(id));
        // Deleting a claimed invite fails with InviteAlreadyUsed, yet the invite still leaves the
        // list and its link cache, since it is no longer open.
        QCOMPARE(removed.ok, !claimedFirst);
        if (claimedFirst)
            QCOMPARE(removed.code, InviteErrorCode::InviteAlreadyUsed);
        QVERIFY(!store_->invite(id));
        QVERIFY(!store_->link(id));
        runTask(store_->loadOpenInvites());
        QVERIFY(!store_->invite(id));
    }

    void reminderWaitsADay()
    {
        const Account patient = createAccount(backend(), u"client"_s);
        const QString relation =
            backend()
                .sql(u"insert into public.professional_clients (professional_id, client_id, status, "
                     u"invited_at) "
                     "values ('%1', '%2', 'pending', now() - interval '1 hour') returning id"_s.arg(
                         nutritionist_.id, patient.id))
                .section(QLatin1Char('\n'), 0, 0);
        const InviteResult<RelationReminder> early = runTask(store_->resendRelation(relation));
        QCOMPARE(early.code, InviteErrorCode::ResendTooSoon);
        // With a 24-hour wait and 1 hour already passed, 23 hours remain, and the same 23 hours
        // are stored as the cooldown.
        QCOMPARE(early.message.text(), u"You can resend again in 23 h."_s);
        const qint64 expected = clock().nowMs() + 23 * 3600 * 1000;
        QVERIFY(qAbs(store_->cooldownUntil(relation).value_or(0) - expected) <= 3000);

        // Moving the invitation 25 hours back puts it past the wait, so the reminder can be sent.
        backend().sql(
            u"update public.professional_clients set invited_at = now() - interval '25 hours' where id = '%1'"_s
                .arg(relation));
        const InviteResult<RelationReminder> sent = runTask(store_->resendRelation(relation));
        QVERIFY(sent.ok);
        QCOMPARE(sent.message.text(), u"Reminder sent."_s);
        QCOMPARE(sent.data.relationId, relation);
        const QDateTime invitedAt = QDateTime::fromString(sent.data.invitedAt, Qt::ISODateWithMs);
        QVERIFY(invitedAt.isValid());
        // After a send the cooldown is exactly the new invitedAt returned by the backend plus 24
        // hours.
        QCOMPARE(store_->cooldownUntil(relation).value_or(0),
                 invitedAt.toMSecsSinceEpoch() + 24LL * 3600 * 1000);

        const InviteResult<RelationReminder> gone =
            runTask(store_->resendRelation(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QCOMPARE(gone.code, InviteErrorCode::InvitationNotFound);
        QCOMPARE(gone.message.text(), u"This invitation is no longer pending."_s);
    }

    void offlineNothingIsSent()
    {
        connectivity_.online = false;
        // The backend is still running, so the Network code comes from the store reading the fake
        // connectivity.
        QCOMPARE(runTask(store_->createInvite(freshAddress(u"off"_s))).code, InviteErrorCode::Network);
        QCOMPARE(runTask(store_->resendRelation(QUuid::createUuid().toString(QUuid::WithoutBraces))).code,
                 InviteErrorCode::Network);
        runTask(store_->loadOpenInvites());
        // A failed list load sets loadFailed instead of returning a code.
        QVERIFY(store_->state().loadFailed);
    }
};

// Runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstInviteStoreBackend)
#include "tst_invite_store_backend.moc"
