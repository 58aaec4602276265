#pragma once

// Kerr (1988) five-component fractionation of body mass: skin, adipose, muscle, residual and bone,
// each predicted from Phantom z-scores and then scaled so that the five add up to body mass.

#include "anthropometry/types.h"

namespace menvo::anthropometry {

// Predicted masses before scaling to body mass, in kg.
struct KerrRawMasses
{
    double skin = 0;
    double adipose = 0;
    double muscle = 0;
    double residual = 0;
    double bone = 0;
    double sum() const { return skin + adipose + muscle + residual + bone; }
};

// Surface-area constant of the skin component: the child constant below age 12, else by sex.
double kerrSurfaceConstant(Sex sex, double ageYears);
// Skin thickness in cm, by sex only.
double kerrSkinThicknessCm(Sex sex);

// Computes the components in the order skin, adipose, muscle, residual, bone; the first missing
// input raises KerrInputError.
KerrRawMasses kerr5RawMasses(const MeasurementInput &input);

// The raw masses scaled by body mass / raw sum, with each one's share of the total. A raw sum or a
// component mass that is not a finite number greater than 0 raises AnthropometryRangeError.
Kerr5Result kerr5(const MeasurementInput &input);

} // namespace menvo::anthropometry
