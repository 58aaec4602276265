#pragma once

#include "db/records.h"
#include "stores/body_metrics.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace menvo::host {
class Clock;
}
namespace menvo::db {
class LocalDatabase;
}

namespace menvo::stores {

// One patient's measurement sessions (newest first, tombstones left out) and their
// month-over-month metrics, read from the local table. Writes go to the local table marked
// pending; the sync engine pushes them.
class AnthropometryStore : public QObject
{
    Q_OBJECT
public:
    struct State
    {
        QString clientId; // the patient the list belongs to
        QList<db::Anthropometry> measurements;
        std::optional<MonthlyMetrics> metrics;
        quint64 historyRequestId = 0;
        bool isLoading = false;
        bool loaded = false; // a load of clientId succeeded
        std::optional<QString> error;
    };

    struct Services
    {
        db::LocalDatabase &local;
        host::Clock &clock;
    };

    explicit AnthropometryStore(Services services, QObject *parent = nullptr);

    const State &state() const { return state_; }

    // Loads the patient's sessions and metrics. Only the newest request writes the state; an
    // older one that finishes later changes nothing. A failure of the newest stores the user
    // message in error and is rethrown.
    QCoro::Task<void> getHistory(QString clientId);
    // Writes the session (its id is replaced by a new one) with pending_sync = 1 in the insert
    // itself, marks it pending and reloads the session's client. Answers the new id.
    QCoro::Task<QString> addMeasurement(db::Anthropometry session);
    // Tombstones the session (deleted_at = now, pending_sync = 1), marks it pending and reloads.
    QCoro::Task<void> deleteMeasurement(QString id, QString clientId);
    // Sign-out: back to the initial state; requests in flight no longer write.
    void reset();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> reload(QString clientId);

    Services s_;
    State state_;
};

} // namespace menvo::stores
