-- Avatars: everyone reads, a signed-in user writes only under their own folder.
begin;
create temp table ids on commit drop as
select t.new_user('nutritionist') as me, t.new_user('nutritionist') as other;
grant select on ids to authenticated, anon;
insert into storage.objects (bucket_id, name, owner)
select 'avatars', other || '/avatar.png', other from ids;

select t.login(me) from ids;
select t.eq(t.affected(format($$insert into storage.objects (bucket_id, name, owner)
                                 values ('avatars', '%s/avatar.png', '%s')$$, me, me)), 1, 'own folder')
from ids;
select t.fails(format($$insert into storage.objects (bucket_id, name, owner)
                        values ('avatars', '%s/avatar.png', '%s')$$, other, me), '42501', null, 'other folder')
from ids;
select t.fails(format($$insert into storage.objects (bucket_id, name) values ('avatars', 'avatar.png')$$),
               '42501', null, 'top level');
select t.eq(t.affected(format($$delete from storage.objects where name = '%s/avatar.png'$$, other)), 0,
            'other user''s avatar stays') from ids;
reset role;
select t.login(null);
select t.eq(t.count($$select 1 from storage.objects where bucket_id = 'avatars'$$), 2::bigint, 'public read');
select t.eq((select public from storage.buckets where id = 'avatars'), true, 'public bucket');
reset role;
rollback;
