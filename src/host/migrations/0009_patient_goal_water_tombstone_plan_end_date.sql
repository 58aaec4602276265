-- The server owns the checks of these values; the mirror only holds values that passed them.
ALTER TABLE professional_clients ADD COLUMN goal TEXT;
ALTER TABLE water_logs ADD COLUMN deleted_at INTEGER;
ALTER TABLE meal_plans ADD COLUMN end_date TEXT;
