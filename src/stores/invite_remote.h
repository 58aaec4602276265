#pragma once

#include "backend/connectivity.h"
#include "backend/supabase_client.h"
#include "host/clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantHash>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::stores {

// Link invitations: people without an account get an invite whose link lets them sign up and be
// linked to the nutritionist. Everything here is online only; nothing is queued for later.

inline constexpr qint64 kInviteSendCooldownSeconds = 300; // after an e-mail of an invite
inline constexpr int kInviteSendLimit = 5; // e-mails per invite
inline constexpr qint64 kRelationResendCooldownSeconds = 24 * 3600; // reminders of a pending link
inline const QString kInviteServiceType = QStringLiteral("nutrition");

enum class InviteErrorCode
{
    AccountExists,
    InvalidEmail,
    InvalidServiceType,
    ResendTooSoon,
    InvitationNotFound,
    InviteNotFound,
    InviteAlreadyExists,
    InviteExpired,
    InviteAlreadyUsed,
    Forbidden,
    NotAuthenticated,
    SendThrottled,
    InviteSendLimit,
    Network,
    Unknown,
};

// "ACCOUNT_EXISTS", "SEND_THROTTLED" … (the backend's words).
QString inviteErrorCodeName(InviteErrorCode code);

// A text to show, kept as a catalogue key and its parameters so it renders in the language of
// the moment it is shown.
struct InviteMessage
{
    QString key; // empty: nothing to say
    QVariantHash params;

    bool isEmpty() const { return key.isEmpty(); }
    QString text() const; // in the current interface language
    bool operator==(const InviteMessage &) const = default;
};

// The outcome of every invite operation: success with its data, or failure with a code. Both
// may carry a message (a failure always does) and an instant before which sending stays refused.
template<typename T> struct InviteResult
{
    bool ok = false;
    T data {}; // meaningful only when ok
    InviteErrorCode code = InviteErrorCode::Unknown; // meaningful only when !ok
    InviteMessage message;
    std::optional<qint64> cooldownUntilMs; // epoch milliseconds

    static InviteResult success(T value, InviteMessage message = {},
                                std::optional<qint64> cooldownUntilMs = {})
    {
        InviteResult r;
        r.ok = true;
        r.data = std::move(value);
        r.message = std::move(message);
        r.cooldownUntilMs = cooldownUntilMs;
        return r;
    }
    template<typename U> static InviteResult failureOf(const InviteResult<U> &other)
    {
        InviteResult r;
        r.code = other.code;
        r.message = other.message;
        r.cooldownUntilMs = other.cooldownUntilMs;
        return r;
    }
};

// An invite as the list shows it.
struct OpenInvite
{
    QString id;
    QString email;
    QString serviceType; // "training" or "nutrition"
    QDateTime createdAt;
    QDateTime expiresAt;
    std::optional<QDateTime> sentAt;
    int sendCount = 0;

    bool operator==(const OpenInvite &) const = default;
};

// What create, link-for and update-email answer.
struct InviteLink
{
    QString inviteId;
    QString token;
    QString url;
    QDateTime expiresAt;
};

struct RemovedInvite
{
    QString inviteId;
};

enum class InviteDelivery
{
    Resend,
    DryRun
};

struct EmailDelivery
{
    InviteDelivery delivery = InviteDelivery::Resend;
    std::optional<QString> recipientMasked;
    std::optional<QString> url;
};

struct RelationReminder
{
    QString relationId;
    QString invitedAt; // the backend's timestamp text
};

// --- Pure parts: the classification of failures and the reading of answers --------------------

// An error classified: its code and, for the throttling codes, the retry time the backend gave.
struct ClassifiedInviteError
{
    InviteErrorCode code = InviteErrorCode::Unknown;
    std::optional<qint64> retrySeconds; // only when positive

    bool operator==(const ClassifiedInviteError &) const = default;
};

// A function or table call's failure. A call that got no answer (no connection, refused, timed
// out) is Network by its kind, whatever the wording; otherwise the first invitation word found in
// the message, "PT429" (retry seconds from the hint's "retry after N seconds"), an unauthenticated
// caller, "42501", else Unknown.
ClassifiedInviteError classifyInviteError(const std::exception_ptr &error);
// The e-mail function's failure: by HTTP status first (401, 404, 409, 410, 429 with the body's
// reason, retryAfterSeconds or the Retry-After header), then as any other error.
ClassifiedInviteError classifySendError(const std::exception_ptr &error, const QDateTime &now);

// Retry-After: whole seconds, or an HTTP date (then the seconds from now to it); rounded up and
// given only when positive.
std::optional<qint64> parseRetryAfter(const QByteArray &value, const QDateTime &now);

// The catalogue message of a code, with the countdown variant when a positive retry time is known.
InviteMessage inviteErrorMessage(InviteErrorCode code, std::optional<qint64> retrySeconds = {});

// A backend row of professional_invites; nothing when a field has the wrong shape.
std::optional<OpenInvite> parseOpenInvite(const QJsonObject &row);
// A function result: the first element of a list; nothing when it is not an object.
std::optional<QJsonObject> firstObject(const QJsonValue &result);
std::optional<InviteLink> parseInviteLink(const QJsonValue &result);

// The seven backend calls of link invitations, each answered as a result (never thrown): offline,
// each fails at once with Network and sends nothing.
class InviteRemote
{
public:
    InviteRemote(backend::SupabaseClient &client, host::Clock &clock, backend::Connectivity &connectivity);

    QCoro::Task<InviteResult<InviteLink>> create(QString email, QString serviceType);
    // The open invite of that address, or a new one.
    QCoro::Task<InviteResult<InviteLink>> linkFor(QString email, QString serviceType);
    QCoro::Task<InviteResult<InviteLink>> updateEmail(QString inviteId, QString email);
    QCoro::Task<InviteResult<RemovedInvite>> remove(QString inviteId);
    // `locale` is sent only when it is en, es or it (the primary subtag of `language`).
    QCoro::Task<InviteResult<EmailDelivery>> sendEmail(QString inviteId, QString language);
    QCoro::Task<InviteResult<RelationReminder>> resendRelation(QString relationId);
    // Unclaimed invites, newest first; malformed rows are dropped.
    QCoro::Task<InviteResult<QList<OpenInvite>>> listOpen();

private:
    backend::SupabaseClient &client_;
    host::Clock &clock_;
    backend::Connectivity &connectivity_;
};

} // namespace menvo::stores
