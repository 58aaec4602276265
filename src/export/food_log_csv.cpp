/*
 * Builds the food-log CSV as UTF-8 bytes, plus its file name. textField handles each text column:
 * it first makes formula-like starts harmless and then applies CSV quoting. numberField formats
 * numbers through shortestNumber, the same formatter the meal-plan export uses.
 */
#include "export/food_log_csv.h"

#include "export/files.h"
#include "export/meal_plan_pdf.h"

namespace menvo::exports {

namespace {

QByteArray textField(const QString &value)
{
    QString text = value;
    // A spreadsheet would evaluate these; the apostrophe makes the cell plain text.
    if (!text.isEmpty()) {
        const QChar first = text.front();
        if (first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
            || first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r'))
            text.prepend(QLatin1Char('\''));
    }
    QByteArray bytes = text.toUtf8();
    // Quoting comes after the apostrophe, so the value =A1,B1 becomes '=A1,B1, which then gets
    // quoted because of its comma.
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r'))
        bytes = '"' + bytes.replace("\"", "\"\"") + '"';
    return bytes;
}

QByteArray numberField(const std::optional<double> &value)
{
    // A missing value, or a non-finite one (which shortestNumber turns into an empty string),
    // gives an empty field.
    return value ? shortestNumber(*value).toUtf8() : QByteArray();
}

} // namespace

QByteArray foodLogCsv(const QList<FoodLogCsvRow> &rows)
{
    QByteArray csv = "Date,Meal Type,Food,Quantity (g),Calories,Protein (g),Carbs (g),Fat (g)";
    for (const FoodLogCsvRow &row : rows) {
        const QList<QByteArray> fields = { textField(row.loggedAt),   textField(row.mealType),
                                           textField(row.foodName),   numberField(row.quantity),
                                           numberField(row.calories), numberField(row.protein),
                                           numberField(row.carbs),    numberField(row.fat) };
        csv += '\n';
        csv += fields.join(',');
    }
    return csv;
}

QString foodLogCsvFileName(const QString &patientName, const QString &date)
{
    // The name is cleaned with an empty fallback, so an unusable name simply drops out and leaves
    // food-logs-<date>.csv. The whole result passes through safeFileName once more, which caps its
    // length.
    const QString name = safeFileName(patientName, QString());
    QString stem = QStringLiteral("food-logs-");
    if (!name.isEmpty())
        stem += name + QLatin1Char('-');
    return safeFileName(stem + date + QStringLiteral(".csv"));
}

} // namespace menvo::exports
