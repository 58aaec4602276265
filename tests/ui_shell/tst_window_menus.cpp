/*
 * Checks the menus that installWindowMenus adds to a MainWindow: their titles and items in each
 * language, the standard shortcuts, the edit actions reaching the focused field, and the window
 * actions close, quit, minimize, full screen and about. Each test gets a fresh window from init,
 * with a quit callback that only counts its calls. Actions are looked up by object name and
 * triggered directly instead of through key presses. A language switched after the menus are
 * installed must still change their texts, and cleanup restores English so no test inherits
 * another's language.
 */
#include "host/main_window.h"
#include "i18n/translator.h"
#include "ui/shell/window_menus.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <memory>

using namespace menvo::ui;
using menvo::host::MainWindow;

namespace {

// "Title: item, item" per menu, in menu bar order.
QStringList menuLayout(QMainWindow &window)
{
    QStringList out;
    for (QAction *menuAction : window.menuBar()->actions()) {
        QStringList items;
        for (QAction *a : menuAction->menu()->actions())
            items << a->text();
        out << menuAction->text() + QStringLiteral(": ") + items.join(QStringLiteral(", "));
    }
    return out;
}

} // namespace

class TstWindowMenus : public QObject
{
    Q_OBJECT
    std::unique_ptr<MainWindow> window;
    WindowMenus *menus = nullptr;
    // Counts calls of the quit callback passed in init; init sets it back to zero.
    int quits = 0;

    // Finds an action by object name anywhere under the window, and gives null when none has that
    // name.
    QAction *action(const char *name) const
    {
        return window->findChild<QAction *>(QString::fromLatin1(name));
    }

private Q_SLOTS:
    void init()
    {
        menvo::i18n::Translator::instance().setLanguage(QStringLiteral("en"));
        quits = 0;
        window = std::make_unique<MainWindow>();
        // The callback stands in for quitting the application, so the quit action only bumps the
        // counter here.
        menus = installWindowMenus(*window, [this] { ++quits; });
    }
    void cleanup()
    {
        window.reset();
        // Restores English because data rows and the about test switch the language.
        menvo::i18n::Translator::instance().setLanguage(QStringLiteral("en"));
    }

    void menusFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("layout");
        // The application name stays untranslated in every language; only the menu and item texts
        // change.
        QTest::newRow("en") << QStringLiteral("en")
                            << QStringList {
                                   QStringLiteral("Zorvane Menvo: About Zorvane Menvo, Quit"),
                                   QStringLiteral("Edit: Undo, Redo, Cut, Copy, Paste, Select All"),
                                   QStringLiteral("View: Full Screen"),
                                   QStringLiteral("Window: Minimize, Close Window"),
                               };
        QTest::newRow("es") << QStringLiteral("es")
                            << QStringList {
                                   QStringLiteral("Zorvane Menvo: Acerca de Zorvane Menvo, Salir"),
                                   QStringLiteral(
                                       "Edición: Deshacer, Rehacer, Cortar, Copiar, Pegar, Seleccionar todo"),
                                   QStringLiteral("Ver: Pantalla completa"),
                                   QStringLiteral("Ventana: Minimizar, Cerrar ventana"),
                               };
        QTest::newRow("it") << QStringLiteral("it")
                            << QStringList {
                                   QStringLiteral("Zorvane Menvo: Informazioni su Zorvane Menvo, Esci"),
                                   QStringLiteral(
                                       "Modifica: Annulla, Ripeti, Taglia, Copia, Incolla, Seleziona tutto"),
                                   QStringLiteral("Vista: Schermo intero"),
                                   QStringLiteral("Finestra: Riduci a icona, Chiudi finestra"),
                               };
        // A language without a table of its own reads English.
        QTest::newRow("fr") << QStringLiteral("fr")
                            << QStringList {
                                   QStringLiteral("Zorvane Menvo: About Zorvane Menvo, Quit"),
                                   QStringLiteral("Edit: Undo, Redo, Cut, Copy, Paste, Select All"),
                                   QStringLiteral("View: Full Screen"),
                                   QStringLiteral("Window: Minimize, Close Window"),
                               };
    }
    void menusFollowTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, layout);
        // The language is switched after the menus were installed in init, so the texts have to
        // update without installing them again.
        menvo::i18n::Translator::instance().setLanguage(language);
        QCOMPARE(menuLayout(*window), layout);
    }

    void standardShortcuts()
    {
        QCOMPARE(action("quitAction")->shortcut(), QKeySequence(QKeySequence::Quit));
        QCOMPARE(action("selectAllAction")->shortcut(), QKeySequence(QKeySequence::SelectAll));
        // The select-all shortcut uses Qt::WidgetShortcut, so it only fires while the widget it
        // belongs to has focus.
        QCOMPARE(action("selectAllAction")->shortcutContext(), Qt::WidgetShortcut);
        QCOMPARE(action("closeWindowAction")->shortcut(), QKeySequence(QKeySequence::Close));
        QCOMPARE(action("fullScreenAction")->shortcut(), QKeySequence(QKeySequence::FullScreen));
    }

    void editActsOnTheFocusedField_data()
    {
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selected");
        QTest::newRow("select all") << QStringLiteral("selectAllAction") << QStringLiteral("hello")
                                    << QStringLiteral("hello");
        QTest::newRow("undo") << QStringLiteral("undoAction") << QString() << QString(); // the typed run
    }
    void editActsOnTheFocusedField()
    {
        QFETCH(QString, actionName);
        QFETCH(QString, text);
        QFETCH(QString, selected);
        auto *field = new QLineEdit;
        field->setObjectName(QStringLiteral("probeLineEdit"));
        window->setRootWidget(field);
        window->show();
        // The window has to be active before the field can take keyboard focus.
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, QStringLiteral("hello"));
        // The action is triggered directly and must act on whichever field has focus.
        window->findChild<QAction *>(actionName)->trigger();
        QCOMPARE(field->text(), text);
        QCOMPARE(field->selectedText(), selected);
    }

    void closeWindowAsksTheWindowToClose()
    {
        window->show();
        int asked = 0;
        window->setCloseGuard([&asked] {
            ++asked;
            return true; // held back, as with unsaved changes
        });
        // A guard that returns true holds the close back, so the window must stay visible after
        // exactly one call.
        action("closeWindowAction")->trigger();
        QCOMPARE(asked, 1);
        QVERIFY(window->isVisible());
        window->setCloseGuard({});
        action("closeWindowAction")->trigger();
        QVERIFY(!window->isVisible());
        // Closing the window must never count as a quit.
        QCOMPARE(quits, 0);
    }

    void quitRunsTheCallbackOrClosesTheWindow()
    {
        window->show();
        // With a callback installed, quit only runs the callback and leaves the window open.
        action("quitAction")->trigger();
        QCOMPARE(quits, 1);
        QVERIFY(window->isVisible());

        MainWindow other;
        // Without a callback, quit closes the window instead, which asks the close guard once; the
        // guard returning false lets the window close.
        installWindowMenus(other);
        other.show();
        int asked = 0;
        other.setCloseGuard([&asked] {
            ++asked;
            return false;
        });
        other.findChild<QAction *>(QStringLiteral("quitAction"))->trigger();
        QCOMPARE(asked, 1);
        QVERIFY(!other.isVisible());
    }

    void minimizeAndFullScreen()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Full screen toggles on each trigger, and the action's checked state follows the window.
        action("fullScreenAction")->trigger();
        QTRY_VERIFY(window->isFullScreen());
        QVERIFY(action("fullScreenAction")->isChecked());
        action("fullScreenAction")->trigger();
        QTRY_VERIFY(!window->isFullScreen());
        QVERIFY(!action("fullScreenAction")->isChecked());
        action("minimizeAction")->trigger();
        QTRY_VERIFY(window->isMinimized());
    }

    void aboutShowsNameVersionAndDescription()
    {
        window->show();
        // The language is changed after the window is shown, and the about box must still come up
        // in Italian as plain text.
        menvo::i18n::Translator::instance().setLanguage(QStringLiteral("it"));
        action("aboutAction")->trigger();
        auto *box = window->findChild<QMessageBox *>(QStringLiteral("aboutMessageBox"));
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->windowTitle(), QStringLiteral("Informazioni su Zorvane Menvo"));
        QCOMPARE(
            box->text(),
            QStringLiteral("Zorvane Menvo\nVersione 0.1.3\n\nZorvane Menvo Desktop App for Nutritionists"));
        box->accept();
        // Polled until the box is gone from the window's children after accept.
        QTRY_VERIFY(!window->findChild<QMessageBox *>(QStringLiteral("aboutMessageBox")));
    }
};

QTEST_MAIN(TstWindowMenus)
#include "tst_window_menus.moc"
