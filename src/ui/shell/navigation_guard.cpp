/*
 * Holds the guard's state: the dirty flag, at most one pending request, a saving flag, the discard
 * epoch and a request serial. Most state changes emit changed so the leave dialog can resync. The
 * request methods hold a request back only while the editor is dirty. confirmLeave, cancelLeave
 * and saveAndLeave each settle the pending request.
 */
#include "ui/shell/navigation_guard.h"

#include "host/log.h"

namespace menvo::ui {

NavigationGuard::NavigationGuard(QObject *parent) : QObject(parent) { }

void NavigationGuard::setDirty(bool dirty)
{
    // changed is emitted only when the value actually changes.
    if (dirty_ == dirty)
        return;
    dirty_ = dirty;
    Q_EMIT changed();
}

// No changed signal is emitted, since nothing shown depends on the discard handler.
void NavigationGuard::setDiscardHandler(std::function<void()> onDiscard)
{
    onDiscard_ = std::move(onDiscard);
}

void NavigationGuard::setSaveHandler(SaveHandler onSave)
{
    onSave_ = std::move(onSave);
    Q_EMIT changed();
}

void NavigationGuard::setLeaveContext(LeaveContext context)
{
    context_ = std::move(context);
    Q_EMIT changed();
}

bool NavigationGuard::holdBack(LeaveRequest request)
{
    // A newer request replaces any pending one. Moving the serial on keeps a save started for the
    // earlier request from approving this one.
    pending_ = std::move(request);
    ++requestSerial_;
    Q_EMIT changed();
    return true;
}

bool NavigationGuard::requestNavigation(const QString &path)
{
    if (!dirty_)
        return true;
    holdBack(LeaveRequest::navigate(path));
    return false;
}

bool NavigationGuard::requestSignOut()
{
    if (!dirty_)
        return true;
    holdBack(LeaveRequest::signOut());
    return false;
}

bool NavigationGuard::requestClose()
{
    if (!dirty_)
        return false;
    // The sense is the reverse of the other requests: true holds the close back, false lets it go
    // ahead.
    return holdBack(LeaveRequest::close());
}

std::optional<LeaveRequest> NavigationGuard::confirmLeave()
{
    if (!pending_)
        return std::nullopt;
    const LeaveRequest request = *pending_;
    pending_.reset();
    ++requestSerial_;
    // A close keeps the editor dirty until the window is really gone: a close that fails leaves
    // the application running with the edits still protected.
    if (request.kind != LeaveRequest::Kind::Close) {
        dirty_ = false;
        // The Router adds this epoch to the keys of routes keyed by it. Going from 3 to 4 turns
        // "/meal-plans/new#3" into "#4", so the discarded editor is mounted afresh.
        ++discardEpoch_;
    }
    Q_EMIT changed();
    if (onDiscard_) {
        // The handler is copied before the call, so it may replace or clear itself while running.
        const auto onDiscard = onDiscard_;
        onDiscard();
    }
    return request;
}

void NavigationGuard::cancelLeave()
{
    if (!pending_)
        return;
    pending_.reset();
    ++requestSerial_;
    Q_EMIT changed();
}

QCoro::Task<std::optional<LeaveRequest>> NavigationGuard::saveAndLeave()
{
    // Gives nothing when no request is pending, no save handler is registered, or a save is
    // already running.
    if (!pending_ || !onSave_ || saving_)
        co_return std::nullopt;
    saving_ = true;
    const quint64 serial = requestSerial_;
    Q_EMIT changed();

    bool saved = false;
    try {
        // Copied: the editor may unregister its handler while the save runs.
        SaveHandler onSave = onSave_;
        QCoro::Task<bool> save = onSave();
        saved = co_await std::move(save);
    } catch (const std::exception &e) {
        log::warning(log::guard(),
                     QStringLiteral("save before leaving failed: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        log::warning(log::guard(), QStringLiteral("save before leaving failed"));
    }

    saving_ = false;
    // Approves nothing if the save failed, the request was withdrawn, or the request was replaced
    // while the save ran. After a failure, pending_ is kept so the user can choose again.
    if (!saved || !pending_ || serial != requestSerial_) {
        Q_EMIT changed();
        co_return std::nullopt;
    }
    const LeaveRequest request = *pending_;
    pending_.reset();
    ++requestSerial_;
    // Unlike confirmLeave, this leaves discardEpoch_ unchanged and does not call the discard
    // handler.
    dirty_ = false;
    Q_EMIT changed();
    co_return request;
}

void NavigationGuard::windowClosed()
{
    setDirty(false);
}

} // namespace menvo::ui
