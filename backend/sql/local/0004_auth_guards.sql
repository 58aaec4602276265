-- What the gateway's auth keeps beyond users and sessions: failed sign-ins for its rate limits,
-- and an e-mail change waiting for the new address to confirm it (column names as on a hosted
-- project's auth.users).

-- One row per failed sign-in, under a key per account (a keyed hash of the address, never the
-- address itself) and a key per client address. Rows older than the window are pruned as new
-- ones arrive.
create table auth.sign_in_failures (
  id bigserial primary key,
  key text not null,
  at timestamptz not null default now()
);
create index sign_in_failures_key_at_idx on auth.sign_in_failures (key, at);
create index sign_in_failures_at_idx on auth.sign_in_failures (at);

-- The pending address and the SHA-256 of the token its confirmation link carries.
alter table auth.users
  add column email_change text,
  add column email_change_token_new text,
  add column email_change_sent_at timestamptz;

grant all on auth.sign_in_failures to service_role;
grant all on sequence auth.sign_in_failures_id_seq to service_role;
