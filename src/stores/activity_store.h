#pragma once

#include "stores/latest_load.h"
#include "stores/triage.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>

namespace menvo::host {
class Clock;
}
namespace menvo::db {
class LocalDatabase;
}

namespace menvo::stores {

struct PatientRow;

// What each listed patient did lately: last food log, logged days of the week, last measurement
// and the plan status. Read from the local database only, so it works offline.
class ActivityStore : public QObject
{
    Q_OBJECT
public:
    struct State
    {
        QHash<QString, ActivityEntry> byClient;
        bool loaded = false; // a load succeeded
        bool error = false; // the latest load failed
    };

    struct Services
    {
        db::LocalDatabase &local;
        host::Clock &clock;
    };

    explicit ActivityStore(Services services, QObject *parent = nullptr);

    const State &state() const { return state_; }

    // Rebuilds byClient for these patients with four set-based reads, whatever their number.
    // Overlapping loads: only the latest request writes; a failure of the latest logs, empties
    // byClient and sets error.
    QCoro::Task<void> load(QStringList clientIds);
    // Sign-out: back to the initial state; loads in flight no longer write.
    void reset();

    // The row's snapshot (entry + goal + body-fat trend); nothing without an entry.
    std::optional<ActivitySnapshot> snapshotFor(const PatientRow &row) const;
    // Snapshots of the rows that have an entry, by client id (what sortByTriage takes).
    QHash<QString, ActivitySnapshot> snapshotsFor(const QList<PatientRow> &rows) const;

Q_SIGNALS:
    void changed();

private:
    Services s_;
    State state_;
    LatestLoad loads_;
};

} // namespace menvo::stores
