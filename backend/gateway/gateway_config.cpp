/*
 * Builds a GatewayConfig from --key=value arguments and an optional key=value file. fromArguments
 * applies the file named by --config first and every other flag after it, so a flag wins over the
 * same key in the file whatever the argument order. apply maps each key to one field and throws on
 * an unknown key or a value that does not parse. After both sources, limits and required settings
 * are checked and a missing public URL is derived. redirectAllowed separately decides whether an
 * address is an allowed redirect target.
 */
#include "gateway_config.h"

#include <QFile>
#include <QHash>
#include <QUrl>
#include <stdexcept>

namespace menvo::gateway {

namespace {

// Each numeric key parses with ok, so port=80x throws "bad value for port".
void apply(GatewayConfig &c, const QString &key, const QString &value)
{
    bool ok = true;
    if (key == QLatin1String("bind"))
        ok = c.bindAddress.setAddress(value);
    else if (key == QLatin1String("port"))
        c.port = quint16(value.toUInt(&ok));
    else if (key == QLatin1String("db"))
        c.databaseUrl = value;
    else if (key == QLatin1String("jwt-secret"))
        c.jwtSecret = value.toUtf8();
    else if (key == QLatin1String("jwt-secret-file")) {
        // A file that cannot be opened fails the value check; its contents are trimmed, so a
        // trailing newline is not part of the secret.
        QFile f(value);
        ok = f.open(QIODevice::ReadOnly);
        c.jwtSecret = f.readAll().trimmed();
    } else if (key == QLatin1String("storage-dir"))
        c.storageDir = value;
    else if (key == QLatin1String("public-url"))
        c.publicUrl = value;
    else if (key == QLatin1String("max-body-bytes"))
        c.maxBodyBytes = value.toLongLong(&ok);
    else if (key == QLatin1String("max-request-line-bytes"))
        c.maxRequestLineBytes = value.toLongLong(&ok);
    else if (key == QLatin1String("max-header-bytes"))
        c.maxHeaderBytes = value.toLongLong(&ok);
    else if (key == QLatin1String("max-query-depth"))
        c.maxQueryDepth = value.toInt(&ok);
    else if (key == QLatin1String("max-response-bytes"))
        c.maxResponseBytes = value.toLongLong(&ok);
    else if (key == QLatin1String("request-timeout-ms"))
        c.requestTimeout = std::chrono::milliseconds(value.toLongLong(&ok));
    else if (key == QLatin1String("idle-timeout-ms"))
        c.idleTimeout = std::chrono::milliseconds(value.toLongLong(&ok));
    else if (key == QLatin1String("statement-timeout-ms"))
        c.statementTimeout = std::chrono::milliseconds(value.toLongLong(&ok));
    else if (key == QLatin1String("db-pool-size"))
        c.dbPoolSize = value.toInt(&ok);
    else if (key == QLatin1String("max-queued-requests"))
        c.maxQueuedRequests = value.toInt(&ok);
    else if (key == QLatin1String("ws-max-message-bytes"))
        c.wsMaxMessageBytes = value.toLongLong(&ok);
    else if (key == QLatin1String("ws-max-channels"))
        c.wsMaxChannels = value.toInt(&ok);
    else if (key == QLatin1String("ws-max-messages-per-minute"))
        c.wsMaxMessagesPerMinute = value.toInt(&ok);
    else if (key == QLatin1String("ws-idle-timeout-ms"))
        c.wsIdleTimeout = std::chrono::milliseconds(value.toLongLong(&ok));
    else if (key == QLatin1String("scheduler-interval"))
        c.schedulerIntervalSeconds = value.toInt(&ok);
    else
        throw std::runtime_error("unknown setting: " + key.toStdString());
    if (!ok)
        throw std::runtime_error("bad value for " + key.toStdString());
}

} // namespace

bool GatewayConfig::redirectAllowed(const QString &address) const
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty())
        return false;
    if (redirectSchemes.contains(url.scheme()))
        return true;
    const QString host = url.host();
    return url.scheme() == QLatin1String("http")
        && (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")
            || host == QLatin1String("::1"));
}

GatewayConfig GatewayConfig::fromArguments(const QStringList &arguments)
{
    GatewayConfig c;
    QList<QPair<QString, QString>> flags;
    QString configFile;
    for (const QString &arg : arguments) {
        if (!arg.startsWith(QLatin1String("--")) || !arg.contains(QLatin1Char('=')))
            throw std::runtime_error("arguments have the form --key=value: " + arg.toStdString());
        // The key is everything between -- and the first '=', the value everything after it, so
        // --jwt-secret=ab=cd keeps ab=cd.
        const QString key = arg.mid(2).section(QLatin1Char('='), 0, 0);
        const QString value = arg.section(QLatin1Char('='), 1);
        if (key == QLatin1String("config"))
            configFile = value;
        else
            flags.append({ key, value });
    }
    if (!configFile.isEmpty()) {
        QFile f(configFile);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            throw std::runtime_error("cannot read " + configFile.toStdString());
        // Blank lines and lines starting with # are skipped, and key and value are trimmed around
        // the first '=', so "port = 8080" works.
        for (const QByteArray &raw : f.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            apply(c, line.section(QLatin1Char('='), 0, 0).trimmed(),
                  line.section(QLatin1Char('='), 1).trimmed());
        }
    }
    for (const auto &[key, value] : flags)
        apply(c, key, value);
    // Checked after every source is applied, so a flag can correct a file value.
    if (c.dbPoolSize < 1 || c.maxQueryDepth < 1 || c.maxRequestLineBytes < 64 || c.maxHeaderBytes < 256)
        throw std::runtime_error("limits must leave room for an ordinary request");
    if (c.databaseUrl.isEmpty() || c.jwtSecret.size() < 32)
        throw std::runtime_error("db and a jwt secret of at least 32 characters are required");
    if (c.publicUrl.isEmpty())
        c.publicUrl = QStringLiteral("http://%1:%2").arg(c.bindAddress.toString()).arg(c.port);
    return c;
}

} // namespace menvo::gateway
