import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { admin, client, raw, signedUp, anonKey } from './support.mjs';

// Two nutritionists, each with a plan tree, and a patient linked to the first.
const world = (async () => {
  const ana = await signedUp('nutritionist', 'Ana');
  const bea = await signedUp('nutritionist', 'Bea');
  const pat = await signedUp('client', 'Pat');
  const plans = [];
  for (let i = 0; i < 5; i++) {
    const plan = { id: randomUUID(), professional_id: ana.user.id, name: `Plan ${i}` };
    plans.push(plan);
  }
  plans.sort((a, b) => a.id.localeCompare(b.id));
  assert.equal((await ana.c.from('meal_plans').upsert(plans, { onConflict: 'id' })).error, null);
  const day = { id: randomUUID(), meal_plan_id: plans[0].id, day_name: 'Monday', order: 0 };
  const meal = { id: randomUUID(), meal_plan_day_id: day.id, meal_type: 'breakfast', order: 0 };
  assert.equal((await ana.c.from('meal_plan_days').upsert([day])).error, null);
  assert.equal((await ana.c.from('meals').upsert([meal])).error, null);
  return { ana, bea, pat, plans, day, meal };
})();

test('nested plan read with keyset paging', async () => {
  const { ana, plans, day, meal } = await world;
  const select = '*,meal_plan_days(*,meals(*,meal_items(*)))';
  const page1 = await ana.c.from('meal_plans').select(select).eq('professional_id', ana.user.id).order('id').limit(3);
  assert.equal(page1.error, null);
  assert.deepEqual(page1.data.map((p) => p.id), plans.slice(0, 3).map((p) => p.id));
  const first = page1.data[0];
  assert.equal(first.meal_plan_days[0].id, day.id);
  assert.equal(first.meal_plan_days[0].meals[0].id, meal.id);
  assert.deepEqual(first.meal_plan_days[0].meals[0].meal_items, []);
  const page2 = await ana.c.from('meal_plans').select('id').eq('professional_id', ana.user.id)
    .gt('id', page1.data[2].id).order('id').limit(3);
  assert.deepEqual(page2.data.map((p) => p.id), plans.slice(3).map((p) => p.id));
});

test('in, or, ilike, count and single object', async () => {
  const { ana, plans } = await world;
  const some = await ana.c.from('meal_plans').select('id').in('id', [plans[1].id, plans[3].id]).order('id');
  assert.deepEqual(some.data.map((p) => p.id), [plans[1].id, plans[3].id]);
  const either = await ana.c.from('meal_plans').select('name').or(`name.eq.Plan 1,name.eq."Plan 4"`).order('name');
  assert.deepEqual(either.data.map((p) => p.name), ['Plan 1', 'Plan 4']);
  const like = await ana.c.from('meal_plans').select('name', { count: 'exact' }).ilike('name', '%PLAN 2%');
  assert.equal(like.count, 1);
  assert.equal(like.data[0].name, 'Plan 2');
  const one = await ana.c.from('meal_plans').select('id').eq('id', plans[2].id).single();
  assert.equal(one.data.id, plans[2].id);
  const none = await ana.c.from('meal_plans').select('id').eq('id', randomUUID()).maybeSingle();
  assert.equal(none.error, null);
  assert.equal(none.data, null);
  const many = await ana.c.from('meal_plans').select('id').eq('professional_id', ana.user.id).single();
  assert.equal(many.error.code, 'PGRST116');
  assert.equal(many.status, 406);
});

test('row-level security: another nutritionist reads nothing and cannot write', async () => {
  const { ana, bea, plans } = await world;
  const read = await bea.c.from('meal_plans').select('id').eq('professional_id', ana.user.id);
  assert.deepEqual(read.data, []);
  const steal = await bea.c.from('meal_plans').upsert([{ ...plans[0], professional_id: bea.user.id, name: 'mine' }]);
  assert.ok(steal.error);
  assert.ok([403, 409].includes(steal.status), `status ${steal.status}`);
  const stillAna = await ana.c.from('meal_plans').select('name').eq('id', plans[0].id).single();
  assert.equal(stillAna.data.name, plans[0].name);
  const anonRead = await client().from('meal_plans').select('id');
  assert.equal(anonRead.error, null); // row-level security answers nothing rather than an error
  assert.deepEqual(anonRead.data, []);
});

test('upsert on the link triple, update and delete by id', async () => {
  const { ana, pat } = await world;
  const db = admin();
  const link = { professional_id: ana.user.id, client_id: pat.user.id, service_type: 'nutrition', status: 'active' };
  assert.equal((await db.from('professional_clients').upsert([link], { onConflict: 'professional_id,client_id,service_type' })).error, null);
  const again = await db.from('professional_clients').upsert([{ ...link, status: 'inactive' }],
    { onConflict: 'professional_id,client_id,service_type' }).select();
  assert.equal(again.error, null);
  assert.equal(again.data.length, 1);
  assert.equal(again.data[0].status, 'inactive');
  const plan = { id: randomUUID(), professional_id: ana.user.id, name: 'Temporary' };
  await ana.c.from('meal_plans').insert(plan);
  assert.equal((await ana.c.from('meal_plans').update({ name: 'Renamed' }).eq('id', plan.id)).status, 204);
  assert.equal((await ana.c.from('meal_plans').select('name').eq('id', plan.id).single()).data.name, 'Renamed');
  assert.equal((await ana.c.from('meal_plans').delete().eq('id', plan.id)).status, 204);
  assert.equal((await ana.c.from('meal_plans').delete().eq('id', plan.id)).status, 204); // nothing matched
  assert.deepEqual((await ana.c.from('meal_plans').select('id').eq('id', plan.id)).data, []);
});

test('filter values crafted as SQL are inert; unknown columns are refused', async () => {
  const { ana } = await world;
  for (const value of ["x'; DROP TABLE meal_plans; --", 'a")) OR 1=1 --', '/* */ 1']) {
    const r = await ana.c.from('meal_plans').select('id').eq('name', value);
    assert.equal(r.error, null);
    assert.deepEqual(r.data, []);
  }
  const bad = await raw('/rest/v1/meal_plans?select=id&name%3B%20drop=eq.1', { token: (await ana.c.auth.getSession()).data.session.access_token });
  assert.equal(bad.status, 400);
  const injectedOrder = await ana.c.from('meal_plans').select('id').order('id; drop table meal_plans');
  assert.ok(injectedOrder.error);
  assert.equal((await ana.c.from('meal_plans').select('id').eq('professional_id', ana.user.id)).data.length, 5);
});

test('tampered and expired tokens are refused', async () => {
  const { ana } = await world;
  const token = (await ana.c.auth.getSession()).data.session.access_token;
  const [h, p, s] = token.split('.');
  const claims = JSON.parse(Buffer.from(p, 'base64url').toString());
  const forged = `${h}.${Buffer.from(JSON.stringify({ ...claims, role: 'service_role' })).toString('base64url')}.${s}`;
  assert.equal((await raw('/rest/v1/meal_plans?select=id', { token: forged })).status, 401);
  const expired = `${h}.${Buffer.from(JSON.stringify({ ...claims, exp: 1 })).toString('base64url')}.${s}`;
  assert.equal((await raw('/rest/v1/meal_plans?select=id', { token: expired })).status, 401);
  const none = `${Buffer.from('{"alg":"none"}').toString('base64url')}.${p}.`;
  assert.equal((await raw('/rest/v1/meal_plans?select=id', { token: none })).status, 401);
  const noKey = await fetch(`${process.env.MENVO_SUPABASE_URL}/rest/v1/meal_plans?select=id`);
  assert.equal(noKey.status, 401);
  assert.ok(anonKey);
});

test('functions answer their results and errors with code, details and status', async () => {
  const { ana } = await world;
  const missing = await ana.c.rpc('invite_client', { p_client_email: 'nobody@example.org' });
  assert.equal(missing.error.code, 'P0001');
  assert.equal(missing.error.message, 'CLIENT_NOT_FOUND');
  assert.equal(missing.error.details, 'No patient account uses this address.');
  assert.equal(missing.status, 400);
  const unknown = await ana.c.rpc('no_such_function', {});
  assert.equal(unknown.status, 404);
  const { pat } = await world;
  const invited = await ana.c.rpc('invite_client', { p_client_email: pat.email });
  assert.equal(invited.error, null, JSON.stringify(invited.error));
  assert.equal(invited.data[0].client_id, pat.user.id);
});
