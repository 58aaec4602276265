#pragma once

// The printable body-composition report of a patient's newest measurement session, compared with
// the session before it: five A4 pages painted with QPainter (vector text and charts), in the
// report's language. The same painting goes to a PDF file or to the printer the user picks.

#include "anthropometry/measurement_quality.h"
#include "db/records.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

class QPagedPaintDevice;
class QPageLayout;

namespace menvo::exports {

struct ReportPatient
{
    std::optional<QString> fullName, email, sex, birthDate;
};

struct BodyCompositionReport
{
    QString patientName;
    double ageYears = 0;
    QString sex;
    int measurementNumber = 0;
    db::Anthropometry current;
    std::optional<db::Anthropometry> previous;
    QString language;
    // Every page's footer: who prepared the report (left out when empty) and when it was printed.
    QString nutritionistName;
    QDate printedOn;
    // The measurement error the change column is read against: the measurer's own where their
    // repeats give it, else the stated bounds. A change no larger than the smallest real
    // difference it gives is marked "≈" and explained under the table.
    anthropometry::ErrorModel error;
};

// The device could not be painted on (a PDF path that cannot be written, say).
class ReportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Catalogue keys of what keeps the newest session from printing: "Sex" when neither the session
// nor the profile has one, "Date of birth" when the session has no age and none follows from the
// profile's birth date at the session's date, in that order. Without sessions the profile alone
// decides. Deleted sessions do not count.
QStringList missingReportFields(const QList<db::Anthropometry> &sessions, const ReportPatient &patient);

// The report of the newest non-deleted session (latest measured_at; the first of equals), with the
// next one as the previous session. None without sessions or while a sex or an age is missing.
std::optional<BodyCompositionReport> buildReport(const QList<db::Anthropometry> &sessions,
                                                 const ReportPatient &patient, QString language);

// The page layout the report is laid out for: A4 portrait, 18 mm margins.
QPageLayout reportPageLayout();
// The document title: "Body composition — {{patient}}".
QString reportTitle(const BodyCompositionReport &report);

// Paints the five pages on the device's current page and four new ones. Throws ReportError when
// the device refuses the painter.
void renderReport(const BodyCompositionReport &report, QPagedPaintDevice &device);
// Writes the report as a PDF file; throws ReportError on failure.
void writeReportPdf(const BodyCompositionReport &report, const QString &path);

} // namespace menvo::exports
