/*
 * Builds what the training card shows of a patient another professional trains, and labels each
 * routine day. loadCrossTraining reads the local consent first, then the active training link, the
 * trainer's name and the routines, passing one abort controller to each server read.
 * routinesFromJson shapes the routine rows, and routineWeekday and routineDayLabel derive a day's
 * weekday and label from its weekday value or its name. Every failure becomes an Unavailable view
 * instead of a throw.
 */
#include "stores/cross_training.h"

#include "backend/http.h"
#include "backend/supabase_client.h"
#include "db/local_database.h"
#include "host/log.h"
#include "i18n/text_fold.h"
#include "i18n/translator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>

namespace menvo::stores {

namespace {

// The index of each key is its weekday number, Sunday being 0. The keys also build the
// "days.<key>" translation keys.
const QStringList &englishWeekdays()
{
    static const QStringList days { QStringLiteral("sunday"),   QStringLiteral("monday"),
                                    QStringLiteral("tuesday"),  QStringLiteral("wednesday"),
                                    QStringLiteral("thursday"), QStringLiteral("friday"),
                                    QStringLiteral("saturday") };
    return days;
}

// The weekday names in English, Spanish and Italian, folded, Sunday first.
const QList<QStringList> &weekdayNames()
{
    // Each inner list is compared with an accent-folded name, so its entries carry no accents.
    static const QList<QStringList> names {
        { QStringLiteral("sunday"), QStringLiteral("domingo"), QStringLiteral("domenica") },
        { QStringLiteral("monday"), QStringLiteral("lunes"), QStringLiteral("lunedi") },
        { QStringLiteral("tuesday"), QStringLiteral("martes"), QStringLiteral("martedi") },
        { QStringLiteral("wednesday"), QStringLiteral("miercoles"), QStringLiteral("mercoledi") },
        { QStringLiteral("thursday"), QStringLiteral("jueves"), QStringLiteral("giovedi") },
        { QStringLiteral("friday"), QStringLiteral("viernes"), QStringLiteral("venerdi") },
        { QStringLiteral("saturday"), QStringLiteral("sabado"), QStringLiteral("sabato") },
    };
    return names;
}

// "day-N" with one digit N from 0 to 6: N.
std::optional<int> dayNumber(const QString &name)
{
    // Only one digit from 0 to 6 matches, so "day-7" and "day-10" give none.
    static const QRegularExpression pattern(QStringLiteral("^day-([0-6])$"));
    const QRegularExpressionMatch match = pattern.match(name);
    return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
}

QString trimmedName(const RoutineDay &day)
{
    return day.dayName.value_or(QString()).trimmed();
}

QString weekdayLabel(int weekday)
{
    // `weekday` must be 0 to 6, which routineWeekday guarantees for its results.
    return i18n::tr(QStringLiteral("days.") + englishWeekdays().at(weekday));
}

// A read given up on (the page went, or started over) is no failure worth a log line.
void logFailure(const std::exception &error, const std::shared_ptr<backend::AbortController> &abort)
{
    // Logs when there is no controller, or when it has not been aborted.
    if (!abort || !abort->isAborted())
        log::error(log::patientStore(), QStringLiteral("Failed to load cross-training data:"), error);
}

} // namespace

std::optional<int> routineWeekday(const RoutineDay &day)
{
    // A set weekday decides on its own and the name is never consulted: 3 gives 3, while 2.5, 7 or
    // "3" give none.
    if (!day.weekday.isUndefined() && !day.weekday.isNull()) {
        // A non-number yields -1 and fails the range check, and isDouble rejects such values
        // anyway.
        const double value = day.weekday.toDouble(-1);
        if (day.weekday.isDouble() && value >= 0 && value <= 6 && std::floor(value) == value)
            return int(value);
        return std::nullopt;
    }
    const QString name = trimmedName(day);
    if (const std::optional<int> n = dayNumber(name))
        return (*n + 1) % 7;
    // Only English keys count here, in any case: "Friday" gives 5, and "viernes" gives none.
    const qsizetype index = englishWeekdays().indexOf(name.toLower());
    return index >= 0 ? std::optional<int>(int(index)) : std::nullopt;
}

QString routineDayLabel(const RoutineDay &day, int position)
{
    QString own = trimmedName(day);
    // A name that only encodes the weekday counts as no name of its own.
    if (dayNumber(own) || englishWeekdays().contains(own.toLower()))
        own.clear();
    const std::optional<int> weekday = routineWeekday(day);
    if (weekday) {
        // With weekday 1, the name "lunes" folds into Monday's list, so only the translated
        // weekday is shown. "Leg day" instead gives "Leg day · " followed by the weekday.
        if (own.isEmpty() || weekdayNames().at(*weekday).contains(i18n::foldAccents(own)))
            return weekdayLabel(*weekday);
        return own + QStringLiteral(" · ") + weekdayLabel(*weekday);
    }
    if (!own.isEmpty())
        return own;
    // Without a weekday or a name of its own, the day falls back to its 1-based position.
    return i18n::tr(QStringLiteral("routine.dayNumber"), { { QStringLiteral("n"), position } });
}

QList<Routine> routinesFromJson(const QJsonArray &rows)
{
    // Two lists put active routines first while keeping the server's order within each group.
    QList<Routine> active, inactive;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        Routine routine;
        routine.id = row.value(QLatin1String("id")).toString();
        routine.name = row.value(QLatin1String("name")).toString();
        routine.isActive = row.value(QLatin1String("is_active")).toBool();
        for (const QJsonValue &d : row.value(QLatin1String("routine_days")).toArray()) {
            const QJsonObject o = d.toObject();
            RoutineDay day;
            const QJsonValue name = o.value(QLatin1String("day_name"));
            // A null or absent day_name leaves dayName unset, so the day has no name of its own.
            if (name.isString())
                day.dayName = name.toString();
            // The raw value is kept so that routineWeekday can tell an unset weekday from an
            // invalid one.
            day.weekday = o.value(QLatin1String("weekday"));
            day.exerciseCount = int(o.value(QLatin1String("exercises")).toArray().size());
            routine.days << day;
        }
        (routine.isActive ? active : inactive) << routine;
    }
    return active + inactive;
}

QCoro::Task<CrossTrainingView> loadCrossTraining(db::LocalDatabase &local, backend::SupabaseClient &client,
                                                 QString professionalId, QString clientId,
                                                 std::shared_ptr<backend::AbortController> abort)
{
    CrossTrainingView view;
    try {
        // Without consent the view ends here, before any network read.
        QCoro::Task<bool> consent = local.sharesCrossData(professionalId, clientId);
        if (!co_await std::move(consent)) {
            view.kind = CrossTrainingView::Kind::SharingDisabled;
            co_return view;
        }
        QJsonArray links;
        try {
            backend::QueryBuilder query = client.from(QStringLiteral("professional_clients"));
            query.select(QStringLiteral("professional_id"))
                .eq(QStringLiteral("client_id"), clientId)
                .eq(QStringLiteral("service_type"), QStringLiteral("training"))
                .eq(QStringLiteral("status"), QStringLiteral("active"))
                .abortWith(abort);
            // A failed link read is logged and gives Unavailable right away through its own catch.
            links = co_await query.rows();
        } catch (const std::exception &error) {
            logFailure(error, abort);
            view.kind = CrossTrainingView::Kind::Unavailable;
            co_return view;
        }
        if (links.isEmpty()) {
            view.kind = CrossTrainingView::Kind::NoProfessional;
            co_return view;
        }
        // Only the first active training link is used.
        const QString trainer = links.first().toObject().value(QLatin1String("professional_id")).toString();
        try {
            QCoro::Task<QJsonValue> naming = client.rpc(QStringLiteral("cross_professional_name"),
                                                        { { QStringLiteral("p_professional_id"), trainer },
                                                          { QStringLiteral("p_client_id"), clientId } },
                                                        abort);
            const QJsonValue name = co_await std::move(naming);
            if (name.isString())
                view.professionalName = name.toString();
        } catch (const std::exception &) {
            // A failed name read is tolerated unless the read was aborted. Rethrowing lets the
            // outer catch end the load.
            if (abort && abort->isAborted())
                throw;
            // Without the name the card still shows the routines.
        }
        backend::QueryBuilder routines = client.from(QStringLiteral("routines"));
        routines.select(QStringLiteral("id, name, is_active, routine_days(day_name, weekday, exercises(id))"))
            .eq(QStringLiteral("client_id"), clientId)
            .order(QStringLiteral("is_active"), false)
            .abortWith(abort);
        view.routines = routinesFromJson(co_await routines.rows());
        view.kind = CrossTrainingView::Kind::Visible;
    } catch (const std::exception &error) {
        logFailure(error, abort);
        // The reset drops any name or routines gathered before the failure.
        view = {};
        view.kind = CrossTrainingView::Kind::Unavailable;
    }
    co_return view;
}

} // namespace menvo::stores
