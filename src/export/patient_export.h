#pragma once

#include "db/patient_reads.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

namespace menvo::exports {

// A patient's complete data as the JSON document "zorvane-patient-export" version 1, two-space
// indentation, members in their fixed order: format, version, exportedAt; patient (id, fullName,
// email, sex, birthDate, goal, defaultAnthroFormula); measurements (every column of the local
// anthropometry table but pending_sync, synced_at and deleted_at, in table order and lower camel
// case, measuredAt as ISO 8601, plus derived { bmi, bsaM2, whr, ponderalIndex }), sorted by
// measuredAt; mealPlans (id, name, description, isActive, target…, waterTargetMl, endDate,
// createdAt, days → meals → items, live rows by `order`). Times are ISO 8601 in UTC with
// milliseconds ("2025-03-07T10:00:00.000Z").
QByteArray patientExportJson(const db::PatientExportRead &data, const QString &clientId,
                             const QDateTime &now);

// "zorvane-patient-<slug>-<yyyy-mm-dd>.json" (foldedSlug of the full name, else the e-mail, else
// the id), or "zorvane-patient-<yyyy-mm-dd>.json" when the slug is empty. `utcDate` is today in UTC.
QString patientExportFileName(const db::PatientExportRead &data, const QString &clientId,
                              const QDate &utcDate);

} // namespace menvo::exports
