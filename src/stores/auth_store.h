#pragma once

#include "backend/connectivity.h"
#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "host/clock.h"
#include "host/key_value_store.h"
#include "stores/plan_draft.h"
#include "sync/sync_service.h"

#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace menvo::stores {

// The signed-in user's profile as the interface holds it. Every field but `phone` and
// `notificationPrefs` comes from the local mirror; those two exist only on the server.
struct Profile
{
    QString id;
    QString email;
    std::optional<QString> fullName;
    QString role; // "trainer", "client" or "nutritionist"
    std::optional<QString> avatarUrl;
    QString language = QStringLiteral("en");
    std::optional<QString> phone;
    std::optional<QJsonObject> notificationPrefs; // nothing when it could not be loaded
    QString createdAt; // ISO 8601
    std::optional<QString> updatedAt;

    // The backend's snake_case form, and back (unknown keys ignored).
    QJsonObject toJson() const;
    static Profile fromJson(const QJsonObject &row);
    bool operator==(const Profile &) const = default;
};

// The presence report's answers.
enum class PresenceResult
{
    Skipped,
    Offline,
    Failed,
    Reported
};
QString presenceResultName(PresenceResult result); // "skipped", "offline", "failed", "reported"

// The session and the signed-in user's profile: start-up restore, password sign-in, sign-up,
// sign-out with the local wipe, the profile update path and the daily presence report. Browser
// sign-in lives in BrowserSignIn and ends in the client's SignedIn event, which this store takes.
class AuthStore : public QObject
{
    Q_OBJECT
public:
    struct State
    {
        std::optional<Profile> profile;
        bool isAuthenticated = false;
        bool isLoading = true;
        // A sign-out is wiping this device's copy of the account: still signed in, nothing to use.
        bool isSigningOut = false;
        std::optional<QString> error;
    };

    struct Services
    {
        backend::SupabaseClient &client;
        db::LocalDatabase &local;
        sync::SyncService &sync;
        host::KeyValueStore &storage;
        host::Clock &clock;
        backend::Connectivity &connectivity;
    };

    // The longest the server's half of a sign-out may take; the device's half never waits for it.
    static constexpr std::chrono::milliseconds kServerSignOutTimeout { 5000 };

    static inline const QString kDraftPrefix = kPlanDraftPrefix;
    static QString lastSeenKey(const QString &userId); // "zorvane:last_seen_reported:<id>"

    explicit AuthStore(Services services, QObject *parent = nullptr);

    const State &state() const { return state_; }

    // Sign-out steps other stores attach (the application object registers them once, in a
    // fixed order). `beforeWipe` steps run after the engine is fenced and before the local wipe
    // (listeners and anything that could write rows of the old account); `resets` run after it.
    void addBeforeWipeStep(std::function<QCoro::Task<void>()> step)
    {
        beforeWipe_.push_back(std::move(step));
    }
    void addReset(std::function<void()> reset) { resets_.push_back(std::move(reset)); }

    QCoro::Task<void> initialize();
    // Start-up again after the local database failed to open: the failure is forgotten first.
    QCoro::Task<void> retryLocalDatabase();
    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> signUp(QString email, QString password, QString role, QString fullName);
    // Fences the engine and the listeners, wipes the local data, drafts and stores, and only then
    // ends the session (first on this device, then on the server, bounded). A second call while
    // one runs waits for it.
    QCoro::Task<void> signOut();
    // Finished when no sign-out is running; quitting waits for it so no account data stays behind.
    QFuture<void> pendingSignOut() const;
    QCoro::Task<void> loadProfile(QString userId);
    QCoro::Task<void> updateProfile(QJsonObject patch);
    // Asks for the password-reset e-mail. Failures are only logged: the screen answers the same
    // whether or not an account exists.
    QCoro::Task<void> requestPasswordReset(QString email);

    // Opens the local database, wipes it first when it holds another account's data, records
    // the owner and starts the engine. Idempotent. Throws LocalDatabaseUnavailable when the
    // database cannot be initialised: the app must not run signed in without it.
    QCoro::Task<void> startLocalServices(QString userId);
    // Never throws: the local mirror, then the server's phone and preferences laid over it.
    QCoro::Task<std::optional<Profile>> fetchProfile(QString userId);
    // Its two halves: the mirror's row; then the server's fields laid over it (the server's row
    // alone without a local one). Neither throws.
    QCoro::Task<std::optional<Profile>> readLocalProfile(QString userId);
    QCoro::Task<std::optional<Profile>> withServerFields(QString userId, std::optional<Profile> local);
    QCoro::Task<PresenceResult> reportLastSeen(QString userId);

Q_SIGNALS:
    void changed();
    // The local database could not be initialised: the app cannot run signed in.
    void localDatabaseFailed();

private:
    void onAuthEvent(backend::AuthEvent event, const backend::Session *session);
    QCoro::Task<void> takeSignedIn(QString userId);
    QCoro::Task<void> startLocalServicesOnce(QString userId);
    QCoro::Task<void> runSignOut();
    // Counts sign-ins: a sign-out step that resumes after a wait runs only while no new session
    // has begun since the sign-out started.
    quint64 generation_ = 0;
    std::optional<QFuture<void>> signingOut_;
    QCoro::Task<PresenceResult> runPresenceReport(QString userId);
    QCoro::Task<void> writeLocalProfileFields(QString userId, QJsonObject fields);
    void setState(const std::function<void(State &)> &change);

    Services s_;
    State state_;
    QMetaObject::Connection authListener_;
    std::vector<std::function<QCoro::Task<void>()>> beforeWipe_;
    std::vector<std::function<void()>> resets_;
    QHash<QString, QFuture<PresenceResult>> presenceRuns_;
    std::optional<QFuture<void>> starting_;
};

// The local database did not initialise.
class LocalDatabaseUnavailable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace menvo::stores
