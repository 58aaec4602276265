// What the patient's page reads: the routine day labels, the quantity text, the day's logs with
// their totals from one read, the week's water (deleted logs left out), demographics writes of
// one patient in turn, and the count of what a deletion would lose.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "db/database.h"
#include "i18n/translator.h"
#include "stores/cross_training.h"
#include "stores/intake_store.h"
#include "stores/patient_store.h"
#include "stores/water_store.h"
#include "support/fake_client_options.h"
#include "support/fake_network.h"
#include "support/run_task.h"
#include "support/temp_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace menvo;

// Registers AdherenceSummary with the meta-type system so adherence_data can use it as a column
// type.
Q_DECLARE_METATYPE(menvo::stores::AdherenceSummary)

namespace {

// Client id of the patient under test; rows seeded with any other id belong to other patients and
// must stay out of every result.
const QString kPatient = QStringLiteral("pat");

} // namespace

class TstPatientDay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // initTestCase runs once before every other slot, so the expected English weekday names hold
    // for all the label rows.
    void initTestCase() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    // Each row gives a day name (an invalid QVariant means none), the weekday JSON value and the
    // label expected when the index is 2. A name that is the weekday's own name in another
    // language, after trimming, case folding and accent matching in either direction, is replaced
    // by the English weekday. Any other name is joined to the weekday with a middle dot.
    void routineDayLabel_data()
    {
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QJsonValue>("weekday");
        QTest::addColumn<QString>("label");
        // Undefined marks a weekday that was never set; the null row below expects JSON null to
        // behave the same way.
        const QJsonValue unset(QJsonValue::Undefined);
        QTest::newRow("a weekday's own name in Spanish")
            << QVariant(QStringLiteral("Lunes")) << QJsonValue(1) << "Monday";
        QTest::newRow("Italian without its accent, upper case")
            << QVariant(QStringLiteral("MERCOLEDI")) << QJsonValue(3) << "Wednesday";
        QTest::newRow("Spanish with its accent")
            << QVariant(QStringLiteral(" miércoles ")) << QJsonValue(3) << "Wednesday";
        QTest::newRow("a name of its own")
            << QVariant(QStringLiteral("Legs")) << QJsonValue(1) << "Legs · Monday";
        QTest::newRow("another weekday's name is a name")
            << QVariant(QStringLiteral("Lunes")) << QJsonValue(2) << "Lunes · Tuesday";
        // day-N keys count from Monday at zero, so day-0 is Monday and day-6 is Sunday, while
        // day-7 maps to no weekday and stays as the label text.
        QTest::newRow("day-N counts from Monday") << QVariant(QStringLiteral("day-0")) << unset << "Monday";
        QTest::newRow("day-6 is Sunday") << QVariant(QStringLiteral("day-6")) << unset << "Sunday";
        QTest::newRow("an English key") << QVariant(QStringLiteral("saturday")) << unset << "Saturday";
        QTest::newRow("null weekday is unset")
            << QVariant(QStringLiteral("friday")) << QJsonValue() << "Friday";
        // 7 is outside the accepted weekday numbers, so the name is shown alone with no weekday
        // after it.
        QTest::newRow("out of range: no weekday")
            << QVariant(QStringLiteral("Push")) << QJsonValue(7) << "Push";
        // A weekday sent as a string is not read as a number. With no name either, the label falls
        // back to the numbered form built from the index argument, here "Day 2".
        QTest::newRow("a text weekday: none, and no name")
            << QVariant() << QJsonValue(QStringLiteral("1")) << "Day 2";
        QTest::newRow("day-7 is no weekday nor a name")
            << QVariant(QStringLiteral("day-7")) << unset << "day-7";
        // A name made only of spaces counts as no name at all.
        QTest::newRow("blank and unset") << QVariant(QStringLiteral("  ")) << unset << "Day 2";
    }
    // dayName is set only when the row has a name, so the rows without one check RoutineDay's
    // default value.
    void routineDayLabel()
    {
        QFETCH(QVariant, name);
        QFETCH(QJsonValue, weekday);
        QFETCH(QString, label);
        stores::RoutineDay day;
        if (name.isValid())
            day.dayName = name.toString();
        day.weekday = weekday;
        QCOMPARE(stores::routineDayLabel(day, 2), label);
    }

    // The active routine must come first even though the JSON lists it second, and a day's
    // exerciseCount is the length of its exercises array.
    void routinesPutActiveFirst()
    {
        const QJsonArray rows = QJsonDocument::fromJson(R"([
            {"id":"r1","name":"Old","is_active":false,"routine_days":[]},
            {"id":"r2","name":"Now","is_active":true,"routine_days":[
                {"day_name":"Legs","weekday":1,"exercises":[{"id":"e1"},{"id":"e2"}]}]}])")
                                    .array();
        const QList<stores::Routine> routines = stores::routinesFromJson(rows);
        QCOMPARE(routines.size(), 2);
        QCOMPARE(routines.first().name, QStringLiteral("Now"));
        QCOMPARE(routines.first().days.first().exerciseCount, 2);
    }

    void quantityText_data()
    {
        // The expected text is the multiplier with at most two decimals. The amount follows in
        // parentheses only when the serving size is above zero and the trimmed unit is not blank.
        QTest::addColumn<QVariant>("quantity");
        QTest::addColumn<QVariant>("servingSize");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        QTest::newRow("serving") << QVariant(1.5) << QVariant(100.0) << " g "
                                 << "1.5× (150 g)";
        // The amount uses the unrounded quantity: 0.333 × 30 = 9.99, not 0.33 × 30 = 9.9.
        QTest::newRow("two decimals") << QVariant(0.333) << QVariant(30.0) << "g"
                                      << "0.33× (9.99 g)";
        // A missing quantity counts as 1, so the amount is the serving size itself.
        QTest::newRow("no quantity counts as one") << QVariant() << QVariant(40.0) << "ml"
                                                   << "1× (40 ml)";
        QTest::newRow("blank unit") << QVariant(2.0) << QVariant(100.0) << " "
                                    << "2×";
        QTest::newRow("no serving size") << QVariant(2.0) << QVariant() << "g"
                                         << "2×";
        QTest::newRow("zero serving size") << QVariant(2.0) << QVariant(0.0) << "g"
                                           << "2×";
    }
    void quantityText()
    {
        // Fields are set only when the row has a value, so the rows without one exercise the
        // optional defaults of DailyLog.
        QFETCH(QVariant, quantity);
        QFETCH(QVariant, servingSize);
        QFETCH(QString, unit);
        QFETCH(QString, text);
        stores::DailyLog log;
        if (quantity.isValid())
            log.log.quantity = quantity.toDouble();
        if (servingSize.isValid())
            log.servingSize = servingSize.toDouble();
        log.servingUnit = unit;
        QCOMPARE(stores::quantityText(log), text);
    }

    // The logs of the day in time order with their foods (a log's own serving before the food's),
    // the totals summed from the same rows, other days and patients left out.
    void dayLogsAndTotalsComeFromOneRead()
    {
        test::TempDatabase db;
        // Schema creation must succeed before any insert; QVERIFY ends the slot early if it does
        // not.
        QVERIFY(db.initialize());
        db.exec(QStringLiteral("INSERT INTO foods (id, name, name_es, serving_size, serving_unit) VALUES "
                               "('f1', 'Apple', 'Manzana', 100, 'g')"));
        const QString insert =
            QStringLiteral("INSERT INTO food_logs (id, client_id, food_id, meal_type, logged_at, "
                           "logged_date, quantity, serving_size, calories, protein) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        db.exec(insert,
                { QStringLiteral("late"), kPatient, QStringLiteral("f1"), QStringLiteral("dinner"), 2000,
                  QStringLiteral("2026-03-02"), 2, QVariant(), 104, QVariant() });
        // This row points at a food id with no foods row and carries its own serving size of 30,
        // so it comes back without a food and without a unit.
        db.exec(insert,
                { QStringLiteral("early"), kPatient, QStringLiteral("gone"), QStringLiteral("=cmd"), 1000,
                  QStringLiteral("2026-03-02"), 1, 30, 50.5, 3 });
        db.exec(insert,
                { QStringLiteral("other day"), kPatient, QStringLiteral("f1"), QStringLiteral("lunch"), 1500,
                  QStringLiteral("2026-03-01"), 1, QVariant(), 999, 9 });
        // Same day but another client: this row must appear neither in the logs nor in the totals.
        db.exec(insert,
                { QStringLiteral("other patient"), QStringLiteral("b"), QStringLiteral("f1"),
                  QStringLiteral("lunch"), 1500, QStringLiteral("2026-03-02"), 1, QVariant(), 999, 9 });
        stores::IntakeStore store({ db.local(), db.clock });
        // runTask drives the coroutine to completion, so the state read below is final.
        test::runTask(store.loadDailyLogs(kPatient, QStringLiteral("2026-03-02")));
        QVERIFY(store.holds(kPatient, QStringLiteral("2026-03-02")));
        QVERIFY(!store.holds(QStringLiteral("b"), QStringLiteral("2026-03-02")));
        const QList<stores::DailyLog> &logs = store.state().dailyLogs;
        QCOMPARE(logs.size(), 2);
        QCOMPARE(logs.at(0).log.id, QStringLiteral("early"));
        QVERIFY(!logs.at(0).food);
        QCOMPARE(stores::quantityText(logs.at(0)), QStringLiteral("1×")); // no unit without a food
        QCOMPARE(stores::foodName(logs.at(1), QStringLiteral("es")), QStringLiteral("Manzana"));
        QCOMPARE(stores::quantityText(logs.at(1)), QStringLiteral("2× (200 g)"));
        // The totals are 50.5 + 104 = 154.5 calories and 3 protein, with the NULL protein counted
        // as nothing. The last two values are 0 because those columns were never set.
        QCOMPARE(store.state().dailySummary, (stores::DailySummary { 154.5, 3, 0, 0 }));
        // reset drops what the store holds, so holds turns false for the same patient and day.
        store.reset();
        QVERIFY(!store.holds(kPatient, QStringLiteral("2026-03-02")));
    }

    // Today is 2026-03-02: the current window is 02-24…03-02, the previous one 02-17…02-23.
    void adherence_data()
    {
        QTest::addColumn<QStringList>("patients");
        // The four summary values, as the rows show, are: the rounded percentage of listed
        // patients with a log in the current window, that number of patients, the total patient
        // count, and the current percentage minus the previous window's percentage.
        QTest::addColumn<QStringList>("logs"); // "client:yyyy-mm-dd"
        QTest::addColumn<stores::AdherenceSummary>("summary");
        // With no patients there is nothing to compare, so the change is nullopt rather than 0,
        // and logs of unlisted clients are ignored.
        QTest::newRow("no patients") << QStringList {} << QStringList { QStringLiteral("a:2026-03-02") }
                                     << stores::AdherenceSummary { 0, 0, 0, std::nullopt };
        // No log now and one in the previous window: 0 of 1 now against 100 before gives a change
        // of −100.
        QTest::newRow("logged only eight days ago: counts in the previous week")
            << QStringList { QStringLiteral("a") } << QStringList { QStringLiteral("a:2026-02-22") }
            << stores::AdherenceSummary { 0, 0, 1, -100 };
        // a logs on the first day of the current window; b logs the day before it and c on the
        // first day of the previous window; c's earlier log counts nowhere. That gives 1 of 3 = 33
        // now and 2 of 3 = 67 before, and the change is taken from these rounded figures.
        QTest::newRow("window edges")
            << QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }
            << QStringList { QStringLiteral("a:2026-02-24"), QStringLiteral("b:2026-02-23"),
                             QStringLiteral("c:2026-02-17"), QStringLiteral("c:2026-02-16") }
            << stores::AdherenceSummary { 33, 1, 3, 33 - 67 };
        // A log after today, a client not in the list and a second log by the same client add
        // nothing: 1 of 2 = 50 now, 0 before, so the change is 50.
        QTest::newRow("future logs, other clients and repeats count for nothing")
            << QStringList { QStringLiteral("a"), QStringLiteral("b") }
            << QStringList { QStringLiteral("a:2026-03-03"), QStringLiteral("z:2026-03-02"),
                             QStringLiteral("b:2026-03-01"), QStringLiteral("b:2026-03-02") }
            << stores::AdherenceSummary { 50, 1, 2, 50 };
        // 1 of 8 is 12.5, which rounds up to 13 for both the rate and the change.
        QTest::newRow("halves round up")
            << QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                             QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f"),
                             QStringLiteral("g"), QStringLiteral("h") }
            << QStringList { QStringLiteral("a:2026-03-02") } << stores::AdherenceSummary { 13, 1, 8, 13 };
    }
    void adherence()
    {
        QFETCH(QStringList, patients);
        QFETCH(QStringList, logs);
        QFETCH(stores::AdherenceSummary, summary);
        // Splits each string at its first colon into a (client, date) pair; section(':', 1) keeps
        // everything after that colon.
        QList<QPair<QString, QString>> days;
        for (const QString &log : logs)
            days.append({ log.section(QLatin1Char(':'), 0, 0), log.section(QLatin1Char(':'), 1) });
        // Today is passed in explicitly, so the windows do not depend on the machine's clock.
        QCOMPARE(stores::adherenceSummary(patients, days, QDate(2026, 3, 2)), summary);
    }

    // One statement over the ids and fourteen days; the newest of two overlapping loads is kept,
    // and a failure leaves no summary.
    void adherenceLoads()
    {
        test::TempDatabase db;
        QVERIFY(db.initialize());
        const QString insert = QStringLiteral("INSERT INTO food_logs (id, client_id, meal_type, logged_at, "
                                              "logged_date) VALUES (?, ?, 'lunch', 0, ?)");
        db.exec(insert, { QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("2026-03-01") });
        db.exec(insert, { QStringLiteral("2"), QStringLiteral("a"), QStringLiteral("2026-03-02") });
        db.exec(insert, { QStringLiteral("3"), QStringLiteral("b"), QStringLiteral("2026-02-18") });
        db.exec(insert, { QStringLiteral("4"), QStringLiteral("b"), QStringLiteral("2026-02-10") });
        // The stored hook holds copies of these shared pointers, which keeps both counters alive
        // for as long as the hook is installed. It counts every statement and throws once fail is
        // set.
        auto statements = std::make_shared<std::atomic<int>>(0);
        auto fail = std::make_shared<std::atomic<bool>>(false);
        db.database()->setStatementHook([statements, fail](const QString &) {
            ++*statements;
            if (*fail)
                throw std::runtime_error("The disk is full");
        });
        stores::IntakeStore store({ db.local(), db.clock });
        // An empty id list yields the empty summary without running a single statement, as the
        // zero count below checks.
        test::runTask(store.loadAdherence({}));
        QCOMPARE(*statements, 0);
        QCOMPARE(store.state().adherence, (stores::AdherenceSummary { 0, 0, 0, std::nullopt }));

        // older is created first but runs to completion last, so its result is the stale one that
        // must not overwrite newer's.
        QCoro::Task<void> older = store.loadAdherence({ QStringLiteral("b") });
        QCoro::Task<void> newer = store.loadAdherence({ QStringLiteral("a"), QStringLiteral("b") });
        test::runTask(std::move(newer));
        test::runTask(std::move(older));
        // a has logs only in the current window; b has one log in the previous window and another
        // outside both. That gives 1 of 2 = 50 in each window and a change of 0. The count of 2
        // means each load issued exactly one statement.
        QCOMPARE(store.state().adherence, (stores::AdherenceSummary { 50, 1, 2, 0 }));
        QCOMPARE(*statements, 2);

        *fail = true;
        // The failing load must log this critical message; ignoreMessage also fails the slot if
        // the message never appears.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Error computing adherence:")));
        test::runTask(store.loadAdherence({ QStringLiteral("a") }));
        // A failure empties the summary instead of leaving the earlier 50/0 result in place.
        QVERIFY(!store.state().adherence);
        // Removes the hook so later statements on this database are no longer counted or made to
        // throw, since fail is still set.
        db.database()->setStatementHook({});
    }

    void waterDaysEndOnTheDate()
    {
        test::TempDatabase db;
        QVERIFY(db.initialize());
        const QString insert =
            QStringLiteral("INSERT INTO water_logs (id, client_id, amount_ml, logged_date, logged_at, "
                           "deleted_at) VALUES (?, ?, ?, ?, 0, ?)");
        db.exec(insert, { QStringLiteral("a"), kPatient, 250, QStringLiteral("2026-03-02"), QVariant() });
        db.exec(insert, { QStringLiteral("b"), kPatient, 500, QStringLiteral("2026-03-02"), QVariant() });
        // A row with deleted_at set must not add its 900 ml to the day.
        db.exec(insert, { QStringLiteral("deleted"), kPatient, 900, QStringLiteral("2026-03-02"), 100 });
        db.exec(insert,
                { QStringLiteral("first day"), kPatient, 300, QStringLiteral("2026-02-24"), QVariant() });
        // One day before the seven-day window, so it belongs to no returned day.
        db.exec(insert,
                { QStringLiteral("before"), kPatient, 700, QStringLiteral("2026-02-23"), QVariant() });
        db.exec(
            insert,
            { QStringLiteral("other"), QStringLiteral("b"), 400, QStringLiteral("2026-03-02"), QVariant() });
        stores::WaterStore store({ db.local() });
        test::runTask(store.loadRecent(kPatient, QStringLiteral("2026-03-02"), 7));
        const QList<stores::WaterDay> &days = store.state().days;
        // Seven entries ending on the requested date, oldest first, with days that have no logs
        // present at 0 ml.
        QCOMPARE(days.size(), 7);
        QCOMPARE(days.first(), (stores::WaterDay { QStringLiteral("2026-02-24"), 300 }));
        QCOMPARE(days.at(1), (stores::WaterDay { QStringLiteral("2026-02-25"), 0 }));
        // 250 + 500 = 750; the deleted 900 ml and the other client's 400 ml are left out.
        QCOMPARE(days.last(), (stores::WaterDay { QStringLiteral("2026-03-02"), 750 }));
        QVERIFY(store.holds(kPatient, QStringLiteral("2026-03-02")));
        // Across a month's end and a leap day, computed on the date alone.
        QCOMPARE(stores::datesEndingOn(QStringLiteral("2024-03-01"), 3),
                 (QStringList { QStringLiteral("2024-02-28"), QStringLiteral("2024-02-29"),
                                QStringLiteral("2024-03-01") }));
        // A date that does not read is an error of this request, not stale days.
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 test::runTask(store.loadRecent(kPatient, QStringLiteral("soon"), 7)));
        // A failed load clears the days and sets error instead of keeping the previous week.
        QVERIFY(store.state().days.isEmpty());
        QVERIFY(store.state().error.has_value());
    }

    // Sex then birth date, asked for in the same turn: the second waits for the first and sends its
    // value, so both stick.
    void quickDemographicsChangesBothStick()
    {
        test::TempDatabase db;
        QVERIFY(db.initialize());
        db.exec(QStringLiteral("INSERT INTO profiles (id, email, role, created_at, sex, birth_date) VALUES "
                               "(?, 'p@x', 'client', 0, NULL, "
                               "'1980-05-05')"),
                { kPatient });
        test::FakeNetwork network;
        backend::MemorySessionStorage storage;
        backend::SupabaseClient client(test::fakeClientOptions(), storage, db.clock, &network);
        stores::PatientStore patients({ db.local(), client, db.clock });
        // Both tasks are created before either runs, so the birth-date write starts while the sex
        // write is still pending.
        QCoro::Task<void> sex = patients.setPatientSex(kPatient, QStringLiteral("female"));
        QCoro::Task<void> birth = patients.setPatientBirthDate(kPatient, QStringLiteral("1990-01-01"));
        test::runTask(std::move(sex));
        test::runTask(std::move(birth));
        // In SQL, || yields NULL if either side is NULL, so this single string also shows that
        // neither value was lost.
        QCOMPARE(db.scalar(QStringLiteral("SELECT sex || ' ' || birth_date FROM profiles")).toString(),
                 QStringLiteral("female 1990-01-01"));
        // Ordering by enqueued_at and then rowid puts the later of two calls with the same
        // timestamp last.
        const db::Rows calls =
            db.select(QStringLiteral("SELECT args FROM sync_rpc_queue ORDER BY enqueued_at, rowid"));
        QCOMPARE(calls.size(), 2);
        const QJsonObject last = QJsonDocument::fromJson(calls.values.last().first().toByteArray()).object();
        // The last queued call carries both fields, not only the birth date it was asked to
        // change.
        QCOMPARE(last.value(QLatin1String("p_sex")).toString(), QStringLiteral("female"));
        QCOMPARE(last.value(QLatin1String("p_birth_date")).toString(), QStringLiteral("1990-01-01"));
    }

    // Per patient, only anthropometry rows still marked pending_sync and RPC calls with status
    // pending whose args name that client are counted. Sent rows, dead calls and the other
    // patient's rows are excluded, so each count is 1.
    void unsentWorkCountsMeasurementsAndCalls()
    {
        test::TempDatabase db;
        QVERIFY(db.initialize());
        const QString session = QStringLiteral(
            "INSERT INTO anthropometry (id, client_id, measured_at, pending_sync) VALUES (?, ?, 0, ?)");
        db.exec(session, { QStringLiteral("new"), kPatient, 1 });
        db.exec(session, { QStringLiteral("sent"), kPatient, 0 });
        db.exec(session, { QStringLiteral("other"), QStringLiteral("b"), 1 });
        const QString call = QStringLiteral("INSERT INTO sync_rpc_queue (id, fn, args, enqueued_at, status) "
                                            "VALUES (?, 'set_patient_goal', ?, 0, ?)");
        db.exec(
            call,
            { QStringLiteral("q1"), QStringLiteral("{\"p_client_id\":\"pat\"}"), QStringLiteral("pending") });
        db.exec(
            call,
            { QStringLiteral("q2"), QStringLiteral("{\"p_client_id\":\"pat\"}"), QStringLiteral("dead") });
        db.exec(
            call,
            { QStringLiteral("q3"), QStringLiteral("{\"p_client_id\":\"b\"}"), QStringLiteral("pending") });
        const db::UnsentPatientWork work = test::runTask(db.local().countUnsentPatientWork(kPatient));
        QCOMPARE(work.rows, 1);
        QCOMPARE(work.calls, 1);
    }
};

QTEST_MAIN(TstPatientDay)
#include "tst_patient_day.moc"
