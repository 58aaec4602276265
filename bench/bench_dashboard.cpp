// The start page on a database shaped like the large seed (300 patients, 1,000 plans, a year of
// monthly measurements) with a year of food logs (900,000 rows), offscreen. Figures, each beside
// a baseline measured in the same run:
// - a visit to `/` until the figures, the attention list and both short lists show the data,
//   painted; baseline: the statements the visit sent, run bare on a connection of their own;
// - the adherence statement (the logged days of the active patients over fourteen days), through
//   the store and bare;
// - the statements one visit sends.
//
// Run: ./build-bench/bench/bench_dashboard [rounds]

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "bench_support.h"
#include "db/database.h"
#include "host/dialog.h"
#include "i18n/translator.h"
#include "large_seed.h"
#include "offscreen_window.h"
#include "seeded_database.h"
#include "stores/activity_store.h"
#include "stores/intake_store.h"
#include "stores/meal_plan_store.h"
#include "stores/patient_store.h"
#include "stores/reminder_store.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "ui/kit/toast.h"
#include "ui/screens/dashboard/dashboard_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <vector>

using namespace menvo;
using menvo::test::runTask;

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 30;
    i18n::Translator::instance().setLanguage(QStringLiteral("en"));

    test::FakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc()));
    bench::SeededDatabase seeded(QStringLiteral("bench-dashboard"), clock);
    if (!bench::seedLargePlans(seeded, std::span(&bench::kLargeSeedFoodLogs, 1)))
        return 1;
    db::LocalDatabase &local = seeded.local();

    backend::MemorySessionStorage storage;
    backend::SupabaseClient client(bench::unreachableBackend(), storage, clock);
    test::FakeConnectivity connectivity;
    stores::PatientStore patients({ local, client, clock });
    stores::ActivityStore activity({ local, clock });
    stores::MealPlanStore plans({ local, clock });
    stores::IntakeStore intake({ local, clock });
    stores::ReminderStore reminders({ client, clock, connectivity });
    host::Dialog dialog;
    test::MemoryKeyValueStore preferences;

    bench::StatementCapture capture(seeded.database());

    bench::OffscreenWindow host;
    QWidget &window = host.window;
    QVBoxLayout *column = host.column;
    ui::ToastStack *toasts = host.toasts;
    if (!host.show())
        return 1;
    const ui::DashboardScreen::Deps deps { { *toasts, dialog, clock, [](const QString &) {},
                                             QStringLiteral("nut"), preferences,
                                             [] { return QStringLiteral("Nora"); } },
                                           patients,
                                           activity,
                                           plans,
                                           intake,
                                           reminders };
    ui::DashboardScreen *screen = nullptr;
    const auto visit = [&] {
        delete screen;
        screen = new ui::DashboardScreen(deps, &window);
        column->addWidget(screen);
        const bool shown = bench::waitUntil(screen, &ui::DashboardScreen::contentShown,
                                            [screen] { return screen->contentReady(); });
        window.repaint();
        return shown;
    };

    // The statements of one visit (the first, with empty stores, and a later one).
    capture.start();
    if (!visit())
        return 1;
    QTest::qWait(200);
    const QStringList visitStatements = capture.stop();
    capture.start();
    visit();
    QTest::qWait(200);
    const qsizetype laterCount = capture.stop().size();
    std::printf("statements per visit: %lld (first), %lld (later) (goal <= 10: %s)\n",
                qlonglong(visitStatements.size()), qlonglong(laterCount),
                visitStatements.size() <= 10 && laterCount <= 10 ? "met" : "missed");
    std::printf("attention rows shown: %lld; active patients: %lld\n",
                qlonglong(screen->attentionRows().size()),
                qlonglong(screen->loadedIds().value_or(QStringList {}).size()));

    // Bare: the same statements on a connection of their own, with the visit's parameters.
    db::Connection bare(seeded.path());
    const QStringList activeIds = screen->loadedIds().value_or(QStringList {});
    QJsonArray idArray;
    for (const QString &id : activeIds)
        idArray.append(id);
    const QString idsJson = QString::fromUtf8(QJsonDocument(idArray).toJson(QJsonDocument::Compact));
    const auto daysJson = [](int count) {
        QJsonArray days;
        for (int i = count - 1; i >= 0; --i)
            days.append(QDate(2026, 3, 2).addDays(-i).toString(Qt::ISODate));
        return QString::fromUtf8(QJsonDocument(days).toJson(QJsonDocument::Compact));
    };
    const QString days14 = daysJson(14), days7 = daysJson(7);
    // The logged days are read twice with one text: first for the adherence (fourteen days, the
    // first read the visit starts), then for the activity (seven days).
    const auto paramsFor = [&](const QString &sql, int &loggedDaysSeen) {
        QVariantList params;
        const qsizetype marks = sql.count(QLatin1Char('?'));
        if (sql.contains(QLatin1String("WITH d(day)")))
            params << (loggedDaysSeen++ == 0 ? days14 : days7) << idsJson;
        else if (sql.contains(QLatin1String("json_each(?)")))
            params << idsJson;
        else
            for (qsizetype i = 0; i < marks; ++i)
                params << QStringLiteral("nut");
        return params;
    };
    const auto runBare = [&](const QStringList &sqls) {
        int loggedDaysSeen = 0;
        for (const QString &sql : sqls) {
            try {
                bare.select(sql, paramsFor(sql, loggedDaysSeen));
            } catch (const std::exception &error) {
                std::fprintf(stderr, "bare run of %s: %s\n", qPrintable(sql.left(200)), error.what());
                throw;
            }
        }
    };
    // The logged days' statement as the visit sent it.
    QString adherenceSql;
    for (const QString &sql : visitStatements)
        if (sql.contains(QLatin1String("WITH d(day)")) && adherenceSql.isEmpty())
            adherenceSql = sql;

    std::vector<qint64> visiting, visitingBare, adherence, adherenceBare, adherenceCount;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        visit();
        visiting.push_back(t.nsecsElapsed());
        t.restart();
        runBare(visitStatements);
        visitingBare.push_back(t.nsecsElapsed());
    }
    // The adherence read alone: no page listening, so no render is counted in it.
    delete screen;
    screen = nullptr;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        runTask(intake.loadAdherence(activeIds));
        adherence.push_back(t.nsecsElapsed());
        t.restart();
        bare.select(adherenceSql, { days14, idsJson });
        adherenceBare.push_back(t.nsecsElapsed());
        t.restart();
        bare.select(QStringLiteral("SELECT count(*) FROM (") + adherenceSql + QLatin1Char(')'),
                    { days14, idsJson });
        adherenceCount.push_back(t.nsecsElapsed());
    }
    std::printf("median of %d rounds:\n", rounds);
    bench::reportAgainstBare("visit until everything shows, painted", visiting, visitingBare, 200);
    bench::reportAgainstBare("adherence through the store, one statement", adherence, adherenceBare, 10);
    std::printf("%-44s %8.2f ms\n", "the same statement counted inside SQLite",
                bench::medianNs(adherenceCount) / 1e6);
    const bool met = bench::medianNs(visiting) / 1e6 <= 200 && bench::medianNs(adherence) / 1e6 <= 10
        && visitStatements.size() <= 10;
    delete screen;
    return met ? 0 : 1;
}
