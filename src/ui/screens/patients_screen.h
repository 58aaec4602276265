#pragma once

#include "stores/patient_store.h"
#include "ui/kit/screen_context.h"

#include <QWidget>
#include <functional>

class QLabel;
class QStackedWidget;

namespace menvo::host {
class Clock;
}
namespace menvo::stores {
class ActivityStore;
class InviteStore;
} // namespace menvo::stores

namespace menvo::ui {

class AddPatientDialog;
class Button;
class EmptyState;
class LinkInvitePanel;
class PatientsTableModel;
class PendingInvitations;
class SegmentedChoice;
class SortableTable;
class TextField;
class ToastStack;

// "My Patients": the count, the pending invitations, the link invitations, a search and an
// All/Active/Inactive filter over the table of patients in triage order (who needs attention
// first). A row opens the patient; "Add Patient" invites one.
class PatientsScreen : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::PatientStore &patients;
        stores::ActivityStore &activity;
        stores::InviteStore &invites;
    };

    explicit PatientsScreen(Deps deps, QWidget *parent = nullptr);

    SortableTable *table() const { return table_; }
    PatientsTableModel *model() const { return model_; }
    AddPatientDialog *addDialog() const { return addDialog_; }
    PendingInvitations *pending() const { return pending_; }

private:
    void load();
    void render();
    void renderTable();

    Deps d_;
    QLabel *count_;
    PendingInvitations *pending_;
    LinkInvitePanel *links_;
    TextField *search_;
    SegmentedChoice *filter_;
    QStackedWidget *content_;
    SortableTable *table_;
    PatientsTableModel *model_;
    EmptyState *loadError_ = nullptr;
    EmptyState *empty_;
    AddPatientDialog *addDialog_;
    QString loadedFor_;
    QString activityKey_;
};

} // namespace menvo::ui
