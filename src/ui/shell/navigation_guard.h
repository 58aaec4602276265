#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::ui {

// What the user asked to do while the editor held unsaved changes.
struct LeaveRequest
{
    enum class Kind
    {
        Navigate,
        Close,
        SignOut
    };
    Kind kind = Kind::Navigate;
    QString path; // for Navigate

    static LeaveRequest navigate(const QString &path) { return { Kind::Navigate, path }; }
    static LeaveRequest close() { return { Kind::Close, {} }; }
    static LeaveRequest signOut() { return { Kind::SignOut, {} }; }
    bool operator==(const LeaveRequest &other) const = default;
};

// Shown in the leave dialog.
struct LeaveContext
{
    QString planName;
    bool draftSaved = false;
};

// The unsaved-changes guard, one per process. The editor marks itself dirty and registers what
// discarding and saving mean; every navigation of the shell, the window's close and sign-out ask
// it first. While it holds a request back, the leave dialog asks the user; the request the user
// approves is handed back to the caller (the layout), which carries it out.
//
// Sign-out is a request of its own: it removes the builder's drafts, so a dirty editor is asked
// about before the sign-out question, like a navigation.
class NavigationGuard : public QObject
{
    Q_OBJECT
public:
    using SaveHandler = std::function<QCoro::Task<bool>()>;

    explicit NavigationGuard(QObject *parent = nullptr);

    bool isDirty() const { return dirty_; }
    const std::optional<LeaveRequest> &pending() const { return pending_; }
    int discardEpoch() const { return discardEpoch_; }
    bool isSaving() const { return saving_; }
    bool hasSaveHandler() const { return bool(onSave_); }
    const LeaveContext &leaveContext() const { return context_; }

    void setDirty(bool dirty);
    // Empty functions unregister. The editor clears its handlers when it goes away.
    void setDiscardHandler(std::function<void()> onDiscard);
    void setSaveHandler(SaveHandler onSave);
    void setLeaveContext(LeaveContext context);

    // true: go ahead now. false: held back, the leave dialog asks.
    bool requestNavigation(const QString &path);
    bool requestSignOut();
    // true: hold the window's close back (the leave dialog asks).
    bool requestClose();

    // The user chose to discard: answers the request to carry out (nothing without one).
    std::optional<LeaveRequest> confirmLeave();
    void cancelLeave();
    // The user chose to save first: answers the request to carry out once the save succeeded, or
    // nothing when it failed, was withdrawn meanwhile, or could not start.
    QCoro::Task<std::optional<LeaveRequest>> saveAndLeave();

    // After a confirmed close destroyed the window.
    void windowClosed();

Q_SIGNALS:
    void changed();

private:
    bool holdBack(LeaveRequest request);

    bool dirty_ = false;
    bool saving_ = false;
    int discardEpoch_ = 0;
    quint64 requestSerial_ = 0; // moves on with every new or withdrawn request
    std::optional<LeaveRequest> pending_;
    std::function<void()> onDiscard_;
    SaveHandler onSave_;
    LeaveContext context_;
};

} // namespace menvo::ui
