-- A professional may hold a nutrition and a training relationship with the same patient, so the
-- unique key widens to (professional_id, client_id, service_type). SQLite cannot drop a table
-- constraint in place: the table is rebuilt. The copy runs worst-first under INSERT OR REPLACE,
-- so on a collision the survivor is the row with unpushed work, then the most recently synced,
-- then the newer invitation, then the greater id. The legacy table stays behind because only
-- the bootstrap can tell whether it holds local tombstones (deleted_at) to carry across.

ALTER TABLE professional_clients RENAME TO professional_clients_legacy;

CREATE TABLE professional_clients (
    id TEXT PRIMARY KEY,
    professional_id TEXT NOT NULL,
    client_id TEXT NOT NULL,
    gym_id TEXT,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'active', 'inactive')),
    service_type TEXT NOT NULL DEFAULT 'nutrition',
    share_cross_data INTEGER NOT NULL DEFAULT 0,
    invited_at INTEGER NOT NULL,
    accepted_at INTEGER,
    synced_at INTEGER,
    pending_sync INTEGER NOT NULL DEFAULT 0,
    deleted_at INTEGER,
    UNIQUE (professional_id, client_id, service_type)
);

INSERT OR REPLACE INTO professional_clients (
    id, professional_id, client_id, gym_id, status, service_type, share_cross_data,
    invited_at, accepted_at, synced_at, pending_sync
)
SELECT id, professional_id, client_id, gym_id, status, service_type, share_cross_data,
       invited_at, accepted_at, synced_at, pending_sync
FROM professional_clients_legacy
ORDER BY pending_sync ASC, COALESCE(synced_at, 0) ASC, invited_at ASC, id ASC;

-- Index names are global and still belong to the renamed table.
DROP INDEX IF EXISTS idx_professional_clients_professional_id;
DROP INDEX IF EXISTS idx_professional_clients_client_id;
CREATE INDEX idx_professional_clients_professional_id ON professional_clients (professional_id);
CREATE INDEX idx_professional_clients_client_id ON professional_clients (client_id);
