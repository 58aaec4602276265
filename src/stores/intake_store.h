#pragma once

#include "db/records.h"
#include "stores/latest_load.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::db {
class LocalDatabase;
}
namespace menvo::host {
class Clock;
}

namespace menvo::stores {

// One food log of a day as the patient's page shows it: the log's values, its serving (the log's
// own, else the food's) and the linked food (absent when the mirror does not have it).
struct DailyLog
{
    db::FoodLogs log;
    std::optional<double> servingSize;
    std::optional<QString> servingUnit;
    std::optional<db::Foods> food;
    bool operator==(const DailyLog &) const = default;
};

// The food's name in a language (see localizedFoodName); empty without a food.
QString foodName(const DailyLog &log, const QString &language);
// "1.5×", or "1.5× (150 g)" when the serving size is a positive number and the unit not blank;
// a quantity that is not a finite number counts as 1. Two decimals at most.
QString quantityText(const DailyLog &log);

struct DailySummary
{
    double totalCalories = 0;
    double totalProtein = 0;
    double totalCarbs = 0;
    double totalFat = 0;
    bool operator==(const DailySummary &) const = default;
};

// The day's totals; a missing value counts as 0.
DailySummary summarize(const QList<DailyLog> &logs);

// How many of the patients logged a meal in the last seven days (today and the six before, local
// dates), and the change in points against the seven days before.
struct AdherenceSummary
{
    int percent = 0;
    int loggedCount = 0;
    int totalCount = 0;
    std::optional<int> deltaPoints; // nothing without patients
    bool operator==(const AdherenceSummary &) const = default;
};

// The summary from the distinct (client, logged_date) pairs of the patients over the fourteen
// days ending today; pairs of other clients or outside both windows count for nothing. Percentages
// are rounded halves up; no patients gives 0 %, 0 of 0 and no change.
AdherenceSummary adherenceSummary(const QStringList &clientIds,
                                  const QList<QPair<QString, QString>> &loggedDays, const QDate &today);

// The food logs of one patient's day and their totals, from the local mirror. The logs and the
// totals come from the same read, so they never disagree; the state carries the (patient, date)
// it belongs to, and only the newest request writes it.
class IntakeStore : public QObject
{
    Q_OBJECT
public:
    struct State
    {
        QString clientId; // the patient and the date `dailyLogs` belong to
        QString date;
        QList<DailyLog> dailyLogs; // oldest first
        DailySummary dailySummary;
        bool loaded = false; // a load of (clientId, date) succeeded
        bool isLoading = false;
        std::optional<QString> error;
        // The dashboard's figure; nothing before the first load and after a failed one.
        std::optional<AdherenceSummary> adherence;
    };

    struct Services
    {
        db::LocalDatabase &local;
        host::Clock &clock;
    };

    explicit IntakeStore(Services services, QObject *parent = nullptr);

    const State &state() const { return state_; }
    bool holds(const QString &clientId, const QString &date) const
    {
        return state_.loaded && state_.clientId == clientId && state_.date == date;
    }

    // Loads the day's logs and their totals. A failure of the newest request stores the user
    // message in `error` and is rethrown; older requests that finish later change nothing.
    QCoro::Task<void> loadDailyLogs(QString clientId, QString date);
    // The adherence of these patients, from one read over fourteen days (none without patients).
    // Only the newest request writes; a failure of it is logged and leaves no summary.
    QCoro::Task<void> loadAdherence(QStringList clientIds);
    // Sign-out: back to the initial state; loads in flight no longer write.
    void reset();

Q_SIGNALS:
    void changed();

private:
    Services s_;
    State state_;
    LatestLoad loads_;
    LatestLoad adherenceLoads_;
};

} // namespace menvo::stores
