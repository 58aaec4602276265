-- Notifications for nutritionists about their patients. Each kind is also a preference key of
-- notification_prefs; a key the user never set takes its default. Every new row is announced on
-- the channel menvo_notifications so that the gateway can broadcast it live.

create or replace function private.pref_enabled(p_profile uuid, p_key text) returns boolean
language sql stable
set search_path = ''
as $$
  select coalesce(
    (select case when jsonb_typeof(notification_prefs -> p_key) = 'boolean'
                 then (notification_prefs ->> p_key)::boolean end
     from public.profiles where id = p_profile),
    case p_key when 'patient_logged_meal' then false
               when 'email_marketing' then false
               else true end)
$$;

-- Creates a notification unless the recipient turned the kind off or one with the same key
-- exists. Returns whether a row was created.
create or replace function private.notify(p_profile uuid, p_type text, p_data jsonb,
                                          p_dedupe_key text)
returns boolean
language plpgsql
set search_path = ''
as $$
begin
  if not private.pref_enabled(p_profile, p_type) then
    return false;
  end if;
  insert into public.notifications (profile_id, type, data, dedupe_key)
  values (p_profile, p_type, coalesce(p_data, '{}'::jsonb), p_dedupe_key)
  on conflict (profile_id, type, dedupe_key) do nothing;
  return found;
end
$$;

create or replace function private.announce_notification() returns trigger
language plpgsql
set search_path = ''
as $$
declare
  v_payload text;
begin
  v_payload := jsonb_build_object('id', new.id, 'user_id', new.profile_id,
                                  'type', new.type, 'data', new.data,
                                  'created_at', new.created_at)::text;
  -- A notify payload is limited to 8000 bytes; an oversized one goes out without its data and
  -- the row can be read from the table.
  if octet_length(v_payload) > 7900 then
    v_payload := jsonb_build_object('id', new.id, 'user_id', new.profile_id,
                                    'type', new.type, 'data', '{}'::jsonb,
                                    'created_at', new.created_at, 'truncated', true)::text;
  end if;
  perform pg_notify('menvo_notifications', v_payload);
  return null;
end
$$;
create trigger notifications_announce after insert on public.notifications
  for each row execute function private.announce_notification();

-- A patient accepts a link (or joins from an invite link, which accepts it at once).
create or replace function private.on_link_accepted() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  if new.status = 'active' and (tg_op = 'INSERT' or old.status <> 'active') then
    perform private.notify(new.professional_id, 'patient_accepted_invite',
      jsonb_build_object('patientName', private.display_name(new.client_id),
                         'clientId', new.client_id),
      null);
  end if;
  return null;
end
$$;
create trigger professional_clients_accepted after insert or update of status
  on public.professional_clients
  for each row execute function private.on_link_accepted();

-- A patient logs a meal: one notification per patient, day and meal, however many foods it has.
create or replace function private.on_food_logged() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
  v_professional uuid;
begin
  for v_professional in
    select professional_id from public.professional_clients
    where client_id = new.client_id and service_type = 'nutrition' and status = 'active'
  loop
    perform private.notify(v_professional, 'patient_logged_meal',
      jsonb_build_object('patientName', private.display_name(new.client_id),
                         'mealType', new.meal_type,
                         'clientId', new.client_id,
                         'date', new.logged_date),
      format('meal:%s:%s:%s', new.client_id, new.logged_date, new.meal_type));
  end loop;
  return null;
end
$$;
create trigger food_logs_notify after insert on public.food_logs
  for each row execute function private.on_food_logged();

-- A patient's water for the day reaches the target of the active plan: once per patient and day.
create or replace function private.on_water_logged() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
  v_plan record;
  v_total double precision;
begin
  if new.deleted_at is not null then
    return null;
  end if;
  select coalesce(sum(amount_ml), 0) into v_total from public.water_logs
  where client_id = new.client_id and logged_date = new.logged_date and deleted_at is null;

  for v_plan in
    select distinct on (mp.professional_id) mp.professional_id, mp.water_target_ml
    from public.meal_plans mp
    join public.professional_clients pc
      on pc.professional_id = mp.professional_id and pc.client_id = mp.client_id
     and pc.service_type = 'nutrition' and pc.status = 'active'
    where mp.client_id = new.client_id and mp.is_active and mp.water_target_ml is not null
      and (mp.end_date is null or mp.end_date >= new.logged_date)
    order by mp.professional_id, mp.updated_at desc
  loop
    if v_total >= v_plan.water_target_ml then
      perform private.notify(v_plan.professional_id, 'patient_water_goal',
        jsonb_build_object('patientName', private.display_name(new.client_id),
                           'clientId', new.client_id,
                           'date', new.logged_date,
                           'totalMl', v_total,
                           'targetMl', v_plan.water_target_ml),
        format('water:%s:%s', new.client_id, new.logged_date));
    end if;
  end loop;
  return null;
end
$$;
create trigger water_logs_notify after insert or update of amount_ml, deleted_at, logged_date
  on public.water_logs
  for each row execute function private.on_water_logged();

-- Scheduled: patients of an active link who logged before but not for the last N days (setting
-- missed_meals_days, 3 by default). One notification per lapse, however often this runs.
create or replace function public.notify_missed_meals()
returns integer
language plpgsql security definer
set search_path = ''
as $$
declare
  v_days integer := coalesce(private.setting('missed_meals_days')::integer, 3);
  v_row record;
  v_count integer := 0;
begin
  for v_row in
    select pc.professional_id, pc.client_id, last.logged_date
    from public.professional_clients pc
    cross join lateral (select max(fl.logged_date) as logged_date from public.food_logs fl
                        where fl.client_id = pc.client_id) last
    where pc.service_type = 'nutrition' and pc.status = 'active'
      and last.logged_date is not null and current_date - last.logged_date >= v_days
  loop
    if private.notify(v_row.professional_id, 'patient_missed_meals',
         jsonb_build_object('patientName', private.display_name(v_row.client_id),
                            'days', current_date - v_row.logged_date,
                            'clientId', v_row.client_id),
         format('missed:%s:%s', v_row.client_id, v_row.logged_date)) then
      v_count := v_count + 1;
    end if;
  end loop;
  return v_count;
end
$$;

-- Scheduled: once per ISO week, each nutritionist with active patients gets the weekly report.
create or replace function public.notify_weekly_reports()
returns integer
language plpgsql security definer
set search_path = ''
as $$
declare
  v_week_start date := date_trunc('week', current_date)::date;
  v_row record;
  v_count integer := 0;
begin
  for v_row in
    select pc.professional_id,
           count(*) as patients,
           count(*) filter (where exists (
             select 1 from public.food_logs fl
             where fl.client_id = pc.client_id
               and fl.logged_date >= v_week_start - 7 and fl.logged_date < v_week_start)) as logged
    from public.professional_clients pc
    join public.profiles p on p.id = pc.professional_id and p.role = 'nutritionist'
    where pc.service_type = 'nutrition' and pc.status = 'active'
    group by pc.professional_id
  loop
    if private.notify(v_row.professional_id, 'weekly_nutrition_report',
         jsonb_build_object('weekStart', v_week_start - 7,
                            'patients', v_row.patients,
                            'loggedPatients', v_row.logged,
                            'adherencePercent', round(100.0 * v_row.logged / v_row.patients)),
         format('week:%s', to_char(v_week_start - 7, 'IYYY-IW'))) then
      v_count := v_count + 1;
    end if;
  end loop;
  return v_count;
end
$$;

revoke all on all functions in schema private from public, anon, authenticated;
grant execute on function
  private.is_professional_of(uuid, text[]), private.is_client_of(uuid),
  private.shares_cross_data_with_me(uuid), private.meal_plan_access(uuid, boolean),
  private.plan_of_day(uuid), private.plan_of_meal(uuid),
  private.routine_access(uuid, boolean), private.routine_of_day(uuid), private.my_role()
  to authenticated;
revoke all on function public.notify_missed_meals(), public.notify_weekly_reports()
  from public, anon, authenticated;
grant execute on function public.notify_missed_meals(), public.notify_weekly_reports()
  to service_role;
