-- How far this mirror has read the server's change feed, per account: the feed's format version,
-- the server's watermark as of the last complete pull, and when the last full (reconciling) pull
-- ended, in epoch milliseconds. Wiped with the account's rows.
CREATE TABLE IF NOT EXISTS sync_feed_state (
    user_id TEXT PRIMARY KEY,
    feed_version INTEGER NOT NULL,
    watermark TEXT NOT NULL,
    full_pull_at INTEGER NOT NULL
);
