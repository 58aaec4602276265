#pragma once

#include "db/local_database.h"
#include "host/dialog.h"
#include "stores/sync_store.h"
#include "sync/sync_service.h"
#include "ui/kit/overlay.h"

#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;

namespace menvo::ui {

class Button;
class ToastStack;

// The sidebar's sync status entry: the derived state's icon, label and detail. While shown it
// reads the pending count at once and every kRefreshMs. Pressing it asks for the drawer.
class SyncStatusButton : public QPushButton
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 5000;

    SyncStatusButton(stores::SyncStore &store, stores::PatientNameLookup lookup, QWidget *parent = nullptr);

    // The periodic refresh, for tests that drive it.
    QTimer &refreshTimer() { return refresh_; }
    // The icon of the state shown ("check", "refresh-cw", "clock", "cloud-off", "triangle-alert").
    QString iconName() const { return iconName_; }

Q_SIGNALS:
    void openRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshCount();
    void render();

    stores::SyncStore &store_;
    stores::PatientNameLookup lookup_;
    QTimer refresh_;
    QString iconName_;
};

// The side panel "Sync status": what the state means, the last sync, the set-aside changes with
// retry and discard, the rejected rows being retried, "Sync now" and "Copy details".
class SyncDrawer : public Drawer
{
    Q_OBJECT
public:
    SyncDrawer(stores::SyncStore &store, ToastStack &toasts, stores::PatientNameLookup lookup,
               QWidget *window);

protected:
    void changeEvent(QEvent *event) override;

private:
    void render(bool force = false);
    void rebuildGroups(const QList<stores::SyncGroup> &setAside, const QList<stores::SyncGroup> &rejected);
    QWidget *groupRow(const stores::SyncGroup &group);
    void confirmDiscard(const QList<db::RowRef> &refs);
    // Runs a store action; a failure is logged and shown as an error toast.
    void runAction(QCoro::Task<void> task, Button *busy = nullptr);
    void copyDetails();

    stores::SyncStore &store_;
    ToastStack &toasts_;
    stores::PatientNameLookup lookup_;
    QLabel *stateLabel_;
    QLabel *explanationLabel_;
    QLabel *givenUpLabel_;
    QLabel *lastSyncLabel_;
    QWidget *notSentSection_;
    Button *retryAllButton_;
    QVBoxLayout *notSentList_;
    QWidget *retryingSection_;
    QVBoxLayout *retryingList_;
    Button *syncNowButton_;
    Button *fullResyncButton_;
    Button *copyDetailsButton_;
    QString groupsShown_; // what the group lists were last built from
    bool syncRequested_ = false;
};

// What the sign-out question says: with unsent changes a warning with their number; when the
// number cannot be read, the question as a warning; otherwise the plain question.
struct SignOutQuestion
{
    QString text;
    host::MessageKind kind;
};
SignOutQuestion signOutQuestion(qint64 unpushed);

// Before signing out: the store runs the last cycle and counts the changes that have not reached
// the account; this asks with the host's message dialog titled "Log Out". True only for "Ok".
QCoro::Task<bool> confirmSignOut(stores::SyncStore &syncStore, host::Dialog &dialog);

} // namespace menvo::ui
