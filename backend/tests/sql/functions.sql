-- The RPC functions: success, error words and codes, and replays of the queued ones.
begin;

create temp table ids on commit drop as
select t.new_user('nutritionist', 'Ana') as nut,
       t.new_user('nutritionist', 'Bruno') as other_nut,
       t.new_user('trainer', 'Tom') as trainer,
       t.new_user('client', 'Pia') as pat,
       t.new_user('client', 'Gina') as gym_pat,
       t.new_user('client', 'Rui') as registered;
grant select on ids to authenticated;
insert into public.gyms (id, name, owner_id)
select '00000000-0000-4000-8000-0000000000c1', 'Gym', other_nut from ids;
create temp table links on commit drop as
select t.link(nut, pat, 'active') as pat_link, t.link(nut, gym_pat, 'active') as gym_link,
       t.link(trainer, pat, 'active', 'training') as training_link
from ids;
grant select on links to authenticated;
update public.professional_clients set gym_id = '00000000-0000-4000-8000-0000000000c1'
where id = (select gym_link from links);
insert into public.meal_plans (professional_id, client_id, name) select nut, pat, 'For Pia' from ids;
insert into public.meal_plans (professional_id, client_id, name) select nut, null, 'Template' from ids;
insert into public.anthropometry (client_id, measured_by, weight_kg) select pat, nut, 70 from ids;

select t.login(nut) from ids;

-- The four queued functions: refused inputs, then two identical calls change nothing more -------
select t.fails(q, code, msg, q) from (values
  ($$select public.set_patient_anthro_formula((select pat from ids), 'magic')$$, '22023', 'invalid formula: magic'),
  ($$select public.set_patient_demographics((select pat from ids), 'other', null)$$, '22023', 'invalid sex'),
  ($$select public.set_patient_demographics((select pat from ids), null, current_date + 1)$$, '22008', 'invalid birth date'),
  ($$select public.set_patient_goal((select pat from ids), 'bulk')$$, '22023', 'invalid patient goal: bulk'),
  ($$select public.set_patient_goal((select registered from ids), 'lose')$$, '42501', 'not your patient'),
  ($$select public.set_patient_anthro_formula((select registered from ids), 'kerr5')$$, '42501', 'not your patient'),
  ($$select public.delete_nutrition_patient((select gym_pat from ids))$$, '42501', 'GYM_MANAGED_PATIENT')
) as c(q, code, msg);

create temp table snap (n int, profile jsonb, link jsonb) on commit drop;
grant all on snap to authenticated;
do $$
declare
  i int;
begin
  for i in 1..2 loop
    perform public.set_patient_anthro_formula((select pat from ids), 'faulkner');
    perform public.set_patient_demographics((select pat from ids), 'female', '1990-04-02');
    perform public.set_patient_goal((select pat from ids), 'lose');
    insert into snap
    select i, to_jsonb(p), to_jsonb(pc) from public.profiles p, public.professional_clients pc
    where p.id = (select pat from ids) and pc.id = (select pat_link from links);
  end loop;
end
$$;
select t.eq((select profile ->> 'default_anthro_formula' || ' ' || (profile ->> 'sex') || ' ' ||
                    (profile ->> 'birth_date') || ' ' || (link ->> 'goal') from snap where n = 1),
            'faulkner female 1990-04-02 lose', 'values written');
select t.eq((select profile from snap where n = 2), (select profile from snap where n = 1),
            'a replayed profile write changes nothing');
select t.eq((select link from snap where n = 2), (select link from snap where n = 1),
            'a replayed goal changes nothing');
select public.set_patient_goal((select pat from ids), null);
select t.eq((select goal from public.professional_clients where id = (select pat_link from links)),
            null, 'goal cleared');

-- invite_client ----------------------------------------------------------------------------------
reset role;
insert into auth.users (email, raw_user_meta_data)
values ('new.patient@test.local', '{"role":"client","full_name":"New"}'),
       ('coach@test.local', '{"role":"nutritionist"}');
select t.login(nut) from ids;
create temp table invited on commit drop as
select * from public.invite_client('  New.Patient@TEST.local ');
grant select on invited to authenticated;
select t.eq((select client_email from invited), 'new.patient@test.local', 'invite_client answers the address');
select t.eq((select status || ' ' || professional_id::text from public.professional_clients
             where id = (select relation_id from invited)),
            'pending ' || (select nut from ids)::text, 'a pending link is created');
select t.fails(q, 'P0001', msg, q) from (values
  ($$select public.invite_client('new.patient@test.local')$$, 'CLIENT_ALREADY_INVITED'),
  ($$select public.invite_client((select email from public.profiles where id = (select pat from ids)))$$, 'CLIENT_ALREADY_INVITED'),
  ($$select public.invite_client('nobody@test.local')$$, 'CLIENT_NOT_FOUND'),
  ($$select public.invite_client('coach@test.local')$$, 'CLIENT_NOT_FOUND')
) as c(q, msg);
reset role;
select t.eq((select count(*) from auth.outbox where to_email = 'new.patient@test.local'
               and kind = 'client_invite'), 1::bigint, 'the invitation e-mail is recorded');
select t.login(trainer) from ids;
select t.fails($$select public.invite_client('new.patient@test.local')$$, '42501', null,
               'a trainer cannot invite a nutrition patient');

-- resend_invitation: at most once every 24 hours -------------------------------------------------
select t.login(nut) from ids;
select t.eq(t.fails($$select public.resend_invitation((select relation_id from invited))$$,
                    'PT429', 'RESEND_TOO_SOON'),
            '|retry after 86400 seconds', 'the hint gives the wait');
reset role;
update public.professional_clients set invited_at = now() - interval '23 hours 59 minutes 30 seconds'
where id = (select relation_id from invited);
select t.login(nut) from ids;
select t.eq(t.fails($$select public.resend_invitation((select relation_id from invited))$$,
                    'PT429', 'RESEND_TOO_SOON'),
            '|retry after 30 seconds', 'the wait counts down');
reset role;
update public.professional_clients set invited_at = now() - interval '25 hours'
where id = (select relation_id from invited);
select t.login(nut) from ids;
select t.eq((select invited_at from public.resend_invitation((select relation_id from invited))),
            now(), 'resend stamps the invitation');
select t.fails(q, 'P0001', 'INVITATION_NOT_FOUND', q) from (values
  ($$select public.resend_invitation((select pat_link from links))$$),   -- active, not pending
  ($$select public.resend_invitation(gen_random_uuid())$$)
) as c(q);
select t.login(other_nut) from ids;
select t.fails($$select public.resend_invitation((select relation_id from invited))$$, 'P0001',
               'INVITATION_NOT_FOUND', 'another nutritionist''s invitation');

-- send_patient_reminder: once a day, P0429 with the next instant --------------------------------
select t.login(nut) from ids;
select t.fails($$select public.send_patient_reminder((select pat from ids), 'spam')$$, '22023', null, 'reason');
select t.fails($$select public.send_patient_reminder((select registered from ids), 'no_logs')$$, '42501', null, 'not linked');
select t.eq(public.send_patient_reminder((select pat from ids), 'no_logs'),
            to_char((now() + interval '24 hours') at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
            'the next allowed instant');
select t.eq(t.fails($$select public.send_patient_reminder((select pat from ids), 'measurement')$$, 'P0429'),
            to_char((now() + interval '24 hours') at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') || '|',
            'too early: the instant is in the details');
reset role;
select t.eq((select data ->> 'reason' from public.notifications
             where profile_id = (select pat from ids) and type = 'nutritionist_reminder'),
            'no_logs', 'the patient is told');

-- link invites -----------------------------------------------------------------------------------
select t.login(nut) from ids;
create temp table inv on commit drop as
select * from public.create_professional_invite(' Someone@Test.local ', 'nutrition');
grant select on inv to authenticated;
select t.eq((select url from inv), 'http://127.0.0.1:54321/invite/' || (select token from inv), 'the link');
select t.eq((select expires_at from inv), now() + interval '14 days', 'valid for 14 days');
select t.eq((select invite_id from public.create_professional_invite('someone@test.local', 'nutrition')),
            (select invite_id from inv), 'the open invite of the address is returned again');
select t.fails(q, code, msg, q) from (values
  ($$select public.create_professional_invite('not an address', 'nutrition')$$, 'P0001', 'INVALID_EMAIL'),
  ($$select public.create_professional_invite('a@b.test', 'yoga')$$, 'P0001', 'INVALID_SERVICE_TYPE'),
  ($$select public.create_professional_invite('new.patient@test.local', 'nutrition')$$, 'P0001', 'ACCOUNT_EXISTS'),
  ($$select public.create_professional_invite('a@b.test', 'training')$$, '42501', null),
  ($$select public.update_professional_invite_email((select invite_id from inv), 'bad')$$, 'P0001', 'INVALID_EMAIL'),
  ($$select public.update_professional_invite_email(gen_random_uuid(), 'x@test.local')$$, 'P0001', 'INVITE_NOT_FOUND'),
  ($$select public.update_professional_invite_email((select invite_id from inv), 'new.patient@test.local')$$, 'P0001', 'ACCOUNT_EXISTS'),
  ($$select public.delete_professional_invite(gen_random_uuid())$$, 'P0001', 'INVITE_NOT_FOUND')
) as c(q, code, msg);
select public.create_professional_invite('second@test.local', 'nutrition');
select t.fails($$select public.update_professional_invite_email((select invite_id from inv), 'second@test.local')$$,
               'P0001', 'INVITE_ALREADY_EXISTS', 'an open invite for the new address');
create temp table moved on commit drop as
select * from public.update_professional_invite_email((select invite_id from inv), 'Third@Test.local');
select t.eq((select token <> (select token from inv) from moved), true, 'a new address gets a new link');
select t.eq((select email || ' ' || send_count || ' ' || coalesce(sent_at::text, 'never')
             from public.professional_invites where id = (select invite_id from inv)),
            'third@test.local 0 never', 'address changed, send history reset');
select t.login(other_nut) from ids;
select t.fails($$select public.delete_professional_invite((select invite_id from inv))$$, 'P0001',
               'INVITE_NOT_FOUND', 'another nutritionist''s invite');
reset role;
update public.professional_invites set expires_at = now() - interval '1 second'
where id = (select invite_id from inv);
select t.login(nut) from ids;
select t.fails($$select public.update_professional_invite_email((select invite_id from inv), 'fourth@test.local')$$,
               'P0001', 'INVITE_EXPIRED', 'expired');
select t.eq((select invite_id <> (select invite_id from inv)
             from public.create_professional_invite('third@test.local', 'nutrition')),
            true, 'an expired invite is replaced by a new one');
select t.eq(t.count($$select 1 from public.professional_invites where id = (select invite_id from inv)$$),
            0::bigint, 'the expired invite is gone');
reset role;
update public.professional_invites set claimed_at = now()
where email = 'second@test.local';
select t.login(nut) from ids;
select t.fails($$select public.delete_professional_invite((select id from public.professional_invites where email = 'second@test.local'))$$,
               'P0001', 'INVITE_ALREADY_USED', 'claimed');
select t.eq((select invite_id from public.delete_professional_invite(
               (select id from public.professional_invites where email = 'third@test.local'))) is not null,
            true, 'delete answers the id');

-- cross_professional_name needs the patient's consent ------------------------------------------
select t.fails($$select public.cross_professional_name((select trainer from ids), (select pat from ids))$$,
               '42501', null, 'without sharing');
reset role;
update public.professional_clients set share_cross_data = true where id = (select pat_link from links);
select t.login(nut) from ids;
select t.eq(public.cross_professional_name((select trainer from ids), (select pat from ids)), 'Tom', 'shared name');
select t.fails($$select public.cross_professional_name((select other_nut from ids), (select pat from ids))$$,
               '42501', null, 'not a professional of the patient');
select t.eq(t.count($$select 1 from public.professional_clients where service_type = 'training'$$),
            1::bigint, 'the shared training link is readable');

-- preferences and presence -----------------------------------------------------------------------
select t.eq(public.merge_notification_prefs('{"patient_logged_meal": true, "custom_key": false}'),
            '{"patient_logged_meal": true, "custom_key": false}'::jsonb, 'merged');
select t.eq(public.merge_notification_prefs('{"patient_logged_meal": false}'),
            '{"patient_logged_meal": false, "custom_key": false}'::jsonb, 'other keys kept');
select t.fails(q, '22023', null, q) from (values
  ($$select public.merge_notification_prefs('{"x": "yes"}')$$),
  ($$select public.merge_notification_prefs('[true]')$$)
) as c(q);
select public.touch_last_seen();
reset role;
select t.eq((select last_seen_at from public.profiles where id = (select nut from ids)), now(), 'last seen');

-- delete_nutrition_patient, then delete_account --------------------------------------------------
select t.login(nut) from ids;
select public.delete_nutrition_patient((select pat from ids));
select public.delete_nutrition_patient((select pat from ids));   -- a replay finds nothing to do
reset role;
select t.eq(t.count($$select 1 from public.professional_clients where id = (select pat_link from links)$$),
            0::bigint, 'the link is gone');
select t.eq(t.count($$select 1 from public.meal_plans where professional_id = (select nut from ids)$$),
            1::bigint, 'the patient''s plans are gone, the template stays');
select t.eq(t.count($$select 1 from public.anthropometry where client_id = (select pat from ids)$$),
            1::bigint, 'the measurements stay with the patient');

select t.login(other_nut) from ids;
select t.fails($$select public.delete_account()$$, '23503', 'transfer or close', 'gym owner');
select t.login(nut) from ids;
select public.delete_account();
reset role;
select t.eq(t.count($$select 1 from auth.users where id = (select nut from ids)$$) +
            t.count($$select 1 from public.profiles where id = (select nut from ids)$$) +
            t.count($$select 1 from public.meal_plans where professional_id = (select nut from ids)$$),
            0::bigint, 'the account and what was theirs are gone');
select t.eq((select measured_by from public.anthropometry where client_id = (select pat from ids)),
            null, 'a session they recorded stays, without its author');

-- nothing here is callable without signing in, and the scheduled checks only by the service
select t.login(null);
select t.fails($$select public.invite_client('x@y.test')$$, '42501', null, 'anon');
reset role;
select t.login(pat) from ids;
select t.fails($$select public.notify_missed_meals()$$, '42501', null, 'signed-in user runs a check');
reset role;

rollback;
