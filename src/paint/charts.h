#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

class QPainter;
class QPainterPath;

// Charts drawn with plain QPainter calls, so the same code paints a widget on screen and a page
// of a QPdfWriter as vectors. Painters take the painter and geometry only: every size is in
// logical px of the painter's coordinate system, so a caller printing at another resolution
// scales the painter and pens and fonts follow the transform. Painters save and restore the
// painter's state.
namespace menvo::paint {

struct ChartColors
{
    QColor text, muted, grid, accent, background;

    // Fixed light colours, for paper (the light theme's).
    static ChartColors light();
};

// The WCAG 2.1 contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);
// White or near-black, whichever reads better on `background` (text on a coloured marker).
QColor readableInk(const QColor &background);

// --- Weight trend: one rounded bar per point, its value above and its label under the baseline.

struct TrendBar
{
    QString label;
    double value = 0;
    QString valueText;
};

inline constexpr double kTrendBarPitch = 56; // horizontal space of one bar
inline constexpr double kTrendBarWidth = 28;
inline constexpr double kTrendMinWidth = 240;
inline constexpr double kTrendHeight = 154;
inline constexpr double kTrendBaseline = 136; // from the top of the drawing
inline constexpr double kTrendMaxBarHeight = 120;
inline constexpr double kTrendMinBarHeight = 4;

// A bar's height from zero: value / max of 120 px, at least 4 px.
double trendBarHeight(double value, double max);
// The drawing's size for that many bars.
QSizeF weightTrendSize(int bars);
inline constexpr double kTrendMaxBarPitch = 140;
inline constexpr double kTrendMaxBarWidth = 44;

// Draws the chart with its top-left corner at origin, `width` wide (at least weightTrendSize's
// width): the bars spread over the width, up to kTrendMaxBarPitch apart, and centred.
void paintWeightTrend(QPainter &painter, const QPointF &origin, const QList<TrendBar> &bars,
                      const ChartColors &colors, double width = 0);

// --- Z-score bar: a track with a zero line at its centre and a marker at the score.

inline constexpr double kZTrackHeight = 18;
inline constexpr double kZMarkerWidth = 36;

// The marker's centre as a fraction of the track's width: z clamped to −4…4, mapped to 0…1.
double zMarkerFraction(double z);
// Draws the track in `track` (its height should be kZTrackHeight) and the marker in `colour`
// showing `text`. The label column beside the track is the caller's; at the ends of the scale the
// marker reaches half its width (18 px) past the track, so leave that room on both sides.
void paintZScoreBar(QPainter &painter, const QRectF &track, double z, const QColor &colour,
                    const QString &text, const ChartColors &colors);

// --- Kerr ring: a donut whose arcs follow the present values in order, clockwise from the top.

inline constexpr double kKerrRingSize = 200;

// A fill drawn over a segment's colour, so the segments stay apart when printed in grey.
enum class RingPattern
{
    Solid,
    Diagonal,
    Cross,
    Dots,
    Horizontal
};

struct RingSegment
{
    std::optional<double> value;
    QColor colour;
    RingPattern pattern = RingPattern::Solid;
};

// Fills `shape` with `colour` and the pattern over it (a legend's swatch, a segment).
void fillPatterned(QPainter &painter, const QPainterPath &shape, const QColor &colour, RingPattern pattern);

// Draws the ring inside `square` (its largest centred square). Absent, non-finite and non-positive
// values take no arc; without any value only the empty track is drawn.
void paintKerrRing(QPainter &painter, const QRectF &square, const QList<RingSegment> &segments,
                   const ChartColors &colors);

// --- Heath-Carter somatochart on a 100 × 100 unit square.

inline constexpr double kSomatochartMaxSize = 380;

// The point of the chart coordinates in units (x right, y down); none when a coordinate is missing,
// so a session without a somatotype plots nothing.
std::optional<QPointF> somatochartPoint(std::optional<double> x, std::optional<double> y);
// The words at the chart's three corners.
struct SomatochartWords
{
    QString endo, ecto, meso;
};
// The corner words from the catalogue in `language`; the interface's language when it is empty.
SomatochartWords somatochartWords(const QString &language = {});
// Draws the triangle, the centre and base lines, the axis words and `point` (units) when given,
// with the unit square scaled into the largest centred square of `square`.
void paintSomatochart(QPainter &painter, const QRectF &square, std::optional<QPointF> point,
                      const ChartColors &colors, const SomatochartWords &words = somatochartWords());

} // namespace menvo::paint
