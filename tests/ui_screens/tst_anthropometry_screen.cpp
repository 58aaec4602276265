// The anthropometry screen over a small local database with the real stores: the metric cards
// with and without a session a month back, equal values, the sessions table and deleting, the
// print button's precondition, the weight trend's bars and accessible name, the empty state.

#include "anthropometry/measurement_quality.h"
#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "db/database.h"
#include "db/db_error.h"
#include "host/dialog.h"
#include "i18n/metric_format.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"
#include "stores/anthropometry_store.h"
#include "stores/patient_store.h"
#include "support/fake_client_options.h"
#include "support/fake_network.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "ui/kit/charts.h"
#include "ui/kit/fields.h"
#include "ui/kit/overlay.h"
#include "ui/kit/sortable_table.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/screens/anthropometry_screen.h"
#include "ui/screens/anthropometry_sessions.h"
#include "ui/screens/anthropometry_views.h"
#include "ui/screens/measurement_form.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

using namespace menvo;

namespace {

// Ids of the professional and the patient; patient() links the two and session() files every row
// under kPatient.
const QString kMe = QStringLiteral("me");
const QString kPatient = QStringLiteral("pat");

// One session's values; the rest stay empty.
struct Session
{
    // Converted to seconds before the clock's now in session(): 5 days is 432000 s back.
    double daysAgo = 0;
    std::optional<double> weight;
    std::optional<double> bodyFat;
    std::optional<double> muscle;
    // Stored in formula_used; the sessions table shows faulkner as Faulkner.
    QString formula = QStringLiteral("faulkner");
};

// Wires the screen to real stores over a temporary database, a fake network, in-memory session
// storage and in-memory preferences. Members are initialised in declaration order, and client,
// patients and store use network, db and storage, which are declared before them.
struct Fixture
{
    Fixture()
        : client(test::fakeClientOptions(), storage, db.clock, &network),
          patients(stores::PatientStore::Services { db.local(), client, db.clock }),
          store(stores::AnthropometryStore::Services { db.local(), db.clock })
    {
        QVERIFY(db.initialize());
        // Every request without a specific answer gets 200 with an empty JSON array, so remote
        // reads return no rows and the local rows decide what the screen shows.
        network.setFallback(
            [](const test::FakeRequest &) { return test::FakeResponse::json(200, QJsonArray {}); });
    }

    // Inserts the patient's profile and an active relation to kMe; tests pass an empty QVariant
    // where the profile should lack sex, birth date or goal.
    void patient(const QVariant &sex, const QVariant &birthDate, const QVariant &goal = {})
    {
        db.exec(
            QStringLiteral("INSERT INTO profiles (id, email, full_name, role, created_at, sex, birth_date) "
                           "VALUES (?, 'pat@example.test', 'Paula Torres', 'client', 0, ?, ?)"),
            { kPatient, sex, birthDate });
        // The relation id is fixed as 'rel', so each fixture calls patient() once.
        db.exec(QStringLiteral(
                    "INSERT INTO professional_clients (id, professional_id, client_id, status, service_type, "
                    "invited_at, goal) VALUES ('rel', ?, ?, 'active', 'nutrition', 0, ?)"),
                { kMe, kPatient, goal });
    }

    void session(const QString &id, const Session &s)
    {
        // daysAgo becomes seconds before now: 28 days is 2419200 s back.
        const QDateTime at = db.clock.now().addSecs(qint64(-s.daysAgo * 86400));
        // A missing value binds as an invalid QVariant instead of a number.
        const auto value = [](std::optional<double> v) { return v ? QVariant(*v) : QVariant(); };
        // Height is fixed at 170 cm for every session, which derivedMetrics relies on for the BMI.
        db.exec(
            QStringLiteral("INSERT INTO anthropometry (id, client_id, measured_at, weight_kg, height_cm, "
                           "body_fat_pct, muscle_mass_pct, formula_used) VALUES (?, ?, ?, ?, 170, ?, ?, ?)"),
            { id, kPatient, at.toSecsSinceEpoch(), value(s.weight), value(s.bodyFat), value(s.muscle),
              s.formula });
    }

    // Builds the screen and waits until its window is exposed.
    void show()
    {
        build();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // The screen in its window, not yet shown: nothing has answered yet.
    void build()
    {
        window = std::make_unique<QWidget>();
        window->resize(1200, 1000);
        auto *column = new QVBoxLayout(window.get());
        toasts = new ui::ToastStack(window.get());
        // The screen receives the toast stack, dialog, clock, a default-constructed argument, the
        // professional id and preferences, then both stores and the patient id.
        screen = new ui::AnthropometryScreen(
            { { *toasts, dialog, db.clock, {}, kMe, preferences }, store, patients }, kPatient, window.get());
        column->addWidget(screen);
    }

    // True once the store has finished loading this patient: loaded set, clientId equal to
    // kPatient, and no load in progress.
    bool loaded() const
    {
        return store.state().loaded && store.state().clientId == kPatient && !store.state().isLoading;
    }

    // Cards are found by object name, the metric name followed by MetricCard; null if absent.
    QWidget *card(const QString &name) const
    {
        return screen->findChild<QWidget *>(name + QStringLiteral("MetricCard"));
    }
    // Empty when the card or its chip is missing, which metricCards treats as "no change line".
    QString chipText(const QString &name) const
    {
        auto *chip =
            card(name) ? card(name)->findChild<ui::TrendChip *>(QStringLiteral("metricTrendChip")) : nullptr;
        return chip ? chip->text() : QString();
    }

    test::FakeNetwork network;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    stores::PatientStore patients;
    stores::AnthropometryStore store;
    host::Dialog dialog;
    std::unique_ptr<QWidget> window;
    test::MemoryKeyValueStore preferences;
    ui::ToastStack *toasts = nullptr;
    ui::AnthropometryScreen *screen = nullptr;
};

// Metric names of the views in order, compared with the expected card list.
QStringList names(const QList<ui::MetricCardView> &views)
{
    QStringList out;
    for (const ui::MetricCardView &view : views)
        out << view.name;
    return out;
}

} // namespace

class TstAnthropometryScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each test starts in English; several switch to es or it before they end.
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    // The newest session against the one a month back, read against the patient's goal.
    void metricCards_data()
    {
        QTest::addColumn<QVariant>("goal");
        QTest::addColumn<bool>("lastMonth");
        QTest::addColumn<double>("previousWeight");
        QTest::addColumn<std::optional<double>>("muscle");
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<QString>("weightChip"); // empty: no change line
        QTest::addColumn<int>("weightTone");
        QTest::addColumn<QString>("goalLabel"); // empty: none

        // four and five name the cards in display order; five adds muscle before sumSkinfolds,
        // used when the newest session has a muscle value.
        const QStringList four { QStringLiteral("weight"), QStringLiteral("bodyFat"),
                                 QStringLiteral("leanMass"), QStringLiteral("sumSkinfolds") };
        QStringList five = four;
        five.insert(3, QStringLiteral("muscle"));
        const int neutral = int(ui::TrendChip::Tone::Neutral);
        QTest::newRow("single session: no change lines")
            << QVariant(QStringLiteral("lose")) << false << 0.0 << std::optional<double>() << four
            << QString() << neutral << QString();
        // 78.5 now against 80.0 a month back: 78.5 - 80.0 = -1.5 kg, a fall toward the lose goal,
        // so the tone is Toward.
        QTest::newRow("lost weight toward a lose goal")
            << QVariant(QStringLiteral("lose")) << true << 80.0 << std::optional<double>(41.0) << five
            << QStringLiteral("↓ -1.5 kg · Down") << int(ui::TrendChip::Tone::Toward)
            << QStringLiteral("Toward goal");
        // 77.0 to 78.5 is +1.5 kg, away from a lose goal.
        QTest::newRow("gained weight away from a lose goal")
            << QVariant(QStringLiteral("lose")) << true << 77.0 << std::optional<double>() << four
            << QStringLiteral("↑ +1.5 kg · Up") << int(ui::TrendChip::Tone::Away)
            << QStringLiteral("Away from goal");
        // Both sessions weigh 78.5: the chip reads no change and stays neutral even with a gain
        // goal.
        QTest::newRow("equal values are no change")
            << QVariant(QStringLiteral("gain")) << true << 78.5 << std::optional<double>() << four
            << QStringLiteral("→ No change") << neutral << QString();
        // 0.2 kg is inside the smallest real difference of body mass (1.96 × √2 × 0.1 kg without
        // repeats): neither a gain nor a step away from the goal.
        QTest::newRow("a change within measurement error")
            << QVariant(QStringLiteral("lose")) << true << 78.3 << std::optional<double>() << four
            << QStringLiteral("≈ +0.2 kg") << neutral << QStringLiteral("within measurement error");
        // Without a goal the chip keeps its direction text but stays neutral, and the since label
        // gets no goal part.
        QTest::newRow("no goal: no goal label")
            << QVariant() << true << 80.0 << std::optional<double>() << four
            << QStringLiteral("↓ -1.5 kg · Down") << neutral << QString();
    }
    void metricCards()
    {
        QFETCH(QVariant, goal);
        QFETCH(bool, lastMonth);
        QFETCH(double, previousWeight);
        QFETCH(std::optional<double>, muscle);
        QFETCH(QStringList, cards);
        QFETCH(QString, weightChip);
        QFETCH(int, weightTone);
        QFETCH(QString, goalLabel);
        // A new fixture per row, so each data row reads its own temporary database.
        Fixture f;
        f.patient(QStringLiteral("female"), QStringLiteral("1990-05-01"), goal);
        // Newest session: 78.5 kg and 25 % body fat, with muscle only when the row gives it.
        f.session(QStringLiteral("now"), { 0, 78.5, 25.0, muscle });
        // One calendar month back is 2 February: 28 days before the fake clock's 2 March.
        if (lastMonth)
            f.session(QStringLiteral("before"), { 28, previousWeight, 25.0, 40.0 });
        f.show();
        QTRY_VERIFY(f.loaded());
        // QTRY because the cards fill in only after the store's state settles.
        QTRY_COMPARE(names(f.screen->metricCards()->views()), cards);

        auto *weight = f.card(QStringLiteral("weight"));
        QVERIFY(weight);
        QCOMPARE(weight->findChild<QLabel *>(QStringLiteral("metricValueLabel"))->text(),
                 QStringLiteral("78.5 kg"));
        QCOMPARE(f.chipText(QStringLiteral("weight")), weightChip);
        if (weightChip.isEmpty()) {
            // Without a session a month back no card has a change line.
            QVERIFY(f.screen->findChildren<ui::TrendChip *>().isEmpty());
            return;
        }
        auto *chip = weight->findChild<ui::TrendChip *>(QStringLiteral("metricTrendChip"));
        QCOMPARE(int(chip->tone()), weightTone);
        // The chip's accessible name is the same text prefixed with "vs last month ".
        QCOMPARE(chip->accessibleName(), QStringLiteral("vs last month ") + weightChip);
        const QString since = QStringLiteral("vs last month");
        // The since label's accessible name adds the goal label after " · " only when the row
        // expects one.
        QCOMPARE(weight->findChild<QLabel *>(QStringLiteral("metricSinceLabel"))->accessibleName(),
                 goalLabel.isEmpty() ? since : since + QStringLiteral(" · ") + goalLabel);
        // The body fat is the same in both sessions: unchanged, never a fall.
        QCOMPARE(f.chipText(QStringLiteral("bodyFat")), QStringLiteral("→ No change"));
        // The subtitle is fat mass in kg: 25 % of 78.5 kg is 19.625, shown as 19.6.
        QCOMPARE(f.card(QStringLiteral("bodyFat"))
                     ->findChild<QLabel *>(QStringLiteral("metricSubtitleLabel"))
                     ->text(),
                 QStringLiteral("(19.6 kg)"));

        // The cards follow the language.
        i18n::Translator::instance().setLanguage(QStringLiteral("es"));
        // Spanish switches the existing card to a decimal comma.
        QCOMPARE(
            f.card(QStringLiteral("weight"))->findChild<QLabel *>(QStringLiteral("metricValueLabel"))->text(),
            QStringLiteral("78,5 kg"));
        // Compared with the translator's own trend.flat text rather than a fixed Spanish phrase.
        QVERIFY(f.chipText(QStringLiteral("bodyFat")).endsWith(i18n::tr(QStringLiteral("trend.flat"))));
    }

    void deleteThroughTheConfirmation()
    {
        Fixture f;
        f.patient(QStringLiteral("male"), QStringLiteral("1985-01-10"));
        // 20 and 2 days back; the newer session is listed first.
        f.session(QStringLiteral("old"), { 20, 82.0, 20.0, {} });
        f.session(QStringLiteral("new"), { 2, 81.0, 19.0, {} });
        f.show();
        ui::AnthropometrySessions *sessions = f.screen->sessions();
        QTRY_COMPARE(sessions->model()->rowCount(), 2);
        // Newest first, as stored.
        QCOMPARE(sessions->model()->session(0).id, std::optional<QString>(QStringLiteral("new")));
        QCOMPARE(
            sessions->table()->proxy()->index(0, ui::AnthropometrySessionsModel::Formula).data().toString(),
            QStringLiteral("Faulkner"));

        // The delete button is a widget placed in the Actions cell of the first row, reached
        // through indexWidget.
        auto *button = qobject_cast<QAbstractButton *>(sessions->table()->view()->indexWidget(
            sessions->table()->proxy()->index(0, ui::AnthropometrySessionsModel::Actions)));
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), QStringLiteral("Delete measurement"));
        // Cancelling keeps the session.
        QTest::mouseClick(button, Qt::LeftButton);
        // confirmDialog() is checked for null before isOpen, since it may not exist before the
        // first click.
        QTRY_VERIFY(sessions->confirmDialog() && sessions->confirmDialog()->isOpen());
        QTest::mouseClick(sessions->confirmDialog()->cancelButton(), Qt::LeftButton);
        QVERIFY(!sessions->confirmDialog()->isOpen());
        QCOMPARE(sessions->model()->rowCount(), 2);

        // Same button again, this time confirming.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(sessions->confirmDialog()->isOpen());
        QCOMPARE(sessions->confirmDialog()->confirmButton()->text(), QStringLiteral("Delete"));
        QTest::mouseClick(sessions->confirmDialog()->confirmButton(), Qt::LeftButton);
        // The row goes once the store has deleted the session; only 'old' remains.
        QTRY_COMPARE(sessions->model()->rowCount(), 1);
        QCOMPARE(sessions->model()->session(0).id, std::optional<QString>(QStringLiteral("old")));
        QTRY_VERIFY(!f.toasts->toasts().isEmpty());
        QCOMPARE(f.toasts->toasts().last()->message(), QStringLiteral("Measurement deleted"));
        // The database row is kept with deleted_at set rather than removed.
        QVERIFY(
            !f.db.scalar(QStringLiteral("SELECT deleted_at FROM anthropometry WHERE id = 'new'")).isNull());
    }

    // An empty hint means the print button is enabled and the hint label hidden; otherwise the
    // hint lists each missing field, comma separated.
    void printNeedsSexAndAge_data()
    {
        QTest::addColumn<QVariant>("sex");
        QTest::addColumn<QVariant>("birthDate");
        QTest::addColumn<QString>("hint"); // empty: enabled
        QTest::newRow("both known") << QVariant(QStringLiteral("female"))
                                    << QVariant(QStringLiteral("1990-05-01")) << QString();
        QTest::newRow("no sex") << QVariant() << QVariant(QStringLiteral("1990-05-01"))
                                << QStringLiteral("To print the report, set the patient's Sex.");
        QTest::newRow("neither") << QVariant() << QVariant()
                                 << QStringLiteral(
                                        "To print the report, set the patient's Sex, Date of birth.");
    }
    void printNeedsSexAndAge()
    {
        QFETCH(QVariant, sex);
        QFETCH(QVariant, birthDate);
        QFETCH(QString, hint);
        Fixture f;
        f.patient(sex, birthDate);
        f.session(QStringLiteral("s"), { 1, 70.0, 22.0, {} });
        f.show();
        QTRY_VERIFY(f.loaded());
        QTRY_VERIFY(f.screen->printButton()->isVisible());
        // Enabled exactly when no hint is expected.
        QCOMPARE(f.screen->printButton()->isEnabled(), hint.isEmpty());
        auto *label = f.screen->findChild<QLabel *>(QStringLiteral("printHintLabel"));
        QCOMPARE(label->isVisible(), !hint.isEmpty());
        if (!hint.isEmpty()) {
            QCOMPARE(label->text(), hint);
            // The disabled button's tooltip repeats the hint.
            QCOMPARE(f.screen->printButton()->toolTip(), hint);
        }
    }

    // The button hands the report to the print dialog (answered here with a PDF file).
    void printHandsTheReportToThePrintDialog()
    {
        Fixture f;
        f.patient(QStringLiteral("female"), QStringLiteral("1990-05-01"));
        f.session(QStringLiteral("old"), { 30, 71.0, 23.0, {} });
        f.session(QStringLiteral("new"), { 1, 70.0, 22.0, {} });
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
        // Queues this path as the answer to the next print request; it is set before the click
        // that asks.
        f.dialog.answerNextPrint(pdf);
        f.show();
        QTRY_VERIFY(f.screen->printButton()->isVisible() && f.screen->printButton()->isEnabled());
        QTest::mouseClick(f.screen->printButton(), Qt::LeftButton);
        // A non-empty file shows the report was written.
        QTRY_VERIFY(QFileInfo(pdf).size() > 0);
        // The button is enabled again once printing ends, and no toast reports a problem.
        QTRY_VERIFY(f.screen->printButton()->isEnabled());
        QVERIFY(f.toasts->toasts().isEmpty());
    }

    // Delete on a selected row asks the same question as its button; Escape leaves it.
    void keyboardDelete()
    {
        Fixture f;
        f.patient(QStringLiteral("male"), QStringLiteral("1985-01-10"));
        f.session(QStringLiteral("s"), { 3, 80.0, 20.0, {} });
        f.show();
        ui::AnthropometrySessions *sessions = f.screen->sessions();
        QTRY_COMPARE(sessions->model()->rowCount(), 1);
        // Key events need the window active; setActiveWindow asks for it and the wait confirms it.
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QTableView *view = sessions->table()->view();
        view->setFocus();
        // A current index on row 0 gives Delete a session to act on.
        view->setCurrentIndex(sessions->table()->proxy()->index(0, 0));
        QTest::keyClick(view, Qt::Key_Delete);
        QTRY_VERIFY(sessions->confirmDialog() && sessions->confirmDialog()->isOpen());
        // The safe answer has the focus.
        QCOMPARE(QApplication::focusWidget(), sessions->confirmDialog()->cancelButton());
        // Escape on the focused cancel button closes the dialog and keeps the row.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!sessions->confirmDialog()->isOpen());
        QCOMPARE(sessions->model()->rowCount(), 1);
    }

    // 8 points are 8 bars; a 9th groups a 3-month period into weeks counted from its start.
    void weightTrend_data()
    {
        QTest::addColumn<int>("sessions");
        QTest::addColumn<int>("bars");
        QTest::addColumn<QString>("last"); // the last bar: today's weight, or its week's mean
        QTest::addColumn<int>("monthBars"); // the same sessions over one month
        // Sessions 0, 5, … 35 days back weigh 70 to 77 kg: eight bars, the last 70.0; within 30
        // days lie days 0 to 30, seven bars from 76.0 to 70.0.
        QTest::newRow("8 sessions") << 8 << 8 << QStringLiteral("70.0") << 7;
        // Counted from 90 days back, the last week holds the sessions of 5 days ago and today.
        QTest::newRow("9 sessions") << 9 << 6 << QStringLiteral("70.5") << 7;
    }
    // With 9 sessions (days 0 to 40) the offsets from 90 days back are 50 to 90 in steps of 5; in
    // 7-day weeks they fall in weeks 7, 7, 8, 9, 10, 10, 11, 12, 12, giving 6 bars, the last the
    // mean of 71 and 70, 70.5.
    void weightTrend()
    {
        QFETCH(int, sessions);
        QFETCH(int, bars);
        QFETCH(QString, last);
        QFETCH(int, monthBars);
        Fixture f;
        f.patient(QStringLiteral("male"), QStringLiteral("1985-01-10"));
        // Every 5 days up to today, the oldest heaviest.
        for (int i = 0; i < sessions; ++i)
            f.session(QStringLiteral("s%1").arg(i), { 5.0 * i, 70.0 + i, {}, {} });
        f.show();
        QTRY_VERIFY(f.loaded());
        ui::WeightTrendCard *trend = f.screen->weightTrend();
        QTRY_VERIFY(trend->isVisible());
        // 90 days is the period the card opens with.
        QCOMPARE(trend->periodDays(), 90);
        QCOMPARE(trend->chart()->bars().size(), bars);
        QCOMPARE(trend->chart()->bars().last().valueText, last);
        QCOMPARE(trend->chart()->accessibleName(),
                 QStringLiteral("Weight trend: %1 measurements, from %2 kg to %3 kg")
                     .arg(bars)
                     .arg(trend->chart()->bars().first().valueText, last));

        // Choosing 30 days rebuilds the bars at once, with no wait before the comparison.
        trend->periodSelect()->setCurrentValue(QStringLiteral("30"));
        QCOMPARE(trend->chart()->bars().size(), monthBars);
        QCOMPARE(trend->chart()->accessibleName(),
                 QStringLiteral("Weight trend: %1 measurements, from 76.0 kg to 70.0 kg").arg(monthBars));
    }

    void emptyPeriodSaysSo()
    {
        Fixture f;
        f.patient(QStringLiteral("male"), QStringLiteral("1985-01-10"));
        // 200 days back: outside the default 90-day period but inside 365 days.
        f.session(QStringLiteral("old"), { 200, 80.0, {}, {} });
        f.show();
        QTRY_VERIFY(f.loaded());
        ui::WeightTrendCard *trend = f.screen->weightTrend();
        QTRY_VERIFY(trend->isVisible());
        QVERIFY(trend->chart()->bars().isEmpty());
        auto *empty = trend->findChild<QLabel *>(QStringLiteral("weightTrendEmptyLabel"));
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("No measurements in this period"));
        // Widening to a year brings the one session in and hides the empty label.
        trend->periodSelect()->setCurrentValue(QStringLiteral("365"));
        QCOMPARE(trend->chart()->bars().size(), 1);
        QVERIFY(!empty->isVisible());
    }

    void emptyState()
    {
        Fixture f;
        f.patient(QStringLiteral("male"), QStringLiteral("1985-01-10"));
        // The database thread is held, so the first load cannot answer before the test looks.
        QSemaphore open;
        // run queues a task that blocks the database thread on the semaphore, so the screen's
        // first load waits behind it.
        QCoro::Task<void> hold = f.db.database()->run([&open](db::Connection &) { open.acquire(); });
        // build() without show(), so the skeleton can be checked while nothing has answered.
        f.build();
        ui::AnthropometrySessions *sessions = f.screen->sessions();
        // Four skeleton rows until the first load answers.
        QVERIFY(sessions->skeleton()->isVisibleTo(f.window.get()));
        QCOMPARE(sessions->skeleton()->rowCount(), 4);
        open.release();
        // Releases the database thread and waits for the holding task to finish, after which the
        // queued first load can answer.
        test::runTask(std::move(hold));
        f.window->show();
        QTRY_VERIFY(sessions->emptyState()->isVisible());
        QVERIFY(!sessions->skeleton()->isVisible());
        // With no sessions, print, cards, trend and derived card all stay hidden.
        QVERIFY(!f.screen->printButton()->isVisible());
        QVERIFY(!f.screen->metricCards()->isVisible());
        QVERIFY(!f.screen->weightTrend()->isVisible());
        QVERIFY(!f.screen->derivedCard()->isVisible());
        // The patient's name still comes from the profile when there are no sessions.
        QCOMPARE(f.screen->findChild<QLabel *>(QStringLiteral("patientNameLabel"))->text(),
                 QStringLiteral("Paula Torres"));
        // The empty state's action opens the measurement form.
        QTest::mouseClick(sessions->emptyState()->actionButton(), Qt::LeftButton);
        // measurementForm() may not exist before the action, so it is checked for null first.
        QTRY_VERIFY(f.screen->measurementForm() && f.screen->measurementForm()->isOpen());
    }

    // A history that cannot be read says so instead of looking like a patient never measured, and
    // "Try Again" reads it again.
    void failedLoadOffersRetry()
    {
        Fixture f;
        f.patient(QStringLiteral("male"), QStringLiteral("1985-01-10"));
        f.session(QStringLiteral("s1"), { 0, 80.0, {}, {} });
        // Shared and atomic because the hook reads the flag that the test later clears.
        auto failing = std::make_shared<std::atomic<bool>>(true);
        f.db.database()->setStatementHook([failing](const QString &sql) {
            // Only statements reading the anthropometry table fail, so the profile and the rest
            // still load.
            if (*failing && sql.contains(QLatin1String("FROM \"anthropometry\"")))
                throw db::DbError(QStringLiteral("disk I/O error"));
        });
        f.show();
        auto *row = f.screen->findChild<QWidget *>(QStringLiteral("historyErrorRow"));
        QTRY_VERIFY(row->isVisible());
        QVERIFY(!f.screen->findChild<QLabel *>(QStringLiteral("historyErrorLabel"))->text().isEmpty());
        QVERIFY(!f.screen->sessions()->isVisible());

        *failing = false;
        QTest::mouseClick(f.screen->findChild<QPushButton *>(QStringLiteral("historyRetryButton")),
                          Qt::LeftButton);
        QTRY_COMPARE(f.screen->sessions()->model()->rowCount(), 1);
        QVERIFY(!row->isVisible());
        QVERIFY(f.screen->sessions()->isVisible());
        // Removes the hook before the fixture is destroyed.
        f.db.database()->setStatementHook({});
    }

    // BMI from the session, the WHR risk only with the profile's sex, the stored BMR.
    void derivedMetrics()
    {
        Fixture f;
        // No sex in the profile, so the WHR risk stays hidden until it is set below.
        f.patient(QVariant(), QStringLiteral("1985-01-10"));
        // 72.25 kg over the fixed 1.70 m: 72.25 / 2.89 = 25.00, in the overweight band.
        f.session(QStringLiteral("s"), { 1, 72.25, {}, {} });
        // 80 / 100 gives a WHR of 0.800, and a BMR of 1650.4 shows as 1650.
        f.db.exec(QStringLiteral("UPDATE anthropometry SET waist_cm = 80, hip_cm = 100, bmr_kcal = 1650.4"));
        f.show();
        QTRY_VERIFY(f.loaded());
        ui::DerivedMetricsCard *card = f.screen->derivedCard();
        QTRY_VERIFY(card->isVisible());
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("bmiValueLabel"))->text(),
                 QStringLiteral("25.00 kg/m²"));
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("bmiBandLabel"))->text(),
                 QStringLiteral("Overweight"));
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("whrValueLabel"))->text(), QStringLiteral("0.800"));
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("bmrValueLabel"))->text(),
                 QStringLiteral("1650 kcal/day"));
        QVERIFY(!card->findChild<QLabel *>(QStringLiteral("whrRiskLabel"))->isVisible());

        // The card updates from the patient store's change, with no reload of the screen.
        test::runTask(f.patients.setPatientDemographics(kPatient, QStringLiteral("female"),
                                                        QStringLiteral("1985-01-10")));
        QTRY_VERIFY(card->findChild<QLabel *>(QStringLiteral("whrRiskLabel"))->isVisible());
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("whrRiskLabel"))->text(),
                 QStringLiteral("Low risk"));
        QVERIFY(card->findChild<QLabel *>(QStringLiteral("whrReferenceLabel"))->isVisible());
    }

    // Every number and date of the sessions table in the language's own form.
    // A session whose patient is older than the formula's sample says so on its formula; the
    // measurements section shows the running TEM of the nutritionist's repeats, with the ISAK level.
    void validityMarkAndRunningTem()
    {
        Fixture f;
        // The stored age_years of 75.7, set below, appears as 75 in the formula tooltip.
        f.patient(QStringLiteral("male"), QStringLiteral("1950-06-01"));
        // Durnin-Womersley's range of 16–72 excludes 75, so this session gets the ⚠ mark; the
        // faulkner session, with the same age, must get none.
        f.session(QStringLiteral("young"), { 3, 50.0, 14.0, {}, QStringLiteral("durnin_womersley") });
        f.session(QStringLiteral("adult"), { 40, 50.0, 14.0, {}, QStringLiteral("faulkner") });
        // Sets sex, age and measured_by on both sessions, making kMe the measurer of the repeats
        // counted below.
        f.db.exec(QStringLiteral("UPDATE anthropometry SET sex = 'male', age_years = 75.7, measured_by = ?"),
                  { kMe });
        // Two repeated readings on one session: a skinfold of 10 and 10.4 mm, and a waist of 70
        // and 70.2 cm.
        f.db.exec(QStringLiteral(
                      "INSERT INTO anthropometry_readings (id, anthropometry_id, client_id, measured_by, "
                      "site, reading_1, reading_2, created_at) VALUES ('r1', 'young', ?, ?, "
                      "'triceps_mm', 10, 10.4, 0), ('r2', 'young', ?, ?, 'waist_cm', 70, 70.2, 0)"),
                  { kPatient, kMe, kPatient, kMe });
        f.show();
        ui::AnthropometrySessions *sessions = f.screen->sessions();
        QTRY_COMPARE(sessions->model()->rowCount(), 2);
        const QModelIndex young =
            sessions->table()->proxy()->index(0, ui::AnthropometrySessionsModel::Formula);
        QVERIFY(young.data().toString().endsWith(QStringLiteral(" ⚠")));
        QVERIFY(young.data(Qt::ToolTipRole)
                    .toString()
                    .endsWith(
                        QStringLiteral("\nDurnin-Womersley was derived on ages 16–72: this patient is 75")));
        const QModelIndex adult =
            sessions->table()->proxy()->index(1, ui::AnthropometrySessionsModel::Formula);
        QVERIFY(!adult.data().toString().contains(QStringLiteral("⚠")));
        QVERIFY(!adult.data(Qt::ToolTipRole).toString().contains(QStringLiteral("derived on")));

        // The skinfold percentage comes from relativeTechnicalError on the one pair, formatted to
        // one decimal in English, so the expected text follows that function.
        const QString pct = i18n::formatFixed(anthropometry::relativeTechnicalError({ { 10, 10.4 } }), 1,
                                              QStringLiteral("en"));
        QTRY_COMPARE(f.screen->findChild<QLabel *>(QStringLiteral("temLine"))->text(),
                     QStringLiteral("You · 1 session with repeats — Skinfolds %1 % · ISAK level 2 (≤ 5 %) — "
                                    "Other sites 0.2 % · ISAK level 2 (≤ 1 %)")
                         .arg(pct));
        // The line is rebuilt in Spanish on the language change.
        i18n::Translator::instance().setLanguage(QStringLiteral("es"));
        QVERIFY(f.screen->findChild<QLabel *>(QStringLiteral("temLine"))
                    ->text()
                    .startsWith(QStringLiteral("Vos · 1 sesión con repeticiones")));
    }

    // Spanish and Italian write a decimal comma, English a point.
    void tableFollowsTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("weight");
        QTest::addColumn<QString>("waist");
        QTest::newRow("en") << "en"
                            << "77.3 kg"
                            << "80.6 cm";
        QTest::newRow("es") << "es"
                            << "77,3 kg"
                            << "80,6 cm";
        QTest::newRow("it") << "it"
                            << "77,3 kg"
                            << "80,6 cm";
    }
    void tableFollowsTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, weight);
        QFETCH(QString, waist);
        // Set before the fixture, so the table is built in that language from the start.
        i18n::Translator::instance().setLanguage(language);
        Fixture f;
        f.patient(QStringLiteral("male"), QStringLiteral("1985-01-10"));
        f.session(QStringLiteral("s"), { 3, 77.3, {}, {} });
        f.db.exec(QStringLiteral("UPDATE anthropometry SET waist_cm = 80.6"));
        f.show();
        ui::AnthropometrySessions *sessions = f.screen->sessions();
        QTRY_COMPARE(sessions->model()->rowCount(), 1);
        const auto cell = [sessions](int column) {
            return sessions->table()->proxy()->index(0, column).data().toString();
        };
        QCOMPARE(cell(ui::AnthropometrySessionsModel::Weight), weight);
        QCOMPARE(cell(ui::AnthropometrySessionsModel::Waist), waist);
        // Three days back on the fixture's clock, the session's measured_at.
        const QDateTime at = f.db.clock.now().addDays(-3);
        QCOMPARE(cell(ui::AnthropometrySessionsModel::MeasuredAt),
                 i18n::formatDate(at, language, f.db.clock.timeZone()));
        // The formatted date must contain the year as a number.
        QVERIFY(cell(ui::AnthropometrySessionsModel::MeasuredAt).contains(QString::number(at.date().year())));
    }
};

QTEST_MAIN(TstAnthropometryScreen)
#include "tst_anthropometry_screen.moc"
