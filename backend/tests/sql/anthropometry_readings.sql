-- The repeated readings of a measurement session: read by who reads the session, written only by
-- the session's author on that session's patient, stamped for the change feed, gone with their
-- session, and checked for their site and values.
begin;

-- Pia is a patient of Nora and of Peer; Nora also treats Quim; Stranger has no link.
create temp table ids on commit drop as
select t.new_user('client', 'Pia') as pat,
       t.new_user('client', 'Quim') as pat2,
       t.new_user('nutritionist', 'Nora') as nut,
       t.new_user('nutritionist', 'Peer') as peer,
       t.new_user('nutritionist', 'Stranger') as stranger;
grant select on ids to anon, authenticated;
select t.link(nut, pat, 'active'), t.link(nut, pat2, 'active'), t.link(peer, pat, 'active') from ids;

create temp table now_xid on commit drop as select pg_current_xact_id()::text::bigint as x;
grant select on now_xid to authenticated;

-- Peer's own session of Pia.
insert into public.anthropometry (id, client_id, measured_by, weight_kg)
select '00000000-0000-4000-8000-0000000000a2', pat, peer, 61 from ids;

-- Nora records a session and its readings; the app leaves the author out and sends a stamp of
-- its own, both replaced by the server.
select t.login(nut) from ids;
insert into public.anthropometry (id, client_id, weight_kg, triceps_mm)
select '00000000-0000-4000-8000-0000000000a1', pat, 60.2, 12.1 from ids;
insert into public.anthropometry_readings (id, anthropometry_id, client_id, site, reading_1,
                                           reading_2, reading_3, change_xid)
select r.id::uuid, '00000000-0000-4000-8000-0000000000a1', pat, r.site, r.r1, r.r2, r.r3, 1
from ids, (values ('00000000-0000-4000-8000-0000000000b1', 'triceps_mm', 12.0, 12.6, 12.1),
                  ('00000000-0000-4000-8000-0000000000b2', 'weight_kg', 60.2, 60.2, null)) r(id, site, r1, r2, r3);
select t.eq((select count(*) from public.anthropometry_readings
             where measured_by = auth.uid() and change_xid = (select x from now_xid)),
            2::bigint, 'the author is filled in and the client''s stamp replaced');
update public.anthropometry_readings set reading_1 = 12.2, change_xid = 1
where id = '00000000-0000-4000-8000-0000000000b1';
select t.eq((select change_xid from public.anthropometry_readings
             where id = '00000000-0000-4000-8000-0000000000b1'),
            (select x from now_xid), 'an update is stamped too');

-- Nora's readings only ever go on her own sessions, of the patient they name.
select t.fails(q, '42501', 'row-level security', 'Nora writes ' || q) from (values
  -- on Peer's session of Pia, whom she also treats
  ($$insert into public.anthropometry_readings (anthropometry_id, client_id, site, reading_1)
     select '00000000-0000-4000-8000-0000000000a2', pat, 'waist_cm', 70 from ids$$),
  -- on her own session of Pia, named as Quim's, another patient of hers
  ($$insert into public.anthropometry_readings (anthropometry_id, client_id, site, reading_1)
     select '00000000-0000-4000-8000-0000000000a1', pat2, 'waist_cm', 70 from ids$$),
  -- by moving one of hers over to Peer's session
  ($$update public.anthropometry_readings set anthropometry_id = '00000000-0000-4000-8000-0000000000a2'
     where id = '00000000-0000-4000-8000-0000000000b1'$$)
) as c(q);
reset role;

-- Who reads them: the session's readers.
select t.login(pat) from ids;
select t.eq(t.count('select 1 from public.anthropometry_readings'), 2::bigint, 'the patient reads them');
select t.login(peer) from ids;
select t.eq(t.count('select 1 from public.anthropometry_readings'), 2::bigint,
            'another nutritionist of the patient reads them');
select t.login(stranger) from ids;
select t.eq(t.count('select 1 from public.anthropometry_readings'), 0::bigint,
            'a nutritionist without a link reads none');
select t.login(null);
select t.eq(t.count('select 1 from public.anthropometry_readings'), 0::bigint,
            'a signed-out caller reads none, without an error');
reset role;

-- The checks, whoever writes.
select t.fails(format($$insert into public.anthropometry_readings (anthropometry_id, client_id, site,
                        reading_1, reading_2, reading_3) select '00000000-0000-4000-8000-0000000000a1', pat, %L, %s, %s, %s from ids$$,
                      site, r1, r2, r3),
               '23514', c, 'refused: ' || site || ' ' || r1 || ' ' || r2 || ' ' || r3)
from (values
  ('body_fat_pct', '10', 'null', 'null', 'anthropometry_readings_site_check'),
  ('Triceps_mm', '10', 'null', 'null', 'anthropometry_readings_site_check'),
  ('waist_cm', '0', 'null', 'null', 'anthropometry_readings_reading_1_check'),
  ('waist_cm', '70', '-70', 'null', 'anthropometry_readings_reading_2_check'),
  ('waist_cm', '70', '70', '''NaN''', 'anthropometry_readings_reading_3_check'),
  ('waist_cm', '70', 'null', '70', 'anthropometry_readings_third_after_second')
) as v(site, r1, r2, r3, c);

-- Deleting the session takes its readings, whose deletion the session's own entry in the
-- deletions log stands for.
select t.login(nut) from ids;
select t.eq(t.affected($$delete from public.anthropometry where id = '00000000-0000-4000-8000-0000000000a1'$$),
            1, 'Nora deletes her session');
reset role;
select t.eq((select count(*) from public.anthropometry_readings), 0::bigint,
            'the readings went with the session');
select t.eq((select string_agg(table_name, ',') from public.sync_deletions
             where row_id = '00000000-0000-4000-8000-0000000000a1'
                or table_name = 'anthropometry_readings'),
            'anthropometry', 'only the session''s deletion is logged');

rollback;
