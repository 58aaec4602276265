// The patient's complete export: the JSON writer against JSON.stringify's output (numbers,
// escapes, indentation, member order), the whole document byte for byte against a golden file,
// the anthropometry columns it carries, and its file name.

#include "export/ordered_json.h"
#include "export/patient_export.h"

#include <QFile>
#include <QTest>
#include <QTimeZone>
#include <cmath>
#include <limits>

using namespace menvo;
using namespace menvo::exports;

namespace {

QDateTime utc(int year, int month, int day, int hour, int minute)
{
    // Times are fixed in UTC, so the golden file's timestamps do not depend on the machine's time
    // zone.
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc());
}

// A patient with two sessions and one plan, each list out of order, with the cases the document
// must get right: a stored BMI of 0 (computed instead), a missing WHR without its inputs, a
// deleted meal, a meal without an order, an item whose food is gone, quotes and a line feed.
db::PatientExportRead fixture()
{
    // Every list is filled in a shuffled order: the later session first, tuesday before monday,
    // and meals and items mixed. This way the golden file pins down the sorting the export
    // applies.
    db::PatientExportRead data;
    data.link.id = QStringLiteral("link-1");
    data.link.goal = QStringLiteral("lose_weight");
    db::Profiles profile;
    profile.id = QStringLiteral("client-1");
    profile.email = QStringLiteral("jose@example.com");
    profile.fullName = QStringLiteral("José Núñez");
    profile.sex = QStringLiteral("male");
    profile.birthDate = QStringLiteral("1990-05-14");
    data.profile = profile;

    db::Anthropometry later;
    later.id = QStringLiteral("a-2");
    later.clientId = QStringLiteral("client-1");
    later.measuredBy = QStringLiteral("pro-1");
    later.measuredAt = QDateTime(QDate(2025, 2, 10), QTime(10, 30), QTimeZone(3600)); // 09:30 UTC
    later.sex = QStringLiteral("male");
    later.ageYears = 34.74;
    later.weightKg = 72.5;
    later.heightCm = 175;
    later.bodyFatPct = 18.25;
    later.somatocartaX = -1.5;
    later.bmi = 23.7;
    later.bsaM2 = 1.87;
    later.ponderalIndex = 42.1;
    later.notes = QStringLiteral("Post \"cut\"\nphase");
    // pendingSync and syncedAt are set so that the column test can show they are left out of the
    // document.
    later.pendingSync = true;
    later.syncedAt = utc(2025, 2, 10, 9, 31);
    db::Anthropometry earlier;
    earlier.id = QStringLiteral("a-1");
    earlier.clientId = QStringLiteral("client-1");
    earlier.measuredAt = utc(2025, 1, 5, 8, 0);
    earlier.weightKg = 70;
    earlier.heightCm = 175;
    // Waist and hip are set only on the earlier session, so only that session has the inputs for a
    // WHR.
    earlier.waistCm = 80;
    earlier.hipCm = 100;
    earlier.bmi = 0;
    earlier.bsaM2 = 1.85;
    earlier.ponderalIndex = 42.4;
    earlier.pendingSync = false;
    data.measurements = { later, earlier };

    db::MealPlans plan;
    plan.id = QStringLiteral("plan-1");
    plan.clientId = QStringLiteral("client-1");
    plan.name = QStringLiteral("Dieta Mediterránea");
    plan.description = QStringLiteral("Plan \"base\"");
    plan.isActive = true;
    plan.targetCalories = 2000;
    plan.targetProtein = 150;
    plan.targetCarbs = 250.5;
    plan.targetFat = 70;
    plan.waterTargetMl = 2500;
    plan.endDate = QStringLiteral("2025-06-30");
    plan.createdAt = utc(2025, 1, 6, 12, 0);
    data.plans = { plan };

    // Builds a day under plan-1, with its id and name taken from Latin-1 literals.
    const auto day = [](const char *id, const char *name, qint64 order) {
        db::MealPlanDays d;
        d.id = QString::fromLatin1(id);
        d.mealPlanId = QStringLiteral("plan-1");
        d.dayName = QString::fromLatin1(name);
        d.order = order;
        return d;
    };
    data.days = { day("d-2", "tuesday", 1), day("d-1", "monday", 0) };

    const auto meal = [](const char *id, const char *dayId, const char *type, std::optional<qint64> order) {
        db::Meals m;
        m.id = QString::fromLatin1(id);
        m.mealPlanDayId = QString::fromLatin1(dayId);
        m.mealType = QString::fromLatin1(type);
        m.order = order;
        return m;
    };
    db::Meals breakfast = meal("m-1", "d-1", "breakfast", 0);
    breakfast.notes = QStringLiteral("Sin \"azúcar\"");
    db::Meals removed = meal("m-2", "d-1", "lunch", 1);
    removed.deletedAt = utc(2025, 1, 7, 9, 0);
    // m-3 has no order and m-2 is deleted. m-4 is the only meal on tuesday.
    data.meals = { meal("m-3", "d-1", "dinner", std::nullopt), removed, breakfast,
                   meal("m-4", "d-2", "snack", 0) };

    db::MealItems oats;
    oats.id = QStringLiteral("i-1");
    oats.mealId = QStringLiteral("m-1");
    oats.foodId = QStringLiteral("f-oats");
    oats.quantity = 50;
    oats.servingSize = 100;
    oats.servingUnit = QStringLiteral("g");
    oats.calories = 194.5;
    oats.protein = 8.45;
    oats.carbs = 33;
    oats.fat = 3.45;
    oats.order = 0;
    // The food f-gone has no entry in foodNames. This item also has no serving size, protein,
    // carbs or fat.
    db::MealItems gone;
    gone.id = QStringLiteral("i-2");
    gone.mealId = QStringLiteral("m-1");
    gone.foodId = QStringLiteral("f-gone");
    gone.quantity = 1;
    gone.servingUnit = QStringLiteral("cup");
    gone.calories = 120;
    gone.order = 1;
    db::MealItems milk;
    milk.id = QStringLiteral("i-3");
    milk.mealId = QStringLiteral("m-3");
    milk.foodId = QStringLiteral("f-milk");
    milk.quantity = 200;
    milk.servingSize = 200;
    milk.servingUnit = QStringLiteral("ml");
    milk.calories = 122;
    milk.protein = 6.4;
    milk.carbs = 9.6;
    milk.fat = 6.6;
    // milk sits under the unordered dinner and has no order of its own.
    data.items = { gone, milk, oats };
    data.foodNames = { { QStringLiteral("f-oats"), QStringLiteral("Avena") },
                       { QStringLiteral("f-milk"), QStringLiteral("Leche entera") } };
    return data;
}

// A fixed "now" lets the document match the golden file byte for byte. It carries milliseconds and
// a +01:00 offset.
const QDateTime kNow = QDateTime(QDate(2025, 3, 7), QTime(11, 0, 0, 123), QTimeZone(3600));

// The build defines the golden file's path. An unreadable file yields an empty array, which
// documentMatchesGolden reports by naming that path.
QByteArray golden()
{
    QFile file(QStringLiteral(MENVO_PATIENT_EXPORT_GOLDEN));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Turns a snake_case column name into a camelCase member name. For example, "pending_sync" becomes
// "pendingSync" and "body_fat_pct" becomes "bodyFatPct". The first part is kept as it is.
QString camel(const QString &column)
{
    QString name;
    for (const QString &part : column.split(QLatin1Char('_')))
        name += name.isEmpty() ? part : part.left(1).toUpper() + part.mid(1);
    return name;
}

} // namespace

class TstPatientExport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The rows follow JavaScript's number-to-string rules. Digits are the shortest that
    // round-trip, and plain notation is used from 1e-6 up to, but not including, 1e21. Outside
    // that range the exponent form is used, with an explicit plus sign. Negative zero is written
    // as 0, and NaN or infinity as null, as JSON.stringify writes them.
    void numbersAsJavaScriptWritesThem_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("integer") << 70.0 << QByteArray("70");
        QTest::newRow("fraction") << 150.5 << QByteArray("150.5");
        QTest::newRow("round-trip digits") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
        QTest::newRow("negative") << -1.5 << QByteArray("-1.5");
        QTest::newRow("negative zero") << -0.0 << QByteArray("0");
        QTest::newRow("largest plain") << 1e20 << QByteArray("100000000000000000000");
        QTest::newRow("exponent from 1e21") << 1e21 << QByteArray("1e+21");
        QTest::newRow("exponent with digits") << 1.5e300 << QByteArray("1.5e+300");
        QTest::newRow("smallest plain") << 1e-6 << QByteArray("0.000001");
        QTest::newRow("small exponent") << 1e-7 << QByteArray("1e-7");
        QTest::newRow("small exponent with digits") << -1.25e-7 << QByteArray("-1.25e-7");
        QTest::newRow("2^53") << 9007199254740992.0 << QByteArray("9007199254740992");
        QTest::newRow("denormal") << 5e-324 << QByteArray("5e-324");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QByteArray("null");
        QTest::newRow("infinity") << -std::numeric_limits<double>::infinity() << QByteArray("null");
    }
    void numbersAsJavaScriptWritesThem()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(OrderedJson(value).serialize(), text);
    }

    void stringsAsJavaScriptWritesThem_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
        QTest::newRow("short escapes") << QStringLiteral("\b\f\n\r\t") << QByteArray("\"\\b\\f\\n\\r\\t\"");
        QTest::newRow("other controls") << QStringLiteral("\x01\x1f") << QByteArray("\"\\u0001\\u001f\"");
        QTest::newRow("raw UTF-8") << QStringLiteral("ñ € \U0001F600 / \x7f \u2028")
                                   << QByteArray("\"ñ € \U0001F600 / \x7f \u2028\"");
        QTest::newRow("lone high surrogate")
            << QString(QChar(0xD83D)) + QLatin1Char('x') << QByteArray("\"\\ud83dx\"");
        QTest::newRow("lone low surrogate") << QString(QChar(0xDE00)) << QByteArray("\"\\ude00\"");
    }
    void stringsAsJavaScriptWritesThem()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, text);
        QCOMPARE(OrderedJson(value).serialize(), text);
    }

    // A two-blank indent puts each member and element on its own line, with ": " after each key.
    // Empty arrays and objects stay as [] and {}. Compact mode has no blanks at all. Members keep
    // their insertion order, so "z" comes before "a".
    void layout_data()
    {
        QTest::addColumn<int>("indent");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("two blanks") << 2
                                    << QByteArray(
                                           "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    null,\n    {\n"
                                           "      \"\\n\": \"x\"\n    }\n  ],\n  \"e\": [],\n  \"o\": {}\n}");
        QTest::newRow("compact") << 0
                                 << QByteArray(
                                        "{\"z\":1,\"a\":[true,null,{\"\\n\":\"x\"}],\"e\":[],\"o\":{}}");
    }
    void layout()
    {
        QFETCH(int, indent);
        QFETCH(QByteArray, text);
        OrderedJson array = OrderedJson::array();
        // The calls chain on the returned value, and the object nested in the array is indented
        // one level deeper.
        array.append(true).append(nullptr).append(OrderedJson::object().add(QStringLiteral("\n"), "x"));
        const OrderedJson value = OrderedJson::object()
                                      .add(QStringLiteral("z"), 1)
                                      .add(QStringLiteral("a"), array)
                                      .add(QStringLiteral("e"), OrderedJson::array())
                                      .add(QStringLiteral("o"), OrderedJson::object());
        QCOMPARE(value.serialize(indent), text);
    }

    void copiesAreValues()
    {
        OrderedJson first = OrderedJson::object().add(QStringLiteral("a"), 1);
        OrderedJson second = first;
        // Adding to the copy must leave the original's members unchanged.
        second.add(QStringLiteral("b"), 2);
        QCOMPARE(first.serialize(0), QByteArray("{\"a\":1}"));
        QCOMPARE(second.serialize(0), QByteArray("{\"a\":1,\"b\":2}"));
    }

    void documentMatchesGolden()
    {
        const QByteArray expected = golden();
        QVERIFY2(!expected.isEmpty(), MENVO_PATIENT_EXPORT_GOLDEN);
        const QByteArray actual = patientExportJson(fixture(), QStringLiteral("client-1"), kNow);
        // On a mismatch, the first differing line is found and reported with both versions.
        // "<end>" marks the side that ran out of lines.
        if (actual != expected) {
            const QList<QByteArray> a = actual.split('\n');
            const QList<QByteArray> e = expected.split('\n');
            qsizetype line = 0;
            while (line < a.size() && line < e.size() && a.at(line) == e.at(line))
                ++line;
            const QByteArray message = "first difference at line " + QByteArray::number(line + 1)
                + "\n  actual:   " + a.value(line, "<end>") + "\n  expected: " + e.value(line, "<end>");
            QFAIL(message.constData());
        }
    }

    void everyAnthropometryColumnButSyncOnes()
    {
        const QByteArray json = patientExportJson(fixture(), QStringLiteral("client-1"), kNow);
        // The first session object, up to its derived block.
        const qsizetype start = json.indexOf("\"measurements\": [");
        // The slice runs from the measurements array to the first session's "derived" member, so
        // members of later sessions are not searched.
        const QByteArray session = json.mid(start, json.indexOf("\"derived\"", start) - start);
        qsizetype previous = -1;
        for (const db::ColumnInfo &column : db::Anthropometry::descriptor().columns) {
            // Matching a line feed, six blanks and the quoted name finds only members at the
            // session's own depth: the document, then the array, then the session object, each
            // indented by two blanks.
            const QByteArray member = "\n      \"" + camel(column.name).toUtf8() + "\": ";
            const qsizetype at = session.indexOf(member);
            // The sync columns and deleted_at must be absent. Every other column must appear after
            // the one before it, which holds the members to the table's column order.
            if (column.name == QLatin1String("pending_sync") || column.name == QLatin1String("synced_at")
                || column.name == QLatin1String("deleted_at")) {
                QVERIFY2(at < 0, member.constData());
                continue;
            }
            QVERIFY2(at > previous, member.constData()); // present, in table order
            previous = at;
        }
    }

    // A trimmed full name is slugged first. A blank name falls back to the e-mail, lowercased,
    // with "." and "@" turned into dashes. With neither, the client id is used. A name that slugs
    // to nothing leaves no part at all, even when an e-mail is present.
    void fileNames_data()
    {
        QTest::addColumn<std::optional<QString>>("fullName");
        QTest::addColumn<std::optional<QString>>("email");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accented name") << std::optional<QString>(QStringLiteral(" José Núñez "))
                                       << std::optional<QString>(QStringLiteral("jose@example.com"))
                                       << "zorvane-patient-jose-nunez-2025-03-07.json";
        QTest::newRow("blank name, e-mail") << std::optional<QString>(QStringLiteral("  "))
                                            << std::optional<QString>(QStringLiteral("Ana.P@Example.com"))
                                            << "zorvane-patient-ana-p-example-com-2025-03-07.json";
        QTest::newRow("neither, the id") << std::optional<QString>() << std::optional<QString>()
                                         << "zorvane-patient-client-1-2025-03-07.json";
        QTest::newRow("only symbols") << std::optional<QString>(QStringLiteral("¿¡***!?"))
                                      << std::optional<QString>(QStringLiteral("jose@example.com"))
                                      << "zorvane-patient-2025-03-07.json";
    }
    void fileNames()
    {
        QFETCH(std::optional<QString>, fullName);
        QFETCH(std::optional<QString>, email);
        QFETCH(QString, expected);
        db::PatientExportRead data;
        // Only the name and e-mail are set on the profile. The client id comes in as a separate
        // argument.
        data.profile = db::Profiles {};
        data.profile->fullName = fullName;
        data.profile->email = email;
        QCOMPARE(patientExportFileName(data, QStringLiteral("client-1"), QDate(2025, 3, 7)), expected);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TstPatientExport)
#include "tst_patient_export.moc"
