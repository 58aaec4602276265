// A screen that fails while it is built, from a slot, or from a coroutine shows the boundary's
// card instead of taking the application down; "Try Again" builds it afresh.

#include "i18n/translator.h"
#include "ui/kit/error_boundary.h"
#include "ui/kit/widget_task.h"
#include "ui/kit/widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

using namespace menvo;
using ui::ErrorBoundary;

namespace {

// A screen with a button whose slot throws and a button whose coroutine fails.
class FlakyScreen : public QWidget
{
    Q_OBJECT
public:
    // The buttons are found later by object name. One slot throws straight from the click handler.
    // The other starts fail() through ui::runFor, so its exception is raised only after a timer
    // fires.
    explicit FlakyScreen(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("flakyScreen"));
        auto *layout = new QVBoxLayout(this);
        auto *slotButton = new QPushButton(QStringLiteral("slot"), this);
        slotButton->setObjectName(QStringLiteral("throwingSlotButton"));
        auto *taskButton = new QPushButton(QStringLiteral("task"), this);
        taskButton->setObjectName(QStringLiteral("failingTaskButton"));
        layout->addWidget(slotButton);
        layout->addWidget(taskButton);
        connect(slotButton, &QPushButton::clicked, this,
                [] { throw std::runtime_error("Plan could not be read"); });
        connect(taskButton, &QPushButton::clicked, this, [this] { ui::runFor<void>(this, fail()); });
    }

private:
    // Suspends on a 1 ms timer before throwing, so the exception leaves a resumed coroutine
    // instead of the click's call stack.
    static QCoro::Task<void> fail()
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        throw std::runtime_error("SQLITE_BUSY: database is locked");
    }
};

// Gives the message label's text only while it is visible, so an empty result means no card
// message is on screen or the label is absent.
QString cardMessage(ErrorBoundary &boundary)
{
    auto *label = boundary.findChild<QLabel *>(QStringLiteral("errorBoundaryMessageLabel"));
    return label && label->isVisible() ? label->text() : QString();
}

} // namespace

class TstErrorBoundary : public QObject
{
    Q_OBJECT
    std::unique_ptr<QWidget> window;

private Q_SLOTS:
    void init()
    {
        // Set before each test because the expected card title, button text and generic message
        // are the English strings.
        i18n::Translator::instance().setLanguage(QStringLiteral("en"));
        window = std::make_unique<QWidget>();
        window->resize(600, 400);
        // The window owns this layout; each test adds its boundary and any siblings to it.
        new QVBoxLayout(window.get());
    }
    void cleanup() { window.reset(); }

    void failureWhileBuildingThenTryAgain()
    {
        // Logged as an error: the level the error reporter turns into an event.
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^\\[ErrorBoundary\\] .*The plan has no days")));
        // Counts factory calls: the first throws and the second succeeds, so one failure and one
        // retry are observed.
        int builds = 0;
        auto *boundary = new ErrorBoundary(
            [&builds](QWidget *parent) -> QWidget * {
                if (++builds == 1)
                    throw std::runtime_error("The plan has no days");
                return new QLabel(QStringLiteral("built"), parent);
            },
            window.get());
        window->layout()->addWidget(boundary);
        window->show();
        // Checked without waiting: the failed build is already recorded once the window is shown.
        QVERIFY(boundary->hasFailed());
        QVERIFY(!boundary->content());
        QCOMPARE(cardMessage(*boundary), QStringLiteral("The plan has no days"));
        QCOMPARE(boundary->findChild<QLabel *>(QStringLiteral("errorBoundaryTitleLabel"))->text(),
                 QStringLiteral("Something went wrong"));

        auto *tryAgain = boundary->findChild<QPushButton *>(QStringLiteral("tryAgainButton"));
        QCOMPARE(tryAgain->text(), QStringLiteral("Try Again"));
        // Try Again runs the factory again; QTRY because the rebuild may finish only after events
        // are processed.
        QTest::mouseClick(tryAgain, Qt::LeftButton);
        QTRY_VERIFY(!boundary->hasFailed());
        // Exactly two builds, so the failure did not set off any automatic retry.
        QCOMPARE(builds, 2);
        QCOMPARE(qobject_cast<QLabel *>(boundary->content())->text(), QStringLiteral("built"));
    }

    // Failures after building: a slot run by a click (through the application's event delivery)
    // and a coroutine started without its own error handler. The technical text stays out.
    void failureAfterBuilding_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("shown");
        QTest::newRow("slot") << QStringLiteral("throwingSlotButton")
                              << QStringLiteral("Plan could not be read");
        QTest::newRow("coroutine") << QStringLiteral("failingTaskButton")
                                   << QStringLiteral("Something went wrong. Please try again.");
    }
    void failureAfterBuilding()
    {
        QFETCH(QString, button);
        QFETCH(QString, shown);
        // The factory returns a new FlakyScreen on each call, so after Try Again the content is a
        // fresh screen.
        auto *boundary =
            new ErrorBoundary([](QWidget *parent) { return new FlakyScreen(parent); }, window.get());
        // A sibling outside the boundary shows that only the boundary's part of the window is
        // replaced.
        auto *sibling = new QLabel(QStringLiteral("still here"), window.get());
        window->layout()->addWidget(boundary);
        window->layout()->addWidget(sibling);
        window->show();
        // Waits for exposure so the mouse click reaches a visible button.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        QTest::mouseClick(boundary->findChild<QPushButton *>(button), Qt::LeftButton);
        QTRY_VERIFY(boundary->hasFailed());
        QCOMPARE(cardMessage(*boundary), shown);
        // The failed screen leaves the boundary's children, which may take an event-loop turn,
        // hence QTRY.
        QTRY_VERIFY(!boundary->findChild<FlakyScreen *>());
        // The rest of the window goes on.
        QVERIFY(sibling->isVisible());

        QTest::mouseClick(boundary->findChild<QPushButton *>(QStringLiteral("tryAgainButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<FlakyScreen *>(boundary->content()));
    }

    void replacementInsteadOfTheCard()
    {
        // The third argument builds the widget shown on failure; it receives the parent and the
        // caught exception.
        auto *boundary =
            new ErrorBoundary([](QWidget *) -> QWidget * { throw std::runtime_error("no"); }, window.get(),
                              [](QWidget *parent, std::exception_ptr) {
                                  auto *label = new QLabel(QStringLiteral("offline copy"), parent);
                                  label->setObjectName(QStringLiteral("replacementLabel"));
                                  return label;
                              });
        QVERIFY(boundary->hasFailed());
        QVERIFY(boundary->findChild<QLabel *>(QStringLiteral("replacementLabel")));
        // With a replacement, the default card with its Try Again button is not built.
        QVERIFY(!boundary->findChild<QPushButton *>(QStringLiteral("tryAgainButton")));
    }
};

int main(int argc, char *argv[])
{
    // Used instead of QTEST_MAIN's application because the slot case relies on exceptions thrown
    // during event delivery reaching the boundary.
    ui::GuardedApplication app(argc, argv);
    TstErrorBoundary test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_error_boundary.moc"
