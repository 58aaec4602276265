/*
 * Turns an invite's timestamps, send count and the store's flags into what its row may do, merges
 * a finished list load with local changes, and runs InviteStore's operations over InviteRemote.
 * Each operation on an id takes the busy mark without awaiting, captures epoch_, awaits the remote
 * call, and touches state only if no reset() came in between, then releases the mark. Every state
 * change goes through setState, which emits changed(). stamp and removeLocally record ticks in
 * touchedAt_ and removedAt_, and mergeOpenInvites compares those with a load's start tick so that
 * an earlier load cannot undo them.
 */
#include "stores/invite_store.h"

#include "i18n/time_format.h"
#include "i18n/translator.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace menvo::stores {

namespace {

// The answer to a second operation on an id that is already busy. ok stays false, the code is
// Unknown with its catalogue message, no cooldown is set, and the backend is never called.
template<typename T> InviteResult<T> refusedAsBusy()
{
    InviteResult<T> r;
    r.code = InviteErrorCode::Unknown;
    r.message = inviteErrorMessage(InviteErrorCode::Unknown);
    return r;
}

// Linear search by id; -1 when no invite has it.
qsizetype indexOf(const QList<OpenInvite> &invites, const QString &id)
{
    const auto it =
        std::find_if(invites.begin(), invites.end(), [&](const OpenInvite &i) { return i.id == id; });
    return it == invites.end() ? -1 : qsizetype(it - invites.begin());
}

QString normalizedEmail(const QString &email)
{
    return email.trimmed().toLower();
}

} // namespace

InviteRowView inviteRowView(const InviteRowInput &input)
{
    InviteRowView view;
    // Without a stored cooldown the start is 0, so only the last e-mail can produce one. An
    // invalid sentAt is ignored.
    qint64 end = input.cooldownUntilMs.value_or(0);
    if (input.sentAt && input.sentAt->isValid())
        end = std::max(end, input.sentAt->toMSecsSinceEpoch() + kInviteSendCooldownSeconds * 1000);
    view.cooldownEndMs = end;
    // Example: sentAt at 1 000 000 ms, no stored cooldown and now at 1 100 000 ms give an end of 1
    // 300 000 and ceil(200 000 / 1000) = 200 seconds left, so the row is in Cooldown. At 1 299 500
    // ms the ceiling still gives 1, and past the end the max keeps it at 0.
    view.secondsLeft = std::max<qint64>(0, qint64(std::ceil(double(end - input.nowMs) / 1000.0)));

    // States are tried in this order. An expired invite is Expired even with five sends or a
    // running cooldown, and one at the send limit reports Limit even while its cooldown runs.
    if (input.expiresAt.isValid() && input.expiresAt.toMSecsSinceEpoch() <= input.nowMs)
        view.state = InviteRowState::Expired;
    else if (input.sendCount >= kInviteSendLimit)
        view.state = InviteRowState::Limit;
    else if (view.secondsLeft > 0)
        view.state = InviteRowState::Cooldown;
    else
        view.state = InviteRowState::Ready;

    // A running operation blocks copying and sending whatever the state.
    if (input.busy) {
        view.copy = view.send = InviteBlock::Busy;
    } else if (view.state == InviteRowState::Expired) {
        view.copy = view.send = InviteBlock::Expired;
    } else {
        // Copying needs no connection once the store knows the link; sending always needs one.
        view.copy = !input.online && !input.hasLink ? InviteBlock::Offline : InviteBlock::None;
        if (!input.online)
            view.send = InviteBlock::Offline;
        else if (view.state == InviteRowState::Cooldown)
            view.send = InviteBlock::Cooldown;
        else if (view.state == InviteRowState::Limit)
            view.send = InviteBlock::Limit;
    }
    // Renewing ignores the state: only a running operation or being offline blocks it.
    view.renew = input.busy ? InviteBlock::Busy : !input.online ? InviteBlock::Offline : InviteBlock::None;

    if (input.busy)
        return view;
    // Hints follow the state's precedence, except that offline comes before cooldown and limit, so
    // an offline invite in cooldown shows the offline hint.
    if (view.state == InviteRowState::Expired)
        view.hint = { QStringLiteral("invites.expiredHint"), {} };
    else if (view.send == InviteBlock::Offline)
        view.hint = { QStringLiteral("invites.offlineHint"), {} };
    else if (view.state == InviteRowState::Cooldown)
        view.hint = { QStringLiteral("invites.availableIn"),
                      { { QStringLiteral("time"), i18n::formatCountdown(double(view.secondsLeft)) } } };
    else if (view.state == InviteRowState::Limit)
        view.hint = { QStringLiteral("invites.limitReached"), {} };
    return view;
}

QList<OpenInvite> mergeOpenInvites(const QList<OpenInvite> &loaded, const QList<OpenInvite> &local,
                                   quint64 startTick, const QHash<QString, quint64> &touchedAt,
                                   const QHash<QString, quint64> &removedAt)
{
    // An id with no entry counts as tick 0, which is never after a start. Stamps begin at 1
    // because tick_ is incremented before use.
    const auto touchedSince = [&](const QString &id) { return touchedAt.value(id, 0) > startTick; };
    QList<OpenInvite> merged;
    QSet<QString> loadedIds;
    for (const OpenInvite &invite : loaded) {
        loadedIds.insert(invite.id);
        // Removed after the load started: the backend's answer may predate the removal, so the
        // invite is left out.
        if (removedAt.value(invite.id, 0) > startTick)
            continue;
        // A touched id keeps its local record; if the local list lacks it, the loaded one is used.
        const qsizetype at = touchedSince(invite.id) ? indexOf(local, invite.id) : -1;
        merged << (at >= 0 ? local.at(at) : invite);
    }
    // Invites touched locally during the load and missing from its answer go first, in local
    // order. Example: start tick 5, loaded [b, c, a], local [d, a'], touchedAt {a: 7, d: 8} and
    // removedAt {b: 6} give [d, c, a'].
    QList<OpenInvite> front;
    for (const OpenInvite &invite : local) {
        if (touchedSince(invite.id) && !loadedIds.contains(invite.id))
            front << invite;
    }
    return front + merged;
}

// remote_ is built from s_'s members. This works because s_ is declared before remote_ and is
// therefore initialized first; reordering the members would hand it unconstructed references.
InviteStore::InviteStore(Services services, QObject *parent)
    : QObject(parent), s_(std::move(services)), remote_(s_.client, s_.clock, s_.connectivity)
{ }

InviteStore::~InviteStore() = default;

// Returns a copy, so later state changes do not reach it.
std::optional<OpenInvite> InviteStore::invite(const QString &id) const
{
    const qsizetype at = indexOf(state_.openInvites, id);
    if (at < 0)
        return std::nullopt;
    return state_.openInvites.at(at);
}

std::optional<QString> InviteStore::link(const QString &id) const
{
    const auto it = state_.links.constFind(id);
    if (it == state_.links.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<qint64> InviteStore::cooldownUntil(const QString &id) const
{
    const auto it = state_.cooldownUntil.constFind(id);
    if (it == state_.cooldownUntil.constEnd())
        return std::nullopt;
    return *it;
}

InviteRowView InviteStore::rowView(const OpenInvite &invite) const
{
    return inviteRowView({ invite.sentAt, invite.sendCount, invite.expiresAt, cooldownUntil(invite.id),
                           s_.clock.nowMs(), isOnline(), isBusy(invite.id),
                           state_.links.contains(invite.id) });
}

// Every mutation emits changed() once, even one that changes nothing.
void InviteStore::setState(const std::function<void(State &)> &change)
{
    change(state_);
    Q_EMIT changed();
}

// Clearing the removal tick lets an id that comes back count as present. The pre-increment makes
// each stamp later than any start tick captured before it.
void InviteStore::stamp(const QString &id)
{
    removedAt_.remove(id);
    touchedAt_.insert(id, ++tick_);
}

// Dropping touchedAt_ and recording removedAt_ makes mergeOpenInvites skip the id in any load that
// started earlier. The state comes in as a parameter because this runs inside setState lambdas.
void InviteStore::removeLocally(State &state, const QString &id)
{
    touchedAt_.remove(id);
    removedAt_.insert(id, ++tick_);
    state.links.remove(id);
    state.cooldownUntil.remove(id);
    if (const qsizetype at = indexOf(state.openInvites, id); at >= 0)
        state.openInvites.removeAt(at);
}

// The test and the insert happen without awaiting, so of two calls on one id only the first
// proceeds.
bool InviteStore::tryMarkBusy(const QString &id)
{
    if (state_.busy.contains(id))
        return false;
    setState([&](State &s) { s.busy.insert(id); });
    return true;
}

// After a reset the busy set is already empty, and an operation of the new epoch may hold the same
// id. An old operation must not release that mark.
void InviteStore::clearBusy(const QString &id, quint64 epoch)
{
    if (epoch != epoch_)
        return;
    setState([&](State &s) { s.busy.remove(id); });
}

QCoro::Task<void> InviteStore::loadOpenInvites()
{
    // The tick before the call: anything stamped or removed while the call is in flight gets a
    // larger tick.
    const quint64 epoch = epoch_;
    const quint64 seq = ++loadSeq_;
    const quint64 start = tick_;
    setState([](State &s) { s.isLoading = true; });
    auto call = remote_.listOpen();
    const InviteResult<QList<OpenInvite>> result = co_await std::move(call);
    // A newer load owns the list (and the loading flag); a reset owns everything.
    if (epoch != epoch_ || seq != loadSeq_)
        co_return;
    // A failed load keeps the current list and only sets loadFailed.
    setState([&](State &s) {
        if (result.ok) {
            s.openInvites = mergeOpenInvites(result.data, s.openInvites, start, touchedAt_, removedAt_);
            s.loadFailed = false;
        } else {
            s.loadFailed = true;
        }
        s.isLoading = false;
    });
}

QCoro::Task<InviteResult<InviteLink>> InviteStore::createInvite(QString email)
{
    // Creating has no id yet, so no busy mark is taken and two creates may run at once.
    const quint64 epoch = epoch_;
    const QString address = normalizedEmail(email);
    auto call = remote_.create(address, kInviteServiceType);
    InviteResult<InviteLink> result = co_await std::move(call);
    if (epoch != epoch_ || !result.ok)
        co_return result;
    const QDateTime now = s_.clock.now();
    setState([&](State &s) {
        stamp(result.data.inviteId);
        s.links.insert(result.data.inviteId, result.data.url);
        // A load that finished during the call may already list the invite. Otherwise a local
        // record is prepended with createdAt from the clock, no e-mail and a send count of 0.
        if (indexOf(s.openInvites, result.data.inviteId) < 0)
            s.openInvites.prepend(OpenInvite { result.data.inviteId, address, kInviteServiceType, now,
                                               result.data.expiresAt, std::nullopt, 0 });
    });
    co_return result;
}

QCoro::Task<InviteResult<InviteLink>> InviteStore::getLink(QString id, QString email)
{
    // The busy mark is taken on the listed id; a replacement id that comes back is not marked.
    if (!tryMarkBusy(id))
        co_return refusedAsBusy<InviteLink>();
    const quint64 epoch = epoch_;
    const QString address = normalizedEmail(email);
    auto call = remote_.linkFor(address, kInviteServiceType);
    InviteResult<InviteLink> result = co_await std::move(call);
    if (epoch != epoch_)
        co_return result;
    // A failure changes nothing locally and is returned as it is.
    if (result.ok) {
        const QDateTime now = s_.clock.now();
        setState([&](State &s) {
            const QString &fresh = result.data.inviteId;
            // The backend replaced the invite (it had expired): the old one is gone for good.
            if (fresh != id)
                removeLocally(s, id);
            stamp(fresh);
            s.links.insert(fresh, result.data.url);
            if (indexOf(s.openInvites, fresh) < 0)
                s.openInvites.prepend(OpenInvite { fresh, address, kInviteServiceType, now,
                                                   result.data.expiresAt, std::nullopt, 0 });
        });
    }
    clearBusy(id, epoch);
    co_return result;
}

QCoro::Task<InviteResult<InviteLink>> InviteStore::updateInviteEmail(QString id, QString email)
{
    if (!tryMarkBusy(id))
        co_return refusedAsBusy<InviteLink>();
    const quint64 epoch = epoch_;
    const QString address = normalizedEmail(email);
    auto call = remote_.updateEmail(id, address);
    InviteResult<InviteLink> result = co_await std::move(call);
    if (epoch != epoch_)
        co_return result;
    // Not found or already used means the invite no longer exists on the server, so it is dropped
    // locally. Other failures leave the state as it is.
    if (!result.ok
        && (result.code == InviteErrorCode::InviteNotFound
            || result.code == InviteErrorCode::InviteAlreadyUsed)) {
        setState([&](State &s) { removeLocally(s, id); });
    } else if (result.ok) {
        // The new address starts afresh: the cooldown, sentAt and sendCount are cleared, so the
        // row is Ready unless it has expired.
        setState([&](State &s) {
            stamp(id);
            s.cooldownUntil.remove(id);
            s.links.insert(id, result.data.url);
            if (const qsizetype at = indexOf(s.openInvites, id); at >= 0) {
                OpenInvite &invite = s.openInvites[at];
                invite.email = address;
                invite.expiresAt = result.data.expiresAt;
                invite.sentAt.reset();
                invite.sendCount = 0;
            }
        });
    }
    clearBusy(id, epoch);
    co_return result;
}

QCoro::Task<InviteResult<RemovedInvite>> InviteStore::deleteInvite(QString id)
{
    if (!tryMarkBusy(id))
        co_return refusedAsBusy<RemovedInvite>();
    const quint64 epoch = epoch_;
    auto call = remote_.remove(id);
    InviteResult<RemovedInvite> result = co_await std::move(call);
    if (epoch != epoch_)
        co_return result;
    // Gone on the server either way: deleted now, or claimed or deleted before.
    if (result.ok || result.code == InviteErrorCode::InviteNotFound
        || result.code == InviteErrorCode::InviteAlreadyUsed)
        setState([&](State &s) { removeLocally(s, id); });
    clearBusy(id, epoch);
    co_return result;
}

QCoro::Task<InviteResult<EmailDelivery>> InviteStore::sendEmail(QString id)
{
    if (!tryMarkBusy(id))
        co_return refusedAsBusy<EmailDelivery>();
    const quint64 epoch = epoch_;
    // The given language function wins; InviteRemote::sendEmail decides which locale, if any, is
    // sent.
    const QString language = s_.language ? s_.language() : i18n::currentLanguage();
    auto call = remote_.sendEmail(id, language);
    InviteResult<EmailDelivery> result = co_await std::move(call);
    if (epoch != epoch_)
        co_return result;
    const QDateTime now = s_.clock.now();
    setState([&](State &s) {
        // A cooldown is stored even from a failed send, such as a throttled one, so the row counts
        // it down.
        if (result.cooldownUntilMs)
            s.cooldownUntil.insert(id, *result.cooldownUntilMs);
        if (!result.ok)
            return;
        if (result.data.url)
            s.links.insert(id, *result.data.url);
        // Only a real delivery counts. A DryRun answer updates neither sentAt nor sendCount,
        // though its URL is kept.
        if (result.data.delivery == InviteDelivery::Resend) {
            stamp(id);
            if (const qsizetype at = indexOf(s.openInvites, id); at >= 0) {
                s.openInvites[at].sentAt = now;
                s.openInvites[at].sendCount += 1;
            }
        }
    });
    clearBusy(id, epoch);
    co_return result;
}

QCoro::Task<InviteResult<RelationReminder>> InviteStore::resendRelation(QString relationId)
{
    if (!tryMarkBusy(relationId))
        co_return refusedAsBusy<RelationReminder>();
    const quint64 epoch = epoch_;
    auto call = remote_.resendRelation(relationId);
    InviteResult<RelationReminder> result = co_await std::move(call);
    if (epoch != epoch_)
        co_return result;
    // Only the cooldown is kept, under the relationship id; the reminder data is just returned.
    if (result.cooldownUntilMs)
        setState([&](State &s) { s.cooldownUntil.insert(relationId, *result.cooldownUntilMs); });
    clearBusy(relationId, epoch);
    co_return result;
}

void InviteStore::reset()
{
    // Raising epoch_ voids every running operation, and raising loadSeq_ voids a running load.
    // tick_ is not reset, so ticks keep increasing across sessions.
    ++epoch_;
    ++loadSeq_;
    touchedAt_.clear();
    removedAt_.clear();
    setState([](State &s) { s = State {}; });
}

} // namespace menvo::stores
