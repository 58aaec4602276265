-- Helpers of the SQL tests, installed once per test database (idempotent) by the runner.

create schema if not exists t;
grant usage on schema t to anon, authenticated, service_role;

-- A user as the gateway creates one on sign-up; the profile comes from the new-user trigger.
create or replace function t.new_user(p_role text, p_name text default null, p_meta jsonb default '{}')
returns uuid
language plpgsql
as $$
declare
  v_id uuid := gen_random_uuid();
begin
  insert into auth.users (id, email, encrypted_password, raw_user_meta_data, email_confirmed_at)
  values (v_id, 'u' || replace(v_id::text, '-', '') || '@test.local',
          extensions.crypt('pw', extensions.gen_salt('bf', 4)),
          jsonb_build_object('role', p_role, 'full_name', coalesce(p_name, p_role)) || p_meta, now());
  return v_id;
end
$$;

create or replace function t.link(p_professional uuid, p_client uuid, p_status text,
                                  p_service text default 'nutrition')
returns uuid
language sql
as $$
  insert into public.professional_clients (professional_id, client_id, status, service_type,
                                           accepted_at)
  values (p_professional, p_client, p_status, p_service,
          case when p_status = 'active' then now() end)
  returning id
$$;

-- Acts as a signed-in user (or anon with null) until t.reset() or the end of the transaction.
create or replace function t.login(p_uid uuid) returns void
language plpgsql
as $$
begin
  perform set_config('request.jwt.claims',
    case when p_uid is null then '{"role":"anon"}'
         else jsonb_build_object('sub', p_uid, 'role', 'authenticated')::text end, true);
  perform set_config('role', case when p_uid is null then 'anon' else 'authenticated' end, true);
end
$$;

create or replace function t.eq(p_actual anyelement, p_expected anyelement, p_what text)
returns void
language plpgsql
as $$
begin
  if p_actual is distinct from p_expected then
    raise exception 'FAILED %: got %, expected %', p_what, p_actual, p_expected;
  end if;
end
$$;

-- Runs a statement as the current role and requires it to fail with the code, and with a message
-- containing p_message when given. Returns the error's detail and hint.
create or replace function t.fails(p_sql text, p_code text, p_message text default null,
                                   p_what text default null)
returns text
language plpgsql
as $$
declare
  v_state text;
  v_message text;
  v_detail text;
  v_hint text;
begin
  begin
    execute p_sql;
  exception when others then
    get stacked diagnostics v_state = returned_sqlstate, v_message = message_text,
                            v_detail = pg_exception_detail, v_hint = pg_exception_hint;
    if v_state <> p_code or (p_message is not null and position(p_message in v_message) = 0) then
      raise exception 'FAILED %: % failed with % "%", expected % "%"',
        coalesce(p_what, ''), p_sql, v_state, v_message, p_code, coalesce(p_message, '');
    end if;
    return coalesce(v_detail, '') || '|' || coalesce(v_hint, '');
  end;
  raise exception 'FAILED %: % succeeded, expected % %', coalesce(p_what, ''), p_sql, p_code,
    coalesce(p_message, '');
end
$$;

-- Rows a statement touched, as the current role.
create or replace function t.affected(p_sql text) returns integer
language plpgsql
as $$
declare
  v integer;
begin
  execute p_sql;
  get diagnostics v = row_count;
  return v;
end
$$;

create or replace function t.count(p_sql text) returns bigint
language plpgsql
as $$
declare
  v bigint;
begin
  execute 'select count(*) from (' || p_sql || ') q' into v;
  return v;
end
$$;

grant execute on all functions in schema t to anon, authenticated, service_role;
