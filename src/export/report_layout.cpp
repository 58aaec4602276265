/*
 * Draws report pages with QPainter on a Canvas whose y field is a downward cursor. pageHeader and
 * the Table methods start drawing at canvas.y and move it past what they drew, so successive calls
 * stack in call order. Fonts come from face with hinting and shaping turned off. textHeight
 * measures word-wrapped text; drawText draws into a box of that measured height, and drawRich lays
 * out HTML through QTextDocument, both returning the height used. pageHeader draws the title, meta
 * lines and right-aligned lines over an accent rule, and Table draws heading rows, section bands
 * and fixed-height rows across its columns from x.
 */
#include "export/report_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextDocument>

namespace menvo::exports::layout {

namespace {

QFont face(const QString &family, int px, bool bold)
{
    QFont font(family);
    font.setPixelSize(px);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    // Unhinted metrics: the layout is measured once and printed at any resolution.
    font.setHintingPreference(QFont::PreferNoHinting);
    // Inter's contextual alternates (dashes and brackets between figures or capitals) are glyphs
    // outside its character map: a PDF reader could not turn them back into text.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// Thickness of the accent rule under the page header, and the horizontal cell padding, which is
// split half on each side of a cell.
constexpr double kHeaderRule = 2;
constexpr double kCellPadding = 8;

} // namespace

QFont textFont(int px, bool bold)
{
    return face(QStringLiteral("Inter"), px, bold);
}

QFont figureFont(int px, bool bold)
{
    // Qt 6.4 cannot switch on Inter's tabular figures, so figures use a face whose digits are
    // tabular by default.
    return face(QStringLiteral("DejaVu Sans"), px, bold);
}

double textHeight(const QString &text, const QFont &font, double width)
{
    // Empty text measures 0, so it adds no space to the callers' running heights.
    if (text.isEmpty())
        return 0;
    const QFontMetricsF metrics(font);
    // The 1e6 height makes the box effectively unbounded, so only the width limits the wrapping.
    return metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text).height();
}

double drawText(QPainter &painter, const QRectF &box, const QString &text, const QFont &font,
                const QColor &colour, Qt::Alignment align)
{
    // The height of the box passed in is ignored and replaced by the measured height, so callers
    // can pass 0 and advance by the returned value.
    const double height = textHeight(text, font, box.width());
    if (height <= 0)
        return 0;
    // save and restore keep the font and pen set here from reaching later drawing.
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRectF(box.left(), box.top(), box.width(), height),
                     int(align | Qt::AlignTop) | Qt::TextWordWrap, text);
    painter.restore();
    return height;
}

double drawRich(QPainter &painter, const QPointF &topLeft, double width, const QString &html,
                const QFont &font, const QColor &colour, Qt::Alignment align)
{
    QTextDocument document;
    // A zero margin makes the text start exactly at topLeft, so the returned height is the text's
    // own height.
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    document.setDefaultTextOption(QTextOption(align));
    document.setTextWidth(width);
    document.setHtml(html);
    QAbstractTextDocumentLayout::PaintContext context;
    // The palette's text colour is the default for HTML that sets no colour of its own.
    context.palette.setColor(QPalette::Text, colour);
    painter.save();
    painter.translate(topLeft);
    document.documentLayout()->draw(&painter, context);
    painter.restore();
    return document.size().height();
}

void pageHeader(Canvas &canvas, const QString &title, const QStringList &metaHtml,
                const QStringList &rightLines)
{
    QPainter &painter = canvas.painter;
    const QFont metaFont = textFont(12);
    const QColor muted = QColor::fromRgb(colour::kMuted);

    // The right column is as wide as its widest line, capped at 40% of the canvas, plus a 24-unit
    // gap. On a 515-wide canvas a 300-wide line is capped to 206, leaving 285 for the left column.
    double rightWidth = 0;
    for (const QString &line : rightLines)
        rightWidth = std::max(rightWidth, QFontMetricsF(metaFont).horizontalAdvance(line));
    rightWidth = std::min(rightWidth, canvas.width * 0.4);
    const double leftWidth = canvas.width - (rightWidth > 0 ? rightWidth + 24 : 0);

    const double top = canvas.y;
    // left and right track the bottoms of the two columns separately; left starts below the title,
    // with 6 units added after it.
    double left = top
        + drawText(painter, QRectF(0, top, leftWidth, 0), title, textFont(22, true),
                   QColor::fromRgb(colour::kTitle));
    left += 6;
    for (const QString &line : metaHtml)
        left += drawRich(painter, QPointF(0, left), leftWidth, line, metaFont, muted) + 2;

    double right = top + 4;
    for (const QString &line : rightLines)
        right += drawText(painter, QRectF(canvas.width - rightWidth, right, rightWidth, 0), line, metaFont,
                          muted, Qt::AlignRight)
            + 2;

    // The rule sits 10 below the taller of the two columns, and the cursor then moves past the
    // rule and an 18-unit gap.
    const double bottom = std::max(left, right) + 10;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(colour::kAccent));
    painter.drawRect(QRectF(0, bottom, canvas.width, kHeaderRule));
    painter.restore();
    canvas.y = bottom + kHeaderRule + 18;
}

// Body rows are 1.9 times the font size: a 10 px font gives 19-unit rows.
Table::Table(Canvas &canvas, QList<Column> columns, double x, int fontPx)
    : canvas_(canvas), columns_(std::move(columns)), x_(x), fontPx_(fontPx), rowHeight_(fontPx * 1.9)
{ }

double Table::width() const
{
    double total = 0;
    for (const Column &column : columns_)
        total += column.width;
    return total;
}

void Table::header(const QStringList &titles)
{
    QPainter &painter = canvas_.painter;
    const QFont font = textFont(fontPx_, true);
    double height = rowHeight_;
    // The heading row is as tall as its tallest wrapped title plus 10, but never shorter than a
    // body row.
    for (qsizetype i = 0; i < titles.size() && i < columns_.size(); ++i)
        height = std::max(height, textHeight(titles[i], font, columns_[i].width - kCellPadding) + 10);

    double x = x_;
    for (qsizetype i = 0; i < columns_.size(); ++i) {
        const Column &column = columns_[i];
        const QString title = titles.value(i);
        const double textH = textHeight(title, font, column.width - kCellPadding);
        const double left = column.figures ? x : x + kCellPadding / 2;
        // Titles are bottom-aligned so that each one ends 5 units above the rule. Figure columns
        // align right and keep padding only on their right side.
        drawText(painter, QRectF(left, canvas_.y + height - textH - 5, column.width - kCellPadding / 2, 0),
                 title, font, QColor::fromRgb(colour::kMuted),
                 column.figures ? Qt::AlignRight : Qt::AlignLeft);
        x += column.width;
    }
    painter.save();
    painter.setPen(QPen(QColor::fromRgb(colour::kText), 1));
    painter.drawLine(QPointF(x_, canvas_.y + height), QPointF(x_ + width(), canvas_.y + height));
    painter.restore();
    canvas_.y += height;
}

void Table::section(const QString &title)
{
    QPainter &painter = canvas_.painter;
    // The band spans the whole table width at one row's height, with its title vertically centred.
    const QRectF band(x_, canvas_.y, width(), rowHeight_);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(colour::kSection));
    painter.drawRect(band);
    painter.setFont(textFont(fontPx_, true));
    painter.setPen(QColor::fromRgb(colour::kTitle));
    painter.drawText(band.adjusted(kCellPadding / 2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.restore();
    canvas_.y += rowHeight_;
}

void Table::row(const QList<Cell> &cells)
{
    QPainter &painter = canvas_.painter;
    painter.save();
    double x = x_;
    for (qsizetype i = 0; i < columns_.size(); ++i) {
        const Column &column = columns_[i];
        // Missing trailing cells come from value(i) as default Cells. Each cell is drawn on one
        // line, vertically centred in a box one row high.
        const Cell cell = cells.value(i);
        QRectF box(x + kCellPadding / 2, canvas_.y, column.width - kCellPadding, rowHeight_);
        if (column.figures)
            box = QRectF(x, canvas_.y, column.width - kCellPadding / 2, rowHeight_);
        // The dot is 0.8 times the font size and the text moves right past it: a 10 px font gives
        // an 8-unit dot and a 14-unit shift.
        if (cell.dot) {
            const double d = fontPx_ * 0.8;
            painter.setPen(Qt::NoPen);
            painter.setBrush(*cell.dot);
            painter.drawEllipse(QRectF(box.left(), box.center().y() - d / 2, d, d));
            box.setLeft(box.left() + d + 6);
        }
        // Figure columns use figureFont so that digits line up under one another.
        painter.setFont(column.figures ? figureFont(fontPx_, cell.bold) : textFont(fontPx_, cell.bold));
        painter.setPen(cell.colour);
        painter.drawText(box, int(column.figures ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                         cell.text);
        x += column.width;
    }
    // A thin rule closes each row across the full table width.
    painter.setPen(QPen(QColor::fromRgb(colour::kRule), 0.75));
    painter.drawLine(QPointF(x_, canvas_.y + rowHeight_), QPointF(x_ + width(), canvas_.y + rowHeight_));
    painter.restore();
    canvas_.y += rowHeight_;
}

void infoBoxBorder(QPainter &painter, double x, double top, double bottom)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(colour::kAccent));
    painter.drawRect(QRectF(x, top, 3, bottom - top));
    painter.restore();
}

} // namespace menvo::exports::layout
