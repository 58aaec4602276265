/*
 * Tests the MainWindow, Dialog and WindowTheme widgets under a QApplication. The close guard is a
 * callback that is asked on each user close; returning true vetoes the close, while destroyWindow
 * bypasses the guard. Dialog can be primed with queued answers that it returns without showing
 * anything. Otherwise it shows a real message box, and the label of the pressed button becomes the
 * result. runTask waits for these asynchronous results, and WindowTheme switches the application
 * palette and falls back to the system theme when cleared.
 */
#include "host/dialog.h"
#include "host/main_window.h"
#include "host/window_theme.h"
#include "support/run_task.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace menvo::host;
using menvo::test::runTask;

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shape()
    {
        MainWindow window;
        QCOMPARE(window.objectName(), QStringLiteral("main"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Zorvane Menvo"));
        // The window starts at 1200 by 800 and cannot be shrunk below 960 by 640.
        QCOMPARE(window.size(), QSize(1200, 800));
        QCOMPARE(window.minimumSize(), QSize(960, 640));
    }

    void closeRequestCanBeVetoed()
    {
        MainWindow window;
        window.show();
        bool protecting = true;
        int asked = 0;
        // The guard's return value decides the close: true keeps the window open.
        window.setCloseGuard([&] {
            ++asked;
            return protecting;
        });
        // close() returns false when the close event was ignored.
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(asked, 1);
        // destroyWindow closes without asking again: the guard already decided.
        window.destroyWindow();
        QVERIFY(!window.isVisible());
        QCOMPARE(asked, 1);

        window.show();
        protecting = false;
        // The second user close asks the guard again, so asked counts each attempt.
        QVERIFY(window.close());
        QCOMPARE(asked, 2);
    }

    void bringToFrontRestoresAMinimisedWindow_data()
    {
        QTest::addColumn<bool>("maximized");
        QTest::newRow("normal") << false;
        QTest::newRow("maximised before") << true;
    }
    void bringToFrontRestoresAMinimisedWindow()
    {
        QFETCH(bool, maximized);
        MainWindow window;
        if (maximized)
            window.showMaximized();
        window.showMinimized();
        window.bringToFront();
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        // Restoring returns to the state before minimising: a maximised window stays maximised and
        // a normal one stays normal.
        QCOMPARE(window.isMaximized(), maximized);
    }

    void queuedDialogAnswersShowNothing()
    {
        Dialog dialog;
        // Each queued answer is consumed by the next call of its kind, so no message box or file
        // dialog is shown.
        dialog.answerNextMessage(QStringLiteral("Sign out"));
        dialog.answerNextFile(std::nullopt);
        QCOMPARE(runTask(dialog.message(QStringLiteral("3 changes will be lost"), QStringLiteral("Sign out"),
                                        MessageKind::Warning,
                                        MessageButtons::okCancelCustom(QStringLiteral("Sign out")))),
                 QStringLiteral("Sign out"));
        // The queued nullopt plays the part of a cancelled save dialog.
        QCOMPARE(runTask(dialog.save({})), std::nullopt);
        // askedMessages records the text of each request, even one answered from the queue.
        QCOMPARE(dialog.askedMessages(), QStringList { QStringLiteral("3 changes will be lost") });
        // A real dialog would be a top-level widget whose name starts with host; none may exist.
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!w->objectName().startsWith(QLatin1String("host")));
    }

    // The real dialog answers with the label of the button the user pressed.
    void messageAnswersThePressedLabel_data()
    {
        QTest::addColumn<bool>("pressOk");
        QTest::addColumn<QString>("answer");
        QTest::newRow("ok") << true << QStringLiteral("Discard");
        QTest::newRow("cancel") << false << QStringLiteral("Keep editing");
    }
    void messageAnswersThePressedLabel()
    {
        QFETCH(bool, pressOk);
        QFETCH(QString, answer);
        Dialog dialog;
        // The zero-delay timer fires once the modal box is running its event loop, which lets the
        // test press a button from inside it.
        QTimer::singleShot(0, this, [pressOk] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // activeModalWidget can be null, so the box is also looked up among top-level widgets
            // by its object name.
            if (!box) {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (w->objectName() == QLatin1String("hostMessageBox"))
                        box = qobject_cast<QMessageBox *>(w);
            }
            QVERIFY(box);
            // Clicks the buttons whose role matches the row: the accept role for ok, and any other
            // role for cancel.
            for (QAbstractButton *b : box->buttons())
                if ((box->buttonRole(b) == QMessageBox::AcceptRole) == pressOk)
                    b->click();
        });
        QCOMPARE(
            runTask(dialog.message(
                QStringLiteral("Leave?"), QStringLiteral("Unsaved"), MessageKind::Info,
                MessageButtons::okCancelCustom(QStringLiteral("Discard"), QStringLiteral("Keep editing")))),
            answer);
    }

    void themeChoice()
    {
        WindowTheme theme;
        // Read before any change, so that the cleared choice can be compared with the system
        // default.
        const Theme system = theme.systemTheme();
        theme.setTheme(Theme::Dark);
        QCOMPARE(theme.effective(), Theme::Dark);
        // A window colour with lightness below 128 is taken as a dark palette.
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 128);
        theme.setTheme(Theme::Light);
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() >= 128);
        // Clearing the choice with nullopt makes the theme follow the system again.
        theme.setTheme(std::nullopt);
        QCOMPARE(theme.effective(), system);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
