#pragma once

// A small layout kit for painting report pages: a cursor running down the page, the page header,
// wrapped plain and rich text, result tables and info boxes. Sizes are logical px (1/96 inch): the
// caller scales the painter so that one unit is one px on paper.

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>

class QPainter;

namespace menvo::exports::layout {

namespace colour {
inline constexpr QRgb kAccent = 0xFF10B981;
inline constexpr QRgb kTitle = 0xFF065F46;
inline constexpr QRgb kText = 0xFF111827;
inline constexpr QRgb kMuted = 0xFF6B7280;
inline constexpr QRgb kRule = 0xFFE5E7EB;
inline constexpr QRgb kSection = 0xFFECFDF5;
inline constexpr QRgb kUp = 0xFF16A34A;
inline constexpr QRgb kDown = 0xFFBE3834;
inline constexpr QRgb kEmphasis = 0xFFA8322F;
} // namespace colour

// The report's text face, and the face of table figures (all digits of one width, so the decimal
// points of a right-aligned column line up).
QFont textFont(int px, bool bold = false);
QFont figureFont(int px, bool bold = false);

// Plain text (never read as markup) wrapped to the box's width from its top; answers the height.
double drawText(QPainter &painter, const QRectF &box, const QString &text, const QFont &font,
                const QColor &colour, Qt::Alignment align = Qt::AlignLeft);
double textHeight(const QString &text, const QFont &font, double width);
// Rich text (catalogue markup, or HTML with every user value escaped) wrapped to `width`.
double drawRich(QPainter &painter, const QPointF &topLeft, double width, const QString &html,
                const QFont &font, const QColor &colour, Qt::Alignment align = Qt::AlignLeft);

// The page being painted and the running position down it.
struct Canvas
{
    QPainter &painter;
    double width;
    double height;
    double y = 0;
};

// Title, meta lines (rich, left) and plain lines (right), then the 2 px accent rule.
void pageHeader(Canvas &canvas, const QString &title, const QStringList &metaHtml,
                const QStringList &rightLines = {});

struct Column
{
    double width;
    bool figures = true; // right-aligned figures; otherwise left-aligned text
};

struct Cell
{
    Cell() = default;
    Cell(QString text) : text(std::move(text)) { } // NOLINT: a bare text is a plain cell
    Cell(QString text, const QColor &colour, bool bold = false)
        : text(std::move(text)), colour(colour), bold(bold)
    { }

    QString text;
    QColor colour = QColor::fromRgb(colour::kText);
    bool bold = false;
    std::optional<QColor> dot; // a colour dot before the text
};

// A table drawn row by row at the canvas cursor.
class Table
{
public:
    Table(Canvas &canvas, QList<Column> columns, double x = 0, int fontPx = 11);

    void header(const QStringList &titles);
    void section(const QString &title);
    void row(const QList<Cell> &cells);
    double width() const;

private:
    Canvas &canvas_;
    QList<Column> columns_;
    double x_;
    int fontPx_;
    double rowHeight_;
};

// The 3 px accent border on the left of an info box spanning top…bottom at x.
void infoBoxBorder(QPainter &painter, double x, double top, double bottom);
inline constexpr double kBoxPadding = 14;

} // namespace menvo::exports::layout
