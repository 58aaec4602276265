// The patient's page on a database shaped like the large seed, offscreen, for a patient with a
// year of food and water logs. Figures, each beside a baseline measured in the same run:
// - opening the page until every local section shows the patient, painted; baseline: the
//   statements the open sent, run bare on a connection of their own;
// - changing the date until the logs, the summary and the water are painted again; baseline: the
//   date change's statements run bare;
// - the statements one open sends, for the patient with a year of logs and for one with a week of
//   them (the count must not follow the number of logs).
//
// Run: ./build-bench/bench/bench_patient_detail [rounds]

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "bench_support.h"
#include "db/database.h"
#include "host/dialog.h"
#include "i18n/translator.h"
#include "large_seed.h"
#include "offscreen_window.h"
#include "seeded_database.h"
#include "stores/anthropometry_store.h"
#include "stores/intake_store.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_records.h"
#include "stores/patient_store.h"
#include "stores/water_store.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "ui/kit/toast.h"
#include "ui/screens/patient_detail/patient_detail_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <vector>

using namespace menvo;
using menvo::test::runTask;

namespace {

// A year of five logs a day and three glasses of water for patient-3, a week for patient-6.
const char *const kLogs[] = {
    "INSERT INTO food_logs (id, client_id, food_id, meal_type, logged_at, logged_date, quantity, calories, "
    "protein, carbs, fat, synced_at) SELECT 'log3-' || value, 'patient-3', 'food-' || (value % 1500 + 1), "
    "CASE value % 5 WHEN 0 THEN 'breakfast' WHEN 1 THEN 'lunch' WHEN 2 THEN 'dinner' ELSE 'afternoon_snack' "
    "END, "
    "1741000000 + value * 17280, date('2026-03-02', '-' || ((value - 1) / 5) || ' days'), 1.5, 250, 12, 30, "
    "8, 1 "
    "FROM generate_series(1, 1825)",
    "INSERT INTO water_logs (id, client_id, amount_ml, logged_date, logged_at, synced_at) "
    "SELECT 'water3-' || value, 'patient-3', 250, date('2026-03-02', '-' || ((value - 1) / 3) || ' days'), "
    "1741000000 + value, 1 FROM generate_series(1, 1095)",
    "INSERT INTO food_logs (id, client_id, food_id, meal_type, logged_at, logged_date, quantity, calories, "
    "protein, carbs, fat, synced_at) SELECT 'log6-' || value, 'patient-6', 'food-' || (value % 1500 + 1), "
    "'lunch', 1741000000 + value * 17280, date('2026-03-02', '-' || ((value - 1) / 5) || ' days'), 1, 300, "
    "15, 35, 9, 1 FROM generate_series(1, 35)",
};

// Runs the event loop until the page says every local section shows its patient and day.
bool waitShown(ui::PatientDetailScreen *page)
{
    return bench::waitUntil(
        page, &ui::PatientDetailScreen::sectionsShown, [page] { return page->sectionsReady(); }, 5000);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 30;
    i18n::Translator::instance().setLanguage(QStringLiteral("en"));

    test::FakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc()));
    bench::SeededDatabase seeded(QStringLiteral("bench-patient-detail"), clock);
    if (!bench::seedLargePlans(seeded, kLogs))
        return 1;
    db::LocalDatabase &local = seeded.local();

    backend::MemorySessionStorage storage;
    backend::SupabaseClient client(bench::unreachableBackend(), storage, clock);
    test::FakeConnectivity connectivity;
    stores::PatientStore patients({ local, client, clock });
    stores::AnthropometryStore anthropometry({ local, clock });
    stores::MealPlanStore plans({ local, clock });
    stores::IntakeStore intake({ local, clock });
    stores::WaterStore water({ local });
    stores::PatientRecords records({ local, client, connectivity });
    host::Dialog dialog;
    test::MemoryKeyValueStore preferences;

    bench::StatementCapture capture(seeded.database());

    bench::OffscreenWindow host;
    QWidget &window = host.window;
    QVBoxLayout *column = host.column;
    ui::ToastStack *toasts = host.toasts;
    if (!host.show())
        return 1;
    const ui::PatientDetailScreen::Deps deps { { *toasts, dialog, clock, [](const QString &) {},
                                                 QStringLiteral("nut"), preferences },
                                               patients,
                                               anthropometry,
                                               plans,
                                               intake,
                                               water,
                                               records };
    ui::PatientDetailScreen *page = nullptr;
    const auto open = [&](const QString &patient) {
        delete page;
        page = new ui::PatientDetailScreen(deps, patient, &window);
        column->addWidget(page);
        const bool shown = waitShown(page);
        window.repaint();
        return shown;
    };

    // The statements of one open, for a year of logs and for a week of them: everything the open
    // starts, the plans, templates and the training card's consent included, so the loop runs on a
    // while after the sections show.
    const auto settle = [] { QTest::qWait(300); };
    capture.start();
    if (!open(QStringLiteral("patient-3")))
        return 1;
    settle();
    const QStringList openStatements = capture.stop();
    capture.start();
    open(QStringLiteral("patient-6"));
    settle();
    const qsizetype fewLogsCount = capture.stop().size();
    capture.start();
    open(QStringLiteral("patient-3"));
    settle();
    page->setDate(QDate(2026, 2, 1));
    waitShown(page);
    settle();
    QStringList dateStatements = capture.stop();
    dateStatements.erase(dateStatements.begin(), dateStatements.begin() + openStatements.size());
    std::printf("statements per open: %lld with a year of logs, %lld with a week (goal <= 12: %s)\n",
                qlonglong(openStatements.size()), qlonglong(fewLogsCount),
                openStatements.size() <= 12 && fewLogsCount == openStatements.size() ? "met" : "missed");
    std::printf("statements per date change: %lld\n", qlonglong(dateStatements.size()));

    // Bare: the same statements on a connection of their own, bound to the patient and the day.
    db::Connection bare(seeded.path());
    const auto runBare = [&bare](const QStringList &sqls, const QDate &day) {
        const QString client = QStringLiteral("patient-3"), nut = QStringLiteral("nut");
        for (const QString &sql : sqls) {
            QVariantList params;
            const qsizetype marks = sql.count(QLatin1Char('?'));
            if (sql.contains(QLatin1String("water_logs")) && marks == 3)
                params = { client, day.addDays(-6).toString(Qt::ISODate), day.toString(Qt::ISODate) };
            else if (sql.contains(QLatin1String("logged_date")) && marks == 2)
                params = { client, day.toString(Qt::ISODate) };
            else if (sql.contains(QLatin1String("share_cross_data")) && marks == 2)
                params = { nut, client };
            else
                for (qsizetype i = 0; i < marks; ++i)
                    params << (sql.contains(QLatin1String("professional_id")) ? nut : client);
            try {
                bare.select(sql, params);
            } catch (const std::exception &error) {
                std::fprintf(stderr, "bare run of %s: %s\n", qPrintable(sql.left(200)), error.what());
                throw;
            }
        }
    };

    std::vector<qint64> opening, openingBare, changing, changingBare;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        open(QStringLiteral("patient-3"));
        opening.push_back(t.nsecsElapsed());
        t.restart();
        runBare(openStatements, QDate(2026, 3, 2));
        openingBare.push_back(t.nsecsElapsed());

        const QDate day = QDate(2026, 2, 1).addDays(-(i % 200));
        t.restart();
        page->setDate(day);
        waitShown(page);
        window.repaint();
        changing.push_back(t.nsecsElapsed());
        t.restart();
        runBare(dateStatements, day);
        changingBare.push_back(t.nsecsElapsed());
    }
    // What a paint of the whole window costs alone, the floor under both figures.
    std::vector<qint64> painting;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        window.repaint();
        painting.push_back(t.nsecsElapsed());
    }
    std::printf("median of %d rounds:\n", rounds);
    std::printf("%-40s %8.2f ms\n", "a paint of the window alone", bench::medianNs(painting) / 1e6);
    bench::reportAgainstBare("open until every section shows", opening, openingBare, 150);
    bench::reportAgainstBare("date change until repainted", changing, changingBare, 30);
    const bool met = bench::medianNs(opening) / 1e6 <= 150 && bench::medianNs(changing) / 1e6 <= 30
        && openStatements.size() <= 12 && fewLogsCount == openStatements.size();
    delete page;
    return met ? 0 : 1;
}
