/*
 * Turns a patient's measurement sessions into a BodyCompositionReport and paints it onto a paged
 * device. newestFirst drops deleted sessions and orders the rest newest first. missingReportFields
 * and buildReport both start from that order, and use sexOf and ageOf to fall back from the newest
 * session to the patient profile. renderReport scales the painter so one unit is 1/96 inch, then
 * runs the five page painters in turn, each on its own page, with a footer band kept free under
 * each page. writeReportPdf prepares a QPdfWriter with the A4 layout and the title, then hands it
 * to renderReport.
 */
#include "export/body_composition_report.h"

#include "anthropometry/indices.h"
#include "export/report_layout.h"
#include "export/report_pages.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>
#include <functional>

namespace menvo::exports {

namespace {

// Only a value that exists and holds something besides whitespace counts, so a stored sex of "  "
// falls through to the next source.
bool present(const std::optional<QString> &text)
{
    return text && !text->trimmed().isEmpty();
}

// The patient's sessions newest first (the list order decides between equal instants).
QList<db::Anthropometry> newestFirst(const QList<db::Anthropometry> &sessions)
{
    // Sessions with deletedAt set are dropped before sorting, so they can never become the current
    // or the previous session.
    QList<db::Anthropometry> live;
    for (const db::Anthropometry &session : sessions) {
        if (!session.deletedAt)
            live.append(session);
    }
    // stable_sort keeps the input order among sessions whose instants compare equal, which makes
    // the first of the equals come out as the newest.
    std::stable_sort(live.begin(), live.end(), [](const db::Anthropometry &a, const db::Anthropometry &b) {
        // A missing measuredAt becomes an invalid QDateTime, which the comparison below handles on
        // its own.
        const QDateTime left = a.measuredAt.value_or(QDateTime());
        const QDateTime right = b.measuredAt.value_or(QDateTime());
        // Dated sessions go before undated ones: when only one side is valid, a comes first
        // exactly when its date is the valid one. Two undated sessions compare equal and keep
        // their order.
        if (left.isValid() != right.isValid())
            return left.isValid();
        // Later instants sort first, so the most recent measurement lands at index 0.
        return left > right;
    });
    return live;
}

// The session's own sex wins over the profile's. The session pointer is null when there are no
// live sessions, and then only the profile is asked.
std::optional<QString> sexOf(const db::Anthropometry *session, const ReportPatient &patient)
{
    if (session && present(session->sex))
        return session->sex;
    if (present(patient.sex))
        return patient.sex;
    return std::nullopt;
}

// A stored age is used only when it is finite. Otherwise the age comes from the profile's birth
// date at the session's measuredAt (an invalid QDateTime when that is missing), and whatever that
// computation gives, empty or not, is returned.
std::optional<double> ageOf(const db::Anthropometry &session, const ReportPatient &patient)
{
    if (session.ageYears && std::isfinite(*session.ageYears))
        return session.ageYears;
    return anthropometry::ageYearsBetween(patient.birthDate, session.measuredAt.value_or(QDateTime()));
}

// Painter units per inch once renderReport has scaled the painter; the page height and width
// handed to the page painters are in these units.
constexpr double kCssDpi = 96;
// Height, in those units, of the band at the foot of each page that is kept for the footer.
constexpr double kFooterHeight = 28;

// A hairline, then "Prepared by … · Printed …" at the left and "Page n of m" at the right.
void paintFooter(QPainter &painter, const BodyCompositionReport &report, const QRectF &band, int page,
                 int count)
{
    const QString &lang = report.language;
    QStringList left;
    if (!report.nutritionistName.trimmed().isEmpty())
        left << i18n::trIn(lang, QStringLiteral("anthropometry.report.preparedBy"),
                           { { QStringLiteral("name"), report.nutritionistName.trimmed() } });
    // A default (invalid) printedOn leaves the date out; with neither a name nor a date, the left
    // side is empty.
    if (report.printedOn.isValid())
        left << i18n::trIn(lang, QStringLiteral("anthropometry.report.printedOn"),
                           { { QStringLiteral("date"), i18n::formatDate(report.printedOn, lang) } });
    const QString right =
        i18n::trIn(lang, QStringLiteral("anthropometry.report.pageOf"),
                   { { QStringLiteral("page"), page }, { QStringLiteral("count"), count } });
    // save and restore keep the rule pen from leaking into whatever is painted after the footer.
    painter.save();
    painter.setPen(QPen(QColor::fromRgb(layout::colour::kRule), 1));
    // The hairline sits 8 units into the band, and the text starts 4 units below the hairline.
    const double rule = band.top() + 8;
    painter.drawLine(QPointF(band.left(), rule), QPointF(band.right(), rule));
    const QFont font = layout::textFont(10);
    const QFontMetricsF metrics(font);
    // The page counter's width plus 2 units is reserved at the right, and the left text gets the
    // rest less a 16-unit gap, so the two cannot overlap. For example, a 700-wide band with an
    // 80-wide counter leaves 700 − 82 − 16 = 602 for the left text.
    const double rightWidth = metrics.horizontalAdvance(right) + 2;
    const QRectF text(band.left(), rule + 4, band.width(), metrics.height());
    layout::drawText(painter, QRectF(text.left(), text.top(), text.width() - rightWidth - 16, 0),
                     left.join(QStringLiteral(" · ")), font, QColor::fromRgb(layout::colour::kMuted));
    layout::drawText(painter, QRectF(text.right() - rightWidth, text.top(), rightWidth, 0), right, font,
                     QColor::fromRgb(layout::colour::kMuted), Qt::AlignRight);
    painter.restore();
}

} // namespace

// Both checks use the newest live session, the same one buildReport picks. So when a live session
// exists, an empty list here means buildReport gets past its sex and age checks.
QStringList missingReportFields(const QList<db::Anthropometry> &sessions, const ReportPatient &patient)
{
    const QList<db::Anthropometry> ordered = newestFirst(sessions);
    // newest points into the local list ordered, and is only used while that list lives.
    const db::Anthropometry *newest = ordered.isEmpty() ? nullptr : &ordered.first();
    QStringList missing;
    if (!sexOf(newest, patient))
        missing << QStringLiteral("anthropometry.sex");
    // Without a session only the profile can give an age.
    if (newest ? !ageOf(*newest, patient) : !present(patient.birthDate))
        missing << QStringLiteral("anthropometry.birthDate");
    return missing;
}

std::optional<BodyCompositionReport> buildReport(const QList<db::Anthropometry> &sessions,
                                                 const ReportPatient &patient, QString language)
{
    const QList<db::Anthropometry> ordered = newestFirst(sessions);
    // Without a live session there is nothing to report.
    if (ordered.isEmpty())
        return std::nullopt;
    const std::optional<QString> sex = sexOf(&ordered.first(), patient);
    const std::optional<double> age = ageOf(ordered.first(), patient);
    // A missing sex or age makes the whole result empty; these are the same two gaps
    // missingReportFields lists.
    if (!sex || !age)
        return std::nullopt;

    BodyCompositionReport report;
    // The name falls back from the full name, to the email, to the translated no-name text, with
    // blank values counting as absent.
    report.patientName = present(patient.fullName) ? *patient.fullName
        : present(patient.email)                   ? *patient.email
                                                   : i18n::trIn(language, QStringLiteral("settings.noName"));
    report.ageYears = *age;
    report.sex = *sex;
    // Counts every live session, so the newest of three sessions is measurement 3.
    report.measurementNumber = int(ordered.size());
    report.current = ordered.first();
    // previous stays empty for a first measurement. nutritionistName, printedOn and error keep
    // their defaults here.
    if (ordered.size() > 1)
        report.previous = ordered.at(1);
    // language is moved only after its last use in the name fallback above.
    report.language = std::move(language);
    return report;
}

QPageLayout reportPageLayout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 18, 18, 18),
                       QPageLayout::Millimeter);
}

QString reportTitle(const BodyCompositionReport &report)
{
    return i18n::trIn(report.language, QStringLiteral("anthropometry.report.documentTitle"),
                      { { QStringLiteral("patient"), report.patientName } });
}

void renderReport(const BodyCompositionReport &report, QPagedPaintDevice &device)
{
    QPainter painter;
    // A device that cannot take a painter surfaces as ReportError instead of producing an empty
    // document.
    if (!painter.begin(&device))
        throw ReportError("the report's paint device could not be opened");
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // One painter unit is one px (1/96 inch) on paper, whatever the device's resolution.
    const double scale = double(device.logicalDpiX()) / kCssDpi;
    // The printable rectangle is taken in device pixels at the device's own dpi, then divided by
    // the scale to give its size in 1/96-inch units. At 1200 dpi, for example, the scale is 12.5
    // and a 9000-pixel width becomes 720 units.
    const QRectF paintRect = device.pageLayout().paintRectPixels(device.logicalDpiX());
    painter.scale(scale, scale);
    const double width = paintRect.width() / scale;
    const double height = paintRect.height() / scale;

    using Page = void (*)(layout::Canvas &, const BodyCompositionReport &);
    // The pages print in this order, and the "of m" count in each footer is the length of this
    // array.
    const Page pages[] = { paintResultsPage, paintKerrPage, paintPhantomPage, paintEnergyPage,
                           paintSomatotypePage };
    const int count = int(std::size(pages));
    for (int index = 0; index < count; ++index) {
        // The first page is the device's current page; each later page asks for a new one. On a
        // refusal the painter is ended before throwing, so it is not left active on the device.
        if (index > 0 && !device.newPage()) {
            painter.end();
            throw ReportError("the report's paint device refused a new page");
        }
        // The footer's band is kept clear of the page's content.
        layout::Canvas canvas { painter, width, height - kFooterHeight };
        // Each page painter runs between save and restore, so its pen, font or transform changes
        // reach neither the footer nor the next page.
        painter.save();
        pages[index](canvas, report);
        painter.restore();
        // The footer band is the bottom kFooterHeight units of the page, and pages are numbered
        // from 1.
        paintFooter(painter, report, QRectF(0, height - kFooterHeight, width, kFooterHeight), index + 1,
                    count);
    }
    // end() reports whether the device finished the output; a false result becomes ReportError.
    if (!painter.end())
        throw ReportError("the report could not be finished");
}

void writeReportPdf(const BodyCompositionReport &report, const QString &path)
{
    QPdfWriter writer(path);
    // The layout is set before painting starts, since renderReport reads the page layout from the
    // device when it begins.
    writer.setPageLayout(reportPageLayout());
    writer.setTitle(reportTitle(report));
    writer.setCreator(QStringLiteral("Zorvane Menvo"));
    renderReport(report, writer);
}

} // namespace menvo::exports
