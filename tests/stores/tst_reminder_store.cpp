// Reminders without a backend: which reason a triage row is reminded with, what the button shows
// at an instant, how the server's next-allowed instant is read and bounded, and the store against
// a fake server whose answers can be held back (one press one call, sign-out, P0429, offline).

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "stores/reminder_store.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/fake_network.h"
#include "support/run_task.h"

#include <QJsonObject>
#include <QTest>

using namespace menvo;
using namespace menvo::stores;
using test::FakeResponse;
using namespace Qt::StringLiterals;

// Registers ReminderButton so QTest data rows and QFETCH can carry it.
Q_DECLARE_METATYPE(menvo::stores::ReminderButton)

namespace {

// The RPC path the store posts to; Rig::calls counts the POSTs made to it.
const QString kRemind = u"/rest/v1/rpc/send_patient_reminder"_s;
// The fixed instant the fake clock starts at; every relative time below is measured from it.
const QDateTime kNow(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc());
// One hour in milliseconds, the unit of the instants and waits below.
constexpr qint64 kHour = 3600 * 1000;

// ISO text with milliseconds for kNow shifted by `hours`; fractions are truncated to whole
// milliseconds.
QString inHours(double hours)
{
    return kNow.addMSecs(qint64(hours * kHour)).toString(Qt::ISODateWithMs);
}

// A 500 answer with code P0429. The store reads the next allowed instant from `details` (see
// tooEarlyTakesTheInstantOfTheDetails).
FakeResponse tooEarly(const QString &details)
{
    return FakeResponse::json(500,
                              QJsonObject { { u"code"_s, u"P0429"_s },
                                            { u"message"_s, u"reminder already sent"_s },
                                            { u"details"_s, details } });
}

// Wires a SupabaseClient to the fake network, an in-memory session storage and the fake clock, and
// builds the store from the client, clock and connectivity. The fakes and the client are declared
// before `store`, so they are constructed first and destroyed last.
struct Rig
{
    Rig()
        : client(backend::ClientOptions { QUrl(u"https://project.test"_s), u"anon-key"_s }, storage, clock,
                 &network),
          store({ client, clock, connectivity })
    {
        // All buttons and waits in a test are computed against kNow until the test moves the
        // clock.
        clock.set(kNow);
    }
    qsizetype calls() const { return network.count("POST", kRemind); }

    test::FakeClock clock;
    test::FakeConnectivity connectivity;
    test::FakeNetwork network;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    ReminderStore store;
};

} // namespace

class TstReminderStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reasonOfARow_data()
    {
        QTest::addColumn<QList<TriageReason>>("reasons");
        QTest::addColumn<QString>("reason");
        using K = ReasonKind;
        // No log outranks a stale measurement, so the reason is no_logs.
        QTest::newRow("no log and stale measurement")
            << QList<TriageReason> { { K::NoLog, 4 }, { K::StaleMeasurement, 40 } } << u"no_logs"_s;
        QTest::newRow("never logged") << QList<TriageReason> { { K::NeverLogged } } << u"no_logs"_s;
        // An ending plan outranks a never-taken measurement.
        QTest::newRow("plan ending before measurement")
            << QList<TriageReason> { { K::PlanEnding, 2 }, { K::NeverMeasured } } << u"plan_ending"_s;
        QTest::newRow("stale measurement")
            << QList<TriageReason> { { K::StaleMeasurement, 31 } } << u"measurement"_s;
        QTest::newRow("never measured")
            << QList<TriageReason> { { K::NoPlan }, { K::NeverMeasured } } << u"measurement"_s;
        // No plan, an ended plan or body fat going up each give no reason alone, so no reminder is
        // offered.
        QTest::newRow("no plan only") << QList<TriageReason> { { K::NoPlan } } << QString();
        QTest::newRow("plan ended only") << QList<TriageReason> { { K::PlanEnded, 1 } } << QString();
        QTest::newRow("body fat only") << QList<TriageReason> { { K::BodyFatUp, 0, 1.2 } } << QString();
    }
    void reasonOfARow()
    {
        QFETCH(QList<TriageReason>, reasons);
        QFETCH(QString, reason);
        // value_or turns "no reason" into an empty string for the comparison.
        QCOMPARE(reminderReason(reasons).value_or(QString()), reason);
    }

    void buttonAtAnInstant_data()
    {
        QTest::addColumn<qint64>("nextAllowed"); // ms after now; -1: never reminded
        QTest::addColumn<bool>("sending");
        QTest::addColumn<bool>("online");
        QTest::addColumn<ReminderButton>("button");
        QTest::newRow("never reminded") << qint64(-1) << false << true << ReminderButton {};
        // The second value is the wait in whole hours, rounded up: five hours shows 5.
        QTest::newRow("five hours left")
            << 5 * kHour << false << true << ReminderButton { true, 5, false, false };
        // Four hours and a minute still round up to 5.
        QTest::newRow("a minute over four hours")
            << 4 * kHour + 60000 << false << true << ReminderButton { true, 5, false, false };
        QTest::newRow("one ms left") << qint64(1) << false << true
                                     << ReminderButton { true, 1, false, false };
        // Once the instant is reached, the button is back to its default.
        QTest::newRow("just passed") << qint64(0) << false << true << ReminderButton {};
        QTest::newRow("sending") << qint64(-1) << true << true << ReminderButton { false, 0, false, false };
        QTest::newRow("offline") << qint64(-1) << false << false << ReminderButton { false, 0, false, true };
        // A pending wait takes precedence over being offline: the row is not marked offline.
        QTest::newRow("reminded while offline")
            << 2 * kHour << false << false << ReminderButton { true, 2, false, false };
    }
    void buttonAtAnInstant()
    {
        QFETCH(qint64, nextAllowed);
        QFETCH(bool, sending);
        QFETCH(bool, online);
        QFETCH(ReminderButton, button);
        const qint64 now = kNow.toMSecsSinceEpoch();
        // -1 in the row means the patient was never reminded, so there is no next allowed instant.
        const std::optional<qint64> next =
            nextAllowed < 0 ? std::nullopt : std::optional<qint64>(now + nextAllowed);
        QCOMPARE(reminderButton(next, now, sending, online), button);
    }

    void serverInstantIsBounded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("wait");
        QTest::addColumn<bool>("clamped");
        QTest::newRow("five hours, Z") << inHours(5) << 5 * kHour << false;
        // 12:30 at +02:00 is 10:30 UTC, one hour after kNow.
        QTest::newRow("offset form") << u"2026-03-02T12:30:00+02:00"_s << kHour << false;
        // A past instant is kept as is, giving a negative wait.
        QTest::newRow("in the past") << inHours(-3) << -3 * kHour << false;
        // Text that cannot be read, or no text at all, falls back to a wait of 24 hours.
        QTest::newRow("unreadable") << u"tomorrow"_s << 24 * kHour << false;
        QTest::newRow("empty") << QString() << 24 * kHour << false;
        // An instant far ahead is clamped to 48 hours, and the flag reports the clamping.
        QTest::newRow("years ahead") << u"2099-01-01T00:00:00Z"_s << 48 * kHour << true;
    }
    void serverInstantIsBounded()
    {
        QFETCH(QString, text);
        QFETCH(qint64, wait);
        QFETCH(bool, clamped);
        // Starts opposite to the expected value, so the comparison proves the function wrote the
        // flag.
        bool wasClamped = !clamped;
        QCOMPARE(nextAllowedFrom(text, kNow.toMSecsSinceEpoch(), &wasClamped) - kNow.toMSecsSinceEpoch(),
                 wait);
        QCOMPARE(wasClamped, clamped);
    }

    // Sent, then refused locally until the instant the server named, then available again.
    void remindedUntilTheServersInstant()
    {
        Rig rig;
        // The server's answer is a bare JSON string holding the instant 24 hours ahead.
        rig.network.on("POST", kRemind, FakeResponse::json(200, inHours(24)));
        const ReminderResult sent = test::runTask(rig.store.remind(u"pat"_s, u"no_logs"_s));
        QVERIFY(sent.ok());
        const QJsonObject args = rig.network.requestsTo("POST", kRemind).value(0).jsonObject();
        // The RPC receives exactly the patient id and the reason.
        QCOMPARE(args, (QJsonObject { { u"p_client_id"_s, u"pat"_s }, { u"p_reason"_s, u"no_logs"_s } }));
        QCOMPARE(rig.store.button(u"pat"_s), (ReminderButton { true, 24, false, false }));
        // The second press is refused locally: calls stays at 1.
        QCOMPARE(test::runTask(rig.store.remind(u"pat"_s, u"no_logs"_s)).kind, ReminderOutcome::RateLimited);
        QCOMPARE(rig.calls(), 1);
        QCOMPARE(rig.store.button(u"other"_s), ReminderButton {}); // per patient
        // At the named instant the button is available again and a new reminder reaches the
        // server.
        rig.clock.set(kNow.addMSecs(24 * kHour));
        QCOMPARE(rig.store.button(u"pat"_s), ReminderButton {});
        QVERIFY(test::runTask(rig.store.remind(u"pat"_s, u"no_logs"_s)).ok());
        QCOMPARE(rig.calls(), 2);
    }

    // An answer that names no readable instant still holds the button for a day.
    void anUnreadableAnswerWaitsADay()
    {
        Rig rig;
        // "later" is not an instant, so the wait falls back to 24 hours.
        rig.network.on("POST", kRemind, FakeResponse::json(200, u"later"_s));
        QVERIFY(test::runTask(rig.store.remind(u"pat"_s, u"no_logs"_s)).ok());
        QCOMPARE(rig.store.button(u"pat"_s), (ReminderButton { true, 24, false, false }));
    }

    void tooEarlyTakesTheInstantOfTheDetails_data()
    {
        QTest::addColumn<QString>("details");
        QTest::addColumn<qint64>("hours");
        QTest::newRow("readable") << inHours(5) << qint64(5);
        QTest::newRow("unreadable") << u"soon"_s << qint64(24);
        // A far-off instant is clamped to 48 hours, just as for a successful answer.
        QTest::newRow("far future") << u"3026-01-01T00:00:00Z"_s << qint64(48);
    }
    void tooEarlyTakesTheInstantOfTheDetails()
    {
        QFETCH(QString, details);
        QFETCH(qint64, hours);
        Rig rig;
        rig.network.on("POST", kRemind, tooEarly(details));
        QCOMPARE(test::runTask(rig.store.remind(u"pat"_s, u"measurement"_s)).kind,
                 ReminderOutcome::RateLimited);
        QCOMPARE(rig.store.button(u"pat"_s), (ReminderButton { true, hours, false, false }));
        // A refusal also clears the sending mark.
        QVERIFY(rig.store.state().sending.isEmpty());
    }

    // The mark is set before the call leaves, so a second press in the same turn sends nothing.
    void onePressOneReminder()
    {
        Rig rig;
        // heldBack keeps the answer until releaseHeld, so the first call stays in flight.
        rig.network.on("POST", kRemind, FakeResponse::json(200, inHours(24)).heldBack());
        // The task is started but not awaited yet; the sending mark must already be set.
        QCoro::Task<ReminderResult> first = rig.store.remind(u"pat"_s, u"no_logs"_s);
        QVERIFY(rig.store.state().sending.contains(u"pat"_s));
        QVERIFY(!rig.store.button(u"pat"_s).enabled);
        // A second press while the first is in flight returns Busy and sends nothing.
        QCOMPARE(test::runTask(rig.store.remind(u"pat"_s, u"no_logs"_s)).kind, ReminderOutcome::Busy);
        // Waits for the held request to reach the fake network before releasing it.
        QTRY_COMPARE(rig.calls(), 1);
        rig.network.releaseHeld();
        QVERIFY(test::runTask(std::move(first)).ok());
        QVERIFY(rig.store.state().sending.isEmpty());
        QCOMPARE(rig.calls(), 1);
    }

    // Sign-out while a reminder is on its way: the answer writes nothing, nothing stays sending.
    void resetDropsALateAnswer()
    {
        Rig rig;
        rig.network.on("POST", kRemind, FakeResponse::json(200, inHours(24)).heldBack());
        QCoro::Task<ReminderResult> running = rig.store.remind(u"pat"_s, u"no_logs"_s);
        QTRY_COMPARE(rig.calls(), 1);
        // Sign-out clears the sending marks at once, without waiting for the answer.
        rig.store.reset();
        QVERIFY(rig.store.state().sending.isEmpty());
        rig.network.releaseHeld();
        test::runTask(std::move(running));
        // The late answer does not set a next allowed instant.
        QVERIFY(rig.store.state().nextAllowedAt.isEmpty());
        QVERIFY(rig.store.state().sending.isEmpty());
        QCOMPARE(rig.store.button(u"pat"_s), ReminderButton {});
    }

    void failuresAreClassified()
    {
        Rig rig;
        // No answer at all, on a connection the system reports as there (or unknown): offline.
        rig.network.on("POST", kRemind, FakeResponse::failure(QNetworkReply::HostNotFoundError));
        QCOMPARE(test::runTask(rig.store.remind(u"pat"_s, u"no_logs"_s)).kind, ReminderOutcome::Offline);
        // Any other refusal is an error to show, and leaves the button available.
        rig.network.on(
            "POST", kRemind,
            FakeResponse::json(
                403, QJsonObject { { u"code"_s, u"42501"_s }, { u"message"_s, u"not your patient"_s } }));
        const ReminderResult refused = test::runTask(rig.store.remind(u"pat"_s, u"no_logs"_s));
        QCOMPARE(refused.kind, ReminderOutcome::Error);
        QVERIFY(refused.error);
        QCOMPARE(rig.store.button(u"pat"_s), ReminderButton {});
        // Known offline: nothing is sent.
        rig.connectivity.online = false;
        QCOMPARE(test::runTask(rig.store.remind(u"pat"_s, u"no_logs"_s)).kind, ReminderOutcome::Offline);
        QCOMPARE(rig.calls(), 2);
        QVERIFY(rig.store.state().sending.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstReminderStore)
#include "tst_reminder_store.moc"
