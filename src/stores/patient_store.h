#pragma once

#include "stores/latest_load.h"
#include "stores/triage.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

namespace menvo::host {
class Clock;
}
namespace menvo::db {
class LocalDatabase;
}
namespace menvo::backend {
class SupabaseClient;
}

namespace menvo::stores {

// The patient's profile as the list shows it.
struct PatientProfile
{
    QString id;
    std::optional<QString> email;
    std::optional<QString> fullName;
    std::optional<QString> role;
    std::optional<QString> sex; // "male", "female"
    std::optional<QString> birthDate; // yyyy-mm-dd
    std::optional<QString> defaultAnthroFormula; // a formula key
    bool operator==(const PatientProfile &) const = default;
};

struct PatientTrends
{
    PatientTrend bodyFat; // adipose mass % when measured, else body fat %
    PatientTrend muscle; // muscle mass %
    PatientTrend sumSkinfolds; // the six ISAK skinfolds
    bool operator==(const PatientTrends &) const = default;
};

// One nutrition relationship of the signed-in nutritionist. The patient is addressed by
// clientId everywhere else (routes, measurements, logs); id is the relationship's own id.
struct PatientRow
{
    QString id;
    QString professionalId;
    QString clientId;
    QString serviceType = QStringLiteral("nutrition");
    QString status; // "pending", "active", "inactive"
    bool shareCrossData = false;
    std::optional<Goal> goal;
    std::optional<QDateTime> invitedAt;
    std::optional<QString> gymId; // set when a gym assigned the patient: not deletable here
    std::optional<PatientProfile> profile;
    std::optional<PatientTrends> trends; // nothing when the patient has no measurement
    bool operator==(const PatientRow &) const = default;
};

// The catalogue key of a link status's label: "status.active", "status.pending", else
// "status.inactive".
QString statusKey(const QString &status);
// The profile's trimmed full name, else "No name".
QString displayName(const PatientRow &row);
// The trimmed full name, else the e-mail, else "No name".
QString nameOrEmail(const PatientRow &row);
// Upper-cased first character of the name-or-email (before "No name"), else "?".
QString avatarLetter(const PatientRow &row);

// setPatientGoal with a value other than lose/maintain/gain/none. Thrown before anything is
// queued; the message is "invalid patient goal: <value>".
class InvalidGoalError : public std::invalid_argument
{
public:
    explicit InvalidGoalError(const QString &value);
};

// deletePatient of a patient a gym assigned. Nothing is queued or removed; the message is
// "GYM_MANAGED_PATIENT".
class GymManagedPatientError : public std::runtime_error
{
public:
    GymManagedPatientError();
};

// cancelInvitation of a relationship that is no longer pending: the patient accepted (or
// declined) in the meantime. The link is kept, locally and on the server; `status` is what it
// is now ("active", "inactive"), and the list has been reloaded to show it.
class InvitationNotPendingError : public std::runtime_error
{
public:
    InvitationNotPendingError(QString relationId, QString status);
    const QString &relationId() const { return relationId_; }
    const QString &status() const { return status_; }

private:
    QString relationId_;
    QString status_;
};

// cancelInvitation of a pending invitation the server will not remove (a gym manages the link).
// The invitation stays, locally and on the server.
class InvitationManagedElsewhereError : public std::runtime_error
{
public:
    explicit InvitationManagedElsewhereError(QString relationId);
    const QString &relationId() const { return relationId_; }

private:
    QString relationId_;
};

// The nutritionist's patient list and every patient-level write. Reads come from the local
// database; inviting and the cancel check talk to the backend; the other writes are queued
// backend calls with the local copy changed at once.
class PatientStore : public QObject
{
    Q_OBJECT
public:
    struct State
    {
        QList<PatientRow> patients;
        bool isLoading = false;
        std::optional<QString> error; // the user-facing text of the last failure
        bool loadFailed = false; // the last load of the list failed: `patients` is not the list
    };

    struct Services
    {
        db::LocalDatabase &local;
        backend::SupabaseClient &client;
        host::Clock &clock;
    };

    explicit PatientStore(Services services, QObject *parent = nullptr);

    const State &state() const { return state_; }
    // The row of a patient (first relationship with that client id), if listed.
    std::optional<PatientRow> patient(const QString &clientId) const;

    // Reloads the list from the local database with a fixed number of queries. Overlapping
    // loads: only the latest request's result is kept, whichever finishes last.
    QCoro::Task<void> loadPatients(QString professionalId);
    // The patient's profile from the local mirror, else from the server; nothing when neither
    // has it (a failed remote read counts as nothing).
    QCoro::Task<std::optional<PatientProfile>> loadPatientDetail(QString clientId);
    // invite_client online, then the relationship mirrored locally (a cancelled one revived),
    // the profile added when missing, and the list reloaded. Backend errors are thrown on; their
    // messages carry CLIENT_NOT_FOUND or CLIENT_ALREADY_INVITED.
    QCoro::Task<void> invitePatient(QString professionalId, QString email);
    // Removes a pending invitation. Online, the server row is deleted only while it is still
    // pending; offline, the local row becomes a tombstone the sync pushes later. A relationship
    // that is no longer pending (locally, or on the server when it can be asked) is kept and
    // InvitationNotPendingError is thrown.
    QCoro::Task<void> cancelInvitation(QString relationId);
    // Queued first (a failure there is thrown and nothing changes), then the local copy (a
    // failure is only logged), then the list in memory.
    QCoro::Task<void> setDefaultAnthroFormula(QString clientId, QString formula);
    QCoro::Task<void> setPatientDemographics(QString clientId, std::optional<QString> sex,
                                             std::optional<QString> birthDate);
    // One of the two with the other as the mirror holds it when this write's turn comes: writes
    // of one patient's demographics run one after the other, so two quick changes both stick.
    QCoro::Task<void> setPatientSex(QString clientId, std::optional<QString> sex);
    QCoro::Task<void> setPatientBirthDate(QString clientId, std::optional<QString> birthDate);
    // Throws InvalidGoalError first for anything but "lose", "maintain", "gain" or none.
    QCoro::Task<void> setPatientGoal(QString clientId, std::optional<QString> goal);
    // Throws GymManagedPatientError when the local database (or the list) says a gym manages the
    // patient. Otherwise queues delete_nutrition_patient, purges the patient's local data in one
    // transaction, and drops the patient from the list.
    QCoro::Task<void> deletePatient(QString clientId);

    // After a reminder was sent: the relationship's invited_at becomes the server's time (an ISO
    // text, as the backend answered it), in the local copy and in the list. Failures are thrown.
    QCoro::Task<void> markInvitationResent(QString relationId, QString invitedAt);

    // Sign-out: back to the initial state. Loads and writes in flight no longer write, to the
    // database or to the state: each checks, after every wait, that no reset came in between.
    void reset();

Q_SIGNALS:
    void changed();
    // A patient's demographics write finished (the next one waiting may go).
    void demographicsWritten();

private:
    void setState(const std::function<void(State &)> &change);
    // isLoading and error around an operation, as every store does.
    void beginOperation();
    void failOperation(const std::exception_ptr &error);
    void endOperation();
    QCoro::Task<QList<PatientRow>> readPatients(QString professionalId);
    QCoro::Task<void> cancelLocally(QString relationId);
    QCoro::Task<void> changeDemographics(QString clientId, std::optional<std::optional<QString>> sex,
                                         std::optional<std::optional<QString>> birthDate);

    // Whether a reset (a sign-out) came since the operation that took `epoch` began.
    bool isStale(quint64 epoch) const { return epoch != epoch_; }

    Services s_;
    State state_;
    LatestLoad loads_;
    quint64 epoch_ = 0;
    QSet<QString> demographicsBusy_; // patients with a demographics write under way
};

} // namespace menvo::stores
