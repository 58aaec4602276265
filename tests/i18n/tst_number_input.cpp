/*
 * Checks the tolerant parser for typed numbers. It takes a dot or a comma as the decimal separator
 * and dots, commas, spaces or no-break spaces as thousands separators, and it returns no value
 * rather than guessing. Signs, exponents, letters, non-ASCII digits and results too large for a
 * double are all refused. The file also covers isBlankOrValid and the email check.
 */
#include "i18n/number_input.h"

#include <QTest>
#include <optional>

using namespace menvo::i18n;

// Lets std::optional<double> serve as a data column.
Q_DECLARE_METATYPE(std::optional<double>)

class TstNumberInput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // With one separator kind alone, a single separator is the decimal point ("1,234" is 1.234),
    // while repeats must split the digits into groups of three ("1.2.3" fails). With both kinds
    // present, the last one is the decimal point. Space groups must also be three digits wide.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<double>>("expected");
        const std::optional<double> none;
        QTest::newRow("plain") << "42" << std::optional(42.0);
        QTest::newRow("trimmed") << "  7.5 " << std::optional(7.5);
        QTest::newRow("comma decimal") << "12,5" << std::optional(12.5);
        QTest::newRow("single comma is decimal") << "1,234" << std::optional(1.234);
        QTest::newRow("leading comma") << ",5" << std::optional(0.5);
        QTest::newRow("trailing separator") << "12." << std::optional(12.0);
        QTest::newRow("dots group, comma decimals") << "1.234,5" << std::optional(1234.5);
        QTest::newRow("commas group, dot decimals") << "1,234.5" << std::optional(1234.5);
        QTest::newRow("dot thousands") << "1.234.567" << std::optional(1234567.0);
        QTest::newRow("comma thousands") << "1,234,567" << std::optional(1234567.0);
        QTest::newRow("space thousands") << "1 234" << std::optional(1234.0);
        QTest::newRow("space thousands, comma decimals") << "1 234,5" << std::optional(1234.5);
        QTest::newRow("no-break space thousands") << QStringLiteral("12\u00a0345") << std::optional(12345.0);
        QTest::newRow("blank") << "   " << none;
        QTest::newRow("two dots, not grouping") << "1.2.3" << none;
        QTest::newRow("bad group") << "12 34" << none;
        QTest::newRow("space then separator only") << "1 234," << none;
        QTest::newRow("negative") << "-5" << none;
        QTest::newRow("plus sign") << "+5" << none;
        QTest::newRow("mixed grouping") << "1.234.5,6" << none;
        QTest::newRow("lone separator") << "." << none;
        QTest::newRow("letters") << "12a" << none;
        QTest::newRow("exponent") << "1e5" << none;
        QTest::newRow("other-script digits") << QStringLiteral("\u0661\u0662") << none;
        QTest::newRow("overflow") << QString(400, QLatin1Char('9')) << none;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<double>, expected);
        QCOMPARE(parseNumberInput(text), expected);
    }

    void blankOrValid()
    {
        // Blank text passes whatever the predicate says. Parseable text must also satisfy the
        // predicate, so "0" fails here and "2,5" passes as 2.5.
        const auto positive = [](double v) { return v > 0; };
        QVERIFY(isBlankOrValid(QStringLiteral("  "), positive));
        QVERIFY(isBlankOrValid(QStringLiteral("2,5"), positive));
        QVERIFY(!isBlankOrValid(QStringLiteral("0"), positive));
        QVERIFY(!isBlankOrValid(QStringLiteral("abc"), positive));
    }

    // Surrounding spaces are trimmed. The address needs exactly one @, text before it, no inner
    // space, and a domain that contains a dot and does not end in one.
    void email_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("simple") << "ana@example.com" << true;
        QTest::newRow("trimmed") << "  ana@example.com " << true;
        QTest::newRow("subdomain") << "a.b@mail.example.co" << true;
        QTest::newRow("no dot after @") << "ana@example" << false;
        QTest::newRow("two @") << "ana@b@example.com" << false;
        QTest::newRow("inner space") << "an a@example.com" << false;
        QTest::newRow("empty local part") << "@example.com" << false;
        QTest::newRow("ends with dot") << "ana@example." << false;
    }
    void email()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidEmail(text), valid);
    }
};

QTEST_GUILESS_MAIN(TstNumberInput)
#include "tst_number_input.moc"
