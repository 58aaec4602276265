/*
 * Reads a typed decimal in which "." or "," may be the decimal mark, and builds the form
 * validators on top of it. The text is trimmed first. Space grouping is then checked and removed,
 * and the number of separators left decides the reading: none or one means that mark is the
 * decimal point, and more than one must match a strict thousands-grouping pattern.
 */
#include "i18n/number_input.h"

#include <QRegularExpression>
#include <cmath>

namespace menvo::i18n {

namespace {

std::optional<double> readPlain(QString text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> parseNumberInput(const QString &input)
{
    QString text = input.trimmed();
    if (text.isEmpty())
        return std::nullopt;

    // White space is any Unicode space (a pasted "12 345" groups with a no-break space);
    // digits are spelled out as [0-9]: \d would also accept other scripts' digits.
    static const QRegularExpression anySpace(QStringLiteral(R"(\s)"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    // "12 345,5" matches and becomes "12345,5"; "1 23" or "12 34" fails, because groups must be
    // exactly three digits after a lead of one to three.
    if (text.contains(anySpace)) {
        static const QRegularExpression spaceGrouped(
            QStringLiteral(R"(^[0-9]{1,3}(\s[0-9]{3})+([.,][0-9]+)?$)"),
            QRegularExpression::UseUnicodePropertiesOption);
        if (!spaceGrouped.match(text).hasMatch())
            return std::nullopt;
        text.remove(anySpace);
    }

    const qsizetype separators = text.count(QLatin1Char('.')) + text.count(QLatin1Char(','));
    // A single separator is always the decimal mark, so "1,234" reads 1.234, not 1234. The pattern
    // also lets "12," and ",5" through.
    if (separators <= 1) {
        static const QRegularExpression simple(QStringLiteral(R"(^([0-9]+|[0-9]+[.,][0-9]*|[.,][0-9]+)$)"));
        if (!simple.match(text).hasMatch())
            return std::nullopt;
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        return readPlain(text);
    }

    static const QRegularExpression dotGrouped(QStringLiteral(R"(^[0-9]{1,3}(\.[0-9]{3})+(,[0-9]*)?$)"));
    static const QRegularExpression commaGrouped(QStringLiteral(R"(^[0-9]{1,3}(,[0-9]{3})+(\.[0-9]*)?$)"));
    // "1.234.567,8" loses its dots and turns its comma into a point, giving 1234567.8. Text with
    // mixed or uneven groups, such as "1.23.4", matches neither pattern and gives nothing.
    if (dotGrouped.match(text).hasMatch()) {
        text.remove(QLatin1Char('.'));
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        return readPlain(text);
    }
    if (commaGrouped.match(text).hasMatch()) {
        text.remove(QLatin1Char(','));
        return readPlain(text);
    }
    return std::nullopt;
}

bool isBlankOrValid(const QString &text, const std::function<bool(double)> &accept)
{
    // Blank text passes without calling accept; accept only ever sees a parsed number.
    if (text.trimmed().isEmpty())
        return true;
    const auto value = parseNumberInput(text);
    return value && accept(*value);
}

bool isValidEmail(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // The text is trimmed, so spaces around the address are allowed.
    return pattern.match(text.trimmed()).hasMatch();
}

} // namespace menvo::i18n
