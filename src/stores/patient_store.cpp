/*
 * Keeps the professional's patient list in memory and carries out patient actions against the
 * local database, the backend and the queued RPCs. Every state change goes through setState, which
 * emits changed(); operations bracket themselves with beginOperation and endOperation or
 * failOperation, so isLoading and error follow the latest action. Async operations capture epoch_
 * at entry and stop writing or showing anything once reset() has bumped it, and loadPatients also
 * uses loads_ so only the newest load updates the list. Goal, formula and demographic edits queue
 * their RPC first and update the local mirror second, logging mirror failures instead of throwing
 * them.
 */
#include "stores/patient_store.h"

#include "anthropometry/indices.h"
#include "backend/backend_error.h"
#include "backend/link_deletion.h"
#include "backend/query_builder.h"
#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "host/clock.h"
#include "host/log.h"
#include "i18n/translator.h"
#include "stores/user_errors.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <qcoro/qcorosignal.h>

namespace menvo::stores {

namespace {

// The newest (and previous) measurement's values that the trends read.
struct TrendSample
{
    std::optional<double> bodyFat;
    std::optional<double> muscle;
    std::optional<double> sumSkinfolds;
};

// Body fat prefers adiposeMassPct and falls back to bodyFatPct; the skinfold sum comes from
// sumSixSkinfolds over the six folds copied here.
TrendSample sampleOf(const db::Anthropometry &m)
{
    TrendSample s;
    s.bodyFat = m.adiposeMassPct ? m.adiposeMassPct : m.bodyFatPct;
    s.muscle = m.muscleMassPct;
    anthropometry::StoredSessionValues skinfolds;
    skinfolds.tricepsMm = m.tricepsMm;
    skinfolds.subscapularMm = m.subscapularMm;
    skinfolds.supraespinalMm = m.supraespinalMm;
    skinfolds.abdominalMm = m.abdominalMm;
    skinfolds.thighMm = m.thighMm;
    skinfolds.calfMm = m.calfMm;
    s.sumSkinfolds = anthropometry::sumSixSkinfolds(skinfolds);
    return s;
}

// Without a previous sample every trend gets no previous value; prev reads a field through a
// member pointer so the three trends share one accessor.
PatientTrends trendsOf(const TrendSample &newest, const std::optional<TrendSample> &previous)
{
    const auto prev = [&](std::optional<double> TrendSample::*field) {
        return previous ? (*previous).*field : std::nullopt;
    };
    return { makeTrend(Metric::BodyFat, newest.bodyFat, prev(&TrendSample::bodyFat)),
             makeTrend(Metric::Muscle, newest.muscle, prev(&TrendSample::muscle)),
             makeTrend(Metric::SumSkinfolds, newest.sumSkinfolds, prev(&TrendSample::sumSkinfolds)) };
}

PatientProfile profileOf(const db::Profiles &p)
{
    // A profile without an id gets an empty id, which then matches rows whose client id is also
    // empty.
    return PatientProfile { p.id.value_or(QString()), p.email, p.fullName, p.role, p.sex, p.birthDate,
                            p.defaultAnthroFormula };
}

// Joins each link to its profile and to its patient's two recent samples by client id. The first
// sample of a client goes to newest; every later sample of that client is inserted into previous,
// replacing what was there.
QList<PatientRow> patientRows(const db::PatientLinksRead &read)
{
    QHash<QString, PatientProfile> profileById;
    for (const db::Profiles &p : read.profiles)
        profileById.insert(p.id.value_or(QString()), profileOf(p));
    // Newest first within a patient: the first sample seen is the newest, the second the previous.
    QHash<QString, TrendSample> newest;
    QHash<QString, TrendSample> previous;
    for (const db::Anthropometry &m : read.recentMeasurements) {
        const QString clientId = m.clientId.value_or(QString());
        (newest.contains(clientId) ? previous : newest).insert(clientId, sampleOf(m));
    }

    QList<PatientRow> out;
    out.reserve(read.links.size());
    for (const db::ProfessionalClients &link : read.links) {
        PatientRow row;
        row.id = link.id.value_or(QString());
        row.professionalId = link.professionalId.value_or(QString());
        row.clientId = link.clientId.value_or(QString());
        row.serviceType = link.serviceType.value_or(QString());
        row.status = link.status.value_or(QString());
        row.shareCrossData = link.shareCrossData.value_or(false);
        // The conditional yields an optional Goal, and a goal string that goalFromString does not
        // accept becomes no goal here rather than an error.
        row.goal = link.goal ? goalFromString(*link.goal) : std::nullopt;
        row.invitedAt = link.invitedAt;
        row.gymId = link.gymId;
        if (const auto p = profileById.constFind(row.clientId); p != profileById.cend())
            row.profile = *p;
        // A patient with no measurement gets no trends at all; with only one, the trends have no
        // previous value.
        if (const auto n = newest.constFind(row.clientId); n != newest.cend()) {
            const auto prev = previous.constFind(row.clientId);
            row.trends =
                trendsOf(*n, prev == previous.cend() ? std::nullopt : std::optional<TrendSample>(*prev));
        }
        out.append(std::move(row));
    }
    return out;
}

QString trimmedName(const PatientRow &row)
{
    // No profile, no name, or a name of only whitespace gives an empty string.
    return row.profile && row.profile->fullName ? row.profile->fullName->trimmed() : QString();
}

QString noName()
{
    return i18n::tr(QStringLiteral("settings.noName"));
}

} // namespace

// Any status other than active or pending, including an empty one, maps to the inactive key.
QString statusKey(const QString &status)
{
    if (status == QLatin1String("active"))
        return QStringLiteral("status.active");
    if (status == QLatin1String("pending"))
        return QStringLiteral("status.pending");
    return QStringLiteral("status.inactive");
}

QString displayName(const PatientRow &row)
{
    const QString name = trimmedName(row);
    return name.isEmpty() ? noName() : name;
}

namespace {

// Trimmed full name, else trimmed email, else empty; each caller picks its own fallback.
QString nameOrEmailRaw(const PatientRow &row)
{
    const QString name = trimmedName(row);
    if (!name.isEmpty())
        return name;
    return row.profile && row.profile->email ? row.profile->email->trimmed() : QString();
}

} // namespace

QString nameOrEmail(const PatientRow &row)
{
    const QString text = nameOrEmailRaw(row);
    return text.isEmpty() ? noName() : text;
}

QString avatarLetter(const PatientRow &row)
{
    const QString text = nameOrEmailRaw(row);
    // Example: no name and an email of "  ana@host " gives "A"; neither name nor email gives "?".
    return text.isEmpty() ? QStringLiteral("?") : text.left(1).toUpper();
}

InvalidGoalError::InvalidGoalError(const QString &value)
    : std::invalid_argument((QStringLiteral("invalid patient goal: ") + value).toStdString())
{ }

GymManagedPatientError::GymManagedPatientError() : std::runtime_error("GYM_MANAGED_PATIENT") { }

InvitationManagedElsewhereError::InvitationManagedElsewhereError(QString relationId)
    : std::runtime_error("INVITATION_MANAGED_ELSEWHERE"), relationId_(std::move(relationId))
{ }

InvitationNotPendingError::InvitationNotPendingError(QString relationId, QString status)
    : std::runtime_error("INVITATION_NOT_PENDING"), relationId_(std::move(relationId)),
      status_(std::move(status))
{ }

PatientStore::PatientStore(Services services, QObject *parent) : QObject(parent), s_(services) { }

// Every call emits changed(), even when change leaves the state as it was.
void PatientStore::setState(const std::function<void(State &)> &change)
{
    change(state_);
    Q_EMIT changed();
}

void PatientStore::beginOperation()
{
    setState([](State &s) {
        s.isLoading = true;
        s.error.reset();
    });
}

// The message is worked out before setState so the lambda only copies it; loading ends with the
// error set.
void PatientStore::failOperation(const std::exception_ptr &error)
{
    const QString message = userMessage(error);
    setState([&](State &s) {
        s.error = message;
        s.isLoading = false;
    });
}

void PatientStore::endOperation()
{
    setState([](State &s) { s.isLoading = false; });
}

std::optional<PatientRow> PatientStore::patient(const QString &clientId) const
{
    for (const PatientRow &row : state_.patients) {
        if (row.clientId == clientId)
            return row;
    }
    return std::nullopt;
}

QCoro::Task<QList<PatientRow>> PatientStore::readPatients(QString professionalId)
{
    const db::PatientLinksRead read = co_await s_.local.readPatientLinks(professionalId);
    co_return patientRows(read);
}

QCoro::Task<void> PatientStore::loadPatients(QString professionalId)
{
    // Each load takes a ticket; only the newest ticket may write the list, so an older load that
    // finishes late is ignored.
    const LatestLoad::Ticket serial = loads_.begin();
    beginOperation();
    QList<PatientRow> rows;
    try {
        QCoro::Task<QList<PatientRow>> reading = readPatients(professionalId);
        rows = co_await std::move(reading);
    } catch (...) {
        // A newer load (or a reset) owns the state now; this one only reports to its caller.
        if (loads_.isCurrent(serial)) {
            failOperation(std::current_exception());
            // loadFailed tells the page that the list may be out of date; the patients already
            // shown are kept.
            setState([](State &s) { s.loadFailed = true; });
        }
        // Rethrown even for a load that has been superseded, so its caller still hears the
        // failure.
        throw;
    }
    // A superseded load also leaves isLoading to the newer one.
    if (!loads_.isCurrent(serial))
        co_return;
    setState([&](State &s) {
        s.patients = std::move(rows);
        s.isLoading = false;
        s.loadFailed = false;
    });
}

// Tries the local mirror first and falls back to a profiles query on the backend; each failure is
// logged and the next source tried, and the result is nothing when neither gives a row. Remote
// fields that are not strings become nothing, and a missing id becomes an empty string.
QCoro::Task<std::optional<PatientProfile>> PatientStore::loadPatientDetail(QString clientId)
{
    try {
        const std::optional<db::Profiles> local = co_await s_.local.readProfile(clientId);
        if (local)
            co_return profileOf(*local);
    } catch (const std::exception &e) {
        log::error(log::patientStore(), QStringLiteral("local profile read failed:"), e);
    }
    try {
        backend::QueryBuilder query(s_.client, QStringLiteral("profiles"));
        query.select(QStringLiteral("id, email, full_name, role, sex, birth_date, default_anthro_formula"))
            .eq(QStringLiteral("id"), clientId);
        const std::optional<QJsonObject> row = co_await query.maybeSingle();
        if (!row)
            co_return std::nullopt;
        const auto text = [&](const char *key) {
            const QJsonValue v = row->value(QLatin1String(key));
            return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
        };
        co_return PatientProfile { row->value(QLatin1String("id")).toString(),
                                   text("email"),
                                   text("full_name"),
                                   text("role"),
                                   text("sex"),
                                   text("birth_date"),
                                   text("default_anthro_formula") };
    } catch (const std::exception &e) {
        log::error(log::patientStore(), QStringLiteral("remote profile read failed:"), e);
    }
    co_return std::nullopt;
}

namespace {

// invite_client answers a set of rows; PostgREST may hand back one object for a single row.
std::optional<QJsonObject> firstInviteRow(const QJsonValue &result)
{
    if (result.isObject())
        return result.toObject();
    const QJsonArray rows = result.toArray();
    if (rows.isEmpty() || !rows.first().isObject())
        return std::nullopt;
    return rows.first().toObject();
}

} // namespace

QCoro::Task<void> PatientStore::invitePatient(QString professionalId, QString email)
{
    // Taken before the first await; isStale compares it with epoch_ after each one.
    const quint64 epoch = epoch_;
    beginOperation();
    try {
        // The email is trimmed and lower-cased before the call.
        const QJsonObject args { { QStringLiteral("p_client_email"), email.trimmed().toLower() } };
        QCoro::Task<QJsonValue> call = s_.client.rpc(QStringLiteral("invite_client"), args);
        const QJsonValue result = co_await std::move(call);
        const std::optional<QJsonObject> first = firstInviteRow(result);
        // An empty array or a non-object first element is treated as a failure and reported
        // through failOperation.
        if (!first)
            throw std::runtime_error("invite_client returned no row");
        const QString relationId = first->value(QLatin1String("relation_id")).toString();
        const QString clientId = first->value(QLatin1String("client_id")).toString();
        const QJsonValue clientEmail = first->value(QLatin1String("client_email"));
        // Signed out meanwhile: the invitation exists on the server, the next account's mirror
        // must not get it.
        if (isStale(epoch))
            co_return;
        // The server has the invitation now: whatever fails below is reported as success (a retry
        // would only hear "already invited"), and the row arrives with the next reload or pull.
        try {
            db::InvitationMirror mirror { relationId, professionalId, clientId,
                                          clientEmail.isString()
                                              ? std::optional<QString>(clientEmail.toString())
                                              : std::nullopt,
                                          s_.clock.now() };
            co_await s_.local.mirrorInvitation(std::move(mirror));
        } catch (const std::exception &e) {
            log::error(log::patientStore(), QStringLiteral("mirroring the new invitation failed:"), e);
        }
        if (isStale(epoch))
            co_return;
        try {
            // The reload takes its own load ticket and its own beginOperation; its failure is only
            // logged, and its success clears isLoading before the endOperation below.
            QCoro::Task<void> reload = loadPatients(professionalId);
            co_await std::move(reload);
        } catch (const std::exception &e) {
            log::warning(log::patientStore(),
                         QStringLiteral("reloading after the invitation failed: %1").arg(log::describe(e)));
        }
    } catch (...) {
        if (!isStale(epoch))
            failOperation(std::current_exception());
        throw;
    }
    if (!isStale(epoch))
        endOperation();
}

QCoro::Task<void> PatientStore::markInvitationResent(QString relationId, QString invitedAt)
{
    // An invitedAt that does not parse throws before anything is written, and no operation state
    // is touched.
    const QDateTime at = QDateTime::fromString(invitedAt, Qt::ISODateWithMs);
    if (!at.isValid())
        throw std::invalid_argument("the reminder's time is not a timestamp");
    const quint64 epoch = epoch_;
    co_await s_.local.setInvitedAt(relationId, at);
    if (isStale(epoch))
        co_return;
    // Every row with this relation id gets the new time; with no such row the list stays the same
    // but changed() is still emitted.
    setState([&](State &state) {
        for (PatientRow &row : state.patients)
            if (row.id == relationId)
                row.invitedAt = at;
    });
}

// Tombstones the invitation locally; a returned status other than pending means it was answered,
// while no status passes without error.
QCoro::Task<void> PatientStore::cancelLocally(QString relationId)
{
    const std::optional<QString> status = co_await s_.local.tombstonePendingInvitation(relationId);
    if (status && *status != QLatin1String("pending"))
        throw InvitationNotPendingError(relationId, *status);
}

QCoro::Task<void> PatientStore::cancelInvitation(QString relationId)
{
    const quint64 epoch = epoch_;
    beginOperation();
    try {
        const std::optional<db::ProfessionalClients> local = co_await s_.local.readLink(relationId);
        if (isStale(epoch))
            co_return;
        const QString localStatus = local ? local->status.value_or(QString()) : QString();
        // A link unknown locally still goes to the server; only a known link that is not pending
        // fails here.
        if (local && localStatus != QLatin1String("pending"))
            throw InvitationNotPendingError(relationId, localStatus);
        const QString professionalId = local ? local->professionalId.value_or(QString()) : QString();

        // Online, the server decides: its row goes only while it is still pending. Without a
        // connection the local tombstone waits for the push.
        std::optional<backend::LinkDeletion> deletion;
        try {
            // Only network failures fall through to the offline path; any other backend error is
            // rethrown and reported.
            deletion = co_await backend::deletePendingLink(s_.client, relationId);
        } catch (const backend::BackendError &e) {
            if (!e.isNetworkFailure())
                throw;
        }
        // Signed out meanwhile: nothing of the old account is written or shown any more.
        if (isStale(epoch))
            co_return;
        // deletion stays empty only after a network failure.
        if (!deletion) {
            co_await cancelLocally(relationId);
            setState([&](State &s) {
                s.patients.removeIf([&](const PatientRow &row) { return row.id == relationId; });
                // isLoading is cleared here because this path returns before endOperation.
                s.isLoading = false;
            });
            co_return;
        }

        using Outcome = backend::LinkDeletion::Outcome;
        if (deletion->outcome == Outcome::Answered) {
            // Accepted (or declined) meanwhile: keep the link and show it as it now is.
            const QString remoteStatus = deletion->link->value(QLatin1String("status")).toString();
            // A non-string accepted_at gives no time; a string is parsed and passed on as the
            // parse leaves it.
            const QJsonValue acceptedAt = deletion->link->value(QLatin1String("accepted_at"));
            const std::optional<QDateTime> accepted = acceptedAt.isString()
                ? std::optional<QDateTime>(QDateTime::fromString(acceptedAt.toString(), Qt::ISODateWithMs))
                : std::nullopt;
            co_await s_.local.recordInvitationAnswer(relationId, remoteStatus, accepted);
            // The reload is skipped when the link was unknown locally, since then no professional
            // id is at hand.
            if (!professionalId.isEmpty() && !isStale(epoch))
                co_await loadPatients(professionalId);
            // Thrown after the reload, so the catch below sets the error over the reloaded list.
            throw InvitationNotPendingError(relationId, remoteStatus);
        }
        // Still pending but the server will not remove it (a gym manages the link): it stays,
        // here and there, and the user is told.
        if (deletion->outcome == Outcome::Refused)
            throw InvitationManagedElsewhereError(relationId);
        // Removed on the server, now or before: nothing is left to push.
        co_await s_.local.dropLink(relationId);
        if (isStale(epoch))
            co_return;
        setState([&](State &s) {
            s.patients.removeIf([&](const PatientRow &row) { return row.id == relationId; });
        });
    } catch (...) {
        if (!isStale(epoch))
            failOperation(std::current_exception());
        throw;
    }
    endOperation();
}

// The RPC is queued before the mirror changes, so a failed enqueue leaves mirror and list
// untouched; a failed mirror write is only logged because the change is already queued.
QCoro::Task<void> PatientStore::setDefaultAnthroFormula(QString clientId, QString formula)
{
    const quint64 epoch = epoch_;
    beginOperation();
    try {
        const QJsonObject args { { QStringLiteral("p_client_id"), clientId },
                                 { QStringLiteral("p_formula"), formula } };
        co_await s_.local.enqueueRpc(QStringLiteral("set_patient_anthro_formula"), args);
        if (isStale(epoch))
            co_return;
        try {
            co_await s_.local.setProfileDefaultFormula(clientId, formula);
        } catch (const std::exception &e) {
            log::error(log::patientStore(), QStringLiteral("local profile mirror update failed:"), e);
        }
        if (isStale(epoch))
            co_return;
        setState([&](State &s) {
            for (PatientRow &row : s.patients) {
                // Rows without a profile are left as they are.
                if (row.clientId == clientId && row.profile)
                    row.profile->defaultAnthroFormula = formula;
            }
        });
    } catch (...) {
        if (!isStale(epoch))
            failOperation(std::current_exception());
        throw;
    }
    endOperation();
}

// Both values are always sent together, and an empty one is sent as JSON null, clearing that field
// on the patient.
QCoro::Task<void> PatientStore::setPatientDemographics(QString clientId, std::optional<QString> sex,
                                                       std::optional<QString> birthDate)
{
    const quint64 epoch = epoch_;
    beginOperation();
    try {
        const auto json = [](const std::optional<QString> &v) {
            return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
        };
        const QJsonObject args { { QStringLiteral("p_client_id"), clientId },
                                 { QStringLiteral("p_sex"), json(sex) },
                                 { QStringLiteral("p_birth_date"), json(birthDate) } };
        co_await s_.local.enqueueRpc(QStringLiteral("set_patient_demographics"), args);
        if (isStale(epoch))
            co_return;
        try {
            co_await s_.local.setProfileDemographics(clientId, sex, birthDate);
        } catch (const std::exception &e) {
            log::error(log::patientStore(), QStringLiteral("local profile mirror update failed:"), e);
        }
        if (isStale(epoch))
            co_return;
        setState([&](State &s) {
            for (PatientRow &row : s.patients) {
                if (row.clientId == clientId && row.profile) {
                    row.profile->sex = sex;
                    row.profile->birthDate = birthDate;
                }
            }
        });
    } catch (...) {
        if (!isStale(epoch))
            failOperation(std::current_exception());
        throw;
    }
    endOperation();
}

// Changes only sex; changeDemographics takes the birth date from the local mirror.
QCoro::Task<void> PatientStore::setPatientSex(QString clientId, std::optional<QString> sex)
{
    return changeDemographics(std::move(clientId), std::optional<std::optional<QString>>(std::move(sex)),
                              std::nullopt);
}

QCoro::Task<void> PatientStore::setPatientBirthDate(QString clientId, std::optional<QString> birthDate)
{
    return changeDemographics(std::move(clientId), std::nullopt,
                              std::optional<std::optional<QString>>(std::move(birthDate)));
}

// The outer optional says whether a value was given: an empty outer keeps the stored value, an
// empty inner clears it. Writes for one client run one at a time; a caller waits on
// demographicsWritten until no write for that client is busy, then reads the mirror and merges, so
// two quick edits such as sex then birth date do not overwrite each other with stale values.
QCoro::Task<void> PatientStore::changeDemographics(QString clientId,
                                                   std::optional<std::optional<QString>> sex,
                                                   std::optional<std::optional<QString>> birthDate)
{
    const quint64 epoch = epoch_;
    // A loop, not a single wait: the signal fires for any client, and another waiter may take this
    // client first.
    while (demographicsBusy_.contains(clientId)) {
        auto written = qCoro(this, &PatientStore::demographicsWritten);
        co_await std::move(written);
        if (isStale(epoch))
            co_return;
    }
    demographicsBusy_.insert(clientId);
    // The guard frees the client and wakes the waiters on every exit, including stale returns and
    // exceptions.
    const auto release = qScopeGuard([this, clientId] {
        demographicsBusy_.remove(clientId);
        Q_EMIT demographicsWritten();
    });
    // The mirror holds what the previous write left, whether or not the list shows the patient.
    QCoro::Task<std::optional<db::Profiles>> reading = s_.local.readProfile(clientId);
    const std::optional<db::Profiles> stored = co_await std::move(reading);
    if (isStale(epoch))
        co_return;
    // Example: sex given and birthDate not given sends the given sex with the mirror's birth date,
    // or with none if no profile is stored.
    QCoro::Task<void> writing =
        setPatientDemographics(clientId, sex ? *sex : (stored ? stored->sex : std::nullopt),
                               birthDate ? *birthDate : (stored ? stored->birthDate : std::nullopt));
    co_await std::move(writing);
}

QCoro::Task<void> PatientStore::setPatientGoal(QString clientId, std::optional<QString> goal)
{
    const quint64 epoch = epoch_;
    beginOperation();
    try {
        // A goal string that does not parse throws InvalidGoalError before anything is queued; no
        // goal clears it.
        const std::optional<Goal> parsed = goal ? goalFromString(*goal) : std::nullopt;
        if (goal && !parsed)
            throw InvalidGoalError(*goal);
        const QJsonObject args { { QStringLiteral("p_client_id"), clientId },
                                 { QStringLiteral("p_goal"),
                                   goal ? QJsonValue(*goal) : QJsonValue(QJsonValue::Null) } };
        co_await s_.local.enqueueRpc(QStringLiteral("set_patient_goal"), args);
        if (isStale(epoch))
            co_return;
        try {
            co_await s_.local.setNutritionGoal(clientId, goal);
        } catch (const std::exception &e) {
            log::error(log::patientStore(), QStringLiteral("local goal mirror update failed:"), e);
        }
        if (isStale(epoch))
            co_return;
        setState([&](State &s) {
            for (PatientRow &row : s.patients) {
                if (row.clientId == clientId)
                    row.goal = parsed;
            }
        });
    } catch (...) {
        if (!isStale(epoch))
            failOperation(std::current_exception());
        throw;
    }
    endOperation();
}

QCoro::Task<void> PatientStore::deletePatient(QString clientId)
{
    const quint64 epoch = epoch_;
    beginOperation();
    try {
        // The database is the authority on gym links: the list in memory may be stale or not
        // loaded at all when the patient detail screen asks.
        bool gymManaged = false;
        // A gym link in either the loaded list or the database blocks the deletion.
        for (const PatientRow &row : state_.patients)
            gymManaged = gymManaged || (row.clientId == clientId && row.gymId);
        gymManaged = co_await s_.local.isGymManaged(clientId) || gymManaged;
        if (isStale(epoch))
            co_return;
        if (gymManaged)
            throw GymManagedPatientError();

        const QJsonObject args { { QStringLiteral("p_client_id"), clientId } };
        // The RPC is queued before the local data is purged.
        co_await s_.local.enqueueRpc(QStringLiteral("delete_nutrition_patient"), args);
        co_await s_.local.purgePatientData(clientId);
        if (isStale(epoch))
            co_return;
        setState([&](State &s) {
            s.patients.removeIf([&](const PatientRow &row) { return row.clientId == clientId; });
        });
    } catch (...) {
        if (!isStale(epoch))
            failOperation(std::current_exception());
        throw;
    }
    endOperation();
}

void PatientStore::reset()
{
    // Bumping epoch_ makes every running operation stale, and invalidating loads_ discards any
    // running load, before the state returns to its defaults.
    ++epoch_;
    loads_.invalidate();
    setState([](State &s) { s = State {}; });
}

} // namespace menvo::stores
