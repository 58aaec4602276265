#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

namespace menvo::backend {
class SupabaseClient;
}
namespace menvo::db {
class LocalDatabase;
}
namespace menvo::host {
class Clock;
}
namespace menvo::sync {
class SyncService;
}

namespace menvo::stores {

class AuthStore;

// One notification switch of the settings: its profile key, its group and its default.
struct NotificationPref
{
    QString key;
    QString group; // "email", "push" or "patient"
    bool byDefault = true;
};

// The switches in the order they are shown.
const QList<NotificationPref> &notificationPrefs();
// What a switch shows: the stored value when there is a boolean one, else the key's default, else
// true.
bool effectivePref(const QJsonObject &stored, const QString &key);

// The address of a page of the product website ("privacy", "terms"): the base without a trailing
// "/", the language segment ("" for Spanish, "/en" or "/it", "/en" for anything else), "/" and the
// page. Nothing when no website is configured.
std::optional<QUrl> legalPageUrl(const QUrl &base, const QString &language, const QString &page);

// What the settings refuse before (or instead of) a backend call.
class AccountError : public std::runtime_error
{
public:
    enum class Kind
    {
        InvalidEmail, // the new e-mail does not pass the e-mail rule
        PasswordTooShort,
        PasswordMismatch,
        PasswordNotVerified, // the current password is wrong, or could not be checked
        OwnsGym, // the account owns a gym: it must be transferred or closed first
        Busy, // the same action is already running
        SignedOut // the session ended while the action ran: nothing more was written
    };
    explicit AccountError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The profile form as typed.
struct ProfileEdit
{
    QString fullName;
    QString email;
    QString phone;
};

enum class ProfileSaveResult
{
    Unchanged, // nothing differed from the profile: nothing was sent
    Saved,
    ConfirmationSent // the e-mail changed: it takes effect once confirmed from the mail
};

// The signed-in nutritionist's account as the settings change it: the avatar in the backend's
// storage, the profile fields, the password and the account's deletion. Everything here needs the
// network. Work still running when the session ends (sign-out, or another account signing in)
// writes nothing afterwards.
class AccountStore : public QObject
{
    Q_OBJECT
public:
    static inline const QString kAvatarBucket = QStringLiteral("avatars");
    static constexpr int kMinPasswordLength = 8;

    struct State
    {
        bool uploading = false; // avatar upload or removal
        bool savingProfile = false;
        bool changingPassword = false;
        bool deleting = false;
        bool operator==(const State &) const = default;
    };

    struct Services
    {
        backend::SupabaseClient &client;
        AuthStore &auth;
        sync::SyncService &sync;
        db::LocalDatabase &local;
        host::Clock &clock;
    };

    explicit AccountStore(Services services, QObject *parent = nullptr);

    const State &state() const { return state_; }

    // Stores `bytes` (already checked) as "<profile id>/avatar.<extension>" in the avatars bucket,
    // replacing what is there, and puts its public address with "?v=<epoch ms>" on the profile.
    QCoro::Task<void> uploadAvatar(QByteArray bytes, QString contentType, QString extension);
    // Removes the three possible avatar objects, then clears the profile's address.
    QCoro::Task<void> removeAvatar();
    // The bytes of an avatar address, fetched only from the backend's own storage and at most
    // `maxBytes` long; anything else is refused without a request.
    QCoro::Task<QByteArray> fetchAvatar(QString address, qint64 maxBytes);

    // Sends the fields that differ from the profile (the e-mail checked by the e-mail rule first).
    QCoro::Task<ProfileSaveResult> saveProfile(ProfileEdit edit);
    // Sets one notification switch: the shown object with `key` set to `value`.
    QCoro::Task<void> setNotificationPref(QString key, bool value);

    // Checks the lengths and the confirmation, then the current password against the account
    // (never through the sign-in path, so the session is untouched), then sets the new one.
    QCoro::Task<void> changePassword(QString current, QString next, QString confirmation);

    // Changes made on this device that have not reached the account (-1 when they cannot be
    // counted): deleting the account loses them.
    QCoro::Task<qint64> countUnsentChanges();
    // Stops the sync engine, deletes the account on the server, then signs out (which wipes this
    // device's copy), even when the session ended while the call ran. A refusal starts the engine
    // again and is thrown (AccountError::OwnsGym for a gym owner). A second call while one runs
    // is refused with AccountError::Busy.
    QCoro::Task<void> deleteAccount();

    // Sign-out: what is still running writes nothing more.
    void reset();

Q_SIGNALS:
    void changed();

private:
    // One running operation: the session it belongs to and its busy mark, which goes when the
    // operation ends (unless reset() took it with the session).
    class Running
    {
    public:
        Running(AccountStore &store, bool State::*flag);
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;
        ~Running();
        quint64 epoch() const { return epoch_; }

    private:
        AccountStore &store_;
        bool State::*flag_;
        quint64 epoch_;
    };

    void setFlag(bool State::*flag, bool value);
    Running *begin(bool State::*flag);
    // The signed-in profile's id, or AccountError::SignedOut.
    QString requireProfileId() const;
    // Throws AccountError::SignedOut when the session changed since `epoch`.
    void checkEpoch(quint64 epoch) const;

    Services s_;
    State state_;
    quint64 epoch_ = 0;
};

} // namespace menvo::stores
