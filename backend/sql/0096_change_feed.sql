-- The change feed: what a client's pull asks for instead of re-reading its whole scope.
--
-- Every pulled row carries change_xid, the id of the transaction that last wrote it (xid8 as a
-- bigint), stamped by the server on insert and update whatever the client sent. A client asks
-- sync_feed() for a watermark before it reads, reads the rows of its scope with
-- change_xid >= its previous watermark, and keeps the new one once everything it read is merged.
--
-- Why this cannot skip a row: the watermark is the xmin of the server's snapshot, the lowest
-- transaction id still running. Every transaction below it has ended, so every committed row with
-- a lower change_xid was already visible to the reads that followed (each read's snapshot is
-- later, and xmin never moves back). A row those reads did not see was written by a transaction
-- that was running then or started later, and such a transaction's id is at or above the
-- watermark: the next pull asks for it. Commit order and client clocks (updated_at may come from
-- the client) play no part. The price is that rows of a long-running transaction may be sent
-- again; merging a row twice changes nothing.
--
-- Deletions are logged in sync_deletions with the same transaction id, readable by whoever could
-- read the row: the plan's author and patient, the link's two sides (so a removed link still
-- tells the nutritionist, who can no longer see it, to drop that patient), the measurement's
-- author, and the professionals of an active link to the patient. The children of a plan (days,
-- meals, items) are not read on their own: any write to them restamps their plan, whose whole
-- tree is then read again.
--
-- A client whose watermark is older than what sync_deletions keeps must read everything again;
-- the app does so at least daily, and the log keeps 30 days.

create or replace function private.current_change() returns bigint
language sql volatile
set search_path = ''
as $$ select pg_current_xact_id()::text::bigint $$;

create or replace function private.stamp_change() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  new.change_xid := private.current_change();
  return new;
end
$$;

-- The touch of updated_at ignores the stamp, as it ignores the other bookkeeping columns.
create or replace function private.touch_updated_at() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if new.updated_at is not distinct from old.updated_at
     and (to_jsonb(new) - 'updated_at' - 'last_seen_at' - 'last_reminded_at' - 'change_xid')
         is distinct from (to_jsonb(old) - 'updated_at' - 'last_seen_at' - 'last_reminded_at' - 'change_xid') then
    new.updated_at := now();
  end if;
  return new;
end
$$;

do $$
declare
  t text;
begin
  foreach t in array array['profiles', 'professional_clients', 'foods', 'meal_plans', 'anthropometry',
                           'food_logs', 'water_logs'] loop
    -- Rows written before the feed existed count as written at the beginning of time: a client
    -- reads them in its first, full pull.
    execute format('alter table public.%I add column change_xid bigint not null default 0', t);
    execute format('alter table public.%I alter column change_xid set default private.current_change()', t);
    execute format('create trigger %I before insert or update on public.%I '
                   'for each row execute function private.stamp_change()', t || '_stamp_change', t);
  end loop;
end
$$;

create index profiles_change_idx on public.profiles (change_xid);
create index professional_clients_change_idx on public.professional_clients (professional_id, change_xid);
create index foods_change_idx on public.foods (change_xid);
create index meal_plans_change_idx on public.meal_plans (professional_id, change_xid);
create index anthropometry_change_idx on public.anthropometry (client_id, change_xid);
create index food_logs_change_idx on public.food_logs (client_id, change_xid);
create index water_logs_change_idx on public.water_logs (client_id, change_xid);

-- A plan's children restamp the plan (both plans when a child moves). The update touches only the
-- stamp, once per plan and transaction.
create or replace function private.restamp_plan(p_plan uuid) returns void
language sql security definer
set search_path = ''
as $$
  update public.meal_plans set change_xid = private.current_change()
  where id = p_plan and change_xid <> private.current_change()
$$;

create or replace function private.restamp_plan_of_child() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
  v_new uuid;
  v_old uuid;
begin
  if tg_table_name = 'meal_plan_days' then
    if tg_op <> 'DELETE' then v_new := new.meal_plan_id; end if;
    if tg_op <> 'INSERT' then v_old := old.meal_plan_id; end if;
  elsif tg_table_name = 'meals' then
    if tg_op <> 'DELETE' then v_new := private.plan_of_day(new.meal_plan_day_id); end if;
    if tg_op <> 'INSERT' then v_old := private.plan_of_day(old.meal_plan_day_id); end if;
  else
    if tg_op <> 'DELETE' then v_new := private.plan_of_meal(new.meal_id); end if;
    if tg_op <> 'INSERT' then v_old := private.plan_of_meal(old.meal_id); end if;
  end if;
  if v_new is not null then
    perform private.restamp_plan(v_new);
  end if;
  if v_old is not null and v_old is distinct from v_new then
    perform private.restamp_plan(v_old);
  end if;
  return null;
end
$$;

create trigger meal_plan_days_restamp_plan after insert or update or delete on public.meal_plan_days
  for each row execute function private.restamp_plan_of_child();
create trigger meals_restamp_plan after insert or update or delete on public.meals
  for each row execute function private.restamp_plan_of_child();
create trigger meal_items_restamp_plan after insert or update or delete on public.meal_items
  for each row execute function private.restamp_plan_of_child();

-- The deletions log ----------------------------------------------------------------------------
create table public.sync_deletions (
  id uuid primary key default gen_random_uuid(),
  change_xid bigint not null default private.current_change(),
  table_name text not null,
  row_id uuid not null,
  professional_id uuid, -- the plan's or link's professional, the measurement's author
  client_id uuid, -- the patient the row was about
  deleted_at timestamptz not null default now()
);
create index sync_deletions_professional_idx on public.sync_deletions (professional_id, change_xid);
create index sync_deletions_client_idx on public.sync_deletions (client_id, change_xid);
create index sync_deletions_deleted_at_idx on public.sync_deletions (deleted_at);

alter table public.sync_deletions enable row level security;
revoke all on public.sync_deletions from public, anon, authenticated;
grant select on public.sync_deletions to authenticated;
grant all on public.sync_deletions to service_role;
create policy sync_deletions_select on public.sync_deletions for select to authenticated
  using (professional_id = (select auth.uid()) or client_id = (select auth.uid())
         or (table_name in ('anthropometry', 'food_logs', 'water_logs')
             and client_id in (select pc.client_id from public.professional_clients pc
                               where pc.professional_id = (select auth.uid()) and pc.status = 'active')));

create or replace function private.log_deletion() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
  -- The tables differ in their columns; read them by name.
  v_row jsonb := to_jsonb(old);
begin
  insert into public.sync_deletions (table_name, row_id, professional_id, client_id)
  values (tg_table_name, old.id,
          case tg_table_name when 'anthropometry' then (v_row ->> 'measured_by')::uuid
                             else (v_row ->> 'professional_id')::uuid end,
          (v_row ->> 'client_id')::uuid);
  -- Kept 30 days; trimmed now and then by the deletions themselves.
  if random() < 0.001 then
    delete from public.sync_deletions where deleted_at < now() - interval '30 days';
  end if;
  return null;
end
$$;

do $$
declare
  t text;
begin
  foreach t in array array['professional_clients', 'meal_plans', 'anthropometry', 'food_logs',
                           'water_logs'] loop
    execute format('create trigger %I after delete on public.%I '
                   'for each row execute function private.log_deletion()', t || '_log_deletion', t);
  end loop;
end
$$;

-- The watermark ----------------------------------------------------------------------------------
-- version: the feed's format; a client that knows another one reads everything again.
create or replace function public.sync_feed() returns json
language sql stable
set search_path = ''
as $$
  select json_build_object('version', 1,
                           'watermark', pg_snapshot_xmin(pg_current_snapshot())::text)
$$;
revoke all on function public.sync_feed() from public, anon;
grant execute on function public.sync_feed() to authenticated, service_role;

-- Hints for the nutritionists of a patient whose logs or measurements changed: the gateway
-- broadcasts them on each professional's user topic, and the app pulls at once instead of at its
-- next timed cycle. Identical notifications of one transaction are delivered once.
create or replace function private.hint_rows_changed() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
  v_client uuid := case tg_op when 'DELETE' then old.client_id else new.client_id end;
  v_professional uuid;
begin
  for v_professional in
    select pc.professional_id from public.professional_clients pc
    where pc.client_id = v_client and pc.status = 'active'
  loop
    perform pg_notify('menvo_notifications',
      json_build_object('user_id', v_professional, 'event', 'rows_changed',
                        'payload', json_build_object('table', tg_table_name,
                                                     'client_id', v_client))::text);
  end loop;
  return null;
end
$$;

do $$
declare
  t text;
begin
  foreach t in array array['anthropometry', 'food_logs', 'water_logs'] loop
    execute format('create trigger %I after insert or update or delete on public.%I '
                   'for each row execute function private.hint_rows_changed()', t || '_hint', t);
  end loop;
end
$$;

revoke all on function private.current_change(), private.stamp_change(), private.restamp_plan(uuid),
  private.restamp_plan_of_child(), private.log_deletion(), private.hint_rows_changed()
  from public, anon, authenticated;
-- The stamp is the default of change_xid, evaluated as whoever inserts.
grant execute on function private.current_change() to authenticated, service_role;
