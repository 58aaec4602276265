#pragma once

#include "ui/kit/overlay.h"
#include "ui/kit/screen_context.h"

#include <functional>
#include <optional>

class QLabel;
class QListWidget;

namespace menvo::stores {
class MealPlanStore;
class PatientStore;
struct PatientRow;
} // namespace menvo::stores

namespace menvo::ui {

class Button;
class ToastStack;

// The label of a patient in the meal plan screens: the trimmed full name, else the e-mail, else
// the given fallback (the relationship's or the patient's id).
QString planPatientLabel(const stores::PatientRow &row, const QString &fallback);

// "Assign to patient": a checklist of the active patients; each one picked gets the template
// (the first) or a copy of it (the others). Reports all, none or some assigned; on any success
// it closes, forgets the selection and reloads the plans once.
class AssignPlanDialog : public ModalDialog
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::MealPlanStore &plans;
        stores::PatientStore &patients;
    };

    AssignPlanDialog(Deps deps, QWidget *window);

    void openFor(const QString &planId, const QString &planName);
    QListWidget *list() const { return list_; }
    Button *assignButton() const { return assign_; }
    // The checked patients' ids, in the checklist's order.
    QStringList selectedIds() const;

private:
    void fill();
    void refresh();
    void setAllChecked(bool checked);
    void submit();

    Deps d_;
    QString planId_;
    QString planName_;
    QLabel *count_;
    QLabel *empty_;
    QListWidget *list_;
    Button *selectAll_;
    Button *clear_;
    Button *cancel_;
    Button *assign_;
    bool busy_ = false;
};

} // namespace menvo::ui
