// FoodStore's remote search against the local backend: whatever the user types reaches the
// server as the value of its ilike filter (its own "%", "_" and "*" acting as wildcards) and
// nothing else: "&", ",", ")" or "=" add no filter, parameter or error. Then a picked catalogue
// food is kept locally and names the plan item that uses it.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "i18n/translator.h"
#include "stores/food_store.h"
#include "support/run_task.h"
#include "support/temp_database.h"
#include "support/test_backend.h"

#include <QTest>
#include <QUuid>

using namespace menvo;
using namespace Qt::StringLiterals;
using stores::Food;
using stores::FoodStore;
using test::runTask;
using test::TestBackend;

namespace {

// Credentials of one signed-up user; id stays empty until sign-up answers with a session.
struct Account
{
    QString id;
    QString email;
    QString password;
};

// Signs up a fresh professional with a random address (12 hex digits of a UUID) and a full UUID as
// password. It uses its own client and in-memory session storage, so the tests below sign in again
// with their own clients. It throws if sign-up yields no session, so initTestCase fails instead of
// running tests with no user id.
Account createAccount(const TestBackend &backend)
{
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client(backend.clientOptions(), storage, host::SystemClock::instance());
    Account account { QString(),
                      u"foods-%1@example.test"_s.arg(QUuid::createUuid().toString(QUuid::Id128).left(12)),
                      QUuid::createUuid().toString(QUuid::Id128) };
    const QJsonObject data { { u"role"_s, u"professional"_s }, { u"full_name"_s, u"Food Tester"_s } };
    const std::optional<backend::Session> session =
        runTask(client.auth().signUp(account.email, account.password, data));
    if (!session)
        throw std::runtime_error("sign-up answered no session");
    account.id = session->user.id;
    return account;
}

} // namespace

class TstFoodStoreBackend : public QObject
{
    Q_OBJECT

    std::optional<TestBackend> backend_;
    // The one account every test signs in as and passes to FoodStore as the current user.
    Account nutritionist_;
    // A prefix no seeded food has, so each search sees only this test's foods.
    const QString marker_ = u"zq"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);

private Q_SLOTS:
    // Runs once, before any test: starts the fixture backend, creates the account and inserts five
    // public catalogue foods named marker, space, name, straight through SQL. This way they exist
    // only on the server and never in a test's local database.
    void initTestCase()
    {
        backend_ = TestBackend::fromFixture();
        i18n::Translator::instance().setLanguage(u"en"_s);
        nutritionist_ = createAccount(*backend_);
        const QStringList names { u"Salt & Pepper"_s, u"Rice, white"_s, u"Tea (green)"_s, u"100% juice"_s,
                                  u"plain"_s };
        for (const QString &name : names) {
            QString quoted = marker_ + u" "_s + name;
            // Doubles single quotes so each name stays one SQL string literal; no name here has
            // one, but the insert stays valid if one is added.
            quoted.replace(u"'"_s, u"''"_s);
            backend_->sql(
                u"insert into public.foods (name, calories, is_public, source) values ('%1', 10, true, 'usda')"_s
                    .arg(quoted));
        }
    }

    // Each suffix is appended to the marker, and each expected list holds names with the marker
    // and its space removed, in the order the store returns them. The "&", "," rows expect nothing
    // because no food name contains that text literally.
    void termIsOnlyTheFilterValue_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("ampersand") << " Salt & Pep" << QStringList { u"Salt & Pepper"_s };
        QTest::newRow("comma") << " Rice, wh" << QStringList { u"Rice, white"_s };
        QTest::newRow("parentheses") << " Tea (green)" << QStringList { u"Tea (green)"_s };
        // "%" spans "00% ", so "marker 1%juice" matches "marker 100% juice".
        QTest::newRow("percent is a wildcard") << " 1%juice" << QStringList { u"100% juice"_s };
        // "_" matches the single "0" between "1" and "0" in "100".
        QTest::newRow("underscore is a wildcard") << " 1_0" << QStringList { u"100% juice"_s };
        // No leading space: "*" spans " Rice, " between the marker and "white".
        QTest::newRow("star is a wildcard") << "*white" << QStringList { u"Rice, white"_s };
        QTest::newRow("a parameter in the term") << "&select=id&limit=1" << QStringList {};
        QTest::newRow("a filter in the term") << ",is_public.eq.false" << QStringList {};
        QTest::newRow("everything") << ""
                                    << QStringList { u"100% juice"_s, u"plain"_s, u"Rice, white"_s,
                                                     u"Salt & Pepper"_s, u"Tea (green)"_s };
    }
    // Each row gets a fresh temporary local database and a newly signed-in client, so rows share
    // nothing but the seeded server foods.
    void termIsOnlyTheFilterValue()
    {
        QFETCH(QString, suffix);
        QFETCH(QStringList, expected);
        test::TempDatabase db;
        QVERIFY(db.initialize());
        backend::MemorySessionStorage storage;
        backend::SupabaseClient client(backend_->clientOptions(), storage, host::SystemClock::instance());
        runTask(client.auth().signInWithPassword(nutritionist_.email, nutritionist_.password));
        FoodStore store({ db.local(), client, db.clock, [] { return u"en"_s; },
                          [this] { return std::optional<QString>(nutritionist_.id); } });

        runTask(store.searchFoods(marker_ + suffix));
        QCOMPARE(store.state().error, std::nullopt);
        QStringList names;
        for (const Food &food : store.state().searchResults)
            names << food.name->mid(marker_.size() + 1);
        QCOMPARE(names, expected);
    }

    // A catalogue food found only on the server, kept when picked, names a plan item after the
    // next launch, and is never pushed.
    void pickedFoodNamesThePlanItem()
    {
        test::TempDatabase db;
        QVERIFY(db.initialize());
        backend::MemorySessionStorage storage;
        backend::SupabaseClient client(backend_->clientOptions(), storage, host::SystemClock::instance());
        runTask(client.auth().signInWithPassword(nutritionist_.email, nutritionist_.password));
        FoodStore store({ db.local(), client, db.clock, [] { return u"en"_s; },
                          [this] { return std::optional<QString>(nutritionist_.id); } });
        // " Tea" is a prefix of only "Tea (green)" among the five seeded names, hence exactly one
        // result.
        runTask(store.searchFoods(marker_ + u" Tea"_s));
        QCOMPARE(store.state().searchResults.size(), 1);
        const Food picked = store.state().searchResults.first();
        runTask(store.keepFood(picked));

        // Builds plan p1, day d1, meal m1 and item i1 in the local database by hand; only the
        // item's food_id links to the kept food.
        db.exec(
            u"INSERT INTO meal_plans (id, professional_id, name, created_at, updated_at) VALUES ('p1', ?, 'Plan', 0, 0)"_s,
            { nutritionist_.id });
        db.exec(u"INSERT INTO meal_plan_days (id, meal_plan_id, day_name) VALUES ('d1', 'p1', 'Monday')"_s);
        db.exec(u"INSERT INTO meals (id, meal_plan_day_id, meal_type) VALUES ('m1', 'd1', 'lunch')"_s);
        db.exec(u"INSERT INTO meal_items (id, meal_id, food_id) VALUES ('i1', 'm1', ?)"_s, { *picked.id });
        // Reopening and initializing again stands in for the next launch, so the plan tree is read
        // from disk rather than from anything held in memory.
        db.reopen();
        QVERIFY(db.initialize());
        const auto tree = runTask(db.local().localDb().loadPlanTree(u"p1"_s));
        QVERIFY(tree);
        const auto &item = tree->days.at(0).meals.at(0).items.at(0);
        QVERIFY(item.food);
        QCOMPARE(item.food->name, std::optional<QString>(marker_ + u" Tea (green)"_s));
        QCOMPARE(item.food->isPublic, std::optional<bool>(true));
        // An empty pending list for foods shows keeping a catalogue food queues nothing for
        // upload.
        QVERIFY(runTask(db.local().getPendingSync(u"foods"_s)).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstFoodStoreBackend)
#include "tst_food_store_backend.moc"
