#pragma once

#include "backend/http.h"
#include "backend/session.h"
#include "backend/session_storage.h"
#include "host/clock.h"
#include "host/version.h"

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::backend {

struct ClientOptions
{
    QUrl url; // project URL, e.g. https://abcd.supabase.co
    QString anonKey; // the public anonymous key
    QString clientInfo = QStringLiteral("menvo-desktop/" MENVO_VERSION);
    std::chrono::milliseconds requestTimeout { 30000 };
};

// The project ref: the first label of the URL's host ("abcd" of abcd.supabase.co; "127" for an
// address, as the official client does).
QString projectRef(const QUrl &url);
// "sb-<project-ref>-auth-token", the session's storage key.
QString sessionStorageKey(const QUrl &url);

// The auth half of the client (/auth/v1). With `persistSession` the session is kept in the
// storage under sessionStorageKey() and restored by getSession(); with `autoRefresh` the access
// token is refreshed shortly before it expires (and once when a call answers 401). Every failure
// is thrown as AuthError (status 4xx/5xx) or BackendError (network, timeout). No token, password
// or code is ever logged.
class AuthClient : public QObject
{
    Q_OBJECT
public:
    // Refresh this long before the access token expires.
    static constexpr std::chrono::seconds kRefreshMargin { 60 };

    AuthClient(ClientOptions options, HttpTransport &http, SessionStorage &storage, host::Clock &clock,
               bool persistSession = true, bool autoRefresh = true, QObject *parent = nullptr);

    // POST /token?grant_type=password. Emits SignedIn.
    QCoro::Task<Session> signInWithPassword(QString email, QString password);
    // POST /signup with `data` as user metadata. Answers the session when the server returned one
    // (auto-confirmed accounts; emits SignedIn), nothing when only the user came back.
    QCoro::Task<std::optional<Session>> signUp(QString email, QString password, QJsonObject data);
    // POST /logout?scope=local. The local session is removed whatever the server answers (and
    // SignedOut emitted); a failure of the call is then thrown.
    // Removes the session on this device (SignedOut), then ends it on the server, waiting at most
    // `serverTimeout` for the answer (the request timeout when none is given).
    QCoro::Task<void> signOut(std::optional<std::chrono::milliseconds> serverTimeout = std::nullopt);
    // The current session: the one in memory, else the stored one; an expired one is refreshed
    // first (a refused refresh removes it and answers nothing).
    QCoro::Task<std::optional<Session>> getSession();
    // GET /user with the session's token, bounded by `timeout`; nothing when signed out.
    QCoro::Task<std::optional<User>> getUser(std::chrono::milliseconds timeout);
    // PUT /user with {"email"} or {"password"} (or "data"); emits UserUpdated.
    QCoro::Task<User> updateUser(QJsonObject attributes);
    // Checks `password` against the account `email` with a token request whose session is never
    // installed, stored or announced (the signed-in session stays as it was); the session the
    // server opened for the check is ended again, best effort. Throws AuthError when refused,
    // and when the account that answered is not `expectedUserId`.
    QCoro::Task<void> verifyPassword(QString email, QString password, QString expectedUserId);
    // POST /recover.
    QCoro::Task<void> resetPasswordForEmail(QString email);
    // Installs a session from a token pair (reads the user with the access token); emits SignedIn.
    QCoro::Task<Session> setSession(QString accessToken, QString refreshToken);
    // POST /token?grant_type=pkce; emits SignedIn (and stores the session when persisting).
    QCoro::Task<Session> exchangeCodeForSession(QString authCode, QString codeVerifier);
    // POST /token?grant_type=refresh_token with the current refresh token; emits TokenRefreshed.
    // A refused refresh (4xx) removes the session and emits SignedOut.
    QCoro::Task<Session> refreshSession();

    std::optional<Session> currentSession() const { return session_; }
    // The bearer for a data call: the session's access token (refreshed first when it is within
    // the margin of expiry), else the anon key.
    QCoro::Task<QString> accessToken();

    const ClientOptions &options() const { return options_; }
    QString storageKey() const;

Q_SIGNALS:
    // `session` is null for SignedOut. Receivers must not keep the pointer.
    void authStateChanged(menvo::backend::AuthEvent event, const menvo::backend::Session *session);
    // The access token of the session in memory changed: signed in, refreshed, restored from the
    // storage by getSession() (which emits no authStateChanged), or removed (empty).
    void accessTokenChanged(const QString &accessToken);

private:
    struct RefreshFlight;

    // /auth/v1<path>?<query> with the auth headers; `bearer` defaults to the anon key.
    HttpRequest authRequest(const QByteArray &method, const QString &path, const QString &query,
                            const std::optional<QJsonObject> &body, const QString &bearer = {}) const;
    // POST /token?grant_type=password with the credentials.
    HttpRequest passwordGrant(const QString &email, const QString &password) const;
    QCoro::Task<void> loadStoredSession();
    // Sends an auth call; a 4xx/5xx answer is thrown as AuthError.
    QCoro::Task<HttpResponse> call(HttpRequest request, std::chrono::milliseconds timeout);
    Session sessionFromAnswer(const HttpResponse &response) const;
    QCoro::Task<void> installSession(Session session, AuthEvent event);
    QCoro::Task<void> removeSession();
    QCoro::Task<void> persist();
    QCoro::Task<Session> runRefresh();
    bool expiresSoon(const Session &session) const;
    void scheduleRefresh();
    void scheduleRetry();
    QCoro::Task<void> onRefreshTimer();

    ClientOptions options_;
    HttpTransport &http_;
    SessionStorage &storage_;
    host::Clock &clock_;
    bool persistSession_;
    bool autoRefresh_;
    std::optional<Session> session_;
    bool storageChecked_ = false; // the stored session has been read once
    quint64 generation_ = 0; // bumped whenever the session is installed or removed
    std::optional<QFuture<void>> loadFlight_; // the read of the stored session in progress
    std::shared_ptr<RefreshFlight> refreshFlight_; // the refresh in progress, shared by callers
    QTimer refreshTimer_; // object name "refreshTimer" (tests find it)
};

// PKCE helpers: a verifier of 112 hex characters (as the official client makes), its S256
// challenge (base64url of SHA-256, no padding), and the authorise address
// <url>/auth/v1/authorize?provider=…&redirect_to=…&code_challenge=…&code_challenge_method=s256.
QString generateCodeVerifier();
QString codeChallenge(const QString &verifier);
QUrl authorizeUrl(const QUrl &projectUrl, const QString &provider, const QUrl &redirectTo,
                  const QString &challenge);

} // namespace menvo::backend
