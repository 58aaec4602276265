/*
 * Builds a Config from an optional INI file in the config folder and from the process environment,
 * where a variable that is set replaces the file's value. Each URL setting goes through parseUrl,
 * which accepts https anywhere, accepts http only for a loopback host and throws ConfigError
 * otherwise. load then fills the update endpoint from the website address when none is given. It
 * also rejects a malformed update key and a backend URL that has no anonymous key.
 */
#include "host/config.h"

#include "host/identity.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace menvo::host {

namespace {

// Pairs a setting's INI key with its environment override; both names also appear in the
// ConfigError messages.
struct Setting
{
    const char *iniKey;
    const char *envName;
};

constexpr Setting kBackendUrl { "backend/url", "MENVO_BACKEND_URL" };
constexpr Setting kAnonKey { "backend/anon_key", "MENVO_BACKEND_ANON_KEY" };
constexpr Setting kUpdateEndpoint { "updater/endpoint", "MENVO_UPDATE_ENDPOINT" };
constexpr Setting kUpdateKey { "updater/public_key", "MENVO_UPDATE_PUBLIC_KEY" };
constexpr Setting kWebsite { "website/base_url", "MENVO_WEBSITE_URL" };
constexpr Setting kErrorEndpoint { "errors/endpoint", "MENVO_ERROR_REPORTING_ENDPOINT" };

// A variable that is present wins even when it is empty, so setting it to nothing blanks out the
// file's value; with neither source the result is an empty string, which the callers treat as
// unset.
QString read(const QSettings *file, const QProcessEnvironment &env, const Setting &s)
{
    const QString envName = QString::fromLatin1(s.envName);
    if (env.contains(envName))
        return env.value(envName).trimmed();
    if (file)
        return file->value(QString::fromLatin1(s.iniKey)).toString().trimmed();
    return {};
}

bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
        || host == QLatin1String("::1");
}

// Plain http is accepted only for a backend on this machine; anything remote must be https.
QUrl parseUrl(const QString &text, const Setting &s, bool httpsOnly)
{
    // An absent setting yields an empty QUrl rather than an error, so each URL setting is
    // optional.
    if (text.isEmpty())
        return {};
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    // Every call in load passes httpsOnly as true, so http passes only when isLoopback matches the
    // host exactly.
    const bool schemeOk = scheme == QLatin1String("https")
        || (scheme == QLatin1String("http") && (!httpsOnly || isLoopback(url)));
    if (!url.isValid() || url.host().isEmpty() || !schemeOk)
        throw ConfigError(QStringLiteral("%1 (%2) must be an https address, got \"%3\"")
                              .arg(QString::fromLatin1(s.iniKey), QString::fromLatin1(s.envName), text)
                              .toStdString());
    return url;
}

} // namespace

Config Config::load(const QString &configDir, const QProcessEnvironment &env)
{
    std::unique_ptr<QSettings> file;
    const QString path = QDir(configDir).filePath(fileName);
    // A missing file is not an error: only the environment then supplies values.
    if (QFileInfo::exists(path)) {
        file = std::make_unique<QSettings>(path, QSettings::IniFormat);
        if (file->status() != QSettings::NoError)
            throw ConfigError(QStringLiteral("cannot read %1").arg(path).toStdString());
    }

    Config c;
    c.backendUrl = parseUrl(read(file.get(), env, kBackendUrl), kBackendUrl, true);
    c.backendAnonKey = read(file.get(), env, kAnonKey);
    c.websiteBaseUrl = parseUrl(read(file.get(), env, kWebsite), kWebsite, true);
    c.updateEndpoint = parseUrl(read(file.get(), env, kUpdateEndpoint), kUpdateEndpoint, true);
    // With no endpoint but a website address, the website's scheme and host are kept and only the
    // path is replaced by updatePath.
    if (c.updateEndpoint.isEmpty() && !c.websiteBaseUrl.isEmpty()) {
        c.updateEndpoint = c.websiteBaseUrl;
        c.updateEndpoint.setPath(updatePath);
    }
    c.updatePublicKey = read(file.get(), env, kUpdateKey);
    // A minisign public key is one base64 text of 152 characters.
    if (!c.updatePublicKey.isEmpty()
        && (c.updatePublicKey.size() != 152
            || QByteArray::fromBase64(c.updatePublicKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors)
                   .isEmpty()))
        throw ConfigError("updater/public_key (MENVO_UPDATE_PUBLIC_KEY) must be a 152-character base64 "
                          "minisign public key");
    c.errorReportingEndpoint = parseUrl(read(file.get(), env, kErrorEndpoint), kErrorEndpoint, true);
    // Checked after every URL has parsed, so a bad URL is reported first; an anonymous key without
    // a backend URL is accepted.
    if (!c.backendUrl.isEmpty() && c.backendAnonKey.isEmpty())
        throw ConfigError("backend/anon_key (MENVO_BACKEND_ANON_KEY) is required when a backend URL is set");
    return c;
}

QString defaultConfigDir(const QProcessEnvironment &env)
{
    // Unlike read, this treats an empty MENVO_CONFIG_DIR as unset and falls back to the standard
    // folder.
    const QString overridden = env.value(QStringLiteral("MENVO_CONFIG_DIR"));
    if (!overridden.isEmpty())
        return overridden;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(Identity::bundleId);
}

} // namespace menvo::host
