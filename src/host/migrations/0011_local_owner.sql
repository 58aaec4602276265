-- The account whose data this database mirrors. A different account signing in finds another
-- owner here and wipes the mirror first, so no row of a previous account survives a sign-out
-- that failed half-way or never ran.
CREATE TABLE IF NOT EXISTS local_owner (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    user_id TEXT NOT NULL,
    recorded_at INTEGER NOT NULL
);
