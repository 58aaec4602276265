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

// Who and what the shell names: the signed-in nutritionist's patients (pending and active links)
// and meal plans, read from the local database. The search palette lists them and the sync
// status names the patient of a change that was not sent.
class Roster : public QObject
{
    Q_OBJECT
public:
    struct Patient
    {
        QString clientId;
        QString fullName;
        QString email;
    };
    struct Plan
    {
        QString id;
        QString name;
        bool isActive = false;
    };

    explicit Roster(db::LocalDatabase &local, QObject *parent = nullptr);

    // Reads both lists for the user; a failed read logs and keeps what was there. Overlapping
    // loads: the latest request wins.
    QCoro::Task<void> load(QString userId);
    void reset();

    const QList<Patient> &patients() const { return patients_; }
    const QList<Plan> &plans() const { return plans_; }
    // The patient's trimmed full name, else the e-mail; nothing for a patient not listed.
    std::optional<QString> nameOf(const QString &clientId) const;

Q_SIGNALS:
    void changed();

private:
    db::LocalDatabase &local_;
    QList<Patient> patients_;
    QList<Plan> plans_;
    LatestLoad loads_;
};

} // namespace menvo::stores
