/*
 * Tests ConfirmDialog, ModalDialog and Drawer laid over one shown window. Before each test, init
 * builds a fresh window with a focused opener button, so each test can check that focus returns
 * there on close. The tests cover Tab and Shift+Tab wrapping inside a dialog, and Escape closing
 * only the later of two stacked dialogs. They also cover closing on a backdrop click but not a
 * panel click, a non-dismissible dialog ignoring both, and a drawer on the window's right edge
 * with a labelled close button.
 */
#include "i18n/translator.h"
#include "ui/kit/overlay.h"
#include "ui/kit/widgets.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using namespace menvo::ui;

class TstOverlay : public QObject
{
    Q_OBJECT
    std::unique_ptr<QWidget> window;
    QPushButton *opener = nullptr;

private Q_SLOTS:
    void init()
    {
        menvo::i18n::Translator::instance().setLanguage(QStringLiteral("en"));
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        auto *layout = new QVBoxLayout(window.get());
        opener = new QPushButton(QStringLiteral("open"), window.get());
        opener->setObjectName(QStringLiteral("openerButton"));
        layout->addWidget(opener);
        window->show();
        // Focus is checked throughout, so the window must be active before the opener takes it.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        opener->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), opener);
    }
    void cleanup() { window.reset(); }

    void focusIsTrappedAndReturned()
    {
        ConfirmDialog dialog(window.get(), QStringLiteral("mealPlan.deletePlan"),
                             QStringLiteral("mealPlan.deleteConfirm"));
        dialog.open();
        QCOMPARE(dialog.cancelButton()->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog.confirmButton()->text(), QStringLiteral("Confirm"));
        // Focus moves once the dialog opens, possibly after an event-loop turn, hence QTRY.
        QTRY_COMPARE(QApplication::focusWidget(), dialog.cancelButton()); // first control
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dialog.confirmButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dialog.cancelButton()); // wraps inside the dialog
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), dialog.confirmButton());
        QSignalSpy confirmed(&dialog, &ConfirmDialog::confirmed);
        // Space on the confirm button emits confirmed once, closes the dialog and gives focus back
        // to the opener.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(confirmed.count(), 1);
        QVERIFY(!dialog.isOpen());
        QTRY_COMPARE(QApplication::focusWidget(), opener);
    }

    void escapeClosesOnlyTheTopmost()
    {
        ModalDialog lower(window.get(), QStringLiteral("settings.title"), ModalDialog::Size::Large);
        auto *field = new QLineEdit(lower.panel());
        lower.contentLayout()->addWidget(field);
        // The argument names the widget to focus instead of the first control.
        lower.open(field);
        QTRY_COMPARE(QApplication::focusWidget(), field);
        ConfirmDialog upper(window.get(), QStringLiteral("sync.sheet.discardTitle"),
                            QStringLiteral("sync.sheet.discardBody"));
        upper.open();
        // Escape goes to the focused widget in upper, and only upper may react to it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!upper.isOpen());
        QVERIFY(lower.isOpen());
        QTRY_COMPARE(QApplication::focusWidget(), field); // back where it was
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!lower.isOpen());
    }

    void backdropClickCloses()
    {
        ModalDialog dialog(window.get(), QStringLiteral("settings.title"), ModalDialog::Size::Small);
        dialog.open();
        // Click positions are local to the widget clicked: (10,10) lands in the panel, and (5,5)
        // on the dialog lands on the backdrop.
        QTest::mouseClick(dialog.panel(), Qt::LeftButton, {}, QPoint(10, 10)); // inside: stays
        QVERIFY(dialog.isOpen());
        QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!dialog.isOpen());
    }

    void busyDialogIsNotDismissed()
    {
        ModalDialog dialog(window.get(), QStringLiteral("mealPlan.leaveTitle"), ModalDialog::Size::Small);
        // Not dismissible: both Escape and the backdrop click below must leave it open.
        dialog.setDismissible(false);
        dialog.open();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(dialog.isOpen());
    }

    void drawerIsAnchoredRightWithClose()
    {
        Drawer drawer(window.get(), QStringLiteral("sync.sheet.title"));
        drawer.open();
        // The panel's right edge must match the window's right edge.
        QCOMPARE(drawer.panel()->geometry().right(), window->rect().right());
        // The accessible name is the English text of the title key.
        QCOMPARE(drawer.panel()->accessibleName(), QStringLiteral("Sync status"));
        auto *close = drawer.findChild<IconButton *>(QStringLiteral("drawerCloseButton"));
        QVERIFY(close);
        QCOMPARE(close->accessibleName(), QStringLiteral("Close"));
        close->click();
        QVERIFY(!drawer.isOpen());
    }
};

QTEST_MAIN(TstOverlay)
#include "tst_overlay.moc"
