#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace menvo::gateway {

struct GatewayConfig
{
    QHostAddress bindAddress = QHostAddress::LocalHost;
    quint16 port = 54321;
    QString databaseUrl;     // libpq connection string of the gateway's login role
    QByteArray jwtSecret;    // HS256 secret of every token
    QString storageDir;      // object bytes of the storage API
    QString publicUrl;       // how clients reach this gateway, e.g. http://127.0.0.1:54321
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    int accessTokenSeconds = 3600;
    // Where browser sign-in may send the user back: the app's own scheme, or plain http on this
    // machine (the loopback hosts, compared exactly after parsing).
    QStringList redirectSchemes{QStringLiteral("com.tarnwick.zorvane.menvo.desktop")};

    bool redirectAllowed(const QString &address) const;
    int schedulerIntervalSeconds = 3600; // how often the scheduled notification checks run; 0 = never

    // Reads "key = value" lines from a file (if given), then applies --key=value flags.
    static GatewayConfig fromArguments(const QStringList &arguments);
};

} // namespace menvo::gateway
