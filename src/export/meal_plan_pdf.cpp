/*
 * Turns a meal plan into a generic Document of titled sections with tables, and paints any such
 * Document into an in-memory A4 PDF. planDocument makes one section per meal and puts the day
 * heading only on a day's first meal. renderDocumentPdf draws the title, subtitle and meta lines,
 * then each section, through a Drawer. The Drawer scales the painter so one unit is one point,
 * holds the vertical cursor y that its text and table calls and the caller all move, and starts a
 * new page when a block would cross the bottom margin.
 */
#include "export/meal_plan_pdf.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextLayout>
#include <cmath>

namespace menvo::exports {

namespace {

// Margin on all four sides, in points. The PDF page itself has zero margins, so this is the only
// margin there is.
constexpr double kMargin = 40;
// Padding inside each table cell, on every side, in points.
constexpr double kCellPadding = 5;

QFont face(double points, bool bold)
{
    QFont font(QStringLiteral("Inter"));
    // One painter unit is one point: sizes are given in units.
    font.setPixelSize(int(std::lround(points)));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// The lines of `text` wrapped to `width` in `font`.
QStringList wrap(const QString &text, const QFont &font, double width)
{
    QStringList lines;
    // Each newline-separated paragraph is laid out on its own, breaking at word boundaries, and
    // anywhere inside a word longer than the width.
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // Each line is trimmed, which drops the spaces left at the break.
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        // An empty paragraph adds one more empty string to the result.
        if (paragraph.isEmpty())
            lines << QString();
    }
    return lines;
}

class Drawer
{
public:
    Drawer(QPdfWriter &writer, QPainter &painter) : writer_(writer), painter_(painter)
    {
        // Dividing the writer's resolution by 72 makes one unit one point. The size comes from the
        // full page in points, about 595 × 842 for A4, which leaves a content width of about 515.
        const double scale = writer.resolution() / 72.0;
        painter.scale(scale, scale);
        const QSizeF page = writer.pageLayout().fullRect(QPageLayout::Point).size();
        width_ = page.width();
        height_ = page.height();
    }

    double contentWidth() const { return width_ - 2 * kMargin; }
    double bottom() const { return height_ - kMargin; }

    void newPage()
    {
        // A refused page throws ExportError; otherwise the cursor returns to the top margin.
        if (!writer_.newPage())
            throw ExportError("the PDF writer refused a new page");
        y = kMargin;
    }
    void ensure(double blockHeight)
    {
        // Breaks only when the block would cross the bottom margin and the cursor has moved below
        // the top margin, so a block taller than a page is drawn at the top of a page instead of
        // pushing to page after page.
        if (y + blockHeight > bottom() && y > kMargin)
            newPage();
    }
    // Text at the cursor, its top at y; answers the lines drawn.
    int text(const QString &text, double points, bool bold, const QColor &colour, double lineStep)
    {
        // Each wrapped line checks for room on its own, so long text can continue on the next
        // page. The baseline sits at y plus the ascent, and every caller here passes a lineStep
        // equal to the point size.
        const QFont font = face(points, bold);
        const QStringList lines = wrap(text, font, contentWidth());
        painter_.setFont(font);
        painter_.setPen(colour);
        const QFontMetricsF metrics(font);
        for (const QString &line : lines) {
            ensure(lineStep);
            painter_.drawText(QPointF(kMargin, y + metrics.ascent()), line);
            y += lineStep;
        }
        return int(lines.size());
    }

    void table(const DocumentTable &table)
    {
        const int n = int(table.columns.size());
        // No columns means no table at all: no heading and no rows.
        if (n == 0)
            return;
        // The first column (the food) takes the room the five figure columns leave.
        QList<double> widths;
        // Figure columns get 78 points each, unless that would take more than 60% of the width.
        // With six columns on A4, 515.28 × 0.6 / 5 ≈ 61.8, so each figure column is about 61.8
        // wide and the food column gets about 206.1.
        const double figures = n > 1 ? std::min(78.0, contentWidth() * 0.6 / (n - 1)) : 0;
        widths << contentWidth() - figures * (n - 1);
        for (int c = 1; c < n; ++c)
            widths << figures;
        const QFont headFont = face(9, true);
        const QFont cellFont = face(9, false);
        // The body font's line height sets row heights, for the heading row as well.
        const double lineHeight = QFontMetricsF(cellFont).height();

        const auto cellLines = [&](const QStringList &cells, const QFont &font) {
            QList<QStringList> out;
            for (int c = 0; c < n; ++c)
                out << wrap(cells.value(c), font, widths.at(c) - 2 * kCellPadding);
            return out;
        };
        const auto rowHeight = [&](const QList<QStringList> &lines) {
            // A row is as tall as its tallest cell, with at least one line, plus padding above and
            // below. A cell wrapped to three lines gives 3 × lineHeight + 10.
            qsizetype most = 1;
            for (const QStringList &cell : lines)
                most = std::max(most, cell.size());
            return double(most) * lineHeight + 2 * kCellPadding;
        };
        const QList<QStringList> head = cellLines(table.columns, headFont);
        const double headHeight = rowHeight(head);
        const auto drawRow = [&](const QList<QStringList> &lines, const QFont &font, bool heading,
                                 double height) {
            if (heading) {
                painter_.fillRect(QRectF(kMargin, y, contentWidth(), height), QColor(0xF3, 0xF4, 0xF6));
            }
            painter_.setFont(font);
            painter_.setPen(QColor(0x1F, 0x29, 0x37));
            const QFontMetricsF metrics(font);
            double x = kMargin;
            // Lines past the page's end are not drawn: a row never runs past the margin.
            const int fits =
                int(std::floor((std::min(height, bottom() - y) - 2 * kCellPadding) / lineHeight));
            for (int c = 0; c < n; ++c) {
                const QStringList &cell = lines.at(c);
                for (int l = 0; l < std::min<qsizetype>(cell.size(), fits); ++l) {
                    const double top = y + kCellPadding + l * lineHeight;
                    const double textWidth = metrics.horizontalAdvance(cell.at(l));
                    const double left =
                        c == 0 ? x + kCellPadding : x + widths.at(c) - kCellPadding - textWidth;
                    painter_.drawText(QPointF(left, top + metrics.ascent()), cell.at(l));
                }
                x += widths.at(c);
            }
            painter_.setPen(QPen(QColor(0xE5, 0xE7, 0xEB), 0.5));
            // The rule and the new cursor are clamped to the bottom margin, so the cursor never
            // ends up below it.
            const double end = std::min(y + height, bottom());
            painter_.drawLine(QPointF(kMargin, end), QPointF(kMargin + contentWidth(), end));
            y = end;
        };

        // Room for the heading plus one single-line row is asked for first, so the heading does
        // not sit alone at the foot of a page.
        ensure(headHeight + lineHeight + 2 * kCellPadding);
        drawRow(head, headFont, true, headHeight);
        for (const QStringList &row : table.rows) {
            const QList<QStringList> lines = cellLines(row, cellFont);
            const double height = rowHeight(lines);
            // A row that would cross the bottom margin moves to a new page, where the heading row
            // is drawn again first.
            if (y + height > bottom()) {
                newPage();
                drawRow(head, headFont, true, headHeight); // the heading again on the new page
            }
            drawRow(lines, cellFont, false, height);
        }
    }

    // Vertical cursor in points from the page top. It is public so renderDocumentPdf can add its
    // own spacing between blocks.
    double y = kMargin;

private:
    QPdfWriter &writer_;
    QPainter &painter_;
    double width_ = 0;
    double height_ = 0;
};

} // namespace

QString shortestNumber(double value)
{
    // NaN and infinities become an empty string.
    if (!std::isfinite(value))
        return QString();
    // Fifteen digits read back as the figure shown; next to the largest double they round past
    // it and would read back as infinity, so such a number is written in full.
    const QString text = QString::number(value, 'g', 15);
    bool ok = false;
    const double back = text.toDouble(&ok);
    return ok && std::isfinite(back) ? text : QString::number(value, 'g', 17);
}

Document planDocument(const MealPlanModel &plan, const PlanExportContent &content)
{
    Document document;
    document.title = plan.name;
    document.subtitle = content.patientName;
    if (content.targetsLine)
        document.meta << *content.targetsLine;
    for (const PlanDayModel &day : plan.days) {
        for (qsizetype k = 0; k < day.meals.size(); ++k) {
            const PlanMealModel &meal = day.meals.at(k);
            DocumentSection section;
            if (k == 0)
                section.heading = content.localizeDay ? content.localizeDay(day.dayName) : day.dayName;
            section.subheading = meal.name;
            DocumentTable table;
            table.columns = content.columns;
            for (const PlanItemModel &item : meal.items)
                table.rows << QStringList { item.foodName,
                                            shortestNumber(item.quantity) + QLatin1Char(' ')
                                                + item.servingUnit.value_or(QStringLiteral("g")),
                                            shortestNumber(item.calories),
                                            shortestNumber(item.protein),
                                            shortestNumber(item.carbs),
                                            shortestNumber(item.fat) };
            section.table = table;
            document.sections << section;
        }
    }
    return document;
}

QString planFileName(const QString &planName, const QDate &utcDate)
{
    // Unlike safeFileName, only ASCII letters and digits are kept, and each run of anything else
    // becomes one dash. For example, "Plan Été" lowers to "plan été" and becomes "plan-t" after
    // the ends are trimmed.
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    QString stem = planName.trimmed().toLower();
    stem.replace(others, QStringLiteral("-"));
    while (stem.startsWith(QLatin1Char('-')))
        stem.remove(0, 1);
    while (stem.endsWith(QLatin1Char('-')))
        stem.chop(1);
    if (stem.isEmpty())
        stem = QStringLiteral("meal-plan");
    return stem + QLatin1Char('-') + utcDate.toString(Qt::ISODate) + QStringLiteral(".pdf");
}

QByteArray renderDocumentPdf(const Document &document)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The PDF goes into memory; the writer lives in an inner block, so it is destroyed before the
    // bytes are checked and returned.
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        writer.setTitle(document.title);
        writer.setCreator(QStringLiteral("Zorvane Menvo"));
        QPainter painter;
        if (!painter.begin(&writer))
            throw ExportError("the PDF could not be started");
        painter.setRenderHint(QPainter::Antialiasing);
        Drawer draw(writer, painter);
        draw.text(document.title, 22, true, QColor(0x11, 0x18, 0x27), 22);
        // Each top block is followed by 6 points of space.
        draw.y += 6;
        if (document.subtitle) {
            draw.text(*document.subtitle, 12, false, QColor(0x6B, 0x72, 0x80), 12);
            draw.y += 6;
        }
        for (const QString &line : document.meta) {
            draw.text(line, 10, false, QColor(0x6B, 0x72, 0x80), 10);
            draw.y += 6;
        }
        for (const DocumentSection &section : document.sections) {
            // Each section starts 14 points below the previous block.
            draw.y += 14;
            if (section.heading) {
                // Asks for a little more room than the heading's own line, so the heading does not
                // start in the last few points of a page.
                draw.ensure(20);
                draw.text(*section.heading, 14, true, QColor(0x1F, 0x29, 0x37), 14);
                draw.y += 6;
            }
            if (section.subheading) {
                draw.ensure(17);
                draw.text(*section.subheading, 11, true, QColor(0x6B, 0x72, 0x80), 11);
                draw.y += 6;
            }
            if (section.paragraph) {
                draw.text(*section.paragraph, 10, false, QColor(0x1F, 0x29, 0x37), 10);
                draw.y += 6;
            }
            if (section.table) {
                draw.table(*section.table);
                // After a table, the net gap before the next section is 10 points.
                draw.y += 10 - 14; // the next section adds its own 14
            }
        }
        if (!painter.end())
            throw ExportError("the PDF could not be finished");
    }
    // An empty buffer after a successful end is still treated as a failure.
    if (bytes.isEmpty())
        throw ExportError("the PDF came out empty");
    return bytes;
}

} // namespace menvo::exports
