// The food-log CSV read back cell by cell (quoting, formula guards, numbers, the heading), the file
// names made from people's data, the slug, and owner-only atomic writes.

#include "export/files.h"
#include "export/food_log_csv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <limits>
#include <sys/stat.h>

using namespace menvo::exports;

namespace {

// A strict reader for the CSV dialect of RFC 4180 (with bare line feeds between records): quoted
// fields may hold commas, quotes (doubled), CR and LF; anything else after a closing quote fails.
std::optional<QList<QStringList>> parseCsv(const QByteArray &bytes)
{
    // Decodes the bytes as UTF-8 and starts with one empty record, so the first cell has a record
    // to join.
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> records { QStringList {} };
    QString cell;
    qsizetype i = 0;
    const auto endCell = [&] {
        records.last() << cell;
        cell.clear();
    };
    // The loop also runs once with i equal to text.size(), so the last cell is closed when the
    // text ends, even when that cell is empty.
    while (i <= text.size()) {
        // An opening quote counts only at the start of a cell, so a quote after other characters
        // falls through to the failure below. Inside quotes a doubled quote adds one quote, and
        // every other character, CR and LF included, is copied as it is.
        if (i < text.size() && text.at(i) == QLatin1Char('"') && cell.isEmpty()) {
            for (++i;; ++i) {
                if (i >= text.size())
                    return std::nullopt; // unterminated
                if (text.at(i) == QLatin1Char('"')) {
                    if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                        cell += QLatin1Char('"');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += text.at(i);
            }
            // After the closing quote only a comma, a line feed or the end of the text may follow,
            // so "ab"c fails here. The separator is left for the next pass, which closes the cell.
            if (i < text.size() && text.at(i) != QLatin1Char(',') && text.at(i) != QLatin1Char('\n'))
                return std::nullopt;
            continue;
        }
        // The end of the text closes the last record. A text ending in a line feed therefore
        // leaves a final record that holds one empty cell.
        if (i == text.size()) {
            endCell();
            break;
        }
        const QChar c = text.at(i++);
        if (c == QLatin1Char(',')) {
            endCell();
        } else if (c == QLatin1Char('\n')) {
            endCell();
            // A line feed starts a new record. CRLF endings are rejected, because a bare CR fails
            // below.
            records << QStringList {};
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\r')) {
            return std::nullopt; // only allowed inside quotes
        } else {
            cell += c;
        }
    }
    return records;
}

// These are the eight column titles in the order the CSV writes them. The heading-only test
// expects the same titles joined by commas.
const QStringList kHeading = { QStringLiteral("Date"),      QStringLiteral("Meal Type"),
                               QStringLiteral("Food"),      QStringLiteral("Quantity (g)"),
                               QStringLiteral("Calories"),  QStringLiteral("Protein (g)"),
                               QStringLiteral("Carbs (g)"), QStringLiteral("Fat (g)") };

// Only the two text columns vary between rows. The numbers 150.5, 2000, 0.3, 12 and 0 are the ones
// the numbers test expects to be written back unchanged.
FoodLogCsvRow row(const QString &mealType, const QString &foodName)
{
    return { QStringLiteral("2025-03-07T10:00:00.000Z"), mealType, foodName, 150.5, 2000, 0.3, 12, 0 };
}

} // namespace

class TstFoodLogCsv : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void headingOnly()
    {
        // With no rows, the output is the heading alone, with no line feed after it.
        QCOMPARE(foodLogCsv({}),
                 QByteArray("Date,Meal Type,Food,Quantity (g),Calories,Protein (g),Carbs (g),Fat (g)"));
    }

    // Each row pairs the text put in with the cell read back. Text starting with =, +, -, @, a tab
    // or a carriage return gains a leading apostrophe, and a sign inside the text is left alone.
    void textCellsReadBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cell");
        QTest::newRow("plain, accents") << "Arroz con leche ñ"
                                        << "Arroz con leche ñ";
        QTest::newRow("comma") << "Leche, entera"
                               << "Leche, entera";
        QTest::newRow("quote") << "Pan \"integral\""
                               << "Pan \"integral\"";
        QTest::newRow("line feed") << "two\nlines"
                                   << "two\nlines";
        QTest::newRow("carriage return inside") << "a\rb"
                                                << "a\rb";
        QTest::newRow("formula") << "=HYPERLINK(\"http://x\",\"y\")"
                                 << "'=HYPERLINK(\"http://x\",\"y\")";
        QTest::newRow("plus") << "+1"
                              << "'+1";
        QTest::newRow("minus") << "-2"
                               << "'-2";
        QTest::newRow("at") << "@SUM(A1)"
                            << "'@SUM(A1)";
        QTest::newRow("tab") << "\tx"
                             << "'\tx";
        QTest::newRow("leading carriage return") << "\rx"
                                                 << "'\rx";
        QTest::newRow("inner sign is data") << "a=b-c"
                                            << "a=b-c";
        QTest::newRow("empty") << ""
                               << "";
    }
    // The output is read back with the strict parser. A cell that was quoted wrongly would change
    // the number of records or cells, and a stray quote makes parseCsv fail.
    void textCellsReadBack()
    {
        QFETCH(QString, text);
        QFETCH(QString, cell);
        // The same text as meal type and as food name: both columns are guarded and quoted alike.
        const QByteArray csv =
            foodLogCsv({ row(text, text), row(QStringLiteral("lunch"), QStringLiteral("after")) });
        QVERIFY(!csv.startsWith("\xEF\xBB\xBF"));
        // With no line feed after the last row, the parser sees exactly three records: the heading
        // and two rows.
        QVERIFY(!csv.endsWith('\n'));
        const auto records = parseCsv(csv);
        // On a parse failure, the raw CSV becomes the failure message.
        QVERIFY2(records, csv.constData());
        QCOMPARE(records->size(), 3);
        QCOMPARE(records->at(0), kHeading);
        QCOMPARE(records->at(1).size(), 8);
        QCOMPARE(records->at(1).at(1), cell);
        QCOMPARE(records->at(1).at(2), cell);
        // The second row reading back intact shows that the first row's quoted line feeds and
        // carriage returns ended inside their own cell.
        QCOMPARE(records->at(2).at(2), QStringLiteral("after"));
    }

    void numbers()
    {
        FoodLogCsvRow missing { QStringLiteral("2025-03-07T08:00:00.000Z"),
                                QStringLiteral("breakfast"),
                                QStringLiteral("Avena"),
                                std::nullopt,
                                389,
                                std::nullopt,
                                std::nullopt,
                                std::nullopt };
        const QByteArray csv = foodLogCsv({ row(QStringLiteral("lunch"), QStringLiteral("Arroz")), missing });
        // Splitting on line feeds is sound here, because none of these cells holds one. Three
        // pieces means the heading plus two rows.
        const QList<QByteArray> lines = csv.split('\n');
        QCOMPARE(lines.size(), 3);
        // Unquoted, shortest form; a missing number leaves its cell empty.
        QCOMPARE(lines.at(1), QByteArray("2025-03-07T10:00:00.000Z,lunch,Arroz,150.5,2000,0.3,12,0"));
        // Both the quantity and the three macro cells are empty, while calories keeps 389.
        QCOMPARE(lines.at(2), QByteArray("2025-03-07T08:00:00.000Z,breakfast,Avena,,389,,,"));

        // The largest double rounds past itself at fifteen digits: written in full, it reads back.
        FoodLogCsvRow huge = missing;
        huge.calories = std::numeric_limits<double>::max();
        // The calories cell is the fifth field of the only data row. The date and the text fields
        // hold no commas, so a plain split finds it.
        const QByteArray cell = foodLogCsv({ huge }).split('\n').at(1).split(',').at(4);
        bool ok = false;
        // The comparison is exact. Rounded digits would read back as a different double or
        // overflow, and ok would then be false.
        QCOMPARE(QString::fromLatin1(cell).toDouble(&ok), std::numeric_limits<double>::max());
        QVERIFY(ok);
    }

    // A blank name drops its part and the dash before it, so two blanks give
    // food-logs-2025-03-07.csv. Path separators in the name become dashes.
    void csvFileNames_data()
    {
        QTest::addColumn<QString>("patient");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accents and blanks kept") << "José Núñez"
                                                 << "food-logs-José Núñez-2025-03-07.csv";
        QTest::newRow("path parts") << "../etc/x"
                                    << "food-logs--etc-x-2025-03-07.csv";
        QTest::newRow("no name") << "  "
                                 << "food-logs-2025-03-07.csv";
    }
    void csvFileNames()
    {
        QFETCH(QString, patient);
        QFETCH(QString, expected);
        // The date is passed as text and placed last, before the extension.
        QCOMPARE(foodLogCsvFileName(patient, QStringLiteral("2025-03-07")), expected);
    }

    // Each row caps the result at maxBytes of UTF-8. Names left with nothing come back as the
    // fallback passed in, here "export". A leading dot is removed, so .bashrc becomes bashrc.
    void safeFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("kept") << "José Núñez plan.pdf" << 200 << "José Núñez plan.pdf";
        QTest::newRow("separators") << "a/b\\c" << 200 << "a-b-c";
        QTest::newRow("reserved characters") << "a:b*c?d\"e<f>g|h" << 200 << "a-b-c-d-e-f-g-h";
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc\x7F"
                                                              "d")
                                            << 200 << "a-b-c-d";
        QTest::newRow("parent folder") << "../../etc/passwd" << 200 << "-..-etc-passwd";
        QTest::newRow("hidden file") << ".bashrc" << 200 << "bashrc";
        QTest::newRow("leading blanks and trailing dots") << "  name. . " << 200 << "name";
        QTest::newRow("only dots") << ".." << 200 << "export";
        QTest::newRow("empty") << "" << 200 << "export";
        // With a cap of 20 and ".json" taking 5 bytes, 15 bytes remain for the stem, so 15 letters
        // a.
        QTest::newRow("capped, extension kept") << QString(300, QLatin1Char('a'))
                + QLatin1String(".json") << 20 << QString(15, QLatin1Char('a')) + QLatin1String(".json");
        // "é" is two bytes: a cut never leaves half of it.
        QTest::newRow("capped between characters") << "ééééé.csv" << 9 << "éé.csv";
        // The emoji takes 4 UTF-8 bytes, so "a" plus one emoji is 5 bytes. A second emoji would
        // make 9, which is over the cap of 7, and the surrogate pair is never split.
        QTest::newRow("capped, surrogate pair whole")
            << QStringLiteral("a\U0001F600\U0001F600") << 7 << QStringLiteral("a\U0001F600");
        // When the extension alone exceeds the cap, the stem "ab" is kept and the extension is
        // cut: 3 plus 7 characters gives 10 bytes.
        QTest::newRow("extension longer than the cap") << QLatin1String("ab.")
                + QString(30, QLatin1Char('x')) << 10 << QLatin1String("ab.") + QString(7, QLatin1Char('x'));
    }
    void safeFileNames()
    {
        QFETCH(QString, name);
        QFETCH(int, maxBytes);
        QFETCH(QString, expected);
        const QString safe = safeFileName(name, QStringLiteral("export"), maxBytes);
        QCOMPARE(safe, expected);
        // The byte limit is checked on its own, so every row holds to its cap whatever the
        // expected text is.
        QVERIFY(safe.toUtf8().size() <= maxBytes);
    }

    // Letters are lowercased and their accents dropped, including a combining accent given
    // separately. Each run of other characters becomes one dash, and no dash is left at either
    // end. Ł and ß have no decomposition, so they become dashes like any symbol. That is why
    // "Łódź" yields "odz" once the leading dash is trimmed.
    void slugs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accents folded") << "José Núñez"
                                        << "jose-nunez";
        QTest::newRow("decomposed input") << QStringLiteral("Jose\u0301") << "jose";
        QTest::newRow("runs and ends") << "  --Ana  María!! 2 "
                                       << "ana-maria-2";
        QTest::newRow("e-mail") << "ana@example.com"
                                << "ana-example-com";
        QTest::newRow("nothing left") << "***"
                                      << "";
        QTest::newRow("letters without a decomposition") << "Łódź straße"
                                                         << "odz-stra-e";
    }
    void slugs()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(foldedSlug(text), expected);
    }

    void atomicWrites_data()
    {
        QTest::addColumn<bool>("ownerOnly");
        QTest::newRow("default") << false;
        QTest::newRow("owner only") << true;
    }
    void atomicWrites()
    {
        QFETCH(bool, ownerOnly);
        const FileAccess access = ownerOnly ? FileAccess::OwnerOnly : FileAccess::Default;
        // Fixing the umask at 022 makes the default case's expected mode 0644 whatever the
        // caller's mask is. The old mask is restored before any check, because a failing check
        // returns early.
        const mode_t previous = ::umask(022);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.json"));
        writeFileAtomically(path, "first", access);
        writeFileAtomically(path, "second", access); // replaces the file
        ::umask(previous);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("second"));
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // Only the permission bits are compared, with the file-type bits masked off.
        QCOMPARE(info.st_mode & 0777, ownerOnly ? 0600u : 0644u);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList { QStringLiteral("out.json") }); // no temporary file left behind
        // A missing parent folder, and a path that is itself a folder, both make the write throw
        // ExportError.
        QVERIFY_THROWS_EXCEPTION(
            ExportError, writeFileAtomically(dir.filePath(QStringLiteral("missing/out.json")), "x", access));
        QVERIFY_THROWS_EXCEPTION(ExportError, writeFileAtomically(dir.path(), "x", access));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TstFoodLogCsv)
#include "tst_food_log_csv.moc"
