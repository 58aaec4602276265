// FoodStore over a temporary database and a fake backend: the local search published first, the
// remote merge (one entry per id, the local copy winning, the cap), offline searches, stale and
// aborted searches, how the term reaches the backend, custom foods, keeping a remote food so a
// plan names it, and the debounced search helper.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "i18n/translator.h"
#include "stores/food_store.h"
#include "support/fake_network.h"
#include "support/temp_database.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace menvo;
using stores::Food;
using stores::FoodStore;

namespace {

// The signed-in profile id that Rig reports by default; addFood is expected to store it as
// created_by.
const QString kMe = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
// The REST path of the foods table, which every fake network rule here matches on.
const QString kFoodsPath = QStringLiteral("/rest/v1/foods");

// Builds a complete remote foods row. The localized names are null so lookups fall back to the
// base name. The brand is "Remote Co", so a test can tell whether a merged entry kept the local or
// the remote brand.
QJsonObject remoteFood(const QString &id, const QString &name, double calories, bool isPublic = true)
{
    return { { QStringLiteral("id"), id },
             { QStringLiteral("name"), name },
             { QStringLiteral("name_en"), QJsonValue::Null },
             { QStringLiteral("name_es"), QJsonValue::Null },
             { QStringLiteral("name_it"), QJsonValue::Null },
             { QStringLiteral("brand"), QStringLiteral("Remote Co") },
             { QStringLiteral("serving_size"), 100 },
             { QStringLiteral("serving_unit"), QStringLiteral("g") },
             { QStringLiteral("calories"), calories },
             { QStringLiteral("protein"), 1.5 },
             { QStringLiteral("carbs"), 20 },
             { QStringLiteral("fat"), 0.25 },
             { QStringLiteral("fiber"), QJsonValue::Null },
             { QStringLiteral("sugar"), 10 },
             { QStringLiteral("sodium"), QJsonValue::Null },
             { QStringLiteral("source"), QStringLiteral("usda") },
             { QStringLiteral("source_id"), QStringLiteral("u-1") },
             { QStringLiteral("created_by"), QJsonValue::Null },
             { QStringLiteral("is_public"), isPublic } };
}

// Members are declared network, db, storage, client, language, profile, store. Construction
// follows that declaration order, so the client and store in the initializer list only use members
// that already exist.
struct Rig
{
    // The language and profile callbacks capture this, so a test that changes rig.language or
    // rig.profile after construction is seen by the store on its next call.
    Rig()
        : client(options(), storage, db.clock, &network),
          store(FoodStore::Services { db.local(), client, db.clock, [this] { return language; },
                                      [this] { return profile; } })
    {
        // The schema is created after the store is built; qFatal ends the run if that fails,
        // because every test needs the tables.
        if (!db.initialize())
            qFatal("database did not initialise");
        // Any request no rule matches gets an empty 200 array, so remote reads find nothing unless
        // a test sets an answer.
        network.setFallback(
            [](const test::FakeRequest &) { return test::FakeResponse::json(200, QJsonArray {}); });
    }

    static backend::ClientOptions options()
    {
        backend::ClientOptions o;
        o.url = QUrl(QStringLiteral("http://backend.test"));
        o.anonKey = QStringLiteral("anon-key");
        return o;
    }

    // Inserts a public local food. nameEs and brand default to a null QVariant, so those columns
    // are stored as NULL.
    void food(const QString &id, const QString &name, double calories = 50, const QVariant &nameEs = {},
              const QVariant &brand = {})
    {
        db.exec(QStringLiteral("INSERT INTO foods (id, name, name_es, brand, calories, is_public) VALUES (?, "
                               "?, ?, ?, ?, 1)"),
                { id, name, nameEs, brand, calories });
    }
    // Replaces the answer for every GET on the foods path.
    void answer(const QJsonArray &rows)
    {
        network.on("GET", kFoodsPath, test::FakeResponse::json(200, rows));
    }
    void answer(const test::FakeResponse &response) { network.on("GET", kFoodsPath, response); }

    // Returns the base names in result order, with an empty string for a missing name.
    QStringList resultNames() const
    {
        QStringList out;
        for (const Food &f : store.state().searchResults)
            out << f.name.value_or(QString());
        return out;
    }
    // Runs the search to completion; an exception from a failed search reaches the caller.
    void search(const QString &term) { test::runTask(store.searchFoods(term)); }

    test::FakeNetwork network;
    test::TempDatabase db;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    QString language = QStringLiteral("en");
    std::optional<QString> profile = kMe;
    FoodStore store;
};

// Starts a search without waiting for it; its outcome is recorded for the test to read.
struct Running
{
    bool done = false;
    bool failed = false;
};
// Runs a search without the caller waiting for it. The term is taken by value and the outcome
// through a shared_ptr, so both live in the coroutine frame after the caller returns. Exceptions
// are caught here because nothing awaits this task; they are recorded as failed, and done is set
// in both cases.
QCoro::Task<void> start(FoodStore &store, QString term, std::shared_ptr<Running> running)
{
    try {
        QCoro::Task<void> searching = store.searchFoods(term);
        co_await std::move(searching);
    } catch (...) {
        running->failed = true;
    }
    running->done = true;
}

} // namespace

class TstFoodStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each test starts from English, which the error text and labels are compared in.
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    // The cases: "  Apple " is trimmed to "Apple". es-AR is cut to es and yields "Manzana". The
    // Italian name is blank, so Italian falls back to the base name "Base apple". An unknown or
    // empty language gets the English name.
    void localizedName_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("english") << "en"
                                 << "Apple";
        QTest::newRow("spanish") << "es"
                                 << "Manzana";
        QTest::newRow("region cut") << "es-AR"
                                    << "Manzana";
        QTest::newRow("italian blank falls back") << "it"
                                                  << "Base apple";
        QTest::newRow("other language") << "pt"
                                        << "Apple";
        QTest::newRow("no language") << ""
                                     << "Apple";
    }
    void localizedName()
    {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        Food food;
        food.name = QStringLiteral("Base apple");
        food.nameEn = QStringLiteral("  Apple ");
        food.nameEs = QStringLiteral("Manzana");
        food.nameIt = QStringLiteral("   ");
        QCOMPARE(stores::localizedFoodName(food, language), expected);
    }

    // 60 local matches: the local list and the merge each stop at 50, in name order.
    void searchIsCappedAtFifty()
    {
        // Names are zero-padded, so name order matches number order; "Banana" never matches
        // "apple".
        Rig rig;
        for (int i = 0; i < 60; ++i)
            rig.food(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')),
                     QStringLiteral("Apple %1").arg(i, 2, 10, QLatin1Char('0')));
        rig.food(QStringLiteral("other"), QStringLiteral("Banana"));
        stores::FoodSearch search(rig.store);
        // The query has spaces around it, and term() is what the search then receives. The
        // debounce timer is stopped and the search run directly, so the test does not wait out the
        // delay.
        search.setQuery(QStringLiteral(" apple "));
        QVERIFY(search.timer().isActive());
        search.timer().stop();
        rig.search(search.term());
        QCOMPARE(rig.store.state().searchResults.size(), 50);
        // The first 50 in name order are kept, so the list runs from "Apple 00" to "Apple 49" and
        // "Apple 50" to "Apple 59" are dropped.
        QCOMPARE(rig.resultNames().first(), QStringLiteral("Apple 00"));
        QCOMPARE(rig.resultNames().last(), QStringLiteral("Apple 49"));
        QVERIFY(search.isCapped());
        QVERIFY(!rig.store.state().isSearching);
        // Every remote read asks for the cap too.
        for (const test::FakeRequest &r : rig.network.requestsTo("GET", kFoodsPath))
            QCOMPARE(r.query(QStringLiteral("limit")), QStringLiteral("50"));
    }

    // A food both local and remote is listed once with the local values; the rest are merged
    // and sorted by name.
    void localCopyWinsTheMerge()
    {
        Rig rig;
        // The local copy has 111 calories and no brand, against 999 and "Remote Co" remotely, so
        // each field shows which copy won.
        rig.food(QStringLiteral("same"), QStringLiteral("Apple pie"), 111);
        rig.answer(QJsonArray { remoteFood(QStringLiteral("same"), QStringLiteral("Apple pie"), 999),
                                remoteFood(QStringLiteral("r1"), QStringLiteral("Apple"), 52),
                                remoteFood(QStringLiteral("r2"), QStringLiteral("apple juice"), 46) });
        rig.search(QStringLiteral("apple"));
        // The expected order "Apple", "apple juice", "Apple pie" ignores case. A case-sensitive
        // order would put "apple juice" last.
        QCOMPARE(rig.resultNames(),
                 (QStringList { QStringLiteral("Apple"), QStringLiteral("apple juice"),
                                QStringLiteral("Apple pie") }));
        // Index 2 is "Apple pie", the entry both sides hold.
        const Food &same = rig.store.state().searchResults.at(2);
        QCOMPARE(same.calories, std::optional<double>(111));
        QCOMPARE(same.brand, std::nullopt);
        // Index 0 is the remote-only "Apple"; its fields come from the remote row, and the null
        // fiber becomes nullopt.
        const Food &remote = rig.store.state().searchResults.at(0);
        QCOMPARE(remote.protein, std::optional<double>(1.5));
        QCOMPARE(remote.isPublic, std::optional<bool>(true));
        QCOMPARE(remote.fiber, std::nullopt);
    }

    // Which backend columns each language searches, one read per column.
    void remoteColumnsPerLanguage_data()
    {
        // English and the unlisted German read name_en then name. Spanish, with or without a
        // region, reads only name_es, and Italian only name_it.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("columns");
        QTest::newRow("en") << "en" << QStringList { QStringLiteral("name_en"), QStringLiteral("name") };
        QTest::newRow("es") << "es" << QStringList { QStringLiteral("name_es") };
        QTest::newRow("es-AR") << "es-AR" << QStringList { QStringLiteral("name_es") };
        QTest::newRow("it") << "it" << QStringList { QStringLiteral("name_it") };
        QTest::newRow("de") << "de" << QStringList { QStringLiteral("name_en"), QStringLiteral("name") };
    }
    void remoteColumnsPerLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, columns);
        Rig rig;
        rig.language = language;
        rig.search(QStringLiteral("pan"));
        QStringList asked;
        // Collects, in request order, each listed column whose filter is the term in ilike form.
        // Equality with the expected list therefore checks both the columns and the order of the
        // reads.
        for (const test::FakeRequest &r : rig.network.requestsTo("GET", kFoodsPath)) {
            for (const QString &column : columns)
                if (r.query(column) == QStringLiteral("ilike.%pan%"))
                    asked << column;
        }
        QCOMPARE(asked, columns);
    }

    // With the interface in Spanish, a food without a Spanish name is found through its base
    // name locally and shown under it.
    void spanishFindsBaseNameLocally()
    {
        // f1's Spanish name is a single space, so it counts as missing. f3 has no Spanish name,
        // but its brand contains "arroz".
        Rig rig;
        rig.language = QStringLiteral("es");
        rig.food(QStringLiteral("f1"), QStringLiteral("Quinoa"), 120, QStringLiteral(" "));
        rig.food(QStringLiteral("f2"), QStringLiteral("Rice"), 130, QStringLiteral("Arroz"));
        rig.food(QStringLiteral("f3"), QStringLiteral("Bread"), 250, {}, QStringLiteral("Arrozal"));
        rig.search(QStringLiteral("arroz"));
        // "arroz" finds Rice through its Spanish name and Bread through its brand. The order,
        // Bread before Rice, follows the base names and not Rice's Spanish "Arroz".
        QCOMPARE(rig.resultNames(), (QStringList { QStringLiteral("Bread"), QStringLiteral("Rice") }));
        rig.search(QStringLiteral("quin"));
        QCOMPARE(rig.store.state().searchResults.size(), 1);
        // With the Spanish name blank, the shown name falls back to the base name.
        QCOMPARE(stores::localizedFoodName(rig.store.state().searchResults.first(), rig.language),
                 QStringLiteral("Quinoa"));
    }

    // The backend unreachable: local matches stand without an error; without them the search
    // fails with the generic text.
    void offline_data()
    {
        QTest::addColumn<bool>("localHit");
        QTest::newRow("with local matches") << true;
        QTest::newRow("without local matches") << false;
    }
    void offline()
    {
        QFETCH(bool, localHit);
        Rig rig;
        if (localHit)
            rig.food(QStringLiteral("f1"), QStringLiteral("Oat milk"));
        // Every GET on the foods path is refused at the connection.
        rig.answer(test::FakeResponse::failure(QNetworkReply::ConnectionRefusedError));
        bool failed = false;
        // A failed search throws out of rig.search, which is caught here to record it.
        try {
            rig.search(QStringLiteral("oat"));
        } catch (const std::exception &) {
            failed = true;
        }
        QCOMPARE(failed, !localHit);
        QCOMPARE(rig.resultNames(), localHit ? QStringList { QStringLiteral("Oat milk") } : QStringList {});
        QCOMPARE(rig.store.state().error,
                 localHit ? std::nullopt
                          : std::optional<QString>(i18n::tr(QStringLiteral("errors.generic"))));
        QVERIFY(!rig.store.state().isSearching);
    }

    // One remote read failing while the other answers: its failure is ignored.
    void onePartialFailureIsIgnored()
    {
        Rig rig;
        // A read filtering on "name" gets a 500; the other read, on name_en for English, answers
        // Kiwi.
        rig.network.on("GET", kFoodsPath, [](const test::FakeRequest &r) {
            if (!r.query(QStringLiteral("name")).isEmpty())
                return test::FakeResponse::json(
                    500, QJsonObject { { QStringLiteral("message"), QStringLiteral("boom") } });
            return test::FakeResponse::json(
                200, QJsonArray { remoteFood(QStringLiteral("r1"), QStringLiteral("Kiwi"), 61) });
        });
        rig.search(QStringLiteral("kiwi"));
        QCOMPARE(rig.resultNames(), QStringList { QStringLiteral("Kiwi") });
        QCOMPARE(rig.store.state().error, std::nullopt);
    }

    // Whatever the user types, it is the value of the one ilike filter: it cannot end the
    // parameter, add a filter or reach another column.
    void termIsOnlyAFilterValue_data()
    {
        QTest::addColumn<QString>("term");
        // Each term tries a different URL or filter separator: parameter breaks, PostgREST
        // operators, parentheses, wildcards, fragments and plus signs.
        QTest::newRow("ampersand") << "a&limit=1000";
        QTest::newRow("comma and dot") << "x,is_public.eq.false";
        QTest::newRow("parenthesis") << "b)&or=(id.neq.0";
        QTest::newRow("star and percent") << "c*%25d%";
        QTest::newRow("equals and hash") << "e=f#g";
        QTest::newRow("plus and space") << "h+i j";
    }
    void termIsOnlyAFilterValue()
    {
        QFETCH(QString, term);
        Rig rig;
        rig.search(term);
        const QList<test::FakeRequest> requests = rig.network.requestsTo("GET", kFoodsPath);
        // English searches make two reads, one on name_en and one on name.
        QCOMPARE(requests.size(), 2);
        QStringList filtered;
        for (const test::FakeRequest &r : requests) {
            const QUrlQuery query(r.url);
            QStringList keys;
            // The keys are decoded and sorted so the parameter set can be compared whatever order
            // the URL lists them in.
            for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
                keys << key;
            keys.sort();
            const QString column =
                keys.contains(QStringLiteral("name_en")) ? QStringLiteral("name_en") : QStringLiteral("name");
            QCOMPARE(keys,
                     (QStringList { QStringLiteral("limit"), column, QStringLiteral("order"),
                                    QStringLiteral("select") }));
            QCOMPARE(r.query(column), QStringLiteral("ilike.%") + term + QLatin1Char('%'));
            QCOMPARE(r.query(QStringLiteral("limit")), QStringLiteral("50"));
            QCOMPARE(r.query(QStringLiteral("order")), QStringLiteral("name.asc"));
            QCOMPARE(r.query(QStringLiteral("select")), QStringLiteral("*"));
            // Only the three separators of the builder's own parameters are left unencoded.
            QCOMPARE(r.url.query(QUrl::FullyEncoded).count(QLatin1Char('&')), 3);
            filtered << column;
        }
        QCOMPARE(filtered, (QStringList { QStringLiteral("name_en"), QStringLiteral("name") }));
    }

    // A newer search makes the older one stale: its remote reads are aborted and it never
    // writes the results, the error or the searching flag; an empty local answer clears the
    // older term's matches at once.
    void staleSearchNeverWritesState()
    {
        Rig rig;
        rig.food(QStringLiteral("f1"), QStringLiteral("Apple"));
        // The remote answer is held back, so only the local match is published while the first
        // search waits.
        rig.answer(test::FakeResponse::json(
                       200, QJsonArray { remoteFood(QStringLiteral("r1"), QStringLiteral("Apple late"), 1) })
                       .heldBack());
        auto first = std::make_shared<Running>();
        start(rig.store, QStringLiteral("apple"), first);
        // Waits until both of the first search's remote reads have been sent.
        QTRY_COMPARE(rig.network.count("GET", kFoodsPath), 2);
        QCOMPARE(rig.resultNames(), QStringList { QStringLiteral("Apple") });

        // The second search's reads are held back too and would fail when released.
        rig.answer(test::FakeResponse::failure(QNetworkReply::ConnectionRefusedError).heldBack());
        auto second = std::make_shared<Running>();
        start(rig.store, QStringLiteral("zzz"), second);
        // The older search's two reads were aborted as soon as it went stale.
        QCOMPARE(rig.network.abortedCount(), 2);
        // The first search ends without throwing even though its reads were aborted.
        QTRY_VERIFY(first->done);
        QVERIFY(!first->failed);
        // Four reads in all: the first search's two and the second's two.
        QTRY_COMPARE(rig.network.count("GET", kFoodsPath), 4);
        // "zzz" has no local match, so the older "Apple" is cleared while the second search is
        // still running.
        QCOMPARE(rig.resultNames(), QStringList {});
        QVERIFY(rig.store.state().isSearching);

        // Cancelled while its reads hang: when they fail later nothing is written.
        QSignalSpy changes(&rig.store, &FoodStore::changed);
        // Cancelling emits exactly one change and aborts the second search's two reads, making
        // four aborts in total.
        rig.store.cancelSearch();
        QCOMPARE(changes.size(), 1);
        QVERIFY(!rig.store.state().isSearching);
        QCOMPARE(rig.network.abortedCount(), 4);
        // releaseHeld releases no held request.
        QCOMPARE(rig.network.releaseHeld(), 0);
        QTRY_VERIFY(second->done);
        // The count of changes stays at one after the second search finishes, so its aborted reads
        // wrote nothing.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(rig.store.state().error, std::nullopt);
        QVERIFY(!rig.store.state().isSearching);
    }

    // Cancelling aborts only this store's own reads: another search over the same client, for
    // the same term and so the same addresses, carries on and completes.
    void cancelLeavesOtherSearchesAlone()
    {
        Rig rig;
        rig.answer(test::FakeResponse::json(
                       200, QJsonArray { remoteFood(QStringLiteral("r1"), QStringLiteral("Apple"), 1) })
                       .heldBack());
        // A second store over the same client and database, with fixed language and profile
        // callbacks.
        FoodStore other(FoodStore::Services { rig.db.local(), rig.client, rig.db.clock,
                                              [] { return QStringLiteral("en"); },
                                              [] { return std::optional<QString>(kMe); } });
        auto mine = std::make_shared<Running>();
        auto theirs = std::make_shared<Running>();
        start(rig.store, QStringLiteral("apple"), mine);
        start(other, QStringLiteral("apple"), theirs);
        // Four reads: two from each store for the same term.
        QTRY_COMPARE(rig.network.count("GET", kFoodsPath), 4);

        rig.store.cancelSearch();
        // Only this store's two reads are aborted.
        QCOMPARE(rig.network.abortedCount(), 2);
        QTRY_VERIFY(mine->done);
        // The other store's two reads are still held; releasing them lets that search finish with
        // one result.
        QCOMPARE(rig.network.releaseHeld(), 2);
        QTRY_VERIFY(theirs->done);
        QVERIFY(!theirs->failed);
        QCOMPARE(other.state().searchResults.size(), 1);
        QVERIFY(rig.store.state().searchResults.isEmpty());
    }

    // A remote food the user picks is kept as a clean pulled row, so the plan item that uses it
    // finds its food when the tree is read back.
    void keptRemoteFoodNamesThePlanItem()
    {
        Rig rig;
        rig.answer(QJsonArray { remoteFood(QStringLiteral("remote-1"), QStringLiteral("Dragon fruit"), 60) });
        rig.search(QStringLiteral("dragon"));
        QCOMPARE(rig.store.state().searchResults.size(), 1);
        test::runTask(rig.store.keepFood(rig.store.state().searchResults.first()));

        // Builds the chain plan p1, day d1, meal m1, item i1, with the item naming remote-1, the
        // kept food.
        rig.db.exec(
            QStringLiteral("INSERT INTO meal_plans (id, professional_id, name, created_at, updated_at) "
                           "VALUES ('p1', ?, 'Plan', 0, 0)"),
            { kMe });
        rig.db.exec(QStringLiteral(
            "INSERT INTO meal_plan_days (id, meal_plan_id, day_name) VALUES ('d1', 'p1', 'Monday')"));
        rig.db.exec(QStringLiteral(
            "INSERT INTO meals (id, meal_plan_day_id, meal_type) VALUES ('m1', 'd1', 'breakfast')"));
        rig.db.exec(
            QStringLiteral("INSERT INTO meal_items (id, meal_id, food_id) VALUES ('i1', 'm1', 'remote-1')"));
        // The tree is read back after the database is reopened and initialized again.
        rig.db.reopen();
        QVERIFY(rig.db.initialize());
        const auto tree = test::runTask(rig.db.local().localDb().loadPlanTree(QStringLiteral("p1")));
        QVERIFY(tree);
        const auto &item = tree->days.at(0).meals.at(0).items.at(0);
        QVERIFY(item.food);
        QCOMPARE(item.food->name, std::optional<QString>(QStringLiteral("Dragon fruit")));
        QCOMPARE(item.food->calories, std::optional<double>(60));
        // The kept row is marked as already synced, with a synced time, and nothing is queued to
        // upload.
        QCOMPARE(item.food->pendingSync, std::optional<bool>(false));
        QVERIFY(item.food->syncedAt);
        QVERIFY(test::runTask(rig.db.local().getPendingSync(QStringLiteral("foods"))).isEmpty());
    }

    // Keeping a food already stored leaves the local row alone (it may hold unsent work).
    void keepingAStoredFoodChangesNothing()
    {
        Rig rig;
        // A local custom food with pending_sync set, sharing its id with the remote row passed
        // below.
        rig.db.exec(QStringLiteral("INSERT INTO foods (id, name, calories, source, is_public, pending_sync) "
                                   "VALUES ('c1', 'Mine', 10, 'custom', 0, 1)"));
        Food remote = stores::foodFromJson(remoteFood(QStringLiteral("c1"), QStringLiteral("Theirs"), 99));
        test::runTask(rig.store.keepFood(remote));
        const db::Rows rows =
            rig.db.select(QStringLiteral("SELECT name, calories, pending_sync FROM foods WHERE id = 'c1'"));
        // Name, calories and the pending flag are all as they were before keepFood.
        QCOMPARE(rows.values.first(), (QVariantList { QStringLiteral("Mine"), 10.0, 1 }));
    }

    void addFoodWithOnlyAName()
    {
        Rig rig;
        stores::NewFood values;
        values.name = QStringLiteral("Granola");
        // addFood returns the new row's id, which the select below uses.
        const QString id = test::runTask(rig.store.addFood(values));
        const db::Rows rows = rig.db.select(
            QStringLiteral(
                "SELECT name, brand, serving_size, serving_unit, calories, protein, carbs, fat, fiber, "
                "sugar, "
                "is_public, source, created_by, pending_sync, name_es, sodium FROM foods WHERE id = ?"),
            { id });
        QCOMPARE(rows.values.size(), 1);
        // The defaults for a name-only food: a 100 g serving, zero calories and macros, and null
        // fiber, sugar and sodium. It is stored as private, with source "custom", created by kMe
        // and pending sync.
        QCOMPARE(rows.values.first(),
                 (QVariantList { QStringLiteral("Granola"), QVariant(), 100.0, QStringLiteral("g"), 0.0, 0.0,
                                 0.0, 0.0, QVariant(), QVariant(), 0, QStringLiteral("custom"), kMe, 1,
                                 QVariant(), QVariant() }));
        // The new food is queued once for upload.
        const auto pending = test::runTask(rig.db.local().getPendingSync(QStringLiteral("foods")));
        QCOMPARE(pending.size(), 1);
        QVERIFY(!rig.store.state().isLoading);

        test::runTask(rig.store.loadFoods());
        QCOMPARE(rig.store.state().foods.size(), 1);
    }

    // Without a signed-in profile nothing is written and the failure is reported.
    void addFoodNeedsAProfile()
    {
        Rig rig;
        // The profile callback now returns nullopt.
        rig.profile.reset();
        stores::NewFood values;
        values.name = QStringLiteral("Granola");
        // addFood throws, inserts no row, sets the error and clears isLoading.
        QVERIFY_THROWS_EXCEPTION(std::exception, test::runTask(rig.store.addFood(values)));
        QCOMPARE(rig.db.scalar(QStringLiteral("SELECT count(*) FROM foods")).toInt(), 0);
        QVERIFY(rig.store.state().error);
        QVERIFY(!rig.store.state().isLoading);
    }

    void libraryHoldsTwoHundredByName()
    {
        Rig rig;
        // Rows are inserted in descending order with three-digit names. The library follows name
        // order, not insertion order, and stops at 200, so "Food 201" to "Food 210" are left out.
        for (int i = 210; i > 0; --i)
            rig.food(QStringLiteral("f%1").arg(i), QStringLiteral("Food %1").arg(i, 3, 10, QLatin1Char('0')));
        test::runTask(rig.store.loadFoods());
        QCOMPARE(rig.store.state().foods.size(), 200);
        QCOMPARE(rig.store.state().foods.first().name, std::optional<QString>(QStringLiteral("Food 001")));
        QCOMPARE(rig.store.state().foods.last().name, std::optional<QString>(QStringLiteral("Food 200")));
    }

    void loadFoodLocalThenRemote()
    {
        Rig rig;
        rig.food(QStringLiteral("f1"), QStringLiteral("Local"));
        // Only a lookup by id eq.r1 gets a remote row.
        rig.network.on("GET", kFoodsPath, [](const test::FakeRequest &r) {
            if (r.query(QStringLiteral("id")) == QStringLiteral("eq.r1"))
                return test::FakeResponse::json(
                    200, QJsonArray { remoteFood(QStringLiteral("r1"), QStringLiteral("Remote"), 5) });
            return test::FakeResponse::json(200, QJsonArray {});
        });
        QCOMPARE(test::runTask(rig.store.loadFood(QStringLiteral("f1")))->name,
                 std::optional<QString>(QStringLiteral("Local")));
        QCOMPARE(test::runTask(rig.store.loadFood(QStringLiteral("r1")))->name,
                 std::optional<QString>(QStringLiteral("Remote")));
        // A single request in all: f1 was found locally without touching the network, and only r1
        // went remote.
        QCOMPARE(rig.network.count("GET", kFoodsPath), 1);
        // "none" is neither local nor answered remotely, so the lookup yields nothing.
        QVERIFY(!test::runTask(rig.store.loadFood(QStringLiteral("none"))));
        rig.answer(test::FakeResponse::failure(QNetworkReply::ConnectionRefusedError));
        // A refused connection also yields nothing, and it sets the error.
        QVERIFY(!test::runTask(rig.store.loadFood(QStringLiteral("r1"))));
        QVERIFY(rig.store.state().error);
    }

    // Typing "ap", then another "p" before the delay ends sends one search, for "app"; clearing
    // the query cancels the search in flight.
    void debouncedSearch()
    {
        Rig rig;
        // The answer is held back so the search stays in flight until the query is cleared.
        rig.answer(test::FakeResponse::json(200, QJsonArray {}).heldBack());
        stores::FoodSearch search(rig.store);
        QCOMPARE(search.timer().interval(), 300);
        search.setQuery(QStringLiteral("ap"));
        QVERIFY(search.timer().isActive());
        search.setQuery(QStringLiteral("app"));
        QVERIFY(search.timer().isActive());
        // A remaining time above 250 of the 300 ms shows the second keystroke restarted the delay.
        QCOMPARE(search.timer().remainingTime() > 250, true);
        QCOMPARE(rig.network.count("GET", kFoodsPath), 0);
        search.timer().stop(); // as it is once fired
        // Emits timeout by hand, so the test does not wait out the delay.
        QMetaObject::invokeMethod(&search.timer(), "timeout");
        // English makes two reads; the last one filters name on "app", not "ap".
        QTRY_COMPARE(rig.network.count("GET", kFoodsPath), 2);
        QCOMPARE(rig.network.requests().last().query(QStringLiteral("name")), QStringLiteral("ilike.%app%"));
        QVERIFY(search.isSearching());

        // A query of only spaces counts as empty. It deactivates the helper, stops the timer,
        // cancels the store's search and aborts its two reads.
        search.setQuery(QStringLiteral("  "));
        QVERIFY(!search.active());
        QVERIFY(!search.timer().isActive());
        QVERIFY(!rig.store.state().isSearching);
        QVERIFY(search.results().isEmpty());
        QCOMPARE(rig.network.abortedCount(), 2);
    }

    void resetReturnsToTheStart()
    {
        Rig rig;
        rig.food(QStringLiteral("f1"), QStringLiteral("Apple"));
        rig.search(QStringLiteral("apple"));
        test::runTask(rig.store.loadFoods());
        // reset clears both the library and the search results and drops the searching flag.
        rig.store.reset();
        QVERIFY(rig.store.state().foods.isEmpty());
        QVERIFY(rig.store.state().searchResults.isEmpty());
        QVERIFY(!rig.store.state().isSearching);
    }
};

// No GUI is needed, so a core application suffices for the timers and network loop.
QTEST_GUILESS_MAIN(TstFoodStore)
#include "tst_food_store.moc"
