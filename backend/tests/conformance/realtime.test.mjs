import { test } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { admin, raw, signedUp, url, anonKey } from './support.mjs';

function subscribe(channel) {
  return new Promise((resolve) => channel.subscribe((status, err) => {
    if (status !== 'JOINING') resolve({ status, err });
  }));
}

// A new nutritionist subscribed to their own private channel, collecting what it hears.
async function listeningNutritionist() {
  const { c, user, session } = await signedUp('nutritionist');
  await c.realtime.setAuth(session.access_token);
  const received = [];
  const channel = c.channel(`user:${user.id}`, { config: { private: true } })
    .on('broadcast', { event: 'notification' }, (msg) => received.push(msg.payload));
  assert.equal((await subscribe(channel)).status, 'SUBSCRIBED');
  return { c, user, session, received };
}

test('a user hears notifications on their own private channel within a second', async () => {
  const { c, user, received } = await listeningNutritionist();

  const inserted = await admin().from('notifications')
    .insert({ profile_id: user.id, type: 'patient_joined', data: { patientName: 'Pat' } }).select().single();
  assert.equal(inserted.error, null, JSON.stringify(inserted.error));
  const started = Date.now();
  while (received.length === 0 && Date.now() - started < 1000) await new Promise((r) => setTimeout(r, 20));
  assert.equal(received.length, 1, 'broadcast within one second');
  assert.equal(received[0].id, inserted.data.id);
  assert.equal(received[0].type, 'patient_joined');
  assert.deepEqual(received[0].data, { patientName: 'Pat' });
  assert.ok(received[0].created_at);
  await c.removeAllChannels();
});

test("another user's channel cannot be joined", async () => {
  const alice = await signedUp('nutritionist');
  const bob = await signedUp('nutritionist');
  await bob.c.realtime.setAuth(bob.session.access_token);
  const channel = bob.c.channel(`user:${alice.user.id}`, { config: { private: true } });
  const { status } = await subscribe(channel);
  assert.equal(status, 'CHANNEL_ERROR');
  await bob.c.removeAllChannels();
});

test('the anonymous key cannot join a user channel, not even an empty one', async () => {
  const c = (await import('./support.mjs')).client();
  for (const topic of ['user:', `user:${'0'.repeat(8)}-0000-4000-8000-000000000000`]) {
    const channel = c.channel(topic, { config: { private: true } });
    assert.equal((await subscribe(channel)).status, 'CHANNEL_ERROR');
  }
  await c.removeAllChannels();
});

test('a signed-out session stops hearing its channel', async () => {
  const { c, user, session, received } = await listeningNutritionist();
  const out = await raw('/auth/v1/logout?scope=local', { method: 'POST', token: session.access_token });
  assert.equal(out.status, 204);
  await admin().from('notifications').insert({ profile_id: user.id, type: 'weekly_report', data: {} });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(received.length, 0);
  await c.removeAllChannels();
});

test('the websocket wants a valid key; a plain request on its path is refused with 426', async () => {
  const plain = await fetch(`${url}/realtime/v1/websocket?apikey=${anonKey}&vsn=2.0.0`);
  assert.equal(plain.status, 426);
  const ws = new WebSocket(`${url.replace('http', 'ws')}/realtime/v1/websocket?apikey=not-a-key&vsn=2.0.0`);
  const closed = await new Promise((resolve) => {
    ws.on('close', (code) => resolve(code));
    ws.on('error', () => resolve('error'));
  });
  assert.ok(closed === 1008 || closed === 'error', `closed with ${closed}`);
});

test('protocol 1.0.0 heartbeat is answered', async () => {
  const ws = new WebSocket(`${url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${anonKey}&vsn=1.0.0`);
  await new Promise((resolve) => ws.on('open', resolve));
  const reply = new Promise((resolve) => ws.on('message', (m) => resolve(JSON.parse(m.toString()))));
  ws.send(JSON.stringify({ topic: 'phoenix', event: 'heartbeat', payload: {}, ref: '1' }));
  const msg = await reply;
  assert.equal(msg.event, 'phx_reply');
  assert.equal(msg.ref, '1');
  assert.equal(msg.payload.status, 'ok');
  ws.close();
});
