#pragma once

// What the body-composition report prints for one session: the measurement rows shared by the
// results table and the z-score bars, and the number formats of the printed cells. Every figure
// is a stored value of the session; only the Phantom-scaled values, the z-scores, the ideal-weight
// range and the sitting-height ratio are derived here.

#include "db/records.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringView>
#include <optional>

namespace menvo::exports {

using SessionField = std::optional<double> db::Anthropometry::*;

struct MeasureRow
{
    QString labelKey; // catalogue key of the results-table label
    SessionField field;
    QStringView phantomKey;
    QString zLabelKey; // catalogue key of the z-score bar label; empty when the row has no bar
};

struct MeasureSection
{
    QString titleKey; // results-table section row
    QString zTitleKey; // z-score section title
    QColor zColour;
    QList<MeasureRow> rows;
};

// Basics, diameters, girths and skinfolds, in print order.
const QList<MeasureSection> &measureSections();

// The value scaled to Phantom stature and its z-score; none without a value or a usable stature.
std::optional<double> phantomAdjusted(std::optional<double> value, std::optional<double> statureCm,
                                      QStringView phantomKey);
std::optional<double> phantomScore(std::optional<double> value, std::optional<double> statureCm,
                                   QStringView phantomKey);

// A plain number with fixed decimals in the report language; "—" when missing.
QString formatNumber(std::optional<double> value, const QString &language, int decimals = 2);

// The change of a value against the previous session: empty when either side is missing, "0" when
// it rounds away, otherwise signed with two decimals.
QString formatChange(std::optional<double> current, std::optional<double> previous, const QString &language);
// How a change cell is marked: "up" for an increase, "down" for a fall (a missing side counting
// as 0), and neither when the values are equal or the change prints as "0".
enum class ChangeMark
{
    Unchanged,
    Up,
    Down
};
ChangeMark changeMark(std::optional<double> current, std::optional<double> previous);

// "Durnin-Womersley was derived on ages 16–72: this patient is 14" in `language` when the
// patient's age lies outside the formula's derivation ages; empty otherwise (and for formulas that
// publish no ages).
QString ageValidityNote(const QString &formulaKey, const std::optional<QString> &sex,
                        std::optional<double> ageYears, const QString &language);

// The local calendar date of an instant, in the report language with a four-digit year.
QString formatReportDate(const QDateTime &at, const QString &language);

// Where the session sits on the somatochart, in chart units: none when it has no somatotype
// coordinates at all; beside a present one, a missing coordinate counts as 0.
std::optional<QPointF> somatochartPointOf(const db::Anthropometry &session);

// One band of the age-banded waist-to-hip risk table.
struct WhrBand
{
    int fromAge;
    int toAge;
    double moderateFrom, moderateTo, highFrom, highTo;
};
// The bands for a sex key: the men's table for "male", the women's for any other value.
const QList<WhrBand> &whrBands(const QString &sex);

} // namespace menvo::exports
