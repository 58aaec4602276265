// The builder's drafts: the record round-trips; anything malformed reads as no draft; what is
// worth offering; the keys; writes that fail answer false; and the file-per-draft storage.

#include "host/key_value_store.h"
#include "stores/plan_draft.h"
#include "support/memory_key_value_store.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace menvo;
using namespace menvo::stores;

namespace {

// Builds one draft with a single day, meal and item, so every nesting level is exercised. Calories
// and quantity are text with commas, which checks that the text comes back exactly as written.
PlanDraft sample()
{
    PlanDraft d;
    d.fields.name = QStringLiteral("Cut");
    d.fields.clientId = QStringLiteral("ana");
    d.fields.calories = QStringLiteral("2,000");
    d.fields.active = true;
    d.savedAt = 1765800000000;
    d.basedOnUpdatedAt = 42;
    d.basedOn = { QStringLiteral("d1"), QStringLiteral("i1") };
    // The item's id "local-1-abcdefg", quantity "150,5" and per-serving macros {200, 10, 20, 5}
    // are the values roundTrip checks after reading the draft back.
    WorkingItem item { QStringLiteral("local-1-abcdefg"),
                       QStringLiteral("oats"),
                       QStringLiteral("Oats"),
                       QStringLiteral("150,5"),
                       0,
                       { 200, 10, 20, 5 },
                       100,
                       QStringLiteral("g") };
    d.days << WorkingDay { QStringLiteral("d1"),
                           QStringLiteral("monday"),
                           0,
                           { WorkingMeal {
                               QStringLiteral("m1"), QStringLiteral("breakfast"), 0, { item } } } };
    return d;
}

// Every get, set and remove throws, while keys answers empty. This lets the draft helpers be
// checked for absorbing store exceptions rather than passing them to the caller.
class ThrowingStore final : public host::KeyValueStore
{
public:
    std::optional<QString> get(const QString &) const override { throw std::runtime_error("refused"); }
    void set(const QString &, const QString &) override { throw std::runtime_error("disk full"); }
    void remove(const QString &) override { throw std::runtime_error("refused"); }
    QStringList keys() const override { return {}; }
};

} // namespace

class TstPlanDraft : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Writes the sample to JSON and parses it back, then compares the fields, the times, the basis
    // and the nested item.
    void roundTrip()
    {
        const PlanDraft d = sample();
        const std::optional<PlanDraft> back = planDraftFromJson(planDraftToJson(d));
        QVERIFY(back);
        QCOMPARE(back->fields, d.fields);
        QCOMPARE(back->savedAt, d.savedAt);
        QCOMPARE(back->basedOnUpdatedAt, d.basedOnUpdatedAt);
        QCOMPARE(back->basedOn, d.basedOn);
        QCOMPARE(back->days.size(), 1);
        const WorkingItem &item = back->days[0].meals[0].items[0];
        QCOMPARE(item.quantity, QStringLiteral("150,5"));
        QCOMPARE(item.perServing, (Macros { 200, 10, 20, 5 }));
        QCOMPARE(item.id, QStringLiteral("local-1-abcdefg"));
        // The sample never sets an end date, so the read-back draft must report none.
        QVERIFY(!back->hasEndDate);
    }

    // A path of "item:order" targets the first item of the first meal of the first day. A
    // "remove:" prefix deletes a top-level member, and any other path inserts or overwrites a
    // top-level member. The rows show that an end date is accepted as text but not as a number,
    // and that an unknown member is tolerated.
    void strictReading_data()
    {
        QTest::addColumn<QString>("path"); // member to change, "days/0/meals/0/items/0/order" style
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("an item's order as text") << "item:order" << QJsonValue(QStringLiteral("0")) << false;
        QTest::newRow("a missing name") << "remove:planName" << QJsonValue() << false;
        QTest::newRow("active as text") << "isActive" << QJsonValue(QStringLiteral("true")) << false;
        QTest::newRow("end date as a number") << "endDate" << QJsonValue(3) << false;
        QTest::newRow("end date as text") << "endDate" << QJsonValue(QStringLiteral("2026-01-01")) << true;
        QTest::newRow("template flag as text") << "asTemplate" << QJsonValue(QStringLiteral("no")) << false;
        QTest::newRow("a field of its own") << "extra" << QJsonValue(1) << true;
        QTest::newRow("days as an object") << "days" << QJsonValue(QJsonObject {}) << false;
    }
    void strictReading()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(bool, valid);
        // Starts from the sample's own JSON, so each row differs from a valid draft in exactly one
        // member.
        QJsonObject o = QJsonDocument::fromJson(planDraftToJson(sample()).toUtf8()).object();
        // QJsonObject and QJsonArray hold values rather than references, so each level is written
        // back from the innermost outward. Skipping any step would leave o unchanged and the row
        // would wrongly pass as valid.
        if (path == QLatin1String("item:order")) {
            QJsonArray days = o.value(QStringLiteral("days")).toArray();
            QJsonObject day = days[0].toObject();
            QJsonArray meals = day.value(QStringLiteral("meals")).toArray();
            QJsonObject meal = meals[0].toObject();
            QJsonArray items = meal.value(QStringLiteral("items")).toArray();
            QJsonObject item = items[0].toObject();
            item.insert(QStringLiteral("order"), value);
            items[0] = item;
            meal.insert(QStringLiteral("items"), items);
            meals[0] = meal;
            day.insert(QStringLiteral("meals"), meals);
            days[0] = day;
            o.insert(QStringLiteral("days"), days);
        } else if (path.startsWith(QLatin1String("remove:"))) {
            // Strips the seven-character "remove:" prefix, so "remove:planName" deletes
            // "planName".
            o.remove(path.mid(7));
        } else {
            o.insert(path, value);
        }
        QCOMPARE(bool(planDraftFromJson(QString::fromUtf8(QJsonDocument(o).toJson()))), valid);
        // Every row also confirms that text which is not JSON, and a top-level array, both read as
        // no draft.
        QVERIFY(!planDraftFromJson(QStringLiteral("{not json")));
        QVERIFY(!planDraftFromJson(QStringLiteral("[]")));
    }

    // A draft with a name is worth offering even with no days. A name of only spaces, with no
    // days, is not.
    void meaningAndKeys()
    {
        PlanDraft d = sample();
        QVERIFY(isMeaningful(d));
        d.days.clear();
        QVERIFY(isMeaningful(d));
        d.fields.name = QStringLiteral("  ");
        QVERIFY(!isMeaningful(d));

        // An empty plan id gives the "@new" key and a plan id gives "plan:<id>". An empty user id
        // gives an empty key.
        QCOMPARE(planDraftKey(QStringLiteral("u1"), {}), QStringLiteral("quillane-plan-draft:u1:@new"));
        QCOMPARE(planDraftKey(QStringLiteral("u1"), QStringLiteral("p")),
                 QStringLiteral("quillane-plan-draft:u1:plan:p"));
        QVERIFY(planDraftKey({}, QStringLiteral("p")).isEmpty());
        // With the flag set, the new-plan key is listed after the plan's own key, in that order.
        QCOMPARE(planDraftKeysToRemove(QStringLiteral("u1"), QStringLiteral("p"), true),
                 (QStringList { QStringLiteral("quillane-plan-draft:u1:plan:p"),
                                QStringLiteral("quillane-plan-draft:u1:@new") }));
        QCOMPARE(planDraftKeysToRemove(QStringLiteral("u1"), QStringLiteral("p"), false),
                 QStringList { QStringLiteral("quillane-plan-draft:u1:plan:p") });
    }

    // A refused write answers false (the header then shows no draft time); reads and removals
    // of a failing store are quiet.
    void storageFailures()
    {
        ThrowingStore broken;
        // The throwing store makes the write answer false, the read answer empty and the removal
        // return normally.
        QVERIFY(!writePlanDraft(broken, QStringLiteral("k"), sample()));
        QVERIFY(!readPlanDraft(broken, QStringLiteral("k")));
        removePlanDraft(broken, QStringLiteral("k"));
        test::MemoryKeyValueStore memory;
        QVERIFY(writePlanDraft(memory, QStringLiteral("k"), sample()));
        QVERIFY(readPlanDraft(memory, QStringLiteral("k")));
        // Overwriting a stored draft with non-JSON text makes it read as no draft.
        memory.set(QStringLiteral("k"), QStringLiteral("corrupt"));
        QVERIFY(!readPlanDraft(memory, QStringLiteral("k")));
    }

    // One file per draft, readable by the user only, under a name no key can steer out of the
    // folder; preferences stay in their own store.
    void draftFiles()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("drafts"));
        // A raw pointer is kept before ownership moves into the routing store, so the test can
        // still inspect the preferences.
        auto prefs = std::make_unique<test::MemoryKeyValueStore>();
        test::MemoryKeyValueStore *preferences = prefs.get();
        // Keys starting with kPlanDraftPrefix go to the file store in the drafts folder, and every
        // other key goes to preferences.
        host::PrefixRoutedKeyValueStore storage(std::move(prefs), kPlanDraftPrefix,
                                                std::make_unique<host::FileKeyValueStore>(folder));
        // The plan id "../../x" tries to climb out of the folder. The checks below require one
        // file inside the folder, with no slash in its name and no "x.value" created above it.
        const QString key = planDraftKey(QStringLiteral("u1"), QStringLiteral("../../x"));
        QVERIFY(writePlanDraft(storage, key, sample()));
        storage.set(QStringLiteral("quillane-theme"), QStringLiteral("dark"));
        QCOMPARE(preferences->keys(), QStringList { QStringLiteral("quillane-theme") });
        const QStringList files = QDir(folder).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(!files.first().contains(QLatin1Char('/')));
        // Masking out the group and other read/write bits must leave nothing, so only the owner
        // can read or write the file.
        QCOMPARE(QFile::permissions(QDir(folder).filePath(files.first()))
                     & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x.value"))));
        // keys() combines both stores, giving the theme preference plus the one draft.
        QCOMPARE(storage.keys().size(), 2);
        QVERIFY(storage.keys().contains(key));
        QCOMPARE(readPlanDraft(storage, key)->fields.name, QStringLiteral("Cut"));
        // Removing the draft deletes its file, after which reading it answers empty.
        removePlanDraft(storage, key);
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
        QVERIFY(!readPlanDraft(storage, key));
    }
};

// QTEST_MAIN supplies main. The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TstPlanDraft)
#include "tst_plan_draft.moc"
