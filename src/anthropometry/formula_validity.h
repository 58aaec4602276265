#pragma once

// Where each body composition formula comes from and whom it was derived on: its reference, the
// population, and the ages it is valid for (by sex where the source differs). A patient outside
// them still gets a result; the screens and the report say that it is an extrapolation.

#include "anthropometry/types.h"

#include <QList>
#include <QString>
#include <optional>

namespace menvo::anthropometry {

struct AgeRange
{
    double min = 0;
    double max = 0;
};

struct FormulaValidity
{
    QString reference; // authors, year, where published
    QString population; // whom it was derived on
    // The ages of the derivation sample, per sex; none where the source publishes none.
    std::optional<AgeRange> menAges;
    std::optional<AgeRange> womenAges;
};

// The formula's short name after its authors ("Durnin-Womersley", "Kerr"); empty for `basic` and
// unknown keys.
QString formulaAuthors(QStringView formulaKey);

// The validity record of a formula key; nothing for `basic` (no body composition) and unknown
// keys.
std::optional<FormulaValidity> formulaValidity(QStringView formulaKey);

// The age range that applies to a patient of this sex: the sex's own, or without a sex the span
// of both (the widest claim the source makes).
std::optional<AgeRange> validAges(const FormulaValidity &validity, std::optional<Sex> sex);

// Whether a patient's age falls outside the formula's derivation ages; nothing when the formula
// publishes none or the age is unknown. Answers the range crossed.
std::optional<AgeRange> ageOutsideValidity(QStringView formulaKey, std::optional<Sex> sex,
                                           std::optional<double> ageYears);

} // namespace menvo::anthropometry
