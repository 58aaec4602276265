-- A pending link is an invitation, not the patient's consent. Until the patient accepts, the
-- inviter sees the link row and, through pending_patient_profiles, the name, e-mail and avatar
-- that the list of pending invitations shows; nothing of the patient's profile, measurements,
-- logs or plans. Every write about a patient (the patient-level functions, measurements, plans
-- and routines naming them and their parts) needs an active link; removing what one wrote, or
-- the link itself, does not.

-- The caller has an active link (of any service) to the patient.
create or replace function private.has_active_link(p_client uuid)
returns boolean
language sql stable security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.professional_clients pc
    where pc.professional_id = auth.uid() and pc.client_id = p_client and pc.status = 'active')
$$;

-- The caller may add to or change a meal plan: its author, and for a patient's plan only while
-- the patient's link is active. A template (no patient) stays the author's alone.
create or replace function private.meal_plan_writable(p_plan uuid)
returns boolean
language sql stable security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.meal_plans mp
    where mp.id = p_plan and mp.professional_id = auth.uid()
      and (mp.client_id is null or private.has_active_link(mp.client_id)))
$$;

create or replace function private.routine_writable(p_routine uuid)
returns boolean
language sql stable security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.routines r
    where r.id = p_routine and r.professional_id = auth.uid()
      and private.has_active_link(r.client_id))
$$;

-- The patient-level functions: the caller's active nutrition link to the patient. A pending or
-- ended link, or none, answers the same 'not your patient'.
create or replace function private.require_patient(p_client uuid) returns uuid
language plpgsql
set search_path = ''
as $$
declare
  v_uid uuid := private.caller();
  v_link uuid;
begin
  select id into v_link from public.professional_clients
  where professional_id = v_uid and client_id = p_client and service_type = 'nutrition'
    and status = 'active'
  for update;
  if v_link is null then
    raise exception 'not your patient' using errcode = '42501';
  end if;
  return v_link;
end
$$;

-- profiles ---------------------------------------------------------------------------------------
-- The whole row: oneself, the professionals of an accepted link (active, or ended after being
-- accepted) and the professionals of one's own links. The caller's links are read once per query.
drop policy profiles_select on public.profiles;
create policy profiles_select on public.profiles for select to authenticated
  using (id = (select auth.uid())
         or id in (select pc.client_id from public.professional_clients pc
                   where pc.professional_id = (select auth.uid())
                     and pc.status in ('active', 'inactive'))
         or id in (select pc.professional_id from public.professional_clients pc
                   where pc.client_id = (select auth.uid())));

-- What the list of pending invitations shows of each invited patient, and nothing else. The
-- function runs as its owner (the caller cannot see these profiles) and answers only about the
-- caller's own pending links; the view over it runs as the caller, so the caller's filters apply
-- to those rows alone.
create or replace function private.pending_patient_profiles()
returns table (id uuid, email text, full_name text, avatar_url text, role text)
language sql stable security definer
set search_path = ''
as $$
  select p.id, p.email, p.full_name, p.avatar_url, p.role
  from public.profiles p
  where p.id in (select pc.client_id from public.professional_clients pc
                 where pc.professional_id = auth.uid() and pc.status = 'pending')
$$;

create view public.pending_patient_profiles with (security_invoker = true) as
  select * from private.pending_patient_profiles();
revoke all on public.pending_patient_profiles from public, anon, authenticated;
grant select on public.pending_patient_profiles to anon, authenticated, service_role;

-- meal plans and their trees ---------------------------------------------------------------------
drop policy meal_plans_insert on public.meal_plans;
drop policy meal_plans_update on public.meal_plans;
create policy meal_plans_insert on public.meal_plans for insert to authenticated
  with check (professional_id = auth.uid() and private.my_role() = 'nutritionist'
              and (client_id is null or private.has_active_link(client_id)));
create policy meal_plans_update on public.meal_plans for update to authenticated
  using (professional_id = auth.uid())
  with check (professional_id = auth.uid() and private.my_role() = 'nutritionist'
              and (client_id is null or private.has_active_link(client_id)));

drop policy meal_plan_days_insert on public.meal_plan_days;
drop policy meal_plan_days_update on public.meal_plan_days;
create policy meal_plan_days_insert on public.meal_plan_days for insert to authenticated
  with check (private.meal_plan_writable(meal_plan_id));
create policy meal_plan_days_update on public.meal_plan_days for update to authenticated
  using (private.meal_plan_access(meal_plan_id, true))
  with check (private.meal_plan_writable(meal_plan_id));

drop policy meals_insert on public.meals;
drop policy meals_update on public.meals;
create policy meals_insert on public.meals for insert to authenticated
  with check (private.meal_plan_writable(private.plan_of_day(meal_plan_day_id)));
create policy meals_update on public.meals for update to authenticated
  using (private.meal_plan_access(private.plan_of_day(meal_plan_day_id), true))
  with check (private.meal_plan_writable(private.plan_of_day(meal_plan_day_id)));

drop policy meal_items_insert on public.meal_items;
drop policy meal_items_update on public.meal_items;
create policy meal_items_insert on public.meal_items for insert to authenticated
  with check (private.meal_plan_writable(private.plan_of_meal(meal_id)));
create policy meal_items_update on public.meal_items for update to authenticated
  using (private.meal_plan_access(private.plan_of_meal(meal_id), true))
  with check (private.meal_plan_writable(private.plan_of_meal(meal_id)));

-- anthropometry ----------------------------------------------------------------------------------
drop policy anthropometry_insert on public.anthropometry;
drop policy anthropometry_update on public.anthropometry;
drop policy anthropometry_delete on public.anthropometry;
create policy anthropometry_insert on public.anthropometry for insert to authenticated
  with check (measured_by = auth.uid() and private.has_active_link(client_id));
create policy anthropometry_update on public.anthropometry for update to authenticated
  using (measured_by = auth.uid() and private.has_active_link(client_id))
  with check (measured_by = auth.uid() and private.has_active_link(client_id));
create policy anthropometry_delete on public.anthropometry for delete to authenticated
  using (measured_by = auth.uid() and private.has_active_link(client_id));

-- routines ---------------------------------------------------------------------------------------
drop policy routines_write on public.routines;
create policy routines_write on public.routines for all to authenticated
  using (professional_id = auth.uid())
  with check (professional_id = auth.uid() and private.my_role() = 'trainer'
              and private.has_active_link(client_id));

drop policy routine_days_write on public.routine_days;
create policy routine_days_write on public.routine_days for all to authenticated
  using (private.routine_access(routine_id, true))
  with check (private.routine_writable(routine_id));

drop policy exercises_write on public.exercises;
create policy exercises_write on public.exercises for all to authenticated
  using (private.routine_access(private.routine_of_day(routine_day_id), true))
  with check (private.routine_writable(private.routine_of_day(routine_day_id)));

revoke all on all functions in schema private from public, anon, authenticated;
grant execute on function
  private.is_professional_of(uuid, text[]), private.is_client_of(uuid),
  private.shares_cross_data_with_me(uuid), private.meal_plan_access(uuid, boolean),
  private.plan_of_day(uuid), private.plan_of_meal(uuid),
  private.routine_access(uuid, boolean), private.routine_of_day(uuid), private.my_role(),
  private.has_active_link(uuid), private.meal_plan_writable(uuid), private.routine_writable(uuid)
  to authenticated;
-- Signed out, the view answers no row rather than an error, like the tables.
grant execute on function private.pending_patient_profiles() to anon, authenticated, service_role;
