/*
 * Checks the JSON form of a measurement input in both directions, and the command-line tool that
 * reads that JSON from standard input. The worked man from the shared fixtures is written with
 * toJson, read back with measurementInputFromJson and compared. Each malformed row edits one field
 * of that JSON and expects a MeasurementInputError with an exact message. The tool tests start the
 * executable named by MENVO_ANTHRO_CLI, pipe JSON into it and parse its standard output as a JSON
 * object. A successful analysis must exit with 0, and an error report must exit with 2.
 */
#include "anthropometry/errors.h"
#include "anthropometry/measurement_json.h"
#include "worked_example.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace menvo::anthropometry;
using namespace menvo::anthropometry::test;

namespace {

// Builds a new object from the fixture on each call, so a row can edit its copy without changing
// what another row starts from.
QJsonObject workedManJson()
{
    return toJson(workedMan());
}

// exitCode stays -1 when the process fails to start or to finish, so a comparison with 0 or 2
// fails instead of passing on an empty result.
struct CliRun
{
    int exitCode = -1;
    QJsonObject output;
};

// The formula is the tool's only argument. Output that is not a JSON object parses to an empty
// object, and every field lookup on it then comes back empty.
CliRun runCli(const QString &formula, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral(MENVO_ANTHRO_CLI), { formula });
    CliRun run;
    if (!process.waitForStarted())
        return run;
    process.write(input);
    // Closing the write channel gives the tool end of input, which it needs before it can finish
    // reading.
    process.closeWriteChannel();
    if (!process.waitForFinished())
        return run;
    run.exitCode = process.exitCode();
    run.output = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    return run;
}

} // namespace

class TestMeasurementJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Writing what was read must give back identical JSON. Midaxillary comes back as Site(9), and
    // hip, which the fixture leaves empty, stays empty rather than becoming zero.
    void roundTrip()
    {
        const MeasurementInput read = measurementInputFromJson(workedManJson());
        QCOMPARE(toJson(read), workedManJson());
        QCOMPARE(read.skinfolds.midaxillary, Site(9));
        QVERIFY(!read.perimeters.hip);
    }

    void malformedInput_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("other sex") << QStringLiteral("sex") << QJsonValue(QStringLiteral("other"))
                                   << QStringLiteral("sex: must be \"male\" or \"female\"");
        // A default QJsonValue is null, so this row stores null under ageYears, and the reader
        // must report that as a missing required field.
        QTest::newRow("missing age") << QStringLiteral("ageYears") << QJsonValue()
                                     << QStringLiteral("ageYears: is required");
        QTest::newRow("text weight") << QStringLiteral("weightKg") << QJsonValue(QStringLiteral("75"))
                                     << QStringLiteral("weightKg: must be a number or null");
        QTest::newRow("skinfolds not an object")
            << QStringLiteral("skinfolds") << QJsonValue(3) << QStringLiteral("skinfolds: must be an object");
        // An error inside the skinfold object is reported under the dotted path skinfolds.triceps.
        QTest::newRow("text skinfold")
            << QStringLiteral("skinfolds")
            << QJsonValue(QJsonObject { { QStringLiteral("triceps"), QStringLiteral("x") } })
            << QStringLiteral("skinfolds.triceps: must be a number or null");
    }
    void malformedInput()
    {
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        QFETCH(QString, message);
        QJsonObject json = workedManJson();
        // An undefined value removes the key; any other value, null included, replaces it.
        if (value.isUndefined())
            json.remove(field);
        else
            json.insert(field, value);
        QString thrown;
        // CAPTURE_ERROR fails the test if nothing is thrown or the class name differs, and
        // otherwise leaves the message in thrown.
        CAPTURE_ERROR(measurementInputFromJson(json), QStringLiteral("MeasurementInputError"), thrown);
        QCOMPARE(thrown, message);
    }

    void cliPrintsTheAnalysis()
    {
        const CliRun run = runCli(QStringLiteral("kerr5"), QJsonDocument(workedManJson()).toJson());
        QCOMPARE(run.exitCode, 0);
        const QJsonObject kerr = run.output.value(QStringLiteral("kerr5")).toObject();
        // Kerr's components are checked to the two decimals they print with. The total must equal
        // the 75 kg body weight to nine decimals.
        COMPARE_PRINTED(
            kerr.value(QStringLiteral("adipose")).toObject().value(QStringLiteral("kg")).toDouble(), 18.56,
            2);
        COMPARE_PRINTED(kerr.value(QStringLiteral("skin")).toObject().value(QStringLiteral("pct")).toDouble(),
                        4.98, 2);
        COMPARE_PRINTED(kerr.value(QStringLiteral("totalKg")).toDouble(), 75, 9);
        COMPARE_PRINTED(
            run.output.value(QStringLiteral("somatotype")).toObject().value(QStringLiteral("y")).toDouble(),
            5.48, 2);
        // The fixture has no hip girth, so whr is present but null, while bodyFat is absent from
        // this run's output altogether.
        QVERIFY(run.output.value(QStringLiteral("basics")).toObject().value(QStringLiteral("whr")).isNull());
        QVERIFY(!run.output.contains(QStringLiteral("bodyFat")));
    }

    // Each row names a formula, stdin bytes and the class expected in the output's error field. An
    // unknown formula gives the plain "Error", and truncated JSON gives a MeasurementInputError.
    void cliReportsErrors_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("error");
        QJsonObject noSitting = workedManJson();
        noSitting.insert(QStringLiteral("sittingHeightCm"), QJsonValue());
        QJsonObject child = workedManJson();
        child.insert(QStringLiteral("ageYears"), 15.9);
        QTest::newRow("kerr input") << QStringLiteral("kerr5") << QJsonDocument(noSitting).toJson()
                                    << QStringLiteral("KerrInputError");
        QTest::newRow("age") << QStringLiteral("durnin_womersley") << QJsonDocument(child).toJson()
                             << QStringLiteral("AnthropometryAgeError");
        QTest::newRow("unknown formula")
            << QStringLiteral("siri") << QJsonDocument(child).toJson() << QStringLiteral("Error");
        QTest::newRow("not JSON") << QStringLiteral("basic") << QByteArray("{weight")
                                  << QStringLiteral("MeasurementInputError");
    }
    void cliReportsErrors()
    {
        QFETCH(QString, formula);
        QFETCH(QByteArray, input);
        QFETCH(QString, error);
        const CliRun run = runCli(formula, input);
        // Every reported error exits with 2 and carries a non-empty message alongside its class.
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.output.value(QStringLiteral("error")).toString(), error);
        QVERIFY(!run.output.value(QStringLiteral("message")).toString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMeasurementJson)
#include "tst_measurement_json.moc"
