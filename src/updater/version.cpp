/*
 * Parses and orders semantic-version strings. parse accepts only the full shape, checked by one
 * anchored expression. That expression caps each core number at 18 digits, so toULongLong cannot
 * overflow quint64. parse keeps the prerelease identifiers and drops build metadata.
 * compareVersions ranks the core numbers first, then puts a missing prerelease above any present
 * one, then compares identifiers pair by pair through compareIdentifiers.
 */
#include "updater/version.h"

#include <QRegularExpression>

namespace menvo::updater {

namespace {

bool isNumeric(const QString &identifier)
{
    return !identifier.isEmpty()
        && std::all_of(identifier.begin(), identifier.end(), [](QChar c) { return c.isDigit(); });
}

int compareIdentifiers(const QString &a, const QString &b)
{
    const bool an = isNumeric(a), bn = isNumeric(b);
    // "10" against "9" returns 1 from the size check alone. No conversion to an integer is done,
    // so numeric identifiers of any length compare correctly.
    if (an && bn) {
        // Equal lengths compare as text; otherwise the longer number is larger (no leading zeros).
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    if (an != bn)
        return an ? -1 : 1; // numeric identifiers rank below alphanumeric ones
    // Two alphanumeric identifiers compare case-sensitively by UTF-16 code unit, so "Beta" ranks
    // below "alpha".
    return a.compare(b);
}

} // namespace

std::optional<Version> Version::parse(const QString &text)
{
    static const QRegularExpression shape(
        QStringLiteral("^(0|[1-9][0-9]{0,17})\\.(0|[1-9][0-9]{0,17})\\.(0|[1-9][0-9]{0,17})"
                       "(?:-((?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(?:\\.(?:0|[1-9][0-9]*|[0-9]*[A-"
                       "Za-z-][0-9A-Za-z-]*))*))?"
                       "(?:\\+[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*)?$"));
    // Whitespace around the text is trimmed before matching, so " 1.2.3\n" parses as 1.2.3.
    const QRegularExpressionMatch m = shape.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    Version v;
    v.major = m.captured(1).toULongLong();
    v.minor = m.captured(2).toULongLong();
    v.patch = m.captured(3).toULongLong();
    // Capture 4 is only the prerelease. The "+build" group is matched but not captured, so
    // "1.0.0+abc" compares equal to "1.0.0".
    if (m.hasCaptured(4))
        v.prerelease = m.captured(4).split(QLatin1Char('.'));
    return v;
}

int compareVersions(const Version &a, const Version &b)
{
    for (const auto &[x, y] : { std::pair { a.major, b.major }, { a.minor, b.minor }, { a.patch, b.patch } })
        if (x != y)
            return x < y ? -1 : 1;
    // When exactly one side has a prerelease, the side without one ranks higher: 1.0.0 against
    // 1.0.0-rc.1 returns 1.
    if (a.prerelease.isEmpty() || b.prerelease.isEmpty())
        return a.prerelease.isEmpty() == b.prerelease.isEmpty() ? 0 : (a.prerelease.isEmpty() ? 1 : -1);
    for (qsizetype i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i)
        if (const int c = compareIdentifiers(a.prerelease.at(i), b.prerelease.at(i)); c != 0)
            return c < 0 ? -1 : 1;
    // When all shared identifiers tie, the longer list ranks higher: rc.1 against rc.1.1 returns
    // -1.
    if (a.prerelease.size() == b.prerelease.size())
        return 0;
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

} // namespace menvo::updater
