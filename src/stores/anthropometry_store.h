#pragma once

#include "db/records.h"
#include "stores/body_metrics.h"
#include "stores/measurement_error.h"

#include <QList>
#include <QObject>
#include <QString>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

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
        // The error of whoever took the newest session, and the smallest real change of each
        // card's metric at that session.
        anthropometry::ErrorModel errorModel;
        ChangeBands bands;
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
    // A failed write stores the user message in error and is rethrown. Once the row is written
    // the write has succeeded: a failed reload only leaves its message in error (rethrowing
    // would invite saving the same session twice). The reload is skipped when the store shows
    // another patient by then.
    // The session's repeated readings, when given, are written in the same transaction, pending
    // too, under the new session's id.
    QCoro::Task<QString> addMeasurement(db::Anthropometry session,
                                        QList<db::AnthropometryReadings> readings = {});
    // Tombstones the session (deleted_at = now, pending_sync = 1), marks it pending and reloads,
    // with the same failure rules as addMeasurement.
    QCoro::Task<void> deleteMeasurement(QString id, QString clientId);
    // The running TEM of every anthropometrist over the sessions this nutritionist recorded.
    QCoro::Task<QList<MeasurerTem>> measurerTems(QString professionalId);
    // Sign-out: back to the initial state; requests in flight no longer write.
    void reset();

Q_SIGNALS:
    void changed();

private:
    // Reads the client's sessions under a new request number; only the newest request writes.
    QCoro::Task<void> load(QString clientId);
    // The reload after a write, when the store still shows (or has not yet shown) that client.
    QCoro::Task<void> afterWrite(quint64 epoch, QString clientId);
    void failWrite(quint64 epoch, const std::exception_ptr &error);

    Services s_;
    State state_;
    quint64 requestSerial_ = 0; // keeps counting across resets, unlike state_.historyRequestId
    quint64 epoch_ = 0; // moves on at every reset
    QString requestedClientId_; // the client of the newest history request
};

} // namespace menvo::stores
