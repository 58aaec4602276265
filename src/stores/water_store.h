#pragma once

#include "stores/latest_load.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::db {
class LocalDatabase;
}

namespace menvo::stores {

struct WaterDay
{
    QString date; // yyyy-mm-dd
    double totalMl = 0;
    bool operator==(const WaterDay &) const = default;
};

// The `count` calendar dates ending on `endDate` (yyyy-mm-dd), oldest first, computed on the
// date itself so no time zone can shift them; empty when the date does not read.
QStringList datesEndingOn(const QString &endDate, int count);

// A patient's daily water totals over the days ending on a date, from the local mirror; logs the
// patient deleted do not count. The state names the (patient, end date) it belongs to, and only
// the newest request writes it.
class WaterStore : public QObject
{
    Q_OBJECT
public:
    struct State
    {
        QString clientId;
        QString endDate;
        QList<WaterDay> days; // oldest first, every date present (0 ml without logs)
        quint64 requestId = 0;
        bool loaded = false; // a load of (clientId, endDate) succeeded
        bool isLoading = false;
        std::optional<QString> error;
    };

    struct Services
    {
        db::LocalDatabase &local;
    };

    explicit WaterStore(Services services, QObject *parent = nullptr);

    const State &state() const { return state_; }
    bool holds(const QString &clientId, const QString &endDate) const
    {
        return state_.clientId == clientId && state_.endDate == endDate && (state_.loaded || state_.error);
    }

    // A failure of the newest request stores the user message in `error`, empties `days` and is
    // rethrown.
    QCoro::Task<void> loadRecent(QString clientId, QString endDate, int days);
    void reset();

Q_SIGNALS:
    void changed();

private:
    Services s_;
    State state_;
    LatestLoad loads_;
};

} // namespace menvo::stores
