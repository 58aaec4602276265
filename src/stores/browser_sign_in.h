#pragma once

#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "host/clock.h"
#include "host/deep_link.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

namespace menvo::stores {

// The code exchange of a browser sign-in failed: "timeout" when the server did not answer in
// time, "rejected" when it refused the code (already used, expired, or made for another attempt).
class OAuthExchangeError : public std::runtime_error
{
public:
    explicit OAuthExchangeError(QString reason);
    const QString &reason() const { return reason_; }

private:
    QString reason_;
};

// The provider sent the browser back with an error instead of a code (the user cancelled on the
// provider's page, the provider refused the account …). what() is the provider's description,
// else the error's name, else "OAuth sign-in failed".
class OAuthProviderError : public std::runtime_error
{
public:
    OAuthProviderError(QString error, QString description);
    const QString &error() const { return error_; }
    const QString &description() const { return description_; }

private:
    QString error_;
    QString description_;
};

// The address the provider sends the browser back to: "<scheme>://auth/callback".
QUrl browserSignInRedirect(const QString &scheme);
// Whether `address` is that redirect: the same scheme and host, and the same path once trailing
// slashes are removed. Anything else the deep link delivers belongs to someone else.
bool matchesRedirect(const QUrl &address, const QUrl &redirect);
// The parameters of a redirect: its query laid over its fragment (a query parameter wins over a
// fragment parameter of the same name). Both halves are read as form data ('+' is a space); the
// first of repeated names counts.
QHash<QString, QString> callbackParameters(const QUrl &address);

// What a redirect's parameters say.
struct ProviderFailure
{
    QString error; // the `error` parameter, else `error_code`
    QString description; // `error_description`, possibly empty
    QString message() const; // description, else error, else "OAuth sign-in failed"
};
// The provider's error when the parameters carry a non-empty `error` or `error_code`.
std::optional<ProviderFailure> providerFailure(const QHash<QString, QString> &parameters);
// The authorisation code when the parameters carry a non-empty `code`.
std::optional<QString> authorizationCode(const QHash<QString, QString> &parameters);

struct BrowserSignInTiming
{
    // How long an attempt waits for the browser to come back.
    std::chrono::milliseconds wait { std::chrono::minutes(5) };
    // How long one code exchange may take.
    std::chrono::milliseconds exchange { std::chrono::seconds(30) };
};

// Browser sign-in with Apple or Google through the PKCE code flow. An attempt listens for the
// redirect on the deep link, opens the provider's page in the system browser, exchanges the code
// the redirect carries with a short-lived client of its own, installs the resulting session in
// the shared client (whose SignedIn event hands the user to the auth store) and runs the role
// confirmation. One attempt runs at a time: starting another, or cancel(), ends the running one
// quietly. The object lives as long as the stores, so its coroutines may hold `this`.
class BrowserSignIn : public QObject
{
    Q_OBJECT
public:
    enum class Outcome
    {
        SignedIn,
        Dismissed,
        TimedOut
    };

    using Timing = BrowserSignInTiming;

    // Runs the role confirmation once the session is installed.
    using RoleConfirmer = std::function<QCoro::Task<void>()>;
    // Opens an address in the system browser; may throw.
    using UrlOpener = std::function<void(const QUrl &)>;

    BrowserSignIn(backend::SupabaseClient &shared, host::DeepLink &deepLink, UrlOpener openUrl,
                  host::Clock &clock, RoleConfirmer confirmRole, Timing timing = {},
                  QObject *parent = nullptr);
    ~BrowserSignIn() override;

    // One attempt with `provider` ("apple" or "google"). Failures are thrown: OAuthProviderError
    // when the provider's error was followed by the time-out, OAuthExchangeError, the backend's
    // errors, or std::runtime_error.
    QCoro::Task<Outcome> signIn(QString provider);
    // Ends the running attempt quietly (as Dismissed); nothing when none runs.
    void cancel();
    bool isRunning() const { return runningAttempts_ > 0; }

    // The redirect attempts wait for.
    const QUrl &redirect() const { return redirect_; }

    struct Attempt;

Q_SIGNALS:
    // The provider came back with an error; the attempt keeps waiting for another redirect.
    void providerError(const QString &error, const QString &description);
    // The server refused a code; the attempt keeps waiting for another redirect.
    void codeRejected();
    void runningChanged(bool running);

private:
    QCoro::Task<Outcome> run(std::shared_ptr<Attempt> attempt, QString provider);
    QCoro::Task<std::optional<Outcome>> exchangeAndInstall(std::shared_ptr<Attempt> attempt, QString code);
    void attemptEnded(const std::shared_ptr<Attempt> &attempt);

    backend::SupabaseClient &shared_;
    host::DeepLink &deepLink_;
    UrlOpener openUrl_;
    host::Clock &clock_;
    RoleConfirmer confirmRole_;
    Timing timing_;
    QUrl redirect_;
    std::shared_ptr<Attempt> current_;
    int runningAttempts_ = 0;
};

// The role confirmation after a browser sign-in. An account made by its first browser sign-in
// (created less than ten minutes before its last sign-in) whose profile row still has
// role_confirmed false takes the role "nutritionist": the backend row is updated (a failure is
// thrown), the local mirror row takes the same role without being marked for the push (the
// server already has it), and `loadProfile` re-reads the profile. Anything unreadable on the way
// (no user, no row, a failed read) means there is nothing to confirm.
QCoro::Task<void> confirmRoleAfterBrowserSignIn(backend::SupabaseClient &client, db::LocalDatabase &local,
                                                host::Clock &clock,
                                                std::function<QCoro::Task<void>(QString userId)> loadProfile);

// The role a brand-new account is given, decided from the user's creation and last sign-in times.
std::optional<QString> pendingRole(const backend::User &user);

} // namespace menvo::stores
