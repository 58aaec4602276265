#include "stores/anthropometry_store.h"

#include "db/database.h"
#include "db/local_database.h"
#include "host/clock.h"
#include "host/log.h"
#include "stores/measurement_error.h"
#include "stores/user_errors.h"

namespace menvo::stores {

namespace {

const QString kTable = QStringLiteral("anthropometry");

// The patient's live sessions, newest first; among equal times the later insert first, so the
// order is the same on every read. Served by the (client_id, measured_at) index of live rows.
QList<db::Anthropometry> readSessions(db::Connection &c, const QString &clientId)
{
    return db::records::select<db::Anthropometry>(
        c, QStringLiteral("\"client_id\" = ? AND \"deleted_at\" IS NULL"), { clientId },
        QStringLiteral("\"measured_at\" DESC, rowid DESC"));
}

} // namespace

AnthropometryStore::AnthropometryStore(Services services, QObject *parent) : QObject(parent), s_(services) { }

QCoro::Task<void> AnthropometryStore::getHistory(QString clientId)
{
    requestedClientId_ = clientId;
    state_.isLoading = true;
    state_.error.reset();
    QCoro::Task<void> loading = load(clientId);
    co_await std::move(loading);
}

QCoro::Task<void> AnthropometryStore::load(QString clientId)
{
    const quint64 request = ++requestSerial_;
    state_.historyRequestId = request;
    Q_EMIT changed();

    QList<db::Anthropometry> sessions;
    QList<MeasurerTem> tems; // of whoever recorded the newest session
    try {
        std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
        auto read = [clientId, &tems](db::Connection &c) {
            QList<db::Anthropometry> read = readSessions(c, clientId);
            if (!read.isEmpty() && read.first().measuredBy)
                tems = stores::measurerTems(readMeasurerReadings(c, *read.first().measuredBy));
            return read;
        };
        sessions = co_await database->run(std::move(read));
    } catch (...) {
        // A newer request (or a reset) owns the state now; this one only reports to its caller.
        if (request == requestSerial_) {
            state_.error = userMessage(std::current_exception());
            state_.isLoading = false;
            Q_EMIT changed();
        }
        throw;
    }
    if (request != requestSerial_)
        co_return;

    const QDateTime now = s_.clock.now().toTimeZone(s_.clock.timeZone());
    state_.metrics = monthlyMetrics(sessions, now);
    // A change is judged against the error of whoever took the newest session.
    state_.errorModel = anthropometry::errorModel(
        sessions.isEmpty() ? std::nullopt : temOfMeasurer(tems, sessions.first().anthropometristName));
    state_.bands = sessions.isEmpty() ? ChangeBands {} : changeBands(sessions.first(), state_.errorModel);
    state_.measurements = std::move(sessions);
    state_.clientId = clientId;
    state_.loaded = true;
    state_.isLoading = false;
    Q_EMIT changed();
}

QCoro::Task<void> AnthropometryStore::afterWrite(quint64 epoch, QString clientId)
{
    if (epoch != epoch_)
        co_return; // signed out meanwhile: nothing to show any more
    // A write for another patient than the one on screen leaves the list alone.
    if (!requestedClientId_.isEmpty() && requestedClientId_ != clientId) {
        state_.isLoading = false;
        Q_EMIT changed();
        co_return;
    }
    requestedClientId_ = clientId;
    try {
        QCoro::Task<void> loading = load(clientId);
        co_await std::move(loading);
    } catch (const std::exception &e) {
        // The write itself is done; failing it now would invite saving the same session twice.
        // The reload's failure is in error for the screen to show.
        log::error(log::anthropometry(), QStringLiteral("reload after a write failed:"), e);
    }
}

QCoro::Task<QList<MeasurerTem>> AnthropometryStore::measurerTems(QString professionalId)
{
    std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
    auto read = [professionalId](db::Connection &c) {
        return stores::measurerTems(readMeasurerReadings(c, professionalId));
    };
    co_return co_await database->run(std::move(read));
}

void AnthropometryStore::failWrite(quint64 epoch, const std::exception_ptr &error)
{
    if (epoch != epoch_)
        return;
    state_.error = userMessage(error);
    state_.isLoading = false;
    Q_EMIT changed();
}

QCoro::Task<QString> AnthropometryStore::addMeasurement(db::Anthropometry session,
                                                        QList<db::AnthropometryReadings> readings)
{
    const quint64 epoch = epoch_;
    state_.isLoading = true;
    state_.error.reset();
    Q_EMIT changed();

    // Born pending in the insert itself: should the follow-up mark fail, the row still waits to
    // be pushed instead of looking synced and being pruned by the next pull.
    const QString id = db::newId();
    session.id = id;
    session.pendingSync = true;
    session.syncedAt.reset();
    session.deletedAt.reset();
    const QString clientId = session.clientId.value_or(QString());
    const QDateTime now = s_.clock.now();
    try {
        std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
        // The session and its readings land together or not at all.
        for (db::AnthropometryReadings &row : readings) {
            row.id = db::newId();
            row.anthropometryId = id;
            row.clientId = session.clientId;
            row.measuredBy = session.measuredBy;
            row.createdAt = now;
            row.pendingSync = true;
            row.syncedAt.reset();
        }
        auto insert = [session, readings, now](db::Connection &c) {
            db::records::insert(c, session, now);
            for (const db::AnthropometryReadings &row : readings)
                db::records::insert(c, row, now);
        };
        co_await database->transaction(std::move(insert));
        QCoro::Task<void> marking = s_.local.markPendingSync(kTable, id);
        co_await std::move(marking);
    } catch (...) {
        failWrite(epoch, std::current_exception());
        throw;
    }
    QCoro::Task<void> reloading = afterWrite(epoch, clientId);
    co_await std::move(reloading);
    co_return id;
}

QCoro::Task<void> AnthropometryStore::deleteMeasurement(QString id, QString clientId)
{
    const quint64 epoch = epoch_;
    state_.isLoading = true;
    state_.error.reset();
    Q_EMIT changed();

    const qint64 nowSeconds = s_.clock.nowSeconds();
    try {
        std::shared_ptr<db::Database> database = co_await s_.local.getDatabase();
        auto tombstone = [id, nowSeconds](db::Connection &c) {
            c.execute(
                QStringLiteral("UPDATE anthropometry SET deleted_at = ?, pending_sync = 1 WHERE id = ?"),
                { nowSeconds, id });
        };
        co_await database->run(std::move(tombstone));
        QCoro::Task<void> marking = s_.local.markPendingSync(kTable, id);
        co_await std::move(marking);
    } catch (...) {
        failWrite(epoch, std::current_exception());
        throw;
    }
    QCoro::Task<void> reloading = afterWrite(epoch, clientId);
    co_await std::move(reloading);
}

void AnthropometryStore::reset()
{
    ++requestSerial_;
    ++epoch_;
    requestedClientId_.clear();
    state_ = State {};
    Q_EMIT changed();
}

} // namespace menvo::stores
