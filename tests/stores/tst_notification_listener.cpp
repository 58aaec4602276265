// NotificationListener end to end against the local backend: live notifications produced by a
// patient's phone (the simulator), backfills of what happened while no listener ran, the cursor,
// the read cap, and two nutritionists on one device.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "i18n/translator.h"
#include "stores/inbox_store.h"
#include "stores/notification_listener.h"
#include "stores/notifications.h"
#include "support/temp_database.h"
#include "support/test_backend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <qcoro/qcorofuture.h>

using namespace menvo;
using menvo::test::runTask;
using menvo::test::TestBackend;
using stores::InboxItem;
using stores::InboxStore;
using stores::NotificationListener;

namespace {

// Credentials of one backend user. `id` stays empty until `createAccount` fills it from the
// sign-up session.
struct Account
{
    QString id;
    QString email;
    QString password;
};

// Records what would have reached the desktop. Permission is granted unless a test says
// otherwise; asked for, it answers when the test's `answer` is ready.
class RecordingNotifier final : public stores::DesktopNotifier
{
public:
    // Answers with `granted`, which tests may set to false to make the listener ask for
    // permission.
    std::optional<bool> isPermissionGranted() override { return granted; }
    // Counts every ask, then suspends until the `answer` future held at the time of the call
    // yields a result. While a test keeps that promise unfinished, the request stays pending and
    // `asked` shows how many were started.
    QCoro::Task<QString> requestPermission() override
    {
        ++asked;
        QFuture<QString> waiting = answer;
        const QString result = co_await waiting;
        co_return result;
    }
    // Records the title and body in `shown` instead of displaying anything, so tests can compare
    // the exact pair.
    QCoro::Task<void> notify(QString title, QString body) override
    {
        shown.append({ title, body });
        co_return;
    }

    // Default true, so notifications are recorded without any permission request unless a test
    // sets this.
    std::optional<bool> granted = true;
    QFuture<QString> answer;
    // Number of `requestPermission` calls so far; the refused-permission test expects it to stop
    // at 1.
    int asked = 0;
    QList<QPair<QString, QString>> shown;
};

// A fresh account through the auth API, with its own client so the tested one stays signed out.
Account createAccount(const TestBackend &backend, const QString &role, const QString &name)
{
    // The storage and client are local, so the session from this sign-up never touches the client
    // under test.
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client(backend.clientOptions(), storage, host::SystemClock::instance());
    // The email and the password each come from a fresh UUID in Id128 form, so repeated runs
    // against the same backend never collide on an existing address.
    Account account { QString(),
                      QStringLiteral("inbox-%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128)),
                      QUuid::createUuid().toString(QUuid::Id128) };
    // Sent as sign-up data, so the role and full name reach the profile of the new account.
    const QJsonObject data { { QStringLiteral("role"), role }, { QStringLiteral("full_name"), name } };
    const std::optional<backend::Session> session =
        runTask(client.auth().signUp(account.email, account.password, data));
    // Throws rather than returning an account with an empty `id`, which later SQL would splice
    // into its queries.
    if (!session)
        throw std::runtime_error("sign-up answered no session");
    account.id = session->user.id;
    return account;
}

// `absoluteFilePath` leaves the "../.." unresolved. For a fixture at <root>/tests/support/x, the
// result is <root>/tests/support/../.., which the file system still resolves to <root>.
QString repositoryRoot()
{
    // The fixture script lives in <root>/tests/support.
    return QFileInfo(QStringLiteral(MENVO_BACKEND_FIXTURE)).dir().absoluteFilePath(QStringLiteral("../.."));
}

// Keeps the order of `entries`, so comparisons with it also check that the inbox is ordered as
// expected.
QStringList idsOf(const QList<InboxItem> &entries)
{
    QStringList ids;
    for (const InboxItem &e : entries)
        ids << e.id;
    return ids;
}

} // namespace

// Each test gets a fresh temporary database, session storage, client, inbox, notifier and listener
// built in `init`. The backend is shared across the whole test case.
class TestNotificationListener : public QObject
{
    Q_OBJECT

    std::optional<TestBackend> backend_;
    std::unique_ptr<test::TempDatabase> db_;
    std::unique_ptr<backend::MemorySessionStorage> storage_;
    std::unique_ptr<backend::SupabaseClient> client_;
    std::unique_ptr<InboxStore> inbox_;
    std::unique_ptr<RecordingNotifier> notifier_;
    std::unique_ptr<NotificationListener> listener_;

    // Dereferences the optional filled in `initTestCase`, so it must not be called before that
    // slot runs.
    const TestBackend &backend() const { return *backend_; }

    // A nutritionist who also wants to hear about every logged meal.
    Account nutritionist(const QString &name)
    {
        const Account account = createAccount(backend(), QStringLiteral("nutritionist"), name);
        // Replaces the whole `notification_prefs` value with an object holding only
        // `patient_logged_meal`, rather than merging into existing preferences.
        backend().sql(QStringLiteral("update public.profiles set notification_prefs = "
                                     "'{\"patient_logged_meal\": true}'::jsonb where id = '%1'")
                          .arg(account.id));
        return account;
    }
    void link(const Account &professional, const Account &patient)
    {
        // An active link with `accepted_at` set. The first test shows that this alone yields a
        // `patient_accepted_invite` notification for the professional.
        backend().sql(
            QStringLiteral("insert into public.professional_clients (professional_id, client_id, status, "
                           "accepted_at) values ('%1', '%2', 'active', now())")
                .arg(professional.id, patient.id));
    }
    // A notification row as the backend's producers write it, `minutesAgo` before now.
    QString insertNotification(const Account &to, const QString &type, const QString &patientName,
                               int minutesAgo)
    {
        // `arg(to.id, type, patientName)` fills %1 to %3, and the second `arg` fills the lowest
        // remaining marker, %4. The `section` call keeps only the first output line, which is the
        // returned id.
        return backend()
            .sql(QStringLiteral("insert into public.notifications (profile_id, type, data, created_at) "
                                "values ('%1', '%2', jsonb_build_object('patientName', '%3'), "
                                "now() - make_interval(mins => %4)) returning id")
                     .arg(to.id, type, patientName)
                     .arg(minutesAgo))
            .section(QLatin1Char('\n'), 0, 0);
    }
    void signIn(const Account &account)
    {
        // The returned value is ignored; a failed sign-in shows up later when `listen` times out
        // or the inbox stays empty.
        runTask(client_->auth().signInWithPassword(account.email, account.password));
    }
    // Starts listening for `account` and waits for the first backfill of that instance.
    bool listen(const Account &account)
    {
        // The spy exists before `start`, so a backfill that finishes quickly is still caught.
        // `wait` returns false after 15 s without the signal, which callers turn into a failure
        // through QVERIFY.
        QSignalSpy backfilled(listener_.get(), &NotificationListener::backfillFinished);
        listener_->start(account.id);
        return backfilled.wait(15000);
    }
    int inboxRows(const QString &userId)
    {
        // Counts the persisted rows for one user, as opposed to the in-memory `state()`, to check
        // what survives a reset or a user switch.
        return db_
            ->scalar(QStringLiteral("SELECT COUNT(*) FROM notification_inbox WHERE user_id = ?"), { userId })
            .toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // English is set once, so the rendered titles and bodies match the literal strings the
        // tests compare against.
        backend_ = TestBackend::fromFixture();
        i18n::Translator::instance().setLanguage(QStringLiteral("en"));
    }
    void init()
    {
        // A new temporary database per test keeps inbox rows and backfill cursors from leaking
        // between tests.
        db_ = std::make_unique<test::TempDatabase>();
        QVERIFY(db_->initialize());
        storage_ = std::make_unique<backend::MemorySessionStorage>();
        client_ = std::make_unique<backend::SupabaseClient>(backend().clientOptions(), *storage_,
                                                            host::SystemClock::instance());
        inbox_ = std::make_unique<InboxStore>(db_->local(), host::SystemClock::instance());
        notifier_ = std::make_unique<RecordingNotifier>();
        // The listener holds the client, inbox and notifier it is given, so those must outlive it.
        listener_ = std::make_unique<NotificationListener>(*client_, *inbox_, *notifier_,
                                                           host::SystemClock::instance());
    }
    void cleanup()
    {
        // Teardown runs in reverse construction order, so the listener goes before the objects it
        // uses.
        listener_.reset();
        notifier_.reset();
        inbox_.reset();
        client_.reset();
        storage_.reset();
        db_.reset();
    }

    void aLoggedMealReachesTheInboxAndTheDesktop()
    {
        const Account nut = nutritionist(QStringLiteral("Nora Live"));
        const QString patientName = QStringLiteral("<b>Pia</b> & Co");
        const Account patient = createAccount(backend(), QStringLiteral("client"), patientName);
        link(nut, patient); // announces the accepted invitation before anyone listens
        signIn(nut);
        QVERIFY(listen(nut));
        // The accepted invitation came by backfill: into the inbox, not onto the desktop.
        QCOMPARE(inbox_->state().entries.size(), 1);
        QCOMPARE(inbox_->state().entries.first().type, QStringLiteral("patient_accepted_invite"));
        QVERIFY(notifier_->shown.isEmpty());

        // Runs the patient simulator under node, pointed at the same backend through environment
        // variables. It logs a lunch of 640 as the patient.
        QProcess phone;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MENVO_SUPABASE_URL"), backend().url().toString());
        env.insert(QStringLiteral("MENVO_SUPABASE_ANON_KEY"), backend().anonKey());
        phone.setProcessEnvironment(env);
        phone.start(QStringLiteral("node"),
                    { repositoryRoot() + QStringLiteral("/backend/tools/patient.mjs"), QStringLiteral("meal"),
                      patient.email, patient.password, QStringLiteral("lunch"), QStringLiteral("640") });
        // Waits up to 60 s for the script. On a non-zero exit, its stderr becomes the failure
        // message.
        QVERIFY(phone.waitForFinished(60000));
        QVERIFY2(phone.exitCode() == 0, phone.readAllStandardError().constData());
        // Started only after the script exits, so the 2 s bound below measures from the logged
        // meal to its arrival.
        QElapsedTimer sinceLogged;
        sinceLogged.start();

        // The name passes through unescaped. The body is plain text, so markup characters stay
        // literal.
        const QString body = QStringLiteral("<b>Pia</b> & Co logged lunch");
        QTRY_COMPARE_WITH_TIMEOUT(notifier_->shown.size(), 1, 2000);
        // Two entries: the backfilled invitation plus the live meal.
        QTRY_COMPARE_WITH_TIMEOUT(inbox_->state().entries.size(), 2, 2000);
        QVERIFY(sinceLogged.elapsed() <= 2000);
        QCOMPARE(notifier_->shown.first(), qMakePair(QStringLiteral("Meal logged"), body));

        // `first()` is the meal, the newer of the two, so entries are ordered newest first.
        const InboxItem &meal = inbox_->state().entries.first();
        QCOMPARE(meal.type, QStringLiteral("patient_logged_meal"));
        QCOMPARE(meal.data.value(QStringLiteral("patientName")).toString(), patientName);
        QCOMPARE(stores::renderNotification(meal.type, meal.data, QStringLiteral("en"))->body, body);
        // The entry carries the server's id, and the stored data is the name as typed.
        const QString serverId =
            backend().sql(QStringLiteral("select id from public.notifications where profile_id = '%1' and "
                                         "type = 'patient_logged_meal'")
                              .arg(nut.id));
        QCOMPARE(meal.id, serverId);
        // Polled, so the check allows for the local row count catching up after the in-memory
        // state.
        QTRY_COMPARE_WITH_TIMEOUT(inboxRows(nut.id), 2, 5000);
        const QJsonObject stored =
            QJsonDocument::fromJson(
                db_->scalar(QStringLiteral("SELECT data FROM notification_inbox WHERE id = ?"), { serverId })
                    .toString()
                    .toUtf8())
                .object();
        QCOMPARE(stored.value(QStringLiteral("patientName")).toString(), patientName);
        // Neither entry has been marked read, so both count as unread.
        QCOMPARE(inbox_->state().unreadCount, 2);
    }

    void missedEventsArriveByBackfillAndUnknownKindsMoveTheCursor()
    {
        // Three rows are written before listening: a known kind 90 minutes old, a known kind 31
        // days old, and an unknown kind 30 minutes old.
        const Account nut = nutritionist(QStringLiteral("Nora Backfill"));
        const QString known =
            insertNotification(nut, QStringLiteral("patient_water_goal"), QStringLiteral("Ida"), 90);
        insertNotification(nut, QStringLiteral("patient_water_goal"), QStringLiteral("Old"), 31 * 24 * 60);
        const QString unknown =
            insertNotification(nut, QStringLiteral("patient_sent_postcard"), QStringLiteral("Ida"), 30);
        signIn(nut);
        QVERIFY(listen(nut));

        // The row older than 30 days is outside the window.
        QCOMPARE(idsOf(inbox_->state().entries), QStringList { known });
        QCOMPARE(inboxRows(nut.id), 1);
        QVERIFY(notifier_->shown.isEmpty());
        // The cursor is the newest server time read, that of the unknown kind (microseconds read to
        // the nearest millisecond, as the ISO text is parsed).
        const qint64 unknownMs =
            backend()
                .sql(QStringLiteral("select round(extract(epoch from created_at) * 1000)::bigint "
                                    "from public.notifications where id = '%1'")
                         .arg(unknown))
                .toLongLong();
        // The cursor is stored per user in the local database, so it is read with Nora's id.
        const std::optional<QDateTime> cursor = runTask(db_->local().getBackfillCursor(nut.id));
        QVERIFY(cursor);
        QCOMPARE(cursor->toMSecsSinceEpoch(), unknownMs);
    }

    void aWindowOfTwoHundredAndFiftyKeepsTheNewestTwoHundred()
    {
        const Account nut = nutritionist(QStringLiteral("Nora Many"));
        // Row i is i minutes old for i from 1 to 250, so the newest 200 are i = 1 to 200, and the
        // oldest 50 must be dropped.
        backend().sql(
            QStringLiteral("insert into public.notifications (profile_id, type, data, created_at) "
                           "select '%1', 'patient_missed_meals', jsonb_build_object('patientName', 'P' || i, "
                           "'days', i), now() - make_interval(mins => i) from generate_series(1, 250) i")
                .arg(nut.id));
        const QStringList newest =
            backend()
                .sql(QStringLiteral("select id from public.notifications where profile_id = "
                                    "'%1' order by created_at desc limit 200")
                         .arg(nut.id))
                .split(QLatin1Char('\n'));
        // Guards the split: 200 newline-separated ids are expected from the limited query.
        QCOMPARE(newest.size(), 200);
        signIn(nut);
        QVERIFY(listen(nut));
        // Equality with the descending server order checks both the cap and the newest-first
        // order.
        QCOMPARE(idsOf(inbox_->state().entries), newest);
        QCOMPARE(inboxRows(nut.id), 200);
    }

    void aRefusedPermissionIsAskedOnceAndRemembered()
    {
        const Account nut = nutritionist(QStringLiteral("Nora Quiet"));
        signIn(nut);
        QVERIFY(listen(nut));
        // Set after the initial backfill, so only live notifications meet the refused state.
        notifier_->granted = false;
        // Started but not finished, so the permission request stays suspended until the test
        // answers.
        QPromise<QString> answer;
        answer.start();
        notifier_->answer = answer.future();
        const auto produce = [&](const QString &name) {
            backend().sql(QStringLiteral("select private.notify('%1'::uuid, 'patient_water_goal', "
                                         "jsonb_build_object('patientName', '%2'), null)")
                              .arg(nut.id, name));
        };
        produce(QStringLiteral("Uma"));
        produce(QStringLiteral("Vic"));
        // Both live notifications reach the inbox whether or not permission is settled.
        QTRY_COMPARE_WITH_TIMEOUT(inbox_->state().entries.size(), 2, 5000);
        // Two notifications arrived while permission was unknown, yet only one ask is expected.
        QTRY_COMPARE_WITH_TIMEOUT(notifier_->asked, 1, 2000);
        // Delivering "denied" ends the pending request. The third notification below must neither
        // ask again nor reach the desktop.
        answer.addResult(QStringLiteral("denied"));
        answer.finish();

        produce(QStringLiteral("Wes"));
        QTRY_COMPARE_WITH_TIMEOUT(inbox_->state().entries.size(), 3, 5000);
        QCOMPARE(notifier_->asked, 1);
        QVERIFY(notifier_->shown.isEmpty());
    }

    void twoNutritionistsOnOneDeviceNeverSeeEachOthersEntries()
    {
        const Account ann = nutritionist(QStringLiteral("Ann First"));
        const Account ben = nutritionist(QStringLiteral("Ben Second"));
        const QString forAnn =
            insertNotification(ann, QStringLiteral("patient_water_goal"), QStringLiteral("Ada"), 10);
        const QString forBen =
            insertNotification(ben, QStringLiteral("patient_water_goal"), QStringLiteral("Bea"), 10);

        signIn(ann);
        // The inbox is loaded for Ann before listening, as it would be on sign-in.
        runTask(inbox_->load(ann.id));
        QVERIFY(listen(ann));
        QCOMPARE(idsOf(inbox_->state().entries), QStringList { forAnn });

        // Sign-out as the application orders it (without a wipe: the rows stay, tagged with Ann).
        listener_->stop();
        inbox_->reset();
        runTask(client_->auth().signOut());
        signIn(ben);
        // Loading by Ben's id must ignore Ann's rows still in the local table.
        runTask(inbox_->load(ben.id));
        QVERIFY(listen(ben));
        QCOMPARE(idsOf(inbox_->state().entries), QStringList { forBen });

        // Live: Ann's new notification never reaches Ben's inbox; Ben's, sent after it, does.
        const auto produce = [&](const Account &to, const QString &name) {
            backend().sql(QStringLiteral("select private.notify('%1'::uuid, 'patient_accepted_invite', "
                                         "jsonb_build_object('patientName', '%2'), null)")
                              .arg(to.id, name));
        };
        // Ann's notification is produced first, and Ben's after it. Ben's arrival bounds the wait,
        // so Ann's would have had time to show up if it were going to.
        produce(ann, QStringLiteral("Late for Ann"));
        produce(ben, QStringLiteral("Live for Ben"));
        // Two entries: Ben's backfilled one and his live one.
        QTRY_COMPARE_WITH_TIMEOUT(inbox_->state().entries.size(), 2, 5000);
        // No entry carries the name sent to Ann.
        for (const InboxItem &e : inbox_->state().entries)
            QVERIFY(e.data.value(QStringLiteral("patientName")).toString() != QLatin1String("Late for Ann"));
        // Only Ben's live notification reaches the desktop; backfilled entries never do.
        QCOMPARE(notifier_->shown.size(), 1);
        QCOMPARE(notifier_->shown.first().second, QStringLiteral("Live for Ben accepted your invitation"));
        QTRY_COMPARE_WITH_TIMEOUT(inboxRows(ben.id), 2, 5000);
        // Ann's stored row count is unchanged by Ben's session, and her row keeps her `user_id`.
        QCOMPARE(inboxRows(ann.id), 1);
        QCOMPARE(
            db_->scalar(QStringLiteral("SELECT user_id FROM notification_inbox WHERE id = ?"), { forAnn })
                .toString(),
            ann.id);

        // Back to Ann: only her entries are loaded.
        listener_->stop();
        inbox_->reset();
        runTask(inbox_->load(ann.id));
        QCOMPARE(idsOf(inbox_->state().entries), QStringList { forAnn });
    }
};

// Runs the tests without a GUI application. The event loop is still needed for QTRY polling,
// signal waits and the awaited tasks.
QTEST_GUILESS_MAIN(TestNotificationListener)
#include "tst_notification_listener.moc"
