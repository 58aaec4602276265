/*
 * Carries out the account actions of the settings screen, plus the notification switch table and
 * the website page addresses. Each AccountStore action first requires a signed-in profile, then
 * takes a Running guard, which sets one busy flag in state_ and records the current epoch_. After
 * every await, checkEpoch throws SignedOut if reset() or a sign-out happened meanwhile, so no
 * later write goes out for the old session. The guard clears its flag when the coroutine ends, but
 * only if the epoch is unchanged.
 */
#include "stores/account_store.h"

#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "host/clock.h"
#include "host/log.h"
#include "i18n/number_input.h"
#include "stores/auth_store.h"
#include "sync/sync_service.h"

#include <QRegularExpression>
#include <chrono>

namespace menvo::stores {

using namespace std::chrono_literals;

const QList<NotificationPref> &notificationPrefs()
{
    // A function-local static is built once on first call, and its order is the order the switches
    // are shown in.
    static const QList<NotificationPref> prefs {
        { QStringLiteral("email_marketing"), QStringLiteral("email"), false },
        { QStringLiteral("email_meal_reminders"), QStringLiteral("email"), true },
        { QStringLiteral("email_weekly_summary"), QStringLiteral("email"), true },
        { QStringLiteral("push_meal_reminders"), QStringLiteral("push"), true },
        { QStringLiteral("push_messages"), QStringLiteral("push"), true },
        { QStringLiteral("patient_accepted_invite"), QStringLiteral("patient"), true },
        { QStringLiteral("patient_logged_meal"), QStringLiteral("patient"), false },
        { QStringLiteral("patient_missed_meals"), QStringLiteral("patient"), true },
        { QStringLiteral("patient_water_goal"), QStringLiteral("patient"), true },
        { QStringLiteral("weekly_nutrition_report"), QStringLiteral("patient"), true },
    };
    return prefs;
}

bool effectivePref(const QJsonObject &stored, const QString &key)
{
    const QJsonValue value = stored.value(key);
    // Only a real JSON boolean counts: a stored string or number falls through to the key's
    // default. A key missing from the table yields true.
    if (value.isBool())
        return value.toBool();
    for (const NotificationPref &pref : notificationPrefs())
        if (pref.key == key)
            return pref.byDefault;
    return true;
}

std::optional<QUrl> legalPageUrl(const QUrl &base, const QString &language, const QString &page)
{
    // Trailing slashes are chopped, so a base with or without a final "/" gives the same address.
    QString root = base.toString(QUrl::FullyEncoded);
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    // Checked after the chop, so a base made only of slashes counts as not configured.
    if (!base.isValid() || root.isEmpty())
        return std::nullopt;
    QString code = language.trimmed().toLower();
    // Only the primary subtag counts: "it_IT" gives "it" and "/it", "pt-BR" gives "pt" and so
    // "/en", and "es" adds no segment.
    const qsizetype cut = code.indexOf(QRegularExpression(QStringLiteral("[-_.]")));
    if (cut >= 0)
        code.truncate(cut);
    QString segment;
    if (code == QLatin1String("it"))
        segment = QStringLiteral("/it");
    else if (code != QLatin1String("es"))
        segment = QStringLiteral("/en");
    // Strict parsing leaves an ill-formed result invalid rather than corrected, and it is returned
    // as is.
    return QUrl(root + segment + QLatin1Char('/') + page, QUrl::StrictMode);
}

// The kind carries the reason; what() is the same generic text for every kind.
AccountError::AccountError(Kind kind) : std::runtime_error("account action refused"), kind_(kind) { }

AccountStore::AccountStore(Services services, QObject *parent) : QObject(parent), s_(services) { }

void AccountStore::setFlag(bool State::*flag, bool value)
{
    // Emits changed only on a real change, so repeated sets of the same value stay silent.
    if (state_.*flag == value)
        return;
    state_.*flag = value;
    Q_EMIT changed();
}

void AccountStore::reset()
{
    // The epoch moves even when no flag is set, so a running task still fails its next checkEpoch,
    // and its Running destructor leaves the fresh state alone.
    ++epoch_;
    if (state_ != State {}) {
        state_ = {};
        Q_EMIT changed();
    }
}

QString AccountStore::requireProfileId() const
{
    const auto &auth = s_.auth.state();
    if (!auth.profile || auth.isSigningOut)
        throw AccountError(AccountError::Kind::SignedOut);
    return auth.profile->id;
}

void AccountStore::checkEpoch(quint64 epoch) const
{
    // Fails on any of three things: a reset since `epoch`, a sign-out under way, or no profile at
    // all.
    if (epoch != epoch_ || s_.auth.state().isSigningOut || !s_.auth.state().profile)
        throw AccountError(AccountError::Kind::SignedOut);
}

AccountStore::Running::Running(AccountStore &store, bool State::*flag)
    : store_(store), flag_(flag), epoch_(store.epoch_)
{
    // Throwing here, before the flag is set, means no destructor runs, so a refused call never
    // clears the running call's mark.
    if (store_.state_.*flag_)
        throw AccountError(AccountError::Kind::Busy);
    store_.setFlag(flag_, true);
}

AccountStore::Running::~Running()
{
    // After a reset, state_ was already cleared and may belong to a new session's operation, so
    // the flag is left untouched.
    if (epoch_ == store_.epoch_)
        store_.setFlag(flag_, false);
}

QCoro::Task<void> AccountStore::uploadAvatar(QByteArray bytes, QString contentType, QString extension)
{
    // The profile is checked before the guard, so a signed-out call never marks itself busy.
    const QString userId = requireProfileId();
    const Running running(*this, &State::uploading);
    const quint64 epoch = running.epoch();
    const QString path = userId + QStringLiteral("/avatar.") + extension;
    co_await s_.client.upload(kAvatarBucket, path, bytes, contentType, true);
    // The upload already happened, but the profile is only patched if the session is still the one
    // that started it.
    checkEpoch(epoch);
    QUrl address = s_.client.publicUrl(kAvatarBucket, path);
    // The path is the same on every upload; the millisecond query makes each new address differ
    // from the last.
    address.setQuery(QStringLiteral("v=%1").arg(s_.clock.now().toMSecsSinceEpoch()));
    QJsonObject patch;
    patch.insert(QStringLiteral("avatar_url"), address.toString(QUrl::FullyEncoded));
    co_await s_.auth.updateProfile(patch);
}

QCoro::Task<void> AccountStore::removeAvatar()
{
    const QString userId = requireProfileId();
    // Shares the uploading flag with uploadAvatar, so a removal and an upload can never run at the
    // same time.
    const Running running(*this, &State::uploading);
    const quint64 epoch = running.epoch();
    QStringList paths;
    // All three extensions are removed, since which one was stored is not tracked here.
    for (const char *extension : { "png", "jpg", "webp" })
        paths.append(userId + QStringLiteral("/avatar.") + QLatin1String(extension));
    co_await s_.client.removeObjects(kAvatarBucket, paths);
    checkEpoch(epoch);
    QJsonObject patch;
    patch.insert(QStringLiteral("avatar_url"), QJsonValue::Null);
    co_await s_.auth.updateProfile(patch);
}

QCoro::Task<QByteArray> AccountStore::fetchAvatar(QString address, qint64 maxBytes)
{
    const QUrl url(address, QUrl::StrictMode);
    co_return co_await s_.client.fetchPublicObject(url, kAvatarBucket, maxBytes);
}

QCoro::Task<ProfileSaveResult> AccountStore::saveProfile(ProfileEdit edit)
{
    // Checked up front because the guard is only taken after the diff, so an unchanged form
    // returns without ever setting the flag.
    if (state_.savingProfile)
        throw AccountError(AccountError::Kind::Busy);
    requireProfileId();
    // Copied before any await, so the comparison below uses one snapshot of the profile.
    const Profile profile = *s_.auth.state().profile;
    const QString email = edit.email.trimmed();
    if (!i18n::isValidEmail(email))
        throw AccountError(AccountError::Kind::InvalidEmail);

    QJsonObject patch;
    const QString name = edit.fullName.trimmed();
    if (name != profile.fullName.value_or(QString()).trimmed())
        patch.insert(QStringLiteral("full_name"), name.isEmpty() ? QJsonValue() : QJsonValue(name));
    const QString phone = edit.phone.trimmed();
    if (phone != profile.phone.value_or(QString()).trimmed())
        patch.insert(QStringLiteral("phone"), phone.isEmpty() ? QJsonValue() : QJsonValue(phone));
    const bool emailChanged = email.compare(profile.email, Qt::CaseInsensitive) != 0;
    if (emailChanged)
        patch.insert(QStringLiteral("email"), email);
    if (patch.isEmpty())
        co_return ProfileSaveResult::Unchanged;

    const Running running(*this, &State::savingProfile);
    const quint64 epoch = running.epoch();
    co_await s_.auth.updateProfile(patch);
    checkEpoch(epoch);
    co_return emailChanged ? ProfileSaveResult::ConfirmationSent : ProfileSaveResult::Saved;
}

QCoro::Task<void> AccountStore::setNotificationPref(QString key, bool value)
{
    requireProfileId();
    // A profile without a stored object is treated like a signed-out one. Otherwise the whole
    // object, other keys included, is sent back with this key set.
    const auto &stored = s_.auth.state().profile->notificationPrefs;
    if (!stored)
        throw AccountError(AccountError::Kind::SignedOut);
    QJsonObject next = *stored;
    next.insert(key, value);
    QJsonObject patch;
    patch.insert(QStringLiteral("notification_prefs"), next);
    co_await s_.auth.updateProfile(patch);
}

QCoro::Task<void> AccountStore::changePassword(QString current, QString next, QString confirmation)
{
    // Length is counted in QString UTF-16 units. Both form checks come before the session check,
    // so they are reported first.
    if (next.size() < kMinPasswordLength)
        throw AccountError(AccountError::Kind::PasswordTooShort);
    if (next != confirmation)
        throw AccountError(AccountError::Kind::PasswordMismatch);
    requireProfileId();
    const Running running(*this, &State::changingPassword);
    const quint64 epoch = running.epoch();

    // The current password is always checked: an account whose user or e-mail cannot be read is
    // refused rather than changed unchecked.
    std::optional<backend::User> user;
    try {
        user = co_await s_.client.auth().getUser(15s);
    } catch (const std::exception &e) {
        log::warning(
            log::settings(),
            QStringLiteral("reading the user before a password change failed: %1").arg(log::describe(e)));
        throw AccountError(AccountError::Kind::PasswordNotVerified);
    }
    // Without an id and e-mail, the current password cannot be checked, so the change is refused.
    if (!user || user->email.isEmpty() || user->id.isEmpty())
        throw AccountError(AccountError::Kind::PasswordNotVerified);
    checkEpoch(epoch);
    try {
        // Any failure, wrong password or transport alike, is logged and reported as
        // PasswordNotVerified.
        co_await s_.client.auth().verifyPassword(user->email, current, user->id);
    } catch (const std::exception &e) {
        log::info(log::settings(),
                  QStringLiteral("the current password was not accepted: %1").arg(log::describe(e)));
        throw AccountError(AccountError::Kind::PasswordNotVerified);
    }
    checkEpoch(epoch);
    QJsonObject attributes;
    attributes.insert(QStringLiteral("password"), next);
    co_await s_.client.auth().updateUser(attributes);
}

QCoro::Task<qint64> AccountStore::countUnsentChanges()
{
    co_return co_await s_.local.countUnpushedRows();
}

QCoro::Task<void> AccountStore::deleteAccount()
{
    const QString userId = requireProfileId();
    const Running running(*this, &State::deleting);
    const quint64 epoch = running.epoch();

    // No cycle may push or pull while the account goes away (a push could even recreate rows).
    co_await s_.sync.stop();
    // The failure is kept and rethrown later because co_await is not allowed inside a catch
    // handler, and the sync restart must be awaited first.
    std::exception_ptr failure;
    bool ownsGym = false;
    try {
        co_await s_.client.rpc(QStringLiteral("delete_account"));
    } catch (const backend::BackendError &e) {
        // The gym-owner case is recognised either by the SQL foreign-key code 23503 or by the
        // server's message wording.
        ownsGym = e.code() == QLatin1String("23503")
            || e.message().contains(QLatin1String("transfer or close"), Qt::CaseInsensitive);
        log::warning(log::settings(),
                     QStringLiteral("deleting the account failed: %1").arg(log::describe(e)));
        failure = std::current_exception();
    } catch (const std::exception &e) {
        log::warning(log::settings(),
                     QStringLiteral("deleting the account failed: %1").arg(log::describe(e)));
        failure = std::current_exception();
    }
    if (failure) {
        // The account stays: so does its sync, unless the session ended meanwhile.
        if (epoch == epoch_ && !s_.auth.state().isSigningOut && s_.auth.state().profile)
            co_await s_.sync.initialize();
        if (ownsGym)
            throw AccountError(AccountError::Kind::OwnsGym);
        std::rethrow_exception(failure);
    }
    log::info(log::settings(), QStringLiteral("the account was deleted; signing out"));
    // The account is gone whatever happened to the session meanwhile (the server may have ended it
    // first): its sign-out and wipe run, or are waited for, unless another account has signed in
    // on this device since.
    const auto &now = s_.auth.state().profile;
    // Signs out when no profile remains or it is still the deleted user. A different account
    // signed in since is left alone.
    if (!now || now->id == userId)
        co_await s_.auth.signOut();
}

} // namespace menvo::stores
