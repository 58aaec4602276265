-- Who may read and write what. Every table has row-level security; grants are explicit and
-- column-limited where a role may change only some columns. A hosted project grants everything to
-- anon and authenticated by default, so all of that is revoked first.

revoke all on all tables in schema public from anon, authenticated;
revoke all on all functions in schema public from public, anon, authenticated;
revoke all on all functions in schema private from public, anon, authenticated;
grant all on all tables in schema public to service_role;
grant usage on schema private to authenticated, service_role;

alter table public.profiles enable row level security;
alter table public.gyms enable row level security;
alter table public.professional_clients enable row level security;
alter table public.foods enable row level security;
alter table public.meal_plans enable row level security;
alter table public.meal_plan_days enable row level security;
alter table public.meals enable row level security;
alter table public.meal_items enable row level security;
alter table public.anthropometry enable row level security;
alter table public.food_logs enable row level security;
alter table public.water_logs enable row level security;
alter table public.notifications enable row level security;
alter table public.professional_invites enable row level security;
alter table public.routines enable row level security;
alter table public.routine_days enable row level security;
alter table public.exercises enable row level security;

-- Questions the policies ask about the caller. They run as their owner so that a policy on one
-- table can look at another without that table's own policies getting in the way; each answers
-- only about auth.uid(), never about a pair chosen by the caller.

create or replace function private.is_professional_of(p_client uuid, p_statuses text[])
returns boolean
language sql stable security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.professional_clients pc
    where pc.professional_id = auth.uid() and pc.client_id = p_client
      and pc.status = any (p_statuses))
$$;

create or replace function private.is_client_of(p_professional uuid)
returns boolean
language sql stable security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.professional_clients pc
    where pc.client_id = auth.uid() and pc.professional_id = p_professional)
$$;

-- The patient lets this nutritionist see what other professionals record about them.
create or replace function private.shares_cross_data_with_me(p_client uuid)
returns boolean
language sql stable security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.professional_clients pc
    where pc.professional_id = auth.uid() and pc.client_id = p_client
      and pc.service_type = 'nutrition' and pc.status = 'active' and pc.share_cross_data)
$$;

-- Access to a meal plan: p_write asks for the author; reading is also open to the plan's patient.
create or replace function private.meal_plan_access(p_plan uuid, p_write boolean)
returns boolean
language sql stable security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.meal_plans mp
    where mp.id = p_plan
      and (mp.professional_id = auth.uid() or (not p_write and mp.client_id = auth.uid())))
$$;

create or replace function private.my_role() returns text
language sql stable security definer
set search_path = ''
as $$ select role from public.profiles where id = auth.uid() $$;

create or replace function private.plan_of_day(p_day uuid) returns uuid
language sql stable security definer
set search_path = ''
as $$ select d.meal_plan_id from public.meal_plan_days d where d.id = p_day $$;

create or replace function private.plan_of_meal(p_meal uuid) returns uuid
language sql stable security definer
set search_path = ''
as $$
  select d.meal_plan_id from public.meals m join public.meal_plan_days d on d.id = m.meal_plan_day_id
  where m.id = p_meal
$$;

create or replace function private.routine_access(p_routine uuid, p_write boolean)
returns boolean
language sql stable security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.routines r
    where r.id = p_routine
      and (r.professional_id = auth.uid()
           or (not p_write and (r.client_id = auth.uid()
                                or private.shares_cross_data_with_me(r.client_id)))))
$$;

create or replace function private.routine_of_day(p_day uuid) returns uuid
language sql stable security definer
set search_path = ''
as $$ select d.routine_id from public.routine_days d where d.id = p_day $$;

revoke all on all functions in schema private from public, anon, authenticated;
grant execute on function
  private.is_professional_of(uuid, text[]), private.is_client_of(uuid),
  private.shares_cross_data_with_me(uuid), private.meal_plan_access(uuid, boolean),
  private.plan_of_day(uuid), private.plan_of_meal(uuid),
  private.routine_access(uuid, boolean), private.routine_of_day(uuid), private.my_role()
  to authenticated;

-- profiles ---------------------------------------------------------------------------------------
-- A user changes only their own row and only these columns; a patient's sex, birth date and
-- default formula are written by the professional through functions.
grant select on public.profiles to authenticated;
grant insert (id, email, full_name, role, avatar_url, language, phone, created_at, updated_at)
  on public.profiles to authenticated;
grant update (email, full_name, role, role_confirmed, avatar_url, language, phone, created_at,
              updated_at)
  on public.profiles to authenticated;

create policy profiles_select on public.profiles for select to authenticated
  using (id = auth.uid()
         or private.is_professional_of(id, array['pending', 'active', 'inactive'])
         or private.is_client_of(id));
create policy profiles_insert on public.profiles for insert to authenticated
  with check (id = auth.uid());
create policy profiles_update on public.profiles for update to authenticated
  using (id = auth.uid()) with check (id = auth.uid());

create or replace function private.guard_profile_update() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if current_user in ('authenticated', 'anon') then
    new.created_at := old.created_at;
    if new.role_confirmed is distinct from old.role_confirmed and not new.role_confirmed then
      raise exception 'role confirmation cannot be withdrawn' using errcode = '42501';
    end if;
    -- The role is chosen once: at sign-up, or by the confirmation after a browser sign-in.
    if new.role is distinct from old.role and old.role_confirmed then
      raise exception 'role cannot be changed' using errcode = '42501';
    end if;
  end if;
  return new;
end
$$;
create trigger profiles_guard before update on public.profiles
  for each row execute function private.guard_profile_update();

-- gyms -------------------------------------------------------------------------------------------
grant select on public.gyms to authenticated;
create policy gyms_select on public.gyms for select to authenticated
  using (owner_id = auth.uid());

-- professional_clients ---------------------------------------------------------------------------
-- Links are created by invite_client and by signing up from an invite. The professional reads and
-- removes their own (a gym-managed one only through the gym); the patient reads theirs and
-- accepts, declines or stops sharing.
grant select, delete on public.professional_clients to authenticated;
grant update (status, share_cross_data, accepted_at, updated_at)
  on public.professional_clients to authenticated;

create policy professional_clients_select on public.professional_clients for select
  to authenticated
  using (professional_id = auth.uid() or client_id = auth.uid());
create policy professional_clients_select_shared on public.professional_clients for select
  to authenticated
  using (service_type = 'training' and status = 'active'
         and private.shares_cross_data_with_me(client_id));
create policy professional_clients_update on public.professional_clients for update
  to authenticated
  using (client_id = auth.uid()) with check (client_id = auth.uid());
create policy professional_clients_delete on public.professional_clients for delete
  to authenticated
  using (professional_id = auth.uid() and gym_id is null);

create or replace function private.guard_link_update() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if current_user in ('authenticated', 'anon') then
    if new.status is distinct from old.status
       and not ((old.status = 'pending' and new.status in ('active', 'inactive'))
                or (old.status = 'active' and new.status = 'inactive')) then
      raise exception 'link status cannot change from % to %', old.status, new.status
        using errcode = '42501';
    end if;
    new.accepted_at := case when new.status = 'active' and old.status <> 'active' then now()
                            else old.accepted_at end;
  end if;
  return new;
end
$$;
create trigger professional_clients_guard before update on public.professional_clients
  for each row execute function private.guard_link_update();

-- foods ------------------------------------------------------------------------------------------
grant select, insert, update, delete on public.foods to authenticated;
create policy foods_select on public.foods for select to authenticated
  using (is_public or created_by = auth.uid());
create policy foods_insert on public.foods for insert to authenticated
  with check (created_by = auth.uid() and not is_public and source = 'custom');
create policy foods_update on public.foods for update to authenticated
  using (created_by = auth.uid())
  with check (created_by = auth.uid() and not is_public and source = 'custom');
create policy foods_delete on public.foods for delete to authenticated
  using (created_by = auth.uid());

-- meal plans and their trees ---------------------------------------------------------------------
grant select, insert, update, delete on public.meal_plans, public.meal_plan_days, public.meals,
  public.meal_items to authenticated;

create policy meal_plans_select on public.meal_plans for select to authenticated
  using (professional_id = auth.uid() or client_id = auth.uid());
create policy meal_plans_insert on public.meal_plans for insert to authenticated
  with check (professional_id = auth.uid() and private.my_role() = 'nutritionist'
              and (client_id is null
                   or private.is_professional_of(client_id, array['pending', 'active', 'inactive'])));
create policy meal_plans_update on public.meal_plans for update to authenticated
  using (professional_id = auth.uid())
  with check (professional_id = auth.uid() and private.my_role() = 'nutritionist'
              and (client_id is null
                   or private.is_professional_of(client_id, array['pending', 'active', 'inactive'])));
create policy meal_plans_delete on public.meal_plans for delete to authenticated
  using (professional_id = auth.uid());

create policy meal_plan_days_select on public.meal_plan_days for select to authenticated
  using (private.meal_plan_access(meal_plan_id, false));
create policy meal_plan_days_write on public.meal_plan_days for all to authenticated
  using (private.meal_plan_access(meal_plan_id, true))
  with check (private.meal_plan_access(meal_plan_id, true));

create policy meals_select on public.meals for select to authenticated
  using (private.meal_plan_access(private.plan_of_day(meal_plan_day_id), false));
create policy meals_write on public.meals for all to authenticated
  using (private.meal_plan_access(private.plan_of_day(meal_plan_day_id), true))
  with check (private.meal_plan_access(private.plan_of_day(meal_plan_day_id), true));

create policy meal_items_select on public.meal_items for select to authenticated
  using (private.meal_plan_access(private.plan_of_meal(meal_id), false));
create policy meal_items_write on public.meal_items for all to authenticated
  using (private.meal_plan_access(private.plan_of_meal(meal_id), true))
  with check (private.meal_plan_access(private.plan_of_meal(meal_id), true));

-- anthropometry ----------------------------------------------------------------------------------
-- Read: the patient, the professionals of an active link, and whoever recorded the session.
-- Write: a professional of a pending or active link, on sessions they recorded.
grant select, insert, update, delete on public.anthropometry to authenticated;
create policy anthropometry_select on public.anthropometry for select to authenticated
  using (client_id = auth.uid() or measured_by = auth.uid()
         or private.is_professional_of(client_id, array['active']));
create policy anthropometry_insert on public.anthropometry for insert to authenticated
  with check (measured_by = auth.uid()
              and private.is_professional_of(client_id, array['pending', 'active']));
create policy anthropometry_update on public.anthropometry for update to authenticated
  using (measured_by = auth.uid() and private.is_professional_of(client_id, array['pending', 'active']))
  with check (measured_by = auth.uid()
              and private.is_professional_of(client_id, array['pending', 'active']));
create policy anthropometry_delete on public.anthropometry for delete to authenticated
  using (measured_by = auth.uid() and private.is_professional_of(client_id, array['pending', 'active']));

-- The app may send a session without its author; the author is whoever sends it.
create or replace function private.fill_measured_by() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if new.measured_by is null and current_user = 'authenticated' then
    new.measured_by := auth.uid();
  end if;
  return new;
end
$$;
create trigger anthropometry_fill_measured_by before insert or update on public.anthropometry
  for each row execute function private.fill_measured_by();

-- food and water logs: written by the patient, read by the professionals of an active link ------
grant select, insert, update, delete on public.food_logs, public.water_logs to authenticated;

create policy food_logs_select on public.food_logs for select to authenticated
  using (client_id = auth.uid() or private.is_professional_of(client_id, array['active']));
create policy food_logs_insert on public.food_logs for insert to authenticated
  with check (client_id = auth.uid());
create policy food_logs_update on public.food_logs for update to authenticated
  using (client_id = auth.uid()) with check (client_id = auth.uid());
create policy food_logs_delete on public.food_logs for delete to authenticated
  using (client_id = auth.uid());

create policy water_logs_select on public.water_logs for select to authenticated
  using (client_id = auth.uid() or private.is_professional_of(client_id, array['active']));
create policy water_logs_insert on public.water_logs for insert to authenticated
  with check (client_id = auth.uid());
create policy water_logs_update on public.water_logs for update to authenticated
  using (client_id = auth.uid()) with check (client_id = auth.uid());
create policy water_logs_delete on public.water_logs for delete to authenticated
  using (client_id = auth.uid());

-- notifications and invites: read-only to their owner --------------------------------------------
grant select on public.notifications to authenticated;
create policy notifications_select on public.notifications for select to authenticated
  using (profile_id = auth.uid());

grant select on public.professional_invites to authenticated;
create policy professional_invites_select on public.professional_invites for select
  to authenticated
  using (professional_id = auth.uid());

-- routines: the trainer's; read by the patient and by a nutritionist the patient shares with ----
grant select, insert, update, delete on public.routines, public.routine_days, public.exercises
  to authenticated;

create policy routines_select on public.routines for select to authenticated
  using (professional_id = auth.uid() or client_id = auth.uid()
         or private.shares_cross_data_with_me(client_id));
create policy routines_write on public.routines for all to authenticated
  using (professional_id = auth.uid())
  with check (professional_id = auth.uid() and private.my_role() = 'trainer'
              and private.is_professional_of(client_id, array['pending', 'active']));

create policy routine_days_select on public.routine_days for select to authenticated
  using (private.routine_access(routine_id, false));
create policy routine_days_write on public.routine_days for all to authenticated
  using (private.routine_access(routine_id, true))
  with check (private.routine_access(routine_id, true));

create policy exercises_select on public.exercises for select to authenticated
  using (private.routine_access(private.routine_of_day(routine_day_id), false));
create policy exercises_write on public.exercises for all to authenticated
  using (private.routine_access(private.routine_of_day(routine_day_id), true))
  with check (private.routine_access(private.routine_of_day(routine_day_id), true));
