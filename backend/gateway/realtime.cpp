/*
 * Serves WebSocket clients that speak a Phoenix-style channel protocol, and pushes database
 * notifications to them. accept checks each new socket's api key and tracks it as a Client.
 * onMessage rate-limits, and handleMessage answers heartbeats, joins, leaves and token refreshes
 * while keeping each client's list of channels. A dedicated connection LISTENs for notifications;
 * onNotify reads what arrives and broadcasts each one to the still-authorised channels on that
 * user's topic. Timers close idle sockets, retry a lost listener after growing pauses, and run the
 * scheduled database checks.
 */
#include "realtime.h"

#include "jwt.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <libpq-fe.h>

namespace menvo::gateway {

namespace {

// This prefix followed by a user id forms a per-user topic. onNotify sends only to topics of this
// form.
const QString kUserTopic = QStringLiteral("realtime:user:");

// Pauses between attempts to listen again: quick at first (a restart takes seconds), then steady.
constexpr std::chrono::milliseconds kRelistenPauses[] = {
    std::chrono::milliseconds(100),  std::chrono::milliseconds(250),  std::chrono::milliseconds(500),
    std::chrono::milliseconds(1000), std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)
};

QString logLine(const QString &text)
{
    return QStringLiteral("[realtime] ") + text;
}

} // namespace

// The listener connection opens lazily, in the listen() call at the end of setup. The sweep runs
// at a quarter of the idle timeout but no less often than every 100 ms. With a 60 s timeout it
// runs every 15 s, so an idle socket closes between 60 and 75 s after its last message.
Realtime::Realtime(Gateway &gateway) : gateway_(gateway)
{
    connect(&gateway_, &QAbstractHttpServer::newWebSocketConnection, this, &Realtime::accept);

    listener_ = std::make_unique<PgConnection>(gateway_.config().databaseUrl, QString(),
                                               PgConnection::Open::OnFirstUse);
    sweep_.setInterval(std::max<std::chrono::milliseconds>(gateway_.config().wsIdleTimeout / 4,
                                                           std::chrono::milliseconds(100)));
    connect(&sweep_, &QTimer::timeout, this, [this] {
        // Collected first: a close may drop its client from the list at once.
        std::vector<QWebSocket *> silent;
        for (const auto &client : clients_) {
            if (client->silence.hasExpired()) {
                // Set to never expire, so a socket whose close is still under way is not closed
                // again by the next sweep.
                client->silence = QDeadlineTimer(QDeadlineTimer::Forever);
                silent.push_back(client->socket.get());
            }
        }
        for (QWebSocket *socket : silent)
            socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("idle"));
    });
    sweep_.start();
    // Single-shot: each failed listen() arms it once with its own pause.
    relisten_.setSingleShot(true);
    connect(&relisten_, &QTimer::timeout, this, &Realtime::listen);
    listen();

    // A zero or negative interval leaves the scheduled checks off. The interval is given in
    // seconds, so 300 becomes 300000 ms.
    if (gateway_.config().schedulerIntervalSeconds > 0) {
        scheduler_.setInterval(gateway_.config().schedulerIntervalSeconds * 1000);
        connect(&scheduler_, &QTimer::timeout, this, &Realtime::runScheduledChecks);
        scheduler_.start();
    }
}

Realtime::~Realtime() = default;

void Realtime::accept()
{
    // Takes every pending connection each time the signal fires, not just one.
    while (gateway_.hasPendingWebSocketConnections()) {
        auto client = std::make_unique<Client>();
        client->socket = gateway_.nextPendingWebSocketConnection();
        const QUrlQuery query(client->socket->requestUrl());
        // The upgrade itself cannot be refused with a status: check the key now and close.
        std::optional<Caller> key;
        try {
            key = gateway_.callerFromToken(query.queryItemValue(QStringLiteral("apikey")).toLatin1());
        } catch (const PgError &) {
            key.reset(); // the database is away: nobody is let in
        }
        // The socket is closed at once when there is no valid key, or when the key's role is
        // authenticated.
        if (!key || key->role == QLatin1String("authenticated")) {
            client->socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                                  QStringLiteral("invalid api key"));
            // Released from the unique_ptr and deleted later by the event loop, so it is not
            // destroyed here while its close is still being processed.
            client->socket.release()->deleteLater();
            continue;
        }
        // Any vsn other than 1.0.0, a missing one included, selects array frames; 1.0.0 selects
        // object frames.
        client->arrays = query.queryItemValue(QStringLiteral("vsn")) != QLatin1String("1.0.0");
        client->silence.setRemainingTime(gateway_.config().wsIdleTimeout);
        // Larger messages close the socket (close code 1009) before they are buffered whole.
        client->socket->setMaxAllowedIncomingMessageSize(quint64(gateway_.config().wsMaxMessageBytes));
        client->socket->setMaxAllowedIncomingFrameSize(quint64(gateway_.config().wsMaxMessageBytes));
        // The lambdas capture the raw Client pointer. It stays valid because only the disconnected
        // handler below removes the Client from clients_.
        Client *raw = client.get();
        connect(raw->socket.get(), &QWebSocket::textMessageReceived, this,
                [this, raw](const QString &text) { onMessage(raw, text); });
        connect(raw->socket.get(), &QWebSocket::disconnected, this, [this, raw] {
            const auto it = std::find_if(clients_.begin(), clients_.end(),
                                         [raw](const auto &c) { return c.get() == raw; });
            if (it != clients_.end()) {
                (*it)->socket.release()->deleteLater();
                clients_.erase(it);
            }
        });
        clients_.push_back(std::move(client));
    }
}

// Array clients get [join_ref, ref, topic, event, payload]; other clients get an object with those
// five keys.
void Realtime::send(Client *client, const QJsonValue &joinRef, const QJsonValue &ref, const QString &topic,
                    const QString &event, const QJsonObject &payload)
{
    QJsonDocument doc;
    if (client->arrays)
        doc = QJsonDocument(QJsonArray { joinRef, ref, topic, event, payload });
    else
        doc = QJsonDocument(QJsonObject { { QStringLiteral("join_ref"), joinRef },
                                          { QStringLiteral("ref"), ref },
                                          { QStringLiteral("topic"), topic },
                                          { QStringLiteral("event"), event },
                                          { QStringLiteral("payload"), payload } });
    client->socket->sendTextMessage(QString::fromUtf8(doc.toJson(QJsonDocument::Compact)));
}

void Realtime::onMessage(Client *client, const QString &text)
{
    // Any message, a heartbeat included, pushes the idle deadline back.
    client->silence.setRemainingTime(gateway_.config().wsIdleTimeout);
    // A fixed one-minute window starts with the first message after the previous window expired.
    // With a limit of 60, the 61st message inside the window closes the socket.
    if (client->window.hasExpired()) {
        client->window.setRemainingTime(std::chrono::minutes(1));
        client->messagesInWindow = 0;
    }
    if (++client->messagesInWindow > gateway_.config().wsMaxMessagesPerMinute) {
        client->socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                              QStringLiteral("too many messages"));
        return;
    }
    // A failing database must cost this message, never the gateway.
    try {
        handleMessage(client, text);
    } catch (const PgError &e) {
        qWarning().noquote() << logLine(QStringLiteral("message dropped: ") + e.message);
    }
}

void Realtime::handleMessage(Client *client, const QString &text)
{
    // Anything that is neither a five-element array nor an object, invalid JSON included, is
    // ignored without a reply.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    QJsonValue joinRef, ref;
    QString topic, event;
    QJsonObject payload;
    if (doc.isArray() && doc.array().size() == 5) {
        const QJsonArray a = doc.array();
        joinRef = a[0];
        ref = a[1];
        topic = a[2].toString();
        event = a[3].toString();
        payload = a[4].toObject();
    } else if (doc.isObject()) {
        const QJsonObject o = doc.object();
        joinRef = o.value(QStringLiteral("join_ref"));
        ref = o.value(QStringLiteral("ref"));
        topic = o.value(QStringLiteral("topic")).toString();
        event = o.value(QStringLiteral("event")).toString();
        payload = o.value(QStringLiteral("payload")).toObject();
    } else {
        return;
    }
    // Every reply echoes the message's join_ref, ref and topic.
    const auto reply = [&](const QString &status, const QJsonObject &response) {
        send(client, joinRef, ref, topic, QStringLiteral("phx_reply"),
             QJsonObject { { QStringLiteral("status"), status }, { QStringLiteral("response"), response } });
    };
    const auto refuse = [&](const QString &reason) {
        reply(QStringLiteral("error"), QJsonObject { { QStringLiteral("reason"), reason } });
    };

    if (topic == QLatin1String("phoenix") && event == QLatin1String("heartbeat")) {
        reply(QStringLiteral("ok"), {});
        return;
    }
    if (event == QLatin1String("phx_join")) {
        // Only a user's own private channel carries anything; joining it needs that user's token.
        const bool isPrivate =
            payload.value(QStringLiteral("config")).toObject().value(QStringLiteral("private")).toBool();
        QString userId, sessionId;
        qint64 expiresAt = 0;
        // A user topic needs config.private set and a token whose user id equals the topic's
        // suffix: realtime:user:42 admits only user 42. Other topics join with an empty userId,
        // which onNotify never matches. A PgError from the token check is caught in onMessage.
        if (topic.startsWith(kUserTopic)) {
            const auto caller =
                gateway_.callerFromToken(payload.value(QStringLiteral("access_token")).toString().toLatin1());
            if (!isPrivate || !caller || caller->userId.isEmpty()
                || caller->userId != topic.mid(kUserTopic.size())) {
                refuse(QStringLiteral(
                           "Unauthorized: you do not have permissions to read from this Channel topic: ")
                       + topic);
                return;
            }
            userId = caller->userId;
            sessionId = caller->sessionId;
            expiresAt = expirySeconds(caller->claims);
        }
        // An earlier join of the same topic is dropped first. A rejoin therefore replaces it and
        // does not count twice against wsMaxChannels.
        auto &channels = client->channels;
        channels.erase(std::remove_if(channels.begin(), channels.end(),
                                      [&](const Channel &c) { return c.topic == topic; }),
                       channels.end());
        if (int(channels.size()) >= gateway_.config().wsMaxChannels) {
            refuse(QStringLiteral("Too many channels on one connection (at most %1)")
                       .arg(gateway_.config().wsMaxChannels));
            return;
        }
        // The channel keeps the join ref used by later phx_close frames. For user topics it also
        // keeps who joined and when the token expires.
        channels.push_back(Channel { topic, joinRef.toString(), userId, sessionId, expiresAt });
        reply(QStringLiteral("ok"), QJsonObject { { QStringLiteral("postgres_changes"), QJsonArray {} } });
        return;
    }
    // Leaving removes every channel on the topic and is acknowledged even when none was joined.
    if (event == QLatin1String("phx_leave")) {
        auto &channels = client->channels;
        channels.erase(std::remove_if(channels.begin(), channels.end(),
                                      [&](const Channel &c) { return c.topic == topic; }),
                       channels.end());
        reply(QStringLiteral("ok"), {});
        return;
    }
    if (event == QLatin1String("access_token")) {
        // A refreshed token keeps the channel; a token for someone else (or none) closes it.
        for (auto it = client->channels.begin(); it != client->channels.end(); ++it) {
            if (it->topic != topic || it->userId.isEmpty())
                continue;
            const auto caller =
                gateway_.callerFromToken(payload.value(QStringLiteral("access_token")).toString().toLatin1());
            if (!caller || caller->userId != it->userId) {
                send(client, it->joinRef, QJsonValue(), topic, QStringLiteral("phx_close"), {});
                // Erasing invalidates it, which is why the loop breaks straight after.
                client->channels.erase(it);
            } else {
                it->sessionId = caller->sessionId;
                it->expiresAt = expirySeconds(caller->claims);
            }
            break;
        }
        return;
    }
}

void Realtime::onNotify()
{
    PGconn *conn = listener_->raw();
    // A missing connection, a failed read and a broken connection all hand over to listenerLost.
    if (!conn || !PQconsumeInput(conn) || PQstatus(conn) != CONNECTION_OK) {
        listenerLost();
        return;
    }
    while (PGnotify *n = PQnotifies(conn)) {
        // The payload text is copied into a QByteArray before the notify struct is freed. Text
        // that is not a JSON object gives an empty row with no user id, so it is skipped.
        const QJsonObject row = QJsonDocument::fromJson(QByteArray(n->extra)).object();
        PQfreemem(n);
        const QString userId = row.value(QStringLiteral("user_id")).toString();
        // A row of notifications, or another event for the user's topic with its own payload
        // (the change feed's hints: "rows_changed").
        const QString event = row.value(QStringLiteral("event")).toString();
        // With an event field, the notification's own payload is forwarded under that event name.
        // Without one, the notification columns are forwarded under the event name notification.
        const QJsonObject message = !event.isEmpty()
            ? row.value(QStringLiteral("payload")).toObject()
            : QJsonObject { { QStringLiteral("id"), row.value(QStringLiteral("id")) },
                            { QStringLiteral("type"), row.value(QStringLiteral("type")) },
                            { QStringLiteral("data"), row.value(QStringLiteral("data")) },
                            { QStringLiteral("created_at"), row.value(QStringLiteral("created_at")) } };
        const QString eventName = event.isEmpty() ? QStringLiteral("notification") : event;
        if (userId.isEmpty())
            continue;
        const QString topic = kUserTopic + userId;
        for (const auto &client : clients_) {
            auto &channels = client->channels;
            for (auto it = channels.begin(); it != channels.end();) {
                // Only channels on this user's topic that were joined by this same user receive
                // it. erase returns the next position, so that branch advances the loop without
                // ++.
                if (it->topic != topic || it->userId != userId) {
                    ++it;
                } else if (!stillAuthorised(*it)) {
                    // Signed out or expired without a fresh token: the channel is closed.
                    send(client.get(), it->joinRef, QJsonValue(), topic, QStringLiteral("phx_close"), {});
                    it = channels.erase(it);
                } else {
                    send(client.get(), QJsonValue(), QJsonValue(), topic, QStringLiteral("broadcast"),
                         QJsonObject { { QStringLiteral("type"), QStringLiteral("broadcast") },
                                       { QStringLiteral("event"), eventName },
                                       { QStringLiteral("payload"), message } });
                    ++it;
                }
            }
        }
    }
}

void Realtime::listen()
{
    try {
        // Opens the listener connection if needed and issues LISTEN. On failure it schedules
        // another try and returns without creating a notifier.
        listener_->ensureOpen();
        listener_->execScript(QStringLiteral("LISTEN ") + kNotifyChannel);
    } catch (const PgError &e) {
        // The pause grows with each failure and then stays at the last entry. Attempts 0 to 5 wait
        // 100, 250, 500, 1000, 2000 and 5000 ms, and every later attempt waits 5000 ms.
        const auto pause = kRelistenPauses[std::min<std::size_t>(std::size_t(relistenAttempt_),
                                                                 std::size(kRelistenPauses) - 1)];
        ++relistenAttempt_;
        qWarning().noquote() << logLine(
            QStringLiteral("cannot listen for notifications (%1); trying again in %2 ms")
                .arg(e.message)
                .arg(pause.count()));
        relisten_.start(pause);
        return;
    }
    if (relistenAttempt_ > 0)
        qInfo().noquote() << logLine(QStringLiteral("listening for notifications again"));
    relistenAttempt_ = 0;
    // The new notifier watches the connection's current socket, which may change after reopening.
    // Replacing the unique_ptr drops any earlier notifier.
    notifier_ = std::make_unique<QSocketNotifier>(listener_->socket(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &Realtime::onNotify);
}

void Realtime::listenerLost()
{
    qWarning().noquote() << logLine(QStringLiteral("lost the notification listener; reconnecting"));
    // The notifier watches a descriptor that is about to close.
    notifier_.reset();
    listener_->close();
    // A retry that is already scheduled is left to run; otherwise listening is tried again at
    // once.
    if (!relisten_.isActive())
        listen();
}

bool Realtime::stillAuthorised(const Channel &channel)
{
    // A channel stays open only while its token has not expired and its session is live. expiresAt
    // counts seconds since the epoch, so a value of 0 always fails. A database error counts as not
    // authorised and closes the channel.
    if (channel.expiresAt <= QDateTime::currentSecsSinceEpoch())
        return false;
    try {
        return gateway_.sessionLive(channel.sessionId, channel.userId);
    } catch (const PgError &) {
        return false;
    }
}

void Realtime::runScheduledChecks()
{
    // Each check runs in its own transaction as service_role, so a failing check is logged and the
    // next one still runs.
    for (const char *check : { "notify_missed_meals", "notify_weekly_reports" }) {
        try {
            PgTransaction tx(gateway_.db(), QStringLiteral("service_role"),
                             QByteArrayLiteral("{\"role\":\"service_role\"}"));
            tx.exec(QStringLiteral("SELECT public.%1()").arg(QLatin1String(check)));
            tx.commit();
        } catch (const PgError &e) {
            qWarning().noquote() << logLine(
                QStringLiteral("scheduled check %1 failed: %2").arg(QLatin1String(check), e.message));
        }
    }
}

} // namespace menvo::gateway
