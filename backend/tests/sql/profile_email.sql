-- A profile's e-mail follows the account: what a user writes there is replaced by the account's
-- address, on update and on an upsert of their own row; the account's own change still reaches
-- the profile.
begin;

create temp table ids on commit drop as
select t.new_user('nutritionist', 'Ana') as ana;
grant select on ids to authenticated, anon;
create temp table before on commit drop as
select u.email from auth.users u join ids on u.id = ids.ana;

select t.login(ana) from ids;
update public.profiles set email = 'boss@clinic.example', full_name = 'Ana B' where id = (select ana from ids);
reset role;
select t.eq(p.email, b.email, 'update keeps the account address'), t.eq(p.full_name, 'Ana B', 'the name is written')
from public.profiles p, ids, before b where p.id = ids.ana;

-- As the sync push sends it: an upsert of one's own row.
select t.login(ana) from ids;
insert into public.profiles (id, email, full_name, role)
select ana, 'boss@clinic.example', 'Ana C', 'nutritionist' from ids
on conflict (id) do update set email = excluded.email, full_name = excluded.full_name;
reset role;
select t.eq(p.email, b.email, 'upsert keeps the account address'), t.eq(p.full_name, 'Ana C', 'upsert writes the name')
from public.profiles p, ids, before b where p.id = ids.ana;

-- A confirmed change of the account's address reaches the profile.
update auth.users set email = 'ana.new@example.test' where id = (select ana from ids);
select t.eq(p.email, 'ana.new@example.test', 'the account change is copied')
from public.profiles p, ids where p.id = ids.ana;

rollback;
