-- Functions the app calls as RPCs. Each runs as its owner with an empty search_path, finds the
-- caller with auth.uid() and checks what the caller may do before touching anything. Error words
-- and codes are what the app acts on.

-- Shared checks ----------------------------------------------------------------------------------

create or replace function private.caller() returns uuid
language plpgsql stable
set search_path = ''
as $$
declare
  v_uid uuid := auth.uid();
begin
  if v_uid is null then
    raise exception 'must be authenticated' using errcode = '28000';
  end if;
  return v_uid;
end
$$;

create or replace function private.require_role(p_role text) returns uuid
language plpgsql stable
set search_path = ''
as $$
declare
  v_uid uuid := private.caller();
begin
  if not exists (select 1 from public.profiles where id = v_uid and role = p_role) then
    raise exception 'only a % can do this', p_role using errcode = '42501';
  end if;
  return v_uid;
end
$$;

-- The caller's nutrition link to a patient, pending or active; anything else is not theirs.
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
    and status in ('pending', 'active')
  for update;
  if v_link is null then
    raise exception 'not your patient' using errcode = '42501';
  end if;
  return v_link;
end
$$;

create or replace function private.is_email(p text) returns boolean
language sql immutable
set search_path = ''
as $$ select coalesce(p ~ '^[^\s@]+@[^\s@]+\.[^\s@]+$', false) $$;

create or replace function private.iso_time(p timestamptz) returns text
language sql immutable
set search_path = ''
as $$ select to_char(p at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') $$;

create or replace function private.setting(p_key text) returns text
language sql stable
set search_path = ''
as $$ select value from private.settings where key = p_key $$;

create or replace function private.invite_url(p_token text) returns text
language sql stable
set search_path = ''
as $$ select coalesce(private.setting('invite_link_base'), '') || p_token $$;

create or replace function private.new_invite_token() returns text
language sql volatile
set search_path = ''
as $$
  select translate(encode(extensions.gen_random_bytes(24), 'base64'), '+/', '-_')
$$;

-- E-mail goes through the outbox where one exists (the local backend); a hosted project plugs its
-- own delivery in here.
create or replace function private.queue_email(p_to text, p_kind text, p_subject text, p_body text)
returns void
language plpgsql
set search_path = ''
as $$
begin
  if to_regclass('auth.outbox') is not null then
    execute 'insert into auth.outbox (to_email, kind, subject, body) values ($1, $2, $3, $4)'
      using p_to, p_kind, p_subject, p_body;
  end if;
end
$$;

create or replace function private.display_name(p_profile uuid) returns text
language sql stable
set search_path = ''
as $$
  select coalesce(nullif(btrim(full_name), ''), email) from public.profiles where id = p_profile
$$;

-- Queued, replay-safe patient writes -------------------------------------------------------------

create or replace function public.set_patient_anthro_formula(p_client_id uuid, p_formula text)
returns void
language plpgsql security definer
set search_path = ''
as $$
begin
  if p_formula is not null and p_formula not in ('basic', 'kerr5', 'faulkner', 'yuhasz6',
      'durnin_womersley', 'jackson_pollock_3', 'jackson_pollock_7', 'parrillo') then
    raise exception 'invalid formula: %', p_formula using errcode = '22023';
  end if;
  perform private.require_patient(p_client_id);
  update public.profiles set default_anthro_formula = p_formula
  where id = p_client_id and default_anthro_formula is distinct from p_formula;
end
$$;

create or replace function public.set_patient_demographics(p_client_id uuid, p_sex text,
                                                           p_birth_date date)
returns void
language plpgsql security definer
set search_path = ''
as $$
begin
  if p_sex is not null and p_sex not in ('male', 'female') then
    raise exception 'invalid sex: %', p_sex using errcode = '22023';
  end if;
  if p_birth_date is not null and (p_birth_date > current_date or p_birth_date < date '1900-01-01') then
    raise exception 'invalid birth date: %', p_birth_date using errcode = '22008';
  end if;
  perform private.require_patient(p_client_id);
  update public.profiles set sex = p_sex, birth_date = p_birth_date
  where id = p_client_id and (sex, birth_date) is distinct from (p_sex, p_birth_date);
end
$$;

create or replace function public.set_patient_goal(p_client_id uuid, p_goal text)
returns void
language plpgsql security definer
set search_path = ''
as $$
declare
  v_link uuid;
begin
  if p_goal is not null and p_goal not in ('lose', 'maintain', 'gain') then
    raise exception 'invalid patient goal: %', p_goal using errcode = '22023';
  end if;
  v_link := private.require_patient(p_client_id);
  update public.professional_clients set goal = p_goal
  where id = v_link and goal is distinct from p_goal;
end
$$;

-- Removes the caller's nutrition link to the patient and every plan the caller wrote for them.
-- Measurements and the patient's own logs stay. A second call finds nothing and does nothing.
create or replace function public.delete_nutrition_patient(p_client_id uuid)
returns void
language plpgsql security definer
set search_path = ''
as $$
declare
  v_uid uuid := private.caller();
  v_link public.professional_clients%rowtype;
begin
  select * into v_link from public.professional_clients
  where professional_id = v_uid and client_id = p_client_id and service_type = 'nutrition'
  for update;
  if not found then
    return;
  end if;
  if v_link.gym_id is not null then
    raise exception 'GYM_MANAGED_PATIENT' using errcode = '42501';
  end if;
  delete from public.meal_plans where professional_id = v_uid and client_id = p_client_id;
  delete from public.professional_clients where id = v_link.id;
end
$$;

-- Invitations of registered patients -------------------------------------------------------------

create or replace function public.invite_client(p_client_email text)
returns table (relation_id uuid, client_id uuid, client_email text)
language plpgsql security definer
set search_path = ''
as $$
#variable_conflict use_column
declare
  v_uid uuid := private.require_role('nutritionist');
  v_email text := lower(btrim(coalesce(p_client_email, '')));
  v_client uuid;
  v_link public.professional_clients%rowtype;
begin
  select u.id into v_client
  from auth.users u join public.profiles p on p.id = u.id
  where lower(u.email) = v_email and p.role = 'client';
  if v_client is null or v_client = v_uid then
    raise exception 'CLIENT_NOT_FOUND' using errcode = 'P0001',
      detail = 'No patient account uses this address.';
  end if;

  select * into v_link from public.professional_clients pc
  where pc.professional_id = v_uid and pc.client_id = v_client and pc.service_type = 'nutrition'
  for update;
  if found and v_link.status in ('pending', 'active') then
    raise exception 'CLIENT_ALREADY_INVITED' using errcode = 'P0001',
      detail = 'This patient is already invited or active.';
  elsif found then
    -- An inactive link is invited again.
    update public.professional_clients
    set status = 'pending', invited_at = now(), accepted_at = null
    where id = v_link.id;
  else
    insert into public.professional_clients (professional_id, client_id, service_type, status)
    values (v_uid, v_client, 'nutrition', 'pending')
    returning * into v_link;
  end if;

  perform private.queue_email(v_email, 'client_invite',
    format('%s invited you', coalesce(private.display_name(v_uid), 'Your nutritionist')),
    'Open the app to accept the invitation.');
  return query select v_link.id, v_client, v_email;
end
$$;

create or replace function public.resend_invitation(p_relation_id uuid)
returns table (relation_id uuid, invited_at timestamptz)
language plpgsql security definer
set search_path = ''
as $$
#variable_conflict use_column
declare
  v_uid uuid := private.caller();
  v_link public.professional_clients%rowtype;
  v_wait integer;
begin
  select * into v_link from public.professional_clients pc
  where pc.id = p_relation_id and pc.professional_id = v_uid and pc.status = 'pending'
  for update;
  if not found then
    raise exception 'INVITATION_NOT_FOUND' using errcode = 'P0001';
  end if;
  if v_link.invited_at > now() - interval '24 hours' then
    v_wait := greatest(1, ceil(extract(epoch from v_link.invited_at + interval '24 hours' - now()))::integer);
    raise exception 'RESEND_TOO_SOON' using errcode = 'PT429',
      hint = format('retry after %s seconds', v_wait);
  end if;
  update public.professional_clients pc set invited_at = now() where pc.id = v_link.id
  returning * into v_link;
  perform private.queue_email((select email from auth.users where id = v_link.client_id),
    'client_invite_reminder',
    format('%s is waiting for you', coalesce(private.display_name(v_uid), 'Your nutritionist')),
    'Open the app to accept the invitation.');
  return query select v_link.id, v_link.invited_at;
end
$$;

-- Link invitations for people without an account -------------------------------------------------

create or replace function private.check_invite_address(p_email text) returns void
language plpgsql stable
set search_path = ''
as $$
begin
  if not private.is_email(p_email) then
    raise exception 'INVALID_EMAIL' using errcode = 'P0001';
  end if;
  if exists (select 1 from auth.users where lower(email) = p_email) then
    raise exception 'ACCOUNT_EXISTS' using errcode = 'P0001';
  end if;
end
$$;

-- Returns the caller's open invite for the address, or a new one; an expired one is replaced.
create or replace function public.create_professional_invite(p_email text, p_service_type text)
returns table (invite_id uuid, token text, url text, expires_at timestamptz)
language plpgsql security definer
set search_path = ''
as $$
#variable_conflict use_column
declare
  v_uid uuid := private.caller();
  v_email text := lower(btrim(coalesce(p_email, '')));
  v_invite public.professional_invites%rowtype;
begin
  if not private.is_email(v_email) then
    raise exception 'INVALID_EMAIL' using errcode = 'P0001';
  end if;
  if p_service_type is null or p_service_type not in ('nutrition', 'training') then
    raise exception 'INVALID_SERVICE_TYPE' using errcode = 'P0001';
  end if;
  perform private.require_role(case p_service_type when 'nutrition' then 'nutritionist'
                                                   else 'trainer' end);
  perform private.check_invite_address(v_email);

  select * into v_invite from public.professional_invites pi
  where pi.professional_id = v_uid and lower(pi.email) = v_email
    and pi.service_type = p_service_type and pi.claimed_at is null
  for update;
  if found and v_invite.expires_at > now() then
    return query select v_invite.id, v_invite.token, private.invite_url(v_invite.token),
                        v_invite.expires_at;
    return;
  elsif found then
    delete from public.professional_invites pi where pi.id = v_invite.id;
  end if;

  insert into public.professional_invites (professional_id, email, service_type, token)
  values (v_uid, v_email, p_service_type, private.new_invite_token())
  returning * into v_invite;
  return query select v_invite.id, v_invite.token, private.invite_url(v_invite.token),
                      v_invite.expires_at;
end
$$;

-- The caller's own invite, or INVITE_NOT_FOUND whoever else's it may be.
create or replace function private.own_open_invite(p_invite_id uuid)
returns public.professional_invites
language plpgsql
set search_path = ''
as $$
declare
  v_invite public.professional_invites%rowtype;
begin
  select * into v_invite from public.professional_invites
  where id = p_invite_id and professional_id = private.caller()
  for update;
  if not found then
    raise exception 'INVITE_NOT_FOUND' using errcode = 'P0001';
  end if;
  if v_invite.claimed_at is not null then
    raise exception 'INVITE_ALREADY_USED' using errcode = 'P0001';
  end if;
  return v_invite;
end
$$;

-- A new address gets a new link (the old one stops working), a fresh validity and no send history.
create or replace function public.update_professional_invite_email(p_invite_id uuid, p_email text)
returns table (invite_id uuid, token text, url text, expires_at timestamptz)
language plpgsql security definer
set search_path = ''
as $$
#variable_conflict use_column
declare
  v_email text := lower(btrim(coalesce(p_email, '')));
  v_invite public.professional_invites%rowtype;
begin
  if not private.is_email(v_email) then
    raise exception 'INVALID_EMAIL' using errcode = 'P0001';
  end if;
  v_invite := private.own_open_invite(p_invite_id);
  if v_invite.expires_at <= now() then
    raise exception 'INVITE_EXPIRED' using errcode = 'P0001';
  end if;
  if lower(v_invite.email) <> v_email then
    perform private.check_invite_address(v_email);
    if exists (select 1 from public.professional_invites pi
               where pi.professional_id = v_invite.professional_id and lower(pi.email) = v_email
                 and pi.service_type = v_invite.service_type and pi.claimed_at is null) then
      raise exception 'INVITE_ALREADY_EXISTS' using errcode = 'P0001';
    end if;
    update public.professional_invites pi
    set email = v_email, token = private.new_invite_token(), sent_at = null, send_count = 0,
        expires_at = now() + interval '14 days'
    where pi.id = v_invite.id
    returning * into v_invite;
  end if;
  return query select v_invite.id, v_invite.token, private.invite_url(v_invite.token),
                      v_invite.expires_at;
end
$$;

create or replace function public.delete_professional_invite(p_invite_id uuid)
returns table (invite_id uuid)
language plpgsql security definer
set search_path = ''
as $$
#variable_conflict use_column
declare
  v_invite public.professional_invites%rowtype;
begin
  v_invite := private.own_open_invite(p_invite_id);
  delete from public.professional_invites pi where pi.id = v_invite.id;
  return query select v_invite.id;
end
$$;

-- Reminders --------------------------------------------------------------------------------------

-- At most one reminder per patient and nutritionist every 24 hours. Returns the instant from which
-- the next is allowed; too early, fails with P0429 and that instant in the details.
create or replace function public.send_patient_reminder(p_client_id uuid, p_reason text)
returns text
language plpgsql security definer
set search_path = ''
as $$
declare
  v_uid uuid := private.caller();
  v_link public.professional_clients%rowtype;
  v_next timestamptz;
begin
  if p_reason is null or p_reason not in ('no_logs', 'plan_ending', 'measurement') then
    raise exception 'invalid reminder reason: %', p_reason using errcode = '22023';
  end if;
  select * into v_link from public.professional_clients
  where professional_id = v_uid and client_id = p_client_id and service_type = 'nutrition'
    and status = 'active'
  for update;
  if not found then
    raise exception 'not your patient' using errcode = '42501';
  end if;
  if v_link.last_reminded_at is not null
     and v_link.last_reminded_at + interval '24 hours' > now() then
    raise exception 'reminder already sent' using errcode = 'P0429',
      detail = private.iso_time(v_link.last_reminded_at + interval '24 hours');
  end if;

  update public.professional_clients set last_reminded_at = now() where id = v_link.id;
  insert into public.notifications (profile_id, type, data)
  values (p_client_id, 'nutritionist_reminder',
          jsonb_build_object('reason', p_reason,
                             'professionalName', private.display_name(v_uid)));
  perform private.queue_email((select email from auth.users where id = p_client_id),
    'patient_reminder_' || p_reason,
    format('A reminder from %s', coalesce(private.display_name(v_uid), 'your nutritionist')),
    'Open the app to catch up.');
  v_next := now() + interval '24 hours';
  return private.iso_time(v_next);
end
$$;

-- Training side ----------------------------------------------------------------------------------

-- The name of another professional of a patient who shares their data with the caller.
create or replace function public.cross_professional_name(p_professional_id uuid, p_client_id uuid)
returns text
language plpgsql stable security definer
set search_path = ''
as $$
begin
  perform private.caller();
  if not private.shares_cross_data_with_me(p_client_id)
     or not exists (select 1 from public.professional_clients
                    where professional_id = p_professional_id and client_id = p_client_id
                      and status = 'active') then
    raise exception 'not shared with you' using errcode = '42501';
  end if;
  return (select full_name from public.profiles where id = p_professional_id);
end
$$;

-- Profile and account ----------------------------------------------------------------------------

-- Lays a patch of boolean preferences over the stored ones and returns the result.
create or replace function public.merge_notification_prefs(p_patch jsonb)
returns jsonb
language plpgsql security definer
set search_path = ''
as $$
declare
  v_uid uuid := private.caller();
  v_key text;
  v_value jsonb;
  v_prefs jsonb;
begin
  if p_patch is null or jsonb_typeof(p_patch) <> 'object' then
    raise exception 'notification preferences must be an object' using errcode = '22023';
  end if;
  for v_key, v_value in select key, value from jsonb_each(p_patch) loop
    if jsonb_typeof(v_value) <> 'boolean' or char_length(v_key) > 64 then
      raise exception 'notification preference % must be true or false', v_key
        using errcode = '22023';
    end if;
  end loop;
  update public.profiles set notification_prefs = notification_prefs || p_patch
  where id = v_uid
  returning notification_prefs into v_prefs;
  if not found then
    raise exception 'profile not found' using errcode = '42501';
  end if;
  if (select count(*) from jsonb_object_keys(v_prefs)) > 64 then
    raise exception 'too many notification preferences' using errcode = '22023';
  end if;
  return v_prefs;
end
$$;

create or replace function public.touch_last_seen()
returns void
language plpgsql security definer
set search_path = ''
as $$
begin
  update public.profiles set last_seen_at = now() where id = private.caller();
end
$$;

-- Deletes the caller's account and, by cascade, everything that is theirs. An owner of a gym must
-- transfer or close it first.
create or replace function public.delete_account()
returns void
language plpgsql security definer
set search_path = ''
as $$
declare
  v_uid uuid := private.caller();
begin
  if exists (select 1 from public.gyms where owner_id = v_uid) then
    raise exception 'You own a gym: transfer or close it before deleting your account'
      using errcode = '23503';
  end if;
  delete from auth.users where id = v_uid;
end
$$;

revoke all on all functions in schema public from public, anon, authenticated;
revoke all on all functions in schema private from public, anon, authenticated;
grant execute on function
  private.is_professional_of(uuid, text[]), private.is_client_of(uuid),
  private.shares_cross_data_with_me(uuid), private.meal_plan_access(uuid, boolean),
  private.plan_of_day(uuid), private.plan_of_meal(uuid),
  private.routine_access(uuid, boolean), private.routine_of_day(uuid), private.my_role()
  to authenticated;
grant execute on function
  public.set_patient_anthro_formula(uuid, text),
  public.set_patient_demographics(uuid, text, date),
  public.set_patient_goal(uuid, text),
  public.delete_nutrition_patient(uuid),
  public.invite_client(text),
  public.resend_invitation(uuid),
  public.create_professional_invite(text, text),
  public.update_professional_invite_email(uuid, text),
  public.delete_professional_invite(uuid),
  public.send_patient_reminder(uuid, text),
  public.cross_professional_name(uuid, uuid),
  public.merge_notification_prefs(jsonb),
  public.touch_last_seen(),
  public.delete_account()
  to authenticated, service_role;
