// /auth/v1: password and browser (PKCE) sign-in, refresh with rotation, sign-up, sign-out, the
// current user, e-mail and password changes and password-reset mail. Mail goes to auth.outbox.
//
// Guards: failed password sign-ins are limited per account and per client address; an unknown
// address costs one password hash like a known one; a spent refresh token presented again ends its
// session; a new e-mail address takes effect only through the link mailed to it; refresh tokens,
// e-mail change tokens and browser sign-in codes are kept only as SHA-256 digests.

#include "api_error.h"
#include "gateway.h"
#include "jwt.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace menvo::gateway {

namespace {

// Failed sign-ins allowed within the window, per account and per client address. The address
// allowance is larger: several people may share one address, and one person may mistype.
constexpr int kAccountFailureLimit = 5;
// Both limits count failures inside the same kFailureWindowSeconds window. check() applies the
// account limit to the row whose key equals the account key, and this limit to every other row.
constexpr int kAddressFailureLimit = 30;
// 15 * 60 = 900 seconds. It reaches SQL as a string cast with $3::int, both when counting in
// check() and when pruning old rows in failed().
constexpr int kFailureWindowSeconds = 15 * 60;

// A bcrypt salt of the cost every account's hash has (gen_salt('bf') defaults to 6): hashing a
// password with it when no account matches makes an unknown address cost what a known one does.
constexpr auto kStandInSalt = "$2a$06$Hq1QzWlkQ4Pq0bHnJxXyAe";

// How long the link that confirms a new e-mail address works.
constexpr int kEmailChangeLinkHours = 24;

// Auth errors: {"code": <status>, "error_code": "...", "msg": "..."}.
ApiError authError(int status, const char *errorCode, const QString &message)
{
    // The status is used twice by authErrorReply: as the HTTP status and as the body's code field.
    // errorCode is read with fromLatin1, so it must be plain ASCII.
    return ApiError(status, QString::fromLatin1(errorCode), message);
}

// Too many failed sign-ins; says when the oldest of them leaves the window.
class RateLimited : public ApiError
{
public:
    // Gateway::auth catches this ahead of plain ApiError, because catch clauses are tried in order
    // and a RateLimited is also an ApiError. Its retry value becomes a Retry-After header.
    explicit RateLimited(int retryAfterSeconds)
        : ApiError(429, QStringLiteral("over_request_rate_limit"),
                   QStringLiteral("Request rate limit reached")),
          retryAfterSeconds(retryAfterSeconds)
    { }
    // Whole seconds. As check() computes it, the value is at least 1 whenever it is thrown.
    int retryAfterSeconds;
};

// Turns any ApiError into the auth error body. For example, authError(400, "invalid_credentials",
// ...) gives status 400 and the body {"code":400,"error_code":"invalid_credentials","msg":"Invalid
// login credentials"}.
HttpReply authErrorReply(const ApiError &e)
{
    const QJsonObject body { { QStringLiteral("code"), e.status },
                             { QStringLiteral("error_code"), e.code },
                             { QStringLiteral("msg"), e.message } };
    return HttpReply::json(e.status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

HttpReply rateLimitedReply(const RateLimited &e)
{
    // The body is the same as for any auth error. The Retry-After header lets a client know when
    // the oldest counted failure leaves the window.
    HttpReply reply = authErrorReply(e);
    reply.headers.append({ QByteArrayLiteral("Retry-After"), QByteArray::number(e.retryAfterSeconds) });
    return reply;
}

// What the database keeps of a secret handed to a client: enough to recognise it, not to use it.
QString tokenDigest(const QString &token)
{
    // Hex of the SHA-256 of the UTF-8 bytes: 64 lowercase characters. Lookups compare digests, so
    // the same function must be used when a token is stored and when it is presented again.
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The caller's network address, the key of the per-address limit. IPv4 callers reaching an IPv6
// socket are counted under their IPv4 address.
QString clientAddress(const HttpRequest &request)
{
    bool isV4 = false;
    const quint32 v4 = request.peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : request.peer.toString();
}

// The failed sign-ins of one account and one client address within the window. The account is
// named by a keyed hash of its e-mail address, so the table never holds the address itself.
class SignInLimit
{
public:
    SignInLimit(PgConnection &db, const QString &email, const QString &address, const QByteArray &secret)
        : db_(db), accountKey_(QStringLiteral("account:")
                               + QString::fromLatin1(
                                   QMessageAuthenticationCode::hash(email.trimmed().toLower().toUtf8(),
                                                                    secret, QCryptographicHash::Sha256)
                                       .toHex())),
          addressKey_(QStringLiteral("address:") + address)
    { }

    // Throws RateLimited when either key has used up its allowance.
    void check()
    {
        // Counts each key's failures still inside the window, grouped by key, so at most two rows
        // come back. The third column is the number of seconds until the oldest counted failure,
        // min(at), leaves the window, rounded up.
        const PgResult r = db_.exec(QStringLiteral("SELECT key, count(*), ceil(extract(epoch FROM min(at) + "
                                                   "make_interval(secs => $3::int) - now()))::int "
                                                   "FROM auth.sign_in_failures WHERE key IN ($1, $2) AND at "
                                                   "> now() - make_interval(secs => $3::int) GROUP BY key"),
                                    { accountKey_, addressKey_, QString::number(kFailureWindowSeconds) });
        // A key with no recent failures returns no row, so it cannot trip the limit. Example: 5
        // account failures, the oldest 600 s old, give 5 >= 5 and a retry of 900 - 600 = 300
        // seconds.
        int retryAfter = 0;
        for (int row = 0; row < r.rows(); ++row) {
            const int limit = r.text(row, 0) == accountKey_ ? kAccountFailureLimit : kAddressFailureLimit;
            if (r.text(row, 1).toInt() >= limit)
                retryAfter = std::max(retryAfter, std::max(1, r.text(row, 2).toInt()));
        }
        // When both keys are over their limits, the longer wait is reported, because the caller
        // stays blocked until neither key is over.
        if (retryAfter > 0)
            throw RateLimited(retryAfter);
    }

    // Records one failure under each key in a single statement. The CTE first deletes rows older
    // than the window, so the table does not keep growing; rows still inside the window stay for
    // check() to count.
    void failed()
    {
        db_.exec(QStringLiteral("WITH pruned AS (DELETE FROM auth.sign_in_failures WHERE at <= now() - "
                                "make_interval(secs => $3::int)) "
                                "INSERT INTO auth.sign_in_failures (key) VALUES ($1), ($2)"),
                 { accountKey_, addressKey_, QString::number(kFailureWindowSeconds) });
    }

    // The account's owner got in: its count starts again. The address keeps its count, or one
    // account of an attacker's own would wipe the address's record.
    void succeeded()
    {
        // Only the account key's rows go. Rows of the address key outside the window are left for
        // the next failed() to prune.
        db_.exec(QStringLiteral("DELETE FROM auth.sign_in_failures WHERE key = $1"), { accountKey_ });
    }

private:
    // Held by reference, so a SignInLimit must not outlive its connection. Here it is only ever a
    // local inside one request handler.
    PgConnection &db_;
    QString accountKey_;
    // Kept as the raw address, unlike the account key, which is a keyed hash.
    QString addressKey_;
};

struct PasswordCheck
{
    // accountExists without userId means the account exists but the password did not match it,
    // which includes an account with no password. consentAnswer tells this case apart from an
    // unknown address; password sign-in treats both as a failure.
    bool accountExists = false;
    std::optional<QString> userId; // set when the password is the account's
};

// One bcrypt hash whether or not the address names an account (and whether or not the account
// has a password), so the answer's timing does not tell which addresses are registered.
PasswordCheck checkPassword(PgConnection &db, const QString &email, const QString &password)
{
    // The one-row subquery LEFT JOINed to users always yields exactly one row, even for an unknown
    // address, so r.text(0, ...) can always be read. crypt salts with the account's own hash, or
    // with kStandInSalt when there is no hash. Comparing against a NULL hash gives NULL, which
    // coalesce turns into false.
    const PgResult r =
        db.exec(QStringLiteral(
                    "SELECT u.id::text, u.id IS NOT NULL, "
                    "coalesce(u.encrypted_password = crypt($2, coalesce(u.encrypted_password, $3)), false) "
                    "FROM (SELECT 1) AS one LEFT JOIN auth.users u ON lower(u.email) = lower($1)"),
                { email.trimmed(), password, QString::fromLatin1(kStandInSalt) });
    PasswordCheck check;
    // PostgreSQL writes a boolean's text form as "t" or "f".
    check.accountExists = r.text(0, 1) == QLatin1String("t");
    if (r.text(0, 2) == QLatin1String("t"))
        check.userId = r.text(0, 0);
    return check;
}

// Draws bytes from the system's cryptographically secure generator and encodes them as URL-safe
// base64 without padding. 32 bytes give 43 characters and 24 give 32, so a token can go into a
// query string without escaping.
QByteArray randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QJsonObject bodyObject(const HttpRequest &request)
{
    // A body that does not parse as a JSON object is a 400 before any route reads a field. That
    // includes an empty body and a JSON array.
    const QJsonDocument doc = QJsonDocument::fromJson(request.body);
    if (!doc.isObject())
        throw authError(400, "validation_failed", QStringLiteral("Request body must be a JSON object"));
    return doc.object();
}

bool plausibleEmail(const QString &email)
{
    static const QRegularExpression re(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
    return re.match(email).hasMatch();
}

QString htmlEscape(const QString &s)
{
    return s.toHtmlEscaped();
}

HttpReply htmlReply(int status, const QString &html)
{
    // Browser-facing pages carry their own HTML content type, not JSON.
    return HttpReply { status,
                       html.toUtf8(),
                       { { QByteArrayLiteral("Content-Type"),
                           QByteArrayLiteral("text/html; charset=utf-8") } } };
}

QString consentHtml(const QString &provider, const QString &flowId, const QString &notice)
{
    // Every inserted value goes through htmlEscape: the provider, the flow id in the hidden field
    // that consentAnswer reads back, and the notice. An empty notice adds nothing; any other
    // notice becomes an alert paragraph.
    return QStringLiteral(
               "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in with "
               "%1</title></head><body>"
               "<h1>Sign in with %1</h1><p>Local stand-in for the provider's sign-in page. An existing "
               "account signs in "
               "with its password; a new address creates an account.</p>%3"
               "<form method=\"post\" action=\"/auth/v1/authorize/consent\">"
               "<input type=\"hidden\" name=\"flow\" value=\"%2\">"
               "<label>E-mail <input type=\"email\" name=\"email\" autocomplete=\"username\" "
               "required></label> "
               "<label>Password <input type=\"password\" name=\"password\" "
               "autocomplete=\"current-password\"></label> "
               "<button type=\"submit\" name=\"decision\" value=\"allow\">Continue</button> "
               "<button type=\"submit\" name=\"decision\" value=\"cancel\" formnovalidate>Cancel</button>"
               "</form></body></html>")
        .arg(htmlEscape(provider), htmlEscape(flowId),
             notice.isEmpty() ? QString()
                              : QStringLiteral("<p role=\"alert\">%1</p>").arg(htmlEscape(notice)));
}

// Where clients reach this gateway; the address derived from a port chosen at start-up (port 0)
// takes the port actually bound.
QUrl publicBase(const GatewayConfig &config, quint16 boundPort)
{
    QUrl url(config.publicUrl);
    if (url.port() == 0)
        url.setPort(boundPort);
    return url;
}

// Records the new address as pending and mails it the link that makes it the account's address.
void requestEmailChange(PgConnection &db, const GatewayConfig &config, const QUrl &publicUrl,
                        const QString &userId, const QString &email, const QString &redirect)
{
    // Checked before any database work, so a malformed address changes nothing.
    if (!plausibleEmail(email))
        throw authError(400, "validation_failed",
                        QStringLiteral("Unable to validate email address: invalid format"));
    // Asking for the address the account already has clears any pending change. Because the stored
    // token digest goes to NULL, an earlier link for another address stops matching in
    // confirmEmailChange.
    if (db.exec(QStringLiteral("SELECT 1 FROM auth.users WHERE id::text = $1 AND lower(email) = lower($2)"),
                { userId, email })
            .rows()
        > 0) {
        // The address it already has: nothing to confirm, and an earlier request is dropped.
        db.exec(QStringLiteral("UPDATE auth.users SET email_change = NULL, email_change_token_new = NULL, "
                               "email_change_sent_at = NULL "
                               "WHERE id::text = $1"),
                { userId });
        return;
    }
    // Refused when another account holds the address, compared case-insensitively.
    // confirmEmailChange checks again, because the address may be taken between the request and
    // its confirmation.
    if (db.exec(QStringLiteral("SELECT 1 FROM auth.users WHERE lower(email) = lower($1) AND id::text <> $2"),
                { email, userId })
            .rows()
        > 0)
        throw authError(422, "email_exists",
                        QStringLiteral("A user with this email address has already been registered"));
    // Only the digest is stored; the plain token exists only in the mailed link. A new request
    // overwrites the pending address and token, so only the latest link works.
    const QString token = QString::fromLatin1(randomToken(32));
    db.exec(QStringLiteral("UPDATE auth.users SET email_change = $2, email_change_token_new = $3, "
                           "email_change_sent_at = now(), "
                           "updated_at = now() WHERE id::text = $1"),
            { userId, email, tokenDigest(token) });
    // The link points at this gateway's GET verify route. redirect_to is added only when the
    // configured allow-list accepts it, and the GET verify route checks the allow-list again
    // before it redirects.
    QUrl link(publicUrl);
    link.setPath(QStringLiteral("/auth/v1/verify"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), token);
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("email_change"));
    if (!redirect.isEmpty() && config.redirectAllowed(redirect))
        query.addQueryItem(QStringLiteral("redirect_to"),
                           QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
    link.setQuery(query);
    // The mail is queued to the new address, not the current one, so only a reader of the new
    // mailbox gets the token. SQL appends the encoded link to the body text.
    db.exec(
        QStringLiteral("INSERT INTO auth.outbox (to_email, kind, subject, body) VALUES ($1, 'email_change', "
                       "'Confirm your new e-mail address', 'Follow this link to sign in with this address "
                       "from now on: ' || $2)"),
        { email, QString::fromUtf8(link.toEncoded()) });
}

// Makes the pending address the account's own; answers the account's id. The link works once,
// for a limited time, and not when the address has been taken meanwhile.
QString confirmEmailChange(PgConnection &db, const QString &token)
{
    // Looks the token up by its digest, and only among pending changes sent within
    // kEmailChangeLinkHours. With 24 hours, a link opened after 25 hours matches no row.
    const PgResult pending =
        db.exec(QStringLiteral("SELECT id::text, email_change FROM auth.users WHERE email_change_token_new = "
                               "$1 AND email_change IS NOT NULL "
                               "AND email_change_sent_at > now() - make_interval(hours => $2::int)"),
                { tokenDigest(token), QString::number(kEmailChangeLinkHours) });
    // An empty token is refused outright, whatever the query found. Unknown, used and expired
    // tokens all get the same 403, so the answer does not tell them apart.
    if (token.isEmpty() || pending.rows() == 0)
        throw authError(403, "otp_expired", QStringLiteral("Email link is invalid or has expired"));
    const QString userId = pending.text(0, 0), email = pending.text(0, 1);
    // Checked again here: another account may have taken the address since the link was mailed.
    if (db.exec(QStringLiteral("SELECT 1 FROM auth.users WHERE lower(email) = lower($1) AND id::text <> $2"),
                { email, userId })
            .rows()
        > 0)
        throw authError(422, "email_exists",
                        QStringLiteral("A user with this email address has already been registered"));
    // Moves the pending address into email and clears the token columns, so the same link fails if
    // it is opened a second time. coalesce keeps an earlier email_confirmed_at and sets it only
    // when it was empty.
    db.exec(
        QStringLiteral(
            "UPDATE auth.users SET email = email_change, email_change = NULL, email_change_token_new = NULL, "
            "email_change_sent_at = NULL, email_confirmed_at = coalesce(email_confirmed_at, now()), "
            "updated_at = now() "
            "WHERE id::text = $1"),
        { userId });
    return userId;
}

} // namespace

QByteArray Gateway::userJson(const QString &userId)
{
    // Builds the user as jsonb so that new_email and email_change_sent_at can be merged in while a
    // change is pending. jsonb || lets the right operand win on duplicate keys, so provider
    // "email" overrides any stored provider in app_metadata.
    const PgResult r = db_.exec(
        QStringLiteral(
            "SELECT (json_build_object('id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', "
            "u.email, "
            "'email_confirmed_at', u.email_confirmed_at, 'last_sign_in_at', u.last_sign_in_at, 'created_at', "
            "u.created_at, "
            "'updated_at', u.updated_at, 'app_metadata', coalesce(u.raw_app_meta_data, '{}'::jsonb) || "
            "'{\"provider\":\"email\",\"providers\":[\"email\"]}'::jsonb, 'user_metadata', "
            "coalesce(u.raw_user_meta_data, '{}'::jsonb), 'identities', '[]'::json)::jsonb || CASE WHEN "
            "u.email_change IS NULL "
            "THEN '{}'::jsonb ELSE jsonb_build_object('new_email', u.email_change, 'email_change_sent_at', "
            "u.email_change_sent_at) END)::text "
            "FROM auth.users u WHERE u.id::text = $1"),
        { userId });
    // An id with no row is a 404, for example an account removed while a token naming it is still
    // valid.
    if (r.rows() == 0)
        throw authError(404, "user_not_found", QStringLiteral("User not found"));
    return r.value(0, 0);
}

// The session answer: a fresh access token for the session, and its current refresh token.
HttpReply Gateway::sessionReply(const QString &userId, const QString &sessionId,
                                const QByteArray &refreshToken)
{
    // Reads the user once and copies email and metadata into the claims, so a token describes the
    // account as it was at issue. Later changes show only in tokens issued after them.
    const QJsonObject user = QJsonDocument::fromJson(userJson(userId)).object();
    // iat and exp are seconds since the epoch. With accessTokenSeconds 3600, a token issued at
    // 1000 expires at 4600, and expires_at in the body carries the same 4600.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject claims { { QStringLiteral("sub"), userId },
                               { QStringLiteral("role"), QStringLiteral("authenticated") },
                               { QStringLiteral("aud"), QStringLiteral("authenticated") },
                               { QStringLiteral("email"), user.value(QStringLiteral("email")) },
                               { QStringLiteral("session_id"), sessionId },
                               { QStringLiteral("iat"), now },
                               { QStringLiteral("exp"), now + config_.accessTokenSeconds },
                               { QStringLiteral("app_metadata"), user.value(QStringLiteral("app_metadata")) },
                               { QStringLiteral("user_metadata"),
                                 user.value(QStringLiteral("user_metadata")) } };
    // Signed with config_.jwtSecret, the same secret that keys the account hashes in SignInLimit.
    const QJsonObject session { { QStringLiteral("access_token"),
                                  QString::fromLatin1(signJwt(claims, config_.jwtSecret)) },
                                { QStringLiteral("token_type"), QStringLiteral("bearer") },
                                { QStringLiteral("expires_in"), config_.accessTokenSeconds },
                                { QStringLiteral("expires_at"), now + config_.accessTokenSeconds },
                                { QStringLiteral("refresh_token"), QString::fromLatin1(refreshToken) },
                                { QStringLiteral("user"), user } };
    return HttpReply::json(200, QJsonDocument(session).toJson(QJsonDocument::Compact));
}

HttpReply Gateway::issueSession(const QString &userId)
{
    // Each sign-in gets a new session row. Password sign-in, PKCE and sign-up all end here.
    const QString sessionId =
        db_.exec(QStringLiteral("INSERT INTO auth.sessions (user_id) VALUES ($1::uuid) RETURNING id::text"),
                 { userId })
            .text(0, 0);
    // The plain refresh token goes only into the reply; the table keeps its digest.
    const QByteArray refresh = randomToken(32);
    db_.exec(
        QStringLiteral(
            "INSERT INTO auth.refresh_tokens (token, user_id, session_id) VALUES ($1, $2::uuid, $3::uuid)"),
        { tokenDigest(QString::fromLatin1(refresh)), userId, sessionId });
    db_.exec(QStringLiteral("UPDATE auth.users SET last_sign_in_at = now() WHERE id::text = $1"), { userId });
    return sessionReply(userId, sessionId, refresh);
}

// Routes by path and method. Handlers report failure by throwing, and the catch clauses at the end
// turn RateLimited, other ApiErrors and database errors into replies. Only the consent page builds
// its own error pages.
HttpReply Gateway::auth(const HttpRequest &request, const QString &route)
{
    try {
        // The two browser sign-in routes come first, because a browser opening them sends no
        // apikey header.
        if (route == QLatin1String("authorize") && request.method == "GET")
            return consentPage(request);
        if (route == QLatin1String("authorize/consent") && request.method == "POST")
            return consentAnswer(request);
        // The link of a confirmation mail is opened in a browser, without the project's key.
        if (route == QLatin1String("verify") && request.method == "GET") {
            // Only email_change links are served here. Any other type is a 400 before the token is
            // looked up.
            if (request.query.queryItemValue(QStringLiteral("type")) != QLatin1String("email_change"))
                throw authError(400, "validation_failed",
                                QStringLiteral("Verify requires a verification type"));
            // Throws on an invalid or expired token, so the redirect below is only reached after a
            // confirmed change.
            confirmEmailChange(db_,
                               request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded));
            const QString redirect =
                request.query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
            // Redirects only to an allowed address. With no redirect, or a refused one, a plain
            // confirmation page is shown.
            if (!redirect.isEmpty() && config_.redirectAllowed(redirect))
                return HttpReply { 302,
                                   {},
                                   { { QByteArrayLiteral("Location"), QUrl(redirect).toEncoded() } } };
            return htmlReply(
                200,
                QStringLiteral(
                    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>E-mail address "
                    "confirmed</title></head><body><h1>E-mail address confirmed</h1><p>You now sign in "
                    "with your new address. You can close this page.</p></body></html>"));
        }
        // Every other call needs the project's key; the user's own token is checked where it matters.
        const auto key = callerFromToken(request.header("apikey"));
        // Refuses a missing or unverifiable key, and also a user's own token presented as the key.
        // A token with any other role passes.
        if (!key || key->role == QLatin1String("authenticated"))
            throw authError(401, "no_authorization", QStringLiteral("Invalid API key"));

        if (route == QLatin1String("token") && request.method == "POST") {
            const QString grant = request.query.queryItemValue(QStringLiteral("grant_type"));
            const QJsonObject body = bodyObject(request);
            if (grant == QLatin1String("password")) {
                const QString email = body.value(QStringLiteral("email")).toString();
                // The allowance is checked before the password, so once it is used up no password
                // hash runs at all.
                SignInLimit limit(db_, email, clientAddress(request), config_.jwtSecret);
                limit.check();
                const PasswordCheck check =
                    checkPassword(db_, email, body.value(QStringLiteral("password")).toString());
                // A wrong password and an unknown address get the same message and both count as a
                // failure, so the reply does not show which addresses exist.
                if (!check.userId) {
                    limit.failed();
                    throw authError(400, "invalid_credentials", QStringLiteral("Invalid login credentials"));
                }
                // Only the account's count is cleared; the address keeps its record.
                limit.succeeded();
                return issueSession(*check.userId);
            }
            if (grant == QLatin1String("refresh_token")) {
                // The presented token is hashed before the lookup because only digests are stored.
                const QString token = tokenDigest(body.value(QStringLiteral("refresh_token")).toString());
                // Rotation: the presented token is spent; presenting a spent one again fails.
                const PgResult r =
                    db_.exec(QStringLiteral("UPDATE auth.refresh_tokens SET revoked = true, updated_at = "
                                            "now() WHERE token = $1 AND NOT revoked "
                                            "RETURNING user_id::text, session_id::text"),
                             { token });
                // No row means the token is unknown or already revoked. The DELETE below tells the
                // two apart by looking for the token among revoked ones.
                if (r.rows() == 0) {
                    // A spent token coming back means two holders of one session, one of them
                    // likely a thief: the whole session ends, every token rotated from it included.
                    const PgResult ended =
                        db_.exec(QStringLiteral("DELETE FROM auth.sessions WHERE id = (SELECT session_id "
                                                "FROM auth.refresh_tokens WHERE token = $1 AND revoked) "
                                                "RETURNING id"),
                                 { token });
                    // One or more rows means the token was found revoked and its session has now
                    // ended.
                    if (ended.rows() > 0)
                        throw authError(400, "refresh_token_already_used",
                                        QStringLiteral("Invalid Refresh Token: Already Used"));
                    throw authError(400, "refresh_token_not_found",
                                    QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
                }
                // The new token keeps the same session id and records the spent token's digest as
                // its parent. Access tokens from the refreshed session therefore carry the same
                // session_id claim.
                const QString userId = r.text(0, 0), sessionId = r.text(0, 1);
                const QByteArray fresh = randomToken(32);
                db_.exec(QStringLiteral("INSERT INTO auth.refresh_tokens (token, user_id, session_id, "
                                        "parent) VALUES ($1, $2::uuid, $3::uuid, $4)"),
                         { tokenDigest(QString::fromLatin1(fresh)), userId, sessionId, token });
                return sessionReply(userId, sessionId, fresh);
            }
            // Last step of browser sign-in. consentAnswer has put a user id and a code digest on
            // the flow, and the client trades the code and its verifier for a session.
            if (grant == QLatin1String("pkce")) {
                const QString code = body.value(QStringLiteral("auth_code")).toString();
                const QByteArray verifier = body.value(QStringLiteral("code_verifier")).toString().toLatin1();
                // Single use: the flow is deleted as it is read; it lives five minutes.
                const PgResult r = db_.exec(
                    QStringLiteral("DELETE FROM auth.flow_state WHERE auth_code = $1 AND user_id IS NOT NULL "
                                   "AND created_at > now() - interval '5 minutes' RETURNING user_id::text, "
                                   "code_challenge, code_challenge_method"),
                    { tokenDigest(code) });
                if (r.rows() == 0)
                    throw authError(404, "flow_state_not_found",
                                    QStringLiteral("invalid flow state, no valid flow state found"));
                // With method "plain", the verifier must equal the stored challenge. With any
                // other stored method, including the "s256" that consentPage stores when none was
                // given, it must be the unpadded URL-safe base64 of the verifier's SHA-256.
                const QByteArray expected = r.value(0, 1);
                const QByteArray computed = r.text(0, 2).toLower() == QLatin1String("plain")
                    ? verifier
                    : QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
                // The flow row is already deleted at this point, so a wrong or empty verifier also
                // spends the code.
                if (verifier.isEmpty() || computed != expected)
                    throw authError(
                        400, "bad_code_verifier",
                        QStringLiteral("code challenge does not match previously saved code verifier"));
                return issueSession(r.text(0, 0));
            }
            throw authError(400, "unsupported_grant_type", QStringLiteral("unsupported_grant_type"));
        }

        if (route == QLatin1String("signup") && request.method == "POST") {
            const QJsonObject body = bodyObject(request);
            const QString email = body.value(QStringLiteral("email")).toString().trimmed();
            const QString password = body.value(QStringLiteral("password")).toString();
            if (!plausibleEmail(email))
                throw authError(400, "validation_failed",
                                QStringLiteral("Unable to validate email address: invalid format"));
            // QString::size counts UTF-16 units, so "abcde" (5) is refused and "abcdef" (6)
            // passes.
            if (password.size() < 6)
                throw authError(422, "weak_password",
                                QStringLiteral("Password should be at least 6 characters."));
            // The optional data object becomes user metadata. toObject() on a missing or
            // non-object value gives an empty object, which is stored as {}.
            const QString meta = QString::fromUtf8(
                QJsonDocument(body.value(QStringLiteral("data")).toObject()).toJson(QJsonDocument::Compact));
            try {
                // Accounts are confirmed at once on this local backend.
                const PgResult r = db_.exec(
                    QStringLiteral("INSERT INTO auth.users (email, encrypted_password, raw_user_meta_data, "
                                   "raw_app_meta_data, email_confirmed_at) "
                                   "SELECT $1, crypt($2, gen_salt('bf')), $3::jsonb, "
                                   "'{\"provider\":\"email\",\"providers\":[\"email\"]}'::jsonb, now() "
                                   "WHERE NOT EXISTS (SELECT 1 FROM auth.users WHERE lower(email) = "
                                   "lower($1)) RETURNING id::text"),
                    { email, password, meta });
                if (r.rows() == 0)
                    throw authError(422, "user_already_exists", QStringLiteral("User already registered"));
                return issueSession(r.text(0, 0));
            } catch (const PgError &e) {
                // Any other database failure during sign-up is reported with a fixed message, not
                // the database's own.
                throw authError(500, "unexpected_failure", QStringLiteral("Database error saving new user"));
            }
        }

        // Answers {} whether or not an account matches, so the reply does not reveal
        // registrations. Mail is queued only when an account's address matches.
        if (route == QLatin1String("recover") && request.method == "POST") {
            const QString email = bodyObject(request).value(QStringLiteral("email")).toString();
            db_.exec(QStringLiteral(
                         "INSERT INTO auth.outbox (to_email, kind, subject, body) SELECT email, 'recovery', "
                         "'Reset your password', 'Follow the link to choose a new password.' FROM auth.users "
                         "WHERE lower(email) = lower($1)"),
                     { email });
            return HttpReply::json(200, QByteArrayLiteral("{}"));
        }

        // The API form of confirming an e-mail change. It takes token_hash when present, otherwise
        // token, and answers the updated user.
        if (route == QLatin1String("verify") && request.method == "POST") {
            const QJsonObject body = bodyObject(request);
            if (body.value(QStringLiteral("type")).toString() != QLatin1String("email_change"))
                throw authError(400, "validation_failed",
                                QStringLiteral("Verify requires a verification type"));
            const QString token = body.contains(QStringLiteral("token_hash"))
                ? body.value(QStringLiteral("token_hash")).toString()
                : body.value(QStringLiteral("token")).toString();
            return HttpReply::json(200, userJson(confirmEmailChange(db_, token)));
        }

        // Everything below acts for the signed-in user.
        const auto bearer = bearerToken(request.header("authorization"));
        // A token that verifies but names no user cannot act for a user on these routes.
        const auto caller = bearer ? callerFromToken(*bearer) : std::nullopt;
        if (!caller || caller->userId.isEmpty())
            throw authError(401, "bad_jwt",
                            QStringLiteral("invalid JWT: unable to parse or verify signature, token is "
                                           "expired or session has ended"));

        if (route == QLatin1String("logout") && request.method == "POST") {
            // As the hosted service: every session of the user unless asked otherwise.
            const QString scope = request.query.queryItemValue(QStringLiteral("scope"));
            // Example: scope=others with the caller's session S deletes every session of the user
            // except S. An unknown scope is a 400 and deletes nothing.
            if (scope.isEmpty() || scope == QLatin1String("global"))
                db_.exec(QStringLiteral("DELETE FROM auth.sessions WHERE user_id::text = $1"),
                         { caller->userId });
            else if (scope == QLatin1String("local"))
                db_.exec(QStringLiteral("DELETE FROM auth.sessions WHERE id::text = $1"),
                         { caller->sessionId });
            else if (scope == QLatin1String("others"))
                db_.exec(
                    QStringLiteral("DELETE FROM auth.sessions WHERE user_id::text = $1 AND id::text <> $2"),
                    { caller->userId, caller->sessionId });
            else
                throw authError(400, "validation_failed",
                                QStringLiteral("Unsupported logout scope %1").arg(scope));
            return HttpReply::empty(204);
        }
        // The user is always the one the bearer token names; no id is taken from the request.
        if (route == QLatin1String("user") && request.method == "GET")
            return HttpReply::json(200, userJson(caller->userId));
        // Applies password, then e-mail, then metadata, each only when its key is present in the
        // body. The answer is the user as read after all of them.
        if (route == QLatin1String("user") && request.method == "PUT") {
            const QJsonObject body = bodyObject(request);
            if (body.contains(QStringLiteral("password"))) {
                const QString password = body.value(QStringLiteral("password")).toString();
                // Same length rule as sign-up. The new hash gets a fresh bcrypt salt.
                if (password.size() < 6)
                    throw authError(422, "weak_password",
                                    QStringLiteral("Password should be at least 6 characters."));
                db_.exec(QStringLiteral("UPDATE auth.users SET encrypted_password = crypt($2, "
                                        "gen_salt('bf')), updated_at = now() WHERE id::text = $1"),
                         { caller->userId, password });
            }
            // The account's address does not change here. The new address is only recorded as
            // pending, and the answer shows it as new_email until the mailed link is followed.
            if (body.contains(QStringLiteral("email")))
                requestEmailChange(
                    db_, config_, publicBase(config_, port()), caller->userId,
                    body.value(QStringLiteral("email")).toString().trimmed(),
                    request.query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
            // New metadata is merged over the stored object with jsonb ||, so keys that are not
            // sent are kept.
            if (body.contains(QStringLiteral("data")))
                db_.exec(QStringLiteral("UPDATE auth.users SET raw_user_meta_data = "
                                        "coalesce(raw_user_meta_data, '{}'::jsonb) || $2::jsonb, "
                                        "updated_at = now() WHERE id::text = $1"),
                         { caller->userId,
                           QString::fromUtf8(QJsonDocument(body.value(QStringLiteral("data")).toObject())
                                                 .toJson(QJsonDocument::Compact)) });
            return HttpReply::json(200, userJson(caller->userId));
        }
        throw authError(404, "not_found", QStringLiteral("Not found"));
    } catch (const RateLimited &e) {
        // Must stay ahead of the ApiError handler, or the Retry-After header would be lost.
        return rateLimitedReply(e);
    } catch (const ApiError &e) {
        return authErrorReply(e);
    } catch (const PgError &e) {
        // Database failures are reported with status 500 under unexpected_failure, with the
        // database's message.
        return authErrorReply(authError(500, "unexpected_failure", e.message));
    }
}

// Stands in for the provider's page in browser sign-in: an account's e-mail address and password;
// an address without an account makes one, as a first sign-in with a provider does.
HttpReply Gateway::consentPage(const HttpRequest &request)
{
    const QString provider = request.query.queryItemValue(QStringLiteral("provider"));
    const QString redirect = request.query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    const QString challenge = request.query.queryItemValue(QStringLiteral("code_challenge"));
    const QString method = request.query.queryItemValue(QStringLiteral("code_challenge_method"));
    // Only google and apple are accepted. The page then asks for an address and password of this
    // gateway's own accounts.
    if (provider != QLatin1String("google") && provider != QLatin1String("apple"))
        throw authError(400, "validation_failed",
                        QStringLiteral("Unsupported provider: provider is not enabled"));
    // The redirect is checked before the flow is stored, so consentAnswer can redirect to the
    // stored address without checking again.
    if (!config_.redirectAllowed(redirect))
        throw authError(400, "validation_failed", QStringLiteral("redirect_to is not an allowed address"));
    // A challenge is required, so the code handed out later is of no use without the matching
    // verifier.
    if (challenge.isEmpty())
        throw authError(400, "validation_failed", QStringLiteral("PKCE flow requires code_challenge"));

    // The code itself is made when the user is let in; until then the flow holds a digest of
    // nothing anybody knows.
    const QString flowId =
        db_.exec(QStringLiteral(
                     "INSERT INTO auth.flow_state (auth_code, code_challenge, code_challenge_method, "
                     "provider_type, redirect_to) VALUES ($1, $2, $3, $4, $5) RETURNING id::text"),
                 { tokenDigest(QString::fromLatin1(randomToken(24))), challenge,
                   method.isEmpty() ? QStringLiteral("s256") : method.toLower(), provider, redirect })
            .text(0, 0);
    // The page carries the flow id, not a code. The stored method defaults to "s256" and is
    // lower-cased, which matches how the token route compares it.
    return htmlReply(200, consentHtml(provider, flowId, {}));
}

HttpReply Gateway::consentAnswer(const HttpRequest &request)
{
    // Form bodies encode spaces as "+", and QUrlQuery does not decode those, so they are replaced
    // before parsing. A plus the user actually typed arrives as %2B and survives.
    const QUrlQuery form(QString::fromUtf8(request.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    const QString flowId = form.queryItemValue(QStringLiteral("flow"), QUrl::FullyDecoded);
    const QString email = form.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded).trimmed();
    const QString password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    // Anything other than decision=allow counts as a cancel, including a missing field.
    const bool allow = form.queryItemValue(QStringLiteral("decision")) == QLatin1String("allow");
    // Only a flow that is still unanswered (no user id) and under five minutes old is accepted. A
    // form submitted a second time after success, or left open too long, gets a 404.
    const PgResult flow =
        db_.exec(QStringLiteral("SELECT redirect_to, provider_type FROM auth.flow_state WHERE id::text = $1 "
                                "AND user_id IS NULL AND created_at > now() - interval '5 minutes'"),
                 { flowId });
    if (flow.rows() == 0)
        throw authError(404, "flow_state_not_found",
                        QStringLiteral("invalid flow state, no valid flow state found"));
    const QString provider = flow.text(0, 1);
    QUrl target(flow.text(0, 0));
    // The answer starts from the redirect address's own query, so parameters already in it are
    // kept alongside code or error.
    QUrlQuery answer(target);
    // A cancel or a malformed address ends the flow and sends the browser back with
    // error=access_denied.
    if (!allow || !plausibleEmail(email)) {
        db_.exec(QStringLiteral("DELETE FROM auth.flow_state WHERE id::text = $1"), { flowId });
        answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        answer.addQueryItem(QStringLiteral("error_description"),
                            QStringLiteral("The user cancelled the sign-in"));
    } else {
        // The page takes passwords, so it is limited as password sign-in is. A refusal shows the
        // page again for the same flow.
        SignInLimit limit(db_, email, clientAddress(request), config_.jwtSecret);
        try {
            // When the allowance is used up, the page is shown again with status 429 and
            // Retry-After. The flow is kept, and stays usable while it is under five minutes old.
            limit.check();
        } catch (const RateLimited &e) {
            HttpReply reply = htmlReply(
                429, consentHtml(provider, flowId, QStringLiteral("Too many attempts. Try again later.")));
            reply.headers.append(
                { QByteArrayLiteral("Retry-After"), QByteArray::number(e.retryAfterSeconds) });
            return reply;
        }
        const PasswordCheck check = checkPassword(db_, email, password);
        QString userId;
        // An existing account needs its own password. A wrong one counts as a failure and shows
        // the page again with status 401.
        if (check.accountExists) {
            if (!check.userId) {
                limit.failed();
                return htmlReply(401,
                                 consentHtml(provider, flowId, QStringLiteral("Invalid login credentials")));
            }
            limit.succeeded();
            userId = *check.userId;
        } else {
            // A password given here becomes the account's, so the account can come back through
            // this page; an account made without one cannot.
            if (!password.isEmpty() && password.size() < 6)
                return htmlReply(422,
                                 consentHtml(provider, flowId,
                                             QStringLiteral("Password should be at least 6 characters.")));
            userId = db_.exec(QStringLiteral("INSERT INTO auth.users (email, encrypted_password, "
                                             "raw_user_meta_data, raw_app_meta_data, "
                                             "email_confirmed_at) VALUES ($1, CASE WHEN $3 = '' THEN NULL "
                                             "ELSE crypt($3, gen_salt('bf')) END, "
                                             "jsonb_build_object('full_name', split_part($1, '@', 1)), "
                                             "jsonb_build_object('provider', $2::text, 'providers', "
                                             "jsonb_build_array($2::text)), now()) "
                                             "RETURNING id::text"),
                              { email, provider, password })
                         .text(0, 0);
        }
        // The plain code goes only into the redirect. The flow swaps its placeholder digest for
        // this code's digest, and setting user_id closes the flow to further answers while opening
        // it to the token route.
        const QString code = QString::fromLatin1(randomToken(24));
        db_.exec(QStringLiteral("UPDATE auth.flow_state SET user_id = $2::uuid, auth_code = $3, "
                                "auth_code_issued_at = now() WHERE id::text = $1"),
                 { flowId, userId, tokenDigest(code) });
        answer.addQueryItem(QStringLiteral("code"), code);
    }
    // The browser is sent back to the stored redirect address with either code or error in its
    // query.
    target.setQuery(answer);
    return HttpReply { 302, {}, { { QByteArrayLiteral("Location"), target.toEncoded() } } };
}

} // namespace menvo::gateway
