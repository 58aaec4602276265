#pragma once

#include "updater/version.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>
#include <stdexcept>

namespace menvo::updater {

// A manifest that cannot be used; the text says why.
class ManifestError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The update server's manifest: the offered version, its notes and date, and per platform
// ("linux-x86_64") the package's address and its minisign signature.
struct Manifest
{
    struct Package
    {
        QUrl url;
        QByteArray signature;
    };

    Version version;
    QString versionText;
    QString notes;
    QString pubDate;
    QHash<QString, Package> platforms;
    QJsonObject raw;
};

// The largest manifest read (the notes included).
inline constexpr qint64 kMaxManifestBytes = 256 * 1024;

// Reads a manifest. Throws ManifestError for anything but a JSON object with a readable version
// and, for every platform, a fetchable (https) address and a signature.
Manifest parseManifest(const QByteArray &json);

// The platform key of this build: "<os>-<processor>", e.g. "linux-x86_64".
QString platformKey();

// The package this machine would take from `manifest`, when its version is above `running`;
// nothing otherwise (equal, older, or no package for this platform).
std::optional<Manifest::Package> offeredPackage(const Manifest &manifest, const Version &running,
                                                const QString &platform = platformKey());

// What the signed trusted comment of a package must say before it is installed: this product,
// the manifest's version (so an older signed package cannot be passed off under a newer number),
// a version above the running one, this platform and the file's name. Throws ManifestError.
void checkSignedFields(const QHash<QString, QString> &fields, const Manifest &manifest,
                       const Version &running, const QString &platform, const QString &fileName);

inline const QString kProductName = QStringLiteral("zorvane-menvo");

} // namespace menvo::updater
