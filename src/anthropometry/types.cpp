/*
 * Converts between Sex and its stored keys, and checks and normalises formula keys against
 * kFormulaKeys.
 */
#include "anthropometry/types.h"

#include <algorithm>

namespace menvo::anthropometry {

// Matching is exact and case-sensitive, so "Male" or " male" gives nullopt.
std::optional<Sex> sexFromKey(QStringView key)
{
    if (key == u"male")
        return Sex::Male;
    if (key == u"female")
        return Sex::Female;
    return std::nullopt;
}

QString sexKey(Sex sex)
{
    return sex == Sex::Male ? QStringLiteral("male") : QStringLiteral("female");
}

bool isFormulaKey(QStringView key)
{
    return std::find(kFormulaKeys.begin(), kFormulaKeys.end(), key) != kFormulaKeys.end();
}

// Validation uses the full kFormulaKeys list, so any of its eight keys is returned unchanged.
QString normalizeDefaultFormula(const std::optional<QString> &stored)
{
    if (stored && isFormulaKey(*stored))
        return *stored;
    return formula::kKerr5.toString();
}

} // namespace menvo::anthropometry
