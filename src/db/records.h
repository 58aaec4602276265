/*
 * Declares one plain struct per local table, each expanded from an X-macro list that gives every
 * column's field name, SQL column name, storage Kind and Fill rule. FieldOf turns each Kind into
 * the std::optional type its field is declared with. One list feeds three expansions: the member
 * fields and the forEachField visitor through MENVO_RECORD here, and the table descriptor through
 * MENVO_DEFINE_DESCRIPTOR in records.cpp. Field order, visit order and descriptor column order are
 * therefore the same. Adding, removing or reordering a line in a list changes all three together.
 */
#pragma once

#include "db/schema.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace menvo::db {

// Only declared, never defined. Naming a Kind without a specialization below fails to compile
// instead of falling back to some default type.
template<Kind K> struct FieldOf;
// Every specialization yields a std::optional, so any field of any record can hold no value.
// fromSql sets a field to nullopt whenever its column is NULL.
template<> struct FieldOf<Kind::Text>
{
    using type = std::optional<QString>;
};
// Integer fields hold qint64. toSql wraps them with QVariant::fromValue and fromSql reads them
// with toLongLong, so 64-bit values pass through whole.
template<> struct FieldOf<Kind::Integer>
{
    using type = std::optional<qint64>;
};
template<> struct FieldOf<Kind::Real>
{
    using type = std::optional<double>;
};
// Boolean fields are C++ bools but are stored as integers. toSql writes 1 or 0, and fromSql reads
// any nonzero value back as true.
template<> struct FieldOf<Kind::Boolean>
{
    using type = std::optional<bool>;
};
// Seconds and Millis share the QDateTime type and differ only in how toSql and fromSql store the
// instant. Swapping a column from one to the other changes what stored numbers mean: a stored 5
// reads back as 5 s after the epoch under Seconds but 5 ms under Millis.
template<> struct FieldOf<Kind::Seconds>
{
    using type = std::optional<QDateTime>;
};
template<> struct FieldOf<Kind::Millis>
{
    using type = std::optional<QDateTime>;
};

// Each table's columns are listed once, as X(field, "column", Kind, Fill); the list declares the
// record's fields, its descriptor and the visitor the record layer maps rows with. A field left
// empty (nullopt) is NULL when read, and left out of an insert so the column default applies.
#define MENVO_DECLARE_FIELD(field, column, kind, fill) FieldOf<Kind::kind>::type field;
// Refers to a parameter named f, so it only works inside forEachField. It calls f with the
// column's Kind and the field, in list order. f must be callable with every field type the record
// has, such as a generic lambda. Column name and Fill are not passed, so a caller that needs them
// reads descriptor().columns at the same index.
#define MENVO_VISIT_FIELD(field, column, kind, fill) f(Kind::kind, field);
// Yields one {column name, Kind, Fill} entry with a trailing comma, so a whole list can expand
// inside the single braced initializer in MENVO_DEFINE_DESCRIPTOR.
#define MENVO_DESCRIBE_FIELD(field, column, kind, fill) { QStringLiteral(column), Kind::kind, Fill::fill },

// The struct holds only the fields; column names and fill rules live only in the descriptor. The
// const forEachField overload hands fields out as const references, so a visitor that only reads
// fields works on a const record, while one that assigns them needs a non-const record. The
// defaulted operator== compares every field. Two records are equal only when each pair of
// optionals is either both empty or holds equal values, timestamps included.
#define MENVO_RECORD(Type, FIELDS)                                                                           \
    struct Type                                                                                              \
    {                                                                                                        \
        FIELDS(MENVO_DECLARE_FIELD)                                                                          \
        static const TableDescriptor &descriptor();                                                          \
        template<typename F> void forEachField(F &&f) { FIELDS(MENVO_VISIT_FIELD) }                          \
        template<typename F> void forEachField(F &&f) const { FIELDS(MENVO_VISIT_FIELD) }                    \
        bool operator==(const Type &) const = default;                                                       \
    };

// Sync columns spliced into eleven of the thirteen lists; sync_rpc_queue and notification_inbox
// leave them out. Where the splice sits sets their column position. deleted_at follows them in
// professional_clients but comes before them in water_logs. syncedAt is a Seconds time and
// pendingSync a Boolean, and neither has a fill rule.
#define MENVO_SYNC_FIELDS(X)                                                                                 \
    X(syncedAt, "synced_at", Seconds, None)                                                                  \
    X(pendingSync, "pending_sync", Boolean, None)

// Only created_at has the Now fill rule. updated_at is declared Text, not Seconds, so it is stored
// and read back as a plain string with no epoch conversion, as is birth_date. There is no
// deleted_at column.
#define MENVO_PROFILES(X)                                                                                    \
    X(id, "id", Text, None)                                                                                  \
    X(email, "email", Text, None)                                                                            \
    X(fullName, "full_name", Text, None)                                                                     \
    X(role, "role", Text, None)                                                                              \
    X(avatarUrl, "avatar_url", Text, None)                                                                   \
    X(language, "language", Text, None)                                                                      \
    X(sex, "sex", Text, None)                                                                                \
    X(birthDate, "birth_date", Text, None)                                                                   \
    X(defaultAnthroFormula, "default_anthro_formula", Text, None)                                            \
    X(createdAt, "created_at", Seconds, Now)                                                                 \
    X(updatedAt, "updated_at", Text, None)                                                                   \
    MENVO_SYNC_FIELDS(X)

// invited_at has the Now fill rule while accepted_at has none, so an empty acceptedAt stays NULL.
// deleted_at is listed after the sync fields, which makes it the last column.
#define MENVO_PROFESSIONAL_CLIENTS(X)                                                                        \
    X(id, "id", Text, None)                                                                                  \
    X(professionalId, "professional_id", Text, None)                                                         \
    X(clientId, "client_id", Text, None)                                                                     \
    X(gymId, "gym_id", Text, None)                                                                           \
    X(status, "status", Text, None)                                                                          \
    X(serviceType, "service_type", Text, None)                                                               \
    X(shareCrossData, "share_cross_data", Boolean, None)                                                     \
    X(invitedAt, "invited_at", Seconds, Now)                                                                 \
    X(acceptedAt, "accepted_at", Seconds, None)                                                              \
    X(goal, "goal", Text, None)                                                                              \
    MENVO_SYNC_FIELDS(X)                                                                                     \
    X(deletedAt, "deleted_at", Seconds, None)

// created_at and updated_at are both Seconds with Now here, unlike profiles. The four macro
// targets are Real while water_target_ml is Integer. end_date is Text, so it is kept as a string,
// not a QDateTime.
#define MENVO_MEAL_PLANS(X)                                                                                  \
    X(id, "id", Text, None)                                                                                  \
    X(professionalId, "professional_id", Text, None)                                                         \
    X(clientId, "client_id", Text, None)                                                                     \
    X(name, "name", Text, None)                                                                              \
    X(description, "description", Text, None)                                                                \
    X(isActive, "is_active", Boolean, None)                                                                  \
    X(targetCalories, "target_calories", Real, None)                                                         \
    X(targetProtein, "target_protein", Real, None)                                                           \
    X(targetCarbs, "target_carbs", Real, None)                                                               \
    X(targetFat, "target_fat", Real, None)                                                                   \
    X(waterTargetMl, "water_target_ml", Integer, None)                                                       \
    X(endDate, "end_date", Text, None)                                                                       \
    X(createdAt, "created_at", Seconds, Now)                                                                 \
    X(updatedAt, "updated_at", Seconds, Now)                                                                 \
    MENVO_SYNC_FIELDS(X)                                                                                     \
    X(deletedAt, "deleted_at", Seconds, None)

// The column name "order" is an SQL reserved word, so any statement that names it directly must
// quote it. The same holds in meals and meal_items.
#define MENVO_MEAL_PLAN_DAYS(X)                                                                              \
    X(id, "id", Text, None)                                                                                  \
    X(mealPlanId, "meal_plan_id", Text, None)                                                                \
    X(dayName, "day_name", Text, None)                                                                       \
    X(order, "order", Integer, None)                                                                         \
    MENVO_SYNC_FIELDS(X)                                                                                     \
    X(deletedAt, "deleted_at", Seconds, None)

// Same shape as meal_plan_days: Text id columns, an Integer order, the sync pair, and deleted_at
// last. meal_type and notes are free Text, so any string round-trips unchanged.
#define MENVO_MEALS(X)                                                                                       \
    X(id, "id", Text, None)                                                                                  \
    X(mealPlanDayId, "meal_plan_day_id", Text, None)                                                         \
    X(mealType, "meal_type", Text, None)                                                                     \
    X(notes, "notes", Text, None)                                                                            \
    X(order, "order", Integer, None)                                                                         \
    MENVO_SYNC_FIELDS(X)                                                                                     \
    X(deletedAt, "deleted_at", Seconds, None)

// Serving size, unit and macro values are columns of this table itself, stored as Real, so each
// row keeps its own numbers alongside its food_id text.
#define MENVO_MEAL_ITEMS(X)                                                                                  \
    X(id, "id", Text, None)                                                                                  \
    X(mealId, "meal_id", Text, None)                                                                         \
    X(foodId, "food_id", Text, None)                                                                         \
    X(quantity, "quantity", Real, None)                                                                      \
    X(servingSize, "serving_size", Real, None)                                                               \
    X(servingUnit, "serving_unit", Text, None)                                                               \
    X(calories, "calories", Real, None)                                                                      \
    X(protein, "protein", Real, None)                                                                        \
    X(carbs, "carbs", Real, None)                                                                            \
    X(fat, "fat", Real, None)                                                                                \
    X(order, "order", Integer, None)                                                                         \
    MENVO_SYNC_FIELDS(X)                                                                                     \
    X(deletedAt, "deleted_at", Seconds, None)

// name sits beside name_en, name_es and name_it. All are Text and each can be NULL on its own. The
// table has no deleted_at. is_public is a Boolean stored as 0 or 1.
#define MENVO_FOODS(X)                                                                                       \
    X(id, "id", Text, None)                                                                                  \
    X(name, "name", Text, None)                                                                              \
    X(nameEn, "name_en", Text, None)                                                                         \
    X(nameEs, "name_es", Text, None)                                                                         \
    X(nameIt, "name_it", Text, None)                                                                         \
    X(brand, "brand", Text, None)                                                                            \
    X(barcode, "barcode", Text, None)                                                                        \
    X(servingSize, "serving_size", Real, None)                                                               \
    X(servingUnit, "serving_unit", Text, None)                                                               \
    X(calories, "calories", Real, None)                                                                      \
    X(protein, "protein", Real, None)                                                                        \
    X(carbs, "carbs", Real, None)                                                                            \
    X(fat, "fat", Real, None)                                                                                \
    X(fiber, "fiber", Real, None)                                                                            \
    X(sugar, "sugar", Real, None)                                                                            \
    X(sodium, "sodium", Real, None)                                                                          \
    X(source, "source", Text, None)                                                                          \
    X(sourceId, "source_id", Text, None)                                                                     \
    X(createdBy, "created_by", Text, None)                                                                   \
    X(isPublic, "is_public", Boolean, None)                                                                  \
    MENVO_SYNC_FIELDS(X)

// logged_at is a Seconds time with the Now fill rule, while logged_date is a separate Text column.
// The two are stored independently, and nothing in this list ties one to the other.
#define MENVO_FOOD_LOGS(X)                                                                                   \
    X(id, "id", Text, None)                                                                                  \
    X(clientId, "client_id", Text, None)                                                                     \
    X(foodId, "food_id", Text, None)                                                                         \
    X(mealType, "meal_type", Text, None)                                                                     \
    X(loggedAt, "logged_at", Seconds, Now)                                                                   \
    X(loggedDate, "logged_date", Text, None)                                                                 \
    X(quantity, "quantity", Real, None)                                                                      \
    X(servingSize, "serving_size", Real, None)                                                               \
    X(servingUnit, "serving_unit", Text, None)                                                               \
    X(calories, "calories", Real, None)                                                                      \
    X(protein, "protein", Real, None)                                                                        \
    X(carbs, "carbs", Real, None)                                                                            \
    X(fat, "fat", Real, None)                                                                                \
    X(fiber, "fiber", Real, None)                                                                            \
    X(source, "source", Text, None)                                                                          \
    X(notes, "notes", Text, None)                                                                            \
    MENVO_SYNC_FIELDS(X)

// amount_ml is Real here, whereas meal_plans holds its water target as Integer. deleted_at comes
// before the sync pair, so the column order differs from the other lists that have deleted_at.
#define MENVO_WATER_LOGS(X)                                                                                  \
    X(id, "id", Text, None)                                                                                  \
    X(clientId, "client_id", Text, None)                                                                     \
    X(amountMl, "amount_ml", Real, None)                                                                     \
    X(loggedDate, "logged_date", Text, None)                                                                 \
    X(loggedAt, "logged_at", Seconds, Now)                                                                   \
    X(deletedAt, "deleted_at", Seconds, None)                                                                \
    MENVO_SYNC_FIELDS(X)

// The widest list. Most columns are Real measurements or derived values. The Text columns are the
// ids, sex, the formula, protocol, brand and name fields, photo URLs and notes. Only measured_at
// has a fill rule. Every measurement is a separate optional, so a row may hold any subset, with
// the rest NULL.
#define MENVO_ANTHROPOMETRY(X)                                                                               \
    X(id, "id", Text, None)                                                                                  \
    X(clientId, "client_id", Text, None)                                                                     \
    X(measuredBy, "measured_by", Text, None)                                                                 \
    X(measuredAt, "measured_at", Seconds, Now)                                                               \
    X(sex, "sex", Text, None)                                                                                \
    X(ageYears, "age_years", Real, None)                                                                     \
    X(weightKg, "weight_kg", Real, None)                                                                     \
    X(heightCm, "height_cm", Real, None)                                                                     \
    X(sittingHeightCm, "sitting_height_cm", Real, None)                                                      \
    X(bodyFatPct, "body_fat_pct", Real, None)                                                                \
    X(waistCm, "waist_cm", Real, None)                                                                       \
    X(hipCm, "hip_cm", Real, None)                                                                           \
    X(chestCm, "chest_cm", Real, None)                                                                       \
    X(armRightCm, "arm_right_cm", Real, None)                                                                \
    X(armLeftCm, "arm_left_cm", Real, None)                                                                  \
    X(thighRightCm, "thigh_right_cm", Real, None)                                                            \
    X(thighLeftCm, "thigh_left_cm", Real, None)                                                              \
    X(calfRightCm, "calf_right_cm", Real, None)                                                              \
    X(calfLeftCm, "calf_left_cm", Real, None)                                                                \
    X(headCm, "head_cm", Real, None)                                                                         \
    X(armFlexedTensedCm, "arm_flexed_tensed_cm", Real, None)                                                 \
    X(forearmCm, "forearm_cm", Real, None)                                                                   \
    X(chestMesosternalCm, "chest_mesosternal_cm", Real, None)                                                \
    X(thighUpperCm, "thigh_upper_cm", Real, None)                                                            \
    X(biacromialCm, "biacromial_cm", Real, None)                                                             \
    X(chestTransverseCm, "chest_transverse_cm", Real, None)                                                  \
    X(chestAnteroposteriorCm, "chest_anteroposterior_cm", Real, None)                                        \
    X(biiliocristalCm, "biiliocristal_cm", Real, None)                                                       \
    X(humerusBiepicondylarCm, "humerus_biepicondylar_cm", Real, None)                                        \
    X(femurBiepicondylarCm, "femur_biepicondylar_cm", Real, None)                                            \
    X(tricepsMm, "triceps_mm", Real, None)                                                                   \
    X(subscapularMm, "subscapular_mm", Real, None)                                                           \
    X(bicepsMm, "biceps_mm", Real, None)                                                                     \
    X(suprailiacMm, "suprailiac_mm", Real, None)                                                             \
    X(supraespinalMm, "supraespinal_mm", Real, None)                                                         \
    X(calfMm, "calf_mm", Real, None)                                                                         \
    X(abdominalMm, "abdominal_mm", Real, None)                                                               \
    X(thighMm, "thigh_mm", Real, None)                                                                       \
    X(chestMm, "chest_mm", Real, None)                                                                       \
    X(midaxillaryMm, "midaxillary_mm", Real, None)                                                           \
    X(adiposeMassKg, "adipose_mass_kg", Real, None)                                                          \
    X(adiposeMassPct, "adipose_mass_pct", Real, None)                                                        \
    X(muscleMassKg, "muscle_mass_kg", Real, None)                                                            \
    X(muscleMassPct, "muscle_mass_pct", Real, None)                                                          \
    X(residualMassKg, "residual_mass_kg", Real, None)                                                        \
    X(residualMassPct, "residual_mass_pct", Real, None)                                                      \
    X(boneMassKg, "bone_mass_kg", Real, None)                                                                \
    X(boneMassPct, "bone_mass_pct", Real, None)                                                              \
    X(skinMassKg, "skin_mass_kg", Real, None)                                                                \
    X(skinMassPct, "skin_mass_pct", Real, None)                                                              \
    X(endomorph, "endomorph", Real, None)                                                                    \
    X(mesomorph, "mesomorph", Real, None)                                                                    \
    X(ectomorph, "ectomorph", Real, None)                                                                    \
    X(somatocartaX, "somatocarta_x", Real, None)                                                             \
    X(somatocartaY, "somatocarta_y", Real, None)                                                             \
    X(bmi, "bmi", Real, None)                                                                                \
    X(bsaM2, "bsa_m2", Real, None)                                                                           \
    X(whr, "whr", Real, None)                                                                                \
    X(ponderalIndex, "ponderal_index", Real, None)                                                           \
    X(bmrKcal, "bmr_kcal", Real, None)                                                                       \
    X(bmrFormula, "bmr_formula", Text, None)                                                                 \
    X(protocol, "protocol", Text, None)                                                                      \
    X(caliperBrand, "caliper_brand", Text, None)                                                             \
    X(scaleBrand, "scale_brand", Text, None)                                                                 \
    X(tapeBrand, "tape_brand", Text, None)                                                                   \
    X(temMm, "tem_mm", Real, None)                                                                           \
    X(anthropometristName, "anthropometrist_name", Text, None)                                               \
    X(formulaUsed, "formula_used", Text, None)                                                               \
    X(photoFrontUrl, "photo_front_url", Text, None)                                                          \
    X(photoSideUrl, "photo_side_url", Text, None)                                                            \
    X(photoBackUrl, "photo_back_url", Text, None)                                                            \
    X(notes, "notes", Text, None)                                                                            \
    MENVO_SYNC_FIELDS(X)                                                                                     \
    X(deletedAt, "deleted_at", Seconds, None)

// reading_1 to reading_3 are separate nullable Real columns, so a site can be stored with one, two
// or three readings. created_at has the Now fill rule.
#define MENVO_ANTHROPOMETRY_READINGS(X)                                                                      \
    X(id, "id", Text, None)                                                                                  \
    X(anthropometryId, "anthropometry_id", Text, None)                                                       \
    X(clientId, "client_id", Text, None)                                                                     \
    X(measuredBy, "measured_by", Text, None)                                                                 \
    X(site, "site", Text, None)                                                                              \
    X(reading1, "reading_1", Real, None)                                                                     \
    X(reading2, "reading_2", Real, None)                                                                     \
    X(reading3, "reading_3", Real, None)                                                                     \
    X(createdAt, "created_at", Seconds, Now)                                                                 \
    MENVO_SYNC_FIELDS(X)

// No sync fields and no fill rules. enqueued_at is Millis, so it is stored as epoch milliseconds,
// unlike the Seconds times elsewhere. args and last_error are plain Text, and retry_count is an
// Integer that stays empty until set.
#define MENVO_SYNC_RPC_QUEUE(X)                                                                              \
    X(id, "id", Text, None)                                                                                  \
    X(fn, "fn", Text, None)                                                                                  \
    X(args, "args", Text, None)                                                                              \
    X(enqueuedAt, "enqueued_at", Millis, None)                                                               \
    X(retryCount, "retry_count", Integer, None)                                                              \
    X(status, "status", Text, None)                                                                          \
    X(lastError, "last_error", Text, None)

// Also no sync fields. received_at and read_at are both Millis, so an empty readAt is stored as
// NULL and a set one as epoch milliseconds.
#define MENVO_NOTIFICATION_INBOX(X)                                                                          \
    X(id, "id", Text, None)                                                                                  \
    X(userId, "user_id", Text, None)                                                                         \
    X(type, "type", Text, None)                                                                              \
    X(data, "data", Text, None)                                                                              \
    X(receivedAt, "received_at", Millis, None)                                                               \
    X(readAt, "read_at", Millis, None)

// Each line defines one record struct. Its descriptor() comes from the matching
// MENVO_DEFINE_DESCRIPTOR line in records.cpp, which must use the same field list. A
// default-constructed record has every field empty, since std::optional starts as nullopt.
MENVO_RECORD(Profiles, MENVO_PROFILES)
MENVO_RECORD(ProfessionalClients, MENVO_PROFESSIONAL_CLIENTS)
MENVO_RECORD(MealPlans, MENVO_MEAL_PLANS)
MENVO_RECORD(MealPlanDays, MENVO_MEAL_PLAN_DAYS)
MENVO_RECORD(Meals, MENVO_MEALS)
MENVO_RECORD(MealItems, MENVO_MEAL_ITEMS)
MENVO_RECORD(Foods, MENVO_FOODS)
MENVO_RECORD(FoodLogs, MENVO_FOOD_LOGS)
MENVO_RECORD(WaterLogs, MENVO_WATER_LOGS)
MENVO_RECORD(Anthropometry, MENVO_ANTHROPOMETRY)
MENVO_RECORD(AnthropometryReadings, MENVO_ANTHROPOMETRY_READINGS)
MENVO_RECORD(SyncRpcQueue, MENVO_SYNC_RPC_QUEUE)
MENVO_RECORD(NotificationInbox, MENVO_NOTIFICATION_INBOX)

} // namespace menvo::db
