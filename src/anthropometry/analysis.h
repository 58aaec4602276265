#pragma once

// The whole analysis of one measurement session, as the measurement form previews and saves it.

#include "anthropometry/types.h"

namespace menvo::anthropometry {

// Basics and BMR always; the `kerr5` fractionation or the single-equation body fat of the chosen
// formula (nothing more for `basic`); the somatotype whenever its inputs allow. Throws the formula's
// error instead of returning a partial result; a somatotype that cannot be computed is left out.
AnalysisResult analyze(const MeasurementInput &input, QStringView formulaKey);

} // namespace menvo::anthropometry
