import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signedUp, url } from './support.mjs';

test('avatar upload, public read with its content type, and removal', async () => {
  const { c, user } = await signedUp('nutritionist');
  const png = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
  const path = `${user.id}/avatar.png`;
  const up = await c.storage.from('avatars').upload(path, png, { upsert: true, contentType: 'image/png', cacheControl: '3600' });
  assert.equal(up.error, null, JSON.stringify(up.error));
  assert.equal(up.data.fullPath ?? `avatars/${up.data.path}`, `avatars/${path}`);
  // Upserting again replaces the object.
  assert.equal((await c.storage.from('avatars').upload(path, png, { upsert: true, contentType: 'image/png' })).error, null);
  const publicUrl = c.storage.from('avatars').getPublicUrl(path).data.publicUrl;
  assert.equal(publicUrl, `${url}/storage/v1/object/public/avatars/${path}`);
  const read = await fetch(publicUrl);
  assert.equal(read.status, 200);
  assert.equal(read.headers.get('content-type'), 'image/png');
  assert.deepEqual(Buffer.from(await read.arrayBuffer()), png);
  const removed = await c.storage.from('avatars').remove([path, `${user.id}/avatar.jpg`]);
  assert.equal(removed.error, null);
  assert.equal(removed.data.length, 1);
  assert.equal((await fetch(publicUrl)).status, 404);
});

test("nobody writes under someone else's folder", async () => {
  const owner = await signedUp('nutritionist');
  const other = await signedUp('nutritionist');
  const attempt = await other.c.storage.from('avatars').upload(`${owner.user.id}/avatar.png`, Buffer.from('x'), { upsert: true });
  assert.ok(attempt.error);
  const escape = await other.c.storage.from('avatars').upload(`../../etc/avatar.png`, Buffer.from('x'));
  assert.ok(escape.error);
});
