#pragma once

#include "stores/triage.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::backend {
class Connectivity;
class SupabaseClient;
} // namespace menvo::backend
namespace menvo::host {
class Clock;
}

namespace menvo::stores {

// What a reminder is about, as the backend names it: "no_logs" when the patient stopped or never
// logged, else "plan_ending", else "measurement" (stale or never measured); nothing for the other
// reasons (no plan, an ended plan, body fat), which a reminder to the patient cannot mend.
std::optional<QString> reminderReason(const QList<TriageReason> &reasons);

// The reminder button of one patient at an instant.
struct ReminderButton
{
    bool reminded = false; // "Reminded · available in {hours}h", disabled
    qint64 hours = 0; // the time left, in hours rounded up; never negative
    bool enabled = true;
    bool offline = false; // disabled for want of a connection ("Reminders need a connection")
    bool operator==(const ReminderButton &) const = default;
};
ReminderButton reminderButton(std::optional<qint64> nextAllowedMs, qint64 nowMs, bool sending, bool online);

// The longest wait the app accepts from the server: a later instant is taken as this bound.
inline constexpr qint64 kReminderWaitBoundMs = 48LL * 3600 * 1000;
// The wait when the server's answer names no readable instant.
inline constexpr qint64 kReminderDefaultWaitMs = 24LL * 3600 * 1000;

// The next-allowed instant the server sent (ISO 8601 text) as epoch ms: now + 24 h when it does not
// read as an instant, and at most now + 48 h, so a wrong answer cannot disable the button for good.
// `clamped` tells whether the bound applied.
qint64 nextAllowedFrom(const QString &text, qint64 nowMs, bool *clamped = nullptr);

enum class ReminderOutcome
{
    Ok,
    Busy, // a reminder for this patient is already on its way
    RateLimited, // too early: the button shows when the next one is allowed
    Offline,
    Error
};

struct ReminderResult
{
    ReminderOutcome kind = ReminderOutcome::Ok;
    std::exception_ptr error; // with Error
    bool ok() const { return kind == ReminderOutcome::Ok; }
};

// One-click reminders to patients. The instants before which no reminder is sent live in memory
// only and come from the backend's answers; `sending` marks the calls running. A second press for
// the same patient while one runs is refused locally. reset() (sign-out) empties both, and an
// answer arriving after it writes nothing.
class ReminderStore : public QObject
{
    Q_OBJECT
public:
    struct State
    {
        QHash<QString, qint64> nextAllowedAt; // client id → epoch ms
        QSet<QString> sending; // client ids with a call running
    };

    struct Services
    {
        backend::SupabaseClient &client;
        host::Clock &clock;
        backend::Connectivity &connectivity;
    };

    explicit ReminderStore(Services services, QObject *parent = nullptr);

    const State &state() const { return state_; }
    bool isOnline() const;
    // The patient's button now.
    ReminderButton button(const QString &clientId) const;

    // Marks the patient as sending before its first suspension, so a second press in the same
    // event-loop turn is refused as Busy.
    QCoro::Task<ReminderResult> remind(QString clientId, QString reason);
    void reset();

Q_SIGNALS:
    void changed();

private:
    Services s_;
    State state_;
    quint64 epoch_ = 0;
};

} // namespace menvo::stores
