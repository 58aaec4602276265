#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace menvo::i18n {

// The one reading of a typed decimal, whichever of "." and "," the user writes as the decimal
// point: "12,5" and "12.5" both read 12.5, "1.234,5" and "1,234.5" read 1234.5, "1 234" reads
// 1234. No sign is accepted; blank or malformed text gives nothing.
std::optional<double> parseNumberInput(const QString &text);

// True for blank text (a field left empty is "not given"), otherwise only for a number that
// passes the acceptance test.
bool isBlankOrValid(const QString &text, const std::function<bool(double)> &accept);

// Something without white space or "@", an "@", then the same again, a ".", and the same again.
bool isValidEmail(const QString &text);

} // namespace menvo::i18n
