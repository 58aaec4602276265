// The patients screen on a database shaped like the large seed: 300 linked patients, a year of
// food logs (about 900,000 rows, some eight a day per patient), a year of monthly measurements
// and three plans per patient, one of them active with an end date.
//
// Figures (median of many rounds):
// - navigation to a filled table: PatientStore::loadPatients, then ActivityStore::load of the
//   listed patients and the triage order of the rows, as the screen does on arrival;
// - a triage refresh: the activity load again with the snapshots and the order rebuilt;
// each against the same statements run bare on a connection of its own (the baseline), and the
// in-memory triage alone (reasons, weights, order and badges of 300 rows).
//
// Run: ./build-bench/bench/bench_patients [rounds]

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "seeded_database.h"
#include "stores/activity_store.h"
#include "stores/patient_store.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace menvo;
using menvo::test::runTask;

namespace {

const char *const kSeed[] = {
    "INSERT INTO profiles (id, email, full_name, role, created_at, synced_at) "
    "SELECT 'patient-' || value, 'p' || value || '@example.com', 'Patient ' || value, 'client', 1, 1 "
    "FROM generate_series(1, 300)",
    "INSERT INTO profiles (id, email, role, created_at, synced_at) VALUES ('nut', 'n@example.com', "
    "'nutritionist', 1, 1)",
    "INSERT INTO professional_clients (id, professional_id, client_id, status, invited_at, goal, synced_at) "
    "SELECT 'link-' || value, 'nut', 'patient-' || value, CASE WHEN value % 25 = 0 THEN 'pending' ELSE "
    "'active' END, "
    "1700000000, CASE value % 4 WHEN 0 THEN 'lose' WHEN 1 THEN 'maintain' WHEN 2 THEN 'gain' END, 1 "
    "FROM generate_series(1, 300)",
    // Three plans per patient: an old inactive one, a deleted one and an active one ending
    // somewhere within two months either side of today.
    "INSERT INTO meal_plans (id, professional_id, client_id, name, is_active, end_date, deleted_at, "
    "created_at, "
    "updated_at, synced_at) "
    "SELECT 'plan-' || value, 'nut', 'patient-' || ((value - 1) / 3 + 1), 'Plan ' || value, "
    "CASE value % 3 WHEN 0 THEN 1 ELSE 0 END, "
    "CASE value % 3 WHEN 0 THEN date('2026-03-02', ((value * 7) % 120 - 60) || ' days') END, "
    "CASE value % 3 WHEN 1 THEN 5 END, 1, 1, 1 FROM generate_series(1, 900)",
    // Monthly measurements for a year, every patient.
    "INSERT INTO anthropometry (id, client_id, measured_at, body_fat_pct, muscle_mass_pct, triceps_mm, "
    "subscapular_mm, supraespinal_mm, abdominal_mm, thigh_mm, calf_mm, synced_at) "
    "SELECT 'anthro-' || value, 'patient-' || ((value - 1) % 300 + 1), 1741000000 + ((value - 1) / 300) * "
    "2592000, "
    "20 + (value % 7) * 0.4, 40 + (value % 5) * 0.3, 10, 12, 9, 15, 14, 8, 1 FROM generate_series(1, 3600)",
    // Food logs: a year back from 2026-03-01, some patients stopping earlier.
    "INSERT INTO food_logs (id, client_id, food_id, meal_type, logged_at, logged_date, calories, synced_at) "
    "SELECT 'log-' || value, 'patient-' || ((value - 1) % 300 + 1), 'food-1', 'lunch', 1700000000 + value, "
    "date('2026-03-01', '-' || (((value - 1) / 300) % 365 + ((value - 1) % 300) % 5) || ' days'), 250, 1 "
    "FROM generate_series(1, 900000)",
};

struct Screen
{
    stores::PatientStore &patients;
    stores::ActivityStore &activity;
    host::Clock &clock;

    QStringList listedIds() const
    {
        QStringList ids;
        for (const stores::PatientRow &row : patients.state().patients) {
            if (row.status != QLatin1String("pending"))
                ids << row.clientId;
        }
        return ids;
    }

    // What the table shows first: the listed rows in triage order, each with its badge.
    qsizetype order() const
    {
        QList<stores::PatientRow> rows;
        for (const stores::PatientRow &row : patients.state().patients) {
            if (row.status != QLatin1String("pending"))
                rows << row;
        }
        const QHash<QString, stores::ActivitySnapshot> snapshots = activity.snapshotsFor(rows);
        const QList<stores::PatientRow> sorted = stores::sortByTriage(
            rows, [](const stores::PatientRow &r) { return r.clientId; }, snapshots, clock.now(),
            clock.timeZone());
        qsizetype badges = 0;
        for (const stores::PatientRow &row : sorted) {
            const auto it = snapshots.constFind(row.clientId);
            if (it != snapshots.cend()
                && stores::triageBadge(stores::triageReasons(*it, clock.now(), clock.timeZone())))
                ++badges;
        }
        return badges;
    }
};

// The statements a store run sends, caught on their way to SQLite, with the values they bind.
struct Captured
{
    QList<QPair<QString, QVariantList>> statements;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;

    test::FakeClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc()));
    bench::SeededDatabase seeded(QStringLiteral("bench-patients"), clock);
    const double seconds = seeded.seed(kSeed);
    if (seconds < 0)
        return 1;
    db::LocalDatabase &local = seeded.local();
    db::Database *database = &seeded.database();
    const QString path = seeded.path();
    const auto counts = runTask(database->select(
        QStringLiteral("SELECT (SELECT COUNT(*) FROM food_logs), (SELECT COUNT(*) FROM anthropometry)")));
    std::printf("seeded in %.1f s: %lld food logs, %lld measurements\n", seconds,
                counts.values.first().at(0).toLongLong(), counts.values.first().at(1).toLongLong());

    backend::MemorySessionStorage storage;
    backend::ClientOptions options;
    options.url = QUrl(QStringLiteral("http://127.0.0.1:9"));
    options.anonKey = QStringLiteral("anon");
    backend::SupabaseClient client(options, storage, clock);
    stores::PatientStore patients(stores::PatientStore::Services { local, client, clock });
    stores::ActivityStore activity(stores::ActivityStore::Services { local, clock });
    Screen screen { patients, activity, clock };
    const QString me = QStringLiteral("nut");

    // One run with the statements caught, for the baseline and the query plans.
    auto captured = std::make_shared<Captured>();
    auto captureOn = [captured](db::Connection &c) {
        c.setStatementHook([captured](const QString &sql) { captured->statements.append({ sql, {} }); });
    };
    runTask(database->run(captureOn));
    runTask(patients.loadPatients(me));
    runTask(activity.load(screen.listedIds()));
    auto captureOff = [](db::Connection &c) { c.setStatementHook({}); };
    runTask(database->run(captureOff));
    // Bind what the stores bound: the nutritionist, else the id list (after the window's days for
    // the logged days' read).
    const QString idsJson = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(screen.listedIds())).toJson(QJsonDocument::Compact));
    QStringList window;
    for (int i = 6; i >= 0; --i)
        window << clock.localDate().addDays(-i).toString(Qt::ISODate);
    const QString windowJson =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(window)).toJson(QJsonDocument::Compact));
    for (auto &[sql, params] : captured->statements) {
        const qsizetype marks = sql.count(QLatin1Char('?'));
        if (sql.contains(QLatin1String("json_each"))) {
            if (marks == 2)
                params << windowJson;
            params << idsJson;
        } else {
            for (qsizetype i = 0; i < marks; ++i)
                params << me;
        }
    }

    db::Connection bare(path);
    std::printf("query plans:\n");
    for (const auto &[sql, params] : captured->statements) {
        std::printf("  %s\n", qPrintable(sql.left(90)));
        for (const QVariantList &row :
             bare.select(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, params).values)
            std::printf("      %s\n", qPrintable(row.last().toString()));
    }
    const qsizetype patientStatements = 3;

    std::vector<qint64> navigation, refresh, triageOnly, bareAll, bareActivity;
    qsizetype badges = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        runTask(patients.loadPatients(me));
        runTask(activity.load(screen.listedIds()));
        badges = screen.order();
        navigation.push_back(t.nsecsElapsed());

        t.restart();
        runTask(activity.load(screen.listedIds()));
        screen.order();
        refresh.push_back(t.nsecsElapsed());

        t.restart();
        screen.order();
        triageOnly.push_back(t.nsecsElapsed());

        t.restart();
        for (const auto &[sql, params] : captured->statements)
            bare.select(sql, params);
        bareAll.push_back(t.nsecsElapsed());

        t.restart();
        for (qsizetype s = patientStatements; s < captured->statements.size(); ++s)
            bare.select(captured->statements.at(s).first, captured->statements.at(s).second);
        bareActivity.push_back(t.nsecsElapsed());
    }

    const auto medianMs = [](std::vector<qint64> ns) { return bench::medianNs(std::move(ns)) / 1e6; };
    const double nav = medianMs(navigation), ref = medianMs(refresh), tri = medianMs(triageOnly);
    const double bareNav = medianMs(bareAll), bareRef = medianMs(bareActivity);
    std::printf("%lld rows listed, %lld with a badge; median of %d rounds:\n",
                qlonglong(screen.listedIds().size()), qlonglong(badges), rounds);
    std::printf("  navigation to a filled table: %7.2f ms (bare SQL %7.2f ms, ratio %.2fx)\n", nav, bareNav,
                nav / bareNav);
    std::printf("  triage refresh:               %7.2f ms (bare SQL %7.2f ms, ratio %.2fx)\n", ref, bareRef,
                ref / bareRef);
    std::printf("  in-memory triage alone:       %7.2f ms\n", tri);
    std::printf("  goal 150 ms each: %s\n", nav <= 150 && ref <= 150 ? "met" : "missed");
    return nav <= 150 && ref <= 150 ? 0 : 1;
}
