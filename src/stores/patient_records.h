#pragma once

#include "db/patient_reads.h"
#include "stores/cross_training.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>
#include <stdexcept>

namespace menvo::db {
class LocalDatabase;
}
namespace menvo::backend {
class AbortController;
class Connectivity;
class SupabaseClient;
} // namespace menvo::backend

namespace menvo::stores {

// A file the patient's page writes: its suggested name and its bytes.
struct ExportFile
{
    QString fileName;
    QByteArray bytes;
};

// The patient export could not be made: "not ready" (no professional or patient yet) or
// "patient not found" (no live nutrition link).
class PatientExportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What the patient's page reads besides the stores' state: the complete export, what a deletion
// would lose, and the training another professional shares (online). Holds no state of its own.
class PatientRecords : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        db::LocalDatabase &local;
        backend::SupabaseClient &client;
        backend::Connectivity &connectivity;
    };

    explicit PatientRecords(Services services, QObject *parent = nullptr);

    // The patient's complete data as JSON, read in one database call. Throws PatientExportError.
    QCoro::Task<ExportFile> exportPatient(QString professionalId, QString clientId, QDateTime now);
    QCoro::Task<db::UnsentPatientWork> countUnsent(QString clientId);
    QCoro::Task<CrossTrainingView> loadCrossTraining(QString professionalId, QString clientId,
                                                     std::shared_ptr<backend::AbortController> abort);
    bool isOnline() const;

Q_SIGNALS:
    // The system reports a connection again.
    void connectionRestored();

private:
    Services s_;
};

} // namespace menvo::stores
