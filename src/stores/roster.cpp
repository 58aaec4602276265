#include "stores/roster.h"

#include "db/database.h"
#include "db/local_database.h"
#include "host/log.h"

namespace menvo::stores {

Roster::Roster(db::LocalDatabase &local, QObject *parent) : QObject(parent), local_(local) { }

QCoro::Task<void> Roster::load(QString userId)
{
    const LatestLoad::Ticket serial = loads_.begin();
    QList<Patient> patients;
    QList<Plan> plans;
    try {
        std::shared_ptr<db::Database> database = co_await local_.getDatabase();
        const QVariantList params { userId };
        auto patientRows = database->select(
            QStringLiteral("SELECT pc.client_id, COALESCE(p.full_name, ''), COALESCE(p.email, '') "
                           "FROM professional_clients pc LEFT JOIN profiles p ON p.id = pc.client_id "
                           "WHERE pc.professional_id = ? AND pc.deleted_at IS NULL "
                           "AND pc.status IN ('pending', 'active') "
                           "ORDER BY lower(COALESCE(NULLIF(trim(p.full_name), ''), p.email, ''))"),
            params);
        const host::Rows patientResult = co_await std::move(patientRows);
        for (const QVariantList &row : patientResult.values)
            patients.append({ row.at(0).toString(), row.at(1).toString(), row.at(2).toString() });
        auto planRows = database->select(QStringLiteral("SELECT id, name, is_active FROM meal_plans "
                                                        "WHERE professional_id = ? AND deleted_at IS NULL "
                                                        "ORDER BY updated_at DESC"),
                                         params);
        const host::Rows planResult = co_await std::move(planRows);
        for (const QVariantList &row : planResult.values)
            plans.append({ row.at(0).toString(), row.at(1).toString(), row.at(2).toLongLong() != 0 });
    } catch (const std::exception &e) {
        log::error(log::roster(), QStringLiteral("load failed:"), e);
        co_return;
    }
    if (!loads_.isCurrent(serial))
        co_return;
    patients_ = std::move(patients);
    plans_ = std::move(plans);
    Q_EMIT changed();
}

void Roster::reset()
{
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
        return name.isEmpty() ? patient.email : name;
    }
    return std::nullopt;
}

} // namespace menvo::stores
