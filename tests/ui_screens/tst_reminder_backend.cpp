// Reminders against the local backend: the first press is sent and the patient finds it among
// their notifications; a second press within the day, from an app that no longer remembers the
// first (reminder times live in memory only), is refused by the server with P0429 and its instant,
// and the row shows "Reminded · available in 24h".

#include "backend/connectivity.h"
#include "i18n/translator.h"
#include "stores/reminder_store.h"
#include "support/run_task.h"
#include "support/test_accounts.h"
#include "ui/kit/widgets.h"
#include "ui/screens/dashboard/dashboard_rows.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace menvo;
using namespace Qt::StringLiterals;
using test::runTask;

namespace {

class Online final : public backend::Connectivity
{
public:
    bool isOnline() const override { return true; }
};

} // namespace

class TstReminderBackend : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { i18n::Translator::instance().setLanguage(u"en"_s); }

    void oncePerDayAndThePatientIsTold()
    {
        const test::TestBackend server = test::TestBackend::fromFixture();
        const test::TestAccount nutritionist =
            test::signUpAccount(server, u"nutritionist"_s, u"Nora Nutri"_s, u"reminders"_s);
        const test::TestAccount patient = test::signUpAccount(server, u"client"_s, u"Pia"_s, u"reminders"_s);
        server.sql(
            u"INSERT INTO public.professional_clients (professional_id, client_id, service_type, status) "
            "VALUES ('%1', '%2', 'nutrition', 'active')"_s.arg(nutritionist.id, patient.id));

        backend::MemorySessionStorage storage;
        backend::SupabaseClient client(server.clientOptions(), storage, host::SystemClock::instance());
        runTask(client.auth().signInWithPassword(nutritionist.email, nutritionist.password));
        Online online;
        stores::ReminderStore first({ client, host::SystemClock::instance(), online });
        QVERIFY(runTask(first.remind(patient.id, u"no_logs"_s)).ok());
        QCOMPARE(first.button(patient.id).hours, 24);

        // The patient's phone reads the reminder back under its own account.
        backend::MemorySessionStorage patientStorage;
        backend::SupabaseClient phone(server.clientOptions(), patientStorage, host::SystemClock::instance());
        runTask(phone.auth().signInWithPassword(patient.email, patient.password));
        backend::QueryBuilder inbox = phone.from(u"notifications"_s);
        inbox.select(u"type,data"_s).eq(u"type"_s, u"nutritionist_reminder"_s);
        const QJsonArray received = runTask(inbox.rows());
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first()[u"data"_s][u"reason"_s].toString(), u"no_logs"_s);
        QCOMPARE(received.first()[u"data"_s][u"professionalName"_s].toString(), u"Nora Nutri"_s);

        // A restarted app presses again: the server refuses and names when the next one is allowed.
        stores::ReminderStore restarted({ client, host::SystemClock::instance(), online });
        QCOMPARE(runTask(restarted.remind(patient.id, u"measurement"_s)).kind,
                 stores::ReminderOutcome::RateLimited);
        ui::AttentionRow row;
        row.setRow({ patient.id, u"Pia"_s, { { stores::ReasonKind::NoLog, 5 } }, 5 });
        row.setReminder(restarted.button(patient.id));
        QCOMPARE(row.remindButton()->text(), u"Reminded · available in 24h"_s);
        QVERIFY(!row.remindButton()->isEnabled());
        QCOMPARE(runTask(inbox.rows()).size(), 1); // nothing more reached the patient
    }
};

QTEST_MAIN(TstReminderBackend)
#include "tst_reminder_backend.moc"
