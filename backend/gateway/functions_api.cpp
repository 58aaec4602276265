// /functions/v1/<name>: the backend's edge functions. Locally, e-mail is never delivered: it is
// recorded in auth.outbox and the answer says "dry-run" with the link to share by hand.

#include "api_error.h"
#include "gateway.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace menvo::gateway {

namespace {

// An invite may be e-mailed this many times, and not again within the cooldown.
constexpr int kInviteSendLimit = 5;
constexpr int kInviteCooldownSeconds = 300;

// Builds a compact JSON reply with any extra headers; it is also used for the 200 success body.
HttpReply functionError(int status, const QJsonObject &body,
                        QList<QPair<QByteArray, QByteArray>> headers = {})
{
    HttpReply reply = HttpReply::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
    reply.headers += headers;
    return reply;
}

QString maskEmail(const QString &email)
{
    const QString local = email.section(QLatin1Char('@'), 0, 0), domain = email.section(QLatin1Char('@'), 1);
    return local.left(1) + QStringLiteral("***@") + domain;
}

} // namespace

HttpReply Gateway::functions(const HttpRequest &request, const QString &name)
{
    const Caller caller = requireApiKey(request);
    // Only this one function exists; any other name or method gets 404.
    if (name != QLatin1String("send-professional-invite") || request.method != "POST")
        return functionError(
            404, { { QStringLiteral("error"), QStringLiteral("Function not found: %1").arg(name) } });
    if (caller.userId.isEmpty())
        return functionError(401, { { QStringLiteral("error"), QStringLiteral("NOT_AUTHENTICATED") } });
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString inviteId = body.value(QStringLiteral("inviteId")).toString();
    // The pattern only checks 36 hex digits or dashes, and the ::uuid cast does the real parsing.
    // A malformed id gets the same 404 as a missing invite.
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-fA-F-]{36}$"));
    if (!uuid.match(inviteId).hasMatch())
        return functionError(404, { { QStringLiteral("error"), QStringLiteral("INVITE_NOT_FOUND") } });

    // One statement decides and records the send, so two quick clicks cannot both pass the limits.
    const PgResult sent = db_.exec(
        QStringLiteral("UPDATE public.professional_invites SET sent_at = now(), send_count = send_count + 1 "
                       "WHERE id = $1::uuid AND professional_id = $2::uuid AND claimed_at IS NULL AND "
                       "expires_at > now() "
                       "AND send_count < $3::int AND (sent_at IS NULL OR sent_at <= now() - "
                       "make_interval(secs => $4::int)) "
                       "RETURNING email, private.invite_url(token)"),
        { inviteId, caller.userId, QString::number(kInviteSendLimit),
          QString::number(kInviteCooldownSeconds) });
    // One row means every condition held and send_count was raised; zero rows means some condition
    // failed.
    if (sent.rows() == 1) {
        const QString email = sent.text(0, 0), link = sent.text(0, 1);
        // The message is recorded in the outbox instead of being delivered.
        db_.exec(
            QStringLiteral(
                "INSERT INTO auth.outbox (to_email, kind, subject, body) VALUES ($1, 'professional_invite', "
                "'You are invited to Zorvane Menvo', $2)"),
            { email, link });
        return functionError(200,
                             { { QStringLiteral("delivery"), QStringLiteral("dry-run") },
                               { QStringLiteral("recipientMasked"), maskEmail(email) },
                               { QStringLiteral("url"), link } });
    }

    // Runs only after a refused send, to tell the caller which condition failed, checked in the
    // order claimed, expired, limit, then cooldown.
    const PgResult invite = db_.exec(
        QStringLiteral("SELECT claimed_at IS NOT NULL, expires_at <= now(), send_count >= $3::int, "
                       "ceil(extract(epoch FROM (sent_at + make_interval(secs => $4::int) - now())))::int "
                       "FROM public.professional_invites WHERE id = $1::uuid AND professional_id = $2::uuid"),
        { inviteId, caller.userId, QString::number(kInviteSendLimit),
          QString::number(kInviteCooldownSeconds) });
    // No row means the invite does not exist or belongs to another professional, and both give the
    // same 404.
    if (invite.rows() == 0)
        return functionError(404, { { QStringLiteral("error"), QStringLiteral("INVITE_NOT_FOUND") } });
    if (invite.text(0, 0) == QLatin1String("t"))
        return functionError(409, { { QStringLiteral("error"), QStringLiteral("INVITE_ALREADY_USED") } });
    if (invite.text(0, 1) == QLatin1String("t"))
        return functionError(410, { { QStringLiteral("error"), QStringLiteral("INVITE_EXPIRED") } });
    if (invite.text(0, 2) == QLatin1String("t"))
        return functionError(429,
                             { { QStringLiteral("error"), QStringLiteral("INVITE_SEND_LIMIT") },
                               { QStringLiteral("reason"), QStringLiteral("INVITE_SEND_LIMIT") } });
    // Seconds left in the cooldown, rounded up: sent 100 seconds ago with a 300-second cooldown
    // gives 200. A null sent_at or a cooldown that has just ended gives 0 or less, so the value is
    // raised to 1.
    const int retry = std::max(1, invite.text(0, 3).toInt());
    return functionError(429,
                         { { QStringLiteral("error"), QStringLiteral("SEND_THROTTLED") },
                           { QStringLiteral("retryAfterSeconds"), retry } },
                         { { QByteArrayLiteral("Retry-After"), QByteArray::number(retry) } });
}

} // namespace menvo::gateway
