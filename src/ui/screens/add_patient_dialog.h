#pragma once

#include "ui/kit/overlay.h"
#include "ui/kit/screen_context.h"

#include <QPointer>
#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;

namespace menvo::stores {
class InviteStore;
class PatientStore;
} // namespace menvo::stores

namespace menvo::ui {

class Button;
class InviteActions;
class TextField;
class ToastStack;

// "Add Patient": invites a patient who has an account by e-mail. For an address without an
// account it offers a link invitation instead ("No account yet for this address" → "Create
// invite"), then shows the ready invite with its actions. Closing forgets everything, and a
// create still in flight is ignored when it answers.
class AddPatientDialog : public ModalDialog
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::PatientStore &patients;
        stores::InviteStore &invites;
    };

    AddPatientDialog(Deps deps, QWidget *window);

    void openDialog();
    TextField *emailField() const { return email_; }
    QLabel *fieldError() const { return error_; }
    bool isShowingNoAccount() const;
    bool isShowingCreated() const;

private:
    void submit();
    void createInvite();
    void showError(const QString &text);
    void resetState();
    void refreshButtons();
    QWidget *buildFormPage();
    QWidget *buildCreatedPage();

    Deps d_;
    QStackedWidget *pages_;
    TextField *email_;
    QLabel *error_;
    QWidget *noAccount_;
    Button *createInvite_;
    QLabel *offlineHint_;
    Button *cancel_;
    Button *send_;
    Button *done_;
    QLabel *createdBody_;
    QLabel *link_;
    QWidget *actionsHost_;
    QPointer<InviteActions> actions_;
    quint64 createSerial_ = 0;
    bool creating_ = false;
    bool sending_ = false;
};

} // namespace menvo::ui
