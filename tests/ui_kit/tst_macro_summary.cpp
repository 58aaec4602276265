/*
 * Checks MacroBar's fill percentage and the texts and accessibility data of MacroSummary's bars.
 * The data-driven rows show that percent is current over target, rounded to the nearest whole
 * number and capped at 100. It is 0 when the target is missing or zero. The second test checks
 * value texts formatted for English and Spanish, and reads the calories bar through QAccessible as
 * a progress bar whose current value may exceed its maximum.
 */
#include "i18n/translator.h"
#include "ui/kit/macro_summary.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QTest>

using namespace menvo;
using namespace menvo::ui;

// The bars' fill, their text in each language, and what assistive technology reads: the true
// value even past the target.
class TstMacroSummary : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    void fill_data()
    {
        QTest::addColumn<double>("current");
        QTest::addColumn<QVariant>("target");
        QTest::addColumn<int>("percent");
        QTest::newRow("half") << 1000.0 << QVariant(2000.0) << 50;
        // 1 of 3 is 33.3 percent, rounded down to 33.
        QTest::newRow("rounded") << 1.0 << QVariant(3.0) << 33;
        // 1 of 200 is 0.5 percent, which rounds up to 1.
        QTest::newRow("half a point rounds up") << 1.0 << QVariant(200.0) << 1;
        // 2600 of 2000 is 130 percent; the fill stops at 100, while the accessible value below
        // stays 2600.
        QTest::newRow("past the target stops at 100") << 2600.0 << QVariant(2000.0) << 100;
        QTest::newRow("no target") << 500.0 << QVariant() << 0;
        QTest::newRow("zero target") << 500.0 << QVariant(0.0) << 0;
    }
    void fill()
    {
        QFETCH(double, current);
        QFETCH(QVariant, target);
        QFETCH(int, percent);
        MacroBar bar(MacroBar::Nutrient::Calories);
        bar.setValues(current, target.isValid() ? std::optional(target.toDouble()) : std::nullopt);
        QCOMPARE(bar.percent(), percent);
    }

    void textsAndAccessibility()
    {
        MacroSummary summary;
        // Carbs has no target, so its text shows only the current value and its accessible maximum
        // is invalid.
        summary.setValues({ 2600, 150.5, 0, 65 }, { 2000, 150, std::nullopt, 65 });
        summary.show();
        MacroBar *calories = summary.bar(MacroBar::Nutrient::Calories);
        QCOMPARE(calories->valueText(), QStringLiteral("2600 / 2000 kcal"));
        QCOMPARE(summary.bar(MacroBar::Nutrient::Protein)->valueText(), QStringLiteral("150.5 / 150 g"));
        QCOMPARE(summary.bar(MacroBar::Nutrient::Carbs)->valueText(), QStringLiteral("0 g"));
        // The language switch alone reformats the protein text with a decimal comma, without
        // another setValues call.
        i18n::Translator::instance().setLanguage(QStringLiteral("es"));
        QCOMPARE(summary.bar(MacroBar::Nutrient::Protein)->valueText(), QStringLiteral("150,5 / 150 g"));
        QCOMPARE(calories->label(), i18n::tr(QStringLiteral("macros.calories")));

        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(calories);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::ProgressBar);
        QCOMPARE(a->text(QAccessible::Name), i18n::tr(QStringLiteral("macros.calories")));
        QAccessibleValueInterface *value = a->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toDouble(), 2600.0);
        QCOMPARE(value->maximumValue().toDouble(), 2000.0);
        QCOMPARE(value->minimumValue().toDouble(), 0.0);
        QVERIFY(!QAccessible::queryAccessibleInterface(summary.bar(MacroBar::Nutrient::Carbs))
                     ->valueInterface()
                     ->maximumValue()
                     .isValid());
    }
};

QTEST_MAIN(TstMacroSummary)
#include "tst_macro_summary.moc"
