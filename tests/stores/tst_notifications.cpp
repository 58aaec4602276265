/*
 * Table-driven checks that renderNotification turns a notification kind, its data object and a
 * language into a title and body, and that notificationRoute maps each kind to an app route or to
 * none. Each *_data slot declares typed columns and rows, and QtTest then calls the slot of the
 * same name once per row; that slot fetches the columns and compares them. The rows pin down how
 * placeholders are filled: scalars become text, objects and arrays leave the placeholder as it is,
 * markup passes through, meal types are translated or kept as sent, and an unsupported language
 * falls back to English.
 */
#include "stores/notifications.h"

#include <QJsonArray>
#include <QTest>

using menvo::stores::notificationRoute;
using menvo::stores::renderNotification;

// Slots under private Q_SLOTS run in the order they are declared, and each foo_data slot supplies
// the rows for foo.
class TestNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void renders_data();
    void renders();
    void unknownKindRendersNothing();
    void routes_data();
    void routes();
};

void TestNotifications::renders_data()
{
    // QTest pairs the values streamed into each newRow with these columns by position, so their
    // order here and in every row must match.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");

    const QJsonObject ana { { QStringLiteral("patientName"), QStringLiteral("Ana") } };
    // Builds the data object for the patient_logged_meal rows, so the rows that use it differ only
    // in the meal type.
    auto meal = [](const QString &type) {
        return QJsonObject { { QStringLiteral("patientName"), QStringLiteral("Ana") },
                             { QStringLiteral("mealType"), type } };
    };

    QTest::newRow("accepted") << "en"
                              << "patient_accepted_invite" << ana << "New patient"
                              << "Ana accepted your invitation";
    QTest::newRow("meal en") << "en"
                             << "patient_logged_meal" << meal(QStringLiteral("lunch")) << "Meal logged"
                             << "Ana logged lunch";
    // The English body turns the underscore into a space, so morning_snack reads as morning snack.
    QTest::newRow("meal en two words")
        << "en"
        << "patient_logged_meal" << meal(QStringLiteral("morning_snack")) << "Meal logged"
        << "Ana logged morning snack";
    // Spanish and Italian translate the meal type as a whole rather than word by word:
    // afternoon_snack becomes merienda.
    QTest::newRow("meal es") << "es"
                             << "patient_logged_meal" << meal(QStringLiteral("afternoon_snack"))
                             << "Comida registrada"
                             << "Ana registró merienda";
    QTest::newRow("meal it") << "it"
                             << "patient_logged_meal" << meal(QStringLiteral("evening_snack"))
                             << "Pasto registrato"
                             << "Ana ha registrato spuntino serale";
    // A language with no templates of its own gets the English title and body.
    QTest::newRow("meal unsupported language")
        << "fr"
        << "patient_logged_meal" << meal(QStringLiteral("dinner")) << "Meal logged"
        << "Ana logged dinner";
    // A meal type outside the known set goes into the body exactly as sent, capital letter
    // included.
    QTest::newRow("unknown meal type as sent")
        << "en"
        << "patient_logged_meal" << meal(QStringLiteral("Brunch")) << "Meal logged"
        << "Ana logged Brunch";
    // A JSON number is written without a decimal part, so days = 3 yields "3 days".
    QTest::newRow("missed meals, number")
        << "en"
        << "patient_missed_meals"
        << QJsonObject { { QStringLiteral("patientName"), QStringLiteral("Ana") },
                         { QStringLiteral("days"), 3 } }
        << "Check in needed"
        << "Ana hasn't logged meals in 3 days";
    // A boolean also counts as a scalar and is written as the word true.
    QTest::newRow("boolean kept as text")
        << "en"
        << "patient_missed_meals"
        << QJsonObject { { QStringLiteral("patientName"), QStringLiteral("Ana") },
                         { QStringLiteral("days"), true } }
        << "Check in needed"
        << "Ana hasn't logged meals in true days";
    // When the value is an object, nothing is substituted and the placeholder stays in the body,
    // braces and all.
    QTest::newRow("non-scalar values dropped")
        << "en"
        << "patient_water_goal"
        << QJsonObject { { QStringLiteral("patientName"),
                           QJsonObject { { QStringLiteral("first"), QStringLiteral("Ana") } } } }
        << "Hydration goal met"
        << "{{patientName}} hit their water goal today";
    // An array is handled like an object: the placeholder is left in place.
    QTest::newRow("array dropped") << "en"
                                   << "patient_accepted_invite"
                                   << QJsonObject { { QStringLiteral("patientName"),
                                                      QJsonArray { QStringLiteral("Ana") } } }
                                   << "New patient"
                                   << "{{patientName}} accepted your invitation";
    // No escaping is applied, so tags in the data reach the body unchanged.
    QTest::newRow("markup stays as typed")
        << "en"
        << "patient_water_goal"
        << QJsonObject { { QStringLiteral("patientName"), QStringLiteral("<b>Bo</b>") } }
        << "Hydration goal met"
        << "<b>Bo</b> hit their water goal today";
    // A kind without placeholders renders even from an empty data object.
    QTest::newRow("weekly it") << "it"
                               << "weekly_nutrition_report" << QJsonObject() << "Report settimanale"
                               << "Il tuo report nutrizionale settimanale è pronto";
}

void TestNotifications::renders()
{
    QFETCH(QString, language);
    QFETCH(QString, kind);
    QFETCH(QJsonObject, data);
    QFETCH(QString, title);
    QFETCH(QString, body);
    // The result converts to bool and is read through ->, so the QVERIFY below stops the row
    // before an empty result could be dereferenced.
    const auto rendered = renderNotification(kind, data, language);
    QVERIFY(rendered);
    QCOMPARE(rendered->title, title);
    QCOMPARE(rendered->body, body);
}

void TestNotifications::unknownKindRendersNothing()
{
    // An unknown kind and an empty kind both give an empty result rather than some generic
    // notification.
    QVERIFY(!renderNotification(QStringLiteral("patient_sent_message"), {}, QStringLiteral("en")));
    QVERIFY(!renderNotification(QString(), {}, QStringLiteral("en")));
}

void TestNotifications::routes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("route"); // empty: none
    QTest::newRow("accepted") << "patient_accepted_invite"
                              << "/patients";
    QTest::newRow("meal") << "patient_logged_meal"
                          << "/patients";
    QTest::newRow("missed") << "patient_missed_meals"
                            << "/patients";
    QTest::newRow("water") << "patient_water_goal"
                           << "/patients";
    // The weekly report routes to the root page, while every patient event routes to the patients
    // list.
    QTest::newRow("weekly") << "weekly_nutrition_report"
                            << "/";
    // The empty string here is turned into std::nullopt by routes(), so this row requires that no
    // route exists.
    QTest::newRow("unknown") << "something_else"
                             << "";
}

void TestNotifications::routes()
{
    QFETCH(QString, kind);
    QFETCH(QString, route);
    // Wrapping the expected string in an optional lets QCOMPARE tell "no route" apart from a route
    // that is an empty string.
    QCOMPARE(notificationRoute(kind), route.isEmpty() ? std::nullopt : std::optional<QString>(route));
}

// Builds main() on a core application without a GUI, which is all these pure functions need.
QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
