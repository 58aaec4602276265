/*
 * Turns the update server's JSON manifest into a Manifest and decides what this machine may take
 * from it. parseManifest validates the whole document up front, and offeredPackage picks this
 * platform's entry when the offered version is newer. After the package signature is verified,
 * checkSignedFields compares the signed fields with the manifest, the running version, the
 * platform and the file name. Every refusal throws ManifestError.
 */
#include "updater/manifest.h"

#include "updater/download.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QSysInfo>

namespace menvo::updater {

namespace {

[[noreturn]] void refuse(const QString &why)
{
    throw ManifestError(why.toStdString());
}

} // namespace

Manifest parseManifest(const QByteArray &json)
{
    // The size is checked before any parsing; the service also caps the manifest download at this
    // size.
    if (json.size() > kMaxManifestBytes)
        refuse(QStringLiteral("the manifest is larger than %1 bytes").arg(kMaxManifestBytes));
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        refuse(QStringLiteral("the manifest is not a JSON object"));
    Manifest m;
    m.raw = doc.object();
    m.versionText = m.raw.value(QStringLiteral("version")).toString();
    // versionText is kept as written for display and unpacking; the parsed Version is what
    // comparisons use.
    const std::optional<Version> version = Version::parse(m.versionText);
    if (!version)
        refuse(QStringLiteral("the manifest's version is not readable"));
    m.version = *version;
    m.notes = m.raw.value(QStringLiteral("notes")).toString();
    m.pubDate = m.raw.value(QStringLiteral("pub_date")).toString();
    const QJsonObject platforms = m.raw.value(QStringLiteral("platforms")).toObject();
    // One bad platform entry rejects the whole manifest. A non-object entry reads as empty, and
    // its url then fails isFetchable.
    for (auto it = platforms.begin(); it != platforms.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        // StrictMode makes malformed text an invalid QUrl, which isFetchable refuses.
        const QUrl url(entry.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
        // Kept as bytes for parseSignature later; here it is only checked for presence.
        const QByteArray signature = entry.value(QStringLiteral("signature")).toString().toLatin1();
        if (!isFetchable(url))
            refuse(QStringLiteral("the package of %1 is not an https address").arg(it.key()));
        if (signature.isEmpty())
            refuse(QStringLiteral("the package of %1 has no signature").arg(it.key()));
        m.platforms.insert(it.key(), { url, signature });
    }
    return m;
}

QString platformKey()
{
    // Example: kernel "linux" and processor "x86_64" give "linux-x86_64", the key looked up in
    // platforms.
    return QSysInfo::kernelType() + QLatin1Char('-') + QSysInfo::currentCpuArchitecture();
}

std::optional<Manifest::Package> offeredPackage(const Manifest &manifest, const Version &running,
                                                const QString &platform)
{
    // Equal versions offer nothing; the manifest's version must compare above the running one.
    if (compareVersions(manifest.version, running) <= 0 || !manifest.platforms.contains(platform))
        return std::nullopt;
    return manifest.platforms.value(platform);
}

void checkSignedFields(const QHash<QString, QString> &fields, const Manifest &manifest,
                       const Version &running, const QString &platform, const QString &fileName)
{
    // Each check compares exact strings taken from the verified trusted comment.
    if (fields.value(QStringLiteral("product")) != kProductName)
        refuse(QStringLiteral("the package is not signed as this product's"));
    const std::optional<Version> signedVersion = Version::parse(fields.value(QStringLiteral("version")));
    // The signed number must equal the manifest's, so a package signed as 1.2.0 is refused under a
    // manifest saying 1.3.0.
    if (!signedVersion || compareVersions(*signedVersion, manifest.version) != 0)
        refuse(QStringLiteral("the signed version is not the manifest's"));
    // Repeats the newness check on the signed number, so the manifest's claim alone is not enough.
    if (compareVersions(*signedVersion, running) <= 0)
        refuse(QStringLiteral("the signed version is not newer than the running one"));
    if (fields.value(QStringLiteral("platform")) != platform)
        refuse(QStringLiteral("the package is signed for another platform"));
    // The service passes the last path segment of the package address as fileName.
    if (fields.value(QStringLiteral("file")) != fileName)
        refuse(QStringLiteral("the package is signed under another file name"));
}

} // namespace menvo::updater
