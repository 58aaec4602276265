// The route table: matching with parameters and the client query, the fallback for unknown
// paths, history, the placeholder before a screen, remounting on a new discard epoch, and a
// screen that fails to build.

#include "i18n/translator.h"
#include "ui/kit/error_boundary.h"
#include "ui/shell/router.h"

#include <QLabel>
#include <QTest>
#include <memory>
#include <stdexcept>

using namespace menvo;
using ui::Route;
using ui::RouteMatch;
using ui::Router;

namespace {

// A screen that says which route and parameters built it.
QWidget *echo(const RouteMatch &match, QWidget *parent)
{
    // The text is the matched pattern, then one key=value per parameter, then client= only when a
    // client query was decoded; "/patients/p-1" gives "/patients/:patientId patientId=p-1", which
    // the matching rows compare whole.
    QStringList parts { match.pattern };
    for (auto it = match.params.cbegin(); it != match.params.cend(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value();
    if (!match.client().isEmpty())
        parts << QStringLiteral("client=") + match.client();
    auto *label = new QLabel(parts.join(QLatin1Char(' ')), parent);
    label->setObjectName(QStringLiteral("echoScreen"));
    return label;
}

// Each entry is a pattern, a translation key and a screen builder. The true flag on the meal-plan
// routes marks the ones the remounting test expects to be rebuilt after the epoch moves. "/foods"
// has no builder, and "/broken" has one that throws.
QList<Route> routes()
{
    return {
        { QStringLiteral("/"), QStringLiteral("quillane.dashboard"), echo },
        { QStringLiteral("/patients"), QStringLiteral("quillane.patients"), echo },
        { QStringLiteral("/patients/:patientId"), QStringLiteral("quillane.patients"), echo },
        { QStringLiteral("/meal-plans/new"), QStringLiteral("quillane.newMealPlan"), echo, true },
        { QStringLiteral("/meal-plans/:planId"), QStringLiteral("quillane.mealPlans"), echo, true },
        { QStringLiteral("/foods"), QStringLiteral("quillane.foods"), {} },
        { QStringLiteral("/broken"), QStringLiteral("quillane.foods"),
          [](const RouteMatch &, QWidget *) -> QWidget * {
              // This message is what the error boundary card must show.
              throw std::runtime_error("Food catalogue missing");
          } },
    };
}

// Empty while there is no screen or the current one is not a QLabel, so QTRY_COMPARE keeps polling
// until an echo label has been mounted.
QString shown(Router &router)
{
    auto *label = qobject_cast<QLabel *>(router.currentScreen());
    return label ? label->text() : QString();
}

} // namespace

class TstRouter : public QObject
{
    Q_OBJECT
    int epoch = 0;
    // Rebuilt in init and destroyed in cleanup, so no history, screen or epoch carries over from
    // one test to the next.
    std::unique_ptr<Router> router;

private Q_SLOTS:
    void init()
    {
        // Makes the placeholder title read "Food Library", and undoes the switch to Spanish made
        // by the title test.
        i18n::Translator::instance().setLanguage(QStringLiteral("en"));
        epoch = 0;
        // "/" is where unknown paths end up. The router reads the epoch through this lambda
        // whenever it asks, so incrementing the member in a test is enough to move the discard
        // epoch.
        router = std::make_unique<Router>(routes(), QStringLiteral("/"), [this] { return epoch; });
        router->resize(800, 600);
        router->show();
    }
    void cleanup() { router.reset(); }

    void matching_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // empty: no route
        QTest::newRow("index") << QStringLiteral("/") << QStringLiteral("/");
        QTest::newRow("list") << QStringLiteral("/patients") << QStringLiteral("/patients");
        QTest::newRow("parameter") << QStringLiteral("/patients/p-1")
                                   << QStringLiteral("/patients/:patientId patientId=p-1");
        QTest::newRow("literal before parameter")
            << QStringLiteral("/meal-plans/new") << QStringLiteral("/meal-plans/new");
        // %2B decodes to '+', so the client query is percent-decoded and kept out of the path that
        // must match the pattern.
        QTest::newRow("client query")
            << QStringLiteral("/meal-plans/new?client=c%2B1") << QStringLiteral("/meal-plans/new client=c+1");
        QTest::newRow("plan") << QStringLiteral("/meal-plans/42")
                              << QStringLiteral("/meal-plans/:planId planId=42");
        // A parameter stands for one segment only, so an extra segment leaves no route.
        QTest::newRow("too deep") << QStringLiteral("/patients/p-1/x") << QString();
        QTest::newRow("unknown") << QStringLiteral("/nowhere") << QString();
        QTest::newRow("other host") << QStringLiteral("//example.com/patients") << QString();
        QTest::newRow("not a path") << QStringLiteral("patients") << QString();
    }
    void matching()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const auto found = Router::match(routes(), path);
        if (expected.isEmpty()) {
            QVERIFY(!found);
            return;
        }
        QVERIFY(found);
        QWidget parent;
        std::unique_ptr<QWidget> screen(echo(*found, nullptr));
        QCOMPARE(qobject_cast<QLabel *>(screen.get())->text(), expected);
    }

    // The placeholder shows first; the screen replaces it on the next turn of the event loop.
    void placeholderThenScreen()
    {
        router->navigate(QStringLiteral("/patients/p-7"));
        // navigate puts up the placeholder at once; the screen is built later, which is why the
        // next check polls.
        QVERIFY(router->isShowingPlaceholder());
        QTRY_COMPARE(shown(*router), QStringLiteral("/patients/:patientId patientId=p-7"));
        QVERIFY(!router->isShowingPlaceholder());
    }

    void unknownPathsReplaceTheirEntryWithTheFallback()
    {
        router->navigate(QStringLiteral("/patients"));
        router->navigate(QStringLiteral("/nowhere"));
        // The unknown path is not kept: its history entry becomes the fallback "/", so one back
        // returns to "/patients", the earliest entry.
        QCOMPARE(router->currentPath(), QStringLiteral("/"));
        QTRY_COMPARE(shown(*router), QStringLiteral("/"));
        router->back();
        QCOMPARE(router->currentPath(), QStringLiteral("/patients"));
        QVERIFY(!router->canGoBack());
    }

    void backWalksTheHistory()
    {
        router->navigate(QStringLiteral("/"));
        router->navigate(QStringLiteral("/patients"));
        router->navigate(QStringLiteral("/patients/p-1"));
        router->back();
        QCOMPARE(router->currentPath(), QStringLiteral("/patients"));
        router->back();
        QCOMPARE(router->currentPath(), QStringLiteral("/"));
        QVERIFY(!router->canGoBack());
        router->back(); // nothing further back: stays
        QCOMPARE(router->currentPath(), QStringLiteral("/"));
    }

    // The same path keeps its screen; the editor routes start afresh when the discard epoch moved.
    void remounting()
    {
        router->navigate(QStringLiteral("/patients"));
        QTRY_VERIFY(router->currentScreen());
        QPointer<QWidget> list = router->currentScreen();
        router->navigate(QStringLiteral("/patients"));
        QCOMPARE(router->currentScreen(), list.data());

        router->navigate(QStringLiteral("/meal-plans/new"));
        QTRY_VERIFY(router->currentScreen());
        QPointer<QWidget> editor = router->currentScreen();
        router->navigate(QStringLiteral("/meal-plans/new"));
        // Without an epoch change, even an editor route keeps its widget.
        QCOMPARE(router->currentScreen(), editor.data());
        // Changes what the router's epoch lambda returns, so the next navigation to this editor
        // route builds a new screen.
        ++epoch;
        router->navigate(QStringLiteral("/meal-plans/new"));
        QTRY_VERIFY(router->currentScreen() && router->currentScreen() != editor.data());
        // The old editor goes away some time after the switch, so its deletion is polled as well.
        QTRY_VERIFY(!editor);
    }

    void routeWithoutScreenShowsItsTitle()
    {
        router->navigate(QStringLiteral("/foods"));
        // With no builder, the router shows a PlaceholderScreen whose title label holds the
        // translated route key.
        QTRY_VERIFY(qobject_cast<ui::PlaceholderScreen *>(router->currentScreen()));
        QCOMPARE(
            router->currentScreen()->findChild<QLabel *>(QStringLiteral("placeholderTitleLabel"))->text(),
            QStringLiteral("Food Library"));
        // The title follows a language change without navigating again.
        i18n::Translator::instance().setLanguage(QStringLiteral("es"));
        QCOMPARE(
            router->currentScreen()->findChild<QLabel *>(QStringLiteral("placeholderTitleLabel"))->text(),
            i18n::tr(QStringLiteral("quillane.foods")));
    }

    void failingScreenShowsTheCardAndTheRouterGoesOn()
    {
        router->navigate(QStringLiteral("/broken"));
        // The builder's exception is caught: the screen sits in an error boundary that reports
        // failure and shows the message.
        QTRY_VERIFY(router->currentBoundary() && router->currentBoundary()->hasFailed());
        QCOMPARE(router->currentBoundary()
                     ->findChild<QLabel *>(QStringLiteral("errorBoundaryMessageLabel"))
                     ->text(),
                 QStringLiteral("Food catalogue missing"));
        // After the failure, navigating on still builds the next screen normally.
        router->navigate(QStringLiteral("/patients"));
        QTRY_COMPARE(shown(*router), QStringLiteral("/patients"));
    }
};

QTEST_MAIN(TstRouter)
#include "tst_router.moc"
