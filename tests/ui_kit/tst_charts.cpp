/*
 * Exercises the chart helpers and painters: the numeric mappings for trend bar heights and sizes,
 * somatochart points and z-score markers are checked against worked values. The Kerr ring and
 * weight trend are painted into transparent images and sampled pixel by pixel, to check where each
 * colour and gap falls. pdfOf renders a painting into an in-memory PDF, which lets the last test
 * confirm the charts write fonts and vector paths rather than embedded images.
 */
#include "ui/kit/charts.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSet>
#include <QTest>
#include <cmath>
#include <functional>
#include <numbers>

using namespace menvo::paint;
using namespace menvo::ui::charts;

using OptionalDouble = std::optional<double>;
using OptionalPoint = std::optional<QPointF>;
// Registering the optional types lets them serve as QTest data columns.
Q_DECLARE_METATYPE(OptionalDouble)
Q_DECLARE_METATYPE(OptionalPoint)

namespace {

// Segment colours. The ring test compares pixels by name(), which is #rrggbb, so alpha plays no
// part.
const QColor kRed(0xef, 0x44, 0x44);
const QColor kAmber(0xf5, 0x9e, 0x0b);
const QColor kViolet(0x8b, 0x5c, 0xf6);
const QColor kSlate(0x64, 0x74, 0x8b);

// The writer and painter live in an inner scope so the page is finished and flushed into the
// buffer before its bytes are returned.
QByteArray pdfOf(const std::function<void(QPainter &)> &paint)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(1200);
        QPainter painter(&writer);
        // Callers lay pages out in logical px at 96 per inch and scale to the device.
        painter.scale(1200.0 / 96, 1200.0 / 96);
        paint(painter);
    }
    return buffer.data();
}

} // namespace

class TstCharts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Heights grow from zero in proportion to value over max, with max at 120 px: 60/80 gives 90.
    // A value of 1 against 80 would be 1.5 px and is raised to the 4 px floor.
    void barHeight_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("expected");
        // From zero: heights are in proportion to the weights, whatever the spread.
        QTest::newRow("the highest at full height") << 80.0 << 80.0 << 120.0;
        QTest::newRow("three quarters of the highest") << 60.0 << 80.0 << 90.0;
        QTest::newRow("a 0.6 kg change stays under 1%") << 77.4 << 78.0 << 120.0 * 77.4 / 78.0;
        QTest::newRow("a sliver keeps 4 px") << 1.0 << 80.0 << 4.0;
    }
    void barHeight()
    {
        QFETCH(double, value);
        QFETCH(double, max);
        QFETCH(double, expected);
        QCOMPARE(trendBarHeight(value, max), expected);
    }

    // Width stays 240 up to 4 bars, then grows by 56 per bar: 5 gives 280 and 10 gives 560. Height
    // is always 154, and the widget's sizeHint must agree with weightTrendSize.
    void trendSize_data()
    {
        QTest::addColumn<int>("bars");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("1") << 1 << QSize(240, 154);
        QTest::newRow("4") << 4 << QSize(240, 154);
        QTest::newRow("5") << 5 << QSize(280, 154);
        QTest::newRow("10") << 10 << QSize(560, 154);
    }
    void trendSize()
    {
        QFETCH(int, bars);
        QFETCH(QSize, expected);
        QCOMPARE(weightTrendSize(bars), QSizeF(expected));

        WeightTrendChart chart;
        QList<TrendBar> series;
        for (int i = 0; i < bars; ++i)
            series.append({ QStringLiteral("%1/3").arg(i + 1), 70.0 + i, QString::number(70.0 + i) });
        chart.setBars(series);
        QCOMPARE(chart.sizeHint(), expected);
    }

    // x runs from -8 at 0 to 0 at 50, so 4 maps to 75. y runs from -10 at 100 to 12 at 0, so 1
    // maps to 100 - 11/22 * 100 = 50. A missing coordinate yields no point.
    void somatochart_data()
    {
        QTest::addColumn<OptionalDouble>("x");
        QTest::addColumn<OptionalDouble>("y");
        QTest::addColumn<OptionalPoint>("expected");
        QTest::newRow("origin") << OptionalDouble(0.0) << OptionalDouble(0.0)
                                << OptionalPoint(QPointF(50, 100 - 10.0 / 22 * 100));
        QTest::newRow("bottom left corner")
            << OptionalDouble(-8.0) << OptionalDouble(-10.0) << OptionalPoint(QPointF(0, 100));
        QTest::newRow("apex") << OptionalDouble(0.0) << OptionalDouble(12.0) << OptionalPoint(QPointF(50, 0));
        QTest::newRow("ecto side") << OptionalDouble(4.0) << OptionalDouble(1.0)
                                   << OptionalPoint(QPointF(75, 50));
        QTest::newRow("no x") << OptionalDouble() << OptionalDouble(1.0) << OptionalPoint();
        QTest::newRow("no y") << OptionalDouble(1.0) << OptionalDouble() << OptionalPoint();
        QTest::newRow("neither") << OptionalDouble() << OptionalDouble() << OptionalPoint();
    }
    void somatochart()
    {
        QFETCH(OptionalDouble, x);
        QFETCH(OptionalDouble, y);
        QFETCH(OptionalPoint, expected);
        const OptionalPoint point = somatochartPoint(x, y);
        QCOMPARE(point.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(point->x(), expected->x());
            QCOMPARE(point->y(), expected->y());
        }
    }

    // The fraction is (z + 4) / 8 clamped to [0, 1]: -1 gives 3/8 = 0.375.
    void zMarker_data()
    {
        QTest::addColumn<double>("z");
        QTest::addColumn<double>("expected");
        QTest::newRow("zero in the middle") << 0.0 << 0.5;
        QTest::newRow("+2") << 2.0 << 0.75;
        QTest::newRow("-1") << -1.0 << 0.375;
        QTest::newRow("+4 at the end") << 4.0 << 1.0;
        QTest::newRow("beyond +4 clamps") << 6.3 << 1.0;
        QTest::newRow("beyond -4 clamps") << -9.0 << 0.0;
    }
    void zMarker()
    {
        QFETCH(double, z);
        QFETCH(double, expected);
        QCOMPARE(zMarkerFraction(z), expected);
    }

    // Samples the middle of the ring's band at the middle of each quarter, clockwise from the top
    // right, drawn at two scales so the drawing follows the painter's transform.
    void ringQuadrants_data()
    {
        QTest::addColumn<QList<RingSegment>>("segments");
        QTest::addColumn<QList<QColor>>("quarters");
        QTest::addColumn<double>("scale");
        const QColor track = ChartColors::light().grid;
        const QList<RingSegment> four { { 1.0, kAmber }, { 1.0, kRed }, { 1.0, kViolet }, { 1.0, kSlate } };
        QTest::newRow("four equal") << four << QList<QColor> { kAmber, kRed, kViolet, kSlate } << 1.0;
        QTest::newRow("four equal, scaled") << four << QList<QColor> { kAmber, kRed, kViolet, kSlate } << 3.0;
        // Values 5, missing, 5 and 10 total 20, so amber spans the first quarter, violet the
        // second and slate the second half.
        QTest::newRow("missing ones take no arc") << QList<RingSegment> { { 5.0, kAmber },
                                                                          { std::nullopt, kRed },
                                                                          { 5.0, kViolet },
                                                                          { 10.0, kSlate } }
                                                  << QList<QColor> { kAmber, kViolet, kSlate, kSlate } << 1.0;
        QTest::newRow("nothing present: the track only")
            << QList<RingSegment> { { std::nullopt, kAmber }, { std::nullopt, kRed } }
            << QList<QColor> { track, track, track, track } << 1.0;
    }
    void ringQuadrants()
    {
        QFETCH(QList<RingSegment>, segments);
        QFETCH(QList<QColor>, quarters);
        QFETCH(double, scale);

        // The image is scaled up with the painter, so sample positions are taken in device pixels.
        const int side = int(std::lround(kKerrRingSize * scale));
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.scale(scale, scale);
            paintKerrRing(painter, QRectF(0, 0, kKerrRingSize, kKerrRingSize), segments,
                          ChartColors::light());
        }
        const double centre = side / 2.0;
        const double band = side / 2.0 * 0.81;
        for (int q = 0; q < 4; ++q) {
            // 45° past twelve o'clock, then each following quarter clockwise (y grows downwards).
            const double angle = (45.0 + 90.0 * q) * std::numbers::pi / 180;
            // Sine for x and minus cosine for y put angle 0 at twelve o'clock and turn clockwise.
            const QPoint at(int(centre + band * std::sin(angle)), int(centre - band * std::cos(angle)));
            QCOMPARE(image.pixelColor(at).name(), quarters.at(q).name());
        }
        QCOMPARE(image.pixelColor(int(centre), int(centre)).alpha(), 0); // the hole stays empty
    }

    // A patterned segment shows its ink over its colour (so grey prints keep the segments apart);
    // a solid one is its colour alone.
    void ringPatterns()
    {
        // Collects the distinct pixels in a small patch near the top centre of a single-segment
        // ring, which lies inside the band.
        const auto inksIn = [](RingPattern pattern) {
            QImage image(200, 200, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                paintKerrRing(painter, QRectF(0, 0, 200, 200), { { 1.0, kRed, pattern } },
                              ChartColors::light());
            }
            QSet<QRgb> colours;
            for (int y = 8; y < 30; ++y)
                for (int x = 90; x < 110; ++x)
                    colours.insert(image.pixel(x, y));
            return colours;
        };
        QCOMPARE(inksIn(RingPattern::Solid), QSet<QRgb> { kRed.rgba() });
        for (RingPattern pattern :
             { RingPattern::Diagonal, RingPattern::Cross, RingPattern::Dots, RingPattern::Horizontal })
            QVERIFY(inksIn(pattern).size() > 1);
        // The lighter green gets the dark ink and the darker green gets white.
        QCOMPARE(readableInk(QColor(0x10, 0xb9, 0x81)), QColor::fromRgb(0xFF111827));
        QCOMPARE(readableInk(QColor(0x06, 0x5f, 0x46)), QColor(Qt::white));
    }

    // The trend uses the width it is given: two bars in 800 px stand 140 px apart around the middle.
    void trendSpreadsOverItsWidth()
    {
        QImage image(800, int(kTrendHeight), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            paintWeightTrend(painter, QPointF(0, 0),
                             { { QStringLiteral("a"), 70, QStringLiteral("70") },
                               { QStringLiteral("b"), 70, QStringLiteral("70") } },
                             ChartColors::light(), 800);
        }
        // Twenty pixels above the baseline, both bars are inked at 330 and 470, while the gap at
        // 400 and the far left at 120 stay empty.
        const int y = int(kTrendBaseline) - 20;
        QVERIFY(image.pixelColor(330, y).alpha() > 0);
        QVERIFY(image.pixelColor(470, y).alpha() > 0);
        QCOMPARE(image.pixelColor(400, y).alpha(), 0);
        QCOMPARE(image.pixelColor(120, y).alpha(), 0);
    }

    void pdfIsVector()
    {
        const QByteArray charts = pdfOf([](QPainter &painter) {
            const ChartColors colors = ChartColors::light();
            paintWeightTrend(painter, QPointF(20, 20),
                             { { QStringLiteral("1/3"), 71.2, QStringLiteral("71.2") },
                               { QStringLiteral("8/3"), 70.4, QStringLiteral("70.4") } },
                             colors);
            paintZScoreBar(painter, QRectF(150, 200, 300, kZTrackHeight), -1.25, QColor(0x3b, 0x82, 0xf6),
                           QStringLiteral("-1.25"), colors);
            paintKerrRing(painter, QRectF(20, 240, 200, 200), { { 20.0, kAmber }, { 45.0, kRed } }, colors);
            paintSomatochart(painter, QRectF(240, 240, 380, 380), somatochartPoint(2.0, 3.0), colors);
        });
        QVERIFY(charts.startsWith("%PDF"));
        QVERIFY(charts.contains("/Font")); // the words are text, not pictures of text
        // No raster image object may appear, so every chart must be drawn as paths and text.
        QVERIFY(!charts.contains("/Subtype /Image"));

        // The same check does see a raster drawn into a page.
        const QByteArray raster = pdfOf([](QPainter &painter) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(kRed);
            painter.drawImage(QPointF(10, 10), image);
        });
        QVERIFY(raster.contains("/Subtype /Image"));
    }
};

// Painting text needs a GUI application object, so the full test main is used.
QTEST_MAIN(TstCharts)
#include "tst_charts.moc"
