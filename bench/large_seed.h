#pragma once

// A local database shaped like the large seed for the meal plan benchmarks: 300 linked patients
// (three plans each) and 100 templates, 1,000 plans in all, each of seven days of five meals of
// three items (about 105,000 items), 1,500 foods, a year of monthly measurements; and a year of
// food logs to add where a benchmark reads them.

namespace menvo::bench {

inline const char *const kLargePlanSeed[] = {
    "INSERT INTO profiles (id, email, full_name, role, created_at, synced_at) "
    "SELECT 'patient-' || value, 'p' || value || '@example.com', 'Patient ' || value, 'client', 1, 1 "
    "FROM generate_series(1, 300)",
    "INSERT INTO profiles (id, email, role, created_at, synced_at) VALUES ('nut', 'n@example.com', "
    "'nutritionist', 1, 1)",
    "INSERT INTO professional_clients (id, professional_id, client_id, status, invited_at, synced_at) "
    "SELECT 'link-' || value, 'nut', 'patient-' || value, CASE WHEN value % 20 = 0 THEN 'pending' ELSE "
    "'active' END, "
    "1700000000, 1 FROM generate_series(1, 300)",
    "INSERT INTO foods (id, name, serving_size, calories, protein, carbs, fat, synced_at) "
    "SELECT 'food-' || value, 'Food ' || value, 100, 50 + value % 300, 5, 10, 3, 1 FROM generate_series(1, "
    "1500)",
    // Three plans per patient (the newest active) and 100 templates: 1,000 plans.
    "INSERT INTO meal_plans (id, professional_id, client_id, name, description, is_active, target_calories, "
    "target_protein, target_carbs, target_fat, water_target_ml, end_date, created_at, updated_at, synced_at) "
    "SELECT 'plan-' || value, 'nut', CASE WHEN value <= 900 THEN 'patient-' || ((value - 1) / 3 + 1) END, "
    "'Plan ' || value, 'Seven days, five meals a day', CASE WHEN value <= 900 AND value % 3 = 0 THEN 1 ELSE "
    "0 END, "
    "1600 + (value % 10) * 100, 120, 220, 60, 2000, CASE WHEN value <= 900 THEN '2026-06-30' END, "
    "1700000000 + value * 3600, 1700000000 + value * 3600, 1 FROM generate_series(1, 1000)",
    "INSERT INTO meal_plan_days (id, meal_plan_id, day_name, \"order\", synced_at) "
    "SELECT 'day-' || value, 'plan-' || ((value - 1) / 7 + 1), 'day-' || ((value - 1) % 7), (value - 1) % 7, "
    "1 "
    "FROM generate_series(1, 7000)",
    "INSERT INTO meals (id, meal_plan_day_id, meal_type, \"order\", synced_at) "
    "SELECT 'meal-' || value, 'day-' || ((value - 1) / 5 + 1), "
    "CASE (value - 1) % 5 WHEN 0 THEN 'breakfast' WHEN 1 THEN 'morning_snack' WHEN 2 THEN 'lunch' "
    "WHEN 3 THEN 'afternoon_snack' ELSE 'dinner' END, (value - 1) % 5, 1 FROM generate_series(1, 35000)",
    "INSERT INTO meal_items (id, meal_id, food_id, quantity, serving_size, serving_unit, calories, protein, "
    "carbs, "
    "fat, \"order\", synced_at) "
    "SELECT 'item-' || value, 'meal-' || ((value - 1) / 3 + 1), 'food-' || ((value * 7919) % 1500 + 1), "
    "1.5, 100, 'g', 150, 8, 20, 4, (value - 1) % 3, 1 FROM generate_series(1, 105000)",
    "INSERT INTO anthropometry (id, client_id, measured_at, body_fat_pct, muscle_mass_pct, triceps_mm, "
    "subscapular_mm, supraespinal_mm, abdominal_mm, thigh_mm, calf_mm, synced_at) "
    "SELECT 'anthro-' || value, 'patient-' || ((value - 1) % 300 + 1), 1741000000 + ((value - 1) / 300) * "
    "2592000, "
    "20 + (value % 7) * 0.4, 40 + (value % 5) * 0.3, 10, 12, 9, 15, 14, 8, 1 FROM generate_series(1, 3600)",
};

// A year of food logs back from 2026-03-02 for the 300 patients (900,000 rows, some eight a day),
// some patients stopping a few days earlier.
inline const char *const kLargeSeedFoodLogs =
    "INSERT INTO food_logs (id, client_id, food_id, meal_type, logged_at, logged_date, calories, synced_at) "
    "SELECT 'log-' || value, 'patient-' || ((value - 1) % 300 + 1), 'food-1', 'lunch', 1700000000 + value, "
    "date('2026-03-02', '-' || (((value - 1) / 300) % 365 + ((value - 1) % 300) % 5) || ' days'), 250, 1 "
    "FROM generate_series(1, 900000)";

} // namespace menvo::bench
