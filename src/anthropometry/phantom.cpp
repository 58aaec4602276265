/*
 * Looks up Phantom reference entries by key and converts between a measured value and a z-score.
 * The value is scaled by (reference stature / subject stature) raised to each entry's stature
 * exponent, and phantomValue inverts phantomZ at the same stature.
 */
#include "anthropometry/phantom.h"

#include "anthropometry/errors.h"

#include <cmath>

namespace menvo::anthropometry {

namespace {

// An entry without a stature exponent throws AnthropometryError instead of being scaled.
int statureExponent(const PhantomEntry &entry)
{
    if (!entry.d)
        throw AnthropometryError(
            QStringLiteral("Phantom entry has no stature exponent (mean %1)").arg(entry.mean));
    return *entry.d;
}

} // namespace

const PhantomEntry *phantomEntry(QStringView key)
{
    for (const auto &item : kPhantomReference) {
        if (item.key == key)
            return &item.entry;
    }
    return nullptr;
}

double phantomAdjustedValue(double value, double statureCm, const PhantomEntry &entry)
{
    // Example: a subject at the reference stature gets a factor of 1, so the value is unchanged.
    return value * std::pow(kPhantomStatureCm / statureCm, statureExponent(entry));
}

double phantomZ(double value, double statureCm, const PhantomEntry &entry)
{
    return (phantomAdjustedValue(value, statureCm, entry) - entry.mean) / entry.sd;
}

double phantomValue(double z, double statureCm, const PhantomEntry &entry)
{
    return (z * entry.sd + entry.mean) * std::pow(statureCm / kPhantomStatureCm, statureExponent(entry));
}

} // namespace menvo::anthropometry
