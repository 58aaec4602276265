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
    };

    struct Services
    {
        db::LocalDatabase &local;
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
    // Sign-out: back to the initial state; loads in flight no longer write.
    void reset();

Q_SIGNALS:
    void changed();

private:
    Services s_;
    State state_;
    LatestLoad loads_;
};

} // namespace menvo::stores
