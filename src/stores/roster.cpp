/*
 * Loads the nutritionist's patients and plans from the local database into memory and emits
 * changed() whenever the lists are replaced or emptied. A LatestLoad ticket lets only the newest
 * load, and no load begun before reset(), write its result.
 */
#include "stores/roster.h"

#include "db/local_database.h"
#include "host/log.h"

namespace menvo::stores {

Roster::Roster(db::LocalDatabase &local, QObject *parent) : QObject(parent), local_(local) { }

QCoro::Task<void> Roster::load(QString userId)
{
    // Taken before the first suspension so a later load or reset() can supersede this one.
    const LatestLoad::Ticket serial = loads_.begin();
    QList<Patient> patients;
    QList<Plan> plans;
    try {
        const QList<db::RosterPatient> patientRows = co_await local_.listRosterPatients(userId);
        for (const db::RosterPatient &p : patientRows)
            patients.append({ p.clientId, p.fullName, p.email });
        const QList<db::RosterPlan> planRows = co_await local_.listRosterPlans(userId);
        for (const db::RosterPlan &p : planRows)
            plans.append({ p.id, p.name, p.isActive });
    } catch (const std::exception &e) {
        // A failed read leaves the current lists and emits nothing.
        log::error(log::roster(), QStringLiteral("load failed:"), e);
        co_return;
    }
    // An older load finishing after a newer one, or after reset(), drops its result.
    if (!loads_.isCurrent(serial))
        co_return;
    patients_ = std::move(patients);
    plans_ = std::move(plans);
    Q_EMIT changed();
}

void Roster::reset()
{
    // Loads still running will find their ticket no longer current.
    loads_.invalidate();
    patients_.clear();
    plans_.clear();
    Q_EMIT changed();
}

std::optional<QString> Roster::nameOf(const QString &clientId) const
{
    for (const Patient &patient : patients_) {
        if (patient.clientId != clientId)
            continue;
        const QString name = patient.fullName.trimmed();
        // A name that is blank after trimming falls back to the e-mail, which may itself be empty.
        return name.isEmpty() ? patient.email : name;
    }
    return std::nullopt;
}

} // namespace menvo::stores
