#include "paint/charts.h"

#include "i18n/translator.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace menvo::paint {

namespace {

// Pens and fonts are sized in the painter's own coordinates: non-cosmetic pens and pixel-sized
// fonts both follow a caller's scale, which is how a PDF page at 1200 dpi gets the same drawing.
QPen strokePen(const QColor &colour, double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(colour, width, style, Qt::FlatCap, Qt::MiterJoin);
    pen.setCosmetic(false);
    return pen;
}

QFont pixelFont(const QPainter &painter, double pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = painter.font();
    // Pixel sizes are whole numbers; below a few pixels the rounding would show, so tiny text is
    // drawn at a larger size under a scale instead (see drawScaledText).
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    font.setWeight(weight);
    return font;
}

// Draws `text` centred horizontally on x with its baseline at y, at any (also fractional or tiny)
// pixel size: the text is set at 100 px and scaled down, so small chart words keep their
// proportions exactly on every device.
// A halo colour outlines the glyphs first so the words stay legible where they cross lines; the
// words themselves are still drawn as text.
void drawScaledText(QPainter &painter, const QPointF &at, const QString &text, double pixels,
                    Qt::Alignment horizontal, QFont::Weight weight = QFont::Normal, const QColor &halo = {})
{
    constexpr double reference = 100;
    painter.save();
    painter.setFont(pixelFont(painter, reference, weight));
    const QFontMetricsF metrics(painter.font(), painter.device());
    const double width = metrics.horizontalAdvance(text);
    double left = 0;
    if (horizontal & Qt::AlignHCenter)
        left = -width / 2;
    else if (horizontal & Qt::AlignRight)
        left = -width;
    painter.translate(at);
    painter.scale(pixels / reference, pixels / reference);
    if (halo.isValid()) {
        QPainterPath outline;
        outline.addText(QPointF(left, 0), painter.font(), text);
        QPen haloPen(halo, 0.22 * reference, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        haloPen.setCosmetic(false);
        painter.strokePath(outline, haloPen);
    }
    painter.drawText(QPointF(left, 0), text);
    painter.restore();
}

// The top corners rounded, the base square so the bar stands on the baseline.
QPainterPath barPath(const QRectF &rect, double radius)
{
    const double r = std::min({ radius, rect.width() / 2, rect.height() });
    QPainterPath path;
    path.moveTo(rect.bottomLeft());
    path.lineTo(rect.left(), rect.top() + r);
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * r, 2 * r), 180, -90);
    path.lineTo(rect.right() - r, rect.top());
    path.arcTo(QRectF(rect.right() - 2 * r, rect.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(rect.bottomRight());
    path.closeSubpath();
    return path;
}

QRectF centredSquare(const QRectF &rect)
{
    const double side = std::min(rect.width(), rect.height());
    return QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
}

// An arc of a ring between two radii; angles in Qt's convention (degrees, counter-clockwise from
// three o'clock).
QPainterPath ringArc(const QPointF &centre, double outer, double inner, double startDeg, double sweepDeg)
{
    const QRectF outerRect(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
    const QRectF innerRect(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner);
    QPainterPath path;
    path.arcMoveTo(outerRect, startDeg);
    path.arcTo(outerRect, startDeg, sweepDeg);
    path.arcTo(innerRect, startDeg + sweepDeg, -sweepDeg);
    path.closeSubpath();
    return path;
}

} // namespace

ChartColors ChartColors::light()
{
    return { QColor(0x0f, 0x17, 0x2a), QColor(0x64, 0x74, 0x8b), QColor(0xe2, 0xe8, 0xf0),
             QColor(0x05, 0x96, 0x69), QColor(0xff, 0xff, 0xff) };
}

// --- Weight trend

namespace {

double relativeLuminance(const QColor &c)
{
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableInk(const QColor &background)
{
    const QColor white(Qt::white);
    const QColor dark = QColor::fromRgb(0xFF111827);
    return contrastRatio(white, background) >= contrastRatio(dark, background) ? white : dark;
}

double trendBarHeight(double value, double max)
{
    // Bars start at zero: a bar twice as tall is twice the weight, so a change of 0.6 kg looks like
    // one (the value above each bar tells the detail).
    const double fraction = max > 0 ? std::clamp(value / max, 0.0, 1.0) : 0.0;
    return std::max(fraction * kTrendMaxBarHeight, kTrendMinBarHeight);
}

QSizeF weightTrendSize(int bars)
{
    return { std::max(kTrendMinWidth, kTrendBarPitch * std::max(bars, 0)), kTrendHeight };
}

void paintWeightTrend(QPainter &painter, const QPointF &origin, const QList<TrendBar> &bars,
                      const ChartColors &colors, double width)
{
    const QSizeF size(std::max(width, weightTrendSize(int(bars.size())).width()), kTrendHeight);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);

    painter.setPen(strokePen(colors.grid, 1));
    painter.drawLine(QPointF(0, kTrendBaseline + 0.5), QPointF(size.width(), kTrendBaseline + 0.5));

    if (!bars.isEmpty()) {
        const double max =
            std::max_element(bars.cbegin(), bars.cend(), [](const TrendBar &a, const TrendBar &b) {
                return a.value < b.value;
            })->value;
        // The bars share the width (up to a pitch that still reads as one series), widen a little
        // with it, and sit in the middle.
        const double n = double(bars.size());
        const double pitch = std::clamp(size.width() / n, kTrendBarPitch, kTrendMaxBarPitch);
        const double barWidth = std::clamp(pitch * 0.4, kTrendBarWidth, kTrendMaxBarWidth);
        const double left = (size.width() - pitch * n) / 2;

        for (qsizetype i = 0; i < bars.size(); ++i) {
            const TrendBar &bar = bars.at(i);
            const double centre = left + pitch * (double(i) + 0.5);
            const double height = trendBarHeight(bar.value, max);
            const QRectF rect(centre - barWidth / 2, kTrendBaseline - height, barWidth, height);

            // The newest bar in full colour, the earlier ones softer, so the latest reading stands out.
            QColor fill = colors.accent;
            if (i + 1 < bars.size())
                fill.setAlphaF(0.55f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawPath(barPath(rect, 4));

            painter.setPen(colors.text);
            drawScaledText(painter, QPointF(centre, rect.top() - 5), bar.valueText, 11, Qt::AlignHCenter,
                           QFont::DemiBold);
            painter.setPen(colors.muted);
            drawScaledText(painter, QPointF(centre, kTrendBaseline + 13), bar.label, 11, Qt::AlignHCenter);
        }
    }
    painter.restore();
}

// --- Z-score bar

double zMarkerFraction(double z)
{
    if (std::isnan(z))
        return 0.5;
    return (std::clamp(z, -4.0, 4.0) + 4) / 8;
}

void paintZScoreBar(QPainter &painter, const QRectF &track, double z, const QColor &colour,
                    const QString &text, const ChartColors &colors)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    const double radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    QColor trackFill = colors.grid;
    trackFill.setAlphaF(0.6f);
    painter.setBrush(trackFill);
    painter.drawRoundedRect(track, radius, radius);

    painter.setPen(strokePen(colors.muted, 1));
    const double zeroX = track.center().x();
    painter.drawLine(QPointF(zeroX, track.top()), QPointF(zeroX, track.bottom()));

    const double centre = track.left() + zMarkerFraction(z) * track.width();
    const QRectF marker(centre - kZMarkerWidth / 2, track.top(), kZMarkerWidth, track.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(marker, radius, radius);

    painter.setPen(readableInk(colour));
    const double pixels = std::min(10.0, track.height() * 0.58);
    drawScaledText(painter, QPointF(centre, marker.center().y() + pixels * 0.36), text, pixels,
                   Qt::AlignHCenter, QFont::DemiBold);
    painter.restore();
}

// --- Kerr ring

void fillPatterned(QPainter &painter, const QPainterPath &shape, const QColor &colour, RingPattern pattern)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(shape);
    if (pattern != RingPattern::Solid) {
        // Lines and dots in logical px (not a device pattern brush, whose cell would shrink with
        // the printer's resolution), in the colour's readable ink, half transparent.
        QColor ink = readableInk(colour);
        ink.setAlphaF(0.55f);
        painter.setClipPath(shape, Qt::IntersectClip);
        const QRectF area = shape.boundingRect();
        constexpr double step = 5;
        painter.setPen(strokePen(ink, 1.1));
        painter.setBrush(ink);
        if (pattern == RingPattern::Diagonal || pattern == RingPattern::Cross) {
            const double span = area.width() + area.height();
            for (double d = -area.height(); d < span; d += step)
                painter.drawLine(QPointF(area.left() + d, area.bottom()),
                                 QPointF(area.left() + d + area.height(), area.top()));
            if (pattern == RingPattern::Cross)
                for (double d = -area.height(); d < span; d += step)
                    painter.drawLine(QPointF(area.left() + d, area.top()),
                                     QPointF(area.left() + d + area.height(), area.bottom()));
        } else if (pattern == RingPattern::Horizontal) {
            for (double y = area.top() + step / 2; y < area.bottom(); y += step)
                painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        } else {
            painter.setPen(Qt::NoPen);
            for (double y = area.top() + step / 2; y < area.bottom(); y += step)
                for (double x = area.left() + step / 2; x < area.right(); x += step)
                    painter.drawEllipse(QPointF(x, y), 1.1, 1.1);
        }
    }
    painter.restore();
}

void paintKerrRing(QPainter &painter, const QRectF &square, const QList<RingSegment> &segments,
                   const ChartColors &colors)
{
    const QRectF box = centredSquare(square);
    const QPointF centre = box.center();
    const double outer = box.width() / 2;
    const double inner = outer * 0.62;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.grid);
    painter.drawPath(ringArc(centre, outer, inner, 90, -360));

    const auto counts = [](const RingSegment &s) {
        return s.value && std::isfinite(*s.value) && *s.value > 0;
    };
    double total = 0;
    for (const RingSegment &s : segments) {
        if (counts(s))
            total += *s.value;
    }
    if (total > 0) {
        // Clockwise from twelve o'clock, each arc from its running start to its running end.
        double running = 0;
        for (const RingSegment &s : segments) {
            if (!counts(s))
                continue;
            const double start = running / total;
            running += *s.value;
            const double end = running / total;
            fillPatterned(painter, ringArc(centre, outer, inner, 90 - start * 360, -(end - start) * 360),
                          s.colour, s.pattern);
        }
    }
    painter.restore();
}

// --- Somatochart

std::optional<QPointF> somatochartPoint(std::optional<double> x, std::optional<double> y)
{
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
        return std::nullopt;
    return QPointF((*x + 8) / 16 * 100, 100 - (*y + 10) / 22 * 100);
}

SomatochartWords somatochartWords(const QString &language)
{
    const auto word = [&language](const char *key) {
        const QString path = QStringLiteral("anthropometry.report.soma.") + QLatin1String(key);
        return language.isEmpty() ? i18n::tr(path) : i18n::trIn(language, path);
    };
    return { word("axisEndo"), word("axisEcto"), word("axisMeso") };
}

void paintSomatochart(QPainter &painter, const QRectF &square, std::optional<QPointF> point,
                      const ChartColors &colors, const SomatochartWords &axisWords)
{
    const QRectF box = centredSquare(square);
    const double unit = box.width() / 100;
    const auto at = [&](double x, double y) { return QPointF(box.left() + x * unit, box.top() + y * unit); };
    const double line = std::max(0.2, 0.35 * unit);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath triangle;
    triangle.moveTo(at(0, 100));
    triangle.lineTo(at(100, 100));
    triangle.lineTo(at(50, 0));
    triangle.closeSubpath();
    painter.setPen(Qt::NoPen);
    QColor tint = colors.accent;
    tint.setAlphaF(0.06f);
    painter.setBrush(tint);
    painter.drawPath(triangle);

    painter.setBrush(Qt::NoBrush);
    QPen dashed = strokePen(colors.muted, line, Qt::CustomDashLine);
    dashed.setDashPattern({ 4, 3 });
    painter.setPen(dashed);
    painter.drawLine(at(50, 0), at(50, 100));

    painter.setPen(strokePen(colors.muted, line * 1.5));
    painter.drawPath(triangle);
    painter.setPen(strokePen(colors.text, line * 1.5));
    painter.drawLine(at(0, 100), at(100, 100));

    painter.setPen(colors.muted);
    const double words = 3.6 * unit;
    // The corner words sit clear of the edges: endo and ecto inside their base corners, where the
    // sides have moved away, meso beside the apex, outside the triangle.
    drawScaledText(painter, at(12, 97.5), axisWords.endo, words, Qt::AlignLeft, QFont::DemiBold,
                   colors.background);
    drawScaledText(painter, at(88, 97.5), axisWords.ecto, words, Qt::AlignRight, QFont::DemiBold,
                   colors.background);
    drawScaledText(painter, at(56, 8), axisWords.meso, words, Qt::AlignLeft, QFont::DemiBold,
                   colors.background);

    if (point) {
        const double radius = 2 * unit;
        painter.setPen(strokePen(colors.background, std::max(0.2, 0.6 * unit)));
        painter.setBrush(colors.accent);
        painter.drawEllipse(at(point->x(), point->y()), radius, radius);
    }
    painter.restore();
}

// --- WeightTrendChart

} // namespace menvo::paint
