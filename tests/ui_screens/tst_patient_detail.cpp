// The patient's page over a small local database with the real stores: the day's sections and
// their CSV export read back by a CSV parser, a date change, the water bar past its target, the
// substitute and gym rows, an unknown patient, the deletion dialog with its export and with
// unsent measurements, the training card's states, and a page that never shows the previous
// patient's data.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "db/database.h"
#include "host/dialog.h"
#include "i18n/translator.h"
#include "stores/anthropometry_store.h"
#include "stores/intake_store.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_records.h"
#include "stores/patient_store.h"
#include "stores/water_store.h"
#include "support/fake_client_options.h"
#include "support/fake_connectivity.h"
#include "support/fake_network.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/screen_host.h"
#include "support/temp_database.h"
#include "ui/kit/fields.h"
#include "ui/kit/macro_summary.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/screens/anthropometry_section.h"
#include "ui/screens/patient_detail/delete_patient_dialog.h"
#include "ui/screens/patient_detail/food_logs_card.h"
#include "ui/screens/patient_detail/patient_detail_screen.h"
#include "ui/screens/patient_detail/plans_card.h"
#include "ui/screens/patient_detail/training_card.h"
#include "ui/screens/patient_detail/water_card.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using namespace menvo;

namespace {

// Ids for the signed-in professional and two patients. kPatient gets a care relation in the tests
// that use it, while kOther has none in the substitute and not-found tests.
const QString kMe = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
const QString kPatient = QStringLiteral("00000000-0000-4000-8000-000000000001");
const QString kOther = QStringLiteral("00000000-0000-4000-8000-000000000002");
const QString kToday = QStringLiteral("2026-03-02"); // the fake clock's day

// RFC 4180 cells of a CSV text.
QList<QStringList> parseCsv(const QString &text)
{
    // Starts with one empty row so text without any newline still yields a row. The last cell is
    // only pushed after the loop, so empty text gives one row holding one empty cell, and a
    // trailing newline leaves a final row holding one empty cell.
    QList<QStringList> rows { {} };
    QString cell;
    // quoted is true while inside a quoted cell. wasQuoted remembers that the current cell already
    // had its quotes, so a quote after the closing one is kept as a literal character instead of
    // reopening the cell.
    bool quoted = false, wasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Inside quotes a doubled quote becomes one literal quote. Tracing "a ""b""",c gives
            // the two cells a "b" and c.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                cell += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == QLatin1Char('"') && cell.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            rows.last() << cell;
            cell.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\n')) {
            rows.last() << cell;
            cell.clear();
            wasQuoted = false;
            rows.append(QStringList {});
        } else {
            cell += c;
        }
    }
    // Pushes the final cell, which has no comma or newline after it.
    rows.last() << cell;
    return rows;
}

// Members are built in declaration order, not initializer-list order. network, db and storage must
// stay declared above client, and client and connectivity above the stores that take them.
struct Fixture
{
    Fixture()
        : client(test::fakeClientOptions(), storage, db.clock, &network),
          patients({ db.local(), client, db.clock }), anthropometry({ db.local(), db.clock }),
          mealPlans({ db.local(), db.clock }), intake({ db.local(), db.clock }), water({ db.local() }),
          records({ db.local(), client, connectivity })
    {
        // On failure QVERIFY records it and returns from the constructor at once, so the network
        // fallback is left unset.
        QVERIFY(db.initialize());
        // Any request without its own route gets 200 with an empty JSON array, so remote reads
        // come back empty instead of failing. Tests add specific routes with network.on.
        network.setFallback(
            [](const test::FakeRequest &) { return test::FakeResponse::json(200, QJsonArray {}); });
    }

    // Adds a client profile whose email is the lowercased name at example.test, plus an active
    // nutrition relation to kMe with id "rel-" followed by the patient id. gym and share go into
    // gym_id and share_cross_data unchanged.
    void patient(const QString &id, const QString &name, const QVariant &gym = {}, int share = 0)
    {
        db.exec(QStringLiteral("INSERT INTO profiles (id, email, full_name, role, created_at) VALUES (?, ?, "
                               "?, 'client', 0)"),
                { id, name.toLower() + QStringLiteral("@example.test"), name });
        db.exec(QStringLiteral(
                    "INSERT INTO professional_clients (id, professional_id, client_id, status, service_type, "
                    "invited_at, gym_id, share_cross_data) VALUES (?, ?, ?, 'active', 'nutrition', 0, ?, ?)"),
                { QStringLiteral("rel-") + id, kMe, id, gym, share });
    }

    // Every log uses food f1 with quantity 1.5 and 10, 20 and 5 for protein, carbs and fat, so
    // only id, patient, date, meal type and calories vary between rows.
    void log(const QString &id, const QString &client, const QString &date, const QString &mealType,
             double kcal)
    {
        db.exec(
            QStringLiteral(
                "INSERT INTO food_logs (id, client_id, food_id, meal_type, logged_at, logged_date, quantity, "
                "calories, protein, carbs, fat) VALUES (?, ?, 'f1', ?, 1000, ?, 1.5, ?, 10, 20, 5)"),
            { id, client, mealType, date, kcal });
    }

    // Shows the page in the screen host for the given patient, with the fixture's stores and a
    // context for kMe on the database clock.
    void build(const QString &client)
    {
        page = host.show(new ui::PatientDetailScreen(
            { host.context(db.clock, kMe), patients, anthropometry, mealPlans, intake, water, records, {} },
            client, nullptr));
    }

    // Counts queued remote calls. Tests use it to check that viewing queues nothing and that each
    // change the user makes queues one call.
    qint64 writes() { return db.scalar(QStringLiteral("SELECT count(*) FROM sync_rpc_queue")).toLongLong(); }

    test::FakeNetwork network;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    test::FakeConnectivity connectivity;
    stores::PatientStore patients;
    stores::AnthropometryStore anthropometry;
    stores::MealPlanStore mealPlans;
    stores::IntakeStore intake;
    stores::WaterStore water;
    stores::PatientRecords records;
    test::ScreenHost host;
    ui::PatientDetailScreen *page = nullptr;
};

} // namespace

class TstPatientDetail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Expected texts are English, so the language is set once before the test functions run.
    void initTestCase() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    // A patient with a plan and a day of logs: every section shows them; the CSV holds the day's
    // rows with a formula-like meal type read back as text; another day reloads; nothing is written.
    void showsTheDayAndExportsIt()
    {
        Fixture f;
        f.db.exec(QStringLiteral("INSERT INTO foods (id, name) VALUES ('f1', 'Oats, rolled')"));
        f.patient(kPatient, QStringLiteral("Paula"));
        f.db.exec(
            QStringLiteral(
                "INSERT INTO meal_plans (id, professional_id, client_id, name, is_active, target_calories, "
                "water_target_ml, created_at, updated_at) VALUES ('plan', ?, ?, 'Cut', 1, 2000, 2000, 0, 0)"),
            { kMe, kPatient });
        // Calories add up over today's logs only: 300 + 150.5 = 450.5, with l3's 500 on the
        // previous day left out. The food table therefore holds two rows.
        f.log(QStringLiteral("l1"), kPatient, kToday, QStringLiteral("breakfast"), 300);
        // A meal type shaped like a spreadsheet formula. The checks below expect it verbatim in
        // the table and with a leading apostrophe in the CSV.
        f.log(QStringLiteral("l2"), kPatient, kToday, QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"),
              150.5);
        f.log(QStringLiteral("l3"), kPatient, QStringLiteral("2026-03-01"), QStringLiteral("lunch"), 500);
        // 2500 ml against the plan's 2000 ml target is 125 percent.
        f.db.exec(
            QStringLiteral("INSERT INTO water_logs (id, client_id, amount_ml, logged_date, logged_at) VALUES "
                           "('w', ?, 2500, ?, 0)"),
            { kPatient, kToday });
        f.build(kPatient);
        // The sections load asynchronously, so every check waits for them first.
        QTRY_VERIFY(f.page->sectionsReady());
        QVERIFY(f.page->macroSummary()->isVisible());
        QCOMPARE(f.page->macroSummary()->bar(ui::MacroBar::Nutrient::Calories)->current(), 450.5);
        QCOMPARE(f.page->foodLogsCard()->model()->rowCount(), 2);
        QCOMPARE(f.page->foodLogsCard()->model()->item(1, 0)->text(),
                 QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"));
        // Column 2 shows the logged quantity 1.5 followed by a multiplication sign.
        QCOMPARE(f.page->foodLogsCard()->model()->item(0, 2)->text(), QStringLiteral("1.5×"));
        // Past the target the bar is full; its text carries the true percentage.
        QCOMPARE(f.page->waterCard()->progress()->value(), 100);
        QCOMPARE(f.page->waterCard()->progress()->text(), QStringLiteral("125%"));
        QCOMPARE(f.page->statusBadge()->text(), QStringLiteral("Active"));
        // Paula has no gym, so deletion is offered; gymPatientCannotBeDeleted covers the opposite
        // case.
        QVERIFY(f.page->deleteButton()->isVisible() && f.page->deleteButton()->isEnabled());
        QCOMPARE(f.writes(), 0);
        // Another store's change leaves the plans' rows (and the focus on them) alone.
        const QPointer<ui::Button> toggle = f.page->plansCard()->toggleButton(0);
        QVERIFY(toggle);
        // Reloading the water store makes that store change while the page is open.
        test::runTask(f.water.loadRecent(kPatient, kToday, 7));
        QCOMPARE(f.page->plansCard()->toggleButton(0), toggle.data());
        // From the table, Tab reaches the row's button before anything below the card.
        f.host.window->activateWindow();
        f.page->plansCard()->table()->view()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), toggle.data());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("day.csv"));
        // The host's fake dialog hands back this path for the next save-file prompt instead of
        // asking.
        f.host.dialog.answerNextFile(path);
        f.page->foodLogsCard()->exportButton()->click();
        // The file is written asynchronously, so the test waits for it to appear.
        QTRY_VERIFY(QFile::exists(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(file.readAll()));
        // A header row plus today's two logs; l3 belongs to another date.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).at(1), QStringLiteral("Meal Type"));
        // Cells 1 to 4 hold meal type, food name, quantity and calories. The comma in "Oats,
        // rolled" survives as a single quoted cell, and 300 is written without decimals.
        QCOMPARE(rows.at(1).mid(1, 4),
                 (QStringList { QStringLiteral("breakfast"), QStringLiteral("Oats, rolled"),
                                QStringLiteral("1.5"), QStringLiteral("300") }));
        // The apostrophe is checked after parsing, so it is part of the cell value itself, not CSV
        // quoting.
        QVERIFY(rows.at(2).at(1).startsWith(QStringLiteral("'=HYPERLINK(")));

        // Moving to 2026-03-01 reloads the sections. Only l3 is listed, and the water bar drops to
        // 0 because the only water log is dated today.
        f.page->setDate(QDate(2026, 3, 1));
        QTRY_VERIFY(f.page->sectionsReady());
        QCOMPARE(f.page->foodLogsCard()->model()->rowCount(), 1);
        QCOMPARE(f.page->waterCard()->progress()->value(), 0);
    }

    // Not on the list but with a profile: shown as active, read-only, and without shared training.
    void substituteRowIsReadOnly()
    {
        Fixture f;
        // A profile for kOther with no professional_clients row, which the page treats as a
        // substitute.
        f.db.exec(QStringLiteral("INSERT INTO profiles (id, email, full_name, role, created_at) VALUES (?, "
                                 "'o@x', 'Olga', 'client', 0)"),
                  { kOther });
        f.build(kOther);
        QTRY_VERIFY(f.page->sectionsReady());
        QVERIFY(f.page->isSubstitute());
        QCOMPARE(f.page->statusBadge()->text(), QStringLiteral("Active"));
        // Read-only: deletion and the anthropometry settings are disabled even though the badge
        // reads Active.
        QVERIFY(!f.page->deleteButton()->isEnabled());
        QVERIFY(!f.page->anthropometry()->sexSelect()->isEnabled());
        QVERIFY(!f.page->anthropometry()->formulaSelect()->isEnabled());
        // The training card settles separately from the sections, so it gets its own wait.
        QTRY_COMPARE(f.page->trainingCard()->view().kind, stores::CrossTrainingView::Kind::SharingDisabled);
        QVERIFY(!f.page->macroSummary()->isVisible()); // no plan, no logs
    }

    void gymPatientCannotBeDeleted()
    {
        Fixture f;
        // With gym_id set, the delete button is hidden rather than merely disabled.
        f.patient(kPatient, QStringLiteral("Gina"), QStringLiteral("gym-1"));
        f.build(kPatient);
        QTRY_VERIFY(f.page->sectionsReady());
        QVERIFY(!f.page->deleteButton()->isVisible());
    }

    void unknownPatientIsNotFound()
    {
        Fixture f;
        // kOther has neither a profile nor a relation in this fixture.
        f.build(kOther);
        QTRY_VERIFY(f.page->showsNotFound());
        QVERIFY(!f.page->showsContent());
    }

    // The page shows placeholders, its export off, while the stores still hold another patient.
    void neverShowsThePreviousPatientsDay()
    {
        Fixture f;
        f.patient(kPatient, QStringLiteral("Ana"));
        f.patient(kOther, QStringLiteral("Bea"));
        f.log(QStringLiteral("a"), kPatient, kToday, QStringLiteral("lunch"), 100);
        // The intake, water and patient stores are loaded for Ana first. They still hold her data
        // when Bea's page is built.
        test::runTask(f.intake.loadDailyLogs(kPatient, kToday));
        test::runTask(f.water.loadRecent(kPatient, kToday, 7));
        test::runTask(f.patients.loadPatients(kMe));
        // The database thread is kept busy while the page is made, so its reads cannot finish
        // before the first look (a read that is already done resumes its caller at once).
        QSemaphore gate;
        // The task holds the database thread until the gate is released. It must be released
        // before busy is awaited, or runTask would wait forever.
        QCoro::Task<void> busy = f.db.database()->run([&gate](db::Connection &) { gate.acquire(); });
        f.build(kOther);
        // Before any read for Bea completes, the page shows placeholders, export is off and the
        // macro summary is hidden, so Ana's lunch never appears.
        QVERIFY(f.page->foodLogsCard()->table()->isShowingPlaceholders());
        QVERIFY(!f.page->foodLogsCard()->exportButton()->isEnabled());
        QVERIFY(!f.page->macroSummary()->isVisibleTo(f.page));
        gate.release();
        // Lets the blocking task finish before the gate and fixture are destroyed.
        test::runTask(std::move(busy));
        QTRY_VERIFY(f.page->sectionsReady());
        // Once Bea's reads complete, her empty day hides the table instead of showing rows.
        QVERIFY(f.page->foodLogsCard()->table()->isHidden()); // Bea logged nothing
    }

    // Changing the sex from the page writes once, with the birth date as stored.
    void settingsWriteOnlyWhatTheUserChanged()
    {
        Fixture f;
        f.patient(kPatient, QStringLiteral("Paula"));
        // Without a WHERE clause this updates every profile, and here that is only Paula's.
        f.db.exec(QStringLiteral("UPDATE profiles SET birth_date = '1985-04-03', sex = 'female'"));
        f.build(kPatient);
        QTRY_VERIFY(f.page->sectionsReady());
        ui::Select *sex = f.page->anthropometry()->sexSelect();
        QCOMPARE(sex->currentValue(), QStringLiteral("female"));
        sex->setCurrentValue(QStringLiteral("male"));
        // The page responds to activated, which the test emits itself after setting the value, the
        // way a user's pick would.
        Q_EMIT sex->activated(sex->currentIndex());
        QTRY_COMPARE(f.writes(), 1);
        // The call is queued first and the mirror written after it: wait for the second step.
        QTRY_COMPARE(f.db.scalar(QStringLiteral("SELECT sex || ' ' || birth_date FROM profiles")).toString(),
                     QStringLiteral("male 1985-04-03"));
        Q_EMIT sex->activated(sex->currentIndex()); // the same value again writes nothing
        // A second write, if queued, would arrive asynchronously, so the test waits before
        // checking that the count stayed at 1.
        QTest::qWait(50);
        QCOMPARE(f.writes(), 1);

        // Sex and birth date changed in one turn: the second write carries the first's value.
        sex->setCurrentValue(QStringLiteral("female"));
        Q_EMIT sex->activated(sex->currentIndex());
        ui::DateField *birth = f.page->anthropometry()->birthDateField();
        birth->setDate(QDate(1990, 1, 2));
        Q_EMIT birth->editingFinished();
        // Two more calls, one for each field, for three in total.
        QTRY_COMPARE(f.writes(), 3);
        // The profile ends with both new values, so the birth-date write did not put the sex back
        // to male.
        QTRY_COMPARE(f.db.scalar(QStringLiteral("SELECT sex || ' ' || birth_date FROM profiles")).toString(),
                     QStringLiteral("female 1990-01-02"));
        // The controls keep the new values after the writes complete.
        QTRY_COMPARE(sex->currentValue(), QStringLiteral("female"));
        QCOMPARE(birth->date(), QDate(1990, 1, 2));
    }

    // The export lands readable by the user only, named where it went; an unsent measurement holds
    // the deletion back until the user confirms a second time.
    void deleteOffersTheExportAndKeepsUnsentWork()
    {
        Fixture f;
        f.patient(kPatient, QStringLiteral("José Núñez"));
        // pending_sync 1 marks the measurement as not yet sent; the dialog counts it below.
        f.db.exec(
            QStringLiteral("INSERT INTO anthropometry (id, client_id, measured_by, measured_at, weight_kg, "
                           "pending_sync) VALUES ('s1', ?, ?, 0, 70, 1)"),
            { kPatient, kMe });
        f.build(kPatient);
        QTRY_VERIFY(f.page->sectionsReady());
        f.page->deleteButton()->click();
        ui::DeletePatientDialog *dialog = f.page->deleteDialog();
        QVERIFY(dialog && dialog->isOpen());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.json"));
        f.host.dialog.answerNextFile(path);
        dialog->exportButton()->click();
        // The status names the path with native separators, which on Windows differ from the
        // forward slashes QTemporaryDir returns.
        QTRY_VERIFY(dialog->exportStatus()->text().contains(QDir::toNativeSeparators(path)));
        const QFile::Permissions others =
            QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QVERIFY(QFile::permissions(path).testFlag(QFile::ReadOwner));
        // The owner may read the file, and no group or other read or write bit is set.
        QCOMPARE(QFile::permissions(path) & others, QFile::Permissions());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(json.value(QLatin1String("format")).toString(), QStringLiteral("zorvane-patient-export"));
        // The export includes the unsent measurement.
        QCOMPARE(json.value(QLatin1String("measurements")).toArray().size(), 1);

        // The first delete click only warns. The label leads with the count 1, the button becomes
        // "Delete anyway", and the measurement is still stored.
        dialog->deleteButton()->click();
        QTRY_VERIFY(dialog->unsentLabel()->isVisible());
        QVERIFY(dialog->unsentLabel()->text().startsWith(QStringLiteral("1 ")));
        QCOMPARE(dialog->deleteButton()->text(), QStringLiteral("Delete anyway"));
        QCOMPARE(f.db.scalar(QStringLiteral("SELECT count(*) FROM anthropometry")).toInt(), 1);
        // The second click deletes. The app goes to the patients list and the relation row is
        // gone.
        dialog->deleteButton()->click();
        QTRY_COMPARE(f.host.navigated, QStringList { QStringLiteral("/patients") });
        QCOMPARE(f.db.scalar(QStringLiteral("SELECT count(*) FROM professional_clients")).toInt(), 0);
    }

    // Sharing patients: the trainer's name and routines; a failed read says so and is tried again
    // when the connection returns.
    void trainingCardStates()
    {
        Fixture f;
        // share 1 turns on share_cross_data for Tina's relation.
        f.patient(kPatient, QStringLiteral("Tina"), {}, 1);
        // The first read of professional_clients fails as if the host were unreachable; later
        // reads return trainer t1.
        int failures = 1;
        f.network.on(
            "GET", QStringLiteral("/rest/v1/professional_clients"), [&failures](const test::FakeRequest &) {
                if (failures-- > 0)
                    return test::FakeResponse::failure(QNetworkReply::HostNotFoundError);
                return test::FakeResponse::json(
                    200,
                    QJsonArray {
                        QJsonObject { { QStringLiteral("professional_id"), QStringLiteral("t1") } } });
            });
        f.network.on("POST", QStringLiteral("/rest/v1/rpc/cross_professional_name"),
                     test::FakeResponse::json(200, QJsonValue(QStringLiteral("<b>Tom</b>"))));
        // One active routine with a day on weekday 1 holding a single exercise, listed as "Legs ·
        // Monday · 1 exercises".
        f.network.on("GET", QStringLiteral("/rest/v1/routines"),
                     test::FakeResponse::json(200,
                                              QJsonDocument::fromJson(R"([{"id":"r","name":"Strength",
                         "is_active":true,"routine_days":[{"day_name":"Legs","weekday":1,"exercises":[{"id":"e"}]}]}])")
                                                  .array()));
        f.build(kPatient);
        // The failed read leaves the card Unavailable.
        QTRY_COMPARE(f.page->trainingCard()->view().kind, stores::CrossTrainingView::Kind::Unavailable);
        // Connectivity coming back makes the card read again. This time the route answers and the
        // card becomes Visible.
        Q_EMIT f.connectivity.changed(true);
        QTRY_COMPARE(f.page->trainingCard()->view().kind, stores::CrossTrainingView::Kind::Visible);
        const QStringList texts = f.page->trainingCard()->shownTexts();
        QVERIFY(texts.contains(QStringLiteral("<b>Tom</b>")));
        QVERIFY(texts.contains(QStringLiteral("Legs · Monday · 1 exercises")));
    }
};

// QTEST_MAIN creates the QApplication the widgets need and runs each private slot as a test.
QTEST_MAIN(TstPatientDetail)
#include "tst_patient_detail.moc"
