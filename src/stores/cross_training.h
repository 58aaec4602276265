#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace menvo::db {
class LocalDatabase;
}
namespace menvo::backend {
class AbortController;
class SupabaseClient;
} // namespace menvo::backend

namespace menvo::stores {

// A day of a trainer's routine as the server sends it.
struct RoutineDay
{
    std::optional<QString> dayName;
    QJsonValue weekday = QJsonValue::Undefined; // null or absent: unset
    int exerciseCount = 0;
};

struct Routine
{
    QString id;
    QString name;
    bool isActive = false;
    QList<RoutineDay> days;
};

// What the training card shows of a patient another professional trains.
struct CrossTrainingView
{
    enum class Kind
    {
        Loading,
        SharingDisabled, // the patient does not share their data across professionals
        Unavailable, // the server could not be read (offline, or an error)
        NoProfessional, // no active training relationship
        Visible,
    };
    Kind kind = Kind::Loading;
    std::optional<QString> professionalName;
    QList<Routine> routines; // active ones first
};

// The weekday of a routine day, 0 (Sunday) to 6: its `weekday` when that is an integer in range,
// none when it is set to anything else; when unset, read from the name ("day-N" with N from 0 to
// 6 is weekday (N + 1) mod 7; an English weekday key such as "monday" is its index).
std::optional<int> routineWeekday(const RoutineDay &day);

// The label of a routine day at `position` (from 1) in the interface language: the weekday's name
// when the day has no name of its own (blank, "day-N" or an English weekday key) or its name is
// that same weekday in English, Spanish or Italian (any case, accents optional); otherwise the
// name, " · " and the weekday's name; without a weekday, the name, else "Day <position>".
QString routineDayLabel(const RoutineDay &day, int position);

// Reads what the training card shows. The consent is read locally first (the nutritionist's
// active, live nutrition link must share cross data), then, online, the patient's active training
// relationship, its professional's name and the patient's routines. Every failure ends in
// Unavailable (and is logged), never in a throw; aborting `abort` ends the reads at once.
QCoro::Task<CrossTrainingView> loadCrossTraining(db::LocalDatabase &local, backend::SupabaseClient &client,
                                                 QString professionalId, QString clientId,
                                                 std::shared_ptr<backend::AbortController> abort);

// A routines answer ("id, name, is_active, routine_days(day_name, weekday, exercises(id))") read
// into routines, active ones first (the server's order kept otherwise).
QList<Routine> routinesFromJson(const QJsonArray &rows);

} // namespace menvo::stores
