-- Prescribed daily water in millilitres; the bounds live on the server and in the editor.
ALTER TABLE meal_plans ADD COLUMN water_target_ml INTEGER;
