/*
 * Checks lookup in the shared Translator. It covers plural selection by language, the fall back
 * from the current language to English, then to a given default and finally to the key, plain
 * substitution of {{name}} values, and the languageChanged signal. Translator::instance() is one
 * object for the whole run, so init sets English before each test, and tests that need another
 * language switch explicitly.
 */
#include "i18n/translator.h"

#include <QSignalSpy>
#include <QTest>

using menvo::i18n::Translator;
namespace i18n = menvo::i18n;

class TstTranslator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { Translator::instance().setLanguage(QStringLiteral("en")); }

    // The form is chosen by the number's plural category. In English 1.5 is not "one". The million
    // rows fall in "many" yet take the same form as 0 or 2. An unsupported code uses English rules
    // and English text.
    void pluralSelection_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en 1") << "en" << 1.0 << "1 food";
        QTest::newRow("en 0") << "en" << 0.0 << "0 foods";
        QTest::newRow("en 2") << "en" << 2.0 << "2 foods";
        QTest::newRow("en 1.5") << "en" << 1.5 << "1.5 foods";
        QTest::newRow("es 1") << "es" << 1.0 << "1 alimento";
        QTest::newRow("es 0") << "es" << 0.0 << "0 alimentos";
        QTest::newRow("es 1000000 (many)") << "es" << 1000000.0 << "1000000 alimentos";
        QTest::newRow("it 1") << "it" << 1.0 << "1 alimento";
        QTest::newRow("it 2") << "it" << 2.0 << "2 alimenti";
        QTest::newRow("it 1000000 (many)") << "it" << 1000000.0 << "1000000 alimenti";
        QTest::newRow("unsupported code uses English rules") << "pt-BR" << 1.0 << "1 food";
    }
    void pluralSelection()
    {
        QFETCH(QString, code);
        QFETCH(double, count);
        QFETCH(QString, expected);
        Translator::instance().setLanguage(code);
        QCOMPARE(i18n::tr(QStringLiteral("count.foods"), { { QStringLiteral("count"), count } }), expected);
    }

    void icuHasAManyCategoryThatMapsToOther()
    {
        QCOMPARE(Translator::pluralCategory(QStringLiteral("es"), 1000000), QStringLiteral("many"));
        QCOMPARE(Translator::pluralCategory(QStringLiteral("en"), 1), QStringLiteral("one"));
    }

    // Passing a count to a key that has no plural variants returns its plain text.
    void countWithOnlyABareKeyUsesTheBareText()
    {
        QCOMPARE(i18n::tr(QStringLiteral("quillane.viewAll"), { { QStringLiteral("count"), 1 } }),
                 QStringLiteral("View All"));
    }

    // fr is not a supported catalogue, so lookup falls back to English. A key missing everywhere
    // returns defaultValue if one is given, and otherwise the key itself.
    void fallbackChain()
    {
        Translator::instance().setLanguage(QStringLiteral("es"));
        QCOMPARE(i18n::tr(QStringLiteral("common.save")), QStringLiteral("Guardar"));
        Translator::instance().setLanguage(QStringLiteral("fr"));
        QCOMPARE(i18n::tr(QStringLiteral("common.save")), QStringLiteral("Save"));
        QCOMPARE(i18n::tr(QStringLiteral("no.such.key"),
                          { { QStringLiteral("defaultValue"), QStringLiteral("Given") } }),
                 QStringLiteral("Given"));
        QCOMPARE(i18n::tr(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
    }

    void placeholdersTakePlainNumbersAndTextAsIs()
    {
        // Values are inserted unescaped and numbers without grouping. Even in Italian, 0.5 keeps
        // its dot.
        const QString text = i18n::tr(QStringLiteral("mealPlan.dayMoved"),
                                      { { QStringLiteral("day"), QStringLiteral("<b>Mon</b>") },
                                        { QStringLiteral("position"), 1234567 },
                                        { QStringLiteral("total"), 2.5 } });
        QCOMPARE(text, QStringLiteral("<b>Mon</b> moved to position 1234567 of 2.5"));
        Translator::instance().setLanguage(QStringLiteral("it"));
        QCOMPARE(i18n::tr(QStringLiteral("errors.numberBetween"),
                          { { QStringLiteral("min"), 0.5 }, { QStringLiteral("max"), 1500 } }),
                 QStringLiteral("Inserisci un numero tra 0.5 e 1500"));
    }

    void languageChangeIsSignalledOnce()
    {
        // The second call with the same code emits nothing, and the single signal carries the new
        // code. init has just set English, so switching to it is a real change.
        QSignalSpy spy(&Translator::instance(), &Translator::languageChanged);
        Translator::instance().setLanguage(QStringLiteral("it"));
        Translator::instance().setLanguage(QStringLiteral("it"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("it"));
        QCOMPARE(menvo::i18n::currentLanguage(), QStringLiteral("it"));
    }
};

QTEST_GUILESS_MAIN(TstTranslator)
#include "tst_translator.moc"
