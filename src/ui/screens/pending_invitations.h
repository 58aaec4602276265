#pragma once

#include "stores/patient_store.h"
#include "ui/kit/screen_context.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace menvo::host {
class Clock;
}
namespace menvo::stores {
class InviteStore;
}

namespace menvo::ui {

class Button;
class CollapsibleCard;
class ConfirmDialog;
class ToastStack;

// "Pending Invitations": one row per pending relationship with the avatar, the name or e-mail,
// the e-mail, how many days ago it was sent, a "Pending" badge, "Resend" and "Cancel". Resend is
// possible once a day (and never sooner than the backend's cooldown), online, and not while the
// invitation is busy; while it waits, its note counts down. Each second only the notes that change
// are redrawn.
class PendingInvitations : public QWidget
{
    Q_OBJECT
public:
    struct Deps
    {
        ScreenContext context;
        stores::PatientStore &patients;
        stores::InviteStore &invites;
    };

    PendingInvitations(Deps deps, QWidget *parent = nullptr);
    // The cancel question belongs to this panel (it is parented to the window to be modal there):
    // it goes with the panel.
    ~PendingInvitations() override;

    void setRows(const QList<stores::PatientRow> &rows);
    ConfirmDialog *cancelDialog() const { return cancelDialog_; }
    QTimer &tickTimer() { return tick_; }
    CollapsibleCard *card() const { return card_; }

    // "Invited today", "Invited yesterday", "Invited N days ago"; nothing without a date.
    static QString invitedAgo(const std::optional<QDateTime> &invitedAt, const QDateTime &now,
                              const QTimeZone &zone);

private:
    struct Entry
    {
        stores::PatientRow row;
        Button *resend = nullptr;
        QLabel *note = nullptr;
        QString noteText;
    };

    QWidget *buildRow(const stores::PatientRow &row, Entry &entry);
    void refreshResend(Entry &entry);
    void refreshAll();
    void resend(const QString &relationId);
    void askCancel(const stores::PatientRow &row);
    void reload();

    Deps d_;
    CollapsibleCard *card_;
    QVBoxLayout *rows_;
    QList<Entry> entries_;
    QTimer tick_;
    QPointer<ConfirmDialog> cancelDialog_;
};

} // namespace menvo::ui
