// Link invitations without a backend: how failures are classified and worded, what a row may do,
// how a finished load meets local changes, and the store's bookkeeping against a fake server
// whose answers can be held back so that operations overlap.

#include "backend/backend_error.h"
#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "i18n/translator.h"
#include "stores/invite_store.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/fake_network.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace menvo;
using namespace menvo::stores;
using test::FakeNetwork;
using test::FakeResponse;
using test::runTask;
using namespace Qt::StringLiterals;

// Registering these enums lets them be QTest data columns read with QFETCH and QTEST.
Q_DECLARE_METATYPE(menvo::stores::InviteErrorCode)
Q_DECLARE_METATYPE(menvo::stores::InviteRowState)
Q_DECLARE_METATYPE(menvo::stores::InviteBlock)

namespace {

// Requests never leave the process: FakeNetwork answers them by method and path under this URL.
const QUrl kProject(QStringLiteral("https://project.test"));
const QString kRpc = QStringLiteral("/rest/v1/rpc/");
const QString kList = QStringLiteral("/rest/v1/professional_invites");
const QString kSend = QStringLiteral("/functions/v1/send-professional-invite");

// The classifiers take exception_ptr, the form in which a failed call carries its error.
std::exception_ptr errorOf(const backend::BackendError &e)
{
    return std::make_exception_ptr(e);
}

// One row as the list endpoint returns it; the defaults, null sent_at and send_count 0, describe
// an invite never e-mailed.
QJsonObject row(const QString &id, const QString &email, const QString &created, const QString &expires,
                const QJsonValue &sentAt = QJsonValue::Null, int sendCount = 0)
{
    return { { QStringLiteral("id"), id },
             { QStringLiteral("email"), email },
             { QStringLiteral("service_type"), QStringLiteral("nutrition") },
             { QStringLiteral("created_at"), created },
             { QStringLiteral("expires_at"), expires },
             { QStringLiteral("sent_at"), sentAt },
             { QStringLiteral("send_count"), sendCount } };
}

// The RPC answer shape shared by create, get-link and update-email: a one-element array. The
// default expiry is 14 days after the clock time set in init.
QJsonArray linkAnswer(const QString &id, const QString &expires = QStringLiteral("2026-03-16T09:30:00+00:00"))
{
    return { QJsonObject { { QStringLiteral("invite_id"), id },
                           { QStringLiteral("token"), QStringLiteral("tok-") + id },
                           { QStringLiteral("url"), QStringLiteral("https://menvo.test/invite/tok-") + id },
                           { QStringLiteral("expires_at"), expires } } };
}

// SkipEmptyParts makes ids("") an empty list, which the merge rows use for "none".
QStringList ids(const char *commaSeparated)
{
    return QString::fromLatin1(commaSeparated).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QStringList idsOf(const QList<OpenInvite> &invites)
{
    QStringList ids;
    for (const OpenInvite &i : invites)
        ids << i.id;
    return ids;
}

// Only id and email vary; the merge test gives server and local copies different emails to tell
// which copy survived.
OpenInvite invite(const QString &id, const QString &email = QStringLiteral("a@example.test"))
{
    return OpenInvite { id,
                        email,
                        QStringLiteral("nutrition"),
                        QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()),
                        QDateTime::fromSecsSinceEpoch(100, QTimeZone::utc()),
                        std::nullopt,
                        0 };
}

} // namespace

class InviteStoreTest : public QObject
{
    Q_OBJECT

    test::FakeClock clock_;
    // Tests flip online to false to check that offline operations are refused before any request
    // is made.
    test::FakeConnectivity connectivity_;
    // All rebuilt in init, so no held answer, busy mark or cooldown carries over between tests.
    std::unique_ptr<FakeNetwork> network_;
    std::unique_ptr<backend::MemorySessionStorage> storage_;
    std::unique_ptr<backend::SupabaseClient> client_;
    std::unique_ptr<InviteStore> store_;

    // Newest first, as the store asks the server to order: i2 never sent; i1 sent twice, with a
    // microsecond created_at.
    QJsonArray listed_;

private Q_SLOTS:
    // Worded messages are compared against English text throughout.
    void initTestCase() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    void init()
    {
        // Fixed at 2026-03-02 09:30 UTC; every retry date, cooldown and expiry below is computed
        // from this instant.
        clock_.set(QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc()));
        connectivity_.online = true;
        network_ = std::make_unique<FakeNetwork>();
        storage_ = std::make_unique<backend::MemorySessionStorage>();
        client_ = std::make_unique<backend::SupabaseClient>(
            backend::ClientOptions { kProject, QStringLiteral("anon-key") }, *storage_, clock_,
            network_.get());
        store_ = std::make_unique<InviteStore>(InviteStore::Services { *client_, clock_, connectivity_ });
        listed_ = {
            row(QStringLiteral("i2"), QStringLiteral("two@example.test"),
                QStringLiteral("2026-03-01T10:00:00+00:00"), QStringLiteral("2026-03-15T10:00:00+00:00")),
            row(QStringLiteral("i1"), QStringLiteral("one@example.test"),
                QStringLiteral("2026-02-20T10:00:00.123456+00:00"),
                QStringLiteral("2026-03-06T10:00:00+00:00"), QStringLiteral("2026-03-02T09:00:00+00:00"), 2)
        };
    }

    // Torn down in dependency order: the store is built on the client and the client on the
    // network pointer.
    void cleanup()
    {
        store_.reset();
        client_.reset();
        network_.reset();
    }

    // --- classification ---------------------------------------------------------------------

    void classifiesErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<InviteErrorCode>("expected");
        // Compared through value_or(0), so 0 means no retry time was found.
        QTest::addColumn<qint64>("retry"); // 0: none

        QTest::newRow("account exists") << 400 << "P0001"
                                        << "ACCOUNT_EXISTS"
                                        << "" << InviteErrorCode::AccountExists << 0LL;
        // INVITE_EXPIRED comes first in the text yet InvalidEmail is expected, so the order in
        // which the classifier tries its words decides, not where they stand in the message.
        QTest::newRow("first word wins") << 400 << "P0001"
                                         << "INVITE_EXPIRED then INVALID_EMAIL"
                                         << "" << InviteErrorCode::InvalidEmail << 0LL;
        QTest::newRow("not found beats the longer word") << 400 << "P0001"
                                                         << "INVITATION_NOT_FOUND"
                                                         << "" << InviteErrorCode::InvitationNotFound << 0LL;
        QTest::newRow("already exists") << 400 << "P0001"
                                        << "INVITE_ALREADY_EXISTS"
                                        << "" << InviteErrorCode::InviteAlreadyExists << 0LL;
        // The mixed-case hint still yields 3600, so the hint is read without regard to case.
        QTest::newRow("resend too soon with hint")
            << 400 << "PT429"
            << "RESEND_TOO_SOON"
            << "Retry After 3600 Seconds" << InviteErrorCode::ResendTooSoon << 3600LL;
        // Code PT429 alone gives ResendTooSoon even when the message has no known word; the
        // seconds come from the hint.
        QTest::newRow("PT429 without word")
            << 429 << "PT429"
            << "slow down"
            << "retry after 61 seconds" << InviteErrorCode::ResendTooSoon << 61LL;
        QTest::newRow("PT429 without hint") << 429 << "PT429"
                                            << "slow down"
                                            << "" << InviteErrorCode::ResendTooSoon << 0LL;
        // A retry time of 0 is reported as none.
        QTest::newRow("zero retry is none")
            << 429 << "PT429"
            << "x"
            << "retry after 0 seconds" << InviteErrorCode::ResendTooSoon << 0LL;
        // SQLSTATE 28000 means not authenticated even under status 400.
        QTest::newRow("unauthenticated caller") << 400 << "28000"
                                                << "must be authenticated"
                                                << "" << InviteErrorCode::NotAuthenticated << 0LL;
        QTest::newRow("401") << 401 << "PGRST301"
                             << "JWT expired"
                             << "" << InviteErrorCode::NotAuthenticated << 0LL;
        // 42501 maps to Forbidden regardless of message.
        QTest::newRow("42501") << 403 << "42501"
                               << "only a nutritionist can do this"
                               << "" << InviteErrorCode::Forbidden << 0LL;
        // Network wording in a server answer stays Unknown; only the error kind marks a network
        // failure, as the next test shows.
        QTest::newRow("network wording from the server is not a network failure")
            << 500 << ""
            << "Failed to fetch"
            << "" << InviteErrorCode::Unknown << 0LL;
        QTest::newRow("anything else") << 500 << "XX000"
                                       << "boom"
                                       << "" << InviteErrorCode::Unknown << 0LL;
    }
    void classifiesErrors()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, hint);
        QFETCH(InviteErrorCode, expected);
        QFETCH(qint64, retry);
        const ClassifiedInviteError got =
            classifyInviteError(errorOf(backend::BackendError(status, code, message, QString(), hint)));
        QCOMPARE(got.code, expected);
        QCOMPARE(got.retrySeconds.value_or(0), retry);
    }

    void noConnectionComesFromTheFailureKind_data()
    {
        QTest::addColumn<bool>("timeout");
        QTest::newRow("refused") << false;
        QTest::newRow("timed out") << true;
    }
    // Both classifiers must agree, and the refused error carries INVITE_EXPIRED as its text to
    // prove the word is ignored.
    void noConnectionComesFromTheFailureKind()
    {
        QFETCH(bool, timeout);
        // The wording says nothing about a network; the kind alone decides.
        const backend::BackendError e = timeout
            ? backend::BackendError::timeout(QStringLiteral("rpc"))
            : backend::BackendError::network(QNetworkReply::ConnectionRefusedError,
                                             QStringLiteral("INVITE_EXPIRED"));
        QCOMPARE(classifyInviteError(errorOf(e)).code, InviteErrorCode::Network);
        QCOMPARE(classifySendError(errorOf(e), clock_.now()).code, InviteErrorCode::Network);
    }

    void classifiesSendFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<InviteErrorCode>("expected");
        QTest::addColumn<qint64>("retry");

        const QJsonObject none;
        // Without body or header, the status alone picks the code.
        QTest::newRow("401") << 401 << none << QByteArray() << InviteErrorCode::NotAuthenticated << 0LL;
        QTest::newRow("404") << 404 << none << QByteArray() << InviteErrorCode::InviteNotFound << 0LL;
        QTest::newRow("409") << 409 << none << QByteArray() << InviteErrorCode::InviteAlreadyUsed << 0LL;
        QTest::newRow("410") << 410 << none << QByteArray() << InviteErrorCode::InviteExpired << 0LL;
        // The send limit gives no retry time even with a Retry-After header, since waiting does
        // not lift it.
        QTest::newRow("429 limit") << 429
                                   << QJsonObject { { QStringLiteral("reason"),
                                                      QStringLiteral("INVITE_SEND_LIMIT") } }
                                   << QByteArray("90") << InviteErrorCode::InviteSendLimit << 0LL;
        // 12.2 s in the body rounds up to 13 and wins over the header's 90.
        QTest::newRow("429 body seconds win")
            << 429 << QJsonObject { { QStringLiteral("retryAfterSeconds"), 12.2 } } << QByteArray("90")
            << InviteErrorCode::SendThrottled << 13LL;
        QTest::newRow("429 header seconds")
            << 429 << none << QByteArray("90") << InviteErrorCode::SendThrottled << 90LL;
        // A zero in the body counts as absent, so the header's 7 is used.
        QTest::newRow("429 zero body falls to header")
            << 429 << QJsonObject { { QStringLiteral("retryAfterSeconds"), 0 } } << QByteArray("7")
            << InviteErrorCode::SendThrottled << 7LL;
        // 09:32:00 GMT minus the clock's 09:30 gives 120 s.
        QTest::newRow("429 header date") << 429 << none << QByteArray("Mon, 02 Mar 2026 09:32:00 GMT")
                                         << InviteErrorCode::SendThrottled << 120LL;
        // A date 30 minutes in the past gives no retry time rather than a negative one.
        QTest::newRow("429 date in the past") << 429 << none << QByteArray("Mon, 02 Mar 2026 09:00:00 GMT")
                                              << InviteErrorCode::SendThrottled << 0LL;
        QTest::newRow("429 nothing") << 429 << none << QByteArray() << InviteErrorCode::SendThrottled << 0LL;
        QTest::newRow("500 with a word")
            << 500 << QJsonObject { { QStringLiteral("error"), QStringLiteral("boom") } } << QByteArray()
            << InviteErrorCode::Unknown << 0LL;
    }
    void classifiesSendFailures()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QByteArray, retryAfter);
        QFETCH(InviteErrorCode, expected);
        QFETCH(qint64, retry);
        // The header is added only when non-empty, so empty rows test a missing header.
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!retryAfter.isEmpty())
            headers << qMakePair(QByteArray("retry-after"), retryAfter);
        const ClassifiedInviteError got = classifySendError(
            std::make_exception_ptr(backend::FunctionsHttpError(status, headers, body)), clock_.now());
        QCOMPARE(got.code, expected);
        QCOMPARE(got.retrySeconds.value_or(0), retry);
    }

    void parsesRetryAfter_data()
    {
        QTest::addColumn<QByteArray>("value");
        // Compared through value_or(-1), so -1 means the value was rejected.
        QTest::addColumn<qint64>("expected"); // -1: none
        QTest::newRow("seconds") << QByteArray("90") << 90LL;
        // Surrounding spaces are ignored and 1.2 rounds up to 2.
        QTest::newRow("fraction rounds up") << QByteArray(" 1.2 ") << 2LL;
        QTest::newRow("zero") << QByteArray("0") << -1LL;
        QTest::newRow("negative") << QByteArray("-5") << -1LL;
        // 10:30:00 GMT minus the clock's 09:30 gives 3600 s.
        QTest::newRow("http date") << QByteArray("Mon, 02 Mar 2026 10:30:00 GMT") << 3600LL;
        QTest::newRow("garbage") << QByteArray("soon") << -1LL;
        QTest::newRow("empty") << QByteArray() << -1LL;
    }
    void parsesRetryAfter()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expected);
        QCOMPARE(parseRetryAfter(value, clock_.now()).value_or(-1), expected);
    }

    void wordsEachCode_data()
    {
        QTest::addColumn<InviteErrorCode>("code");
        QTest::addColumn<qint64>("retry");
        QTest::addColumn<QString>("text");
        QTest::newRow("throttled") << InviteErrorCode::SendThrottled << 0LL
                                   << "This invite was emailed very recently. Try again in a few minutes.";
        // 90 s rounds up to 2 min.
        QTest::newRow("throttled 90 s") << InviteErrorCode::SendThrottled << 90LL
                                        << "This invite was emailed very recently. Try again in 2 min.";
        // Without a retry time the wording falls back to the fixed 24-hour rule.
        QTest::newRow("too soon") << InviteErrorCode::ResendTooSoon << 0LL
                                  << "You can only resend once every 24 hours.";
        // 4 h 1 s rounds up to 5 h.
        QTest::newRow("too soon 5 h")
            << InviteErrorCode::ResendTooSoon << 4LL * 3600 + 1 << "You can resend again in 5 h.";
        // InvalidServiceType has no wording of its own and gets the generic message.
        QTest::newRow("service type")
            << InviteErrorCode::InvalidServiceType << 0LL << "Something went wrong. Please try again.";
        QTest::newRow("network") << InviteErrorCode::Network << 0LL
                                 << "No connection. Invites are sent online only, and nothing is queued.";
        QTest::newRow("session") << InviteErrorCode::NotAuthenticated << 0LL
                                 << "Your session expired. Sign in again.";
    }
    void wordsEachCode()
    {
        QFETCH(InviteErrorCode, code);
        QFETCH(qint64, retry);
        QFETCH(QString, text);
        // A zero retry is passed as no value, the form the store uses when no time was found.
        QCOMPARE(inviteErrorMessage(code, retry > 0 ? std::optional<qint64>(retry) : std::nullopt).text(),
                 text);
    }

    void readsOnlyWellShapedRows_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("accepted");
        const QJsonObject good =
            row(QStringLiteral("i"), QStringLiteral("a@b.c"), QStringLiteral("2026-03-01T10:00:00+00:00"),
                QStringLiteral("2026-03-15T10:00:00.5+00:00"));
        QTest::newRow("good") << good << true;
        QJsonObject sent = good;
        sent[QStringLiteral("sent_at")] = QStringLiteral("2026-03-01T11:00:00.654321+00:00");
        QTest::newRow("sent") << sent << true;
        QJsonObject training = good;
        training[QStringLiteral("service_type")] = QStringLiteral("training");
        QTest::newRow("training") << training << true;
        QJsonObject gym = good;
        gym[QStringLiteral("service_type")] = QStringLiteral("gym");
        // Only nutrition and training pass; any other service type drops the row.
        QTest::newRow("other service") << gym << false;
        QJsonObject countText = good;
        countText[QStringLiteral("send_count")] = QStringLiteral("1");
        // send_count must be a JSON number and sent_at a string or null; a wrong type drops the
        // row instead of being converted.
        QTest::newRow("count as text") << countText << false;
        QJsonObject sentNumber = good;
        sentNumber[QStringLiteral("sent_at")] = 5;
        QTest::newRow("sent as number") << sentNumber << false;
        QJsonObject noId = good;
        noId.remove(QStringLiteral("id"));
        QTest::newRow("no id") << noId << false;
    }
    void readsOnlyWellShapedRows()
    {
        QFETCH(QJsonObject, row);
        QFETCH(bool, accepted);
        QCOMPARE(parseOpenInvite(row).has_value(), accepted);
    }

    // --- the row ----------------------------------------------------------------------------

    void evaluatesRows_data()
    {
        QTest::addColumn<qint64>("sentSecondsAgo"); // -1: never e-mailed
        QTest::addColumn<int>("sendCount");
        QTest::addColumn<qint64>("expiresIn"); // seconds from now
        // Stored cooldown is an absolute end in ms, written by the store after a throttled answer.
        QTest::addColumn<qint64>("storedCooldown"); // seconds from now; 0: none
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("hasLink");
        QTest::addColumn<InviteRowState>("state");
        QTest::addColumn<InviteBlock>("copy");
        QTest::addColumn<InviteBlock>("send");
        QTest::addColumn<InviteBlock>("renew");
        QTest::addColumn<QString>("hint");

        using S = InviteRowState;
        using B = InviteBlock;
        QTest::newRow("fresh") << -1LL << 0 << 1000LL << 0LL << true << false << false << S::Ready << B::None
                               << B::None << B::None << "";
        // An e-mail blocks sending for 300 s: sent 299 s ago leaves 1 s, while copy and renew stay
        // open.
        QTest::newRow("299 s after an e-mail")
            << 299LL << 1 << 1000LL << 0LL << true << false << true << S::Cooldown << B::None << B::Cooldown
            << B::None << "Available in 1 s";
        // At exactly 300 s the cooldown is over.
        QTest::newRow("300 s after an e-mail") << 300LL << 1 << 1000LL << 0LL << true << false << true
                                               << S::Ready << B::None << B::None << B::None << "";
        // Sent 10 s ago ends the e-mail cooldown in 290 s, but the stored end 3000 s away is later
        // and wins: 50 min.
        QTest::newRow("stored cooldown later")
            << 10LL << 1 << 10000LL << 3000LL << true << false << true << S::Cooldown << B::None
            << B::Cooldown << B::None << "Available in 50 min";
        // A fifth e-mail blocks sending for good, however long ago it went; copying the link is
        // still offered.
        QTest::newRow("fifth e-mail sent")
            << 4000LL << 5 << 1000LL << 0LL << true << false << true << S::Limit << B::None << B::Limit
            << B::None << "This invite reached its email limit. Share the link instead.";
        QTest::newRow("limit beats cooldown")
            << 10LL << 5 << 1000LL << 0LL << true << false << false << S::Limit << B::None << B::Limit
            << B::None << "This invite reached its email limit. Share the link instead.";
        // A link already held can be copied offline; sending and renewing need the server.
        QTest::newRow("offline with a link")
            << -1LL << 0 << 1000LL << 0LL << false << false << true << S::Ready << B::None << B::Offline
            << B::Offline << "Reconnect to send. Nothing is queued.";
        QTest::newRow("offline without a link")
            << -1LL << 0 << 1000LL << 0LL << false << false << false << S::Ready << B::Offline << B::Offline
            << B::Offline << "Reconnect to send. Nothing is queued.";
        // Offline outranks the cooldown in the blocks and hint, while state still reports
        // Cooldown.
        QTest::newRow("offline in cooldown")
            << 10LL << 1 << 1000LL << 0LL << false << false << true << S::Cooldown << B::None << B::Offline
            << B::Offline << "Reconnect to send. Nothing is queued.";
        // expiresIn 0 means expiry equals now, which already counts as expired; renewing is the
        // one action left.
        QTest::newRow("expired at now")
            << -1LL << 0 << 0LL << 0LL << true << false << true << S::Expired << B::Expired << B::Expired
            << B::None << "This invite expired. Create a new link to invite them again.";
        QTest::newRow("expired offline")
            << -1LL << 0 << -5LL << 0LL << false << false << true << S::Expired << B::Expired << B::Expired
            << B::Offline << "This invite expired. Create a new link to invite them again.";
        // A busy row blocks all three actions and shows no hint, even when it is also expired and
        // offline.
        QTest::newRow("busy says nothing") << 10LL << 1 << -5LL << 0LL << false << true << true << S::Expired
                                           << B::Busy << B::Busy << B::Busy << "";
    }
    void evaluatesRows()
    {
        QFETCH(qint64, sentSecondsAgo);
        QFETCH(int, sendCount);
        QFETCH(qint64, expiresIn);
        QFETCH(qint64, storedCooldown);
        QFETCH(bool, online);
        QFETCH(bool, busy);
        QFETCH(bool, hasLink);
        const QDateTime now = clock_.now();
        InviteRowInput input;
        if (sentSecondsAgo >= 0)
            input.sentAt = now.addSecs(-sentSecondsAgo);
        input.sendCount = sendCount;
        input.expiresAt = now.addSecs(expiresIn);
        if (storedCooldown > 0)
            input.cooldownUntilMs = now.toMSecsSinceEpoch() + storedCooldown * 1000;
        input.nowMs = now.toMSecsSinceEpoch();
        input.online = online;
        input.busy = busy;
        input.hasLink = hasLink;
        // inviteRowView is a pure function of the input, so no store is needed here.
        const InviteRowView view = inviteRowView(input);
        QTEST(view.state, "state");
        QTEST(view.copy, "copy");
        QTEST(view.send, "send");
        QTEST(view.renew, "renew");
        QTEST(view.hint.text(), "hint");
    }

    // --- merge ------------------------------------------------------------------------------

    void mergesLoadsWithLocalChanges_data()
    {
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<QStringList>("local");
        // Touch and removal stamps are compared with the load's start stamp 10: before is 9, after
        // 11, removals 12.
        QTest::addColumn<QStringList>("touchedAfter"); // stamped after the load started
        QTest::addColumn<QStringList>("removedAfter");
        QTest::addColumn<QStringList>("touchedBefore");
        QTest::addColumn<QStringList>("expected");
        // c was touched before the load began, so the loaded list replaces it.
        QTest::newRow("plain load") << ids("b,a") << ids("c") << ids("") << ids("") << ids("c") << ids("b,a");
        // n was touched after the start and is not in the answer, so it is an invite created
        // meanwhile and goes in front.
        QTest::newRow("created during the load stays in front")
            << ids("b,a") << ids("n,b,a") << ids("n") << ids("") << ids("") << ids("n,b,a");
        // b was removed after the start, so its stale copy in the answer is dropped.
        QTest::newRow("deleted during the load stays away")
            << ids("b,a") << ids("a") << ids("") << ids("b") << ids("") << ids("a");
        // A replaced link is a removal of old and a creation of new in one, both after the start.
        QTest::newRow("replaced during the load")
            << ids("old,a") << ids("new,a") << ids("new") << ids("old") << ids("") << ids("new,a");
        // Order comes from the loaded list even for a row touched locally; only its content is
        // local.
        QTest::newRow("touched and loaded keeps its place")
            << ids("b,a") << ids("a,b") << ids("a") << ids("") << ids("") << ids("b,a");
    }
    void mergesLoadsWithLocalChanges()
    {
        QFETCH(QStringList, loaded);
        QFETCH(QStringList, local);
        QFETCH(QStringList, touchedAfter);
        QFETCH(QStringList, removedAfter);
        QFETCH(QStringList, touchedBefore);
        QList<OpenInvite> loadedRows, localRows;
        for (const QString &id : loaded)
            loadedRows << invite(id, QStringLiteral("server@example.test"));
        for (const QString &id : local)
            localRows << invite(id, QStringLiteral("local@example.test"));
        QHash<QString, quint64> touched, removed;
        const quint64 start = 10;
        for (const QString &id : touchedBefore)
            touched.insert(id, start - 1);
        for (const QString &id : touchedAfter)
            touched.insert(id, start + 1);
        for (const QString &id : removedAfter)
            removed.insert(id, start + 2);
        const QList<OpenInvite> merged = mergeOpenInvites(loadedRows, localRows, start, touched, removed);
        QTEST(idsOf(merged), "expected");
        // A loaded invite touched locally after the start shows the local version.
        for (const OpenInvite &i : merged) {
            const bool local = touchedAfter.contains(i.id) && localRows.contains(i);
            QCOMPARE(i.email,
                     local ? QStringLiteral("local@example.test") : QStringLiteral("server@example.test"));
        }
    }

    // --- the store against the fake server --------------------------------------------------

    void loadsAndDropsMalformedRows()
    {
        QJsonArray rows = listed_;
        // A row with only a numeric id is dropped while the well-shaped rows load.
        rows.append(QJsonObject { { QStringLiteral("id"), 7 } });
        network_->on("GET", kList, FakeResponse::json(200, rows));
        runTask(store_->loadOpenInvites());
        QCOMPARE(idsOf(store_->state().openInvites), (ids("i2,i1")));
        QVERIFY(!store_->state().loadFailed);
        const test::FakeRequest sent = network_->requestsTo("GET", kList).value(0);
        // The request asks only for unclaimed invites, newest first.
        QCOMPARE(sent.query(QStringLiteral("claimed_at")), QStringLiteral("is.null"));
        QCOMPARE(sent.query(QStringLiteral("order")), QStringLiteral("created_at.desc"));
        QCOMPARE(store_->invite(QStringLiteral("i1"))->sendCount, 2);
    }

    void createDuringLoadStaysInFront()
    {
        // The list answer is held until releaseHeld, so the load is still running when the create
        // completes.
        network_->on("GET", kList, FakeResponse::json(200, listed_).heldBack());
        network_->on("POST", kRpc + QStringLiteral("create_professional_invite"),
                     FakeResponse::json(200, linkAnswer(u"n"_s)));
        bool loaded = false;
        // The task is kept in running so it stays alive after the caller moves on; done flips only
        // when the load has finished.
        auto load = [](InviteStore &s, bool &done) -> QCoro::Task<void> {
            co_await s.loadOpenInvites();
            done = true;
        };
        auto running = load(*store_, loaded);
        QVERIFY(store_->state().isLoading);
        const InviteResult<InviteLink> created =
            runTask(store_->createInvite(QStringLiteral("  New@Example.TEST ")));
        QVERIFY(created.ok);
        QCOMPARE(network_->requestsTo("POST", kRpc + QStringLiteral("create_professional_invite"))
                     .value(0)
                     .jsonObject(),
                 (QJsonObject { { QStringLiteral("p_email"), QStringLiteral("new@example.test") },
                                { QStringLiteral("p_service_type"), QStringLiteral("nutrition") } }));
        network_->releaseHeld();
        // QTRY_VERIFY spins the event loop until the released answer has been merged.
        QTRY_VERIFY(loaded);
        // The held answer lacks n, yet n stays first because it was created after the load began.
        QCOMPARE(idsOf(store_->state().openInvites), (ids("n,i2,i1")));
        QCOMPARE(store_->invite(QStringLiteral("n"))->email, QStringLiteral("new@example.test"));
        // The URL from the create answer is kept as the invite's link.
        QCOMPARE(store_->link(QStringLiteral("n")).value_or(QString()),
                 QStringLiteral("https://menvo.test/invite/tok-n"));
        QVERIFY(!store_->state().isLoading);
    }

    void deleteDuringLoadStaysDeleted()
    {
        // A first, unheld load fills the list so the later delete has a row to act on.
        network_->on("GET", kList, FakeResponse::json(200, listed_));
        runTask(store_->loadOpenInvites());
        network_->on("GET", kList, FakeResponse::json(200, listed_).heldBack());
        network_->on(
            "POST", kRpc + QStringLiteral("delete_professional_invite"),
            FakeResponse::json(
                200, QJsonArray { QJsonObject { { QStringLiteral("invite_id"), QStringLiteral("i2") } } }));
        bool loaded = false;
        auto load = [](InviteStore &s, bool &done) -> QCoro::Task<void> {
            co_await s.loadOpenInvites();
            done = true;
        };
        auto running = load(*store_, loaded);
        // The delete answers at once while the reload is still held, so the reload's answer still
        // lists i2.
        QVERIFY(runTask(store_->deleteInvite(QStringLiteral("i2"))).ok);
        network_->releaseHeld();
        QTRY_VERIFY(loaded);
        QCOMPARE(idsOf(store_->state().openInvites), (ids("i1")));
    }

    void replacedLinkDuringLoad()
    {
        network_->on("GET", kList, FakeResponse::json(200, listed_));
        runTask(store_->loadOpenInvites());
        network_->on("GET", kList, FakeResponse::json(200, listed_).heldBack());
        network_->on("POST", kRpc + QStringLiteral("create_professional_invite"),
                     FakeResponse::json(200, linkAnswer(u"i9"_s)));
        bool loaded = false;
        auto load = [](InviteStore &s, bool &done) -> QCoro::Task<void> {
            co_await s.loadOpenInvites();
            done = true;
        };
        auto running = load(*store_, loaded);
        // Getting a link for i2 is answered by the create RPC with i9, so i9 replaces i2 in front
        // and i2 loses its link.
        const InviteResult<InviteLink> link =
            runTask(store_->getLink(QStringLiteral("i2"), QStringLiteral("two@example.test")));
        QVERIFY(link.ok);
        QCOMPARE(idsOf(store_->state().openInvites).first(), QStringLiteral("i9"));
        QVERIFY(!store_->link(QStringLiteral("i2")));
        network_->releaseHeld();
        QTRY_VERIFY(loaded);
        // The held answer still lists i2, yet the replacement stands.
        QCOMPARE(idsOf(store_->state().openInvites), (ids("i9,i1")));
    }

    void latestLoadWins()
    {
        // The first load's answer is held; re-registering the path below answers only later
        // requests.
        network_->on("GET", kList, FakeResponse::json(200, listed_).heldBack());
        int finished = 0;
        auto load = [](InviteStore &s, int &done) -> QCoro::Task<void> {
            co_await s.loadOpenInvites();
            ++done;
        };
        auto first = load(*store_, finished);
        network_->on("GET", kList, FakeResponse::json(200, QJsonArray { listed_.at(1) }));
        auto second = load(*store_, finished);
        // The second load, answered at once with i1 only, finishes first.
        QTRY_COMPARE(finished, 1); // the newer answers first
        network_->releaseHeld();
        QTRY_COMPARE(finished, 2);
        // The first load's late answer with both rows is not applied because a newer load started
        // after it.
        QCOMPARE(idsOf(store_->state().openInvites), (ids("i1")));
    }

    void busyInviteIsRefusedLocally()
    {
        network_->on(
            "POST", kSend,
            FakeResponse::json(200, QJsonObject { { QStringLiteral("delivery"), QStringLiteral("resend") } })
                .heldBack());
        // The held send keeps i1 busy until released.
        auto first = store_->sendEmail(QStringLiteral("i1"));
        QTRY_COMPARE(network_->count("POST", kSend), 1);
        QVERIFY(store_->isBusy(QStringLiteral("i1")));
        // A second send on the busy invite fails as Unknown without a second request, as the
        // unchanged count shows.
        const InviteResult<EmailDelivery> second = runTask(store_->sendEmail(QStringLiteral("i1")));
        QVERIFY(!second.ok);
        QCOMPARE(second.code, InviteErrorCode::Unknown);
        QCOMPARE(network_->count("POST", kSend), 1);
        network_->releaseHeld();
        runTask(std::move(first));
        // Busy clears once the first send finishes.
        QVERIFY(!store_->isBusy(QStringLiteral("i1")));
    }

    void resetMakesLateAnswersHarmless()
    {
        network_->on("POST", kRpc + QStringLiteral("create_professional_invite"),
                     FakeResponse::json(200, linkAnswer(u"n"_s)).heldBack());
        network_->on(
            "POST", kSend,
            FakeResponse::json(200, QJsonObject { { QStringLiteral("delivery"), QStringLiteral("resend") } })
                .heldBack());
        auto create = store_->createInvite(QStringLiteral("n@example.test"));
        auto send = store_->sendEmail(QStringLiteral("i1"));
        // Both requests must be out before reset, so their answers arrive after it.
        QTRY_COMPARE(network_->requests().size(), 2);
        store_->reset();
        // The spy starts after reset, so it counts only changes caused by the late answers.
        QSignalSpy changed(store_.get(), &InviteStore::changed);
        network_->releaseHeld();
        // The late operations still report success to their callers, but the emptied state stays
        // empty.
        QVERIFY(runTask(std::move(create)).ok);
        QVERIFY(runTask(std::move(send)).ok);
        QCOMPARE(changed.count(), 0);
        QVERIFY(store_->state().openInvites.isEmpty());
        QVERIFY(store_->state().busy.isEmpty());
        QVERIFY(store_->state().cooldownUntil.isEmpty());
        QVERIFY(store_->state().links.isEmpty());
    }

    void offlineSendsNothing()
    {
        // Offline is checked before any request: both calls fail and the network log stays empty.
        connectivity_.online = false;
        const InviteResult<InviteLink> created =
            runTask(store_->createInvite(QStringLiteral("a@example.test")));
        runTask(store_->loadOpenInvites());
        QCOMPARE(created.code, InviteErrorCode::Network);
        // A network failure sets no cooldown, so the user may retry at once.
        QVERIFY(!created.cooldownUntilMs);
        QVERIFY(store_->state().loadFailed);
        QVERIFY(network_->requests().isEmpty());
    }

    void connectionFailureIsNetwork()
    {
        network_->on("POST", kRpc + QStringLiteral("resend_invitation"),
                     FakeResponse::failure(QNetworkReply::HostNotFoundError));
        const InviteResult<RelationReminder> result = runTask(store_->resendRelation(QStringLiteral("r1")));
        QCOMPARE(result.code, InviteErrorCode::Network);
        // Nothing is recorded for r1 on a connection failure.
        QVERIFY(!store_->cooldownUntil(QStringLiteral("r1")));
    }

    void throttledSendBlocksForTheRetryTime()
    {
        network_->on("GET", kList, FakeResponse::json(200, listed_));
        runTask(store_->loadOpenInvites());
        network_->on("POST", kSend,
                     FakeResponse::raw(429, R"({"error":"SEND_THROTTLED"})",
                                       { { "Content-Type", "application/json" }, { "Retry-After", "90" } }));
        const InviteResult<EmailDelivery> result = runTask(store_->sendEmail(QStringLiteral("i2")));
        QCOMPARE(result.code, InviteErrorCode::SendThrottled);
        QCOMPARE(result.message.text(),
                 QStringLiteral("This invite was emailed very recently. Try again in 2 min."));
        // The Retry-After of 90 s becomes a cooldown ending 90000 ms after now.
        QCOMPARE(store_->cooldownUntil(QStringLiteral("i2")).value_or(0), clock_.nowMs() + 90000);
        const OpenInvite i2 = *store_->invite(QStringLiteral("i2"));
        QCOMPARE(store_->rowView(i2).send, InviteBlock::Cooldown);
        clock_.advanceSeconds(90);
        // At exactly the stored end the cooldown is over.
        QCOMPARE(store_->rowView(i2).send, InviteBlock::None);
    }

    void sendEmailOutcomes_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("sendCount");
        QTest::addColumn<qint64>("cooldown");
        // A resend counts one e-mail and starts the 300 s cooldown; the masked recipient appears
        // in the message.
        QTest::newRow("resend masked") << "es"
                                       << QJsonObject { { u"delivery"_s, u"resend"_s },
                                                        { u"recipientMasked"_s, u"t***@example.test"_s } }
                                       << true << "es"
                                       << "Invite emailed to t***@example.test." << 1 << 300LL;
        // "it-IT" is sent as locale "it".
        QTest::newRow("resend plain")
            << "it-IT" << QJsonObject { { u"delivery"_s, u"resend"_s } } << true << "it"
            << "Invite emailed." << 1 << 300LL;
        // A dry run sends locale "" for "fr", counts nothing, sets no cooldown and keeps the
        // returned URL as the link.
        QTest::newRow("dry run")
            << "fr"
            << QJsonObject { { u"delivery"_s, u"dry-run"_s }, { u"url"_s, u"https://menvo.test/invite/x"_s } }
            << true << ""
            << "Email sending isn't turned on yet, so nothing was sent. Copy the link and share it yourself."
            << 0 << 0LL;
        // An unknown delivery fails with the generic message and changes nothing.
        QTest::newRow("other delivery")
            << "en" << QJsonObject { { u"delivery"_s, u"pigeon"_s } } << false << "en"
            << "Something went wrong. Please try again." << 0 << 0LL;
    }
    void sendEmailOutcomes()
    {
        QFETCH(QString, language);
        QFETCH(QJsonObject, answer);
        QFETCH(bool, ok);
        QFETCH(int, sendCount);
        QFETCH(qint64, cooldown);
        // Rebuilt with a language provider, the fourth service, from which the request's locale is
        // taken.
        store_ = std::make_unique<InviteStore>(
            InviteStore::Services { *client_, clock_, connectivity_, [language] { return language; } });
        network_->on("GET", kList, FakeResponse::json(200, listed_));
        runTask(store_->loadOpenInvites());
        network_->on("POST", kSend, FakeResponse::json(200, answer));
        const InviteResult<EmailDelivery> result = runTask(store_->sendEmail(QStringLiteral("i2")));
        QCOMPARE(result.ok, ok);
        QTEST(result.message.text(), "text");
        const QJsonObject body = network_->requestsTo("POST", kSend).value(0).jsonObject();
        QCOMPARE(body.value(QStringLiteral("inviteId")).toString(), QStringLiteral("i2"));
        QTEST(body.value(QStringLiteral("locale")).toString(), "locale");
        const OpenInvite i2 = *store_->invite(QStringLiteral("i2"));
        QCOMPARE(i2.sendCount, sendCount);
        QCOMPARE(i2.sentAt.has_value(), sendCount > 0);
        // value_or(now) makes a missing cooldown compare as now plus 0 s.
        QCOMPARE(store_->cooldownUntil(QStringLiteral("i2")).value_or(clock_.nowMs()),
                 clock_.nowMs() + cooldown * 1000);
        if (answer.contains(QStringLiteral("url")))
            QCOMPARE(store_->link(QStringLiteral("i2")).value_or(QString()),
                     answer.value(QStringLiteral("url")).toString());
    }

    void updateEmailResetsHistoryOrDropsAGoneInvite_data()
    {
        QTest::addColumn<bool>("gone");
        QTest::newRow("updated") << false;
        QTest::newRow("already used") << true;
    }
    void updateEmailResetsHistoryOrDropsAGoneInvite()
    {
        QFETCH(bool, gone);
        network_->on("GET", kList, FakeResponse::json(200, listed_));
        runTask(store_->loadOpenInvites());
        // gone answers P0001 INVITE_ALREADY_USED, else a new link for i1 expiring 2026-03-16
        // 09:30.
        network_->on(
            "POST", kRpc + QStringLiteral("update_professional_invite_email"),
            gone ? FakeResponse::json(
                400, QJsonObject { { u"code"_s, u"P0001"_s }, { u"message"_s, u"INVITE_ALREADY_USED"_s } })
                 : FakeResponse::json(
                     200, linkAnswer(QStringLiteral("i1"), QStringLiteral("2026-03-16T09:30:00+00:00"))));
        const InviteResult<InviteLink> result =
            runTask(store_->updateInviteEmail(QStringLiteral("i1"), QStringLiteral(" Fixed@Example.test")));
        QCOMPARE(result.ok, !gone);
        QCOMPARE(network_->requestsTo("POST", kRpc + QStringLiteral("update_professional_invite_email"))
                     .value(0)
                     .jsonObject()
                     .value(QStringLiteral("p_email"))
                     .toString(),
                 QStringLiteral("fixed@example.test"));
        const std::optional<OpenInvite> i1 = store_->invite(QStringLiteral("i1"));
        // An invite already used is dropped locally, not kept with an error.
        QCOMPARE(i1.has_value(), !gone);
        if (gone) {
            QCOMPARE(result.message.text(), QStringLiteral("This invite was already used."));
            return;
        }
        QCOMPARE(i1->email, QStringLiteral("fixed@example.test"));
        // A changed address starts a fresh send history: no count, no sent time, and the expiry
        // from the answer.
        QCOMPARE(i1->sendCount, 0);
        QVERIFY(!i1->sentAt);
        QCOMPARE(i1->expiresAt, QDateTime(QDate(2026, 3, 16), QTime(9, 30), QTimeZone::utc()));
    }

    void resendRelationKeepsItsCooldown()
    {
        network_->on("POST", kRpc + QStringLiteral("resend_invitation"),
                     FakeResponse::json(
                         200,
                         QJsonArray { QJsonObject { { u"relation_id"_s, u"r1"_s },
                                                    { u"invited_at"_s, u"2026-03-02T09:00:00+00:00"_s } } }));
        const InviteResult<RelationReminder> result = runTask(store_->resendRelation(QStringLiteral("r1")));
        QVERIFY(result.ok);
        QCOMPARE(result.message.text(), QStringLiteral("Reminder sent."));
        QCOMPARE(result.data.invitedAt, QStringLiteral("2026-03-02T09:00:00+00:00"));
        // The cooldown is 24 h from the server's invited_at (09:00), not from the clock's 09:30:
        // 2026-03-03 09:00.
        const qint64 expected =
            QDateTime(QDate(2026, 3, 3), QTime(9, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        QCOMPARE(store_->cooldownUntil(QStringLiteral("r1")).value_or(0), expected);
    }
};

QTEST_GUILESS_MAIN(InviteStoreTest)
#include "tst_invite_store.moc"
