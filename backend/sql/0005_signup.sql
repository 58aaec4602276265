-- A new auth user gets its profile from the sign-up metadata (full_name, role, language). Signing
-- up with the token of an open invite (metadata invite_token) links the new patient to the
-- inviting professional at once and marks the invite claimed.

create or replace function private.handle_new_user() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
  v_meta jsonb := coalesce(new.raw_user_meta_data, '{}'::jsonb);
  v_role text := v_meta ->> 'role';
  v_language text := v_meta ->> 'language';
  v_invite public.professional_invites%rowtype;
begin
  select * into v_invite from public.professional_invites
  where token = v_meta ->> 'invite_token' and claimed_at is null and expires_at > now()
  for update;

  if v_role is null and v_invite.id is not null then
    v_role := 'client';
  end if;
  insert into public.profiles (id, email, full_name, role, role_confirmed, language)
  values (new.id, coalesce(new.email, ''), nullif(btrim(v_meta ->> 'full_name'), ''),
          case when v_role in ('trainer', 'client', 'nutritionist') then v_role else 'client' end,
          coalesce(v_role in ('trainer', 'client', 'nutritionist'), false),
          case when v_language in ('en', 'es', 'it') then v_language else 'en' end);

  if v_invite.id is not null then
    insert into public.professional_clients (professional_id, client_id, service_type, status,
                                             invited_at, accepted_at)
    values (v_invite.professional_id, new.id, v_invite.service_type, 'active',
            v_invite.created_at, now())
    on conflict (professional_id, client_id, service_type) do nothing;
    update public.professional_invites set claimed_at = now(), claimed_by = new.id
    where id = v_invite.id;
  end if;
  return null;
end
$$;
create trigger on_auth_user_created after insert on auth.users
  for each row execute function private.handle_new_user();

-- The account e-mail is the profile's e-mail.
create or replace function private.handle_user_email_change() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  update public.profiles set email = new.email
  where id = new.id and email is distinct from new.email;
  return null;
end
$$;
create trigger on_auth_user_email_changed after update of email on auth.users
  for each row when (new.email is distinct from old.email)
  execute function private.handle_user_email_change();

revoke all on function private.handle_new_user(), private.handle_user_email_change()
  from public, anon, authenticated;
