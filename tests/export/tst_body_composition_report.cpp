/*
 * Checks the body composition PDF report end to end. Sessions are built from the shared worked
 * example, written to PDF in each supported language, and read back as text through the pdftotext,
 * pdfinfo and pdffonts tools. Helpers turn English figures into the language's decimal style and
 * pick out the figures printed after a row label, so expected values read like the printed table.
 * Other tests cover how buildReport picks sessions, name, sex and age, the change and somatochart
 * helpers, printing through the host dialog, and the error on an unwritable path. run returns an
 * empty string when a tool fails, so a missing tool shows up as failed comparisons rather than a
 * hang.
 */
#include "anthropometry/analysis.h"
#include "anthropometry/worked_example.h"
#include "export/body_composition_report.h"
#include "export/report_values.h"
#include "host/dialog.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"
#include "support/run_task.h"
#include "ui/screens/report_printing.h"

#include <QFile>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace menvo;
using exports::BodyCompositionReport;
using exports::ReportPatient;

namespace {

// A stored session of the worked man, results as the measurement form stores them. Hip and mid
// thigh are added: they feed no formula but are printed.
db::Anthropometry workedSession(QStringView formula = anthropometry::formula::kKerr5)
{
    // Starts from the worked example's inputs and runs the real analysis, so the stored results
    // come from the formulas and not from typed-in numbers.
    anthropometry::MeasurementInput in = anthropometry::test::workedMan();
    in.perimeters.hip = 96;
    in.perimeters.thighMid = 52;
    // The formula decides which result groups are filled; each copy below is guarded, so a formula
    // without Kerr masses leaves those fields empty, which singleEquationSession relies on.
    const anthropometry::AnalysisResult result = anthropometry::analyze(in, formula);

    db::Anthropometry s;
    s.id = QStringLiteral("session-2");
    s.clientId = QStringLiteral("client-1");
    // A fixed UTC time keeps the printed measurement date the same on any machine.
    s.measuredAt = QDateTime(QDate(2024, 3, 14), QTime(12, 0), Qt::UTC);
    s.sex = QStringLiteral("male");
    s.ageYears = in.ageYears;
    s.weightKg = in.weightKg;
    s.heightCm = in.heightCm;
    s.sittingHeightCm = in.sittingHeightCm;
    s.biacromialCm = in.diameters.biacromial;
    s.chestTransverseCm = in.diameters.chestTransverse;
    s.chestAnteroposteriorCm = in.diameters.chestAnteroposterior;
    s.biiliocristalCm = in.diameters.biiliocristal;
    s.humerusBiepicondylarCm = in.diameters.humerusBiepicondylar;
    s.femurBiepicondylarCm = in.diameters.femurBiepicondylar;
    s.headCm = in.perimeters.head;
    // The session has one column per site, so relaxed arm, mid thigh and maximum calf go into the
    // right-side fields.
    s.armRightCm = in.perimeters.armRelaxed;
    s.armFlexedTensedCm = in.perimeters.armFlexedTensed;
    s.forearmCm = in.perimeters.forearm;
    s.chestMesosternalCm = in.perimeters.chestMesosternal;
    s.waistCm = in.perimeters.waist;
    s.hipCm = in.perimeters.hip;
    s.thighUpperCm = in.perimeters.thighUpper;
    s.thighRightCm = in.perimeters.thighMid;
    s.calfRightCm = in.perimeters.calfMax;
    s.tricepsMm = in.skinfolds.triceps;
    s.subscapularMm = in.skinfolds.subscapular;
    s.bicepsMm = in.skinfolds.biceps;
    s.suprailiacMm = in.skinfolds.suprailiac;
    s.supraespinalMm = in.skinfolds.supraespinal;
    s.abdominalMm = in.skinfolds.abdominal;
    s.thighMm = in.skinfolds.frontThigh;
    s.calfMm = in.skinfolds.medialCalf;
    s.chestMm = in.skinfolds.chest;
    s.midaxillaryMm = in.skinfolds.midaxillary;
    if (result.kerr5) {
        const anthropometry::Kerr5Result &k = *result.kerr5;
        s.adiposeMassKg = k.adipose.kg;
        s.adiposeMassPct = k.adipose.pct;
        s.muscleMassKg = k.muscle.kg;
        s.muscleMassPct = k.muscle.pct;
        s.residualMassKg = k.residual.kg;
        s.residualMassPct = k.residual.pct;
        s.boneMassKg = k.bone.kg;
        s.boneMassPct = k.bone.pct;
        s.skinMassKg = k.skin.kg;
        s.skinMassPct = k.skin.pct;
    }
    if (result.bodyFat)
        s.bodyFatPct = result.bodyFat->bodyFatPct;
    if (result.somatotype) {
        s.endomorph = result.somatotype->endomorph;
        s.mesomorph = result.somatotype->mesomorph;
        s.ectomorph = result.somatotype->ectomorph;
        s.somatocartaX = result.somatotype->x;
        s.somatocartaY = result.somatotype->y;
    }
    s.bmi = result.basics.bmi;
    s.bsaM2 = result.basics.bsaM2;
    s.whr = result.basics.whr;
    s.ponderalIndex = result.basics.ponderalIndex;
    // Only the Harris-Benedict value is stored, with its formula named beside it; page 4 prints it
    // as a whole number.
    s.bmrKcal = result.bmr.harrisBenedict;
    s.bmrFormula = QStringLiteral("harris_benedict");
    s.protocol = QStringLiteral("ISAK level 2");
    s.caliperBrand = QStringLiteral("Harpenden");
    s.scaleBrand = QStringLiteral("Seca 769");
    s.tapeBrand = QStringLiteral("Lufkin W606PM");
    // Page 5 prints this as 1.50 mm in English.
    s.temMm = 1.5;
    s.anthropometristName = QStringLiteral("Ana Lopez");
    // Kept as text so page 5 can name the formula, for example kerr5 or faulkner.
    s.formulaUsed = formula.toString();
    return s;
}

// A single session with no previous one, so every change cell is empty; the fixed print date makes
// the footer date checkable.
BodyCompositionReport workedReport(const QString &language)
{
    BodyCompositionReport r;
    r.patientName = QStringLiteral("Marco Rossi");
    r.ageYears = 30;
    r.sex = QStringLiteral("male");
    r.measurementNumber = 1;
    r.current = workedSession();
    r.language = language;
    r.nutritionistName = QStringLiteral("Valeria Ortiz");
    r.printedOn = QDate(2026, 12, 16);
    return r;
}

// Returns standard output, or an empty string when the tool cannot finish within 30 seconds or
// exits with a nonzero code.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The text of each page, laid out as on paper.
QStringList pagesOf(const QString &pdf)
{
    // pdftotext separates pages with a form feed, and '-' sends the text to standard output
    // instead of a file.
    QStringList pages =
        run(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), pdf, QStringLiteral("-") })
            .split(QLatin1Char('\f'));
    // The form feed after the last page leaves an empty trailing piece, which is dropped so the
    // list size equals the page count.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// pdfinfo prints one 'Field: value' line per property; the capture is the text after the colon, or
// empty when the field is absent.
QString pdfInfo(const QString &pdf, const QString &field)
{
    const QRegularExpression line(QStringLiteral("^%1:\\s*(.*)$").arg(field),
                                  QRegularExpression::MultilineOption);
    return line.match(run(QStringLiteral("pdfinfo"), { pdf })).captured(1).trimmed();
}

// English figures as printed in `language` (a decimal comma in Spanish and Italian).
QString figure(const QString &english, const QString &language)
{
    QString text = english;
    // Every dot is replaced, so '<0.83' becomes '<0,83' and '23.67' becomes '23,67'; signs and
    // other marks stay as they are.
    if (language != QLatin1String("en"))
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

// The figures printed on the results-table line of a label, in order.
QStringList rowFigures(const QString &page, const QString &label)
{
    // The label is escaped so its brackets match literally, and it must be followed by at least
    // two spaces; that separates it from the first figure in layout output while single spaces
    // inside a label such as 'Weight (kg)' stay part of it.
    const QRegularExpression line(
        QStringLiteral("^\\s*%1\\s{2,}(.*)$").arg(QRegularExpression::escape(label)),
        QRegularExpression::MultilineOption);
    // Only the first matching line is used; with no match the capture is empty and so is the list.
    return line.match(page).captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Decodes the literals as UTF-8 so marks such as '≈' and '—' compare equal to the extracted text.
QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// Records completion in flags owned by the caller, so printDialog can check from outside that
// printReport has not finished while the dialog is open; printed is set before done.
QCoro::Task<void> printAndRecord(host::Dialog &dialog, const BodyCompositionReport &r, bool &done,
                                 bool &printed)
{
    QCoro::Task<bool> task = ui::printReport(dialog, r);
    printed = co_await std::move(task);
    done = true;
}

// Report texts live under the anthropometry.report. key prefix; looking them up per language keeps
// expected labels in step with the translations.
QString label(const QString &language, const char *key)
{
    return i18n::trIn(language, QStringLiteral("anthropometry.report.") + QLatin1String(key));
}

} // namespace

class TestBodyCompositionReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void workedExampleReport_data();
    void workedExampleReport();
    void changeColumn_data();
    void changeColumn();
    void validityNote();
    void sessionWithoutStature();
    void singleEquationSession();
    void markupNamePrintsAsTyped();
    void missingReportFields_data();
    void missingReportFields();
    void buildReportPicksSessions();
    void buildReportName_data();
    void buildReportName();
    void changeMarks_data();
    void changeMarks();
    void somatochartPoint_data();
    void somatochartPoint();
    void printThroughDialog();
    void printDialog_data();
    void printDialog();
    void unwritablePathThrows();

private:
    // Lives as long as the test object, so every PDF of the run shares it; tests that reuse a file
    // name rewrite it before reading.
    QTemporaryDir dir_;
};

void TestBodyCompositionReport::workedExampleReport_data()
{
    QTest::addColumn<QString>("language");
    // One row per supported language, named by its code.
    for (const QString &language : i18n::Translator::supportedLanguages())
        QTest::newRow(qPrintable(language)) << language;
}

void TestBodyCompositionReport::workedExampleReport()
{
    QFETCH(QString, language);
    const QString pdf = dir_.filePath(QStringLiteral("worked-%1.pdf").arg(language));
    exports::writeReportPdf(workedReport(language), pdf);
    // Setting this variable keeps a copy of each language's PDF for inspection; the old copy is
    // removed first because QFile::copy does not overwrite an existing file.
    if (const QString pagesDir = qEnvironmentVariable("MENVO_REPORT_PAGES_DIR"); !pagesDir.isEmpty()) {
        const QString copy = QDir(pagesDir).filePath(QStringLiteral("report-%1.pdf").arg(language));
        QFile::remove(copy);
        QVERIFY(QFile::copy(pdf, copy));
    }

    // pdfinfo's page size line ends with the paper name in brackets, so the text after '(' is
    // 'A4)'.
    QCOMPARE(pdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("5"));
    QCOMPARE(pdfInfo(pdf, QStringLiteral("Page size")).section(QLatin1Char('('), 1, 1),
             QStringLiteral("A4)"));
    // mid(2) skips the heading line and the dashed line that pdffonts prints before its font rows.
    const QStringList fonts =
        run(QStringLiteral("pdffonts"), { pdf }).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    QVERIFY(!fonts.isEmpty());
    for (const QString &font : fonts) {
        // Columns: name, type, encoding, emb, sub, uni, object, generation.
        const QStringList columns =
            font.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Type names can contain spaces, so the embedded column is counted from the end: fifth
        // from last, before sub, uni, object and generation.
        QVERIFY2(columns.size() >= 7 && columns.at(columns.size() - 5) == QLatin1String("yes"),
                 qPrintable(font));
    }

    const QStringList pages = pagesOf(pdf);
    QCOMPARE(pages.size(), 5);
    // f turns an English figure into the row's language, so one set of expected numbers serves
    // every language.
    const auto f = [&](const char *english) { return figure(QString::fromLatin1(english), language); };
    // Every page's footer: who prepared it, when it was printed (the language's date) and its number.
    for (int p = 0; p < pages.size(); ++p) {
        // The expected footer comes from the same translation with page and count filled in, such
        // as page 2 of 5.
        const QString footer =
            i18n::trIn(language, QStringLiteral("anthropometry.report.pageOf"),
                       { { QStringLiteral("page"), p + 1 }, { QStringLiteral("count"), 5 } });
        QVERIFY2(pages[p].contains(footer), qPrintable(footer));
        QVERIFY(pages[p].contains(QStringLiteral("Valeria Ortiz")));
        QVERIFY(pages[p].contains(i18n::formatDate(QDate(2026, 12, 16), language)));
    }
    const auto lbl = [&](const char *key) { return label(language, key); };

    // Page 1: value, adjusted value and z-score (no previous session, so no change).
    QVERIFY(pages[0].contains(lbl("title")));
    // The age of 30 printed with one decimal, in the language's decimal style.
    QVERIFY(pages[0].contains(figure(QStringLiteral("30.0"), language)));
    QVERIFY(pages[0].contains(QStringLiteral("2024")));
    QVERIFY(pages[0].contains(QStringLiteral("Ana Lopez")));
    // Each row holds value, adjusted value and z-score; without a previous session no change
    // figure sits between them.
    QCOMPARE(rowFigures(pages[0], lbl("labels.weight")), QStringList({ f("75.00"), f("65.54"), f("0.11") }));
    QCOMPARE(rowFigures(pages[0], lbl("labels.height")),
             QStringList({ f("178.00"), f("170.18"), f("0.00") }));
    QCOMPARE(rowFigures(pages[0], lbl("labels.sittingHeight")),
             QStringList({ f("92.00"), f("87.96"), f("-0.44") }));
    QCOMPARE(rowFigures(pages[0], lbl("labels.head")), QStringList({ f("57.00"), f("57.00"), f("0.69") }));
    QCOMPARE(rowFigures(pages[0], lbl("labels.hipMax")), QStringList({ f("96.00"), f("91.78"), f("-0.52") }));
    QCOMPARE(rowFigures(pages[0], lbl("labels.triceps")), QStringList({ f("10.00"), f("9.56"), f("-1.31") }));

    // Page 2: the worked example's Kerr masses and shares.
    for (const char *kg : { "18.56", "35.50", "8.62", "8.59", "3.74" })
        QVERIFY2(pages[1].contains(f(kg)), kg);
    QCOMPARE(rowFigures(pages[1], lbl("masses.adipose")), QStringList({ f("18.56"), f("24.74") }));
    QCOMPARE(rowFigures(pages[1], lbl("masses.muscle")), QStringList({ f("35.50"), f("47.33") }));
    QCOMPARE(rowFigures(pages[1], lbl("masses.skin")), QStringList({ f("3.74"), f("4.98") }));
    QCOMPARE(rowFigures(pages[1], lbl("total")), QStringList({ f("75.00"), f("100.00") }));
    // The residual share is printed as a labelled text with one decimal, apart from the table
    // rows.
    QVERIFY(
        pages[1].contains(lbl("masses.residual") + QStringLiteral(": ") + f("11.5") + QStringLiteral("%")));

    // Page 3: a bar for every z-score, its figure on the marker.
    for (const char *z : { "0.11", "-0.44", "0.69", "1.46", "-1.31" })
        QVERIFY2(pages[2].contains(f(z)), z);
    // The skinfold section heading shows the bars are grouped by measurement kind.
    QVERIFY(pages[2].contains(lbl("zSections.skinfolds")));

    // Page 4: BMR as a whole number, ideal weight, waist-to-hip ratio and the indices.
    QVERIFY(pages[3].contains(QStringLiteral("1786")));
    // The BMR checked just above is a whole number and reads the same in every language, while
    // 68.8 and the other decimals go through f to get the comma.
    QVERIFY(pages[3].contains(f("68.8")));
    QVERIFY(pages[3].contains(
        i18n::trIn(language, QStringLiteral("anthropometry.report.idealWeightRange"),
                   { { QStringLiteral("min"), f("58.6") }, { QStringLiteral("max"), f("78.9") } })));
    QVERIFY(pages[3].contains(f("0.854")));
    // The waist-to-hip cut-offs go through f too, so '<0.83' prints as '<0,83' in Spanish and
    // Italian.
    QVERIFY(pages[3].contains(f("<0.83")));
    QVERIFY(pages[3].contains(f(">0.94")));
    QVERIFY(pages[3].contains(f("23.67") + QStringLiteral(" kg/m²")));
    QVERIFY(pages[3].contains(f("1.927") + QStringLiteral(" m²")));
    QVERIFY(pages[3].contains(f("51.7") + QStringLiteral("%")));

    // Page 5: the worked example's somatotype and the metadata.
    for (const char *component : { "3.0", "5.4", "2.3" })
        QVERIFY2(pages[4].contains(f(component)), component);
    QVERIFY(pages[4].contains(QStringLiteral("Lufkin W606PM")));
    // The technical error of measurement, with two decimals and its unit.
    QVERIFY(pages[4].contains(f("1.50") + QStringLiteral(" mm")));
    // The formula key is printed as stored, untranslated.
    QVERIFY(pages[4].contains(QStringLiteral("kerr5")));

    // Every page after the first names the patient and the measurement.
    for (qsizetype i = 1; i < pages.size(); ++i)
        QVERIFY(
            pages[i].contains(QStringLiteral("Marco Rossi · ")
                              + i18n::trIn(language, QStringLiteral("anthropometry.report.measurementNumber"),
                                           { { QStringLiteral("n"), 1 } })));
}

void TestBodyCompositionReport::changeColumn_data()
{
    // previousWeight replaces only the weight of an otherwise identical previous session; the
    // other columns are the expected page 1 figures for weight and height.
    QTest::addColumn<std::optional<double>>("previousWeight");
    QTest::addColumn<QStringList>("weightRow");
    // Change is current minus previous and sits after the adjusted value: the lighter row gives
    // 75.00 − 76.5 = −1.50.
    QTest::addColumn<QStringList>("heightRow");

    // The previous session keeps the height, so its change is "0".
    QTest::newRow("lighter") << std::optional<double>(76.5) << strings({ "75.00", "65.54", "-1.50", "0.11" })
                             << strings({ "178.00", "170.18", "0", "0.00" });
    // 75.00 − 74.996 = 0.004, which rounds to 0.00 and prints as a bare '0', with no '≈' although
    // it lies inside the error band.
    QTest::newRow("heavier") << std::optional<double>(74.996) << strings({ "75.00", "65.54", "0", "0.11" })
                             << strings({ "178.00", "170.18", "0", "0.00" });
    // 0.2 kg is within measurement error (1.96 × √2 × 0.1 kg): marked, and explained under the table.
    QTest::newRow("within measurement error")
        << std::optional<double>(75.2) << strings({ "75.00", "65.54", "-0.20", "≈", "0.11" })
        << strings({ "178.00", "170.18", "0", "0.00" });
    // With no previous weight the change cell is empty and the weight row has three figures, while
    // height still shows '0'.
    QTest::newRow("previous without weight")
        << std::optional<double>() << strings({ "75.00", "65.54", "0.11" })
        << strings({ "178.00", "170.18", "0", "0.00" });
}

void TestBodyCompositionReport::changeColumn()
{
    QFETCH(std::optional<double>, previousWeight);
    QFETCH(QStringList, weightRow);
    QFETCH(QStringList, heightRow);

    BodyCompositionReport r = workedReport(QStringLiteral("en"));
    db::Anthropometry previous = workedSession();
    previous.weightKg = previousWeight;
    r.previous = previous;
    const QString pdf = dir_.filePath(QStringLiteral("change.pdf"));
    exports::writeReportPdf(r, pdf);
    const QStringList pages = pagesOf(pdf);
    QCOMPARE(rowFigures(pages.value(0), QStringLiteral("Weight (kg)")), weightRow);
    QCOMPARE(rowFigures(pages.value(0), QStringLiteral("Height (cm)")), heightRow);
    // The explanatory note under the table appears exactly when some row carries the '≈' mark.
    QCOMPARE(pages.value(0).contains(QStringLiteral("within measurement error")),
             weightRow.contains(QStringLiteral("≈")));

    // A single session leaves every change cell empty.
    r.previous.reset();
    // The same path is written again, so the check reads the new single-session report.
    exports::writeReportPdf(r, pdf);
    QCOMPARE(rowFigures(pagesOf(pdf).value(0), QStringLiteral("Height (cm)")),
             strings({ "178.00", "170.18", "0.00" }));
}

// A patient outside the formula's derivation ages: the first page says so.
void TestBodyCompositionReport::validityNote()
{
    // A Spanish report, so the validity note can be matched as literal text.
    BodyCompositionReport r = workedReport(QStringLiteral("es"));
    // At the worked man's age, Durnin-Womersley prints no note, which is tested by looking for its
    // verb.
    r.current = workedSession(anthropometry::formula::kDurninWomersley);
    const QString pdf = dir_.filePath(QStringLiteral("validity.pdf"));
    exports::writeReportPdf(r, pdf);
    QVERIFY(!pagesOf(pdf).value(0).contains(QStringLiteral("se derivó")));
    // 75.4 is above the upper derivation age of 72 quoted in the note, which prints the age as 75.
    r.ageYears = 75.4;
    exports::writeReportPdf(r, pdf);
    // pdftotext may break the line anywhere: compare the words.
    const QString page = pagesOf(pdf).value(0).simplified();
    QVERIFY2(page.contains(QStringLiteral(
                 "Durnin-Womersley se derivó con edades de 16 a 72 años: este paciente tiene 75")),
             qPrintable(page.right(600)));
}

void TestBodyCompositionReport::sessionWithoutStature()
{
    BodyCompositionReport r = workedReport(QStringLiteral("en"));
    // Without stature the adjusted value and z-score cannot be computed, so each row keeps only
    // its value and height itself shows a dash.
    r.current.heightCm.reset();
    const QString pdf = dir_.filePath(QStringLiteral("no-stature.pdf"));
    exports::writeReportPdf(r, pdf);
    const QStringList pages = pagesOf(pdf);
    QCOMPARE(pages.size(), 5);
    QCOMPARE(rowFigures(pages[0], QStringLiteral("Weight (kg)")), strings({ "75.00" }));
    QCOMPARE(rowFigures(pages[0], QStringLiteral("Height (cm)")), strings({ "—" }));
    QCOMPARE(rowFigures(pages[0], QStringLiteral("Triceps")), strings({ "10.00" }));
    // No z-score, so no bar: the Phantom page holds its texts only.
    QVERIFY(!pages[2].contains(QStringLiteral("0.11")));
    QVERIFY(!pages[2].contains(QStringLiteral("Weight")));
    // The ideal weight range collapses to 0.0 – 0.0 kg, and no percentage is printed on page 4.
    QVERIFY(pages[3].contains(QStringLiteral("Range: 0.0 – 0.0 kg")));
    QVERIFY(!pages[3].contains(QStringLiteral("%")));
}

void TestBodyCompositionReport::singleEquationSession()
{
    BodyCompositionReport r = workedReport(QStringLiteral("en"));
    // Faulkner yields no Kerr masses, so the masses table is filled with dashes.
    r.current = workedSession(anthropometry::formula::kFaulkner);
    QVERIFY(!r.current.adiposeMassKg);
    const QString pdf = dir_.filePath(QStringLiteral("faulkner.pdf"));
    exports::writeReportPdf(r, pdf);
    const QStringList pages = pagesOf(pdf);
    QCOMPARE(pages.size(), 5);
    QCOMPARE(rowFigures(pages[1], QStringLiteral("Adipose mass")), strings({ "—", "—" }));
    QCOMPARE(rowFigures(pages[1], QStringLiteral("Skin mass")), strings({ "—", "—" }));
    // Missing masses add nothing, so the total is 0.00 kg, yet the share column still shows
    // 100.00.
    QCOMPARE(rowFigures(pages[1], QStringLiteral("Total")), strings({ "0.00", "100.00" }));
    QVERIFY(pages[1].contains(QStringLiteral("Adipose mass: —")));
    // A dash stands alone, never followed by a percent sign.
    QVERIFY(!pages[1].contains(QStringLiteral("—%")));
    QVERIFY(pages[4].contains(QStringLiteral("faulkner")));
}

void TestBodyCompositionReport::markupNamePrintsAsTyped()
{
    BodyCompositionReport r = workedReport(QStringLiteral("en"));
    // Tags, an ampersand and quotes that would change the text if it were read as rich text; each
    // must print exactly as typed.
    const QString name = QStringLiteral("<b>Ana</b> & \"Bo\" O'Neil <i>x</i>");
    r.patientName = name;
    r.current.protocol = QStringLiteral("<script>ISAK</script>");
    r.current.tapeBrand = QStringLiteral("A&B <tape>");
    const QString pdf = dir_.filePath(QStringLiteral("markup.pdf"));
    exports::writeReportPdf(r, pdf);

    // The PDF title is the English 'Body composition — ' followed by the name exactly as typed.
    QCOMPARE(pdfInfo(pdf, QStringLiteral("Title")), QStringLiteral("Body composition — ") + name);
    const QStringList pages = pagesOf(pdf);
    QCOMPARE(pages.size(), 5);
    for (const QString &page : pages)
        QVERIFY2(page.contains(name), qPrintable(page.left(400)));
    QVERIFY(pages[0].contains(QStringLiteral("<script>ISAK</script>")));
    QVERIFY(pages[4].contains(QStringLiteral("Protocol: <script>ISAK</script>")));
    QVERIFY(pages[4].contains(QStringLiteral("Tape: A&B <tape>")));
}

void TestBodyCompositionReport::missingReportFields_data()
{
    QTest::addColumn<std::optional<QString>>("sessionSex");
    QTest::addColumn<std::optional<double>>("sessionAge");
    QTest::addColumn<std::optional<QString>>("profileSex");
    QTest::addColumn<std::optional<QString>>("birthDate");
    QTest::addColumn<QStringList>("missing");

    const std::optional<QString> none;
    const QString sex = QStringLiteral("anthropometry.sex");
    const QString birth = QStringLiteral("anthropometry.birthDate");
    // Rows give the newest session's sex and age and the profile's sex and birth date; missing
    // lists the translation keys of the fields the report still lacks.
    QTest::newRow("session has both")
        << std::optional<QString>(u"female"_qs) << std::optional<double>(41) << none << none << QStringList();
    QTest::newRow("profile has both") << none << std::optional<double>() << std::optional<QString>(u"male"_qs)
                                      << std::optional<QString>(u"1990-05-02"_qs) << QStringList();
    // An empty sex counts as missing, just like an unset one.
    QTest::newRow("no sex anywhere") << std::optional<QString>(u""_qs) << std::optional<double>(41) << none
                                     << none << QStringList { sex };
    QTest::newRow("no age anywhere") << std::optional<QString>(u"male"_qs) << std::optional<double>() << none
                                     << none << QStringList { birth };
    // A birth date after the session yields no usable age, so the birth date is reported missing.
    QTest::newRow("born after the session")
        << std::optional<QString>(u"male"_qs) << std::optional<double>() << none
        << std::optional<QString>(u"2030-01-01"_qs) << QStringList { birth };
    // A birth date that does not parse is treated like an absent one.
    QTest::newRow("unreadable birth date")
        << none << std::optional<double>() << std::optional<QString>(u"male"_qs)
        << std::optional<QString>(u"soon"_qs) << QStringList { birth };
    QTest::newRow("nothing") << none << std::optional<double>() << none << none << QStringList { sex, birth };
}

void TestBodyCompositionReport::missingReportFields()
{
    QFETCH(std::optional<QString>, sessionSex);
    QFETCH(std::optional<double>, sessionAge);
    QFETCH(std::optional<QString>, profileSex);
    QFETCH(std::optional<QString>, birthDate);
    QFETCH(QStringList, missing);

    db::Anthropometry newest = workedSession();
    newest.sex = sessionSex;
    newest.ageYears = sessionAge;
    // An older session with everything set does not stand in for the newest one.
    db::Anthropometry older = workedSession();
    // The older session is 30 days earlier, so the newest one is still the one checked.
    older.measuredAt = newest.measuredAt->addDays(-30);
    const ReportPatient patient { QStringLiteral("Marco Rossi"), std::nullopt, profileSex, birthDate };

    QCOMPARE(exports::missingReportFields({ older, newest }, patient), missing);
    // buildReport returns a report exactly when no field is missing.
    QCOMPARE(exports::buildReport({ older, newest }, patient, QStringLiteral("en")).has_value(),
             missing.isEmpty());
}

void TestBodyCompositionReport::buildReportPicksSessions()
{
    // b, deleted and c copy a; b is the newest live session and lacks sex and age, deleted is
    // newer still but tombstoned, and c is the oldest.
    db::Anthropometry a = workedSession();
    a.id = QStringLiteral("a");
    a.measuredAt = QDateTime(QDate(2024, 1, 10), QTime(9, 0), Qt::UTC);
    db::Anthropometry b = a;
    b.id = QStringLiteral("b");
    b.measuredAt = QDateTime(QDate(2024, 2, 10), QTime(9, 0), Qt::UTC);
    b.sex.reset();
    b.ageYears.reset();
    db::Anthropometry deleted = a;
    deleted.id = QStringLiteral("deleted");
    deleted.measuredAt = QDateTime(QDate(2024, 3, 10), QTime(9, 0), Qt::UTC);
    deleted.deletedAt = QDateTime(QDate(2024, 3, 11), QTime(9, 0), Qt::UTC);
    db::Anthropometry c = a;
    c.id = QStringLiteral("c");
    c.measuredAt = QDateTime(QDate(2023, 12, 1), QTime(9, 0), Qt::UTC);

    const ReportPatient patient { QStringLiteral("Marco Rossi"), std::nullopt, QStringLiteral("female"),
                                  QStringLiteral("1994-02-10") };
    // The sessions are passed out of date order, so buildReport must order them by measuredAt
    // itself.
    const std::optional<BodyCompositionReport> r =
        exports::buildReport({ a, deleted, b, c }, patient, u"es"_qs);
    QVERIFY(r);
    QCOMPARE(r->current.id, std::optional<QString>(u"b"_qs));
    QCOMPARE(r->previous->id, std::optional<QString>(u"a"_qs));
    // The measurement number counts live sessions up to the current one: c, a and b give 3, and
    // the deleted one is left out.
    QCOMPARE(r->measurementNumber, 3);
    // The newest session has neither sex nor age: the profile supplies both, the age at its date.
    QCOMPARE(r->sex, QStringLiteral("female"));
    // The profile birth date falls exactly 30 years before b's day, so the computed age is within
    // 0.01 of 30.
    QVERIFY(std::abs(r->ageYears - 30.0) < 0.01);
    QCOMPARE(r->language, QStringLiteral("es"));

    // A list holding only deleted sessions, or no sessions, gives no report.
    QVERIFY(!exports::buildReport({ deleted }, patient, u"en"_qs));
    QVERIFY(!exports::buildReport({}, patient, u"en"_qs));
}

void TestBodyCompositionReport::buildReportName_data()
{
    QTest::addColumn<std::optional<QString>>("fullName");
    QTest::addColumn<std::optional<QString>>("email");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("expected");

    const std::optional<QString> none;
    // The full name wins over the email; without it the email is used, and without both the
    // translated no-name text.
    QTest::newRow("full name") << std::optional<QString>(u"Marco Rossi"_qs)
                               << std::optional<QString>(u"m@r.it"_qs) << u"en"_qs << u"Marco Rossi"_qs;
    QTest::newRow("email") << none << std::optional<QString>(u"m@r.it"_qs) << u"en"_qs << u"m@r.it"_qs;
    QTest::newRow("no name") << none << none << u"en"_qs << u"No name"_qs;
    QTest::newRow("no name, Spanish")
        << none << none << u"es"_qs << i18n::trIn(u"es"_qs, u"settings.noName"_qs);
}

void TestBodyCompositionReport::buildReportName()
{
    QFETCH(std::optional<QString>, fullName);
    QFETCH(std::optional<QString>, email);
    QFETCH(QString, language);
    QFETCH(QString, expected);

    const ReportPatient patient { fullName, email, std::nullopt, std::nullopt };
    const std::optional<BodyCompositionReport> r =
        exports::buildReport({ workedSession() }, patient, language);
    QVERIFY(r);
    QCOMPARE(r->patientName, expected);
    // A single session is measurement 1 and has no previous session.
    QCOMPARE(r->measurementNumber, 1);
    QVERIFY(!r->previous);
}

void TestBodyCompositionReport::changeMarks_data()
{
    using exports::ChangeMark;
    QTest::addColumn<std::optional<double>>("current");
    QTest::addColumn<std::optional<double>>("previous");
    QTest::addColumn<ChangeMark>("expected");
    // A rise of 0.5 kg is Up and a drop of 0.5 kg is Down.
    QTest::newRow("up") << std::optional<double>(75.5) << std::optional<double>(75.0) << ChangeMark::Up;
    QTest::newRow("down") << std::optional<double>(74.5) << std::optional<double>(75.0) << ChangeMark::Down;
    QTest::newRow("equal is unchanged")
        << std::optional<double>(75.0) << std::optional<double>(75.0) << ChangeMark::Unchanged;
    // 75.0 − 74.996 = 0.004 prints as 0, so it counts as unchanged rather than Up.
    QTest::newRow("printed as 0 is unchanged")
        << std::optional<double>(75.0) << std::optional<double>(74.996) << ChangeMark::Unchanged;
    // A missing previous is taken as 0, so any positive current value is Up.
    QTest::newRow("missing previous counts as 0")
        << std::optional<double>(75.0) << std::optional<double>() << ChangeMark::Up;
}

void TestBodyCompositionReport::changeMarks()
{
    QFETCH(std::optional<double>, current);
    QFETCH(std::optional<double>, previous);
    QFETCH(exports::ChangeMark, expected);
    QCOMPARE(exports::changeMark(current, previous), expected);
}

void TestBodyCompositionReport::somatochartPoint_data()
{
    QTest::addColumn<std::optional<double>>("x");
    QTest::addColumn<std::optional<double>>("y");
    QTest::addColumn<std::optional<QPointF>>("expected");
    // With neither coordinate there is no point; a missing y alone is replaced by 0.
    QTest::newRow("no coordinates, no point")
        << std::optional<double>() << std::optional<double>() << std::optional<QPointF>();
    QTest::newRow("both") << std::optional<double>(0.0) << std::optional<double>(1.0)
                          << std::optional<QPointF>(QPointF(50, 50));
    // With y taken as 0, x = 8 gives 100 across and 100 − 1000 / 22 ≈ 54.55 down.
    QTest::newRow("missing y counts as 0") << std::optional<double>(8.0) << std::optional<double>()
                                           << std::optional<QPointF>(QPointF(100, 100 - 1000.0 / 22));
}

void TestBodyCompositionReport::somatochartPoint()
{
    QFETCH(std::optional<double>, x);
    QFETCH(std::optional<double>, y);
    QFETCH(std::optional<QPointF>, expected);
    db::Anthropometry session = workedSession();
    session.somatocartaX = x;
    session.somatocartaY = y;
    const std::optional<QPointF> point = exports::somatochartPointOf(session);
    QCOMPARE(point.has_value(), expected.has_value());
    if (expected) {
        // QCOMPARE on doubles is fuzzy, so the computed 1000 / 22 matches without bitwise
        // equality.
        QCOMPARE(point->x(), expected->x());
        QCOMPARE(point->y(), expected->y());
    }
}

void TestBodyCompositionReport::printThroughDialog()
{
    // answerNextPrint presets the answer to the next print request: no path means cancelled, a
    // path means print there.
    host::Dialog dialog;
    const BodyCompositionReport r = workedReport(QStringLiteral("it"));
    const QString pdf = dir_.filePath(QStringLiteral("printed.pdf"));

    dialog.answerNextPrint(std::nullopt);
    // A cancelled print returns false and writes nothing.
    QCOMPARE(test::runTask(ui::printReport(dialog, r)), false);
    QVERIFY(!QFile::exists(pdf));

    // The Italian title and decimal commas show the report's language reached the printed output.
    dialog.answerNextPrint(pdf);
    QCOMPARE(test::runTask(ui::printReport(dialog, r)), true);
    QCOMPARE(pdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("5"));
    QCOMPARE(pdfInfo(pdf, QStringLiteral("Title")), QStringLiteral("Composizione corporea — Marco Rossi"));
    const QStringList pages = pagesOf(pdf);
    QCOMPARE(rowFigures(pages.value(0), QStringLiteral("Peso (kg)")), strings({ "75,00", "65,54", "0,11" }));
}

void TestBodyCompositionReport::printDialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("cancelled") << false;
}

void TestBodyCompositionReport::printDialog()
{
    QFETCH(bool, accept);
    // The dialog is expected to be window-modal on this window, so it has to exist and be shown
    // first.
    QWidget window;
    window.show();
    host::Dialog dialog;
    dialog.setParentWindow(&window);
    const QString pdf = dir_.filePath(QStringLiteral("dialog-%1.pdf").arg(accept));

    bool done = false;
    bool printed = false;
    const BodyCompositionReport r = workedReport(QStringLiteral("en"));
    // The task starts at once and suspends on the open dialog, so control returns here with done
    // still false.
    QCoro::Task<void> printing = printAndRecord(dialog, r, done, printed);

    // The dialog is window-modal on the parent and the call returns at once, without a nested loop.
    QPrintDialog *shown = nullptr;
    // QTRY_VERIFY keeps running the event loop until the dialog named hostPrintDialog exists and
    // is visible.
    QTRY_VERIFY((shown = window.findChild<QPrintDialog *>(QStringLiteral("hostPrintDialog")))
                && shown->isVisible());
    QCOMPARE(shown->windowModality(), Qt::WindowModal);
    QVERIFY(!done);
    // The printer is set up before the dialog opens: A4 paper and the report title as document
    // name.
    QCOMPARE(shown->printer()->pageLayout().pageSize().id(), QPageSize::A4);
    QCOMPARE(shown->printer()->docName(), QStringLiteral("Body composition — Marco Rossi"));
    if (accept) {
        // Accepting with PDF output sends the report into the test folder; rejecting must leave no
        // file.
        shown->printer()->setOutputFormat(QPrinter::PdfFormat);
        shown->printer()->setOutputFileName(pdf);
        shown->done(QDialog::Accepted);
    } else {
        shown->reject();
    }
    // Waits for the coroutine to resume once the dialog has closed.
    QTRY_VERIFY(done);
    QCOMPARE(printed, accept);
    QCOMPARE(QFile::exists(pdf), accept);
    if (accept)
        QCOMPARE(pdfInfo(pdf, QStringLiteral("Pages")), QStringLiteral("5"));
}

void TestBodyCompositionReport::unwritablePathThrows()
{
    // The intermediate folders do not exist, and writeReportPdf must raise ReportError instead of
    // returning as if the report had been written.
    QVERIFY_THROWS_EXCEPTION(
        exports::ReportError,
        exports::writeReportPdf(workedReport(QStringLiteral("en")),
                                dir_.filePath(QStringLiteral("missing/folder/report.pdf"))));
}

QTEST_MAIN(TestBodyCompositionReport)
#include "tst_body_composition_report.moc"
