#pragma once

#include "gateway.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebSocket>
#include <chrono>
#include <memory>
#include <vector>

namespace menvo::gateway {

// Phoenix-protocol channels over websockets (vsn 1.0.0 objects and 2.0.0 arrays). A user may join
// only their own private channel "realtime:user:<id>"; every new notifications row, announced by
// PostgreSQL NOTIFY, is broadcast to its user's channel. When the database goes away, the listener
// connects again with growing pauses until it is back. One socket's messages are bounded in size
// and rate, and so is the number of channels it holds; a socket that falls silent is closed.
class Realtime : public QObject
{
    Q_OBJECT
public:
    explicit Realtime(Gateway &gateway);
    ~Realtime() override;

    static inline const QString kNotifyChannel = QStringLiteral("menvo_notifications");

private:
    struct Channel
    {
        QString topic;
        QString joinRef;
        QString userId; // set on a user's private channel
        QString sessionId; // the session whose token joined it
        qint64 expiresAt = 0; // that token's expiry (seconds)
    };
    struct Client
    {
        std::unique_ptr<QWebSocket> socket;
        bool arrays = true; // vsn 2.0.0
        std::vector<Channel> channels;
        QDeadlineTimer window; // the current minute of its message allowance
        int messagesInWindow = 0;
        QDeadlineTimer silence; // when it is closed unless it says something
    };

    void accept();
    void onMessage(Client *client, const QString &text);
    void handleMessage(Client *client, const QString &text);
    void send(Client *client, const QJsonValue &joinRef, const QJsonValue &ref, const QString &topic,
              const QString &event, const QJsonObject &payload);
    void onNotify();
    void listen();
    void listenerLost();
    // A private channel hears its user only while the joining session lives and its token holds.
    bool stillAuthorised(const Channel &channel);
    void runScheduledChecks();

    Gateway &gateway_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::unique_ptr<PgConnection> listener_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer relisten_;
    QTimer sweep_; // closes silent sockets
    int relistenAttempt_ = 0;
    QTimer scheduler_;
};

} // namespace menvo::gateway
