/*
 * Tests the database migration path: the shipped list from host::databaseMigrations, the ledger
 * table named by db::kMigrationLedger, the tombstone hand-off and the schema drift check. Each
 * test builds its own TempDatabase with a chosen migration list, seeds or alters it with raw SQL,
 * then reopens and loads it again to see what the load does. The order matters: a load (database()
 * or initialize()) must happen before raw SQL, and reopen() comes before the next load. A failed
 * load shows up as a false from initialize(), which logs a critical message, or as a db::DbError
 * thrown by database().
 */
#include "db/migration_runner.h"
#include "support/temp_database.h"

#include <QRegularExpression>
#include <QTest>

using namespace menvo;
using menvo::test::runTask;
using menvo::test::TempDatabase;

namespace {

// Returns the first upTo shipped migrations, which are versions 1..upTo because the pin test
// checks that index version-1 holds that version; for example, firstMigrations(5) yields versions
// 1 to 5.
QList<host::Migration> firstMigrations(int upTo)
{
    return host::databaseMigrations().mid(0, upTo);
}

// Lists only successful ledger rows, in ascending order, so a row marked success = 0 never shows
// up here.
QList<qint64> ledgerVersions(TempDatabase &db)
{
    QList<qint64> out;
    for (const QVariantList &row :
         db.select(QStringLiteral("SELECT version FROM %1 WHERE success = 1 ORDER BY version")
                       .arg(db::kMigrationLedger))
             .values)
        out << row.first().toLongLong();
    return out;
}

// id, pending_sync, synced_at, invited_at of one professional_clients row.
QVariantList pcRow(const char *id, int pending, const QVariant &syncedAt, int invitedAt)
{
    return { QString::fromLatin1(id), pending, syncedAt, invitedAt };
}

// The type filter keeps indexes, views and triggers with the same name from counting; the function
// is true when at least one row comes back.
bool tableExists(TempDatabase &db, const QString &table)
{
    return !db.select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"),
                      { table })
                .isEmpty();
}

} // namespace

// Each slot builds its own TempDatabase, so no test depends on state left by another.
class TestMigrations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A shipped migration never changes: its checksum is stored in every install that applied it.
    void shippedMigrationsArePinned_data()
    {
        // One row per shipped version, with the expected hex SHA-384 of that migration's SQL.
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("sha384");
        // Each pin is split over two adjacent literals that the compiler joins; entry v-1 belongs
        // to version v.
        const char *pins[] = {
            "ae7062d751cc9d261c7d041df19b445805bb9711e6b58836c98b2f43d9c9925d496e6222d976cb7746c59d40787f106"
            "4",
            "42e4258afd3668294cd8aa47bbcc6f1fc98b280d3f8b5b1e9bce25ee5fcb1de3eb4136e1bba02df0f30ab9fb96f2d0f"
            "2",
            "41592e4bc6b0d182fe0a34e411ca221fbd909df9cf6959e3ff9720b1c7635a4eddfcf7c20a6ceb703a62079d47d913d"
            "f",
            "094aa2184ffac69224f9cda4f41106f8be3cacf29cb5ee7feafa5045a659e93f676ed5d5eca35b16da0e03d082c6dcd"
            "9",
            "ba8007d29ca6e4983265fe40af0908c19a946a0225be206683db0161e98b78f7daede7fd277b5313898f6e94c31e293"
            "0",
            "7f49b0126a361024d954f7ea469271d4b9c106e625007fa4e8696290bb89cfaa34a2fca397454514c86a24f4be509bd"
            "9",
            "bda7ead2b03d29c45f317112527e1f6b733c7f0557448e2f6e99080f0745e9717e40b80fbb8c8dab7a8dd112b534705"
            "a",
            "f422bd495b6125c5574dc2e1bece4ef6447ea3b3697f77f9f4e83bd163c437160ce2b357f184dec2d7c7ec5f4a95a11"
            "7",
            "a40fa1fefb47354d171272b06a2c3a91de862d30ebb15087800aca57befb86b7f558f07b482cb9288662823707fe8ca"
            "f",
            "73905a35037e746efd8f644a7d3c9b8d4f0bc8789f069e94b93b87fecbb0ca65b55001f12a4697cc8b3ba3d9d8d8150"
            "a",
            "2c23b789ee5f9758f4c9707f4ae7f87697530027789565e1ec009716195086db7721bd451fe842c2776c361afa32502"
            "3",
            "262e49bb69fa33d69b2c493e7db3356b1cc407ba9c078240f22d365a9814ee2083a0eab0ae54afee30975b0e44d856f"
            "4",
            "a6fef2dc8a283364d016d36c92a3c0b0ef593094d2c5011c92690cd2a1567ef136b8d15a863fc502f779e111791e29b"
            "5",
        };
        // The 13 here must match the count checked in the test body, so a new migration needs a
        // new pin and both numbers raised.
        for (int v = 1; v <= 13; ++v)
            QTest::addRow("%04d", v) << v << QByteArray(pins[v - 1]);
    }
    void shippedMigrationsArePinned()
    {
        QFETCH(int, version);
        QFETCH(QByteArray, sha384);
        const QList<host::Migration> all = host::databaseMigrations();
        QCOMPARE(all.size(), 13);
        const host::Migration &m = all.at(version - 1);
        QCOMPARE(m.version, version);
        // toHex gives lowercase hex, so the pins must be lowercase too.
        QCOMPARE(db::migrationChecksum(m.sql).toHex(), sha384);
        // The runner wraps each migration in its own transaction: an inner one would fail. (A
        // trigger's body also opens with BEGIN; a transaction statement ends there.)
        static const QRegularExpression transaction(
            QStringLiteral("^\\s*BEGIN(\\s+(DEFERRED|IMMEDIATE|EXCLUSIVE))?(\\s+TRANSACTION)?\\s*;"),
            QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
        // MultilineOption lets ^ match at every line start, and the pattern needs a semicolon
        // right after BEGIN and its optional words; a trigger's "BEGIN" followed by a statement
        // therefore does not match.
        const QString sql = QString::fromUtf8(m.sql);
        QVERIFY(!transaction.match(sql).hasMatch());
        // These are plain case-sensitive substring checks on the raw bytes, so the words fail the
        // row even inside an SQL comment.
        QVERIFY(!m.sql.contains("COMMIT") && !m.sql.contains("PRAGMA"));
    }

    void freshInstall()
    {
        TempDatabase db;
        QVERIFY(!QFile::exists(db.path())); // nothing touches the file before the first load
        QVERIFY(db.initialize());
        // A fresh file runs every shipped migration and records each one as successful, in version
        // order.
        QCOMPARE(ledgerVersions(db), (QList<qint64> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 }));
        // Every ledger row must store a non-negative duration.
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE execution_time < 0")
                               .arg(db::kMigrationLedger))
                     .toInt(),
                 0);
        // After a full install no legacy copy of professional_clients is left behind.
        QVERIFY(!tableExists(db, QStringLiteral("professional_clients_legacy")));
        QVERIFY(db.columnsOf(QStringLiteral("foods")).contains(QStringLiteral("name_en")));
        QVERIFY(db.columnsOf(QStringLiteral("anthropometry")).contains(QStringLiteral("calf_mm")));
        QVERIFY(!db.local().getSchemaDriftError());
        // Foreign key enforcement must be on for the connection the load leaves behind.
        QCOMPARE(db.scalar(QStringLiteral("PRAGMA foreign_keys")).toInt(), 1);
    }

    // The bootstrap alone (no migration ran) must build exactly what the records declare.
    void bootstrapAloneBuildsTheDeclaredSchema()
    {
        // An empty migration list means only the bootstrap builds the schema.
        TempDatabase db(QList<host::Migration> {});
        QVERIFY(db.initialize());
        const auto drift = db.local().getSchemaDriftError();
        // On failure, the drift report's message becomes the test's failure text.
        QVERIFY2(!drift, drift ? qPrintable(drift->report().message()) : "");
        for (const char *table : { "sync_dead_letters", "notification_backfill_cursor" })
            QVERIFY(tableExists(db, QString::fromLatin1(table)));
    }

    void upgradeKeepsTombstones_data()
    {
        QTest::addColumn<bool>("legacyHadDeletedAt");
        QTest::newRow("column added by an earlier bootstrap") << true;
        QTest::newRow("install without the column") << false;
    }
    void upgradeKeepsTombstones()
    {
        QFETCH(bool, legacyHadDeletedAt);
        // Starts from the schema as it stood after migration 5.
        TempDatabase db(firstMigrations(5));
        // Forces the first load so that migrations 1 to 5 exist before the raw SQL below.
        db.database();
        if (legacyHadDeletedAt)
            db.exec(QStringLiteral("ALTER TABLE professional_clients ADD COLUMN deleted_at INTEGER"));
        const QString insert = QStringLiteral("INSERT INTO professional_clients (id, professional_id, "
                                              "client_id, status, invited_at, pending_sync) "
                                              "VALUES (?, 'pro', ?, 'active', 100, ?)");
        // Rows a and c are pending (1) and b is not (0); all share invited_at 100.
        db.exec(insert, { QStringLiteral("a"), QStringLiteral("c1"), 1 });
        db.exec(insert, { QStringLiteral("b"), QStringLiteral("c2"), 0 });
        db.exec(insert, { QStringLiteral("c"), QStringLiteral("c3"), 1 });
        if (legacyHadDeletedAt) {
            // Tombstones a and c and leaves b live, so both kept values and NULL get checked.
            db.exec(QStringLiteral("UPDATE professional_clients SET deleted_at = 1700000000 WHERE id = 'a'"));
            db.exec(QStringLiteral("UPDATE professional_clients SET deleted_at = 1700000500 WHERE id = 'c'"));
        }

        db.reopen();
        QVERIFY(db.initialize());
        QVERIFY(!tableExists(db, QStringLiteral("professional_clients_legacy")));
        // Tombstoned rows must survive the upgrade; none is dropped.
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM professional_clients")).toInt(), 3);
        const db::Rows rows =
            db.select(QStringLiteral("SELECT id, deleted_at FROM professional_clients ORDER BY id"));
        const QVariant none;
        // With the old column, a and c keep their timestamps and b stays NULL; without it, all
        // three are NULL.
        const QVariantList expected = legacyHadDeletedAt
            ? QVariantList { qint64(1700000000), none, qint64(1700000500) }
            : QVariantList { none, none, none };
        // Column 1 is deleted_at, compared in id order a, b, c.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(rows.values.at(i).at(1), expected.at(i));
        QVERIFY(!db.local().getSchemaDriftError());
    }

    // A table that never had the old two-column unique may hold true duplicates; the rebuild keeps
    // one survivor chosen the same way on every device.
    void rebuildCollisionSurvivor_data()
    {
        QTest::addColumn<QVariantList>("first"); // id, pending_sync, synced_at, invited_at
        QTest::addColumn<QVariantList>("second");
        QTest::addColumn<QString>("survivor");
        const QVariant null;
        // Worked cases: p is pending, so it wins over q even though q synced at 900. Next, p
        // synced at 200 beats q at 100, although q was invited later. Then p was never synced and
        // loses to q at 5. With synced_at tied at 50, q invited at 20 beats p at 10. When
        // everything else ties, the greater id q wins, and it is listed first so insertion order
        // cannot be what decides.
        QTest::newRow("pending beats a later sync")
            << pcRow("p", 1, null, 10) << pcRow("q", 0, 900, 20) << QStringLiteral("p");
        QTest::newRow("later sync wins")
            << pcRow("p", 0, 200, 10) << pcRow("q", 0, 100, 20) << QStringLiteral("p");
        QTest::newRow("never synced loses")
            << pcRow("p", 0, null, 30) << pcRow("q", 0, 5, 10) << QStringLiteral("q");
        QTest::newRow("newer invitation")
            << pcRow("p", 0, 50, 10) << pcRow("q", 0, 50, 20) << QStringLiteral("q");
        QTest::newRow("greater id") << pcRow("q", 1, 50, 10) << pcRow("p", 1, 50, 10) << QStringLiteral("q");
    }
    void rebuildCollisionSurvivor()
    {
        QFETCH(QVariantList, first);
        QFETCH(QVariantList, second);
        QFETCH(QString, survivor);
        TempDatabase db(QList<host::Migration> {});
        // Created before the first migration, without the old unique; migration 1 then skips it.
        db.exec(QStringLiteral("CREATE TABLE professional_clients (id TEXT PRIMARY KEY, professional_id TEXT "
                               "NOT NULL, client_id TEXT "
                               "NOT NULL, gym_id TEXT, status TEXT NOT NULL DEFAULT 'pending', service_type "
                               "TEXT NOT NULL DEFAULT "
                               "'nutrition', share_cross_data INTEGER NOT NULL DEFAULT 0, invited_at INTEGER "
                               "NOT NULL, accepted_at "
                               "INTEGER, synced_at INTEGER, pending_sync INTEGER NOT NULL DEFAULT 0)"));
        // Both rows share professional_id 'pro' and client_id 'client', so they collide on that
        // pair.
        for (const QVariantList &row : { first, second })
            db.exec(QStringLiteral(
                        "INSERT INTO professional_clients (id, professional_id, client_id, pending_sync, "
                        "synced_at, invited_at) VALUES (?, 'pro', 'client', ?, ?, ?)"),
                    row);
        db.reopen();
        QVERIFY(db.initialize());
        const db::Rows rows = db.select(QStringLiteral("SELECT id FROM professional_clients"));
        // Exactly one of the pair is left after the reload.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.values.first().first().toString(), survivor);
    }

    void changedMigrationMakesTheDatabaseUnusable()
    {
        TempDatabase db;
        QVERIFY(db.initialize());
        QList<host::Migration> changed = host::databaseMigrations();
        // Index 2 is migration 3. SQLite ignores case in type names, so the SQL means the same,
        // but the checksum still changes; the check is byte-exact.
        changed[2].sql.replace("water_target_ml INTEGER", "water_target_ml INTEGEr");
        db.reopen(changed);

        // ignoreMessage must come before the call that logs; if the message never arrives, the
        // test fails.
        QTest::ignoreMessage(
            QtCriticalMsg,
            QRegularExpression(QStringLiteral("^\\[db\\] initializeDatabase failed: migration 3 "
                                              "was previously applied but has been modified$")));
        QVERIFY(!db.initialize());
        // The failed load is final for this process: every later use fails the same way.
        QVERIFY_THROWS_EXCEPTION(
            db::DbError, runTask(db.local().readRow(QStringLiteral("profiles"), QStringLiteral("x"))));
        QTest::ignoreMessage(
            QtCriticalMsg,
            QRegularExpression(QStringLiteral("^\\[db\\] countUnpushedRows failed: .*modified")));
        // countUnpushedRows reports the failure as -1 and a critical log instead of throwing.
        QCOMPARE(runTask(db.local().countUnpushedRows()), qint64(-1));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("initializeDatabase failed")));
        // A second initialize in the same process fails again.
        QVERIFY(!db.initialize());
    }

    void ledgerProblemsStopTheLoad_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<QString>("error");
        // A successful ledger row for version 99, which no shipped migration has.
        QTest::newRow("unknown version")
            << QStringLiteral(
                   "INSERT INTO _menvo_migrations (version, description, success, checksum, execution_time) "
                   "VALUES (99, 'from a newer build', 1, x'00', 3)")
            << QStringLiteral("migration 99 was previously applied but is missing in "
                              "the resolved migrations");
        // Marks version 7 as not successful, the way a load cut off mid-migration would leave it.
        QTest::newRow("half-applied")
            << QStringLiteral("UPDATE _menvo_migrations SET success = 0 WHERE version = 7")
            << QStringLiteral("migration 7 is partially applied");
    }
    void ledgerProblemsStopTheLoad()
    {
        QFETCH(QString, tamper);
        QFETCH(QString, error);
        TempDatabase db;
        // The first load applies every migration, so the ledger is complete before it is altered.
        db.database();
        db.exec(tamper);
        db.reopen();
        try {
            // The load must throw; reaching QFAIL means it did not.
            db.database();
            QFAIL("the load should fail");
        } catch (const db::DbError &e) {
            // e.what() doubles as the failure message, to show the actual error text.
            QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
        }
    }

    void failedMigrationRollsBack()
    {
        QList<host::Migration> migrations = firstMigrations(3);
        // The first statement of migration 4 succeeds and the second is a syntax error, so the
        // test shows whether work done before the failure is undone.
        migrations.append(host::Migration { 4, QStringLiteral("broken"),
                                            "CREATE TABLE ok_then (x INTEGER); SELEC broken;" });
        TempDatabase db(migrations);
        QVERIFY_THROWS_EXCEPTION(db::DbError, db.database());
        // Nothing of the failed migration stays behind, neither its table nor a ledger row.
        db.reopen(firstMigrations(3));
        QCOMPARE(ledgerVersions(db), (QList<qint64> { 1, 2, 3 }));
        QVERIFY(!tableExists(db, QStringLiteral("ok_then")));
    }

    void droppedColumnIsReportedAndTheAppStaysUsable()
    {
        TempDatabase db;
        QVERIFY(db.initialize());
        // Removes one column from a fully migrated database, outside any migration.
        db.exec(QStringLiteral("ALTER TABLE foods DROP COLUMN barcode"));
        db.reopen();
        // The expected log is a header line followed by one indented "table: missing columns"
        // line.
        QTest::ignoreMessage(
            QtCriticalMsg,
            QRegularExpression(QStringLiteral("^\\[db\\] schema drift — continuing degraded: .*\n"
                                              "  foods: missing barcode\n")));
        // Drift does not fail initialize; it still returns true.
        QVERIFY(db.initialize());
        const auto drift = db.local().getSchemaDriftError();
        QVERIFY(drift);
        // The report names no absent table and exactly one table with one missing column.
        QVERIFY(drift->report().absentTables.isEmpty());
        QCOMPARE(drift->report().missingColumns.size(), 1);
        QCOMPARE(drift->report().missingColumns.first().first, QStringLiteral("foods"));
        QCOMPARE(drift->report().missingColumns.first().second, QStringList { QStringLiteral("barcode") });
        // Degraded, not failed: the rest of the database keeps working.
        QVERIFY(runTask(db.local().enqueueRpc(QStringLiteral("set_patient_goal"), {})).size() == 36);
        // That enqueued call is counted as the one pending row.
        QCOMPARE(runTask(db.local().countPendingRows()), std::optional<qint64>(1));
    }

    void failedHandOffIsRetriedAtTheNextLaunch()
    {
        // Builds an install at migration 5 whose professional_clients has deleted_at and a row
        // tombstoned with 42.
        TempDatabase db(firstMigrations(5));
        db.database();
        db.exec(QStringLiteral("ALTER TABLE professional_clients ADD COLUMN deleted_at INTEGER"));
        db.exec(
            QStringLiteral("INSERT INTO professional_clients (id, professional_id, client_id, invited_at, "
                           "deleted_at) VALUES ('a', 'pro', 'c', 1, 42)"));
        // Advances to migration 6 only, before the blocking trigger is added.
        db.reopen(firstMigrations(6));
        db.database();
        // Aborts every UPDATE on professional_clients, so the hand-off, which updates that table,
        // fails with this message.
        db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON professional_clients BEGIN "
                               "SELECT RAISE(ABORT, 'refused by test'); END"));
        db.reopen();
        QTest::ignoreMessage(
            QtCriticalMsg,
            QRegularExpression(QStringLiteral("^\\[db\\] professional_clients tombstone hand-off "
                                              "failed: refused by test")));
        // The failed hand-off is logged, yet the load succeeds and the legacy table stays for the
        // next launch.
        QVERIFY(db.initialize());
        QVERIFY(tableExists(db, QStringLiteral("professional_clients_legacy")));

        // Once the trigger is gone, the next load finishes the hand-off, drops the legacy table
        // and carries over deleted_at 42.
        db.exec(QStringLiteral("DROP TRIGGER refuse"));
        db.reopen();
        QVERIFY(db.initialize());
        QVERIFY(!tableExists(db, QStringLiteral("professional_clients_legacy")));
        QCOMPARE(db.scalar(QStringLiteral("SELECT deleted_at FROM professional_clients WHERE id = 'a'"))
                     .toLongLong(),
                 42);
    }

    void scriptSplitting()
    {
        // Whitespace is trimmed, empty statements between semicolons are dropped, and no statement
        // keeps its semicolon.
        QCOMPARE(db::splitScript("  CREATE A (x) ;\n\n;  ; CREATE B (y);  \n"),
                 (QStringList { QStringLiteral("CREATE A (x)"), QStringLiteral("CREATE B (y)") }));
    }
};

// Runs with a QCoreApplication and no GUI; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMigrations)
#include "tst_migrations.moc"
