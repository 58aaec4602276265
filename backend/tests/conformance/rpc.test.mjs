import { test } from 'node:test';
import assert from 'node:assert/strict';
import { admin, signedUp } from './support.mjs';

// A nutritionist with one active patient, linked by the service role as an accepted invitation.
const world = (async () => {
  const ana = await signedUp('nutritionist', 'Ana');
  const pat = await signedUp('client', 'Pat');
  const link = await admin().from('professional_clients').insert({
    professional_id: ana.user.id, client_id: pat.user.id, service_type: 'nutrition', status: 'active',
  }).select().single();
  assert.equal(link.error, null, JSON.stringify(link.error));
  return { ana, pat, link: link.data };
})();

test('results: scalar text, JSON object, empty (void), rows', async () => {
  const { ana, pat } = await world;
  const reminder = await ana.c.rpc('send_patient_reminder', { p_client_id: pat.user.id, p_reason: 'no_logs' });
  assert.equal(reminder.error, null, JSON.stringify(reminder.error));
  const prefs = await ana.c.rpc('merge_notification_prefs', { p_patch: { weekly_report: false } });
  assert.equal(prefs.error, null, JSON.stringify(prefs.error));
  assert.equal(prefs.data.weekly_report, false);
  const seen = await ana.c.rpc('touch_last_seen');
  assert.equal(seen.error, null);
  assert.equal(seen.data, null);
  const goal = await ana.c.rpc('set_patient_goal', { p_client_id: pat.user.id, p_goal: 'lose' });
  assert.equal(goal.error, null);
  const stored = await ana.c.from('professional_clients').select('goal').eq('client_id', pat.user.id).single();
  assert.equal(stored.data.goal, 'lose');
});

// Each error keeps its code, message, details and hint, with the status the code maps to.
const errors = [
  {
    name: 'PT429 becomes HTTP 429 with the retry hint',
    call: async ({ ana, pat }) => {
      const db = admin();
      const pending = await db.from('professional_clients').insert({
        professional_id: ana.user.id, client_id: (await signedUp('client')).user.id, status: 'pending',
      }).select().single();
      assert.ok(pat);
      return ana.c.rpc('resend_invitation', { p_relation_id: pending.data.id });
    },
    status: 429, code: 'PT429', message: 'RESEND_TOO_SOON', hint: /^retry after \d+ seconds$/,
  },
  {
    name: 'P0429 carries the next allowed instant in details',
    call: async ({ ana, pat }) => ana.c.rpc('send_patient_reminder', { p_client_id: pat.user.id, p_reason: 'no_logs' }),
    status: 500, code: 'P0429', message: 'reminder already sent', details: /^\d{4}-\d\d-\d\dT/,
  },
  {
    name: 'a bad argument is 400',
    call: async ({ ana, pat }) => ana.c.rpc('set_patient_goal', { p_client_id: pat.user.id, p_goal: 'bulk' }),
    status: 400, code: '22023', message: 'invalid patient goal: bulk',
  },
  {
    name: 'someone else\'s patient is 403',
    call: async ({ pat }) => (await signedUp('nutritionist')).c.rpc('send_patient_reminder', { p_client_id: pat.user.id, p_reason: 'no_logs' }),
    status: 403, code: '42501', message: 'not your patient',
  },
];

for (const e of errors) {
  test(`errors: ${e.name}`, async () => {
    const { error, status } = await e.call(await world);
    assert.ok(error, 'an error is expected');
    assert.equal(status, e.status);
    assert.equal(error.code, e.code);
    assert.equal(error.message, e.message);
    if (e.details) assert.match(error.details, e.details);
    if (e.hint) assert.match(error.hint, e.hint);
  });
}

test('the queued patient calls are idempotent over HTTP', async () => {
  const { ana, pat } = await world;
  for (let i = 0; i < 2; i++) {
    const r = await ana.c.rpc('set_patient_demographics', { p_client_id: pat.user.id, p_sex: 'female', p_birth_date: '1990-04-02' });
    assert.equal(r.error, null, JSON.stringify(r.error));
  }
  const profile = await ana.c.from('profiles').select('sex, birth_date').eq('id', pat.user.id).single();
  assert.deepEqual(profile.data, { sex: 'female', birth_date: '1990-04-02' });
});
