#pragma once

#include "stores/invite_remote.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::stores {

// --- One invite's row: what it may do now, and why not ------------------------------------------

enum class InviteRowState
{
    Ready,
    Cooldown,
    Limit,
    Expired
};
// Why an action is unavailable; None when it is enabled.
enum class InviteBlock
{
    None,
    Busy,
    Expired,
    Offline,
    Cooldown,
    Limit
};

struct InviteRowInput
{
    std::optional<QDateTime> sentAt;
    int sendCount = 0;
    QDateTime expiresAt;
    std::optional<qint64> cooldownUntilMs; // the store's entry for the invite
    qint64 nowMs = 0;
    bool online = true;
    bool busy = false;
    bool hasLink = false;
};

struct InviteRowView
{
    InviteRowState state = InviteRowState::Ready;
    qint64 cooldownEndMs = 0; // the later of the stored cooldown and the last e-mail + 300 s
    qint64 secondsLeft = 0; // whole seconds to it, rounded up, never below 0
    InviteBlock copy = InviteBlock::None;
    InviteBlock send = InviteBlock::None;
    InviteBlock renew = InviteBlock::None; // "Create a new link" of an expired invite
    InviteMessage hint; // empty while busy or when nothing needs saying

    bool operator==(const InviteRowView &) const = default;
};

InviteRowView inviteRowView(const InviteRowInput &input);

// A finished list load merged with what changed locally since it started (`startTick`, on the
// store's logical clock): invites removed after the start stay away, invites touched after it keep
// their local version, and touched ones the load lacks stay listed in front.
QList<OpenInvite> mergeOpenInvites(const QList<OpenInvite> &loaded, const QList<OpenInvite> &local,
                                   quint64 startTick, const QHash<QString, quint64> &touchedAt,
                                   const QHash<QString, quint64> &removedAt);

// --- The store -----------------------------------------------------------------------------------

// The nutritionist's open link invites and the sending state of invites and pending links.
// Operations answer results (never throw). Bookkeeping keeps late answers harmless:
// - an epoch, raised by reset(): an operation started before it changes nothing when it ends;
// - a load number: only the newest loadOpenInvites applies;
// - a logical clock stamping every invite touched or removed locally, so a load that started
//   earlier neither resurrects a removed invite nor drops or overwrites a newer local one;
// - a busy set: a second operation on the same id is refused locally with Unknown.
class InviteStore : public QObject
{
    Q_OBJECT
public:
    struct State
    {
        QList<OpenInvite> openInvites; // newest first
        bool isLoading = false;
        bool loadFailed = false;
        QHash<QString, qint64> cooldownUntil; // invite or relationship id → epoch ms
        QSet<QString> busy; // invite or relationship ids with an operation running
        QHash<QString, QString> links; // invite id → its URL
    };

    struct Services
    {
        backend::SupabaseClient &client;
        host::Clock &clock;
        backend::Connectivity &connectivity;
        // The interface language, for the e-mail's locale; the current one unless given.
        std::function<QString()> language = {};
    };

    explicit InviteStore(Services services, QObject *parent = nullptr);
    ~InviteStore() override;

    const State &state() const { return state_; }
    host::Clock &clock() const { return s_.clock; }
    backend::Connectivity &connectivity() const { return s_.connectivity; }
    bool isOnline() const { return s_.connectivity.isOnline(); }

    // Conveniences over the state.
    std::optional<OpenInvite> invite(const QString &id) const;
    std::optional<QString> link(const QString &id) const;
    std::optional<qint64> cooldownUntil(const QString &id) const;
    bool isBusy(const QString &id) const { return state_.busy.contains(id); }
    // inviteRowView of a listed invite with the store's cooldown, busy mark, link and the clock.
    InviteRowView rowView(const OpenInvite &invite) const;

    // Lists the open invites again; `loadFailed` tells whether it worked.
    QCoro::Task<void> loadOpenInvites();
    QCoro::Task<InviteResult<InviteLink>> createInvite(QString email);
    // The link of a listed invite (the backend may answer with a replacement invite).
    QCoro::Task<InviteResult<InviteLink>> getLink(QString id, QString email);
    QCoro::Task<InviteResult<InviteLink>> updateInviteEmail(QString id, QString email);
    QCoro::Task<InviteResult<RemovedInvite>> deleteInvite(QString id);
    QCoro::Task<InviteResult<EmailDelivery>> sendEmail(QString id);
    // A reminder for a pending relationship; its cooldown is kept under the relationship id.
    QCoro::Task<InviteResult<RelationReminder>> resendRelation(QString relationId);

    // Sign-out: back to the initial state; operations still running change nothing.
    void reset();

Q_SIGNALS:
    void changed();

private:
    void setState(const std::function<void(State &)> &change);
    void stamp(const QString &id);
    void removeLocally(State &state, const QString &id);
    bool tryMarkBusy(const QString &id);
    void clearBusy(const QString &id, quint64 epoch);

    Services s_;
    InviteRemote remote_;
    State state_;
    quint64 epoch_ = 0;
    quint64 loadSeq_ = 0;
    quint64 tick_ = 0;
    QHash<QString, quint64> touchedAt_; // invite id → tick of its last local change
    QHash<QString, quint64> removedAt_; // invite id → tick of its local removal
};

} // namespace menvo::stores
