#pragma once

#include "db/records.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace menvo::db {

// Everything a patient's complete export holds, read in one transaction so that a pull landing
// meanwhile cannot mix two states of the mirror. Only live rows (no deleted_at) are included.
struct PatientExportRead
{
    ProfessionalClients link; // the live nutrition link of the professional and the patient
    std::optional<Profiles> profile; // the patient's profile row, when the mirror has one
    QList<Anthropometry> measurements; // measured by the professional, any order
    QList<MealPlans> plans; // the professional's plans for the patient
    QList<MealPlanDays> days; // of those plans, any order
    QList<Meals> meals; // of those days, any order
    QList<MealItems> items; // of those meals, any order
    QHash<QString, QString> foodNames; // food id → the food's base name, for the items' foods
};

// One food log of a day with what the page shows of its food.
struct DayLogRead
{
    FoodLogs log;
    std::optional<Foods> food; // the linked food, when the mirror has it
};

// What a deletion would lose: the patient's rows still waiting to be pushed and the queued calls
// that name the patient.
struct UnsentPatientWork
{
    qint64 rows = 0;
    qint64 calls = 0;
    qint64 total() const { return rows + calls; }
};

} // namespace menvo::db
