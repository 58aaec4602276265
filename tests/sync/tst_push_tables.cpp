// The push descriptors: the object each local row becomes, the columns that stay on the device,
// tombstones, and catalogue foods that never leave it, also through a real engine push.

#include "db/records.h"
#include "support/sync/sync_harness.h"
#include "support/temp_database.h"
#include "sync/adapters.h"
#include "sync/push_tables.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace menvo;
using namespace Qt::StringLiterals;
using test::runTask;

namespace {

// 2026-03-02T09:30:00Z in local epoch seconds.
constexpr qint64 kCreated = 1772443800;

// Every column of a local row, NULL where not given.
QJsonObject localRow(const db::TableDescriptor &table, const QJsonObject &values)
{
    QJsonObject row;
    for (const db::ColumnInfo &c : table.columns)
        row.insert(c.name, values.contains(c.name) ? values.value(c.name) : QJsonValue(QJsonValue::Null));
    return row;
}

// The same object with every listed column that it lacks set to null.
QJsonObject withNulls(QJsonObject object, const QStringList &columns)
{
    for (const QString &c : columns)
        if (!object.contains(c))
            object.insert(c, QJsonValue::Null);
    return object;
}

// Local columns that are never sent, per table: the bookkeeping, the deletion time, and what the
// server learns another way (queued calls) or owns itself.
QStringList localOnly(const QString &table)
{
    QStringList out = { u"pending_sync"_s, u"synced_at"_s };
    if (db::kTombstoneTables.contains(table))
        out << u"deleted_at"_s;
    if (table == "profiles"_L1)
        out << u"sex"_s << u"birth_date"_s << u"default_anthro_formula"_s << u"role"_s;
    if (table == "professional_clients"_L1)
        out << u"gym_id"_s << u"status"_s << u"share_cross_data"_s << u"invited_at"_s << u"accepted_at"_s
            << u"goal"_s;
    if (table == "foods"_L1)
        out << u"name_en"_s;
    return out;
}

const db::TableDescriptor &descriptorOf(const QString &table)
{
    for (const db::TableDescriptor *d : db::recordTables())
        if (d->table == table)
            return *d;
    qFatal("no table");
}

QStringList sentColumns(const QString &table)
{
    QStringList out;
    for (const db::ColumnInfo &c : descriptorOf(table).columns)
        if (!localOnly(table).contains(c.name))
            out << c.name;
    return out;
}

} // namespace

class TestPushTables : public QObject
{
    Q_OBJECT
    test::FakeClock clock { QDateTime(QDate(2026, 3, 5), QTime(10, 0, 0, 250), QTimeZone::utc()) };
    QList<sync::PushTable> tables = sync::pushTables(clock);

    const sync::PushTable &table(const QString &name)
    {
        for (const sync::PushTable &t : std::as_const(tables))
            if (t.tableName == name)
                return t;
        qFatal("no push table");
    }

private Q_SLOTS:
    void tablesInPushOrder()
    {
        QStringList names;
        for (const sync::PushTable &t : std::as_const(tables)) {
            names << t.tableName;
            QCOMPARE(t.conflictTarget, u"id"_s);
        }
        QCOMPARE(names, db::kSyncTables);
    }

    void mapsLocalRows_data()
    {
        QTest::addColumn<QString>("tableName");
        QTest::addColumn<QJsonObject>("values"); // the local row's non-null columns
        QTest::addColumn<QJsonValue>("expected"); // the object sent, or null for nothing

        // The role is never sent: it is chosen once, on the server (at sign-up or by the browser
        // confirmation), and a stale local copy would be refused as a change of role.
        QTest::newRow("profile") << u"profiles"_s
                                 << QJsonObject { { u"id"_s, u"u1"_s },
                                                  { u"email"_s, u"ana@example.com"_s },
                                                  { u"full_name"_s, u"Ana"_s },
                                                  { u"role"_s, u"professional"_s },
                                                  { u"avatar_url"_s, u"https://x/a.png"_s },
                                                  { u"language"_s, u"es"_s },
                                                  { u"sex"_s, u"female"_s },
                                                  { u"birth_date"_s, u"1990-01-02"_s },
                                                  { u"default_anthro_formula"_s, u"durnin"_s },
                                                  { u"created_at"_s, kCreated },
                                                  { u"updated_at"_s, u"2020-01-01T00:00:00.000Z"_s },
                                                  { u"synced_at"_s, 5 },
                                                  { u"pending_sync"_s, 1 } }
                                 << QJsonValue(
                                        QJsonObject { { u"id"_s, u"u1"_s },
                                                      { u"email"_s, u"ana@example.com"_s },
                                                      { u"full_name"_s, u"Ana"_s },
                                                      { u"avatar_url"_s, u"https://x/a.png"_s },
                                                      { u"language"_s, u"es"_s },
                                                      { u"created_at"_s, u"2026-03-02T09:30:00.000Z"_s },
                                                      { u"updated_at"_s, u"2026-03-05T10:00:00.250Z"_s } });
        QTest::newRow("profile without name or avatar")
            << u"profiles"_s
            << QJsonObject { { u"id"_s, u"u1"_s },
                             { u"role"_s, u"client"_s },
                             { u"language"_s, u"en"_s },
                             { u"pending_sync"_s, 1 } }
            << QJsonValue(QJsonObject { { u"id"_s, u"u1"_s },
                                        { u"email"_s, QJsonValue::Null },
                                        { u"full_name"_s, QJsonValue::Null },
                                        { u"avatar_url"_s, QJsonValue::Null },
                                        { u"language"_s, u"en"_s },
                                        { u"created_at"_s, QJsonValue::Null },
                                        { u"updated_at"_s, u"2026-03-05T10:00:00.250Z"_s } });
        QTest::newRow("patient link")
            << u"professional_clients"_s
            << QJsonObject { { u"id"_s, u"l1"_s },           { u"professional_id"_s, u"u1"_s },
                             { u"client_id"_s, u"c1"_s },    { u"gym_id"_s, u"g1"_s },
                             { u"status"_s, u"active"_s },   { u"service_type"_s, u"training"_s },
                             { u"share_cross_data"_s, 1 },   { u"invited_at"_s, kCreated },
                             { u"accepted_at"_s, kCreated }, { u"goal"_s, u"lose"_s },
                             { u"pending_sync"_s, 1 } }
            << QJsonValue(QJsonObject { { u"id"_s, u"l1"_s },
                                        { u"professional_id"_s, u"u1"_s },
                                        { u"client_id"_s, u"c1"_s },
                                        { u"service_type"_s, u"training"_s } });
        QTest::newRow("patient link without service")
            << u"professional_clients"_s
            << QJsonObject { { u"id"_s, u"l1"_s },
                             { u"professional_id"_s, u"u1"_s },
                             { u"client_id"_s, u"c1"_s } }
            << QJsonValue(QJsonObject { { u"id"_s, u"l1"_s },
                                        { u"professional_id"_s, u"u1"_s },
                                        { u"client_id"_s, u"c1"_s },
                                        { u"service_type"_s, u"nutrition"_s } });
        QTest::newRow("meal plan") << u"meal_plans"_s
                                   << QJsonObject { { u"id"_s, u"p1"_s },
                                                    { u"professional_id"_s, u"u1"_s },
                                                    { u"client_id"_s, u"c1"_s },
                                                    { u"name"_s, u"Cut"_s },
                                                    { u"description"_s, u"Four weeks"_s },
                                                    { u"is_active"_s, 1 },
                                                    { u"target_calories"_s, 1800.5 },
                                                    { u"target_protein"_s, 120.0 },
                                                    { u"target_carbs"_s, 150.0 },
                                                    { u"target_fat"_s, 60.0 },
                                                    { u"water_target_ml"_s, 2000 },
                                                    { u"end_date"_s, u"2026-04-01"_s },
                                                    { u"created_at"_s, kCreated },
                                                    { u"updated_at"_s, kCreated + 61 },
                                                    { u"pending_sync"_s, 1 } }
                                   << QJsonValue(
                                          QJsonObject { { u"id"_s, u"p1"_s },
                                                        { u"professional_id"_s, u"u1"_s },
                                                        { u"client_id"_s, u"c1"_s },
                                                        { u"name"_s, u"Cut"_s },
                                                        { u"description"_s, u"Four weeks"_s },
                                                        { u"is_active"_s, true },
                                                        { u"target_calories"_s, 1800.5 },
                                                        { u"target_protein"_s, 120.0 },
                                                        { u"target_carbs"_s, 150.0 },
                                                        { u"target_fat"_s, 60.0 },
                                                        { u"water_target_ml"_s, 2000 },
                                                        { u"end_date"_s, u"2026-04-01"_s },
                                                        { u"created_at"_s, u"2026-03-02T09:30:00.000Z"_s },
                                                        { u"updated_at"_s, u"2026-03-02T09:31:01.000Z"_s } });
        QTest::newRow("meal plan template, flag not 1")
            << u"meal_plans"_s
            << QJsonObject { { u"id"_s, u"p2"_s },          { u"professional_id"_s, u"u1"_s },
                             { u"name"_s, u"Base"_s },      { u"is_active"_s, 2 },
                             { u"created_at"_s, kCreated }, { u"updated_at"_s, kCreated } }
            << QJsonValue(QJsonObject { { u"id"_s, u"p2"_s },
                                        { u"professional_id"_s, u"u1"_s },
                                        { u"client_id"_s, QJsonValue::Null },
                                        { u"name"_s, u"Base"_s },
                                        { u"description"_s, QJsonValue::Null },
                                        { u"is_active"_s, false },
                                        { u"target_calories"_s, QJsonValue::Null },
                                        { u"target_protein"_s, QJsonValue::Null },
                                        { u"target_carbs"_s, QJsonValue::Null },
                                        { u"target_fat"_s, QJsonValue::Null },
                                        { u"water_target_ml"_s, QJsonValue::Null },
                                        { u"end_date"_s, QJsonValue::Null },
                                        { u"created_at"_s, u"2026-03-02T09:30:00.000Z"_s },
                                        { u"updated_at"_s, u"2026-03-02T09:30:00.000Z"_s } });
        QTest::newRow("day") << u"meal_plan_days"_s
                             << QJsonObject { { u"id"_s, u"d1"_s },
                                              { u"meal_plan_id"_s, u"p1"_s },
                                              { u"day_name"_s, u"Monday"_s } }
                             << QJsonValue(QJsonObject { { u"id"_s, u"d1"_s },
                                                         { u"meal_plan_id"_s, u"p1"_s },
                                                         { u"day_name"_s, u"Monday"_s },
                                                         { u"order"_s, 0 } });
        QTest::newRow("meal") << u"meals"_s
                              << QJsonObject { { u"id"_s, u"m1"_s },
                                               { u"meal_plan_day_id"_s, u"d1"_s },
                                               { u"meal_type"_s, u"lunch"_s },
                                               { u"notes"_s, u"no salt"_s },
                                               { u"order"_s, 2 } }
                              << QJsonValue(QJsonObject { { u"id"_s, u"m1"_s },
                                                          { u"meal_plan_day_id"_s, u"d1"_s },
                                                          { u"meal_type"_s, u"lunch"_s },
                                                          { u"notes"_s, u"no salt"_s },
                                                          { u"order"_s, 2 } });
        QTest::newRow("meal item defaults")
            << u"meal_items"_s
            << QJsonObject { { u"id"_s, u"i1"_s }, { u"meal_id"_s, u"m1"_s }, { u"food_id"_s, u"f1"_s } }
            << QJsonValue(QJsonObject { { u"id"_s, u"i1"_s },
                                        { u"meal_id"_s, u"m1"_s },
                                        { u"food_id"_s, u"f1"_s },
                                        { u"quantity"_s, 1 },
                                        { u"serving_size"_s, 0 },
                                        { u"serving_unit"_s, u"g"_s },
                                        { u"calories"_s, 0 },
                                        { u"protein"_s, 0 },
                                        { u"carbs"_s, 0 },
                                        { u"fat"_s, 0 },
                                        { u"order"_s, 0 } });
        QTest::newRow("meal item, zero is a value")
            << u"meal_items"_s
            << QJsonObject { { u"id"_s, u"i1"_s },
                             { u"meal_id"_s, u"m1"_s },
                             { u"food_id"_s, u"f1"_s },
                             { u"quantity"_s, 0.0 },
                             { u"serving_size"_s, 30.0 },
                             { u"serving_unit"_s, u"ml"_s },
                             { u"calories"_s, 90.5 },
                             { u"protein"_s, 3.0 },
                             { u"carbs"_s, 12.0 },
                             { u"fat"_s, 1.5 },
                             { u"order"_s, 4 } }
            << QJsonValue(QJsonObject { { u"id"_s, u"i1"_s },
                                        { u"meal_id"_s, u"m1"_s },
                                        { u"food_id"_s, u"f1"_s },
                                        { u"quantity"_s, 0.0 },
                                        { u"serving_size"_s, 30.0 },
                                        { u"serving_unit"_s, u"ml"_s },
                                        { u"calories"_s, 90.5 },
                                        { u"protein"_s, 3.0 },
                                        { u"carbs"_s, 12.0 },
                                        { u"fat"_s, 1.5 },
                                        { u"order"_s, 4 } });
        QTest::newRow("custom food") << u"foods"_s
                                     << QJsonObject { { u"id"_s, u"f1"_s },
                                                      { u"name"_s, u"Tortilla"_s },
                                                      { u"name_en"_s, u"Omelette"_s },
                                                      { u"name_es"_s, u"Tortilla"_s },
                                                      { u"brand"_s, u"Casa"_s },
                                                      { u"serving_size"_s, 100.0 },
                                                      { u"serving_unit"_s, u"g"_s },
                                                      { u"calories"_s, 150.0 },
                                                      { u"protein"_s, 7.0 },
                                                      { u"carbs"_s, 10.0 },
                                                      { u"fat"_s, 9.0 },
                                                      { u"sugar"_s, 1.0 },
                                                      { u"source"_s, u"custom"_s },
                                                      { u"created_by"_s, u"u1"_s },
                                                      { u"is_public"_s, 0 },
                                                      { u"pending_sync"_s, 1 } }
                                     << QJsonValue(QJsonObject { { u"id"_s, u"f1"_s },
                                                                 { u"name"_s, u"Tortilla"_s },
                                                                 { u"name_es"_s, u"Tortilla"_s },
                                                                 { u"name_it"_s, QJsonValue::Null },
                                                                 { u"brand"_s, u"Casa"_s },
                                                                 { u"barcode"_s, QJsonValue::Null },
                                                                 { u"serving_size"_s, 100.0 },
                                                                 { u"serving_unit"_s, u"g"_s },
                                                                 { u"calories"_s, 150.0 },
                                                                 { u"protein"_s, 7.0 },
                                                                 { u"carbs"_s, 10.0 },
                                                                 { u"fat"_s, 9.0 },
                                                                 { u"fiber"_s, 0 },
                                                                 { u"sugar"_s, 1.0 },
                                                                 { u"sodium"_s, QJsonValue::Null },
                                                                 { u"source"_s, u"custom"_s },
                                                                 { u"source_id"_s, QJsonValue::Null },
                                                                 { u"created_by"_s, u"u1"_s },
                                                                 { u"is_public"_s, false } });
        for (const QJsonValue &source :
             { QJsonValue(u"usda"_s), QJsonValue(u"Custom"_s), QJsonValue(u""_s), QJsonValue() })
            QTest::addRow("catalogue food, source %s",
                          QJsonDocument(QJsonArray { source }).toJson(QJsonDocument::Compact).constData())
                << u"foods"_s
                << QJsonObject { { u"id"_s, u"f2"_s },
                                 { u"name"_s, u"Rice"_s },
                                 { u"source"_s, source },
                                 { u"pending_sync"_s, 1 } }
                << QJsonValue();

        const QJsonObject measured { { u"id"_s, u"a1"_s },           { u"client_id"_s, u"c1"_s },
                                     { u"measured_at"_s, kCreated }, { u"sex"_s, u"male"_s },
                                     { u"age_years"_s, 41.0 },       { u"weight_kg"_s, 80.25 },
                                     { u"triceps_mm"_s, 12.0 },      { u"bmr_formula"_s, u"mifflin"_s },
                                     { u"notes"_s, u"fasting"_s } };
        QJsonObject sent = measured;
        sent.insert(u"measured_at"_s, u"2026-03-02T09:30:00.000Z"_s);
        QTest::newRow("measurement") << u"anthropometry"_s << measured
                                     << QJsonValue(withNulls(sent, sentColumns(u"anthropometry"_s)));

        // A reading row: the third stays null when not taken; the time is ISO text.
        QTest::newRow("measurement readings")
            << u"anthropometry_readings"_s
            << QJsonObject { { u"id"_s, u"r1"_s },           { u"anthropometry_id"_s, u"a1"_s },
                             { u"client_id"_s, u"c1"_s },    { u"measured_by"_s, u"u1"_s },
                             { u"site"_s, u"triceps_mm"_s }, { u"reading_1"_s, 10.0 },
                             { u"reading_2"_s, 10.4 },       { u"created_at"_s, kCreated },
                             { u"pending_sync"_s, 1 } }
            << QJsonValue(QJsonObject { { u"id"_s, u"r1"_s },
                                        { u"anthropometry_id"_s, u"a1"_s },
                                        { u"client_id"_s, u"c1"_s },
                                        { u"measured_by"_s, u"u1"_s },
                                        { u"site"_s, u"triceps_mm"_s },
                                        { u"reading_1"_s, 10.0 },
                                        { u"reading_2"_s, 10.4 },
                                        { u"reading_3"_s, QJsonValue::Null },
                                        { u"created_at"_s, u"2026-03-02T09:30:00.000Z"_s } });
    }

    void mapsLocalRows()
    {
        QFETCH(QString, tableName);
        QFETCH(QJsonObject, values);
        QFETCH(QJsonValue, expected);

        const std::optional<QJsonObject> mapped =
            table(tableName).mapRow(localRow(descriptorOf(tableName), values));
        if (expected.isNull()) {
            QVERIFY(!mapped);
            return;
        }
        QVERIFY(mapped);
        QCOMPARE(QJsonDocument(*mapped).toJson(QJsonDocument::Compact),
                 QJsonDocument(expected.toObject()).toJson(QJsonDocument::Compact));
    }

    // Whatever a row holds, exactly the local columns meant for the server are sent.
    void sendsOnlyServerColumns_data()
    {
        QTest::addColumn<QString>("tableName");
        for (const QString &name : db::kSyncTables)
            QTest::newRow(qPrintable(name)) << name;
    }

    void sendsOnlyServerColumns()
    {
        QFETCH(QString, tableName);
        QJsonObject values;
        for (const db::ColumnInfo &c : descriptorOf(tableName).columns)
            values.insert(c.name, c.kind == db::Kind::Text ? QJsonValue(u"custom"_s) : QJsonValue(1));
        const std::optional<QJsonObject> mapped = table(tableName).mapRow(values);
        QVERIFY(mapped);
        QStringList keys = mapped->keys();
        QStringList expected = sentColumns(tableName);
        keys.sort();
        expected.sort();
        QCOMPARE(keys, expected);
    }

    void tombstones_data()
    {
        QTest::addColumn<QString>("tableName");
        QTest::addColumn<QJsonValue>("deletedAt");
        QTest::addColumn<bool>("tombstone");

        for (const QString &name : db::kSyncTables) {
            const bool hasTombstones = db::kTombstoneTables.contains(name);
            QTest::addRow("%s deleted", qPrintable(name)) << name << QJsonValue(kCreated) << hasTombstones;
            QTest::addRow("%s deleted at 0", qPrintable(name)) << name << QJsonValue(0) << hasTombstones;
            QTest::addRow("%s live", qPrintable(name)) << name << QJsonValue(QJsonValue::Null) << false;
            QTest::addRow("%s without the column", qPrintable(name))
                << name << QJsonValue(QJsonValue::Undefined) << false;
        }
    }

    void tombstones()
    {
        QFETCH(QString, tableName);
        QFETCH(QJsonValue, deletedAt);
        QFETCH(bool, tombstone);

        QJsonObject row { { u"id"_s, u"x"_s }, { u"source"_s, u"custom"_s }, { u"pending_sync"_s, 1 } };
        row.insert(u"deleted_at"_s, deletedAt);
        const sync::PushTable &t = table(tableName);
        QCOMPARE(t.isDelete && t.isDelete(row), tombstone);
    }

    // The real engine over the real database: the custom food goes out and is settled, the pending
    // catalogue food is neither sent nor changed.
    void pendingCatalogueFoodSurvivesAPush()
    {
        test::TempDatabase db;
        QVERIFY(db.initialize());
        db.exec(
            u"INSERT INTO foods (id, name, calories, source, created_by, is_public, pending_sync) VALUES "
            "('own', 'Tortilla', 150, 'custom', 'user-1', 0, 1), ('cat', 'Rice', 130, 'usda', NULL, 1, 1)"_s);
        const auto dump = [&db](const QString &id) {
            return db.select(u"SELECT * FROM foods WHERE id = ?"_s, { id }).values;
        };
        const auto catalogueBefore = dump(u"cat"_s);

        test::sync::FakeBackend backend;
        test::sync::FakeConnectivity connectivity;
        test::sync::FakeSyncClock syncClock;
        sync::LocalStoreAdapter store(db.local(), [] { return false; });
        sync::SyncEngineConfig config;
        config.supabase = &backend;
        config.connectivity = &connectivity;
        config.localStore = &store;
        config.pushTables = sync::pushTables(clock);
        config.clock = &syncClock;
        const auto engine = sync::createSyncEngine(std::move(config));
        runTask(engine->syncOnce());
        QVERIFY(!engine->getState().lastError);

        QCOMPARE(backend.tables.value(u"foods"_s).keys(), QStringList { u"own"_s });
        QCOMPARE(backend.row(u"foods"_s, u"own"_s).value(u"calories"_s).toDouble(), 150.0);
        QCOMPARE(db.scalar(u"SELECT pending_sync FROM foods WHERE id = 'own'"_s).toInt(), 0);
        QCOMPARE(db.scalar(u"SELECT synced_at FROM foods WHERE id = 'own'"_s).toLongLong(), db.clock.nowMs());
        QCOMPARE(dump(u"cat"_s), catalogueBefore);
        QCOMPARE(db.scalar(u"SELECT pending_sync FROM foods WHERE id = 'cat'"_s).toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPushTables)
#include "tst_push_tables.moc"
