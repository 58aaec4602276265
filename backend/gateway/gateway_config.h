#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <chrono>

namespace menvo::gateway {

struct GatewayConfig
{
    QHostAddress bindAddress = QHostAddress::LocalHost;
    quint16 port = 54321;
    QString databaseUrl; // libpq connection string of the gateway's login role
    QByteArray jwtSecret; // HS256 secret of every token
    QString storageDir; // object bytes of the storage API
    QString publicUrl; // how clients reach this gateway, e.g. http://127.0.0.1:54321
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    // Limits that keep one caller from crashing or stalling the gateway. Sizes are checked as the
    // bytes arrive, before a body is buffered.
    qsizetype maxRequestLineBytes = 16 * 1024; // method, path and query (414 beyond)
    qsizetype maxHeaderBytes = 32 * 1024; // every header line together (431 beyond)
    int maxQueryDepth = 16; // nesting of or/and/not filters and embedded selects
    qint64 maxResponseBytes = 32 * 1024 * 1024;
    std::chrono::milliseconds requestTimeout { 30000 }; // a started request must arrive whole by then
    std::chrono::milliseconds idleTimeout { 60000 }; // a kept-alive connection with nothing to do
    std::chrono::milliseconds statementTimeout { 15000 };
    int dbPoolSize = 4; // worker threads, each with its own database connection
    int maxQueuedRequests = 512; // beyond this the gateway answers 503 at once
    qint64 wsMaxMessageBytes = 64 * 1024;
    int wsMaxChannels = 16; // channels one websocket may have joined at a time
    int wsMaxMessagesPerMinute = 600;
    // A websocket that sends nothing (not even a heartbeat, every 25 s from the clients) this long
    // is closed.
    std::chrono::milliseconds wsIdleTimeout { 90000 };
    int accessTokenSeconds = 3600;
    // Where browser sign-in may send the user back: the app's own scheme, or plain http on this
    // machine (the loopback hosts, compared exactly after parsing).
    QStringList redirectSchemes { QStringLiteral("com.tarnwick.zorvane.menvo.desktop") };

    bool redirectAllowed(const QString &address) const;
    int schedulerIntervalSeconds = 3600; // how often the scheduled notification checks run; 0 = never

    // Reads "key = value" lines from a file (if given), then applies --key=value flags.
    static GatewayConfig fromArguments(const QStringList &arguments);
};

} // namespace menvo::gateway
