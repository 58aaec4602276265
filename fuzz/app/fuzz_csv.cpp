// The food-log CSV writer, fed rows of logs: the input is split into rows at 0x1E (record
// separator) and each row into its fields at 0x1F (unit separator), in the CSV's column order:
// logged at, meal type, food name as UTF-8 text, then quantity, calories, protein, carbs and fat
// as numbers in text ("150.5", "-0", "1e308", "nan", "inf"; empty or unreadable: missing). The
// first row's food name also names the patient of the file name. An independent RFC 4180 reader
// (records between line feeds, quoted fields with doubled quotes, nothing after a closing quote)
// reads the CSV back as a spreadsheet would. Checked:
// - UTF-8 without byte-order mark, no line feed after the last line, the fixed heading, then one
//   record of eight cells per row;
// - every text cell reads back as the text written, with one apostrophe in front of a text a
//   spreadsheet would take for a formula (starting with "=", "+", "-", "@", a tab or a carriage
//   return), so no text cell starts like a formula; a cell is quoted exactly when it holds a
//   comma, a double quote, a line feed or a carriage return;
// - every number cell reads back as its number to 15 significant digits, never quoted; a missing
//   or non-finite number is an empty cell;
// - the file name is "food-logs-…" ending in ".csv", a plain name of at most 200 UTF-8 bytes
//   without separators, control characters or characters that no common system allows.

#include "export/food_log_csv.h"
#include "fuzz_check.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <limits>
#include <optional>

using namespace menvo::exports;

namespace {

struct Cell
{
    QString text;
    bool quoted = false;
};

// A strict reader of RFC 4180 with line feeds between records; nothing when the text is not such
// a CSV.
std::optional<QList<QList<Cell>>> readCsv(const QByteArray &csv)
{
    QList<QList<Cell>> records { {} };
    QByteArray cell;
    bool quoted = false;
    qsizetype i = 0;
    const auto endCell = [&] {
        records.last() << Cell { QString::fromUtf8(cell), quoted };
        cell.clear();
        quoted = false;
    };
    while (true) {
        if (i < csv.size() && csv.at(i) == '"' && cell.isEmpty() && !quoted) {
            quoted = true;
            for (++i;; ++i) {
                if (i >= csv.size())
                    return std::nullopt; // never closed
                if (csv.at(i) == '"') {
                    if (i + 1 < csv.size() && csv.at(i + 1) == '"') {
                        cell += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += csv.at(i);
            }
            if (i < csv.size() && csv.at(i) != ',' && csv.at(i) != '\n')
                return std::nullopt; // text after the closing quote
            continue;
        }
        if (i == csv.size()) {
            endCell();
            return records;
        }
        const char c = csv.at(i++);
        if (c == ',') {
            endCell();
        } else if (c == '\n') {
            endCell();
            records << QList<Cell> {};
        } else if (c == '"' || c == '\r' || quoted) {
            return std::nullopt; // a quote or CR outside quotes, or text after a closing quote
        } else {
            cell += c;
        }
    }
}

const QStringList kHeading = { QStringLiteral("Date"),      QStringLiteral("Meal Type"),
                               QStringLiteral("Food"),      QStringLiteral("Quantity (g)"),
                               QStringLiteral("Calories"),  QStringLiteral("Protein (g)"),
                               QStringLiteral("Carbs (g)"), QStringLiteral("Fat (g)") };

std::optional<double> numberIn(const QByteArray &field)
{
    if (field.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double value = QString::fromUtf8(field).trimmed().toDouble(&ok);
    if (ok)
        return value;
    const QByteArray word = field.trimmed().toLower();
    if (word == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (word == "inf" || word == "+inf")
        return std::numeric_limits<double>::infinity();
    if (word == "-inf")
        return -std::numeric_limits<double>::infinity();
    return std::nullopt;
}

bool startsLikeFormula(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    return first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
        || first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r');
}

bool needsQuotes(const QString &text)
{
    return text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))
        || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

void checkTextCell(const Cell &cell, const QString &written)
{
    const QString expected = startsLikeFormula(written) ? QLatin1Char('\'') + written : written;
    FUZZ_CHECK(cell.text == expected);
    FUZZ_CHECK(!startsLikeFormula(cell.text));
    FUZZ_CHECK(cell.quoted == needsQuotes(cell.text));
}

void checkNumberCell(const Cell &cell, const std::optional<double> &written)
{
    FUZZ_CHECK(!cell.quoted);
    if (!written || !std::isfinite(*written)) {
        FUZZ_CHECK(cell.text.isEmpty());
        return;
    }
    static const QRegularExpression decimal(QStringLiteral(R"(^-?[0-9]+(\.[0-9]+)?(e[+-][0-9]+)?$)"));
    FUZZ_CHECK(decimal.match(cell.text).hasMatch());
    bool ok = false;
    const double read = cell.text.toDouble(&ok);
    FUZZ_CHECK(ok && std::isfinite(read));
    const double difference = std::abs(read - *written);
    FUZZ_CHECK(difference <= 1e-14 * std::abs(*written)
               || difference <= 2 * std::numeric_limits<double>::denorm_min());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<FoodLogCsvRow> rows;
    if (!input.isEmpty()) {
        for (const QByteArray &record : input.split('\x1e')) {
            const QList<QByteArray> fields = record.split('\x1f');
            const auto field = [&fields](qsizetype i) { return fields.value(i); };
            FoodLogCsvRow row;
            row.loggedAt = QString::fromUtf8(field(0));
            row.mealType = QString::fromUtf8(field(1));
            row.foodName = QString::fromUtf8(field(2));
            row.quantity = numberIn(field(3));
            row.calories = numberIn(field(4));
            row.protein = numberIn(field(5));
            row.carbs = numberIn(field(6));
            row.fat = numberIn(field(7));
            rows << row;
        }
    }

    const QByteArray csv = foodLogCsv(rows);
    FUZZ_CHECK(!csv.startsWith("\xef\xbb\xbf"));
    FUZZ_CHECK(!csv.endsWith('\n'));
    const std::optional<QList<QList<Cell>>> read = readCsv(csv);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(read->size() == rows.size() + 1);
    QStringList heading;
    for (const Cell &cell : read->first())
        heading << cell.text;
    FUZZ_CHECK(heading == kHeading);

    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QList<Cell> &cells = read->at(r + 1);
        const FoodLogCsvRow &row = rows.at(r);
        FUZZ_CHECK(cells.size() == 8);
        checkTextCell(cells.at(0), row.loggedAt);
        checkTextCell(cells.at(1), row.mealType);
        checkTextCell(cells.at(2), row.foodName);
        checkNumberCell(cells.at(3), row.quantity);
        checkNumberCell(cells.at(4), row.calories);
        checkNumberCell(cells.at(5), row.protein);
        checkNumberCell(cells.at(6), row.carbs);
        checkNumberCell(cells.at(7), row.fat);
    }

    const QString patient = rows.isEmpty() ? QString() : rows.first().foodName;
    const QString name = foodLogCsvFileName(patient, QStringLiteral("2026-03-02"));
    FUZZ_CHECK(name.startsWith(QLatin1String("food-logs-")));
    FUZZ_CHECK(name.endsWith(QLatin1String(".csv")));
    FUZZ_CHECK(name.toUtf8().size() <= 200);
    for (const QChar c : name) {
        FUZZ_CHECK(c.category() != QChar::Other_Control);
        FUZZ_CHECK(!QStringLiteral("/\\:*?\"<>|").contains(c));
    }
    return 0;
}
