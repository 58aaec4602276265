/*
 * Checks registerShortcuts against a window holding a line edit, a combo box and a button: each
 * test focuses one widget, sends a key click and compares the names the shortcut callbacks
 * appended to fired. init builds a fresh window and registers four shortcuts, the last a second
 * entry for "s" whose label says it must never run. cleanup calls the returned remover before
 * destroying the window. The tests cover which shortcuts fire for each focused widget, that a key
 * without the command modifier goes to the widget, that the remover stops delivery, and the
 * command key label for each platform string.
 */
#include "ui/kit/shortcuts.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using namespace menvo::ui;

class TstShortcuts : public QObject
{
    Q_OBJECT
    std::unique_ptr<QWidget> window;
    // Non-owning pointers: the widgets are children of window and are destroyed with it in
    // cleanup.
    QLineEdit *edit = nullptr;
    QComboBox *combo = nullptr;
    QPushButton *button = nullptr;
    // Names appended by the shortcut callbacks in firing order; focusRule compares it with the
    // expected list, and the other tests expect it to stay empty.
    QStringList fired;
    std::function<void()> remove;

private Q_SLOTS:
    void init()
    {
        // Cleared here because the callbacks append to this member, which outlives each test
        // function.
        fired.clear();
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        edit = new QLineEdit(window.get());
        combo = new QComboBox(window.get());
        button = new QPushButton(QStringLiteral("b"), window.get());
        layout->addWidget(edit);
        layout->addWidget(combo);
        layout->addWidget(button);
        // The last entry repeats the key s with the second flag set; the "save in a text field"
        // row expects only "save", so the earlier entry for the same key takes precedence.
        const QList<Shortcut> list {
            { QStringLiteral("n"), true, false, [this] { fired << QStringLiteral("new"); } },
            { QStringLiteral("k"), true, false, [this] { fired << QStringLiteral("search"); } },
            { QStringLiteral("s"), true, false, [this] { fired << QStringLiteral("save"); } },
            { QStringLiteral("s"), true, true,
              [this] { fired << QStringLiteral("never: s already matched"); } },
        };
        // The platform string picks the command modifier; commandKeyLabels shows this value maps
        // to Ctrl, which is why every test sends ControlModifier.
        remove = registerShortcuts(window.get(), list, QStringLiteral("Linux x86_64"));
        window->show();
        // Key clicks and focus need an active window; the test stops here if the window never
        // becomes active.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    void cleanup()
    {
        // Runs the remover while the window it was registered on still exists, then destroys the
        // window and its child widgets.
        remove();
        window.reset();
    }

    // Each row names the widget to focus, the key sent with Ctrl and the exact list expected in
    // fired: in a line edit s and k still fire but n does not; n also stays silent in a combo box,
    // yet fires on a button.
    void focusRule_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("save in a text field") << "edit" << int(Qt::Key_S) << QStringList { u"save"_qs };
        QTest::newRow("search in a text field") << "edit" << int(Qt::Key_K) << QStringList { u"search"_qs };
        QTest::newRow("new plan in a text field does nothing") << "edit" << int(Qt::Key_N) << QStringList {};
        QTest::newRow("new plan in a choice list does nothing")
            << "combo" << int(Qt::Key_N) << QStringList {};
        QTest::newRow("new plan on a button") << "button" << int(Qt::Key_N) << QStringList { u"new"_qs };
    }
    void focusRule()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(QStringList, expected);
        // Maps the focus name to a widget; any name other than edit or combo selects the button.
        QWidget *target = focus == QLatin1String("edit") ? static_cast<QWidget *>(edit)
            : focus == QLatin1String("combo")            ? static_cast<QWidget *>(combo)
                                                         : static_cast<QWidget *>(button);
        target->setFocus();
        // Waits until focus has actually moved, since setFocus can take effect only after pending
        // events are handled.
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key), Qt::ControlModifier);
        // An exact comparison also proves nothing else fired, such as the second entry for s.
        QCOMPARE(fired, expected);
    }

    void modifierMustMatch()
    {
        button->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), button);
        // Plain n on the button must not fire "new".
        QTest::keyClick(button, Qt::Key_N); // no command modifier
        edit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        QTest::keyClick(edit, Qt::Key_S);
        QCOMPARE(fired, QStringList());
        // The unmodified s reaches the line edit as typed text, so the key was not consumed.
        QCOMPARE(edit->text(), QStringLiteral("s")); // typed, not swallowed
    }

    void removedListenerStopsFiring()
    {
        // Unregisters before sending the key; Ctrl+N on the button fires "new" in focusRule, so an
        // empty list here shows the removal took effect.
        remove();
        button->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), button);
        QTest::keyClick(button, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(fired, QStringList());
    }

    void commandKeyLabels()
    {
        // The label is chosen from the platform string passed in: the Mac string gives the command
        // symbol, the Linux and Windows strings give Ctrl.
        QCOMPARE(commandKeyLabel(QStringLiteral("MacIntel")), QStringLiteral("⌘"));
        QCOMPARE(commandKeyLabel(QStringLiteral("Linux x86_64")), QStringLiteral("Ctrl"));
        QCOMPARE(commandKeyLabel(QStringLiteral("Win32")), QStringLiteral("Ctrl"));
    }
};

QTEST_MAIN(TstShortcuts)
#include "tst_shortcuts.moc"
