#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::backend {
class SupabaseClient;
}
namespace menvo::host {
class Clock;
}

namespace menvo::stores {

class InboxStore;

// Desktop notifications as the listener needs them (the host's notification service in the
// application, a fake in tests).
class DesktopNotifier
{
public:
    virtual ~DesktopNotifier() = default;
    // true, false, or nothing when it cannot be told.
    virtual std::optional<bool> isPermissionGranted() = 0;
    // "granted", "denied", "prompt" or "prompt-with-rationale".
    virtual QCoro::Task<QString> requestPermission() = 0;
    // `body` is plain text (patient names come from their phones).
    virtual QCoro::Task<void> notify(QString title, QString body) = 0;
};

// One listener per signed-in nutritionist: the private channel "user:<id>" for live
// "notification" broadcasts (into the inbox and onto the desktop), and a backfill from the
// backend's notifications table on every (re)subscription, behind a cursor that only moves
// forward. A later start for another user, or stop(), ends the current instance; every callback
// of an ended instance is ignored.
class NotificationListener : public QObject
{
    Q_OBJECT
public:
    NotificationListener(backend::SupabaseClient &client, InboxStore &inbox, DesktopNotifier &notifier,
                         host::Clock &clock, QObject *parent = nullptr);
    ~NotificationListener() override;

    void start(const QString &userId);
    void stop();
    std::optional<QString> userId() const;

Q_SIGNALS:
    // After each backfill run of the current instance (for tests and diagnostics).
    void backfillFinished();
    // The server hinted that rows of a patient changed (`table`: the patient's table).
    void rowsChanged(const QString &table, const QString &clientId);

private:
    struct Instance;
    struct DesktopState;

    // Current and not cancelled. Reads the cancelled flag first: an instance is cancelled before
    // the listener goes away, so late callbacks never touch a destroyed listener.
    bool isLive(const std::shared_ptr<Instance> &instance) const;
    QCoro::Task<void> connectInstance(std::shared_ptr<Instance> instance);
    void onNotification(const std::shared_ptr<Instance> &instance, const QJsonObject &payload);
    void requestBackfill(const std::shared_ptr<Instance> &instance);
    QCoro::Task<void> runBackfills(std::shared_ptr<Instance> instance);
    QCoro::Task<void> backfillOnce(std::shared_ptr<Instance> instance);

    std::shared_ptr<Instance> current_;
    std::shared_ptr<DesktopState> desktop_;
    backend::SupabaseClient &client_;
    InboxStore &inbox_;
    DesktopNotifier &notifier_;
    host::Clock &clock_;
};

} // namespace menvo::stores
