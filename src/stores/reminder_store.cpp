/*
 * Decides whether a patient may be reminded, and sends the reminder through the backend's
 * send_patient_reminder call. Free functions turn triage reasons into the backend's reason text,
 * turn a next-allowed instant into the button's look, and bound the instant the server answers.
 * ReminderStore keeps each patient's next-allowed instant and its running sends in memory, checks
 * them before every call, and records the instant in the answer; each state change emits
 * changed(). An epoch counter, bumped by reset(), keeps answers that land after a reset from
 * writing into the emptied state.
 */
#include "stores/reminder_store.h"

#include "backend/backend_error.h"
#include "backend/connectivity.h"
#include "backend/supabase_client.h"
#include "host/clock.h"
#include "host/log.h"

#include <QDateTime>
#include <QJsonObject>

namespace menvo::stores {

std::optional<QString> reminderReason(const QList<TriageReason> &reasons)
{
    // True when any reason matches any of the given kinds.
    const auto has = [&reasons](std::initializer_list<ReasonKind> kinds) {
        return std::any_of(reasons.cbegin(), reasons.cend(), [kinds](const TriageReason &r) {
            return std::find(kinds.begin(), kinds.end(), r.kind) != kinds.end();
        });
    };
    // The order of the checks sets the priority: a patient with both PlanEnding and
    // StaleMeasurement gets "plan_ending".
    if (has({ ReasonKind::NoLog, ReasonKind::NeverLogged }))
        return QStringLiteral("no_logs");
    if (has({ ReasonKind::PlanEnding }))
        return QStringLiteral("plan_ending");
    if (has({ ReasonKind::StaleMeasurement, ReasonKind::NeverMeasured }))
        return QStringLiteral("measurement");
    return std::nullopt;
}

ReminderButton reminderButton(std::optional<qint64> nextAllowedMs, qint64 nowMs, bool sending, bool online)
{
    ReminderButton out;
    // Only an instant strictly after now disables the button; an equal or past instant falls
    // through to the normal button.
    if (nextAllowedMs && *nextAllowedMs > nowMs) {
        constexpr qint64 hour = 3600 * 1000;
        out.reminded = true;
        // Hours rounded up: with 90 minutes left, (5,400,000 + 3,599,999) / 3,600,000 gives 2.
        out.hours = (*nextAllowedMs - nowMs + hour - 1) / hour;
        out.enabled = false;
        return out;
    }
    // Online, not sending gives an enabled button; offline gives offline and disabled; a running
    // send disables it without the offline flag.
    out.offline = !online;
    out.enabled = online && !sending;
    return out;
}

qint64 nextAllowedFrom(const QString &text, qint64 nowMs, bool *clamped)
{
    if (clamped)
        *clamped = false;
    // An empty or unparsable text, after trimming, gives the default wait of now + 24 h.
    const QDateTime instant = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!instant.isValid())
        return nowMs + kReminderDefaultWaitMs;
    const qint64 ms = instant.toMSecsSinceEpoch();
    // An instant 72 h ahead comes back as now + 48 h with clamped set; a past instant is returned
    // unchanged and leaves the button enabled.
    if (ms > nowMs + kReminderWaitBoundMs) {
        if (clamped)
            *clamped = true;
        return nowMs + kReminderWaitBoundMs;
    }
    return ms;
}

ReminderStore::ReminderStore(Services services, QObject *parent) : QObject(parent), s_(services)
{
    // The buttons follow the connection as it comes and goes.
    connect(&s_.connectivity, &backend::Connectivity::changed, this, &ReminderStore::changed);
}

bool ReminderStore::isOnline() const
{
    return s_.connectivity.isOnline();
}

ReminderButton ReminderStore::button(const QString &clientId) const
{
    // A patient with no stored instant is passed as nothing.
    const auto next = state_.nextAllowedAt.constFind(clientId);
    return reminderButton(next == state_.nextAllowedAt.cend() ? std::nullopt : std::optional<qint64>(*next),
                          s_.clock.nowMs(), state_.sending.contains(clientId), isOnline());
}

QCoro::Task<ReminderResult> ReminderStore::remind(QString clientId, QString reason)
{
    // Checked in this order, so a running send reports Busy even when the patient is also
    // rate-limited or the app is offline.
    if (state_.sending.contains(clientId))
        co_return ReminderResult { ReminderOutcome::Busy, nullptr };
    // A patient with no entry reads as 0 here.
    if (state_.nextAllowedAt.value(clientId, 0) > s_.clock.nowMs())
        co_return ReminderResult { ReminderOutcome::RateLimited, nullptr };
    if (!isOnline())
        co_return ReminderResult { ReminderOutcome::Offline, nullptr };
    // Marked before the first co_await, so a second call for the same patient in this turn sees it
    // and returns Busy.
    state_.sending.insert(clientId);
    Q_EMIT changed();
    // reset() bumps epoch_; comparing against this copy tells whether the session that asked is
    // still current.
    const quint64 epoch = epoch_;

    // The answer's instant, bounded; kept only while the session that asked is still the one.
    const auto keepNext = [this, epoch, &clientId](const QString &text) {
        // The clamp is logged even when the epoch has moved; only the write into the state depends
        // on it.
        bool clamped = false;
        const qint64 next = nextAllowedFrom(text, s_.clock.nowMs(), &clamped);
        if (clamped)
            log::warning(log::activity(),
                         QStringLiteral("the next reminder instant %1 is too far ahead; waiting 48 hours")
                             .arg(text.left(40)));
        if (epoch == epoch_)
            state_.nextAllowedAt.insert(clientId, next);
    };
    ReminderResult result;
    try {
        QCoro::Task<QJsonValue> call =
            s_.client.rpc(QStringLiteral("send_patient_reminder"),
                          QJsonObject { { QStringLiteral("p_client_id"), clientId },
                                        { QStringLiteral("p_reason"), reason } });
        const QJsonValue answer = co_await std::move(call);
        // A successful answer is the next-allowed instant as text; the result stays Ok.
        keepNext(answer.toString());
    } catch (const backend::BackendError &e) {
        // With this error code the details text is read as the next instant and the outcome is
        // RateLimited, with no exception kept.
        if (e.code() == QLatin1String("P0429")) {
            keepNext(e.details());
            result.kind = ReminderOutcome::RateLimited;
        } else if (e.isNetworkFailure()) {
            // No answer at all (unreachable or timed out): the connection is gone even when the
            // system could not tell.
            result.kind = ReminderOutcome::Offline;
        } else {
            // Other backend errors keep the exception so the caller can show or rethrow it.
            result = { ReminderOutcome::Error, std::current_exception() };
        }
    } catch (...) {
        result = { ReminderOutcome::Error, std::current_exception() };
    }
    // After a reset the state is already empty and the new session's entries must not be touched,
    // so the flag is cleared only for the same epoch.
    if (epoch == epoch_) {
        state_.sending.remove(clientId);
        Q_EMIT changed();
    }
    co_return result;
}

void ReminderStore::reset()
{
    // Bumping first makes every call still running skip its writes when it resumes.
    ++epoch_;
    state_ = State {};
    Q_EMIT changed();
}

} // namespace menvo::stores
