#pragma once

#include "ui/kit/overlay.h"
#include "ui/kit/screen_context.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class QLabel;

namespace menvo::stores {
class PatientRecords;
class PatientStore;
} // namespace menvo::stores

namespace menvo::ui {

// "Delete <name>?": what the deletion removes and what it keeps, the offer to export the
// patient's complete data first, and the deletion itself. Measurements not yet pushed would be
// lost with the patient's local data: before deleting, a sync cycle is run when there are any,
// and if some are still unsent the dialog says how many and asks again.
class DeletePatientDialog : public ModalDialog
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::PatientStore &patients;
        stores::PatientRecords &records;
        // Runs a sync cycle and waits for it; nothing: no cycle can run.
        std::function<QCoro::Task<void>()> syncNow = {};
    };

    // `name`: the full name, else the e-mail, else "No name"; `fullName` may be empty.
    DeletePatientDialog(Deps deps, QString clientId, QString name, QString fullName, QWidget *window);

    Button *exportButton() const { return export_; }
    Button *deleteButton() const { return delete_; }
    Button *cancelButton() const { return cancel_; }
    QLabel *exportStatus() const { return status_; }
    QLabel *errorLabel() const { return error_; }
    QLabel *unsentLabel() const { return unsent_; }

private:
    QCoro::Task<void> exportData();
    QCoro::Task<void> deletePatient();
    void render();

    Deps d_;
    QString clientId_;
    QString name_;
    QString fullName_;
    Button *export_;
    Button *delete_;
    Button *cancel_;
    QLabel *status_;
    QLabel *error_;
    QLabel *unsent_;
    QString savedPath_;
    QString errorKey_;
    qint64 unsentCount_ = 0; // changes still unsent at the last check; the next press deletes anyway
    bool exporting_ = false;
    bool deleting_ = false;
};

} // namespace menvo::ui
