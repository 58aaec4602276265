// menvo-anthro FORMULA < input.json
//
// Reads one measurement as JSON on standard input, runs the analysis for FORMULA and prints the
// result as JSON. A failed analysis prints {"error": <error class name>, "message": …} and exits
// with status 2, so scripts can tell a refused measurement from a broken invocation (status 1).

#include "anthropometry/analysis.h"
#include "anthropometry/errors.h"
#include "anthropometry/measurement_json.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>
#include <cstdio>

using namespace menvo::anthropometry;

namespace {

void printJson(const QJsonObject &object)
{
    QFile out;
    if (out.open(stdout, QIODevice::WriteOnly))
        out.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

int fail(const QString &name, const QString &message)
{
    printJson(QJsonObject { { QStringLiteral("error"), name }, { QStringLiteral("message"), message } });
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 || args.at(1).startsWith(QLatin1Char('-'))) {
        QStringList formulas;
        for (const auto key : kFormulaKeys)
            formulas << key.toString();
        std::fprintf(stderr, "usage: menvo-anthro FORMULA < input.json\nformulas: %s\n",
                     qPrintable(formulas.join(QStringLiteral(", "))));
        return 1;
    }

    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        std::fprintf(stderr, "menvo-anthro: cannot read standard input\n");
        return 1;
    }
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("MeasurementInputError"), parseError.errorString());
    if (!document.isObject())
        return fail(QStringLiteral("MeasurementInputError"), QStringLiteral("input must be a JSON object"));

    try {
        const MeasurementInput input = measurementInputFromJson(document.object());
        printJson(toJson(analyze(input, args.at(1))));
        return 0;
    } catch (const AnthropometryError &error) {
        return fail(error.name(), error.message());
    }
}
