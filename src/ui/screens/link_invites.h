#pragma once

#include "stores/invite_store.h"
#include "ui/kit/overlay.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace menvo::ui {

class Button;
class CollapsibleCard;
class TextField;
class ToastStack;

// Copies to the clipboard; when the clipboard refuses, copies through a hidden read-only field
// (select all, copy). True when one of the two worked.
bool copyWithFallback(const QString &text);

// The actions of one invite: "Copy link" and "Send by email" ("Send again" once e-mailed) with
// the hint under them, or only "Create a new link" for an expired invite. The row is evaluated
// again every second while a cooldown runs, and whenever the store or the connection changes;
// the store's entry for the invite (sent time, send count) replaces the one given when it exists.
// Controls: copyLinkButton, sendEmailButton, newLinkButton, inviteHintLabel, offlineNoteLabel.
class InviteActions : public QWidget
{
    Q_OBJECT
public:
    InviteActions(stores::InviteStore &store, ToastStack &toasts, stores::OpenInvite invite,
                  QWidget *parent = nullptr);
    ~InviteActions() override;

    const stores::OpenInvite &invite() const { return invite_; }
    void setInvite(const stores::OpenInvite &invite);
    stores::InviteRowView view() const { return view_; }
    QTimer &tickTimer() { return tick_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();
    void copyLink();
    void send();
    void renew();

    stores::InviteStore &store_;
    ToastStack &toasts_;
    stores::OpenInvite invite_;
    stores::InviteRowView view_;
    QTimer tick_;
    Button *copyButton_;
    Button *sendButton_;
    Button *renewButton_;
    QLabel *hint_;
    QLabel *offlineNote_;
    bool copying_ = false;
};

// "Fix the email address": the field prefilled with the invite's address, Cancel and Save email.
// Controls: inviteEmailField, inviteEmailErrorLabel, cancelEditEmailButton, saveEmailButton.
class EditInviteEmailDialog : public ModalDialog
{
    Q_OBJECT
public:
    EditInviteEmailDialog(stores::InviteStore &store, ToastStack &toasts, stores::OpenInvite invite,
                          QWidget *window);

    TextField *emailField() const { return field_; }
    Button *saveButton() const { return save_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void save();

    stores::InviteStore &store_;
    ToastStack &toasts_;
    stores::OpenInvite invite_;
    TextField *field_;
    QLabel *error_;
    Button *cancel_;
    Button *save_;
    bool saving_ = false;
};

// "Delete this invite?": confirm (deleteInviteConfirmButton) and keep (keepInviteButton); the
// confirm stays disabled offline or while the invite is busy.
class DeleteInviteDialog : public ConfirmDialog
{
    Q_OBJECT
public:
    DeleteInviteDialog(stores::InviteStore &store, ToastStack &toasts, stores::OpenInvite invite,
                       QWidget *window);

private:
    void refresh();
    void confirm();

    stores::InviteStore &store_;
    ToastStack &toasts_;
    stores::OpenInvite invite_;
};

// The link-invite panel of the patients screen: shown while invites are open, or after a failed
// load while online. It loads the invites when created and each time the connection returns.
// Each invite row (inviteRow) shows its address, the e-mail count and expiry, its InviteActions
// and the buttons editInviteEmailButton and deleteInviteButton. Other controls:
// linkInvitesCard (its heading folds the rest), linkInvitesHintLabel, linkInvitesStatusLabel.
class LinkInvitePanel : public QWidget
{
    Q_OBJECT
public:
    LinkInvitePanel(stores::InviteStore &store, ToastStack &toasts, QWidget *parent = nullptr);
    ~LinkInvitePanel() override;

    // The dialog currently open from a row, if any (tests answer it in place of the user).
    EditInviteEmailDialog *editDialog() const { return edit_; }
    DeleteInviteDialog *deleteDialog() const { return delete_; }
    CollapsibleCard *card() const { return card_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void load();
    void render();
    void renderStatusColour();
    void rebuildRows();
    QWidget *inviteRow(const stores::OpenInvite &invite);
    void openEdit(const stores::OpenInvite &invite);
    void openDelete(const stores::OpenInvite &invite);

    stores::InviteStore &store_;
    ToastStack &toasts_;
    CollapsibleCard *card_;
    QLabel *hint_;
    QLabel *status_;
    QVBoxLayout *rows_;
    QList<stores::OpenInvite> shown_;
    QPointer<EditInviteEmailDialog> edit_;
    QPointer<DeleteInviteDialog> delete_;
};

} // namespace menvo::ui
