// The start page over a small local database with the real stores: the figures and their
// placeholders, the adherence chip, the attention rows with the buttons each reason gets, the
// reminder flow against a fake server and a clock the test moves, "Create plan", the empty page,
// and a reloaded patient list with the same patients that reads nothing again.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "db/database.h"
#include "host/dialog.h"
#include "i18n/translator.h"
#include "stores/activity_store.h"
#include "stores/intake_store.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_store.h"
#include "stores/reminder_store.h"
#include "support/fake_client_options.h"
#include "support/fake_connectivity.h"
#include "support/fake_network.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/screen_host.h"
#include "support/temp_database.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/screens/dashboard/dashboard_rows.h"
#include "ui/screens/dashboard/dashboard_screen.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

using namespace menvo;
using namespace Qt::StringLiterals;

namespace {

const QString kMe = u"00000000-0000-4000-8000-0000000000aa"_s;
const QString kRemind = u"/rest/v1/rpc/send_patient_reminder"_s;
constexpr qint64 kDay = 86400;

QString id(int n)
{
    return u"00000000-0000-4000-8000-%1"_s.arg(n, 12, 10, QLatin1Char('0'));
}

struct Fixture
{
    Fixture()
        : client(test::fakeClientOptions(), storage, db.clock, &network),
          patients({ db.local(), client, db.clock }), activity({ db.local(), db.clock }),
          mealPlans({ db.local(), db.clock }), intake({ db.local(), db.clock }),
          reminders({ client, db.clock, connectivity })
    {
        QVERIFY(db.initialize());
    }
    ~Fixture() { db.database()->setStatementHook({}); }

    void patient(int n, const QString &name, const QString &status = u"active"_s)
    {
        db.exec(
            u"INSERT INTO profiles (id, email, full_name, role, created_at) VALUES (?, ?, ?, 'client', 0)"_s,
            { id(n), u"p%1@example.test"_s.arg(n), name });
        db.exec(u"INSERT INTO professional_clients (id, professional_id, client_id, status, service_type, "
                "invited_at) VALUES (?, ?, ?, ?, 'nutrition', ?)"_s,
                { u"rel-%1"_s.arg(n), kMe, id(n), status, n });
    }
    void log(int n, const QString &date)
    {
        db.exec(u"INSERT INTO food_logs (id, client_id, meal_type, logged_at, logged_date) "
                "VALUES (?, ?, 'lunch', 0, ?)"_s,
                { u"log-%1"_s.arg(++serial), id(n), date });
    }
    void plan(const QVariant &client, bool active, const QVariant &endDate = {},
              const QString &name = u"Plan"_s)
    {
        ++serial;
        db.exec(u"INSERT INTO meal_plans (id, professional_id, client_id, name, is_active, end_date, "
                "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0)"_s,
                { u"plan-%1"_s.arg(serial), kMe, client, name, active ? 1 : 0, endDate, serial });
    }
    void measured(int n, qint64 daysAgo)
    {
        db.exec(u"INSERT INTO anthropometry (id, client_id, measured_at) VALUES (?, ?, ?)"_s,
                { u"m-%1"_s.arg(++serial), id(n), db.clock.nowSeconds() - daysAgo * kDay });
    }

    // Today is 2026-03-02. Ana stopped logging 4 days ago and was measured 40 days ago; Bo never
    // logged, has no plan and was never measured; Cy's plan ended yesterday; Di is on track; three
    // more never logged; Old is inactive. Two templates and an inactive plan besides.
    void seed()
    {
        patient(1, u"Ana"_s);
        log(1, u"2026-02-26"_s);
        log(1, u"2026-02-20"_s);
        measured(1, 40);
        plan(id(1), true);
        patient(2, u"Bo <b>bold</b>"_s);
        patient(3, u"Cy"_s);
        log(3, u"2026-03-02"_s);
        measured(3, 2);
        plan(id(3), true, u"2026-03-01"_s);
        patient(4, u"Di"_s);
        log(4, u"2026-03-02"_s);
        measured(4, 2);
        plan(id(4), true);
        for (int n = 5; n <= 7; ++n) {
            patient(n, u"Extra %1"_s.arg(n));
            measured(n, 1);
            plan(id(n), true);
        }
        patient(8, u"Old"_s, u"inactive"_s);
        plan(id(8), false);
        plan({}, false, {}, u"Template"_s);
    }

    void build()
    {
        screen = host.show(new ui::DashboardScreen({ host.context(db.clock, kMe, [] { return u"Dr Nora"_s; }),
                                                     patients, activity, mealPlans, intake, reminders },
                                                   nullptr));
    }

    bool ready() const { return screen->contentReady(); }
    ui::AttentionRow *row(const QString &name) const
    {
        for (ui::AttentionRow *r : screen->attentionRows())
            if (r->row().name == name)
                return r;
        return nullptr;
    }
    test::FakeNetwork network;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    test::FakeConnectivity connectivity;
    stores::PatientStore patients;
    stores::ActivityStore activity;
    stores::MealPlanStore mealPlans;
    stores::IntakeStore intake;
    stores::ReminderStore reminders;
    test::ScreenHost host;
    ui::DashboardScreen *screen = nullptr;
    int serial = 0;
};

} // namespace

class TstDashboard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { i18n::Translator::instance().setLanguage(u"en"_s); }

    void figuresAfterTheirPlaceholders()
    {
        Fixture f;
        f.seed();
        // The database thread is held so the first look comes before any read finished.
        QSemaphore gate;
        QCoro::Task<void> busy = f.db.database()->run([&gate](db::Connection &) { gate.acquire(); });
        f.build();
        for (int i = 0; i < 4; ++i)
            QVERIFY(f.screen->figure(i)->isLoading());
        QCOMPARE(f.screen->greeting()->text(), u"Welcome, Dr Nora"_s);
        QCOMPARE(f.screen->attentionState()->objectName(), u"attentionPlaceholders"_s);
        QVERIFY(f.screen->findChild<QWidget *>(u"dashboardPatientsPlaceholders"_s)->isVisible());
        QVERIFY(f.screen->findChild<QWidget *>(u"dashboardPlansPlaceholders"_s)->isVisible());
        QVERIFY(!f.screen->moreButton()->isVisible());
        QVERIFY(!f.ready());
        QSignalSpy shown(f.screen, &ui::DashboardScreen::contentShown);
        gate.release();
        test::runTask(std::move(busy));
        QTRY_VERIFY(f.ready());
        QCOMPARE(shown.size(), 1);
        QCOMPARE(f.screen->figure(0)->valueLabel()->text(), u"7"_s); // Old is inactive
        QCOMPARE(f.screen->figure(1)->valueLabel()->text(), u"8"_s);
        QCOMPARE(f.screen->figure(2)->valueLabel()->text(), u"6"_s);
        // Ana, Cy and Di logged this week (3 of 7: 43 %); only Ana the week before (14 %).
        QCOMPARE(f.screen->figure(3)->valueLabel()->text(), u"43%"_s);
        QCOMPARE(f.screen->figure(3)->hintLabel()->text(), u"3 of 7 logged"_s);
        ui::Badge *chip = f.screen->figure(3)->chip();
        QVERIFY(chip->isVisible());
        QCOMPARE(chip->text(), u"↑ +29"_s);
        QCOMPARE(chip->variant(), ui::Badge::Variant::Success);
        QCOMPARE(chip->accessibleName(), u"+29 percentage points vs. the previous 7 days"_s);
        // The short lists: the first five active patients and the newest five plans.
        QCOMPARE(f.screen->patientRows().size(), 5);
        QCOMPARE(f.screen->planRows().size(), 5);
        auto *newest = static_cast<ui::ShortListRow *>(f.screen->planRows().first());
        QCOMPARE(newest->titleLabel()->text(), u"Template"_s);
        QCOMPARE(newest->badge()->text(), u"Templates"_s);
        QTest::mouseClick(newest, Qt::LeftButton);
        QCOMPARE(f.host.navigated.last(), u"/meal-plans/"_s + newest->id);
    }

    void attentionRowsAndTheirButtons()
    {
        Fixture f;
        f.seed();
        f.build();
        QTRY_VERIFY(f.ready());
        QList<ui::AttentionRow *> rows = f.screen->attentionRows();
        QStringList names;
        for (ui::AttentionRow *r : rows)
            names << r->row().name;
        QCOMPARE(names, (QStringList { u"Bo <b>bold</b>"_s, u"Ana"_s, u"Cy"_s, u"Extra 5"_s, u"Extra 6"_s }));
        QVERIFY(f.screen->moreButton()->isVisible());
        QCOMPARE(f.screen->moreButton()->text(), u"1 more patient needs attention"_s);

        ui::AttentionRow *bo = f.row(u"Bo <b>bold</b>"_s);
        QCOMPARE(bo->accessibleName(),
                 u"Bo <b>bold</b>: Has never logged · No active plan · Never measured"_s);
        QCOMPARE(bo->findChild<QLabel *>(u"attentionName"_s)->textFormat(), Qt::PlainText);
        QVERIFY(bo->remindButton()->isVisible());
        QVERIFY(bo->createPlanButton()->isVisible());
        QCOMPARE(bo->reminderReason(), std::optional<QString>(u"no_logs"_s));
        ui::AttentionRow *ana = f.row(u"Ana"_s);
        QCOMPARE(ana->reasonsText(), u"No log for 4 days · Last measured 40 days ago"_s);
        QCOMPARE(ana->reminderReason(), std::optional<QString>(u"no_logs"_s));
        QVERIFY(!ana->createPlanButton()->isVisible());
        ui::AttentionRow *cy = f.row(u"Cy"_s); // only an ended plan: nothing to remind, nothing to create
        QCOMPARE(cy->reasonsText(), u"Plan ended 1 day ago"_s);
        QVERIFY(!cy->remindButton()->isVisible());
        QVERIFY(!cy->createPlanButton()->isVisible());

        QTest::mouseClick(bo->createPlanButton(), Qt::LeftButton);
        QCOMPARE(f.host.navigated.last(), u"/meal-plans/new?client="_s + id(2));
        cy->setFocus();
        QTest::keyClick(cy, Qt::Key_Return);
        QCOMPARE(f.host.navigated.last(), u"/patients/"_s + id(3));
        QTest::mouseClick(f.screen->moreButton(), Qt::LeftButton);
        QCOMPARE(f.host.navigated.last(), u"/patients"_s);
    }

    // Sent once however often it is pressed; refused by the server with its instant; available
    // again when the clock passes it; off without a connection.
    void remindFlow()
    {
        Fixture f;
        f.seed();
        f.network.on("POST", kRemind,
                     test::FakeResponse::json(200, f.db.clock.now().addDays(1).toString(Qt::ISODateWithMs))
                         .heldBack());
        f.build();
        QTRY_VERIFY(f.ready());
        ui::Button *remind = f.row(u"Ana"_s)->remindButton();
        QCOMPARE(remind->text(), u"Remind"_s);
        QCOMPARE(remind->iconName(), u"bell"_s);
        QTest::mouseClick(remind, Qt::LeftButton);
        QVERIFY(!remind->isEnabled()); // at once, before any answer
        QTest::mouseClick(remind, Qt::LeftButton);
        // Qt hands a disabled button's clicks to the row under it: still not the patient's page.
        QTest::mouseClick(f.row(u"Ana"_s), Qt::LeftButton, {}, remind->geometry().center());
        QTRY_COMPARE(f.network.count("POST", kRemind), 1);
        QVERIFY(f.host.navigated.isEmpty());
        f.network.releaseHeld();
        QTRY_VERIFY(f.host.toastTexts().contains(u"Reminder sent"_s));
        QCOMPARE(remind->text(), u"Reminded · available in 24h"_s);
        QCOMPARE(f.network.count("POST", kRemind), 1);

        // Too early for Bo: the server's instant, five hours ahead, and no toast.
        f.network.on(
            "POST", kRemind,
            test::FakeResponse::json(
                500,
                QJsonObject { { u"code"_s, u"P0429"_s },
                              { u"message"_s, u"reminder already sent"_s },
                              { u"details"_s, f.db.clock.now().addSecs(5 * 3600).toString(Qt::ISODate) } }));
        ui::Button *boRemind = f.row(u"Bo <b>bold</b>"_s)->remindButton();
        QTest::mouseClick(boRemind, Qt::LeftButton);
        QTRY_COMPARE(boRemind->text(), u"Reminded · available in 5h"_s);
        QVERIFY(!boRemind->isEnabled());
        QCOMPARE(f.host.toastTexts().count(u"Reminder sent"_s), 1);

        // Back from a suspend five hours later: looked at again without waiting for the minute.
        f.db.clock.advanceSeconds(5 * 3600);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(boRemind->text(), u"Remind"_s);
        QVERIFY(boRemind->isEnabled());
        QCOMPARE(f.row(u"Ana"_s)->remindButton()->text(), u"Reminded · available in 19h"_s);
        f.db.clock.advanceSeconds(3600);
        QMetaObject::invokeMethod(&f.screen->minuteTimer(), "timeout");
        QCOMPARE(f.row(u"Ana"_s)->remindButton()->text(), u"Reminded · available in 18h"_s);

        // The connection goes: the button follows at once.
        f.connectivity.online = false;
        Q_EMIT f.connectivity.changed(false);
        QVERIFY(!boRemind->isEnabled());
        QCOMPARE(boRemind->toolTip(), u"Reminders need a connection"_s);
        f.connectivity.online = true;
        Q_EMIT f.connectivity.changed(true);
        QVERIFY(boRemind->isEnabled());

        // No answer at all on a connection the system reports: said, and available again.
        f.network.on("POST", kRemind, test::FakeResponse::failure(QNetworkReply::HostNotFoundError));
        QTest::mouseClick(boRemind, Qt::LeftButton);
        QTRY_VERIFY(f.host.toastTexts().contains(u"Reminders need a connection"_s));
        QVERIFY(boRemind->isEnabled());
    }

    // A name far wider than the page is cut with "…" in the rows, whole in the accessible name,
    // and leaves the page and the row's buttons where they were.
    void longNamesAreCutNotWidened()
    {
        Fixture f;
        const QString longName = u"Maximiliana Esperanza "_s.repeated(12).trimmed();
        f.patient(1, longName);
        f.build();
        QTRY_VERIFY(f.ready());
        ui::AttentionRow *row = f.row(longName);
        QVERIFY(row);
        auto *name = row->findChild<ui::ElidedLabel *>(u"attentionName"_s);
        QTRY_VERIFY(name->text().endsWith(u"…"_s));
        QCOMPARE(name->accessibleName(), longName);
        QVERIFY(row->rect().contains(row->remindButton()->geometry()));
        QCOMPARE(f.host.window->width(), 1200);
        auto *person = static_cast<ui::ShortListRow *>(f.screen->patientRows().value(0));
        QVERIFY(person->titleLabel()->text().endsWith(u"…"_s));
        QCOMPARE(person->accessibleName(), longName);
    }

    // A patient list that cannot be read is said, not shown as an empty practice; "Try again"
    // reads it again.
    void aFailedListIsNotAnEmptyPractice()
    {
        Fixture f;
        f.seed();
        f.db.database()->setStatementHook([](const QString &sql) {
            if (sql.contains(QLatin1String("FROM \"professional_clients\"")))
                throw std::runtime_error("The disk is full");
        });
        f.build();
        QTRY_VERIFY(f.ready());
        QCOMPARE(f.screen->figure(0)->valueLabel()->text(), u"—"_s);
        QCOMPARE(f.screen->figure(3)->valueLabel()->text(), u"—"_s);
        QCOMPARE(f.screen->attentionState()->objectName(), u"attentionError"_s);
        auto *people = f.screen->findChild<QLabel *>(u"dashboardNoPatients"_s);
        QVERIFY(people->isVisible());
        QCOMPARE(people->text(), u"Your patients could not be loaded."_s);

        f.db.database()->setStatementHook({});
        QTest::mouseClick(f.screen->findChild<QPushButton *>(u"attentionRetryButton"_s), Qt::LeftButton);
        QTRY_COMPARE(f.screen->figure(0)->valueLabel()->text(), u"7"_s);
        QTRY_COMPARE(f.screen->attentionRows().size(), 5);
        QCOMPARE(f.screen->patientRows().size(), 5);
    }

    void emptyPractice()
    {
        Fixture f;
        f.build();
        QTRY_VERIFY(f.ready());
        QCOMPARE(f.screen->figure(0)->valueLabel()->text(), u"0"_s);
        QCOMPARE(f.screen->figure(3)->valueLabel()->text(), u"0%"_s);
        QCOMPARE(f.screen->figure(3)->hintLabel()->text(), u"0 of 0 logged"_s);
        QVERIFY(!f.screen->figure(3)->chip()->isVisible());
        QCOMPARE(f.screen->attentionState()->objectName(), u"attentionAllClear"_s);
        QCOMPARE(static_cast<QLabel *>(f.screen->attentionState())->text(),
                 u"Everyone is on track. Nothing needs your attention."_s);
        QVERIFY(f.screen->patientRows().isEmpty());
        QVERIFY(f.screen->findChild<QLabel *>(u"dashboardNoPatients"_s)->isVisible());
        QVERIFY(f.screen->findChild<QLabel *>(u"dashboardNoPlans"_s)->isVisible());
    }

    // A sync cycle reloads the list: with the same active patients nothing is read again; a new
    // active patient brings one adherence read and one activity load, however many reloads.
    void listReloadsWithTheSamePatientsReadNothing()
    {
        Fixture f;
        f.seed();
        f.build();
        QTRY_VERIFY(f.ready());
        auto reads = std::make_shared<std::atomic<int>>(0);
        f.db.database()->setStatementHook([reads](const QString &sql) {
            if (sql.contains(QLatin1String("json_each(?)")))
                ++*reads;
        });
        QCoro::Task<void> first = f.patients.loadPatients(kMe);
        QCoro::Task<void> second = f.patients.loadPatients(kMe);
        test::runTask(std::move(first));
        test::runTask(std::move(second));
        QTest::qWait(50);
        QCOMPARE(reads->load(), 0);

        f.patient(9, u"Newcomer"_s);
        first = f.patients.loadPatients(kMe);
        second = f.patients.loadPatients(kMe);
        test::runTask(std::move(first));
        test::runTask(std::move(second));
        QTRY_COMPARE(f.screen->loadedIds().value_or(QStringList {}).size(), 8);
        QTRY_COMPARE(reads->load(), 5); // the logged days once, the four activity reads once
        QTest::qWait(50);
        QCOMPARE(reads->load(), 5);
        QTRY_COMPARE(f.screen->figure(0)->valueLabel()->text(), u"8"_s);
    }
};

QTEST_MAIN(TstDashboard)
#include "tst_dashboard.moc"
