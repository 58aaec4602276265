-- The repeated readings of a measurement session, one row per site: the first and second reading
-- and, when those two differ by more than the repeat tolerance, a third. The session keeps the
-- value they give (mean of two, median of three) in its own column; these rows keep how it was
-- reached, for the measurer's technical error. They live and die with their session.
CREATE TABLE IF NOT EXISTS anthropometry_readings (
    id TEXT PRIMARY KEY,
    anthropometry_id TEXT NOT NULL,
    client_id TEXT NOT NULL,
    measured_by TEXT,
    site TEXT NOT NULL,
    reading_1 REAL NOT NULL,
    reading_2 REAL,
    reading_3 REAL,
    created_at INTEGER NOT NULL,
    synced_at INTEGER,
    pending_sync INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX IF NOT EXISTS idx_anthropometry_readings_session ON anthropometry_readings (anthropometry_id);
CREATE INDEX IF NOT EXISTS idx_anthropometry_readings_client ON anthropometry_readings (client_id);
CREATE INDEX IF NOT EXISTS idx_anthropometry_readings_pending ON anthropometry_readings (pending_sync, id) WHERE pending_sync = 1;

-- A session that is deleted, or tombstoned to be deleted on the server (which removes its
-- readings with it), takes its readings along.
CREATE TRIGGER IF NOT EXISTS anthropometry_readings_follow_delete AFTER DELETE ON anthropometry
BEGIN
    DELETE FROM anthropometry_readings WHERE anthropometry_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS anthropometry_readings_follow_tombstone AFTER UPDATE OF deleted_at ON anthropometry
WHEN NEW.deleted_at IS NOT NULL
BEGIN
    DELETE FROM anthropometry_readings WHERE anthropometry_id = NEW.id;
END;
