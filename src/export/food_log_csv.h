#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace menvo::exports {

// One line of the food-log CSV.
struct FoodLogCsvRow
{
    QString loggedAt; // ISO 8601
    QString mealType; // the stored key ("lunch"), or whatever the phone sent
    QString foodName;
    std::optional<double> quantity;
    std::optional<double> calories, protein, carbs, fat;
};

// The CSV text (UTF-8, no byte-order mark): the fixed English heading line "Date,Meal Type,Food,
// Quantity (g),Calories,Protein (g),Carbs (g),Fat (g)", then one line per row, lines joined by a
// single line feed with none after the last. Text fields holding a comma, a double quote, a line
// feed or a carriage return are quoted with inner quotes doubled. A text field that a spreadsheet
// would take for a formula (starting with "=", "+", "-", "@", a tab or a carriage return) is
// written with a leading apostrophe, so it reads as text. Numbers in their shortest decimal form,
// never quoted; a missing number is an empty field.
QByteArray foodLogCsv(const QList<FoodLogCsvRow> &rows);

// "food-logs-<patient>-<yyyy-mm-dd>.csv", the patient's name (blanks and accents kept) through
// safeFileName.
QString foodLogCsvFileName(const QString &patientName, const QString &date);

} // namespace menvo::exports
