#include "stores/patient_store.h"

#include "anthropometry/indices.h"
#include "backend/backend_error.h"
#include "backend/query_builder.h"
#include "backend/supabase_client.h"
#include "db/database.h"
#include "db/local_database.h"
#include "host/clock.h"
#include "host/log.h"
#include "i18n/translator.h"
#include "stores/user_errors.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

namespace menvo::stores {

namespace {

// The nutritionist's live nutrition links; the three reads of a load all start from it.
const QString kLinksWhere =
    QStringLiteral("professional_id = ? AND service_type = 'nutrition' AND deleted_at IS NULL");

std::optional<QString> optText(const QVariant &v)
{
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

std::optional<double> optReal(const QVariant &v)
{
    return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

// The newest (and previous) measurement's values that the trends read.
struct TrendSample
{
    std::optional<double> bodyFat;
    std::optional<double> muscle;
    std::optional<double> sumSkinfolds;
};

TrendSample sampleOf(const QVariantList &row)
{
    // Columns: client_id, adipose_mass_pct, body_fat_pct, muscle_mass_pct, the six skinfolds.
    TrendSample s;
    s.bodyFat = optReal(row.at(1));
    if (!s.bodyFat)
        s.bodyFat = optReal(row.at(2));
    s.muscle = optReal(row.at(3));
    anthropometry::StoredSessionValues skinfolds;
    skinfolds.tricepsMm = optReal(row.at(4));
    skinfolds.subscapularMm = optReal(row.at(5));
    skinfolds.supraespinalMm = optReal(row.at(6));
    skinfolds.abdominalMm = optReal(row.at(7));
    skinfolds.thighMm = optReal(row.at(8));
    skinfolds.calfMm = optReal(row.at(9));
    s.sumSkinfolds = anthropometry::sumSixSkinfolds(skinfolds);
    return s;
}

PatientTrends trendsOf(const TrendSample &newest, const std::optional<TrendSample> &previous)
{
    const auto prev = [&](std::optional<double> TrendSample::*field) {
        return previous ? (*previous).*field : std::nullopt;
    };
    return { makeTrend(Metric::BodyFat, newest.bodyFat, prev(&TrendSample::bodyFat)),
             makeTrend(Metric::Muscle, newest.muscle, prev(&TrendSample::muscle)),
             makeTrend(Metric::SumSkinfolds, newest.sumSkinfolds, prev(&TrendSample::sumSkinfolds)) };
}

// The three reads of a load, back to back on the database thread: the links, all their
// profiles, and the two newest live measurements of every patient (a window over the
// (client_id, measured_at) index of live rows).
QList<PatientRow> readPatientRows(db::Connection &c, const QString &professionalId)
{
    const QVariantList who { professionalId };
    const db::Rows links = c.select(
        QStringLiteral("SELECT id, professional_id, client_id, service_type, status, share_cross_data, goal, "
                       "invited_at, gym_id FROM professional_clients WHERE ")
            + kLinksWhere,
        who);
    if (links.isEmpty())
        return {};

    const db::Rows profiles = c.select(
        QStringLiteral(
            "SELECT id, email, full_name, role, sex, birth_date, default_anthro_formula FROM profiles "
            "WHERE id IN (SELECT client_id FROM professional_clients WHERE ")
            + kLinksWhere + QLatin1Char(')'),
        who);
    QHash<QString, PatientProfile> profileById;
    for (const QVariantList &r : profiles.values) {
        PatientProfile p;
        p.id = r.at(0).toString();
        p.email = optText(r.at(1));
        p.fullName = optText(r.at(2));
        p.role = optText(r.at(3));
        p.sex = optText(r.at(4));
        p.birthDate = optText(r.at(5));
        p.defaultAnthroFormula = optText(r.at(6));
        profileById.insert(p.id, p);
    }

    const db::Rows samples = c.select(
        QStringLiteral(
            "SELECT client_id, adipose_mass_pct, body_fat_pct, muscle_mass_pct, triceps_mm, subscapular_mm, "
            "supraespinal_mm, abdominal_mm, thigh_mm, calf_mm, rn FROM ("
            " SELECT a.*, row_number() OVER (PARTITION BY a.client_id ORDER BY a.measured_at DESC) AS rn"
            " FROM anthropometry a"
            " WHERE a.deleted_at IS NULL AND a.client_id IN (SELECT client_id FROM professional_clients "
            "WHERE ")
            + kLinksWhere + QStringLiteral(")) WHERE rn <= 2"),
        who);
    QHash<QString, TrendSample> newest;
    QHash<QString, TrendSample> previous;
    for (const QVariantList &r : samples.values)
        (r.at(10).toLongLong() == 1 ? newest : previous).insert(r.at(0).toString(), sampleOf(r));

    QList<PatientRow> out;
    out.reserve(links.size());
    for (const QVariantList &r : links.values) {
        PatientRow row;
        row.id = r.at(0).toString();
        row.professionalId = r.at(1).toString();
        row.clientId = r.at(2).toString();
        row.serviceType = r.at(3).toString();
        row.status = r.at(4).toString();
        row.shareCrossData = r.at(5).toLongLong() != 0;
        row.goal = r.at(6).isNull() ? std::nullopt : goalFromString(r.at(6).toString());
        if (!r.at(7).isNull())
            row.invitedAt = QDateTime::fromSecsSinceEpoch(r.at(7).toLongLong(), QTimeZone::utc());
        row.gymId = optText(r.at(8));
        if (const auto p = profileById.constFind(row.clientId); p != profileById.cend())
            row.profile = *p;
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
    return row.profile && row.profile->fullName ? row.profile->fullName->trimmed() : QString();
}

QString noName()
{
    return i18n::tr(QStringLiteral("settings.noName"));
}

} // namespace

QString displayName(const PatientRow &row)
{
    const QString name = trimmedName(row);
    return name.isEmpty() ? noName() : name;
}

namespace {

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
    return text.isEmpty() ? QStringLiteral("?") : text.left(1).toUpper();
}

InvalidGoalError::InvalidGoalError(const QString &value)
    : std::invalid_argument((QStringLiteral("invalid patient goal: ") + value).toStdString())
{ }

GymManagedPatientError::GymManagedPatientError() : std::runtime_error("GYM_MANAGED_PATIENT") { }

InvitationNotPendingError::InvitationNotPendingError(QString relationId, QString status)
    : std::runtime_error("INVITATION_NOT_PENDING"), relationId_(std::move(relationId)),
      status_(std::move(status))
{ }

PatientStore::PatientStore(Services services, QObject *parent) : QObject(parent), s_(services) { }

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
    std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
    auto read = [professionalId](db::Connection &c) { return readPatientRows(c, professionalId); };
    co_return co_await database->run(std::move(read));
}

QCoro::Task<void> PatientStore::loadPatients(QString professionalId)
{
    const LatestLoad::Ticket serial = loads_.begin();
    beginOperation();
    QList<PatientRow> rows;
    try {
        QCoro::Task<QList<PatientRow>> reading = readPatients(professionalId);
        rows = co_await std::move(reading);
    } catch (...) {
        // A newer load (or a reset) owns the state now; this one only reports to its caller.
        if (loads_.isCurrent(serial))
            failOperation(std::current_exception());
        throw;
    }
    if (!loads_.isCurrent(serial))
        co_return;
    setState([&](State &s) {
        s.patients = std::move(rows);
        s.isLoading = false;
    });
}

QCoro::Task<std::optional<PatientProfile>> PatientStore::loadPatientDetail(QString clientId)
{
    try {
        std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
        auto read = [clientId](db::Connection &c) {
            return c.select(
                QStringLiteral("SELECT id, email, full_name, role, sex, birth_date, default_anthro_formula "
                               "FROM profiles WHERE id = ?"),
                { clientId });
        };
        const db::Rows rows = co_await database->run(std::move(read));
        if (!rows.isEmpty()) {
            const QVariantList &r = rows.values.first();
            co_return PatientProfile { r.at(0).toString(), optText(r.at(1)), optText(r.at(2)),
                                       optText(r.at(3)),   optText(r.at(4)), optText(r.at(5)),
                                       optText(r.at(6)) };
        }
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
    beginOperation();
    try {
        const QJsonObject args { { QStringLiteral("p_client_email"), email.trimmed().toLower() } };
        QCoro::Task<QJsonValue> call = s_.client.rpc(QStringLiteral("invite_client"), args);
        const QJsonValue result = co_await std::move(call);
        const std::optional<QJsonObject> first = firstInviteRow(result);
        if (!first)
            throw std::runtime_error("invite_client returned no row");
        const QString relationId = first->value(QLatin1String("relation_id")).toString();
        const QString clientId = first->value(QLatin1String("client_id")).toString();
        const QJsonValue clientEmail = first->value(QLatin1String("client_email"));
        const QVariant emailValue = clientEmail.isString() ? QVariant(clientEmail.toString()) : QVariant();
        const qint64 now = s_.clock.nowSeconds();

        std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
        auto mirror = [=](db::Connection &c) {
            // A cancelled (or otherwise kept) local link of the same patient is revived in place.
            // Its old id's given-up mark names a row that is now clean, so it goes too.
            const db::Rows old =
                c.select(QStringLiteral("SELECT id FROM professional_clients WHERE professional_id = ? "
                                        "AND client_id = ? AND service_type = 'nutrition'"),
                         { professionalId, clientId });
            c.execute(
                QStringLiteral(
                    "INSERT INTO professional_clients (id, professional_id, client_id, service_type, status, "
                    "share_cross_data, invited_at, accepted_at, synced_at, pending_sync) "
                    "VALUES (?, ?, ?, 'nutrition', 'pending', 0, ?, NULL, ?, 0) "
                    "ON CONFLICT (professional_id, client_id, service_type) DO UPDATE SET id = excluded.id, "
                    "status = 'pending', invited_at = excluded.invited_at, accepted_at = NULL, "
                    "synced_at = excluded.synced_at, pending_sync = 0, deleted_at = NULL"),
                { relationId, professionalId, clientId, now, now });
            QVariantList ids { relationId };
            if (!old.isEmpty())
                ids << old.values.first().first();
            for (const QVariant &id : ids)
                c.execute(
                    QStringLiteral("DELETE FROM sync_dead_letters WHERE table_name = 'professional_clients' "
                                   "AND row_id = ?"),
                    { id });
            c.execute(
                QStringLiteral(
                    "INSERT INTO profiles (id, email, full_name, role, created_at, synced_at, pending_sync) "
                    "VALUES (?, COALESCE(?, ''), NULL, 'client', ?, ?, 0) ON CONFLICT (id) DO NOTHING"),
                { clientId, emailValue, now, now });
        };
        QCoro::Task<void> writing = database->transaction(std::move(mirror));
        co_await std::move(writing);
        QCoro::Task<void> reload = loadPatients(professionalId);
        co_await std::move(reload);
    } catch (...) {
        failOperation(std::current_exception());
        throw;
    }
    endOperation();
}

QCoro::Task<void> PatientStore::markInvitationResent(QString relationId, QString invitedAt)
{
    const QDateTime at = QDateTime::fromString(invitedAt, Qt::ISODateWithMs);
    if (!at.isValid())
        throw std::invalid_argument("the reminder's time is not a timestamp");
    const qint64 seconds = at.toSecsSinceEpoch();
    std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
    auto writing =
        database->execute(QStringLiteral("UPDATE professional_clients SET invited_at = ? WHERE id = ?"),
                          { seconds, relationId });
    co_await std::move(writing);
    setState([&](State &state) {
        for (PatientRow &row : state.patients)
            if (row.id == relationId)
                row.invitedAt = at;
    });
}

QCoro::Task<void> PatientStore::cancelLocally(QString relationId)
{
    const qint64 now = s_.clock.nowSeconds();
    std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
    // The check and the tombstone are one step, so a pull cannot slip an acceptance in between.
    auto tombstone = [relationId, now](db::Connection &c) -> std::optional<QString> {
        const db::Rows rows =
            c.select(QStringLiteral("SELECT status FROM professional_clients WHERE id = ?"), { relationId });
        if (rows.isEmpty())
            return std::nullopt;
        const QString status = rows.values.first().first().toString();
        if (status != QLatin1String("pending"))
            return status;
        c.execute(
            QStringLiteral("UPDATE professional_clients SET deleted_at = ?, pending_sync = 1 WHERE id = ?"),
            { now, relationId });
        return QStringLiteral("pending");
    };
    const std::optional<QString> status = co_await database->transaction(std::move(tombstone));
    if (status && *status != QLatin1String("pending"))
        throw InvitationNotPendingError(relationId, *status);
    if (status)
        co_await s_.local.markPendingSync(QStringLiteral("professional_clients"), relationId);
}

QCoro::Task<void> PatientStore::cancelInvitation(QString relationId)
{
    beginOperation();
    try {
        std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
        auto readLocal = [relationId](db::Connection &c) {
            return c.select(
                QStringLiteral("SELECT status, professional_id FROM professional_clients WHERE id = ?"),
                { relationId });
        };
        const db::Rows local = co_await database->run(std::move(readLocal));
        if (!local.isEmpty() && local.values.first().at(0).toString() != QLatin1String("pending"))
            throw InvitationNotPendingError(relationId, local.values.first().at(0).toString());
        const QString professionalId = local.isEmpty() ? QString() : local.values.first().at(1).toString();

        // Online, the server decides: its row goes only while it is still pending. Without a
        // connection the local tombstone waits for the push.
        bool removedRemotely = false;
        bool offline = false;
        std::optional<QJsonObject> remoteNow;
        try {
            backend::QueryBuilder remove(s_.client, QStringLiteral("professional_clients"));
            remove.remove()
                .eq(QStringLiteral("id"), relationId)
                .eq(QStringLiteral("status"), QStringLiteral("pending"))
                .returning();
            const QJsonArray removed = co_await remove.rows();
            removedRemotely = !removed.isEmpty();
            if (!removedRemotely) {
                backend::QueryBuilder read(s_.client, QStringLiteral("professional_clients"));
                read.select(QStringLiteral("id, status, accepted_at")).eq(QStringLiteral("id"), relationId);
                remoteNow = co_await read.maybeSingle();
            }
        } catch (const backend::BackendError &e) {
            if (!e.isNetworkFailure())
                throw;
            offline = true;
        }
        if (offline) {
            co_await cancelLocally(relationId);
            setState([&](State &s) {
                s.patients.removeIf([&](const PatientRow &row) { return row.id == relationId; });
                s.isLoading = false;
            });
            co_return;
        }

        const QString remoteStatus =
            remoteNow ? remoteNow->value(QLatin1String("status")).toString() : QString();
        if (remoteNow && remoteStatus != QLatin1String("pending")) {
            // Accepted (or declined) meanwhile: keep the link and show it as it now is.
            const QJsonValue acceptedAt = remoteNow->value(QLatin1String("accepted_at"));
            const QVariant acceptedSeconds = acceptedAt.isString()
                ? QVariant(QDateTime::fromString(acceptedAt.toString(), Qt::ISODateWithMs).toSecsSinceEpoch())
                : QVariant();
            auto keep = [relationId, remoteStatus, acceptedSeconds](db::Connection &c) {
                c.execute(QStringLiteral("UPDATE professional_clients SET status = ?, accepted_at = ? "
                                         "WHERE id = ? AND pending_sync = 0 AND deleted_at IS NULL"),
                          { remoteStatus, acceptedSeconds, relationId });
            };
            co_await database->run(std::move(keep));
            if (!professionalId.isEmpty())
                co_await loadPatients(professionalId);
            throw InvitationNotPendingError(relationId, remoteStatus);
        }
        if (remoteNow) {
            // Still pending but the server refused to remove it (a gym's link): the tombstone's
            // push will report the refusal like any other rejected change.
            co_await cancelLocally(relationId);
        } else {
            // Removed on the server, now or before: nothing is left to push.
            auto drop = [relationId](db::Connection &c) {
                c.execute(
                    QStringLiteral("DELETE FROM sync_dead_letters WHERE table_name = 'professional_clients' "
                                   "AND row_id = ?"),
                    { relationId });
                c.execute(QStringLiteral("DELETE FROM professional_clients WHERE id = ?"), { relationId });
            };
            co_await database->transaction(std::move(drop));
        }
        setState([&](State &s) {
            s.patients.removeIf([&](const PatientRow &row) { return row.id == relationId; });
        });
    } catch (...) {
        failOperation(std::current_exception());
        throw;
    }
    endOperation();
}

QCoro::Task<void> PatientStore::setDefaultAnthroFormula(QString clientId, QString formula)
{
    beginOperation();
    try {
        const QJsonObject args { { QStringLiteral("p_client_id"), clientId },
                                 { QStringLiteral("p_formula"), formula } };
        co_await s_.local.enqueueRpc(QStringLiteral("set_patient_anthro_formula"), args);
        try {
            std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
            auto mirror = [clientId, formula](db::Connection &c) {
                c.execute(QStringLiteral("UPDATE profiles SET default_anthro_formula = ? WHERE id = ?"),
                          { formula, clientId });
            };
            co_await database->run(std::move(mirror));
        } catch (const std::exception &e) {
            log::error(log::patientStore(), QStringLiteral("local profile mirror update failed:"), e);
        }
        setState([&](State &s) {
            for (PatientRow &row : s.patients) {
                if (row.clientId == clientId && row.profile)
                    row.profile->defaultAnthroFormula = formula;
            }
        });
    } catch (...) {
        failOperation(std::current_exception());
        throw;
    }
    endOperation();
}

QCoro::Task<void> PatientStore::setPatientDemographics(QString clientId, std::optional<QString> sex,
                                                       std::optional<QString> birthDate)
{
    beginOperation();
    try {
        const auto json = [](const std::optional<QString> &v) {
            return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
        };
        const QJsonObject args { { QStringLiteral("p_client_id"), clientId },
                                 { QStringLiteral("p_sex"), json(sex) },
                                 { QStringLiteral("p_birth_date"), json(birthDate) } };
        co_await s_.local.enqueueRpc(QStringLiteral("set_patient_demographics"), args);
        try {
            std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
            const QVariant sexValue = sex ? QVariant(*sex) : QVariant();
            const QVariant birthValue = birthDate ? QVariant(*birthDate) : QVariant();
            auto mirror = [clientId, sexValue, birthValue](db::Connection &c) {
                c.execute(QStringLiteral("UPDATE profiles SET sex = ?, birth_date = ? WHERE id = ?"),
                          { sexValue, birthValue, clientId });
            };
            co_await database->run(std::move(mirror));
        } catch (const std::exception &e) {
            log::error(log::patientStore(), QStringLiteral("local profile mirror update failed:"), e);
        }
        setState([&](State &s) {
            for (PatientRow &row : s.patients) {
                if (row.clientId == clientId && row.profile) {
                    row.profile->sex = sex;
                    row.profile->birthDate = birthDate;
                }
            }
        });
    } catch (...) {
        failOperation(std::current_exception());
        throw;
    }
    endOperation();
}

QCoro::Task<void> PatientStore::setPatientGoal(QString clientId, std::optional<QString> goal)
{
    beginOperation();
    try {
        const std::optional<Goal> parsed = goal ? goalFromString(*goal) : std::nullopt;
        if (goal && !parsed)
            throw InvalidGoalError(*goal);
        const QJsonObject args { { QStringLiteral("p_client_id"), clientId },
                                 { QStringLiteral("p_goal"),
                                   goal ? QJsonValue(*goal) : QJsonValue(QJsonValue::Null) } };
        co_await s_.local.enqueueRpc(QStringLiteral("set_patient_goal"), args);
        try {
            std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
            const QVariant value = goal ? QVariant(*goal) : QVariant();
            auto mirror = [clientId, value](db::Connection &c) {
                c.execute(QStringLiteral("UPDATE professional_clients SET goal = ? "
                                         "WHERE client_id = ? AND service_type = 'nutrition'"),
                          { value, clientId });
            };
            co_await database->run(std::move(mirror));
        } catch (const std::exception &e) {
            log::error(log::patientStore(), QStringLiteral("local goal mirror update failed:"), e);
        }
        setState([&](State &s) {
            for (PatientRow &row : s.patients) {
                if (row.clientId == clientId)
                    row.goal = parsed;
            }
        });
    } catch (...) {
        failOperation(std::current_exception());
        throw;
    }
    endOperation();
}

QCoro::Task<void> PatientStore::deletePatient(QString clientId)
{
    beginOperation();
    try {
        // The database is the authority on gym links: the list in memory may be stale or not
        // loaded at all when the patient detail screen asks.
        bool gymManaged = false;
        for (const PatientRow &row : state_.patients)
            gymManaged = gymManaged || (row.clientId == clientId && row.gymId);
        std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
        auto readGym = [clientId](db::Connection &c) {
            return !c.select(QStringLiteral("SELECT 1 FROM professional_clients WHERE client_id = ? "
                                            "AND service_type = 'nutrition' AND gym_id IS NOT NULL LIMIT 1"),
                             { clientId })
                        .isEmpty();
        };
        gymManaged = co_await database->run(std::move(readGym)) || gymManaged;
        if (gymManaged)
            throw GymManagedPatientError();

        const QJsonObject args { { QStringLiteral("p_client_id"), clientId } };
        co_await s_.local.enqueueRpc(QStringLiteral("delete_nutrition_patient"), args);
        co_await s_.local.purgePatientData(clientId);
        setState([&](State &s) {
            s.patients.removeIf([&](const PatientRow &row) { return row.clientId == clientId; });
        });
    } catch (...) {
        failOperation(std::current_exception());
        throw;
    }
    endOperation();
}

void PatientStore::reset()
{
    loads_.invalidate();
    setState([](State &s) { s = State {}; });
}

} // namespace menvo::stores
