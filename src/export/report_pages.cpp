/*
 * Paints the five body-composition report pages onto a Canvas. Each page draws its header first,
 * then moves canvas.y down as it lays out tables, charts and info boxes from top to bottom.
 * Figures come from the report's current session, and from the previous session for changes; the
 * report_values helpers format them and give their phantom scores. The helpers in the anonymous
 * namespace share the key prefix, the escaping of typed values, the light chart palette and the
 * fixed list of masses. The Kerr page's ring, legend and table all walk that list in the same
 * order. Each drawing helper returns a height or a bottom, so the caller can stack the next block
 * beneath it.
 */
#include "export/report_pages.h"

#include "anthropometry/indices.h"
#include "export/body_composition_report.h"
#include "export/report_values.h"
#include "i18n/metric_format.h"
#include "i18n/translator.h"
#include "paint/charts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace menvo::exports {

using namespace layout;

namespace {

// Translates key in the report's own language and fills the named placeholders from options.
QString t(const BodyCompositionReport &report, const QString &key, const QVariantHash &options = {})
{
    return i18n::trIn(report.language, key, options);
}

// Puts the report's catalogue prefix in front of a short key, so k("title") becomes
// "anthropometry.report.title".
QString k(const char *key)
{
    return QStringLiteral("anthropometry.report.") + QLatin1String(key);
}

// A value someone typed, as rich text that shows it exactly: escaped, its spaces kept.
QString typed(const QString &text)
{
    // pre-wrap keeps runs of spaces and line breaks that rich text would otherwise collapse.
    // Escaping keeps a name such as "<b>" from being read as markup.
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + text.toHtmlEscaped()
        + QStringLiteral("</span>");
}

QColor rgb(QRgb value)
{
    return QColor::fromRgb(value);
}

// "Name · Measurement no. n" under the title of every page after the first.
void followingHeader(Canvas &canvas, const BodyCompositionReport &report, const QString &title)
{
    // pageHeader reads meta lines as rich text, so the name goes through typed() and the
    // translated label is escaped.
    const QString meta = typed(report.patientName) + QStringLiteral(" · ")
        + t(report, k("measurementNumber"), { { QStringLiteral("n"), report.measurementNumber } })
              .toHtmlEscaped();
    pageHeader(canvas, title, { meta });
}

paint::ChartColors paperColors()
{
    // Pages are painted for paper, so every chart on them takes the light palette.
    return paint::ChartColors::light();
}

// One mass of the five: its label key, colour, ring pattern and member pointers to the session's
// kg and percent fields. The member pointers let one loop read any mass from a session.
struct Mass
{
    const char *labelKey;
    QRgb colour;
    paint::RingPattern pattern;
    std::optional<double> db::Anthropometry::*kg;
    std::optional<double> db::Anthropometry::*pct;
};

// Built once as a function-local static. The order here is the order of the ring segments, the
// legend lines and the table rows on the Kerr page.
const std::array<Mass, 5> &masses()
{
    static const std::array<Mass, 5> list = { {
        // Each mass has its own pattern besides its colour, so a grey print still tells them apart.
        { "masses.adipose", 0xFFF59E0B, paint::RingPattern::Solid, &db::Anthropometry::adiposeMassKg,
          &db::Anthropometry::adiposeMassPct },
        { "masses.muscle", 0xFFEF4444, paint::RingPattern::Diagonal, &db::Anthropometry::muscleMassKg,
          &db::Anthropometry::muscleMassPct },
        { "masses.residual", 0xFF8B5CF6, paint::RingPattern::Dots, &db::Anthropometry::residualMassKg,
          &db::Anthropometry::residualMassPct },
        { "masses.bone", 0xFF64748B, paint::RingPattern::Cross, &db::Anthropometry::boneMassKg,
          &db::Anthropometry::boneMassPct },
        { "masses.skin", 0xFF7C3AED, paint::RingPattern::Horizontal, &db::Anthropometry::skinMassKg,
          &db::Anthropometry::skinMassPct },
    } };
    return list;
}

// A box title, a big figure with its unit, and what follows; answers the bottom.
double bigFigure(Canvas &canvas, double x, double y, double width, const QString &figure, const QString &unit)
{
    QPainter &painter = canvas.painter;
    const QFont big = figureFont(28, true);
    const QFont unitFont = textFont(13);
    const QFontMetricsF metrics(big);
    // The figure and its unit share one baseline, one ascent below y, so the smaller unit sits on
    // the figure's line and not at its top.
    const double baseline = y + metrics.ascent();
    painter.save();
    painter.setFont(big);
    painter.setPen(rgb(colour::kTitle));
    painter.drawText(QPointF(x, baseline), figure);
    const double figureWidth = metrics.horizontalAdvance(figure);
    painter.setFont(unitFont);
    painter.setPen(rgb(colour::kMuted));
    // The unit starts 6 px after the figure and is left out when that start already reaches the
    // box width. For example, a 90 px figure in an 80 px box shows no unit.
    if (!unit.isEmpty() && figureWidth + 6 < width)
        painter.drawText(QPointF(x + figureWidth + 6, baseline), unit);
    painter.restore();
    // Returns y plus the big font's line height, since the figure sets the height of the line.
    return y + metrics.height();
}

// Whether a row's change is no larger than the smallest real difference of that measure.
bool isWithinError(const anthropometry::ErrorModel &error, const MeasureSection &section,
                   const MeasureRow &row, std::optional<double> value, std::optional<double> previous)
{
    // A change can be judged within error only when both readings exist and are finite.
    if (!value || !previous || !std::isfinite(*value) || !std::isfinite(*previous))
        return false;
    double tem = 0;
    // Body mass has an absolute TEM in kg. Every other measure scales a relative TEM in percent by
    // its current value, with rows of the skinfold section using the skinfold percentage. For
    // example, a 12 mm skinfold at 5% gives a TEM of 0.6 mm.
    if (row.field == &db::Anthropometry::weightKg)
        tem = error.bodyMassTemKg;
    else
        tem = std::abs(*value)
            * (section.titleKey.endsWith(QLatin1String("skinfolds")) ? error.skinfoldRelativePct
                                                                     : error.otherRelativePct)
            / 100.0;
    // The change counts as error when isRealChange rejects it against the smallest real difference
    // derived from that TEM.
    return !anthropometry::isRealChange(*value - *previous, anthropometry::smallestRealDifference(tem));
}

// Under the results: what "≈" means and whether the patient lies outside the formula's derivation
// ages, each only where it applies (the session's TEM is with its metadata on the last page).
void paintQualityNotes(Canvas &canvas, const BodyCompositionReport &report, bool withinError)
{
    const QString &lang = report.language;
    const db::Anthropometry &current = report.current;
    QStringList notes;
    // The legend for ≈ appears only when at least one results row was marked within error. Its
    // placeholders show both relative TEMs to one decimal.
    if (withinError)
        notes << t(report, k("withinErrorLegend"),
                   { { QStringLiteral("skinfolds"), formatNumber(report.error.skinfoldRelativePct, lang, 1) },
                     { QStringLiteral("others"), formatNumber(report.error.otherRelativePct, lang, 1) } });
    // A missing formula is passed on as an empty key. An empty answer adds no note.
    const QString validity =
        ageValidityNote(current.formulaUsed.value_or(QString()), report.sex, report.ageYears, lang);
    if (!validity.isEmpty())
        notes << validity;
    // With no notes nothing is drawn and the cursor stays where it is.
    if (notes.isEmpty())
        return;
    canvas.y += 14;
    const double top = canvas.y;
    // The notes form one block joined by newlines, inset by kBoxPadding so the text clears the
    // accent border at x 0. The border reaches 6 px above and below the text, and the cursor ends
    // at its bottom.
    const double height = drawText(canvas.painter, QRectF(kBoxPadding, top, canvas.width - kBoxPadding, 0),
                                   notes.join(QLatin1Char('\n')), textFont(11), rgb(colour::kMuted));
    infoBoxBorder(canvas.painter, 0, top - 6, top + height + 6);
    canvas.y = top + height + 6;
}

} // namespace

// Draws the header, then a five-column table of every measure in measureSections order: value,
// phantom-adjusted value, change from the previous session and phantom z-score. The quality notes
// follow below.
void paintResultsPage(Canvas &canvas, const BodyCompositionReport &report)
{
    const QString &lang = report.language;
    const db::Anthropometry &current = report.current;
    const QString sep = QStringLiteral(" · ");
    // These lines are rich text in pageHeader, so the labels are escaped and the name is typed.
    // The age is shown to one decimal.
    const QString line1 = t(report, k("patient")).toHtmlEscaped() + QStringLiteral(": <b>")
        + typed(report.patientName) + QStringLiteral("</b>") + sep + t(report, k("age")).toHtmlEscaped()
        + QStringLiteral(": ") + formatNumber(report.ageYears, lang, 1);
    const QString line2 =
        t(report, k("measurementNumber"), { { QStringLiteral("n"), report.measurementNumber } })
            .toHtmlEscaped()
        + sep + t(report, k("date")).toHtmlEscaped() + QStringLiteral(": ")
        + formatReportDate(current.measuredAt.value_or(QDateTime()), lang).toHtmlEscaped();
    QStringList right;
    // The anthropometrist, then the protocol, go on the right, each only when present and not
    // blank after trimming.
    for (const std::optional<QString> &value : { current.anthropometristName, current.protocol }) {
        if (value && !value->trimmed().isEmpty())
            right << *value;
    }
    pageHeader(canvas, t(report, k("title")), { line1, line2 }, right);

    // Four 104 px figure columns take the right side and the label column gets the rest. For
    // example, a 700 px canvas leaves 284 px for labels.
    const double figureWidth = 104;
    Table table(canvas,
                { { canvas.width - 4 * figureWidth, false },
                  { figureWidth },
                  { figureWidth },
                  { figureWidth },
                  { figureWidth } });
    table.header({ QString(), t(report, k("colValue")), t(report, k("colAdjusted")), t(report, k("colDiff")),
                   t(report, k("colScoreZ")) });

    const std::optional<double> stature = current.heightCm;
    bool withinError = false;
    for (const MeasureSection &section : measureSections()) {
        table.section(t(report, section.titleKey));
        for (const MeasureRow &row : section.rows) {
            const std::optional<double> value = current.*row.field;
            // Without a previous session every previous value is empty, so formatChange leaves the
            // change cell blank.
            const std::optional<double> previous =
                report.previous ? (*report.previous).*row.field : std::optional<double>();
            // Both phantom values use the current stature. They are empty when the value or
            // stature is missing or unusable, or when the phantom key has no usable entry.
            const std::optional<double> adjusted = phantomAdjusted(value, stature, row.phantomKey);
            const std::optional<double> z = phantomScore(value, stature, row.phantomKey);

            Cell change { formatChange(value, previous, lang) };
            const ChangeMark mark = changeMark(value, previous);
            // A change the error model cannot tell apart from noise gets ≈ and the muted colour in
            // place of the up or down colour. It also sets withinError so the legend is printed.
            if (mark != ChangeMark::Unchanged && isWithinError(report.error, section, row, value, previous)) {
                // Neither up nor down: the change is within measurement error.
                change.text += QStringLiteral(" ≈");
                change.colour = rgb(colour::kMuted);
                withinError = true;
            } else if (mark != ChangeMark::Unchanged) {
                change.colour = rgb(mark == ChangeMark::Up ? colour::kUp : colour::kDown);
            }
            Cell score { z ? formatNumber(z, lang) : QString() };
            // A z-score beyond ±1 is shown bold in the emphasis colour. For example, −1.3 is
            // emphasised, while exactly 1 is not.
            if (z && std::abs(*z) > 1) {
                score.colour = rgb(colour::kEmphasis);
                score.bold = true;
            }
            table.row({ Cell { t(report, row.labelKey) }, Cell { formatNumber(value, lang) },
                        Cell { adjusted ? formatNumber(adjusted, lang) : QString() }, change, score });
        }
    }
    // Called after the table, so the notes start below its last row at canvas.y.
    paintQualityNotes(canvas, report, withinError);
}

// Draws the five-mass ring with a legend beside it, then a table of kg and percent per mass with a
// bold total row, then the explanatory note box.
void paintKerrPage(Canvas &canvas, const BodyCompositionReport &report)
{
    const QString &lang = report.language;
    const db::Anthropometry &current = report.current;
    QPainter &painter = canvas.painter;
    followingHeader(canvas, report, t(report, k("kerrTitle")));

    QList<paint::RingSegment> segments;
    // Each segment is built from the mass's kg field; a missing kg is passed on as empty.
    for (const Mass &mass : masses())
        segments.append({ current.*mass.kg, rgb(mass.colour), mass.pattern });
    const double ring = paint::kKerrRingSize;
    const double top = canvas.y;
    paint::paintKerrRing(painter, QRectF(0, top, ring, ring), segments, paperColors());

    // The legend beside the ring, centred on it.
    const QFont legendFont = textFont(13);
    const double lineHeight = 26;
    // The five 26 px legend lines are centred vertically on the ring. For example, with a 260 px
    // ring the first line starts 65 px below the top.
    double legendY = top + (ring - lineHeight * double(masses().size())) / 2;
    const double legendX = ring + 40;
    for (const Mass &mass : masses()) {
        // The swatch is large enough to show the segment's pattern.
        QPainterPath swatch;
        // The 20×16 swatch starts 4 px left of legendX and is centred on the line, so the text
        // starting 20 px to the right keeps a 4 px gap from it.
        swatch.addRoundedRect(QRectF(legendX - 4, legendY + lineHeight / 2 - 8, 20, 16), 3, 3);
        paint::fillPatterned(painter, swatch, rgb(mass.colour), mass.pattern);
        // The dash of a missing share stands alone, without the percent sign.
        const std::optional<double> share = current.*mass.pct;
        const QString text = t(report, k(mass.labelKey)) + QStringLiteral(": ")
            + i18n::formatMetric(share, i18n::MetricKind::Percent, lang)
            + (share && std::isfinite(*share) ? QStringLiteral("%") : QString());
        // Shifting the text down by (26 − 18) / 2 = 4 px centres a line of roughly 18 px within
        // the 26 px legend row.
        drawText(painter,
                 QRectF(legendX + 20, legendY + (lineHeight - 18) / 2, canvas.width - legendX - 20, 0), text,
                 legendFont, rgb(colour::kText));
        legendY += lineHeight;
    }
    // The cursor goes 32 px below the ring. The centred legend stays within the ring's height only
    // when the ring is at least 130 px tall (5 × 26).
    canvas.y = top + ring + 32;

    const double figureWidth = 120;
    Table table(canvas, { { canvas.width - 2 * figureWidth, false }, { figureWidth }, { figureWidth } }, 0,
                12);
    table.header({ QString(), t(report, k("colKg")), t(report, k("colPct")) });
    // The total adds up only finite kg values, so a missing mass adds nothing. The total's percent
    // cell is the fixed figure 100, not a sum of the shares.
    double totalKg = 0;
    for (const Mass &mass : masses()) {
        const std::optional<double> kg = current.*mass.kg;
        if (kg && std::isfinite(*kg))
            totalKg += *kg;
        Cell label { t(report, k(mass.labelKey)) };
        // Each label carries a dot in its mass colour, matching the ring and the legend.
        label.dot = rgb(mass.colour);
        table.row({ label, Cell { formatNumber(kg, lang) }, Cell { formatNumber(current.*mass.pct, lang) } });
    }
    table.row({ Cell { t(report, k("total")), rgb(colour::kText), true },
                Cell { formatNumber(totalKg, lang), rgb(colour::kText), true },
                Cell { formatNumber(100.0, lang), rgb(colour::kText), true } });

    // The note is boxed the same way as the quality notes: inset text, a border 6 px beyond it,
    // and the cursor left at the border's bottom.
    canvas.y += 28;
    const double noteTop = canvas.y;
    const double noteHeight = drawText(painter, QRectF(kBoxPadding, noteTop, canvas.width - kBoxPadding, 0),
                                       t(report, k("kerrNote")), textFont(12), rgb(colour::kMuted));
    infoBoxBorder(painter, 0, noteTop - 6, noteTop + noteHeight + 6);
    canvas.y = noteTop + noteHeight + 6;
}

// Draws the caption, then for each section a coloured title and one labelled z-score bar per
// measure that has both a z label and a computable score.
void paintPhantomPage(Canvas &canvas, const BodyCompositionReport &report)
{
    const QString &lang = report.language;
    const db::Anthropometry &current = report.current;
    QPainter &painter = canvas.painter;
    followingHeader(canvas, report, t(report, k("phantomTitle")));

    // The one catalogue text with markup.
    canvas.y += drawRich(painter, QPointF(0, canvas.y), canvas.width, t(report, k("phantomCaption")),
                         textFont(12), rgb(colour::kMuted))
        + 14;

    constexpr double labelColumn = 130;
    // Each bar row moves the cursor down by the track height plus 6 px of spacing.
    constexpr double rowPitch = paint::kZTrackHeight + 6;
    const QFont labelFont = textFont(11);
    const QFontMetricsF labelMetrics(labelFont);
    for (const MeasureSection &section : measureSections()) {
        canvas.y += 8;
        canvas.y += drawText(painter, QRectF(0, canvas.y, canvas.width, 0), t(report, section.zTitleKey),
                             textFont(13, true), section.zColour)
            + 6;
        for (const MeasureRow &row : section.rows) {
            // Rows without a z label (height and biceps in measureSections) are not plotted. Rows
            // whose score is empty are skipped too, so no track is left blank.
            if (row.zLabelKey.isEmpty())
                continue;
            const std::optional<double> z =
                phantomScore(current.*row.field, current.heightCm, row.phantomKey);
            if (!z)
                continue;
            // The label gets the first 130 px less a 10 px gap and is elided to fit. The bar fills
            // the rest of the width at the same y.
            const QRectF track(labelColumn, canvas.y, canvas.width - labelColumn, paint::kZTrackHeight);
            // The label and the bar each save and restore the painter, so the label's font and pen
            // do not carry over. paintZScoreBar receives the 10 px bold figure font for its value.
            painter.save();
            painter.setFont(labelFont);
            painter.setPen(rgb(colour::kText));
            painter.drawText(
                QRectF(0, canvas.y, labelColumn - 10, paint::kZTrackHeight), Qt::AlignLeft | Qt::AlignVCenter,
                labelMetrics.elidedText(t(report, row.zLabelKey), Qt::ElideRight, labelColumn - 10));
            painter.restore();
            painter.save();
            painter.setFont(figureFont(10, true));
            paint::paintZScoreBar(painter, track, *z, section.zColour, formatNumber(z, lang), paperColors());
            painter.restore();
            canvas.y += rowPitch;
        }
    }
}

// Lays out three blocks: BMR and ideal weight in boxes side by side, the waist-to-hip ratio with
// its age-banded risk table and reference, then a two-column grid of index cells.
void paintEnergyPage(Canvas &canvas, const BodyCompositionReport &report)
{
    const QString &lang = report.language;
    const db::Anthropometry &current = report.current;
    QPainter &painter = canvas.painter;
    followingHeader(canvas, report, t(report, k("energyTitle")));

    const QFont boxTitle = textFont(12, true);
    const QColor titleColour = rgb(colour::kText);
    const double gap = 24;
    // Two boxes share the width with a 24 px gap; on a 700 px canvas each gets 338 px. Text in a
    // box starts kBoxPadding in from its left edge.
    const double half = (canvas.width - gap) / 2;
    const double pad = kBoxPadding;

    // Basal metabolic rate and ideal weight, side by side.
    const double top = canvas.y;
    // left and right each track the running bottom of their own box, so both borders can later
    // reach the taller one.
    double left = top;
    left +=
        drawText(painter, QRectF(pad, left, half - pad, 0), t(report, k("bmrTitle")), boxTitle, titleColour)
        + 8;
    left = bigFigure(canvas, pad, left, half - pad, formatNumber(current.bmrKcal, lang, 0),
                     t(report, k("kcalPerDay")));

    const anthropometry::IdealWeightRange ideal = anthropometry::idealWeightRange(current.heightCm);
    const double rx = half + gap + pad;
    double right = top;
    right += drawText(painter, QRectF(rx, right, half - pad, 0), t(report, k("idealWeightTitle")), boxTitle,
                      titleColour)
        + 8;
    right =
        bigFigure(canvas, rx, right, half - pad,
                  i18n::formatMetric(ideal.idealKg, i18n::MetricKind::Weight, lang), QStringLiteral("kg"));
    right += 4;
    right += drawText(
        painter, QRectF(rx, right, half - pad, 0),
        t(report, k("idealWeightRange"),
          { { QStringLiteral("min"), i18n::formatMetric(ideal.minKg, i18n::MetricKind::Weight, lang) },
            { QStringLiteral("max"), i18n::formatMetric(ideal.maxKg, i18n::MetricKind::Weight, lang) } }),
        textFont(12), rgb(colour::kMuted));
    // Both borders run to the lower column bottom plus 6 px, so the two boxes stay the same
    // height.
    const double rowBottom = std::max(left, right) + 6;
    infoBoxBorder(painter, 0, top - 6, rowBottom);
    infoBoxBorder(painter, half + gap, top - 6, rowBottom);
    canvas.y = rowBottom + 30;

    // Waist-to-hip ratio with the age-banded risk table of the patient's sex.
    const double whrTop = canvas.y;
    canvas.y += drawText(painter, QRectF(pad, canvas.y, canvas.width - pad, 0), t(report, k("whrTitle")),
                         boxTitle, titleColour)
        + 8;
    canvas.y =
        bigFigure(canvas, pad, canvas.y, canvas.width - pad, formatNumber(current.whr, lang, 3), QString())
        + 10;
    // The five risk columns split the padded width equally. The table starts at x = pad so it
    // lines up with the box text.
    const double cell = (canvas.width - pad) / 5;
    Table risk(canvas, { { cell, false }, { cell }, { cell }, { cell }, { cell } }, pad);
    risk.header({ t(report, k("risk.age")), t(report, k("risk.low")), t(report, k("risk.moderate")),
                  t(report, k("risk.high")), t(report, k("risk.veryHigh")) });
    for (const WhrBand &band : whrBands(report.sex)) {
        const auto n = [&](double v) { return formatNumber(v, lang); };
        // Each band gives the age range, low below moderateFrom, the moderate and high spans, and
        // very high above highTo. Every figure is formatted for the report language.
        risk.row({ Cell { QStringLiteral("%1-%2").arg(band.fromAge).arg(band.toAge) },
                   Cell { QStringLiteral("<") + n(band.moderateFrom) },
                   Cell { n(band.moderateFrom) + QStringLiteral("-") + n(band.moderateTo) },
                   Cell { n(band.highFrom) + QStringLiteral("-") + n(band.highTo) },
                   Cell { QStringLiteral(">") + n(band.highTo) } });
    }
    // The reference key sits outside the anthropometry.report prefix, so it is passed whole and
    // not through k().
    canvas.y += 8;
    // The patient screen grades the ratio on fixed cut-offs; this table is banded by age, so the
    // two can disagree and the report names its own reference.
    canvas.y += drawText(painter, QRectF(pad, canvas.y, canvas.width - pad, 0),
                         t(report, QStringLiteral("report.whrReference")), textFont(11), rgb(colour::kMuted));
    // The border covers the title, figure, table and reference, from 6 px above the box top to 6
    // px below the cursor.
    infoBoxBorder(painter, 0, whrTop - 6, canvas.y + 6);
    canvas.y += 36;

    // The index cells, two by two.
    const std::optional<double> ratio =
        anthropometry::sittingHeightRatio(current.sittingHeightCm, current.heightCm);
    // The unit is left off when the formatted figure is exactly the em dash, so an absent value
    // never reads as "— m²".
    const auto withUnit = [](const QString &figure, const QString &unit) {
        return figure == QStringLiteral("—") ? figure : figure + unit;
    };
    const QList<std::pair<QString, QString>> cells = {
        { t(report, k("info.bmi")), withUnit(formatNumber(current.bmi, lang), QStringLiteral(" kg/m²")) },
        { t(report, k("info.bsa")), withUnit(formatNumber(current.bsaM2, lang, 3), QStringLiteral(" m²")) },
        { t(report, k("info.ponderalIndex")), formatNumber(current.ponderalIndex, lang) },
        { t(report, k("info.sittingRatio")), withUnit(formatNumber(ratio, lang, 1), QStringLiteral("%")) },
    };
    // Cells go two to a row: j − i is 0 or 1 and picks the left or right column. The bounds also
    // allow a last cell alone. Borders are drawn only after both cells are measured, so they share
    // the taller height.
    for (qsizetype i = 0; i < cells.size(); i += 2) {
        const double rowTop = canvas.y;
        double bottom = rowTop;
        for (qsizetype j = i; j < i + 2 && j < cells.size(); ++j) {
            const double x = (j - i) * (half + gap);
            double y = rowTop;
            y += drawText(painter, QRectF(x + pad, y, half - pad, 0), cells[j].first, textFont(12),
                          rgb(colour::kMuted))
                + 4;
            y += drawText(painter, QRectF(x + pad, y, half - pad, 0), cells[j].second, figureFont(20, true),
                          rgb(colour::kTitle));
            bottom = std::max(bottom, y);
        }
        for (qsizetype j = i; j < i + 2 && j < cells.size(); ++j)
            infoBoxBorder(painter, (j - i) * (half + gap), rowTop - 6, bottom + 6);
        canvas.y = bottom + 30;
    }
}

// Draws the somatochart with the session's point, three component boxes to its right, and below
// them the non-empty session metadata in two columns.
void paintSomatotypePage(Canvas &canvas, const BodyCompositionReport &report)
{
    const QString &lang = report.language;
    const db::Anthropometry &current = report.current;
    QPainter &painter = canvas.painter;
    followingHeader(canvas, report, t(report, k("somatotypeTitle")));

    // The chart is never larger than kSomatochartMaxSize or 55% of the width. On a 700 px canvas
    // it is 385 px when the maximum is larger.
    const double chart = std::min(paint::kSomatochartMaxSize, canvas.width * 0.55);
    const double top = canvas.y;
    const std::optional<QPointF> point = somatochartPointOf(current);
    painter.save();
    // The 12 px text font is set for the chart's own words and dropped again by restore().
    painter.setFont(textFont(12));
    paint::paintSomatochart(painter, QRectF(0, top, chart, chart), point, paperColors(),
                            paint::somatochartWords(lang));
    painter.restore();

    const double x = chart + 32;
    const double width = canvas.width - x;
    double y = top + 10;
    const struct
    {
        const char *label;
        const char *note;
        std::optional<double> value;
    } components[] = {
        { "soma.endomorphy", "soma.endomorphyNote", current.endomorph },
        { "soma.mesomorphy", "soma.mesomorphyNote", current.mesomorph },
        { "soma.ectomorphy", "soma.ectomorphyNote", current.ectomorph },
    };
    for (const auto &component : components) {
        // Each component box's border runs from 4 px above its title to 4 px below its note, and
        // 26 px separates one box from the next.
        const double rowTop = y;
        y += drawText(painter, QRectF(x + kBoxPadding, y, width - kBoxPadding, 0),
                      t(report, k(component.label)), textFont(12, true), rgb(colour::kText))
            + 2;
        y = bigFigure(canvas, x + kBoxPadding, y, width - kBoxPadding, formatNumber(component.value, lang, 1),
                      QString());
        y += drawText(painter, QRectF(x + kBoxPadding, y, width - kBoxPadding, 0),
                      t(report, k(component.note)), textFont(12), rgb(colour::kMuted));
        infoBoxBorder(painter, x, rowTop - 4, y + 4);
        y += 26;
    }
    // The cursor moves 30 px below whichever is taller, the chart or the component column.
    canvas.y = std::max(top + chart, y) + 30;

    // The non-empty metadata, two to a row.
    QList<std::pair<QString, QString>> metadata;
    // Text fields are added only when present and not blank. The TEM is numeric, so it is checked
    // on its own for a finite value and given a mm unit.
    const auto add = [&](const char *key, const std::optional<QString> &value) {
        if (value && !value->trimmed().isEmpty())
            metadata.append({ t(report, k(key)), *value });
    };
    add("meta.scale", current.scaleBrand);
    add("meta.caliper", current.caliperBrand);
    add("meta.tape", current.tapeBrand);
    add("meta.protocol", current.protocol);
    if (current.temMm && std::isfinite(*current.temMm))
        metadata.append(
            { t(report, k("meta.tem")), formatNumber(current.temMm, lang) + QStringLiteral(" mm") });
    add("meta.anthropometrist", current.anthropometristName);
    add("meta.formula", current.formulaUsed);

    const double gap = 24;
    const double half = (canvas.width - gap) / 2;
    for (qsizetype i = 0; i < metadata.size(); i += 2) {
        double bottom = canvas.y;
        for (qsizetype j = i; j < i + 2 && j < metadata.size(); ++j) {
            // Each pair is drawn as rich text, so the label is escaped and the value typed.
            const QString html = QStringLiteral("<b>") + metadata[j].first.toHtmlEscaped()
                + QStringLiteral(":</b> ") + typed(metadata[j].second);
            // drawRich returns a height, added to the row top. The row ends 10 px below the taller
            // of its two entries.
            bottom = std::max(bottom,
                              canvas.y
                                  + drawRich(painter, QPointF((j - i) * (half + gap), canvas.y), half, html,
                                             textFont(12), rgb(colour::kText)));
        }
        canvas.y = bottom + 10;
    }
}

} // namespace menvo::exports
