#pragma once

// Heath-Carter anthropometric somatotype and its somatochart coordinates.

#include "anthropometry/types.h"

namespace menvo::anthropometry {

// Height-weight ratio, H / W^(1/3).
double heightWeightRatio(double heightCm, double weightKg);
// Ectomorphy from the height-weight ratio: 0.732 HWR − 28.58 from 40.75, 0.463 HWR − 17.63 from
// 38.25, else 0.1.
double ectomorphyFromHwr(double hwr);

// Each component raises SomatotypeError naming the first missing input group.
double endomorphy(const MeasurementInput &input);
double mesomorphy(const MeasurementInput &input);
double ectomorphy(const MeasurementInput &input);

// The three components with x = ecto − endo and y = 2 meso − (endo + ecto).
Somatotype heathCarterSomatotype(const MeasurementInput &input);

} // namespace menvo::anthropometry
