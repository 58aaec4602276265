#include "stores/auth_store.h"

#include "host/log.h"
#include "i18n/translator.h"
#include "stores/user_errors.h"

#include <QJsonDocument>
#include <QPromise>
#include <qcoro/qcorofuture.h>

namespace menvo::stores {

namespace {

std::optional<QString> optionalText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

QJsonValue jsonText(const std::optional<QString> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

} // namespace

QJsonObject Profile::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("email"), email);
    o.insert(QStringLiteral("full_name"), jsonText(fullName));
    o.insert(QStringLiteral("role"), role);
    o.insert(QStringLiteral("avatar_url"), jsonText(avatarUrl));
    o.insert(QStringLiteral("language"), language);
    o.insert(QStringLiteral("phone"), jsonText(phone));
    o.insert(QStringLiteral("notification_prefs"),
             notificationPrefs ? QJsonValue(*notificationPrefs) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("created_at"), createdAt);
    o.insert(QStringLiteral("updated_at"), jsonText(updatedAt));
    return o;
}

Profile Profile::fromJson(const QJsonObject &row)
{
    Profile p;
    p.id = row.value(QStringLiteral("id")).toString();
    p.email = row.value(QStringLiteral("email")).toString();
    p.fullName = optionalText(row.value(QStringLiteral("full_name")));
    p.role = row.value(QStringLiteral("role")).toString();
    p.avatarUrl = optionalText(row.value(QStringLiteral("avatar_url")));
    p.language = row.value(QStringLiteral("language")).toString(QStringLiteral("en"));
    p.phone = optionalText(row.value(QStringLiteral("phone")));
    const QJsonValue prefs = row.value(QStringLiteral("notification_prefs"));
    if (prefs.isObject())
        p.notificationPrefs = prefs.toObject();
    p.createdAt = row.value(QStringLiteral("created_at")).toString();
    p.updatedAt = optionalText(row.value(QStringLiteral("updated_at")));
    return p;
}

QString presenceResultName(PresenceResult result)
{
    switch (result) {
    case PresenceResult::Skipped:
        return QStringLiteral("skipped");
    case PresenceResult::Offline:
        return QStringLiteral("offline");
    case PresenceResult::Failed:
        return QStringLiteral("failed");
    case PresenceResult::Reported:
        break;
    }
    return QStringLiteral("reported");
}

QString AuthStore::lastSeenKey(const QString &userId)
{
    return QStringLiteral("zorvane:last_seen_reported:") + userId;
}

AuthStore::AuthStore(Services services, QObject *parent) : QObject(parent), s_(services) { }

void AuthStore::setState(const std::function<void(State &)> &change)
{
    change(state_);
    Q_EMIT changed();
}

QCoro::Task<void> AuthStore::initialize()
{
    setState([](State &s) {
        s.isLoading = true;
        s.error.reset();
    });
    // The listener first: a start-up that fails below must not leave later sign-ins unheard.
    QObject::disconnect(authListener_);
    authListener_ =
        connect(&s_.client.auth(), &backend::AuthClient::authStateChanged, this, &AuthStore::onAuthEvent);
    try {
        const std::optional<backend::Session> session = co_await s_.client.auth().getSession();
        if (session && !session->user.id.isEmpty()) {
            const QString userId = session->user.id;
            co_await startLocalServices(userId);
            // The mirror's profile opens the app at once; the server's fields are laid over it when
            // they arrive, so a slow or hanging network never holds the start of an offline-first
            // app.
            std::optional<Profile> local = co_await readLocalProfile(userId);
            if (local)
                setState([&](State &s) {
                    s.profile = local;
                    s.isAuthenticated = true;
                    s.isLoading = false;
                });
            QCoro::Task<std::optional<Profile>> merging = withServerFields(userId, std::move(local));
            std::optional<Profile> profile = co_await std::move(merging);
            // A sign-out while the server was asked wins: the session is gone.
            const auto current = s_.client.auth().currentSession();
            if (current && current->user.id == userId)
                setState([&](State &s) {
                    s.profile = std::move(profile);
                    s.isAuthenticated = true;
                });
        } else {
            setState([](State &s) {
                s.profile.reset();
                s.isAuthenticated = false;
            });
        }
    } catch (const LocalDatabaseUnavailable &e) {
        log::error(log::auth(), QStringLiteral("start-up failed:"), e);
        setState([](State &s) { s.error = i18n::tr(QStringLiteral("errors.localDatabaseUnavailable")); });
        Q_EMIT localDatabaseFailed();
    } catch (const std::exception &e) {
        const QString message = userMessage(e);
        setState([&](State &s) { s.error = message; });
    }
    setState([](State &s) { s.isLoading = false; });
}

QCoro::Task<void> AuthStore::retryLocalDatabase()
{
    co_await s_.local.forgetFailedOpen();
    co_await initialize();
}

void AuthStore::onAuthEvent(backend::AuthEvent event, const backend::Session *session)
{
    if (event == backend::AuthEvent::SignedIn && session && !session->user.id.isEmpty()) {
        // Detached: the store lives as long as the process.
        takeSignedIn(session->user.id);
    } else if (event == backend::AuthEvent::SignedOut) {
        setState([](State &s) {
            s.profile.reset();
            s.isAuthenticated = false;
            s.isSigningOut = false;
        });
    }
}

QCoro::Task<void> AuthStore::takeSignedIn(QString userId)
{
    ++generation_;
    try {
        co_await startLocalServices(userId);
    } catch (const LocalDatabaseUnavailable &e) {
        log::error(log::auth(), QStringLiteral("signing in failed:"), e);
        setState([](State &s) { s.error = i18n::tr(QStringLiteral("errors.localDatabaseUnavailable")); });
        Q_EMIT localDatabaseFailed();
        co_return;
    } catch (const std::exception &e) {
        log::error(log::auth(), QStringLiteral("starting the local services failed:"), e);
        co_return;
    }
    std::optional<Profile> profile = co_await fetchProfile(userId);
    // A sign-out that finished meanwhile wins: the session is gone.
    if (!s_.client.auth().currentSession() || s_.client.auth().currentSession()->user.id != userId)
        co_return;
    setState([&](State &s) {
        s.profile = std::move(profile);
        s.isAuthenticated = true;
    });
}

QCoro::Task<void> AuthStore::signIn(QString email, QString password)
{
    setState([](State &s) {
        s.isLoading = true;
        s.error.reset();
    });
    try {
        const backend::Session session = co_await s_.client.auth().signInWithPassword(email, password);
        co_await startLocalServices(session.user.id);
        try {
            co_await s_.sync.sync();
        } catch (const std::exception &e) {
            log::warning(log::auth(),
                         QStringLiteral("the sync after sign-in failed: %1").arg(log::describe(e)));
        }
    } catch (const std::exception &e) {
        const bool noDatabase = dynamic_cast<const LocalDatabaseUnavailable *>(&e) != nullptr;
        const QString message =
            noDatabase ? i18n::tr(QStringLiteral("errors.localDatabaseUnavailable")) : userMessage(e);
        setState([&](State &s) {
            s.error = message;
            s.isLoading = false;
        });
        if (noDatabase)
            Q_EMIT localDatabaseFailed();
        throw;
    }
    setState([](State &s) { s.isLoading = false; });
}

QCoro::Task<void> AuthStore::signUp(QString email, QString password, QString role, QString fullName)
{
    setState([](State &s) {
        s.isLoading = true;
        s.error.reset();
    });
    try {
        QJsonObject data;
        data.insert(QStringLiteral("full_name"), fullName);
        data.insert(QStringLiteral("role"), role);
        co_await s_.client.auth().signUp(email, password, data);
    } catch (const std::exception &e) {
        const QString message = userMessage(e);
        setState([&](State &s) {
            s.error = message;
            s.isLoading = false;
        });
        throw;
    }
    setState([](State &s) { s.isLoading = false; });
}

QFuture<void> AuthStore::pendingSignOut() const
{
    return signingOut_ ? *signingOut_ : QtFuture::makeReadyFuture();
}

QCoro::Task<void> AuthStore::signOut()
{
    if (signingOut_ && signingOut_->isRunning()) {
        QFuture<void> running = *signingOut_;
        co_await running;
        co_return;
    }
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    signingOut_ = done->future();
    try {
        co_await runSignOut();
    } catch (const std::exception &e) {
        log::error(log::auth(), QStringLiteral("signing out failed:"), e);
    }
    done->finish();
}

QCoro::Task<void> AuthStore::runSignOut()
{
    const quint64 generation = generation_;
    setState([](State &s) { s.isSigningOut = true; });

    // 1. Fence the engine: a cycle still running could otherwise write the old account's rows
    //    after the wipe. Then whatever else could write them (listener, inbox).
    try {
        co_await s_.sync.stop();
    } catch (const std::exception &e) {
        log::error(log::auth(), QStringLiteral("stopping the sync engine failed:"), e);
    }
    s_.sync.clearRejectedRows();
    for (const auto &step : beforeWipe_) {
        try {
            co_await step();
        } catch (const std::exception &e) {
            log::error(log::auth(), QStringLiteral("a sign-out step failed:"), e);
        }
    }

    // 2. The local copy of the account's data.
    try {
        co_await s_.local.clearAllLocalData();
    } catch (const std::exception &e) {
        // The owner record stays, so the next account to sign in wipes first.
        log::error(log::auth(), QStringLiteral("clearing local data failed:"), e);
    }

    // 3. Builder drafts.
    try {
        for (const QString &key : s_.storage.keys()) {
            if (key.startsWith(kDraftPrefix))
                s_.storage.remove(key);
        }
    } catch (const std::exception &e) {
        log::error(log::auth(), QStringLiteral("removing drafts failed:"), e);
    }

    // 4. Every store back to its initial state.
    for (const auto &reset : resets_) {
        try {
            reset();
        } catch (const std::exception &e) {
            log::error(log::auth(), QStringLiteral("a store reset failed:"), e);
        }
    }

    // 5. End the session: on this device first (the sign-in screen appears now, with nothing of
    //    the account left behind it), then on the server, bounded so a slow server holds nothing.
    try {
        co_await s_.client.auth().signOut(kServerSignOutTimeout);
    } catch (const std::exception &e) {
        log::warning(log::auth(), QStringLiteral("the server sign-out failed: %1").arg(log::describe(e)));
    }

    // 6. Unless another session began meanwhile, the store ends signed out even when the client
    //    reported nothing (no session was stored).
    if (generation_ != generation)
        co_return;
    setState([](State &s) {
        s.profile.reset();
        s.isAuthenticated = false;
        s.isSigningOut = false;
    });
}

QCoro::Task<void> AuthStore::startLocalServices(QString userId)
{
    // A session that arrives while a sign-out wipes waits for the wipe: it must find the mirror
    // empty, not lose its own rows to the end of the old account's wipe.
    while (signingOut_ && signingOut_->isRunning()) {
        QFuture<void> running = *signingOut_;
        co_await running;
    }
    // Sign-in and its SignedIn event both start the services: one run at a time, so the owner
    // check of the second sees what the first recorded.
    while (starting_ && starting_->isRunning()) {
        QFuture<void> running = *starting_;
        co_await running;
    }
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    starting_ = done->future();
    std::exception_ptr failure;
    try {
        co_await startLocalServicesOnce(userId);
    } catch (...) {
        failure = std::current_exception();
    }
    done->finish();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> AuthStore::startLocalServicesOnce(QString userId)
{
    if (!co_await s_.local.initializeDatabase())
        throw LocalDatabaseUnavailable(
            "The local database could not be opened. Details are in the application log.");

    // Another account's rows must never be shown to (or pushed by) this one: a sign-out that
    // failed half-way, a crash before the wipe or a server-side sign-out all leave them behind.
    std::optional<QString> owner;
    bool ownerKnown = true;
    try {
        owner = co_await s_.local.getLocalOwner();
    } catch (const std::exception &e) {
        ownerKnown = false;
        log::error(log::auth(), QStringLiteral("reading the local owner failed:"), e);
    }
    if (!ownerKnown || (owner && *owner != userId)) {
        co_await s_.sync.stop();
        s_.sync.clearRejectedRows();
        log::info(log::auth(), QStringLiteral("the local data belongs to another account: wiping it first"));
        try {
            // All or nothing: a half-done wipe must not be recorded as the new account's data.
            co_await s_.local.wipeForNewOwner(userId);
        } catch (const std::exception &e) {
            log::error(log::auth(), QStringLiteral("wiping another account's local data failed:"), e);
            throw LocalDatabaseUnavailable("The previous account's local data could not be removed.");
        }
        for (const auto &reset : resets_)
            reset();
    } else if (!owner) {
        co_await s_.local.setLocalOwner(userId);
    }

    co_await s_.sync.initialize();
}

namespace {

Profile fromLocalRow(const db::Profiles &row, const QString &userId)
{
    Profile p;
    p.id = row.id.value_or(userId);
    p.email = row.email.value_or(QString());
    p.fullName = row.fullName;
    p.role = row.role.value_or(QString());
    p.avatarUrl = row.avatarUrl;
    p.language = row.language.value_or(QStringLiteral("en"));
    if (row.createdAt)
        p.createdAt = row.createdAt->toUTC().toString(Qt::ISODateWithMs);
    p.updatedAt = row.updatedAt;
    return p;
}

// The local profile with the two server-only fields laid over it; the server's row when there is
// no local one.
std::optional<Profile> mergeProfiles(const std::optional<Profile> &local,
                                     const std::optional<QJsonObject> &remote)
{
    if (!remote)
        return local;
    Profile result = local ? *local : Profile::fromJson(*remote);
    result.phone = optionalText(remote->value(QStringLiteral("phone")));
    const QJsonValue prefs = remote->value(QStringLiteral("notification_prefs"));
    result.notificationPrefs = prefs.isObject() ? std::optional<QJsonObject>(prefs.toObject()) : std::nullopt;
    return result;
}

} // namespace

QCoro::Task<std::optional<Profile>> AuthStore::readLocalProfile(QString userId)
{
    std::optional<Profile> local;
    try {
        std::optional<db::Profiles> row = co_await s_.local.localDb().get<db::Profiles>(userId);
        if (row)
            local = fromLocalRow(*row, userId);
    } catch (const std::exception &e) {
        log::error(log::auth(), QStringLiteral("reading the local profile failed:"), e);
    }
    co_return local;
}

QCoro::Task<std::optional<Profile>> AuthStore::fetchProfile(QString userId)
{
    std::optional<Profile> local = co_await readLocalProfile(userId);
    QCoro::Task<std::optional<Profile>> merging = withServerFields(std::move(userId), std::move(local));
    co_return co_await std::move(merging);
}

QCoro::Task<std::optional<Profile>> AuthStore::withServerFields(QString userId, std::optional<Profile> local)
{
    std::optional<QJsonObject> remote;
    try {
        // Built before the await: g++ 12 mishandles temporaries that live across a co_await.
        backend::QueryBuilder query = s_.client.from(QStringLiteral("profiles"));
        query.select().eq(QStringLiteral("id"), userId);
        remote = co_await query.maybeSingle();
    } catch (const std::exception &e) {
        log::warning(log::auth(),
                     QStringLiteral("reading the profile from the server failed: %1").arg(log::describe(e)));
    }
    std::optional<Profile> merged = mergeProfiles(local, remote);
    co_return merged;
}

QCoro::Task<void> AuthStore::loadProfile(QString userId)
{
    std::optional<Profile> profile = co_await fetchProfile(userId);
    if (profile)
        setState([&](State &s) { s.profile = std::move(profile); });
}

QCoro::Task<void> AuthStore::writeLocalProfileFields(QString userId, QJsonObject fields)
{
    std::optional<db::Profiles> row = co_await s_.local.localDb().get<db::Profiles>(userId);
    if (!row)
        co_return;
    QStringList columns;
    if (fields.contains(QStringLiteral("full_name"))) {
        row->fullName = optionalText(fields.value(QStringLiteral("full_name")));
        columns << QStringLiteral("full_name");
    }
    if (fields.contains(QStringLiteral("email"))) {
        row->email = fields.value(QStringLiteral("email")).toString();
        columns << QStringLiteral("email");
    }
    if (fields.contains(QStringLiteral("avatar_url"))) {
        row->avatarUrl = optionalText(fields.value(QStringLiteral("avatar_url")));
        columns << QStringLiteral("avatar_url");
    }
    row->pendingSync = true;
    columns << QStringLiteral("pending_sync");
    co_await s_.local.localDb().update(*row, columns);
    co_await s_.local.markPendingSync(QStringLiteral("profiles"), userId);
}

QCoro::Task<void> AuthStore::updateProfile(QJsonObject patch)
{
    if (!state_.profile)
        co_return;
    const Profile current = *state_.profile;

    // The account e-mail first: when the server refuses it nothing else is written.
    const QJsonValue email = patch.value(QStringLiteral("email"));
    if (email.isString() && email.toString() != current.email) {
        QJsonObject attributes;
        attributes.insert(QStringLiteral("email"), email);
        co_await s_.client.auth().updateUser(attributes);
    }

    QJsonObject changes;
    const bool prefsGiven = patch.contains(QStringLiteral("notification_prefs"));
    if (prefsGiven) {
        if (!current.notificationPrefs)
            throw std::runtime_error("notification_prefs not loaded");
        const QJsonObject wanted = patch.value(QStringLiteral("notification_prefs")).toObject();
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            if (current.notificationPrefs->value(it.key()) != it.value())
                changes.insert(it.key(), it.value());
        }
    }
    QJsonObject rest = patch;
    rest.remove(QStringLiteral("notification_prefs"));
    // A new e-mail address takes effect only once confirmed from the mail sent to it; the
    // profile follows the account then (and the next pull brings it), so it is not written here.
    rest.remove(QStringLiteral("email"));
    for (auto it = rest.begin(); it != rest.end();) {
        if (it.value().isUndefined())
            it = rest.erase(it);
        else
            ++it;
    }

    if (!rest.isEmpty()) {
        backend::QueryBuilder query = s_.client.from(QStringLiteral("profiles"));
        query.update(rest).eq(QStringLiteral("id"), current.id);
        co_await query.execute();
    }

    std::optional<QJsonObject> prefs = current.notificationPrefs;
    if (!changes.isEmpty()) {
        QJsonObject args;
        args.insert(QStringLiteral("p_patch"), changes);
        const QJsonValue merged = co_await s_.client.rpc(QStringLiteral("merge_notification_prefs"), args);
        if (merged.isObject()) {
            prefs = merged.toObject();
        } else {
            QJsonObject laid = *current.notificationPrefs;
            for (auto it = changes.begin(); it != changes.end(); ++it)
                laid.insert(it.key(), it.value());
            prefs = laid;
        }
    }

    QJsonObject mirrored;
    for (const QString &key :
         { QStringLiteral("full_name"), QStringLiteral("email"), QStringLiteral("avatar_url") }) {
        if (rest.contains(key))
            mirrored.insert(key, rest.value(key));
    }
    if (!mirrored.isEmpty()) {
        try {
            co_await writeLocalProfileFields(current.id, mirrored);
        } catch (const std::exception &e) {
            log::warning(log::auth(),
                         QStringLiteral("mirroring the profile locally failed: %1").arg(log::describe(e)));
        }
    }

    // A sign-out meanwhile leaves nothing to update; a reload meanwhile is kept, with the patch
    // laid over it.
    if (!state_.profile || state_.profile->id != current.id)
        co_return;
    QJsonObject merged = state_.profile->toJson();
    for (auto it = rest.begin(); it != rest.end(); ++it)
        merged.insert(it.key(), it.value());
    Profile next = Profile::fromJson(merged);
    next.notificationPrefs = prefs;
    if (next != *state_.profile)
        setState([&](State &s) { s.profile = next; });
}

QCoro::Task<void> AuthStore::requestPasswordReset(QString email)
{
    try {
        co_await s_.client.auth().resetPasswordForEmail(email);
    } catch (const std::exception &e) {
        log::warning(log::auth(),
                     QStringLiteral("the password-reset request failed: %1").arg(log::describe(e)));
    }
}

QCoro::Task<PresenceResult> AuthStore::reportLastSeen(QString userId)
{
    // Concurrent reports for one user share one run.
    if (presenceRuns_.contains(userId)) {
        QFuture<PresenceResult> running = presenceRuns_.value(userId);
        co_return co_await running;
    }
    auto promise = std::make_shared<QPromise<PresenceResult>>();
    promise->start();
    presenceRuns_.insert(userId, promise->future());
    PresenceResult result = PresenceResult::Failed;
    try {
        result = co_await runPresenceReport(userId);
    } catch (const std::exception &e) {
        log::warning(log::auth(), QStringLiteral("presence report failed: %1").arg(log::describe(e)));
    }
    presenceRuns_.remove(userId);
    promise->addResult(result);
    promise->finish();
    co_return result;
}

QCoro::Task<PresenceResult> AuthStore::runPresenceReport(QString userId)
{
    const QString today = s_.clock.localDate().toString(Qt::ISODate);
    std::optional<QString> stored;
    try {
        stored = s_.storage.get(lastSeenKey(userId));
    } catch (...) {
        // An unreadable date counts as none.
    }
    if (stored == today)
        co_return PresenceResult::Skipped;
    if (!s_.connectivity.isOnline())
        co_return PresenceResult::Offline;
    try {
        co_await s_.client.rpc(QStringLiteral("touch_last_seen"));
    } catch (const std::exception &e) {
        log::warning(log::auth(), QStringLiteral("touch_last_seen failed: %1").arg(log::describe(e)));
        co_return PresenceResult::Failed;
    }
    try {
        s_.storage.set(lastSeenKey(userId), today);
    } catch (...) {
        // The report went through; a later one may repeat it, which the server tolerates.
    }
    co_return PresenceResult::Reported;
}

} // namespace menvo::stores
