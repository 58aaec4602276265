/*
 * Seeds a temporary local database through Rig and checks what ActivityStore::load writes into its
 * state. load returns a task that does nothing until test::runTask runs it, which lets a reset
 * fall between starting and finishing a load. Each requested patient gets an entry, holding
 * default values when nothing is stored, and patients who were not requested are left out.
 */
#include "stores/activity_store.h"
#include "support/temp_database.h"

#include <QTest>

using namespace menvo;
using stores::ActivityEntry;
using stores::ActivityStore;

namespace {

// db must stay declared before store. Members are built in declaration order, and the store's
// constructor reads db.local() and db.clock, while initialize() only runs afterwards in the body.
struct Rig
{
    Rig() : store(ActivityStore::Services { db.local(), db.clock })
    {
        if (!db.initialize())
            qFatal("database did not initialise");
    }
    // The three inserters share serial, so every row gets a unique id. Default QVariant arguments
    // mark an open-ended plan or a row that is not deleted.
    void log(const QString &clientId, const QString &date)
    {
        db.exec(QStringLiteral("INSERT INTO food_logs (id, client_id, meal_type, logged_at, logged_date) "
                               "VALUES (?, ?, 'lunch', 0, ?)"),
                { QStringLiteral("log-%1").arg(++serial), clientId, date });
    }
    void plan(const QString &clientId, bool active, const QVariant &endDate, const QVariant &deletedAt = {})
    {
        db.exec(QStringLiteral(
                    "INSERT INTO meal_plans (id, professional_id, client_id, name, is_active, end_date, "
                    "deleted_at, created_at, updated_at) VALUES (?, 'nut', ?, 'Plan', ?, ?, ?, 0, 0)"),
                { QStringLiteral("plan-%1").arg(++serial), clientId, active ? 1 : 0, endDate, deletedAt });
    }
    void measurement(const QString &clientId, qint64 at, const QVariant &deletedAt = {})
    {
        db.exec(QStringLiteral(
                    "INSERT INTO anthropometry (id, client_id, measured_at, deleted_at) VALUES (?, ?, ?, ?)"),
                { QStringLiteral("m-%1").arg(++serial), clientId, at, deletedAt });
    }

    test::TempDatabase db; // today is 2026-03-02 (UTC)
    ActivityStore store;
    int serial = 0;
};

} // namespace

class TstActivityStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void buildsEachRequestedPatientsEntry()
    {
        Rig rig;
        // Ana: logs today, twice yesterday, eight days ago and one dated in the future.
        for (const char *date : { "2026-03-02", "2026-03-01", "2026-03-01", "2026-02-22", "2026-03-05" })
            rig.log(QStringLiteral("ana"), QString::fromLatin1(date));
        rig.plan(QStringLiteral("ana"), true, QStringLiteral("2026-03-10"));
        rig.plan(QStringLiteral("ana"), true, QStringLiteral("2026-04-01"), 5); // deleted
        rig.plan(QStringLiteral("ana"), false, {}); // inactive
        rig.measurement(QStringLiteral("ana"), 1000);
        rig.measurement(QStringLiteral("ana"), 3000, 9); // deleted: not the latest
        // Bo: a log six days ago only, an open-ended plan next to a dated one.
        rig.log(QStringLiteral("bo"), QStringLiteral("2026-02-24"));
        rig.plan(QStringLiteral("bo"), true, {});
        rig.plan(QStringLiteral("bo"), true, QStringLiteral("2026-03-03"));
        // Someone not asked for.
        rig.log(QStringLiteral("zed"), QStringLiteral("2026-03-02"));

        test::runTask(rig.store.load({ QStringLiteral("ana"), QStringLiteral("bo"), QStringLiteral("cy") }));
        const auto &byClient = rig.store.state().byClient;
        QVERIFY(rig.store.state().loaded);
        QCOMPARE(byClient.size(), 3);

        const ActivityEntry ana = byClient.value(QStringLiteral("ana"));
        // The latest log date is taken even when it lies in the future. Only distinct dates from
        // today back six days count: today and yesterday give 2. The second log yesterday, the one
        // eight days ago and the future one add nothing.
        QCOMPARE(ana.lastLogDate, QDate(2026, 3, 5));
        QCOMPARE(ana.daysLogged7, 2);
        QVERIFY(ana.hasActivePlan);
        QCOMPARE(ana.planEndDate, QDate(2026, 3, 10));
        QCOMPARE(ana.lastMeasuredAt->toSecsSinceEpoch(), 1000);

        const ActivityEntry bo = byClient.value(QStringLiteral("bo"));
        QCOMPARE(bo.daysLogged7, 1);
        QVERIFY(bo.hasActivePlan);
        // An active plan without an end date leaves the end date empty, even next to a dated one.
        // Deleted or inactive plans and deleted measurements are ignored.
        QCOMPARE(bo.planEndDate, std::nullopt);
        QCOMPARE(bo.lastMeasuredAt, std::nullopt);

        QCOMPARE(byClient.value(QStringLiteral("cy")), ActivityEntry {});
    }

    void aLoadOvertakenByResetWritesNothing()
    {
        Rig rig;
        rig.log(QStringLiteral("ana"), QStringLiteral("2026-03-02"));
        auto load = rig.store.load({ QStringLiteral("ana") });
        // The reset comes after load was called but before its task runs, and the finished task
        // must leave the reset state untouched.
        rig.store.reset();
        test::runTask(std::move(load));
        QVERIFY(rig.store.state().byClient.isEmpty());
        QVERIFY(!rig.store.state().loaded);
    }

    void noPatientsIsALoadedEmptyState()
    {
        Rig rig;
        test::runTask(rig.store.load({}));
        QVERIFY(rig.store.state().loaded);
        QVERIFY(!rig.store.state().error);
    }
};

QTEST_GUILESS_MAIN(TstActivityStore)
#include "tst_activity_store.moc"
