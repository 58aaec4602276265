#pragma once

// JSON form of a measurement and of its analysis, with the same property names as the structs
// (`diameters`, `perimeters` and `skinfolds` nested; Kerr components as {"kg", "pct"}).

#include "anthropometry/types.h"

#include <QJsonObject>

namespace menvo::anthropometry {

// Throws MeasurementInputError for a missing or malformed required value (sex, ageYears, weightKg,
// heightCm) or a measurement that is neither a number nor null.
MeasurementInput measurementInputFromJson(const QJsonObject &json);
QJsonObject toJson(const MeasurementInput &input);
QJsonObject toJson(const AnalysisResult &result);

} // namespace menvo::anthropometry
