// /auth/v1: password and browser (PKCE) sign-in, refresh with rotation, sign-up, sign-out, the
// current user, e-mail and password changes and password-reset mail. Mail goes to auth.outbox.

#include "api_error.h"
#include "gateway.h"
#include "jwt.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

namespace menvo::gateway {

namespace {

// Auth errors: {"code": <status>, "error_code": "...", "msg": "..."}.
ApiError authError(int status, const char *errorCode, const QString &message)
{
    return ApiError(status, QString::fromLatin1(errorCode), message);
}

HttpReply authErrorReply(const ApiError &e)
{
    const QJsonObject body{{QStringLiteral("code"), e.status}, {QStringLiteral("error_code"), e.code}, {QStringLiteral("msg"), e.message}};
    return HttpReply::json(e.status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QByteArray randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QJsonObject bodyObject(const HttpRequest &request)
{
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

} // namespace

QByteArray Gateway::userJson(const QString &userId)
{
    const PgResult r = db_.exec(QStringLiteral(
        "SELECT json_build_object('id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email, "
        "'email_confirmed_at', u.email_confirmed_at, 'last_sign_in_at', u.last_sign_in_at, 'created_at', u.created_at, "
        "'updated_at', u.updated_at, 'app_metadata', coalesce(u.raw_app_meta_data, '{}'::jsonb) || "
        "'{\"provider\":\"email\",\"providers\":[\"email\"]}'::jsonb, 'user_metadata', "
        "coalesce(u.raw_user_meta_data, '{}'::jsonb), 'identities', '[]'::json)::text FROM auth.users u WHERE u.id::text = $1"),
        {userId});
    if (r.rows() == 0)
        throw authError(404, "user_not_found", QStringLiteral("User not found"));
    return r.value(0, 0);
}

// The session answer: a fresh access token for the session, and its current refresh token.
HttpReply Gateway::sessionReply(const QString &userId, const QString &sessionId, const QByteArray &refreshToken)
{
    const QJsonObject user = QJsonDocument::fromJson(userJson(userId)).object();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject claims{{QStringLiteral("sub"), userId},
                             {QStringLiteral("role"), QStringLiteral("authenticated")},
                             {QStringLiteral("aud"), QStringLiteral("authenticated")},
                             {QStringLiteral("email"), user.value(QStringLiteral("email"))},
                             {QStringLiteral("session_id"), sessionId},
                             {QStringLiteral("iat"), now},
                             {QStringLiteral("exp"), now + config_.accessTokenSeconds},
                             {QStringLiteral("app_metadata"), user.value(QStringLiteral("app_metadata"))},
                             {QStringLiteral("user_metadata"), user.value(QStringLiteral("user_metadata"))}};
    const QJsonObject session{{QStringLiteral("access_token"), QString::fromLatin1(signJwt(claims, config_.jwtSecret))},
                              {QStringLiteral("token_type"), QStringLiteral("bearer")},
                              {QStringLiteral("expires_in"), config_.accessTokenSeconds},
                              {QStringLiteral("expires_at"), now + config_.accessTokenSeconds},
                              {QStringLiteral("refresh_token"), QString::fromLatin1(refreshToken)},
                              {QStringLiteral("user"), user}};
    return HttpReply::json(200, QJsonDocument(session).toJson(QJsonDocument::Compact));
}

HttpReply Gateway::issueSession(const QString &userId)
{
    const QString sessionId = db_.exec(QStringLiteral("INSERT INTO auth.sessions (user_id) VALUES ($1::uuid) RETURNING id::text"), {userId})
                                  .text(0, 0);
    const QByteArray refresh = randomToken(32);
    db_.exec(QStringLiteral("INSERT INTO auth.refresh_tokens (token, user_id, session_id) VALUES ($1, $2::uuid, $3::uuid)"),
             {QString::fromLatin1(refresh), userId, sessionId});
    db_.exec(QStringLiteral("UPDATE auth.users SET last_sign_in_at = now() WHERE id::text = $1"), {userId});
    return sessionReply(userId, sessionId, refresh);
}

HttpReply Gateway::auth(const HttpRequest &request, const QString &route)
{
    try {
        if (route == QLatin1String("authorize") && request.method == "GET")
            return consentPage(request);
        if (route == QLatin1String("authorize/consent") && request.method == "POST")
            return consentAnswer(request);
        // Every other call needs the project's key; the user's own token is checked where it matters.
        const auto key = callerFromToken(request.header("apikey"));
        if (!key || key->role == QLatin1String("authenticated"))
            throw authError(401, "no_authorization", QStringLiteral("Invalid API key"));

        if (route == QLatin1String("token") && request.method == "POST") {
            const QString grant = request.query.queryItemValue(QStringLiteral("grant_type"));
            const QJsonObject body = bodyObject(request);
            if (grant == QLatin1String("password")) {
                const PgResult r = db_.exec(QStringLiteral(
                    "SELECT id::text FROM auth.users WHERE lower(email) = lower($1) AND encrypted_password IS NOT NULL "
                    "AND encrypted_password = crypt($2, encrypted_password)"),
                    {body.value(QStringLiteral("email")).toString(), body.value(QStringLiteral("password")).toString()});
                if (r.rows() == 0)
                    throw authError(400, "invalid_credentials", QStringLiteral("Invalid login credentials"));
                return issueSession(r.text(0, 0));
            }
            if (grant == QLatin1String("refresh_token")) {
                const QString token = body.value(QStringLiteral("refresh_token")).toString();
                // Rotation: the presented token is spent; presenting a spent one again fails.
                const PgResult r = db_.exec(QStringLiteral(
                    "UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() WHERE token = $1 AND NOT revoked "
                    "RETURNING user_id::text, session_id::text"),
                    {token});
                if (r.rows() == 0)
                    throw authError(400, "refresh_token_not_found", QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
                const QString userId = r.text(0, 0), sessionId = r.text(0, 1);
                const QByteArray fresh = randomToken(32);
                db_.exec(QStringLiteral("INSERT INTO auth.refresh_tokens (token, user_id, session_id, parent) VALUES ($1, $2::uuid, $3::uuid, $4)"),
                         {QString::fromLatin1(fresh), userId, sessionId, token});
                return sessionReply(userId, sessionId, fresh);
            }
            if (grant == QLatin1String("pkce")) {
                const QString code = body.value(QStringLiteral("auth_code")).toString();
                const QByteArray verifier = body.value(QStringLiteral("code_verifier")).toString().toLatin1();
                // Single use: the flow is deleted as it is read; it lives five minutes.
                const PgResult r = db_.exec(QStringLiteral(
                    "DELETE FROM auth.flow_state WHERE auth_code = $1 AND user_id IS NOT NULL "
                    "AND created_at > now() - interval '5 minutes' RETURNING user_id::text, code_challenge, code_challenge_method"),
                    {code});
                if (r.rows() == 0)
                    throw authError(404, "flow_state_not_found", QStringLiteral("invalid flow state, no valid flow state found"));
                const QByteArray expected = r.value(0, 1);
                const QByteArray computed = r.text(0, 2).toLower() == QLatin1String("plain")
                                                ? verifier
                                                : QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
                if (verifier.isEmpty() || computed != expected)
                    throw authError(400, "bad_code_verifier", QStringLiteral("code challenge does not match previously saved code verifier"));
                return issueSession(r.text(0, 0));
            }
            throw authError(400, "unsupported_grant_type", QStringLiteral("unsupported_grant_type"));
        }

        if (route == QLatin1String("signup") && request.method == "POST") {
            const QJsonObject body = bodyObject(request);
            const QString email = body.value(QStringLiteral("email")).toString().trimmed();
            const QString password = body.value(QStringLiteral("password")).toString();
            if (!plausibleEmail(email))
                throw authError(400, "validation_failed", QStringLiteral("Unable to validate email address: invalid format"));
            if (password.size() < 6)
                throw authError(422, "weak_password", QStringLiteral("Password should be at least 6 characters."));
            const QString meta = QString::fromUtf8(QJsonDocument(body.value(QStringLiteral("data")).toObject()).toJson(QJsonDocument::Compact));
            try {
                // Accounts are confirmed at once on this local backend.
                const PgResult r = db_.exec(QStringLiteral(
                    "INSERT INTO auth.users (email, encrypted_password, raw_user_meta_data, raw_app_meta_data, email_confirmed_at) "
                    "SELECT $1, crypt($2, gen_salt('bf')), $3::jsonb, '{\"provider\":\"email\",\"providers\":[\"email\"]}'::jsonb, now() "
                    "WHERE NOT EXISTS (SELECT 1 FROM auth.users WHERE lower(email) = lower($1)) RETURNING id::text"),
                    {email, password, meta});
                if (r.rows() == 0)
                    throw authError(422, "user_already_exists", QStringLiteral("User already registered"));
                return issueSession(r.text(0, 0));
            } catch (const PgError &e) {
                throw authError(500, "unexpected_failure", QStringLiteral("Database error saving new user"));
            }
        }

        if (route == QLatin1String("recover") && request.method == "POST") {
            const QString email = bodyObject(request).value(QStringLiteral("email")).toString();
            db_.exec(QStringLiteral("INSERT INTO auth.outbox (to_email, kind, subject, body) SELECT email, 'recovery', "
                                    "'Reset your password', 'Follow the link to choose a new password.' FROM auth.users "
                                    "WHERE lower(email) = lower($1)"),
                     {email});
            return HttpReply::json(200, QByteArrayLiteral("{}"));
        }

        // Everything below acts for the signed-in user.
        const QByteArray authorization = request.header("authorization");
        const auto caller = authorization.startsWith("Bearer ") ? callerFromToken(authorization.mid(7).trimmed()) : std::nullopt;
        if (!caller || caller->userId.isEmpty())
            throw authError(401, "bad_jwt", QStringLiteral("invalid JWT: unable to parse or verify signature, token is expired or session has ended"));

        if (route == QLatin1String("logout") && request.method == "POST") {
            db_.exec(QStringLiteral("DELETE FROM auth.sessions WHERE id::text = $1"), {caller->sessionId});
            return HttpReply::empty(204);
        }
        if (route == QLatin1String("user") && request.method == "GET")
            return HttpReply::json(200, userJson(caller->userId));
        if (route == QLatin1String("user") && request.method == "PUT") {
            const QJsonObject body = bodyObject(request);
            if (body.contains(QStringLiteral("password"))) {
                const QString password = body.value(QStringLiteral("password")).toString();
                if (password.size() < 6)
                    throw authError(422, "weak_password", QStringLiteral("Password should be at least 6 characters."));
                db_.exec(QStringLiteral("UPDATE auth.users SET encrypted_password = crypt($2, gen_salt('bf')), updated_at = now() WHERE id::text = $1"),
                         {caller->userId, password});
            }
            if (body.contains(QStringLiteral("email"))) {
                const QString email = body.value(QStringLiteral("email")).toString().trimmed();
                if (!plausibleEmail(email))
                    throw authError(400, "validation_failed", QStringLiteral("Unable to validate email address: invalid format"));
                if (db_.exec(QStringLiteral("SELECT 1 FROM auth.users WHERE lower(email) = lower($1) AND id::text <> $2"), {email, caller->userId}).rows() > 0)
                    throw authError(422, "email_exists", QStringLiteral("A user with this email address has already been registered"));
                db_.exec(QStringLiteral("UPDATE auth.users SET email = $2, updated_at = now() WHERE id::text = $1"), {caller->userId, email});
                db_.exec(QStringLiteral("INSERT INTO auth.outbox (to_email, kind, subject, body) VALUES ($1, 'email_change', "
                                        "'Confirm your new e-mail address', 'Your sign-in address was changed.')"),
                         {email});
            }
            if (body.contains(QStringLiteral("data")))
                db_.exec(QStringLiteral("UPDATE auth.users SET raw_user_meta_data = coalesce(raw_user_meta_data, '{}'::jsonb) || $2::jsonb, "
                                        "updated_at = now() WHERE id::text = $1"),
                         {caller->userId, QString::fromUtf8(QJsonDocument(body.value(QStringLiteral("data")).toObject()).toJson(QJsonDocument::Compact))});
            return HttpReply::json(200, userJson(caller->userId));
        }
        throw authError(404, "not_found", QStringLiteral("Not found"));
    } catch (const ApiError &e) {
        return authErrorReply(e);
    } catch (const PgError &e) {
        return authErrorReply(authError(500, "unexpected_failure", e.message));
    }
}

// Stands in for the provider's page in browser sign-in: pick or type an account.
HttpReply Gateway::consentPage(const HttpRequest &request)
{
    const QString provider = request.query.queryItemValue(QStringLiteral("provider"));
    const QString redirect = request.query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    const QString challenge = request.query.queryItemValue(QStringLiteral("code_challenge"));
    const QString method = request.query.queryItemValue(QStringLiteral("code_challenge_method"));
    if (provider != QLatin1String("google") && provider != QLatin1String("apple"))
        throw authError(400, "validation_failed", QStringLiteral("Unsupported provider: provider is not enabled"));
    if (!config_.redirectAllowed(redirect))
        throw authError(400, "validation_failed", QStringLiteral("redirect_to is not an allowed address"));
    if (challenge.isEmpty())
        throw authError(400, "validation_failed", QStringLiteral("PKCE flow requires code_challenge"));

    const QString flowId = db_.exec(QStringLiteral("INSERT INTO auth.flow_state (auth_code, code_challenge, code_challenge_method, "
                                                   "provider_type, redirect_to) VALUES ($1, $2, $3, $4, $5) RETURNING id::text"),
                                    {QString::fromLatin1(randomToken(24)), challenge, method.isEmpty() ? QStringLiteral("s256") : method.toLower(),
                                     provider, redirect})
                               .text(0, 0);
    const QString html = QStringLiteral(
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in with %1</title></head><body>"
        "<h1>Sign in with %1</h1><p>Local stand-in for the provider's sign-in page.</p>"
        "<form method=\"post\" action=\"/auth/v1/authorize/consent\">"
        "<input type=\"hidden\" name=\"flow\" value=\"%2\">"
        "<label>E-mail <input type=\"email\" name=\"email\" required></label> "
        "<button type=\"submit\" name=\"decision\" value=\"allow\">Continue</button> "
        "<button type=\"submit\" name=\"decision\" value=\"cancel\" formnovalidate>Cancel</button>"
        "</form></body></html>")
                             .arg(htmlEscape(provider), htmlEscape(flowId));
    return HttpReply{200, html.toUtf8(), {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/html; charset=utf-8")}}};
}

HttpReply Gateway::consentAnswer(const HttpRequest &request)
{
    const QUrlQuery form(QString::fromUtf8(request.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    const QString flowId = form.queryItemValue(QStringLiteral("flow"), QUrl::FullyDecoded);
    const QString email = form.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded).trimmed();
    const bool allow = form.queryItemValue(QStringLiteral("decision")) == QLatin1String("allow");
    const PgResult flow = db_.exec(QStringLiteral("SELECT redirect_to, auth_code, provider_type FROM auth.flow_state WHERE id::text = $1 "
                                                  "AND user_id IS NULL AND created_at > now() - interval '5 minutes'"),
                                   {flowId});
    if (flow.rows() == 0)
        throw authError(404, "flow_state_not_found", QStringLiteral("invalid flow state, no valid flow state found"));
    QUrl target(flow.text(0, 0));
    QUrlQuery answer(target);
    if (!allow || !plausibleEmail(email)) {
        db_.exec(QStringLiteral("DELETE FROM auth.flow_state WHERE id::text = $1"), {flowId});
        answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        answer.addQueryItem(QStringLiteral("error_description"), QStringLiteral("The user cancelled the sign-in"));
    } else {
        // An unknown address creates the account, as a first sign-in with a provider does.
        const QString provider = flow.text(0, 2);
        PgResult user = db_.exec(QStringLiteral("SELECT id::text FROM auth.users WHERE lower(email) = lower($1)"), {email});
        if (user.rows() == 0)
            user = db_.exec(QStringLiteral("INSERT INTO auth.users (email, raw_user_meta_data, raw_app_meta_data, email_confirmed_at) "
                                           "VALUES ($1, jsonb_build_object('full_name', split_part($1, '@', 1)), "
                                           "jsonb_build_object('provider', $2::text, 'providers', jsonb_build_array($2::text)), now()) "
                                           "RETURNING id::text"),
                            {email, provider});
        db_.exec(QStringLiteral("UPDATE auth.flow_state SET user_id = $2::uuid, auth_code_issued_at = now() WHERE id::text = $1"),
                 {flowId, user.text(0, 0)});
        answer.addQueryItem(QStringLiteral("code"), flow.text(0, 1));
    }
    target.setQuery(answer);
    return HttpReply{302, {}, {{QByteArrayLiteral("Location"), target.toEncoded()}}};
}

} // namespace menvo::gateway
