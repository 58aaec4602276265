/*
 * Client for a token-based auth HTTP API under /auth/v1: it signs users in and out, refreshes and
 * stores sessions, and builds PKCE authorize URLs. Every request is built by authRequest, which
 * sets the API key and bearer headers, and is sent by call, which turns any status of 400 or above
 * into an AuthError. The current session lives in session_. installSession, removeSession and
 * loadStoredSession replace it and bump generation_, which coroutines compare after an await so
 * they can drop stale results. A single-shot refreshTimer_ drives automatic refresh.
 * refreshFlight_ and loadFlight_ make concurrent callers share one refresh or one storage read.
 */
#include "backend/auth_client.h"

#include "backend/backend_error.h"
#include "host/log.h"

#include <QCryptographicHash>
#include <QFuture>
#include <QJsonDocument>
#include <QPromise>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <algorithm>
#include <qcoro/qcorofuture.h>

namespace menvo::backend {

namespace {

// Sent with every request as the API version header.
const QByteArray kApiVersion = QByteArrayLiteral("2024-01-01");
// A timer further out than this is re-armed from the clock when it fires, so a machine that
// slept through the due time refreshes soon after waking.
constexpr qint64 kMaxTimerMs = 60LL * 60 * 1000;
// Delay before trying again after a refresh that failed for any reason other than a server
// refusal.
constexpr std::chrono::seconds kRetryAfterFailure { 30 };

// No whitespace; used for request bodies and for the stored session value.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Invalid JSON, or JSON that is not an object, gives an empty object, so callers see missing
// fields rather than an exception.
QJsonObject objectOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// The claims of a JWT, unverified: only its expiry is read, to schedule the refresh.
QJsonObject jwtClaims(const QString &token)
{
    // A token that does not split into exactly three dot-separated parts yields empty claims, so a
    // caller's "exp" lookup reads 0.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return {};
    // The middle part holds the claims, base64url-encoded.
    return objectOf(QByteArray::fromBase64(parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding));
}

// Raised with status 401 when an operation needs a session and none is held, or when the session
// was replaced while the operation ran.
AuthError sessionMissing()
{
    return AuthError(401, QStringLiteral("session_missing"), QStringLiteral("Auth session missing!"));
}

bool isRefusal(const BackendError &error)
{
    // A refusal is a 4xx answer the server actually sent. Network failures and 5xx answers are not
    // refusals; they lead to retries rather than sign-out.
    return !error.isNetworkFailure() && error.httpStatus() >= 400 && error.httpStatus() < 500;
}

} // namespace

// Example: the host "ref.example.org" gives "ref"; a host without a dot is returned whole.
QString projectRef(const QUrl &url)
{
    return url.host().section(QLatin1Char('.'), 0, 0);
}

QString sessionStorageKey(const QUrl &url)
{
    // One storage key per project host, under which the session JSON is kept.
    return QStringLiteral("sb-%1-auth-token").arg(projectRef(url));
}

// Callers that ask for a refresh while one runs wait for it and share its outcome.
struct AuthClient::RefreshFlight
{
    // Finished only after the leading caller has set either session or error, so a waiter reads
    // exactly one of them once its await returns.
    QPromise<void> done;
    std::optional<Session> session;
    std::exception_ptr error;
};

// persistSession decides whether sessions are written to and read from storage; autoRefresh
// decides whether the timer is ever armed.
AuthClient::AuthClient(ClientOptions options, HttpTransport &http, SessionStorage &storage,
                       host::Clock &clock, bool persistSession, bool autoRefresh, QObject *parent)
    : QObject(parent), options_(std::move(options)), http_(http), storage_(storage), clock_(clock),
      persistSession_(persistSession), autoRefresh_(autoRefresh)
{
    refreshTimer_.setParent(this);
    refreshTimer_.setObjectName(QStringLiteral("refreshTimer"));
    // Each schedule arms the timer once; scheduleRefresh or scheduleRetry must run again to re-arm
    // it.
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { onRefreshTimer(); });
}

QString AuthClient::storageKey() const
{
    return sessionStorageKey(options_.url);
}

// Trailing slashes are stripped from the project path first, so a base path "/base/" with path
// "/token" gives "/base/auth/v1/token".
HttpRequest AuthClient::authRequest(const QByteArray &method, const QString &path, const QString &query,
                                    const std::optional<QJsonObject> &body, const QString &bearer) const
{
    HttpRequest request;
    request.method = method;
    request.url = options_.url;
    QString base = request.url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    request.url.setPath(base + QStringLiteral("/auth/v1") + path);
    // An empty query clears any query carried over from the project URL.
    request.url.setQuery(query.isEmpty() ? QString() : query);
    // With no user token, the anon key is also sent as the bearer, so the request runs
    // anonymously.
    const QString token = bearer.isEmpty() ? options_.anonKey : bearer;
    request.headers = { { "apikey", options_.anonKey.toUtf8() },
                        { "Authorization", "Bearer " + token.toUtf8() },
                        { "X-Supabase-Api-Version", kApiVersion },
                        { "Content-Type", "application/json;charset=UTF-8" },
                        { "X-Client-Info", options_.clientInfo.toUtf8() } };
    if (body)
        request.body = compact(*body);
    return request;
}

// Transport failures from send propagate unchanged; only answered HTTP errors pass through
// errorFromResponse.
QCoro::Task<HttpResponse> AuthClient::call(HttpRequest request, std::chrono::milliseconds timeout)
{
    HttpResponse response = co_await http_.send(std::move(request), timeout);
    if (response.status >= 400)
        throw AuthError(errorFromResponse(response));
    co_return response;
}

Session AuthClient::sessionFromAnswer(const HttpResponse &response) const
{
    // A body that Session::fromJson rejects becomes an unexpected_answer error carrying the
    // response's status.
    auto session = Session::fromJson(objectOf(response.body));
    if (!session)
        throw AuthError(response.status, QStringLiteral("unexpected_answer"),
                        QStringLiteral("The auth server answered without a session"));
    // The expiry on this machine's clock: the server's expires_at would set off a refresh at
    // once (and again after every refresh) on a machine whose clock runs ahead of the server's.
    if (session->expiresIn > 0)
        session->expiresAt = clock_.nowSeconds() + session->expiresIn;
    else if (session->expiresAt <= 0)
        session->expiresAt = jwtClaims(session->accessToken).value(QStringLiteral("exp")).toInteger();
    // When neither expires_in nor expires_at is positive and the token has no readable exp,
    // expiresAt stays at 0 or below; scheduleRefresh then arms no timer and expiresSoon never
    // reports it.
    return *session;
}

// Writes the whole session under storageKey. Storage errors are logged and swallowed, so no caller
// fails because of storage.
QCoro::Task<void> AuthClient::persist()
{
    if (!persistSession_ || !session_)
        co_return;
    const QString value = QString::fromUtf8(compact(session_->toJson()));
    try {
        co_await storage_.setItem(storageKey(), value);
    } catch (const std::exception &e) {
        // The session still works for this run; the next start asks for a sign-in again.
        log::warning(log::auth(), QStringLiteral("the session could not be stored: ") + log::describe(e));
    }
}

// The session, generation and timer are set before the storage await, so calls made during the
// write already see the new session; the signals follow the write.
QCoro::Task<void> AuthClient::installSession(Session session, AuthEvent event)
{
    session_ = std::move(session);
    ++generation_;
    storageChecked_ = true;
    scheduleRefresh();
    // Read after the increment, so an install or removal that happens during persist shows up as a
    // different generation.
    const quint64 installed = generation_;
    co_await persist();
    if (installed != generation_ || !session_)
        co_return; // replaced or removed while it was being stored: that change has announced itself
    Q_EMIT accessTokenChanged(session_->accessToken);
    Q_EMIT authStateChanged(event, &*session_);
}

QCoro::Task<void> AuthClient::removeSession()
{
    session_.reset();
    ++generation_;
    // Marks storage as read, so loadStoredSession cannot bring back the session being removed.
    storageChecked_ = true;
    refreshTimer_.stop();
    if (persistSession_) {
        try {
            co_await storage_.removeItem(storageKey());
        } catch (const std::exception &e) {
            log::warning(log::auth(),
                         QStringLiteral("the stored session could not be removed: ") + log::describe(e));
        }
    }
    // The signals go out even when removing the stored copy failed.
    Q_EMIT accessTokenChanged(QString());
    Q_EMIT authStateChanged(AuthEvent::SignedOut, nullptr);
}

// Storage is read at most once per client: storageChecked_ makes later calls return at once, even
// after an empty or failed read.
QCoro::Task<void> AuthClient::loadStoredSession()
{
    if (session_ || storageChecked_ || !persistSession_)
        co_return;
    // Callers arriving while the store is read wait for that one read instead of taking
    // "no session" (and sending the anon key) in the meantime.
    if (loadFlight_) {
        QFuture<void> loading = *loadFlight_;
        co_await loading;
        co_return;
    }
    // The promise is finished on every path below, so waiters on loadFlight_ are always released.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    loadFlight_ = done->future();
    const quint64 generation = generation_;
    std::optional<QString> stored;
    try {
        stored = co_await storage_.getItem(storageKey());
    } catch (const std::exception &e) {
        log::warning(log::auth(),
                     QStringLiteral("the stored session could not be read: ") + log::describe(e));
    }
    // Set before the checks below, so an empty, unreadable or overtaken value is never read again.
    storageChecked_ = true;
    loadFlight_.reset();
    // A sign-in or a sign-out while the store was read wins over what it held.
    if (!stored || session_ || generation != generation_) {
        done->finish();
        co_return;
    }
    auto parsed = Session::fromJson(QJsonDocument::fromJson(stored->toUtf8()).object());
    if (!parsed) {
        done->finish();
        log::warning(log::auth(), QStringLiteral("the stored session is unreadable and is removed"));
        try {
            co_await storage_.removeItem(storageKey());
        } catch (const std::exception &) { }
        co_return;
    }
    // Only accessTokenChanged is emitted here, not authStateChanged, and nothing is persisted
    // because the value came from storage.
    session_ = std::move(*parsed);
    ++generation_;
    scheduleRefresh();
    done->finish();
    Q_EMIT accessTokenChanged(session_->accessToken);
}

// True once the current time is within kRefreshMargin of expiresAt, with its count read as
// seconds. A session whose expiry is unknown (0 or less) never counts as expiring.
bool AuthClient::expiresSoon(const Session &session) const
{
    return session.expiresAt > 0 && session.expiresAt - kRefreshMargin.count() <= clock_.nowSeconds();
}

void AuthClient::scheduleRefresh()
{
    refreshTimer_.stop();
    if (!autoRefresh_ || !session_ || session_->expiresAt <= 0)
        return;
    // Example: expiresAt = now + 3600 s with a 60 s margin gives about 3,540,000 ms. A due time
    // already passed is clamped to 0, so the timer fires at once. A longer delay is cut to
    // kMaxTimerMs, and onRefreshTimer then reschedules from the clock.
    const qint64 dueMs = (session_->expiresAt - kRefreshMargin.count()) * 1000 - clock_.nowMs();
    refreshTimer_.start(std::chrono::milliseconds(std::clamp<qint64>(dueMs, 0, kMaxTimerMs)));
}

void AuthClient::scheduleRetry()
{
    // Ignores expiresAt: the timer simply fires after kRetryAfterFailure, and onRefreshTimer
    // judges again by the clock.
    if (autoRefresh_ && session_)
        refreshTimer_.start(kRetryAfterFailure);
}

QCoro::Task<void> AuthClient::onRefreshTimer()
{
    if (!session_)
        co_return;
    // The timer only wakes us; the clock decides whether the token is due.
    if (!expiresSoon(*session_)) {
        scheduleRefresh();
        co_return;
    }
    try {
        co_await refreshSession();
    } catch (const BackendError &e) {
        // A refused refresh has signed the user out; anything else is retried while the session
        // is kept, so an offline machine stays signed in.
        log::warning(log::auth(), QStringLiteral("token refresh failed: ") + e.message());
        // A refusal is not retried because runRefresh has already removed the session, as long as
        // nothing replaced it meanwhile.
        if (!isRefusal(e))
            scheduleRetry();
    } catch (const std::exception &e) {
        log::warning(log::auth(), QStringLiteral("token refresh failed: ") + log::describe(e));
        scheduleRetry();
    }
}

// The first caller leads the refresh; later callers await its done future and get the same session
// or the same exception.
QCoro::Task<Session> AuthClient::refreshSession()
{
    if (auto flight = refreshFlight_) {
        QFuture<void> finished = flight->done.future();
        co_await finished;
        if (flight->error)
            std::rethrow_exception(flight->error);
        co_return Session(*flight->session); // a copy: QCoro moves from an lvalue co_returned
    }
    auto flight = std::make_shared<RefreshFlight>();
    flight->done.start();
    refreshFlight_ = flight;
    try {
        flight->session = co_await runRefresh();
    } catch (...) {
        flight->error = std::current_exception();
    }
    // Cleared before finishing, so a caller that arrives after the outcome is settled starts a new
    // flight instead of joining a finished one.
    refreshFlight_.reset();
    flight->done.finish();
    if (flight->error)
        std::rethrow_exception(flight->error);
    co_return Session(*flight->session);
}

QCoro::Task<Session> AuthClient::runRefresh()
{
    // Loads any stored session first, so a refresh right after startup uses the persisted refresh
    // token.
    co_await loadStoredSession();
    if (!session_)
        throw sessionMissing();
    // Compared after the network await, both to decide on removal and to detect a stale answer.
    const quint64 generation = generation_;
    const HttpRequest request =
        authRequest("POST", QStringLiteral("/token"), QStringLiteral("grant_type=refresh_token"),
                    QJsonObject { { QStringLiteral("refresh_token"), session_->refreshToken } });
    std::optional<HttpResponse> response;
    std::exception_ptr failure;
    // Only BackendError is caught; any other exception propagates without touching the session.
    bool refused = false;
    try {
        response = co_await call(request, options_.requestTimeout);
    } catch (const BackendError &e) {
        failure = std::current_exception();
        refused = isRefusal(e);
    }
    if (failure) {
        // The server no longer honours the refresh token: the session is over.
        if (refused && generation == generation_)
            co_await removeSession();
        std::rethrow_exception(failure);
    }
    Session session = sessionFromAnswer(*response);
    if (generation != generation_)
        throw sessionMissing(); // signed out or replaced meanwhile: this answer is stale
    co_await installSession(session, AuthEvent::TokenRefreshed);
    co_return session;
}

// Shared by signInWithPassword and verifyPassword; only signInWithPassword installs the session it
// yields.
HttpRequest AuthClient::passwordGrant(const QString &email, const QString &password) const
{
    const QJsonObject body { { QStringLiteral("email"), email },
                             { QStringLiteral("password"), password },
                             { QStringLiteral("gotrue_meta_security"), QJsonObject() } };
    return authRequest("POST", QStringLiteral("/token"), QStringLiteral("grant_type=password"), body);
}

// Any failure propagates from call or sessionFromAnswer before installSession, so the current
// session stays as it was.
QCoro::Task<Session> AuthClient::signInWithPassword(QString email, QString password)
{
    // Built before the await: g++ 12 mishandles temporaries that live across a co_await.
    const HttpRequest request = passwordGrant(email, password);
    const HttpResponse response = co_await call(request, options_.requestTimeout);
    Session session = sessionFromAnswer(response);
    co_await installSession(session, AuthEvent::SignedIn);
    co_return session;
}

QCoro::Task<std::optional<Session>> AuthClient::signUp(QString email, QString password, QJsonObject data)
{
    const QJsonObject body { { QStringLiteral("email"), email },
                             { QStringLiteral("password"), password },
                             { QStringLiteral("data"), data },
                             { QStringLiteral("gotrue_meta_security"), QJsonObject() } };
    const HttpRequest request = authRequest("POST", QStringLiteral("/signup"), QString(), body);
    const HttpResponse response = co_await call(request, options_.requestTimeout);
    // An account that still needs its e-mail confirmed comes back as the bare user.
    if (!objectOf(response.body).contains(QStringLiteral("access_token")))
        co_return std::nullopt;
    Session session = sessionFromAnswer(response);
    co_await installSession(session, AuthEvent::SignedIn);
    co_return session;
}

// The stored session is loaded first, so a session that exists only in storage is also signed out.
// The local session is removed before the server is told, so the user is signed out locally even
// when the logout call fails; that failure is still rethrown.
QCoro::Task<void> AuthClient::signOut(std::optional<std::chrono::milliseconds> serverTimeout)
{
    co_await loadStoredSession();
    // Copied before removeSession resets session_; its token is the one sent to the logout call.
    const std::optional<Session> previous = session_;
    co_await removeSession();
    if (!previous)
        co_return;
    std::exception_ptr failure;
    try {
        const HttpRequest request =
            authRequest("POST", QStringLiteral("/logout"), QStringLiteral("scope=local"), std::nullopt,
                        previous->accessToken);
        co_await call(request, serverTimeout.value_or(options_.requestTimeout));
    } catch (const BackendError &e) {
        // A session the server has already ended (or a token it no longer takes) is signed out.
        const int status = e.httpStatus();
        // 401, 403 and 404 count as already signed out; network failures and any other status are
        // rethrown.
        if (e.isNetworkFailure() || (status != 401 && status != 403 && status != 404))
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<std::optional<Session>> AuthClient::getSession()
{
    co_await loadStoredSession();
    if (!session_)
        co_return std::nullopt;
    // An unreachable server leaves the expired session in place, and the copy below returns it.
    if (expiresSoon(*session_)) {
        try {
            co_await refreshSession();
        } catch (const BackendError &e) {
            // Refused: the session is gone (session_ is empty now). Unreachable: keep the expired
            // session so the app opens offline; calls refresh again when they get a 401.
            log::warning(log::auth(), QStringLiteral("the session could not be refreshed: ") + e.message());
        }
    }
    co_return std::optional<Session>(session_); // a copy, never the member itself
}

// Returns nullopt when no session is held. The user is read from the server with the current
// token, which getSession may just have refreshed.
QCoro::Task<std::optional<User>> AuthClient::getUser(std::chrono::milliseconds timeout)
{
    const auto session = co_await getSession();
    if (!session)
        co_return std::nullopt;
    const HttpRequest request =
        authRequest("GET", QStringLiteral("/user"), QString(), std::nullopt, session->accessToken);
    const HttpResponse response = co_await call(request, timeout);
    co_return User::fromJson(objectOf(response.body));
}

QCoro::Task<User> AuthClient::updateUser(QJsonObject attributes)
{
    const auto session = co_await getSession();
    if (!session)
        throw sessionMissing();
    const HttpRequest request =
        authRequest("PUT", QStringLiteral("/user"), QString(), attributes, session->accessToken);
    const HttpResponse response = co_await call(request, options_.requestTimeout);
    const User user = User::fromJson(objectOf(response.body));
    // The session may have changed during the request, so the local user is replaced only when a
    // session is still held and its id matches the answer's.
    if (session_ && session_->user.id == user.id) {
        session_->user = user;
        co_await persist();
        // Checked again because session_ may have been removed while persist awaited storage.
        if (session_)
            Q_EMIT authStateChanged(AuthEvent::UserUpdated, &*session_);
    }
    co_return user;
}

// session_ is never touched: the session opened by the check is only used to close it and to
// compare the user id.
QCoro::Task<void> AuthClient::verifyPassword(QString email, QString password, QString expectedUserId)
{
    const HttpRequest request = passwordGrant(email, password);
    const HttpResponse response = co_await call(request, options_.requestTimeout);
    const Session checked = sessionFromAnswer(response);
    // The check opened a session of its own on the server; it is nobody's, so it is closed now.
    try {
        const HttpRequest logout =
            authRequest("POST", QStringLiteral("/logout"), QStringLiteral("scope=local"), std::nullopt,
                        checked.accessToken);
        co_await call(logout, options_.requestTimeout);
    } catch (const std::exception &) {
        // The stray session expires on its own; the check itself succeeded.
    }
    // Compared after the logout, so the extra server session is closed even when the password
    // belongs to another account.
    if (checked.user.id != expectedUserId)
        throw AuthError(403, QStringLiteral("user_mismatch"),
                        QStringLiteral("The password belongs to another account"));
}

// Succeeds on any status below 400; the answer body is not read.
QCoro::Task<void> AuthClient::resetPasswordForEmail(QString email)
{
    const QJsonObject body { { QStringLiteral("email"), email },
                             { QStringLiteral("gotrue_meta_security"), QJsonObject() } };
    const HttpRequest request = authRequest("POST", QStringLiteral("/recover"), QString(), body);
    co_await call(request, options_.requestTimeout);
}

QCoro::Task<Session> AuthClient::setSession(QString accessToken, QString refreshToken)
{
    // A token without a readable exp gives 0, which counts as expired, so the refresh token is
    // used.
    const qint64 exp = jwtClaims(accessToken).value(QStringLiteral("exp")).toInteger();
    const qint64 now = clock_.nowSeconds();
    // An expired pair is exchanged for a fresh one with its refresh token; a live one is checked
    // by reading its user.
    const bool expired = exp <= now;
    const HttpRequest request = expired
        ? authRequest("POST", QStringLiteral("/token"), QStringLiteral("grant_type=refresh_token"),
                      QJsonObject { { QStringLiteral("refresh_token"), refreshToken } })
        : authRequest("GET", QStringLiteral("/user"), QString(), std::nullopt, accessToken);
    const HttpResponse response = co_await call(request, options_.requestTimeout);
    Session session;
    if (expired) {
        session = sessionFromAnswer(response);
    } else {
        session.accessToken = accessToken;
        session.refreshToken = refreshToken;
        session.expiresAt = exp;
        // Derived from this machine's clock, as sessionFromAnswer does.
        session.expiresIn = exp - now;
        // The user comes from the /user answer, which also shows that the access token was
        // accepted.
        session.user = User::fromJson(objectOf(response.body));
    }
    co_await installSession(session, AuthEvent::SignedIn);
    co_return session;
}

// codeVerifier must be the verifier whose codeChallenge went into authorizeUrl for this sign-in.
QCoro::Task<Session> AuthClient::exchangeCodeForSession(QString authCode, QString codeVerifier)
{
    const QJsonObject body { { QStringLiteral("auth_code"), authCode },
                             { QStringLiteral("code_verifier"), codeVerifier } };
    const HttpRequest request =
        authRequest("POST", QStringLiteral("/token"), QStringLiteral("grant_type=pkce"), body);
    const HttpResponse response = co_await call(request, options_.requestTimeout);
    Session session = sessionFromAnswer(response);
    co_await installSession(session, AuthEvent::SignedIn);
    co_return session;
}

QCoro::Task<QString> AuthClient::accessToken()
{
    const auto session = co_await getSession();
    // Falls back to the anon key, the same bearer authRequest sends when no token is given.
    co_return session ? session->accessToken : QString(options_.anonKey);
}

QString generateCodeVerifier()
{
    // 56 random bytes, hex-encoded, give a 112-character verifier.
    QByteArray random(56, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return QString::fromLatin1(random.toHex());
}

QString codeChallenge(const QString &verifier)
{
    // SHA-256 gives 32 bytes; base64url without padding turns them into a 43-character challenge.
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl authorizeUrl(const QUrl &projectUrl, const QString &provider, const QUrl &redirectTo,
                  const QString &challenge)
{
    QUrl url = projectUrl;
    // Slashes are stripped the same way authRequest does, so both paths end up under /auth/v1.
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + QStringLiteral("/auth/v1/authorize"));
    // Each value is percent-encoded on its own, so an '&' or '=' inside the already encoded
    // redirect URL cannot split the query.
    const auto encode = [](const QString &value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    // StrictMode makes QUrl take the query as already encoded, without re-encoding or decoding it.
    url.setQuery(
        QStringLiteral("provider=%1&redirect_to=%2&code_challenge=%3&code_challenge_method=s256")
            .arg(encode(provider), encode(redirectTo.toString(QUrl::FullyEncoded)), encode(challenge)),
        QUrl::StrictMode);
    return url;
}

} // namespace menvo::backend
