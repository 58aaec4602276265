/*
 * Tests the clear button of TextField, reached as a QToolButton child named clearTextButton or
 * through clearButton(). init builds a window with an email field and a plain text field; the
 * second exists so focus can move away from the first. The tests expect the button to show while
 * the field has focus, holds text and is editable, to empty the field through textEdited while
 * keeping focus, and to take its accessible name from the translator's current language.
 */
#include "i18n/translator.h"
#include "ui/kit/fields.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

using namespace menvo::ui;

class TstTextField : public QObject
{
    Q_OBJECT
    std::unique_ptr<QWidget> window;
    TextField *field = nullptr;
    TextField *other = nullptr;

private Q_SLOTS:
    void init()
    {
        // Reset for each test, since followsTheLanguage leaves the translator in Italian.
        menvo::i18n::Translator::instance().setLanguage(QStringLiteral("en"));
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        field = new TextField(QStringLiteral("auth.email"), TextField::Kind::Email, window.get());
        field->setObjectName(QStringLiteral("emailLineEdit"));
        other = new TextField(QStringLiteral("auth.fullName"), TextField::Kind::Text, window.get());
        layout->addWidget(field);
        layout->addWidget(other);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    void cleanup() { window.reset(); }

    void shownWhileFocusedAndNotEmpty()
    {
        QToolButton *clear = field->findChild<QToolButton *>(QStringLiteral("clearTextButton"));
        QVERIFY(clear);
        // Both accessible names come from the translator in English.
        QCOMPARE(clear->accessibleName(), QStringLiteral("Clear text"));
        QCOMPARE(field->accessibleName(), QStringLiteral("Email"));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(!clear->isVisible()); // empty
        // Typing by key clicks, so the field's text changes as user edits do.
        QTest::keyClicks(field, QStringLiteral("ana@example.com"));
        QTRY_VERIFY(clear->isVisible());
        other->setFocus();
        QTRY_VERIFY(!clear->isVisible()); // neither focused nor hovered
    }

    void hiddenWhenDisabledOrReadOnly_data()
    {
        QTest::addColumn<bool>("disable");
        QTest::newRow("disabled") << true;
        QTest::newRow("read-only") << false;
    }
    void hiddenWhenDisabledOrReadOnly()
    {
        QFETCH(bool, disable);
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("abc"));
        QTRY_VERIFY(field->clearButton()->isVisible());
        // Either disabling or making read-only must hide the button while the text remains.
        if (disable)
            field->setEnabled(false);
        else
            field->setReadOnly(true);
        QTRY_VERIFY(!field->clearButton()->isVisible());
    }

    void clearingActsAsTypingAndKeepsFocus()
    {
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("abc"));
        QTRY_VERIFY(field->clearButton()->isVisible());
        QSignalSpy edited(field, &QLineEdit::textEdited);
        // Exactly one textEdited with an empty string is expected: the signal user edits emit and
        // setText does not.
        QTest::mouseClick(field->clearButton(), Qt::LeftButton);
        QCOMPARE(field->text(), QString());
        QCOMPARE(edited.count(), 1);
        QCOMPARE(edited.at(0).at(0).toString(), QString());
        // Focus stays in the field after the click, so the user can type again at once; the button
        // then hides because the field is empty.
        QVERIFY(field->hasFocus());
        QTRY_VERIFY(!field->clearButton()->isVisible());
    }

    void followsTheLanguage()
    {
        menvo::i18n::Translator::instance().setLanguage(QStringLiteral("it"));
        // Changing the language after construction updates the existing button's accessible name.
        QCOMPARE(field->clearButton()->accessibleName(), QStringLiteral("Cancella testo"));
    }
};

QTEST_MAIN(TstTextField)
#include "tst_text_field.moc"
