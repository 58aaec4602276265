#include "stores/browser_sign_in.h"

#include "backend/session_storage.h"
#include "host/log.h"

#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <qcoro/qcorosignal.h>
#include <variant>

namespace menvo::stores {

using namespace std::chrono_literals;

namespace {

constexpr auto kUserReadBound = 5s;
// Creation and last sign-in this close together mean the sign-in just made the account.
constexpr auto kNewAccountWindow = 10min;

const QString kNutritionist = QStringLiteral("nutritionist");

QString withoutTrailingSlashes(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Form-encoded pairs ("a=1&b=x+y") into `into`, keeping names already there.
void addFormPairs(const QString &encoded, QHash<QString, QString> &into)
{
    QHash<QString, QString> part;
    for (const QString &pair : encoded.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        auto decode = [](QString text) {
            text.replace(QLatin1Char('+'), QLatin1Char(' '));
            return QUrl::fromPercentEncoding(text.toUtf8());
        };
        const QString name = decode(eq < 0 ? pair : pair.left(eq));
        if (!part.contains(name))
            part.insert(name, eq < 0 ? QString() : decode(pair.mid(eq + 1)));
    }
    for (auto it = part.cbegin(); it != part.cend(); ++it)
        into.insert(it.key(), it.value());
}

} // namespace

OAuthExchangeError::OAuthExchangeError(QString reason)
    : std::runtime_error("oauth code exchange " + reason.toStdString()), reason_(std::move(reason))
{ }

OAuthProviderError::OAuthProviderError(QString error, QString description)
    : std::runtime_error(ProviderFailure { error, description }.message().toStdString()),
      error_(std::move(error)), description_(std::move(description))
{ }

QUrl browserSignInRedirect(const QString &scheme)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(QStringLiteral("auth"));
    url.setPath(QStringLiteral("/callback"));
    return url;
}

bool matchesRedirect(const QUrl &address, const QUrl &redirect)
{
    return address.isValid() && address.scheme().compare(redirect.scheme(), Qt::CaseInsensitive) == 0
        && address.host().compare(redirect.host(), Qt::CaseInsensitive) == 0
        && withoutTrailingSlashes(address.path()) == withoutTrailingSlashes(redirect.path());
}

QHash<QString, QString> callbackParameters(const QUrl &address)
{
    QHash<QString, QString> parameters;
    addFormPairs(address.fragment(QUrl::FullyEncoded), parameters);
    QHash<QString, QString> query;
    addFormPairs(address.query(QUrl::FullyEncoded), query);
    parameters.insert(query);
    return parameters;
}

QString ProviderFailure::message() const
{
    if (!description.isEmpty())
        return description;
    if (!error.isEmpty())
        return error;
    return QStringLiteral("OAuth sign-in failed");
}

std::optional<ProviderFailure> providerFailure(const QHash<QString, QString> &parameters)
{
    QString error = parameters.value(QStringLiteral("error"));
    if (error.isEmpty())
        error = parameters.value(QStringLiteral("error_code"));
    if (error.isEmpty())
        return std::nullopt;
    return ProviderFailure { error, parameters.value(QStringLiteral("error_description")) };
}

std::optional<QString> authorizationCode(const QHash<QString, QString> &parameters)
{
    const QString code = parameters.value(QStringLiteral("code"));
    if (code.isEmpty())
        return std::nullopt;
    return code;
}

namespace detail {

// What the attempt's loop waits for: the user gave up, the wait ran out, or a redirect came.
struct Dismissed
{
};
struct TimedOut
{
};
using Event = std::variant<Dismissed, TimedOut, QUrl>;

// Wakes the attempt's loop when something it waits for happened. It fires at most once per
// wait, so the queued resumption can never outlive the waiting coroutine.
class Wakeup : public QObject
{
    Q_OBJECT
public:
    void notify()
    {
        if (!waiting_)
            return;
        waiting_ = false;
        Q_EMIT woken();
    }

    QCoro::Task<void> wait()
    {
        waiting_ = true;
        // Named before the await: g++ 12 mishandles temporaries that live across a co_await.
        auto woken = qCoro(this, &Wakeup::woken);
        co_await std::move(woken);
    }

Q_SIGNALS:
    void woken();

private:
    bool waiting_ = false;
};

// How one code exchange ended, written by the exchange's own coroutine.
struct Exchange
{
    bool done = false;
    bool timedOut = false;
    std::optional<backend::Session> session;
    std::exception_ptr error;
};

} // namespace detail

using detail::Dismissed;
using detail::Event;
using detail::Exchange;
using detail::TimedOut;

// One attempt's state, shared by its loop and by the code exchange it started (which may outlive
// the loop when the exchange's bound ran out).
struct BrowserSignIn::Attempt
{
    Attempt(backend::SupabaseClient &shared, host::Clock &clock, std::chrono::milliseconds exchangeBound)
        : client(optionsFor(shared, exchangeBound), shared.http(), storage, clock, /*persistSession=*/false,
                 /*autoRefresh=*/false)
    {
        waitTimer.setSingleShot(true);
        exchangeTimer.setSingleShot(true);
    }

    // The shared client's endpoint and key; its requests give up with the exchange's bound, so
    // an exchange the attempt stopped waiting for does not linger.
    static backend::ClientOptions optionsFor(backend::SupabaseClient &shared, std::chrono::milliseconds bound)
    {
        backend::ClientOptions options = shared.options();
        options.requestTimeout = std::min(options.requestTimeout, bound);
        return options;
    }

    void push(Event event)
    {
        events.push_back(std::move(event));
        wakeup.notify();
    }

    // The short-lived client: PKCE, nothing persisted, no refresh.
    backend::MemorySessionStorage storage;
    backend::AuthClient client;
    QString verifier;

    std::deque<Event> events;
    detail::Wakeup wakeup;
    bool cancelled = false;
    QSet<QString> triedCodes;
    // The provider's error or the code rejection seen last, raised if the wait runs out.
    std::exception_ptr remembered;

    QTimer waitTimer;
    QTimer exchangeTimer;
    QMetaObject::Connection listener;
};

namespace {

QCoro::Task<void> runExchange(std::shared_ptr<BrowserSignIn::Attempt> attempt,
                              std::shared_ptr<Exchange> exchange, QString code)
{
    try {
        exchange->session = co_await attempt->client.exchangeCodeForSession(code, attempt->verifier);
    } catch (...) {
        exchange->error = std::current_exception();
    }
    exchange->done = true;
    attempt->wakeup.notify();
}

// The server refused the code itself, as opposed to failing to answer or failing inside.
bool isCodeRefusal(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const backend::AuthError &e) {
        if (e.isNetworkFailure())
            return false;
        return e.httpStatus() == 0 || (e.httpStatus() >= 400 && e.httpStatus() < 500);
    } catch (...) {
        return false;
    }
}

bool ranOutOfTime(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const backend::BackendError &e) {
        return e.kind() == backend::BackendError::Kind::Timeout;
    } catch (...) {
        return false;
    }
}

// The server accepted the exchange but its answer held no session.
bool answeredWithoutSession(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const backend::AuthError &e) {
        return e.httpStatus() >= 200 && e.httpStatus() < 300;
    } catch (...) {
        return false;
    }
}

} // namespace

BrowserSignIn::BrowserSignIn(backend::SupabaseClient &shared, host::DeepLink &deepLink, UrlOpener openUrl,
                             host::Clock &clock, RoleConfirmer confirmRole, Timing timing, QObject *parent)
    : QObject(parent), shared_(shared), deepLink_(deepLink), openUrl_(std::move(openUrl)), clock_(clock),
      confirmRole_(std::move(confirmRole)), timing_(timing),
      redirect_(browserSignInRedirect(host::Identity::bundleId))
{ }

// An attempt still suspended here is left as it is: waking it would resume it on a dead object.
BrowserSignIn::~BrowserSignIn() = default;

void BrowserSignIn::cancel()
{
    if (!current_ || current_->cancelled)
        return;
    current_->cancelled = true;
    current_->push(Dismissed {});
}

QCoro::Task<BrowserSignIn::Outcome> BrowserSignIn::signIn(QString provider)
{
    // Only one attempt is pending: the one still running ends quietly.
    cancel();
    auto attempt = std::make_shared<Attempt>(shared_, clock_, timing_.exchange);
    current_ = attempt;
    if (runningAttempts_++ == 0)
        Q_EMIT runningChanged(true);

    try {
        const Outcome outcome = co_await run(attempt, std::move(provider));
        attemptEnded(attempt);
        co_return outcome;
    } catch (...) {
        attemptEnded(attempt);
        throw;
    }
}

void BrowserSignIn::attemptEnded(const std::shared_ptr<Attempt> &attempt)
{
    disconnect(attempt->listener);
    attempt->waitTimer.stop();
    attempt->exchangeTimer.stop();
    if (current_ == attempt)
        current_.reset();
    if (--runningAttempts_ == 0)
        Q_EMIT runningChanged(false);
}

QCoro::Task<BrowserSignIn::Outcome> BrowserSignIn::run(std::shared_ptr<Attempt> attempt, QString provider)
{
    // Listen first: the browser may come back before the page is even known to be open.
    Attempt *raw = attempt.get();
    const QUrl redirect = redirect_;
    attempt->listener =
        connect(&deepLink_, &host::DeepLink::newUrls, this, [raw, redirect](const QStringList &urls) {
            for (const QString &text : urls) {
                const QUrl url(text);
                if (matchesRedirect(url, redirect))
                    raw->push(url);
            }
        });

    attempt->verifier = backend::generateCodeVerifier();
    const QUrl authorize = backend::authorizeUrl(shared_.options().url, provider, redirect_,
                                                 backend::codeChallenge(attempt->verifier));
    if (!authorize.isValid() || authorize.isEmpty())
        throw std::runtime_error("Supabase returned no authorize URL");

    openUrl_(authorize);
    connect(&attempt->waitTimer, &QTimer::timeout, this, [raw] { raw->push(TimedOut {}); });
    attempt->waitTimer.start(timing_.wait);

    while (true) {
        while (attempt->events.empty())
            co_await attempt->wakeup.wait();
        const Event event = std::move(attempt->events.front());
        attempt->events.pop_front();

        if (std::holds_alternative<Dismissed>(event))
            co_return Outcome::Dismissed;
        if (std::holds_alternative<TimedOut>(event)) {
            if (attempt->remembered)
                std::rethrow_exception(attempt->remembered);
            co_return Outcome::TimedOut;
        }

        const QHash<QString, QString> parameters = callbackParameters(std::get<QUrl>(event));
        if (const auto failure = providerFailure(parameters)) {
            log::warning(
                log::auth(),
                QStringLiteral("the provider answered the browser sign-in with %1").arg(failure->error));
            attempt->remembered =
                std::make_exception_ptr(OAuthProviderError(failure->error, failure->description));
            Q_EMIT providerError(failure->error, failure->description);
            continue;
        }
        const auto code = authorizationCode(parameters);
        if (!code || attempt->triedCodes.contains(*code))
            continue;
        attempt->triedCodes.insert(*code);

        if (const auto outcome = co_await exchangeAndInstall(attempt, *code))
            co_return *outcome;
    }
}

// Exchanges one code and, on a session, installs it and confirms the role. Nothing when the code
// was refused and the attempt keeps waiting.
QCoro::Task<std::optional<BrowserSignIn::Outcome>>
BrowserSignIn::exchangeAndInstall(std::shared_ptr<Attempt> attempt, QString code)
{
    auto exchange = std::make_shared<Exchange>();
    Attempt *raw = attempt.get();
    const QMetaObject::Connection bound =
        connect(&attempt->exchangeTimer, &QTimer::timeout, this, [raw, exchange] {
            exchange->timedOut = true;
            raw->wakeup.notify();
        });
    attempt->exchangeTimer.start(timing_.exchange);
    // Runs on its own so the bound and a cancellation can end the wait while the request is out.
    runExchange(attempt, exchange, std::move(code));

    while (!exchange->done && !exchange->timedOut && !attempt->cancelled)
        co_await attempt->wakeup.wait();
    attempt->exchangeTimer.stop();
    disconnect(bound);

    if (attempt->cancelled)
        co_return Outcome::Dismissed;
    // The request carries the same bound, so whichever of the two gives up first means the same.
    if (!exchange->done || ranOutOfTime(exchange->error))
        throw OAuthExchangeError(QStringLiteral("timeout"));
    if (exchange->error) {
        if (answeredWithoutSession(exchange->error))
            throw std::runtime_error("OAuth sign-in returned no session");
        if (!isCodeRefusal(exchange->error))
            std::rethrow_exception(exchange->error);
        log::warning(log::auth(), QStringLiteral("the server refused a browser sign-in code"));
        attempt->remembered = std::make_exception_ptr(OAuthExchangeError(QStringLiteral("rejected")));
        Q_EMIT codeRejected();
        co_return std::nullopt;
    }
    if (!exchange->session || exchange->session->accessToken.isEmpty())
        throw std::runtime_error("OAuth sign-in returned no session");

    const backend::Session session = *exchange->session;
    co_await shared_.auth().setSession(session.accessToken, session.refreshToken);
    if (attempt->cancelled) {
        // The user gave up while the session was being installed: leave no sign-in behind.
        try {
            co_await shared_.auth().signOut();
        } catch (const std::exception &e) {
            log::warning(log::auth(),
                         QStringLiteral("signing out after a cancelled browser sign-in failed: %1")
                             .arg(log::describe(e)));
        }
        co_return Outcome::Dismissed;
    }

    if (confirmRole_)
        co_await confirmRole_();
    co_return Outcome::SignedIn;
}

std::optional<QString> pendingRole(const backend::User &user)
{
    if (!user.createdAt || !user.lastSignInAt || !user.createdAt->isValid() || !user.lastSignInAt->isValid())
        return std::nullopt;
    const qint64 apartMs = std::abs(user.createdAt->msecsTo(*user.lastSignInAt));
    if (apartMs >= std::chrono::milliseconds(kNewAccountWindow).count())
        return std::nullopt;
    return kNutritionist;
}

QCoro::Task<void> confirmRoleAfterBrowserSignIn(backend::SupabaseClient &client, db::LocalDatabase &local,
                                                host::Clock &,
                                                std::function<QCoro::Task<void>(QString userId)> loadProfile)
{
    std::optional<backend::User> user;
    try {
        user = co_await client.auth().getUser(kUserReadBound);
    } catch (const std::exception &e) {
        log::warning(
            log::auth(),
            QStringLiteral("reading the user for the role confirmation failed: %1").arg(log::describe(e)));
    }
    if (!user)
        co_return;
    const std::optional<QString> role = pendingRole(*user);

    // Builders are named before the co_await: g++ 12 miscompiles string literals inside one.
    backend::QueryBuilder read = client.from(QStringLiteral("profiles"));
    read.select(QStringLiteral("role_confirmed")).eq(QStringLiteral("id"), user->id);
    std::optional<QJsonObject> row;
    try {
        row = co_await read.maybeSingle();
    } catch (const std::exception &e) {
        log::warning(log::auth(),
                     QStringLiteral("reading the role confirmation failed: %1").arg(log::describe(e)));
        co_return;
    }
    const QJsonValue confirmed = row ? row->value(QStringLiteral("role_confirmed")) : QJsonValue();
    if (!confirmed.isBool() || confirmed.toBool() || !role)
        co_return;

    backend::QueryBuilder update = client.from(QStringLiteral("profiles"));
    update
        .update(QJsonObject { { QStringLiteral("role"), *role }, { QStringLiteral("role_confirmed"), true } })
        .eq(QStringLiteral("id"), user->id);
    co_await update.execute();
    log::info(log::auth(), QStringLiteral("the new account's role is confirmed"));

    try {
        co_await local.setProfileRole(user->id, *role);
    } catch (const std::exception &e) {
        log::warning(log::auth(),
                     QStringLiteral("writing the confirmed role locally failed: %1").arg(log::describe(e)));
    }
    if (loadProfile)
        co_await loadProfile(user->id);
}

} // namespace menvo::stores

#include "browser_sign_in.moc"
