#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <stdexcept>

namespace menvo::host {

class ConfigError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Settings supplied at start time. Read from "config.ini" in the user config folder, then
// overridden by MENVO_* environment variables (the local run and the tests use those).
struct Config
{
    QUrl backendUrl;
    QString backendAnonKey;
    QUrl updateEndpoint;
    QString updatePublicKey;
    QUrl websiteBaseUrl;
    QUrl errorReportingEndpoint;

    static inline const QString fileName = QStringLiteral("config.ini");
    static inline const QString updatePath = QStringLiteral("/updates/menvo-desktop/latest.json");

    // Throws ConfigError naming the setting when a value is present but unusable.
    static Config load(const QString &configDir, const QProcessEnvironment &env);
};

// The per-user config folder of the bundle id; MENVO_CONFIG_DIR overrides it.
QString defaultConfigDir(const QProcessEnvironment &env);

} // namespace menvo::host
