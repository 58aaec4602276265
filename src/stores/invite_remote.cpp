/*
 * Wraps the invitation backend calls so that each returns an InviteResult instead of throwing.
 * Each InviteRemote method first returns a Network failure when offline. Otherwise it calls an
 * RPC, a function or a table query, captures any exception, and classifies it into an
 * InviteErrorCode with optional retry seconds. Only Unknown codes are logged, and failure turns
 * the code into a translation key plus, for sending and resending, a cooldown deadline. Successful
 * replies go through parseInviteLink, parseOpenInvite or direct field reads, and a reply that does
 * not have the expected shape becomes an Unknown failure.
 */
#include "stores/invite_remote.h"

#include "backend/backend_error.h"
#include "host/log.h"
#include "i18n/time_format.h"
#include "i18n/translator.h"

#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <utility>

namespace menvo::stores {

namespace {

// The words the invitation functions put in their messages, in the order they are looked for.
const QList<std::pair<const char *, InviteErrorCode>> &messageWords()
{
    // The list is scanned in order and the first word contained in the message wins, so a message
    // holding two of these words gets the earlier entry's code. The static list is built on first
    // use.
    static const QList<std::pair<const char *, InviteErrorCode>> words {
        { "ACCOUNT_EXISTS", InviteErrorCode::AccountExists },
        { "INVALID_EMAIL", InviteErrorCode::InvalidEmail },
        { "INVALID_SERVICE_TYPE", InviteErrorCode::InvalidServiceType },
        { "RESEND_TOO_SOON", InviteErrorCode::ResendTooSoon },
        { "INVITATION_NOT_FOUND", InviteErrorCode::InvitationNotFound },
        { "INVITE_NOT_FOUND", InviteErrorCode::InviteNotFound },
        { "INVITE_ALREADY_EXISTS", InviteErrorCode::InviteAlreadyExists },
        { "INVITE_EXPIRED", InviteErrorCode::InviteExpired },
        { "INVITE_ALREADY_USED", InviteErrorCode::InviteAlreadyUsed },
    };
    return words;
}

std::optional<qint64> positiveCeil(double seconds)
{
    // Non-finite or non-positive values give nothing; fractions round up, so 0.2 gives 1 and 120
    // gives 120.
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    return static_cast<qint64>(std::ceil(seconds));
}

// "retry after 120 seconds" in a function's hint.
std::optional<qint64> retryFromHint(const QString &hint)
{
    // Matches case-insensitively and only whole digits, so "Retry after 120 seconds" gives 120 and
    // "retry after 0 seconds" gives nothing through positiveCeil.
    static const QRegularExpression pattern(QStringLiteral("retry after (\\d+) seconds"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(hint);
    if (!match.hasMatch())
        return std::nullopt;
    return positiveCeil(match.captured(1).toDouble());
}

ClassifiedInviteError classifyBackend(const sync::BackendError &e)
{
    // The checks run in a fixed order: message words, then the "PT429" code, then authentication
    // wording or HTTP 401, then the "42501" code, otherwise Unknown. A retry time is taken from
    // the hint only for ResendTooSoon.
    for (const auto &[word, code] : messageWords()) {
        if (e.message().contains(QLatin1String(word)))
            return { code, code == InviteErrorCode::ResendTooSoon ? retryFromHint(e.hint()) : std::nullopt };
    }
    if (e.code() == QLatin1String("PT429"))
        return { InviteErrorCode::ResendTooSoon, retryFromHint(e.hint()) };
    if (e.message().contains(QLatin1String("must be authenticated"), Qt::CaseInsensitive)
        || e.httpStatus() == 401)
        return { InviteErrorCode::NotAuthenticated, std::nullopt };
    if (e.code() == QLatin1String("42501"))
        return { InviteErrorCode::Forbidden, std::nullopt };
    return { InviteErrorCode::Unknown, std::nullopt };
}

std::optional<QString> textField(const QJsonObject &o, const char *name)
{
    // Missing, null or non-string values give nothing; numbers are not converted to text.
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// The backend's timestamps: ISO 8601 with an offset and up to microseconds.
QDateTime parseInstant(const QString &text)
{
    // The millisecond form is tried first and plain ISO only if that fails; an unparsable text
    // returns an invalid QDateTime, which callers reject.
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t;
}

// A cooldown is set only when requested and only for the two throttling codes. A known retry time
// is used first, then the code's default; for example, nowMs 1000000 with 30 retry seconds gives
// 1030000.
template<typename T> InviteResult<T> failure(ClassifiedInviteError error, qint64 nowMs, bool withCooldown)
{
    InviteResult<T> r;
    r.code = error.code;
    r.message = inviteErrorMessage(error.code, error.retrySeconds);
    if (withCooldown && error.code == InviteErrorCode::SendThrottled)
        r.cooldownUntilMs = nowMs + error.retrySeconds.value_or(kInviteSendCooldownSeconds) * 1000;
    else if (withCooldown && error.code == InviteErrorCode::ResendTooSoon)
        r.cooldownUntilMs = nowMs + error.retrySeconds.value_or(kRelationResendCooldownSeconds) * 1000;
    return r;
}

template<typename T> InviteResult<T> failure(InviteErrorCode code)
{
    // Without a cooldown the time argument is never read, so 0 is passed.
    return failure<T>(ClassifiedInviteError { code, std::nullopt }, 0, false);
}

void logFailure(const char *operation, const std::exception_ptr &error, InviteErrorCode code)
{
    // Refusals the user is told about are expected; only the unexplained ones are worth a line.
    if (code != InviteErrorCode::Unknown)
        return;
    log::warning(log::invites(),
                 QStringLiteral("%1 failed: %2").arg(QLatin1String(operation), log::describe(error)));
}

} // namespace

QString inviteErrorCodeName(InviteErrorCode code)
{
    // The first nine names match the words in messageWords; Unknown falls out of the switch to the
    // closing return, and there is no default case.
    switch (code) {
    case InviteErrorCode::AccountExists:
        return QStringLiteral("ACCOUNT_EXISTS");
    case InviteErrorCode::InvalidEmail:
        return QStringLiteral("INVALID_EMAIL");
    case InviteErrorCode::InvalidServiceType:
        return QStringLiteral("INVALID_SERVICE_TYPE");
    case InviteErrorCode::ResendTooSoon:
        return QStringLiteral("RESEND_TOO_SOON");
    case InviteErrorCode::InvitationNotFound:
        return QStringLiteral("INVITATION_NOT_FOUND");
    case InviteErrorCode::InviteNotFound:
        return QStringLiteral("INVITE_NOT_FOUND");
    case InviteErrorCode::InviteAlreadyExists:
        return QStringLiteral("INVITE_ALREADY_EXISTS");
    case InviteErrorCode::InviteExpired:
        return QStringLiteral("INVITE_EXPIRED");
    case InviteErrorCode::InviteAlreadyUsed:
        return QStringLiteral("INVITE_ALREADY_USED");
    case InviteErrorCode::Forbidden:
        return QStringLiteral("FORBIDDEN");
    case InviteErrorCode::NotAuthenticated:
        return QStringLiteral("NOT_AUTHENTICATED");
    case InviteErrorCode::SendThrottled:
        return QStringLiteral("SEND_THROTTLED");
    case InviteErrorCode::InviteSendLimit:
        return QStringLiteral("INVITE_SEND_LIMIT");
    case InviteErrorCode::Network:
        return QStringLiteral("NETWORK");
    case InviteErrorCode::Unknown:
        break;
    }
    return QStringLiteral("UNKNOWN");
}

QString InviteMessage::text() const
{
    // An empty key gives empty text without a translation lookup.
    return key.isEmpty() ? QString() : i18n::tr(key, params);
}

InviteMessage inviteErrorMessage(InviteErrorCode code, std::optional<qint64> retrySeconds)
{
    // The timed key and its "time" parameter are used only with a positive retry time; otherwise
    // the plain key has no parameters.
    const auto withTime = [&](const char *plain, const char *timed) {
        if (retrySeconds && *retrySeconds > 0)
            return InviteMessage { QLatin1String(timed),
                                   { { QStringLiteral("time"),
                                       i18n::formatCountdown(double(*retrySeconds)) } } };
        return InviteMessage { QLatin1String(plain), {} };
    };
    switch (code) {
    case InviteErrorCode::AccountExists:
        return { QStringLiteral("invites.errors.accountExists"), {} };
    case InviteErrorCode::InvalidEmail:
        return { QStringLiteral("invites.errors.invalidEmail"), {} };
    case InviteErrorCode::ResendTooSoon:
        return withTime("invites.errors.resendTooSoon", "invites.errors.resendTooSoonIn");
    case InviteErrorCode::InvitationNotFound:
        return { QStringLiteral("invites.errors.invitationNotFound"), {} };
    case InviteErrorCode::InviteNotFound:
        return { QStringLiteral("invites.errors.inviteNotFound"), {} };
    case InviteErrorCode::InviteAlreadyExists:
        return { QStringLiteral("invites.errors.inviteAlreadyExists"), {} };
    case InviteErrorCode::InviteExpired:
        return { QStringLiteral("invites.errors.expired"), {} };
    case InviteErrorCode::InviteAlreadyUsed:
        return { QStringLiteral("invites.errors.alreadyUsed"), {} };
    case InviteErrorCode::NotAuthenticated:
        return { QStringLiteral("invites.errors.sessionExpired"), {} };
    case InviteErrorCode::SendThrottled:
        return withTime("invites.errors.sendCooldown", "invites.errors.sendCooldownIn");
    case InviteErrorCode::InviteSendLimit:
        return { QStringLiteral("invites.errors.sendLimit"), {} };
    case InviteErrorCode::Network:
        return { QStringLiteral("invites.errors.network"), {} };
    // These three codes share the generic message with any code not handled above.
    case InviteErrorCode::InvalidServiceType:
    case InviteErrorCode::Forbidden:
    case InviteErrorCode::Unknown:
        break;
    }
    return { QStringLiteral("invites.errors.generic"), {} };
}

ClassifiedInviteError classifyInviteError(const std::exception_ptr &error)
{
    // A null exception pointer gives the default-constructed value; so does an exception of any
    // other type, through the catch-all.
    if (!error)
        return {};
    // The exception is rethrown only to dispatch on its type; backend::BackendError is tried
    // before sync::BackendError.
    try {
        std::rethrow_exception(error);
    } catch (const backend::BackendError &e) {
        // No answer at all: decided by how the call failed, never by Qt's or the server's wording.
        if (e.isNetworkFailure())
            return { InviteErrorCode::Network, std::nullopt };
        return classifyBackend(e);
    } catch (const sync::BackendError &e) {
        // A status of 0 is taken as no HTTP answer at all, so it counts as a network failure.
        if (e.httpStatus() == 0)
            return { InviteErrorCode::Network, std::nullopt };
        return classifyBackend(e);
    } catch (...) { }
    return {};
}

ClassifiedInviteError classifySendError(const std::exception_ptr &error, const QDateTime &now)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const backend::FunctionsHttpError &e) {
        // Only these statuses of a function error are mapped here; other statuses and other
        // exception types fall through to classifyInviteError, which rethrows the same exception
        // again.
        switch (e.httpStatus()) {
        case 401:
            return { InviteErrorCode::NotAuthenticated, std::nullopt };
        case 404:
            return { InviteErrorCode::InviteNotFound, std::nullopt };
        case 409:
            return { InviteErrorCode::InviteAlreadyUsed, std::nullopt };
        case 410:
            return { InviteErrorCode::InviteExpired, std::nullopt };
        case 429: {
            const QJsonObject body = e.body().toObject();
            // A 429 whose body gives the reason INVITE_SEND_LIMIT is a send limit without a retry
            // time; any other 429 is throttling.
            if (body.value(QStringLiteral("reason")).toString() == QLatin1String("INVITE_SEND_LIMIT"))
                return { InviteErrorCode::InviteSendLimit, std::nullopt };
            // The retry time comes from a numeric retryAfterSeconds in the body, or else from the
            // Retry-After header.
            std::optional<qint64> retry;
            if (const QJsonValue seconds = body.value(QStringLiteral("retryAfterSeconds"));
                seconds.isDouble())
                retry = positiveCeil(seconds.toDouble());
            if (!retry)
                retry = parseRetryAfter(e.header("Retry-After"), now);
            return { InviteErrorCode::SendThrottled, retry };
        }
        default:
            break;
        }
    } catch (...) { }
    return classifyInviteError(error);
}

std::optional<qint64> parseRetryAfter(const QByteArray &value, const QDateTime &now)
{
    // The header is read as Latin-1 and trimmed; an empty or missing header gives nothing.
    const QString text = QString::fromLatin1(value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const double seconds = text.toDouble(&isNumber);
    // The seconds form: "2.5" gives 3, while "0" or "-1" give nothing.
    if (isNumber)
        return positiveCeil(seconds);
    // An HTTP date: "Wed, 21 Oct 2015 07:28:00 GMT" (the obsolete forms are not worth reading).
    QDateTime at = QDateTime::fromString(text, Qt::RFC2822Date);
    // The fallback uses the C locale so English day and month names parse whatever the system
    // locale is, and the result is set to UTC because the format reads GMT only as literal text.
    if (!at.isValid()) {
        at = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        at.setTimeZone(QTimeZone::utc());
    }
    if (!at.isValid())
        return std::nullopt;
    // Seconds from now until that instant, rounded up; a date already past gives nothing.
    return positiveCeil(double(now.msecsTo(at)) / 1000.0);
}

std::optional<OpenInvite> parseOpenInvite(const QJsonObject &row)
{
    const std::optional<QString> id = textField(row, "id");
    const std::optional<QString> email = textField(row, "email");
    const std::optional<QString> created = textField(row, "created_at");
    const std::optional<QString> expires = textField(row, "expires_at");
    const std::optional<QString> service = textField(row, "service_type");
    const QJsonValue sent = row.value(QStringLiteral("sent_at"));
    const QJsonValue count = row.value(QStringLiteral("send_count"));
    // Every field except sent_at is required, and send_count must be a JSON number; a row that
    // fails any check is rejected as a whole.
    if (!id || !email || !created || !expires || !service || !count.isDouble())
        return std::nullopt;
    if (*service != QLatin1String("training") && *service != QLatin1String("nutrition"))
        return std::nullopt;
    // sent_at may be null or absent, but a value of any other non-string type rejects the row.
    if (!sent.isNull() && !sent.isUndefined() && !sent.isString())
        return std::nullopt;
    OpenInvite invite;
    invite.id = *id;
    invite.email = *email;
    invite.serviceType = *service;
    invite.createdAt = parseInstant(*created);
    invite.expiresAt = parseInstant(*expires);
    if (sent.isString())
        invite.sentAt = parseInstant(sent.toString());
    // A timestamp that is present but unparsable also rejects the row.
    if (!invite.createdAt.isValid() || !invite.expiresAt.isValid()
        || (invite.sentAt && !invite.sentAt->isValid()))
        return std::nullopt;
    // send_count arrives as a JSON double and is converted to int.
    invite.sendCount = count.toInt();
    return invite;
}

std::optional<QJsonObject> firstObject(const QJsonValue &result)
{
    // From an array only the first element is used; an empty array yields an undefined value,
    // which is not an object, so the result is empty.
    const QJsonValue first = result.isArray() ? result.toArray().at(0) : result;
    if (!first.isObject())
        return std::nullopt;
    return first.toObject();
}

std::optional<InviteLink> parseInviteLink(const QJsonValue &result)
{
    const std::optional<QJsonObject> o = firstObject(result);
    if (!o)
        return std::nullopt;
    const std::optional<QString> id = textField(*o, "invite_id");
    const std::optional<QString> token = textField(*o, "token");
    const std::optional<QString> url = textField(*o, "url");
    const std::optional<QString> expires = textField(*o, "expires_at");
    if (!id || !token || !url || !expires)
        return std::nullopt;
    // All four fields must be strings and expires_at must parse, or the reply is treated as
    // unusable.
    InviteLink link { *id, *token, *url, parseInstant(*expires) };
    if (!link.expiresAt.isValid())
        return std::nullopt;
    return link;
}

InviteRemote::InviteRemote(backend::SupabaseClient &client, host::Clock &clock,
                           backend::Connectivity &connectivity)
    : client_(client), clock_(clock), connectivity_(connectivity)
{ }

QCoro::Task<InviteResult<InviteLink>> InviteRemote::create(QString email, QString serviceType)
{
    // Offline, this fails with Network without calling the backend.
    if (!connectivity_.isOnline())
        co_return failure<InviteLink>(InviteErrorCode::Network);
    const QJsonObject args { { QStringLiteral("p_email"), email },
                             { QStringLiteral("p_service_type"), serviceType } };
    std::exception_ptr error;
    QJsonValue value;
    // Any exception from the call is captured here and turned into a failure result below instead
    // of leaving this coroutine.
    try {
        auto call = client_.rpc(QStringLiteral("create_professional_invite"), args);
        value = co_await std::move(call);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        const ClassifiedInviteError classified = classifyInviteError(error);
        logFailure("create_professional_invite", error, classified.code);
        // Creating an invite sets no cooldown.
        co_return failure<InviteLink>(classified, clock_.nowMs(), false);
    }
    const std::optional<InviteLink> link = parseInviteLink(value);
    // A reply without a valid link is an Unknown failure and is not logged.
    if (!link)
        co_return failure<InviteLink>(InviteErrorCode::Unknown);
    co_return InviteResult<InviteLink>::success(*link);
}

QCoro::Task<InviteResult<InviteLink>> InviteRemote::linkFor(QString email, QString serviceType)
{
    // Forwards to create with the same arguments and returns its result.
    auto call = create(std::move(email), std::move(serviceType));
    co_return co_await std::move(call);
}

QCoro::Task<InviteResult<InviteLink>> InviteRemote::updateEmail(QString inviteId, QString email)
{
    if (!connectivity_.isOnline())
        co_return failure<InviteLink>(InviteErrorCode::Network);
    const QJsonObject args { { QStringLiteral("p_invite_id"), inviteId },
                             { QStringLiteral("p_email"), email } };
    std::exception_ptr error;
    QJsonValue value;
    try {
        auto call = client_.rpc(QStringLiteral("update_professional_invite_email"), args);
        value = co_await std::move(call);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        const ClassifiedInviteError classified = classifyInviteError(error);
        logFailure("update_professional_invite_email", error, classified.code);
        // Like create, an email change sets no cooldown.
        co_return failure<InviteLink>(classified, clock_.nowMs(), false);
    }
    const std::optional<InviteLink> link = parseInviteLink(value);
    if (!link)
        co_return failure<InviteLink>(InviteErrorCode::Unknown);
    co_return InviteResult<InviteLink>::success(*link);
}

QCoro::Task<InviteResult<RemovedInvite>> InviteRemote::remove(QString inviteId)
{
    if (!connectivity_.isOnline())
        co_return failure<RemovedInvite>(InviteErrorCode::Network);
    const QJsonObject args { { QStringLiteral("p_invite_id"), inviteId } };
    std::exception_ptr error;
    QJsonValue value;
    try {
        auto call = client_.rpc(QStringLiteral("delete_professional_invite"), args);
        value = co_await std::move(call);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        const ClassifiedInviteError classified = classifyInviteError(error);
        logFailure("delete_professional_invite", error, classified.code);
        co_return failure<RemovedInvite>(classified, clock_.nowMs(), false);
    }
    // A one-column function result may also arrive as a bare value ([id] rather than
    // [{"invite_id": id}]), as some REST layers answer it.
    const std::optional<QJsonObject> o = firstObject(value);
    const QJsonValue bare = value.isArray() ? value.toArray().at(0) : value;
    // The object form is read through invite_id; otherwise a bare string is taken as the id, and
    // anything else is an Unknown failure.
    const std::optional<QString> id = o ? textField(*o, "invite_id")
        : bare.isString()               ? std::optional<QString>(bare.toString())
                                        : std::nullopt;
    if (!id)
        co_return failure<RemovedInvite>(InviteErrorCode::Unknown);
    co_return InviteResult<RemovedInvite>::success(RemovedInvite { *id });
}

QCoro::Task<InviteResult<EmailDelivery>> InviteRemote::sendEmail(QString inviteId, QString language)
{
    if (!connectivity_.isOnline())
        co_return failure<EmailDelivery>(InviteErrorCode::Network);
    QJsonObject body { { QStringLiteral("inviteId"), inviteId } };
    // Only the primary subtag is kept, so "es-MX" gives "es" and "it_IT" gives "it"; any language
    // other than en, es or it sends no locale field.
    const QString primary =
        language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    if (primary == QLatin1String("en") || primary == QLatin1String("es") || primary == QLatin1String("it"))
        body.insert(QStringLiteral("locale"), primary);
    std::exception_ptr error;
    QJsonValue value;
    try {
        auto call = client_.invokeFunction(QStringLiteral("send-professional-invite"), body);
        value = co_await std::move(call);
    } catch (...) {
        error = std::current_exception();
    }
    // The time is read after the call returns, so a cooldown runs from the reply rather than from
    // the request.
    const qint64 nowMs = clock_.nowMs();
    if (error) {
        // classifySendError reads the function's HTTP status and body before falling back to
        // classifyInviteError, and the failure carries a cooldown.
        const ClassifiedInviteError classified = classifySendError(error, clock_.now());
        logFailure("send-professional-invite", error, classified.code);
        co_return failure<EmailDelivery>(classified, nowMs, true);
    }
    const QJsonObject o = value.toObject();
    const QString delivery = o.value(QStringLiteral("delivery")).toString();
    EmailDelivery sent;
    if (const std::optional<QString> masked = textField(o, "recipientMasked"))
        sent.recipientMasked = masked;
    if (const std::optional<QString> url = textField(o, "url"))
        sent.url = url;
    // A "dry-run" delivery succeeds without a cooldown, a "resend" delivery succeeds with one, and
    // any other value, including a missing one, is an Unknown failure.
    if (delivery == QLatin1String("dry-run")) {
        sent.delivery = InviteDelivery::DryRun;
        co_return InviteResult<EmailDelivery>::success(sent, { QStringLiteral("invites.sentDryRun"), {} });
    }
    if (delivery != QLatin1String("resend"))
        co_return failure<EmailDelivery>(InviteErrorCode::Unknown);
    sent.delivery = InviteDelivery::Resend;
    // The recipient is named only when the masked address is present and not empty.
    const InviteMessage message = sent.recipientMasked && !sent.recipientMasked->isEmpty()
        ? InviteMessage { QStringLiteral("invites.sent"),
                          { { QStringLiteral("recipient"), *sent.recipientMasked } } }
        : InviteMessage { QStringLiteral("invites.sentGeneric"), {} };
    // The send cooldown always uses the default length here, counted from the time read after the
    // reply.
    co_return InviteResult<EmailDelivery>::success(sent, message, nowMs + kInviteSendCooldownSeconds * 1000);
}

QCoro::Task<InviteResult<RelationReminder>> InviteRemote::resendRelation(QString relationId)
{
    if (!connectivity_.isOnline())
        co_return failure<RelationReminder>(InviteErrorCode::Network);
    const QJsonObject args { { QStringLiteral("p_relation_id"), relationId } };
    std::exception_ptr error;
    QJsonValue value;
    try {
        auto call = client_.rpc(QStringLiteral("resend_invitation"), args);
        value = co_await std::move(call);
    } catch (...) {
        error = std::current_exception();
    }
    const qint64 nowMs = clock_.nowMs();
    if (error) {
        const ClassifiedInviteError classified = classifyInviteError(error);
        logFailure("resend_invitation", error, classified.code);
        co_return failure<RelationReminder>(classified, nowMs, true);
    }
    const std::optional<QJsonObject> o = firstObject(value);
    if (!o)
        co_return failure<RelationReminder>(InviteErrorCode::Unknown);
    // A missing relation_id falls back to the requested id, and a missing invited_at becomes empty
    // text.
    RelationReminder reminder { textField(*o, "relation_id").value_or(relationId),
                                textField(*o, "invited_at").value_or(QString()) };
    const QDateTime invitedAt = parseInstant(reminder.invitedAt);
    // The resend cooldown counts from the server's invited_at when it parses, otherwise from now.
    const qint64 from = invitedAt.isValid() ? invitedAt.toMSecsSinceEpoch() : nowMs;
    co_return InviteResult<RelationReminder>::success(reminder, { QStringLiteral("invites.resent"), {} },
                                                      from + kRelationResendCooldownSeconds * 1000);
}

QCoro::Task<InviteResult<QList<OpenInvite>>> InviteRemote::listOpen()
{
    if (!connectivity_.isOnline())
        co_return failure<QList<OpenInvite>>(InviteErrorCode::Network);
    backend::QueryBuilder query = client_.from(QStringLiteral("professional_invites"));
    // Only rows whose claimed_at is null are requested, ordered by created_at.
    query.select(QStringLiteral("id, email, service_type, created_at, expires_at, sent_at, send_count"))
        .is(QStringLiteral("claimed_at"), QStringLiteral("null"))
        .order(QStringLiteral("created_at"), false);
    std::exception_ptr error;
    QJsonArray rows;
    try {
        auto call = query.rows();
        rows = co_await std::move(call);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        const ClassifiedInviteError classified = classifyInviteError(error);
        logFailure("professional_invites", error, classified.code);
        co_return failure<QList<OpenInvite>>(classified, clock_.nowMs(), false);
    }
    QList<OpenInvite> invites;
    for (const QJsonValue &row : rows) {
        // A non-object row becomes an empty object and fails parsing; rows that fail are skipped
        // without error, so the list may be shorter than the reply.
        if (std::optional<OpenInvite> invite = parseOpenInvite(row.toObject()))
            invites << std::move(*invite);
    }
    co_return InviteResult<QList<OpenInvite>>::success(invites);
}

} // namespace menvo::stores
