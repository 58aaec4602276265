/*
 * Tests SegmentedChoice as a single-selection control built from the supported languages, with one
 * button per code, looked up by that code. Only the selected button takes keyboard focus. Arrow
 * keys move both the selection and the focus, wrapping at either end, and emit valueChanged once.
 * A click selects with one signal, and a value that is not an option clears the selection while
 * the first option, en, still takes focus.
 */
#include "i18n/translator.h"
#include "ui/kit/segmented_choice.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace menvo::ui;

class TstSegmentedChoice : public QObject
{
    Q_OBJECT
    std::unique_ptr<SegmentedChoice> choice;

private Q_SLOTS:
    void init()
    {
        menvo::i18n::Translator::instance().setLanguage(QStringLiteral("en"));
        choice = std::make_unique<SegmentedChoice>(QStringLiteral("settings.language"));
        // Options keep the order supportedLanguages returns, which the arrow rows expect to be en,
        // es, it.
        for (const QString &code : menvo::i18n::Translator::supportedLanguages())
            choice->addOption(code, QStringLiteral("languages.") + code);
        // Each test starts from en selected, on a window active enough to take focus.
        choice->setValue(QStringLiteral("en"));
        choice->show();
        QVERIFY(QTest::qWaitForWindowActive(choice.get()));
    }
    void cleanup() { choice.reset(); }

    void onlyTheSelectedTakesFocus()
    {
        QCOMPARE(choice->accessibleName(), QStringLiteral("Language"));
        QCOMPARE(choice->button(u"en"_qs)->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(choice->button(u"es"_qs)->focusPolicy(), Qt::NoFocus);
        QCOMPARE(choice->button(u"it"_qs)->text(), QStringLiteral("Italiano"));
    }

    void arrowKeys_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        // Right and Down step forward, Left and Up step back, each wrapping across the three
        // options.
        QTest::newRow("right") << "en" << int(Qt::Key_Right) << "es";
        QTest::newRow("down") << "es" << int(Qt::Key_Down) << "it";
        QTest::newRow("right wraps") << "it" << int(Qt::Key_Right) << "en";
        QTest::newRow("left") << "it" << int(Qt::Key_Left) << "es";
        QTest::newRow("up wraps") << "en" << int(Qt::Key_Up) << "it";
    }
    void arrowKeys()
    {
        QFETCH(QString, start);
        QFETCH(int, key);
        QFETCH(QString, expected);
        choice->setValue(start);
        choice->button(start)->setFocus();
        QSignalSpy spy(choice.get(), &SegmentedChoice::valueChanged);
        // The key goes to the focused start button; selection, focus and the StrongFocus policy
        // all move to the neighbour.
        QTest::keyClick(choice->button(start), Qt::Key(key));
        QCOMPARE(choice->value(), expected);
        QCOMPARE(spy.count(), 1);
        QTRY_COMPARE(QApplication::focusWidget(), choice->button(expected));
        QCOMPARE(choice->button(expected)->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(choice->button(start)->focusPolicy(), Qt::NoFocus);
    }

    // A click selects and says so once; clicking the selected option again says nothing.
    void mouseClicks()
    {
        choice->setValue(u"en"_qs);
        QSignalSpy spy(choice.get(), &SegmentedChoice::valueChanged);
        QTest::mouseClick(choice->button(u"es"_qs), Qt::LeftButton);
        QCOMPARE(choice->value(), u"es"_qs);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toString(), u"es"_qs);
        QTest::mouseClick(choice->button(u"es"_qs), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
    }

    void unknownValueSelectsNothing()
    {
        // pt-BR is not an option, so the value becomes empty and no button is selected, yet en
        // keeps StrongFocus.
        choice->setValue(QStringLiteral("pt-BR"));
        QCOMPARE(choice->value(), QString());
        QCOMPARE(choice->button(u"en"_qs)->focusPolicy(), Qt::StrongFocus);
    }
};

QTEST_MAIN(TstSegmentedChoice)
#include "tst_segmented_choice.moc"
