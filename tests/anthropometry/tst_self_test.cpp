// The calculation self-test: every worked example passes on this build, and the printout names
// each check and says when one fails.

#include "anthropometry/self_test.h"

#include <QTest>

using namespace menvo::anthropometry;

class TestSelfTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every result must pass, and a failure prints its name, example, actual value to four
    // decimals (-1 when absent) and error text. The first word of each name is the formula key,
    // and all eight listed keys must appear.
    void everyExamplePasses()
    {
        const QList<SelfTestResult> results = runSelfTest();
        QVERIFY(!results.isEmpty());
        QStringList formulas;
        for (const SelfTestResult &r : results) {
            QVERIFY2(r.passed,
                     qPrintable(QStringLiteral("%1 (%2): %3 %4")
                                    .arg(r.name, r.example)
                                    .arg(r.actual.value_or(-1), 0, 'f', 4)
                                    .arg(r.error)));
            formulas << r.name.section(QLatin1Char(' '), 0, 0);
        }
        for (const char *key : { "siri", "durnin_womersley", "jackson_pollock_3", "jackson_pollock_7",
                                 "faulkner", "yuhasz6", "parrillo", "heath_carter" })
            QVERIFY2(formulas.contains(QLatin1String(key)), key);
        QString out;
        // printSelfTest returns true only when all results pass. The first line must be siri's and
        // the last must count every result.
        QVERIFY(printSelfTest(results, out));
        QVERIFY(
            out.startsWith(QStringLiteral("PASS siri: 21.43 (expected 21.43) — body density 1.05 g/cm³\n")));
        QVERIFY(out.endsWith(QStringLiteral("all %1 calculation checks passed\n").arg(results.size())));
    }

    // One pass, one wrong value and one refusal: each line prints in its own decimals, and the
    // summary counts the two failures.
    void aFailureIsNamed()
    {
        SelfTestResult wrong;
        wrong.name = QStringLiteral("faulkner");
        wrong.example = QStringLiteral("Σ4 = 40 mm");
        wrong.expected = 11.903;
        wrong.decimals = 3;
        wrong.actual = 12.5;
        SelfTestResult refused = wrong;
        // Without an actual value, the line prints the error text where the number would be.
        refused.actual.reset();
        refused.error = QStringLiteral("faulkner requires: triceps");
        SelfTestResult fine = wrong;
        fine.actual = 11.903;
        fine.passed = true;
        QString out;
        QVERIFY(!printSelfTest({ fine, wrong, refused }, out));
        QCOMPARE(out,
                 QStringLiteral("PASS faulkner: 11.903 (expected 11.903) — Σ4 = 40 mm\n"
                                "FAIL faulkner: 12.500 (expected 11.903) — Σ4 = 40 mm\n"
                                "FAIL faulkner: faulkner requires: triceps (expected 11.903) — Σ4 = 40 mm\n"
                                "2 of 3 calculation checks FAILED\n"));
    }
};

QTEST_GUILESS_MAIN(TestSelfTest)
#include "tst_self_test.moc"
