#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace menvo::updater {

// A release version as semantic versioning orders it: MAJOR.MINOR.PATCH, an optional
// "-prerelease" of dot-separated identifiers (ranking below the release itself) and an ignored
// "+build".
struct Version
{
    quint64 major = 0;
    quint64 minor = 0;
    quint64 patch = 0;
    QStringList prerelease;

    // Nothing for anything that is not such a version (leading zeros, empty parts, a "v" …).
    static std::optional<Version> parse(const QString &text);
};

// Negative when a ranks below b, 0 when equal, positive above (0.1.10 > 0.1.9; 1.0.0-rc.1 < 1.0.0).
int compareVersions(const Version &a, const Version &b);

} // namespace menvo::updater
