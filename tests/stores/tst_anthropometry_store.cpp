/*
 * Exercises AnthropometryStore against a temporary database with a controllable clock. It covers
 * reading a client's history, saving sessions and their repeated readings, deleting them as
 * tombstones, keeping a failing write's message, and ignoring history requests that a newer one or
 * a reset has overtaken. Each test builds a fresh Rig. The Rig seeds synced rows straight into SQL
 * and can install a statement hook that throws on chosen SQL. The tests drive the store's
 * coroutines to completion with test::runTask, then check both the store's state and the rows in
 * the database.
 */
#include "anthropometry/measurement_quality.h"
#include "stores/anthropometry_store.h"
#include "support/temp_database.h"

#include <QTest>
#include <stdexcept>

using namespace menvo;
using db::Anthropometry;
using stores::AnthropometryStore;

namespace {

// Two client ids, so tests can check that one patient's rows and writes never reach the other's
// list.
const QString kAna = QStringLiteral("ana");
const QString kBo = QStringLiteral("bo");

// Per-test fixture. db is declared before store, so it is built first and can feed the store's
// services; it is also destroyed after the store.
struct Rig
{
    // The store takes db.local() and db.clock here, which works only because db is already
    // constructed. A database that fails to initialise aborts the whole run through qFatal.
    Rig() : store(AnthropometryStore::Services { db.local(), db.clock })
    {
        if (!db.initialize())
            qFatal("database did not initialise");
    }
    // Removes any hook a test installed, so a throwing lambda cannot fire on statements run while
    // members are torn down.
    ~Rig() { db.database()->setStatementHook({}); }

    // A synced row, as a pull leaves it.
    void pulled(const QString &id, const QString &clientId, qint64 daysAgo, double weight,
                const QVariant &deletedAt = {})
    {
        // measured_at is stored in epoch seconds, daysAgo days before the fake clock's now.
        // pending_sync 0 with synced_at 1 marks the row as already synced. A null deletedAt leaves
        // it live; any value makes it a tombstone, as with 5 for "gone".
        db.exec(
            QStringLiteral("INSERT INTO anthropometry (id, client_id, measured_at, weight_kg, deleted_at, "
                           "pending_sync, synced_at) VALUES (?, ?, ?, ?, ?, 0, 1)"),
            { id, clientId, db.clock.now().addDays(-daysAgo).toSecsSinceEpoch(), weight, deletedAt });
    }
    // Fails every statement that starts with prefix.
    void failStatements(const QString &prefix)
    {
        // The prefix is captured by value and matched exactly, quotes and case included. Tests
        // therefore pass the precise form the store emits, for example a quoted table name for the
        // pending mark but an unquoted one for the delete.
        db.database()->setStatementHook([prefix](const QString &sql) {
            if (sql.startsWith(prefix))
                throw std::runtime_error("The disk is full");
        });
    }
    // Keeps the store's list order; a row with no id shows as an empty string, so it still
    // occupies a slot.
    QStringList listedIds() const
    {
        QStringList ids;
        for (const Anthropometry &s : store.state().measurements)
            ids << s.id.value_or(QString());
        return ids;
    }

    test::TempDatabase db; // now is 2026-03-02 09:30 UTC
    AnthropometryStore store;
};

// The "ignored" id lets a test prove the store assigns its own id instead of keeping the caller's.
Anthropometry newSession(const QString &clientId, double weight, const QDateTime &at)
{
    Anthropometry s;
    s.id = QStringLiteral("ignored");
    s.clientId = clientId;
    s.measuredAt = at;
    s.weightKg = weight;
    s.formulaUsed = QStringLiteral("basic");
    return s;
}

// Wraps the id-returning Task<QString> in a Task<void>, so both arms of the conditional that picks
// a write share one type; an exception still propagates through the co_await.
QCoro::Task<void> addDroppingId(AnthropometryStore &store, Anthropometry session)
{
    QCoro::Task<QString> adding = store.addMeasurement(std::move(session));
    co_await std::move(adding);
}

} // namespace

class TstAnthropometryStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Of four seeded rows, "gone" is a tombstone and "other" belongs to bo, so only new (1 day
    // ago) and old (31 days ago) are listed, newest first. The diff is newest minus previous: 70 −
    // 72 = −2.0.
    void historyListsLiveSessionsNewestFirst()
    {
        Rig rig;
        rig.pulled(QStringLiteral("old"), kAna, 31, 72);
        rig.pulled(QStringLiteral("new"), kAna, 1, 70);
        rig.pulled(QStringLiteral("gone"), kAna, 0, 90, 5);
        rig.pulled(QStringLiteral("other"), kBo, 0, 60);

        test::runTask(rig.store.getHistory(kAna));
        const AnthropometryStore::State &state = rig.store.state();
        QCOMPARE(rig.listedIds(), (QStringList { QStringLiteral("new"), QStringLiteral("old") }));
        QCOMPARE(state.clientId, kAna);
        QVERIFY(state.loaded && !state.isLoading && !state.error);
        QVERIFY(state.metrics && state.metrics->diff);
        QCOMPARE(state.metrics->diff->weightKg, std::optional<double>(-2.0));
    }

    // The row is born pending, so a failing follow-up mark cannot leave it looking synced.
    void savingWritesPendingInTheInsert_data()
    {
        QTest::addColumn<bool>("markFails");
        QTest::newRow("mark succeeds") << false;
        QTest::newRow("mark fails") << true;
    }
    void savingWritesPendingInTheInsert()
    {
        QFETCH(bool, markFails);
        Rig rig;
        test::runTask(rig.store.getHistory(kAna));
        // Only the separate pending_sync UPDATE fails. Because the INSERT already wrote
        // pending_sync = 1, the row stays pending, and the test expects no exception and no stored
        // error.
        if (markFails)
            rig.failStatements(QStringLiteral("UPDATE \"anthropometry\" SET pending_sync"));

        const QDateTime at = rig.db.clock.now().addSecs(-60);
        const QString id = test::runTask(rig.store.addMeasurement(newSession(kAna, 70.5, at)));
        QVERIFY(id != QStringLiteral("ignored"));
        // 36 is the length of a UUID in its hyphenated 8-4-4-4-12 text form, so the id was
        // generated.
        QCOMPARE(id.size(), 36);

        const db::Rows rows = rig.db.select(
            QStringLiteral(
                "SELECT pending_sync, synced_at, deleted_at, measured_at, weight_kg FROM anthropometry "
                "WHERE id = ?"),
            { id });
        QCOMPARE(rows.size(), 1);
        const QVariantList row = rows.values.first();
        // Columns follow the SELECT: pending flag 1, synced_at and deleted_at still null,
        // measured_at in epoch seconds, weight as given.
        QCOMPARE(row.at(0).toInt(), 1);
        QVERIFY(row.at(1).isNull() && row.at(2).isNull());
        QCOMPARE(row.at(3).toLongLong(), at.toSecsSinceEpoch());
        QCOMPARE(row.at(4).toDouble(), 70.5);

        // The save refreshed the shown list, since the session belongs to the client on display.
        QCOMPARE(rig.listedIds(), QStringList { id });
        QVERIFY(!rig.store.state().isLoading && !rig.store.state().error);
    }

    void failedWriteStoresTheMessageAndRethrows_data()
    {
        QTest::addColumn<bool>("deleting");
        QTest::newRow("add") << false;
        QTest::newRow("delete") << true;
    }
    void failedWriteStoresTheMessageAndRethrows()
    {
        QFETCH(bool, deleting);
        Rig rig;
        rig.pulled(QStringLiteral("m1"), kAna, 1, 70);
        test::runTask(rig.store.getHistory(kAna));
        // The delete mode fails the tombstone UPDATE and the add mode fails the INSERT; each
        // prefix matches the quoting the store uses for that statement.
        rig.failStatements(deleting ? QStringLiteral("UPDATE anthropometry SET deleted_at")
                                    : QStringLiteral("INSERT INTO \"anthropometry\""));

        QCoro::Task<void> writing = deleting
            ? rig.store.deleteMeasurement(QStringLiteral("m1"), kAna)
            : addDroppingId(rig.store, newSession(kAna, 71, rig.db.clock.now()));
        // The failure reaches the caller, its message is kept in state.error, and isLoading is
        // cleared.
        QVERIFY_THROWS_EXCEPTION(std::exception, test::runTask(std::move(writing)));
        QCOMPARE(rig.store.state().error, std::optional<QString>(QStringLiteral("The disk is full")));
        QVERIFY(!rig.store.state().isLoading);
        // Live rows stay at 1 in both modes: m1 keeps a null deleted_at when the delete fails, and
        // no new row exists when the insert fails.
        QCOMPARE(rig.db.scalar(QStringLiteral("SELECT count(*) FROM anthropometry WHERE deleted_at IS NULL"))
                     .toInt(),
                 1);
    }

    // A session's repeated readings are written with it in one transaction, pending, and go with
    // it; they give the measurer's running TEM and the smallest real change of the cards.
    void repeatsLiveWithTheirSession()
    {
        Rig rig;
        test::runTask(rig.store.getHistory(kAna));
        // Builds two repeated-reading pairs: triceps 10.0 against triceps2, and weight 70.0
        // against weight2.
        const auto readings = [](double triceps2, double weight2) {
            db::AnthropometryReadings triceps;
            triceps.site = QStringLiteral("triceps_mm");
            triceps.reading1 = 10.0;
            triceps.reading2 = triceps2;
            db::AnthropometryReadings weight;
            weight.site = QStringLiteral("weight_kg");
            weight.reading1 = 70.0;
            weight.reading2 = weight2;
            return QList<db::AnthropometryReadings> { triceps, weight };
        };
        Anthropometry session = newSession(kAna, 70.1, rig.db.clock.now().addDays(-1));
        // measuredBy is copied onto every readings row and is the key that measurerTems groups by.
        session.measuredBy = QStringLiteral("pro-1");
        session.tricepsMm = 10.2;

        // A failing readings insert takes the session with it.
        // Named first: a temporary handed to a coroutine by value is destroyed twice by GCC 12.
        const QList<db::AnthropometryReadings> repeats = readings(10.4, 70.2);
        // Only the readings INSERT fails. A session count of 0 afterwards shows that the session
        // insert was rolled back with it.
        rig.failStatements(QStringLiteral("INSERT INTO \"anthropometry_readings\""));
        QVERIFY_THROWS_EXCEPTION(std::exception, test::runTask(rig.store.addMeasurement(session, repeats)));
        QCOMPARE(rig.db.scalar(QStringLiteral("SELECT count(*) FROM anthropometry")).toInt(), 0);
        // Clears the hook so the same session and repeats can be saved for real.
        rig.db.database()->setStatementHook({});

        const QString id = test::runTask(rig.store.addMeasurement(session, repeats));
        const db::Rows rows = rig.db.select(QStringLiteral(
            "SELECT site, anthropometry_id, client_id, measured_by, pending_sync, reading_2 FROM "
            "anthropometry_readings ORDER BY site"));
        // Ordered by site, "triceps_mm" sorts before "weight_kg". Each row carries the new
        // session's id, the client, the measurer and a pending flag of 1.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.values.at(0).at(0).toString(), QStringLiteral("triceps_mm"));
        for (const QVariantList &row : rows.values) {
            QCOMPARE(row.at(1).toString(), id);
            QCOMPARE(row.at(2).toString(), kAna);
            QCOMPARE(row.at(3).toString(), QStringLiteral("pro-1"));
            QCOMPARE(row.at(4).toInt(), 1);
        }

        // The running TEM of the one session, and what the cards are read against.
        const QString measurer = QStringLiteral("pro-1");
        // There is one measurer entry covering one session. Its skinfold figure comes only from
        // the triceps pair (10.0, 10.4), since weight is not a skinfold.
        const QList<stores::MeasurerTem> tems = test::runTask(rig.store.measurerTems(measurer));
        QCOMPARE(tems.size(), 1);
        QCOMPARE(tems.first().anthropometrist, QString());
        QCOMPARE(tems.first().sessions, 1);
        QCOMPARE(tems.first().summary.skinfoldRelativePct,
                 anthropometry::relativeTechnicalError({ { 10.0, 10.4 } }));
        const AnthropometryStore::State &state = rig.store.state();
        // After the save, the state reports skinfold error taken from repeats. The weight band is
        // the smallest real difference of the weight pair's technical error (70.0, 70.2).
        QVERIFY(state.errorModel.skinfoldsFromRepeats);
        QCOMPARE(state.bands.weightKg,
                 anthropometry::smallestRealDifference(*anthropometry::technicalError({ { 70.0, 70.2 } })));
        const QString stranger = QStringLiteral("someone-else");
        // A measurer with no sessions gets an empty list rather than a zero entry.
        QVERIFY(test::runTask(rig.store.measurerTems(stranger)).isEmpty());

        // Deleted (a tombstone until pushed), the session takes its readings along.
        test::runTask(rig.store.deleteMeasurement(id, kAna));
        // The session stays as a tombstone, but its readings rows are removed outright.
        QCOMPARE(rig.db.scalar(QStringLiteral("SELECT count(*) FROM anthropometry_readings")).toInt(), 0);
    }

    void deleteTombstonesAndLeavesTheList()
    {
        Rig rig;
        rig.pulled(QStringLiteral("old"), kAna, 30, 72);
        rig.pulled(QStringLiteral("new"), kAna, 1, 70);
        test::runTask(rig.store.getHistory(kAna));
        // Moves the clock an hour on, so the expected deleted_at is the later now and not a seeded
        // time.
        rig.db.clock.advanceSeconds(3600);

        test::runTask(rig.store.deleteMeasurement(QStringLiteral("new"), kAna));
        const QVariantList row =
            rig.db
                .select(QStringLiteral("SELECT deleted_at, pending_sync FROM anthropometry "
                                       "WHERE id = 'new'"))
                .values.first();
        QCOMPARE(row.at(0).toLongLong(), rig.db.clock.nowSeconds());
        QCOMPARE(row.at(1).toInt(), 1);
        // Only "old" is left, so the current weight is its 72 kg, and with a single session there
        // is nothing to diff against.
        QCOMPARE(rig.listedIds(), QStringList { QStringLiteral("old") });
        QCOMPARE(rig.store.state().metrics->current.weightKg, std::optional<double>(72));
        QVERIFY(!rig.store.state().metrics->diff);
    }

    // Only the newest request writes: an older one, finishing or failing later, changes nothing,
    // and neither does one overtaken by a sign-out.
    void staleHistoryChangesNothing_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::addColumn<bool>("staleFails");
        QTest::newRow("newer request") << false << false;
        QTest::newRow("newer request, stale one fails") << false << true;
        QTest::newRow("sign-out") << true << false;
        QTest::newRow("sign-out, stale one fails") << true << true;
    }
    void staleHistoryChangesNothing()
    {
        QFETCH(bool, signOut);
        QFETCH(bool, staleFails);
        Rig rig;
        rig.pulled(QStringLiteral("a1"), kAna, 1, 70);
        rig.pulled(QStringLiteral("b1"), kBo, 1, 60);
        // The hook is copied into the database, so the counter lives in a shared_ptr. fetch_add
        // returns the previous value, so only the first matching read throws: the stale request's
        // read, which is issued first.
        if (staleFails) {
            // Only the first read fails.
            auto reads = std::make_shared<std::atomic<int>>(0);
            rig.db.database()->setStatementHook([reads](const QString &sql) {
                if (sql.contains(QLatin1String("FROM \"anthropometry\"")) && reads->fetch_add(1) == 0)
                    throw std::runtime_error("The disk is full");
            });
        }

        // Both requests are in flight before the event loop runs either continuation.
        QCoro::Task<void> stale = rig.store.getHistory(kAna);
        // Empty in the sign-out rows, where reset() takes the newer request's place.
        std::optional<QCoro::Task<void>> newer;
        if (signOut)
            rig.store.reset();
        else
            newer.emplace(rig.store.getHistory(kBo));

        // The stale request's failure still reaches its own caller, yet state.error stays empty
        // afterwards.
        if (staleFails)
            QVERIFY_THROWS_EXCEPTION(std::exception, test::runTask(std::move(stale)));
        else
            test::runTask(std::move(stale));
        if (newer)
            test::runTask(std::move(*newer));

        const AnthropometryStore::State &state = rig.store.state();
        QVERIFY(!state.error);
        QVERIFY(!state.isLoading);
        // reset() clears the list, clientId, loaded and metrics, and the stale kAna result does
        // not bring them back.
        if (signOut) {
            QVERIFY(rig.listedIds().isEmpty());
            QVERIFY(state.clientId.isEmpty() && !state.loaded && !state.metrics);
        } else {
            QCOMPARE(rig.listedIds(), QStringList { QStringLiteral("b1") });
            QCOMPARE(state.clientId, kBo);
            // Each getHistory call takes a new request id; the kBo request was the second, so 2 is
            // the id that was allowed to write.
            QCOMPARE(state.historyRequestId, quint64(2));
        }
    }

    // A write for a patient other than the one shown leaves the shown list alone.
    void writeForAnotherPatientKeepsTheList()
    {
        Rig rig;
        rig.pulled(QStringLiteral("b1"), kBo, 1, 60);
        test::runTask(rig.store.getHistory(kBo));
        // Saves for ana while bo is shown: the list is not reloaded for ana and clientId stays
        // kBo.
        test::runTask(rig.store.addMeasurement(newSession(kAna, 70, rig.db.clock.now())));
        QCOMPARE(rig.store.state().clientId, kBo);
        QCOMPARE(rig.listedIds(), QStringList { QStringLiteral("b1") });
        QVERIFY(!rig.store.state().isLoading);
    }
};

// Runs under a QCoreApplication with no GUI. The .moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(TstAnthropometryStore)
#include "tst_anthropometry_store.moc"
