/*
 * Serves the patient page with reads beyond the stores. Exports read the patient through the local
 * database in one call and format them with the export functions. Unsent counts and cross-training
 * loads go straight to the local database and loadCrossTraining, and connectivity is forwarded,
 * with a signal when it comes back.
 */
#include "stores/patient_records.h"

#include "backend/connectivity.h"
#include "db/local_database.h"
#include "export/patient_export.h"

namespace menvo::stores {

PatientRecords::PatientRecords(Services services, QObject *parent) : QObject(parent), s_(services)
{
    // Only changes reported as online emit; going offline emits nothing.
    connect(&s_.connectivity, &backend::Connectivity::changed, this, [this](bool online) {
        if (online)
            Q_EMIT connectionRestored();
    });
}

QCoro::Task<ExportFile> PatientRecords::exportPatient(QString professionalId, QString clientId, QDateTime now)
{
    // Checked before any database call, so an empty id raises "not ready" without reading.
    if (professionalId.isEmpty() || clientId.isEmpty())
        throw PatientExportError("not ready");
    QCoro::Task<std::optional<db::PatientExportRead>> reading =
        s_.local.readPatientExport(professionalId, clientId);
    const std::optional<db::PatientExportRead> data = co_await std::move(reading);
    if (!data)
        throw PatientExportError("patient not found");
    // The file name uses the UTC date of now, while the JSON gets now as it was given.
    co_return ExportFile { exports::patientExportFileName(*data, clientId, now.toUTC().date()),
                           exports::patientExportJson(*data, clientId, now) };
}

QCoro::Task<db::UnsentPatientWork> PatientRecords::countUnsent(QString clientId)
{
    return s_.local.countUnsentPatientWork(std::move(clientId));
}

QCoro::Task<CrossTrainingView>
PatientRecords::loadCrossTraining(QString professionalId, QString clientId,
                                  std::shared_ptr<backend::AbortController> abort)
{
    return stores::loadCrossTraining(s_.local, s_.client, std::move(professionalId), std::move(clientId),
                                     std::move(abort));
}

bool PatientRecords::isOnline() const
{
    return s_.connectivity.isOnline();
}

} // namespace menvo::stores
