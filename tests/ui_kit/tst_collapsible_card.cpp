/*
 * Tests CollapsibleCard in a shown window and against an in-memory key-value store. The first test
 * folds and unfolds the card with Space on its toggle button. It checks that the content hides and
 * the size hint shrinks, while the count stays in both the badge and the toggle's accessible name.
 * The second test makes successive cards on one store and key, each calling rememberIn before its
 * state is read. A click stores the new state, a later card reads it back whatever its own
 * default, and an unrecognised stored value falls back to the default passed in.
 */
#include "support/memory_key_value_store.h"
#include "ui/kit/collapsible_card.h"
#include "ui/kit/widgets.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace menvo;
using namespace menvo::ui;

// A folded card keeps its heading and count, hides its content, is worked from the keyboard, and
// remembers its state on the device when asked to.
class TstCollapsibleCard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void foldsFromTheKeyboardAndKeepsItsCount()
    {
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *card = new CollapsibleCard(QStringLiteral("quillane.pendingInvitations"), &window);
        auto *inside = new QLabel(QStringLiteral("row"), card);
        card->contentLayout()->addWidget(inside);
        column->addWidget(card);
        // Count 3 should appear twice, as badge text "3" and as a "(3)" suffix on the toggle's
        // accessible name, while the visible toggle text stays the bare heading.
        card->setCount(3);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QVERIFY(inside->isVisible());
        QCOMPARE(card->toggle()->text(), QStringLiteral("Pending Invitations"));
        QCOMPARE(card->toggle()->accessibleName(), QStringLiteral("Pending Invitations (3)"));
        // Taken while open so the folded size hint can be compared with it.
        const int openHeight = card->sizeHint().height();

        card->toggle()->setFocus();
        QTest::keyClick(card->toggle(), Qt::Key_Space);
        QVERIFY(!card->isExpanded());
        QVERIFY(!card->toggle()->isChecked());
        QVERIFY(!inside->isVisible());
        QVERIFY(card->countBadge()->isVisible());
        QCOMPARE(card->countBadge()->text(), QStringLiteral("3"));
        QVERIFY(card->sizeHint().height() < openHeight);

        QTest::keyClick(card->toggle(), Qt::Key_Space);
        QVERIFY(card->isExpanded());
        QVERIFY(inside->isVisible());

        // A negative count hides the badge and removes the suffix from the accessible name.
        card->setCount(-1);
        QVERIFY(!card->countBadge()->isVisible());
        QCOMPARE(card->toggle()->accessibleName(), QStringLiteral("Pending Invitations"));
    }

    void remembersItsStateUnderItsKey()
    {
        test::MemoryKeyValueStore preferences;
        {
            CollapsibleCard card(QStringLiteral("quillane.pendingInvitations"));
            // Default false with nothing stored, so the card starts folded.
            card.rememberIn(preferences, QStringLiteral("panel-open"), false);
            QVERIFY(!card.isExpanded());
            // Reading the default writes nothing: only the user's choice is remembered.
            QVERIFY(!preferences.get(QStringLiteral("panel-open")));
            card.toggle()->click();
            QVERIFY(card.isExpanded());
        }
        // Made after the first card is gone; the open state its click stored overrides this card's
        // default of false.
        CollapsibleCard again(QStringLiteral("quillane.pendingInvitations"));
        again.rememberIn(preferences, QStringLiteral("panel-open"), false);
        QVERIFY(again.isExpanded());
        again.toggle()->click();
        // The click on again stored a folded state, so third starts folded even though its default
        // is true.
        CollapsibleCard third(QStringLiteral("quillane.pendingInvitations"));
        third.rememberIn(preferences, QStringLiteral("panel-open"), true);
        QVERIFY(!third.isExpanded());

        // A value this version does not know is read as the default.
        preferences.set(QStringLiteral("panel-open"), QStringLiteral("sideways"));
        CollapsibleCard odd(QStringLiteral("quillane.pendingInvitations"));
        odd.rememberIn(preferences, QStringLiteral("panel-open"), true);
        QVERIFY(odd.isExpanded());
    }
};

QTEST_MAIN(TstCollapsibleCard)
#include "tst_collapsible_card.moc"
