-- The auth schema of a hosted project, reduced to what the gateway and backend/sql use. Column
-- names follow the hosted schema so that backend/sql runs unchanged there.

create schema if not exists auth;
grant usage on schema auth to anon, authenticated, service_role;

create table auth.users (
  id uuid primary key default gen_random_uuid(),
  aud text default 'authenticated',
  role text default 'authenticated',
  email text,
  encrypted_password text,            -- bcrypt: extensions.crypt(password, extensions.gen_salt('bf'))
  email_confirmed_at timestamptz,
  last_sign_in_at timestamptz,
  raw_app_meta_data jsonb not null default '{}'::jsonb,
  raw_user_meta_data jsonb not null default '{}'::jsonb,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create unique index users_email_key on auth.users (lower(email));

create table auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz default now(),
  updated_at timestamptz,
  not_after timestamptz
);
create index sessions_user_id_idx on auth.sessions (user_id);

create table auth.refresh_tokens (
  id bigserial primary key,
  token text unique not null,
  user_id uuid references auth.users (id) on delete cascade,
  session_id uuid references auth.sessions (id) on delete cascade,
  parent text,
  revoked boolean not null default false,
  created_at timestamptz default now(),
  updated_at timestamptz default now()
);
create index refresh_tokens_session_id_idx on auth.refresh_tokens (session_id);

-- PKCE browser sign-in: one row per authorise request until its code is exchanged.
create table auth.flow_state (
  id uuid primary key default gen_random_uuid(),
  user_id uuid null,
  auth_code text unique not null,
  code_challenge text not null,
  code_challenge_method text not null,
  provider_type text not null,
  redirect_to text,
  created_at timestamptz default now(),
  auth_code_issued_at timestamptz
);

-- Every e-mail the local backend "sends" is recorded here instead.
create table auth.outbox (
  id bigserial primary key,
  to_email text not null,
  kind text not null,
  subject text,
  body text,
  created_at timestamptz default now()
);

-- The caller's claims, set by the gateway per transaction with
-- set_config('request.jwt.claims', <json>, true).
create or replace function auth.jwt() returns jsonb
language sql stable
as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim', true), ''),
    nullif(current_setting('request.jwt.claims', true), '')
  )::jsonb
$$;

create or replace function auth.uid() returns uuid
language sql stable
as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.sub', true), ''),
    (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')
  )::uuid
$$;

create or replace function auth.role() returns text
language sql stable
as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.role', true), ''),
    (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role')
  )::text
$$;

create or replace function auth.email() returns text
language sql stable
as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.email', true), ''),
    (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'email')
  )::text
$$;

grant execute on function auth.jwt(), auth.uid(), auth.role(), auth.email()
  to anon, authenticated, service_role;

-- The gateway works on these tables as service_role; nobody else touches them.
grant all on all tables in schema auth to service_role;
grant all on all sequences in schema auth to service_role;
