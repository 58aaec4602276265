// The meal plan PDF: the document model (day headings once, empty days leave nothing, units),
// file names, and the drawn file read back with pdftotext: every food, accents, the targets line,
// the table's heading on continuation pages, and a row taller than a page kept within it.

#include "export/meal_plan_pdf.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace menvo::exports;

namespace {

// Writes the PDF into the temporary folder and returns pdftotext's layout-keeping text from
// standard output. On a timeout the empty result makes every later contains check fail. The file
// stays at plan.pdf, which drawnFileReadsBack then hands to pdffonts.
QString pdfText(const QByteArray &pdf, const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("plan.pdf"));
    writeFileAtomically(path, pdf);
    QProcess process;
    process.start(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), path, QStringLiteral("-") });
    if (!process.waitForFinished(30000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Only monday gets a localized name. This lets the model test tell a localized heading, "Lunes",
// from a day name passed through unchanged, "wednesday".
PlanExportContent content()
{
    PlanExportContent c;
    c.patientName = QStringLiteral("José Núñez");
    c.columns = { QStringLiteral("Food"),        QStringLiteral("Quantity"),  QStringLiteral("Calories"),
                  QStringLiteral("Protein (g)"), QStringLiteral("Carbs (g)"), QStringLiteral("Fat (g)") };
    c.targetsLine = QStringLiteral("Targets: 2000 kcal | 150g P | 250g C | 0g F");
    c.localizeDay = [](const QString &day) {
        return day == QLatin1String("monday") ? QStringLiteral("Lunes") : day;
    };
    return c;
}

// Monday holds a breakfast with the given number of items, plus an empty lunch. Tuesday has no
// meals. Wednesday has one dinner item measured in cups, whose name contains a comma and quotes.
MealPlanModel plan(int items)
{
    MealPlanModel p;
    p.name = QStringLiteral("Dieta Mediterránea");
    PlanDayModel monday { QStringLiteral("monday"), {} };
    PlanMealModel breakfast { QStringLiteral("breakfast"), QStringLiteral("Desayuno"), {} };
    for (int i = 0; i < items; ++i)
        breakfast.items << PlanItemModel {
            QStringLiteral("Avena %1").arg(i), 150.5, std::nullopt, 301, 15.1, 30.1, 7.5
        };
    monday.meals << breakfast << PlanMealModel { QStringLiteral("lunch"), QStringLiteral("Almuerzo"), {} };
    p.days << monday << PlanDayModel { QStringLiteral("tuesday"), {} };
    p.days << PlanDayModel { QStringLiteral("wednesday"),
                             { PlanMealModel {
                                 QStringLiteral("dinner"),
                                 QStringLiteral("Cena"),
                                 { PlanItemModel { QStringLiteral("Leche, entera \"A\""), 2,
                                                   QStringLiteral("cup"), 120, 6, 10, 6 } } } } };
    return p;
}

} // namespace

class TstMealPlanPdf : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void documentModel()
    {
        // There are three sections: monday's two meals and wednesday's dinner, while tuesday
        // leaves none. Only a day's first meal carries the day heading, and the empty lunch still
        // yields a section with an empty table.
        const Document d = planDocument(plan(1), content());
        QCOMPARE(d.title, QStringLiteral("Dieta Mediterránea"));
        QCOMPARE(d.subtitle, QStringLiteral("José Núñez"));
        QCOMPARE(d.meta, QStringList { content().targetsLine.value() });
        QCOMPARE(d.sections.size(), 3); // tuesday has no meals
        QCOMPARE(d.sections[0].heading, QStringLiteral("Lunes"));
        QVERIFY(!d.sections[1].heading);
        QCOMPARE(d.sections[1].subheading, QStringLiteral("Almuerzo"));
        QVERIFY(d.sections[1].table->rows.isEmpty());
        QCOMPARE(d.sections[2].heading, QStringLiteral("wednesday"));
        // A quantity with no unit is shown in grams, so 150.5 becomes "150.5 g", while 2 with
        // "cup" becomes "2 cup".
        QCOMPARE(d.sections[0].table->rows.first(),
                 (QStringList { QStringLiteral("Avena 0"), QStringLiteral("150.5 g"), QStringLiteral("301"),
                                QStringLiteral("15.1"), QStringLiteral("30.1"), QStringLiteral("7.5") }));
        QCOMPARE(d.sections[2].table->rows.first().at(1), QStringLiteral("2 cup"));
    }

    // Names are lowercased, and each run of characters other than ASCII letters and digits becomes
    // a dash, so "á" splits the word. Dashes are trimmed at both ends, and a name with nothing
    // left falls back to "meal-plan".
    void fileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accents become dashes") << "Dieta Mediterránea"
                                               << "dieta-mediterr-nea-2025-03-07.pdf";
        QTest::newRow("only symbols") << "***"
                                      << "meal-plan-2025-03-07.pdf";
        QTest::newRow("blank") << "   "
                               << "meal-plan-2025-03-07.pdf";
        QTest::newRow("no path parts") << "../etc/passwd"
                                       << "etc-passwd-2025-03-07.pdf";
        QTest::newRow("trimmed dashes") << " -Week 1- "
                                        << "week-1-2025-03-07.pdf";
    }
    void fileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // The date is written as year-month-day after the name.
        QCOMPARE(planFileName(name, QDate(2025, 3, 7)), expected);
    }

    void drawnFileReadsBack()
    {
        QTemporaryDir dir;
        // Enough rows to run over two pages, and a food name longer than a page can hold.
        MealPlanModel long_ = plan(70);
        // The long name goes on wednesday's single dinner item, the last row drawn. 900 repeats of
        // ten characters make that one row taller than a page.
        long_.days.last().meals.last().items.first().foodName =
            QString(QStringLiteral("muy largo ")).repeated(900);
        const QByteArray pdf = renderDocumentPdf(planDocument(long_, content()));
        QVERIFY(pdf.startsWith("%PDF"));
        const QString text = pdfText(pdf, dir);
        QVERIFY(text.contains(QStringLiteral("Dieta Mediterránea")));
        QVERIFY(text.contains(QStringLiteral("José Núñez")));
        QVERIFY(text.contains(QStringLiteral("Targets: 2000 kcal | 150g P | 250g C | 0g F")));
        for (int i = 0; i < 70; ++i)
            QVERIFY2(text.contains(QStringLiteral("Avena %1 ").arg(i)), qPrintable(QString::number(i)));
        // pdftotext ends each page with a form feed. Empty pieces are dropped, so only pages with
        // text are counted.
        const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
        QVERIFY(pages.size() >= 3);
        // The heading row starts every page the table continues on.
        QVERIFY(pages.at(1).contains(QStringLiteral("Protein (g)")));
        QVERIFY(text.contains(QStringLiteral("Lunes")));
        // Tuesday has no meals, so no section exists for it and its name is never drawn.
        QVERIFY(!text.contains(QStringLiteral("tuesday")));
        QProcess info;
        info.start(QStringLiteral("pdffonts"), { dir.filePath(QStringLiteral("plan.pdf")) });
        QVERIFY(info.waitForFinished(30000));
        const QString fonts = QString::fromUtf8(info.readAllStandardOutput());
        // pdffonts lists the fonts the file uses. The whole list becomes the failure message, so a
        // missing font family can be seen.
        QVERIFY2(fonts.contains(QStringLiteral("Inter")), qPrintable(fonts));
    }

    void atomicWrites()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.pdf"));
        // The second write must replace the first in full, and a write into a missing folder must
        // throw.
        writeFileAtomically(path, "first");
        writeFileAtomically(path, "second");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("second"));
        QVERIFY_THROWS_EXCEPTION(ExportError,
                                 writeFileAtomically(dir.filePath(QStringLiteral("missing/out.pdf")), "x"));
    }
};

// QTEST_MAIN creates the application object that fits the Qt modules linked in: a GUI one when Qt
// GUI is present.
QTEST_MAIN(TstMealPlanPdf)
#include "tst_meal_plan_pdf.moc"
