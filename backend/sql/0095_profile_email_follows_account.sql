-- A profile's e-mail is the account's: it changes only when the account's address does (the
-- confirmation of a new address updates auth.users, and a trigger copies it). A user writing their
-- own profile keeps the columns they may write, but the e-mail they send is replaced by the
-- account's, so nobody can make their profile claim an address they do not own.
create or replace function private.guard_profile_update() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if current_user in ('authenticated', 'anon') then
    new.created_at := old.created_at;
    new.email := old.email;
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

create or replace function private.guard_profile_insert() returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  if current_user in ('authenticated', 'anon') then
    new.email := coalesce((select u.email from auth.users u where u.id = new.id), '');
  end if;
  return new;
end
$$;
revoke all on function private.guard_profile_insert() from public;

drop trigger if exists profiles_guard_insert on public.profiles;
create trigger profiles_guard_insert before insert on public.profiles
  for each row execute function private.guard_profile_insert();
