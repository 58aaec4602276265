import { test } from 'node:test';
import assert from 'node:assert/strict';
import { admin, signedUp, uniqueEmail, raw } from './support.mjs';

async function invoke(c, inviteId) {
  const { data, error } = await c.functions.invoke('send-professional-invite', { body: { inviteId, locale: 'es' } });
  if (!error) return { status: 200, body: data };
  return { status: error.context.status, body: await error.context.json(), retryAfter: error.context.headers.get('retry-after') };
}

test('send-professional-invite: dry-run delivery, cooldown, send limit, used and expired invites', async () => {
  const ana = await signedUp('nutritionist');
  const created = await ana.c.rpc('create_professional_invite', { p_email: uniqueEmail('invitee'), p_service_type: 'nutrition' });
  assert.equal(created.error, null, JSON.stringify(created.error));
  const inviteId = created.data[0].invite_id;

  const first = await invoke(ana.c, inviteId);
  assert.equal(first.status, 200);
  assert.equal(first.body.delivery, 'dry-run');
  assert.ok(first.body.url);
  const throttled = await invoke(ana.c, inviteId);
  assert.equal(throttled.status, 429);
  assert.ok(throttled.body.retryAfterSeconds > 0 && throttled.body.retryAfterSeconds <= 300);
  assert.equal(throttled.retryAfter, String(throttled.body.retryAfterSeconds));

  const db = admin();
  await db.from('professional_invites').update({ sent_at: null, send_count: 5 }).eq('id', inviteId);
  const limited = await invoke(ana.c, inviteId);
  assert.equal(limited.status, 429);
  assert.equal(limited.body.reason, 'INVITE_SEND_LIMIT');

  await db.from('professional_invites').update({ send_count: 0, expires_at: '2000-01-01T00:00:00Z' }).eq('id', inviteId);
  assert.equal((await invoke(ana.c, inviteId)).status, 410);
  await db.from('professional_invites').update({ claimed_at: new Date().toISOString() }).eq('id', inviteId);
  assert.equal((await invoke(ana.c, inviteId)).status, 409);

  const bea = await signedUp('nutritionist');
  assert.equal((await invoke(bea.c, inviteId)).status, 404); // not hers
  const anonymous = await raw('/functions/v1/send-professional-invite', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ inviteId }),
  });
  assert.equal(anonymous.status, 401);
});
