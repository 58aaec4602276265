-- What a hosted project already provides, for the local backend only: the API roles, the role the
-- gateway logs in as, and the extensions schema.

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'service_role') then
    create role service_role nologin noinherit bypassrls;
  end if;
  -- The gateway logs in with a password set per install by scripts/backend and switches to the
  -- caller's role with SET LOCAL ROLE for every request.
  if not exists (select 1 from pg_roles where rolname = 'menvo_gateway') then
    create role menvo_gateway login noinherit;
  end if;
end
$$;

grant anon, authenticated, service_role to menvo_gateway;

create schema if not exists extensions;
create extension if not exists pgcrypto with schema extensions;
grant usage on schema extensions to anon, authenticated, service_role;

grant usage on schema public to anon, authenticated, service_role;

-- As on a hosted project, unqualified names find the extensions too.
do $$
begin
  execute format('alter database %I set search_path = "$user", public, extensions', current_database());
end
$$;

grant connect on database menvo to menvo_gateway;
