import { test } from 'node:test';
import assert from 'node:assert/strict';
import { client, signedUp, uniqueEmail } from './support.mjs';

test('too many failed sign-ins answer 429 in the shape the client reads', async () => {
  const { email, password } = await signedUp('nutritionist');
  const c = client();
  for (let i = 0; i < 5; i++) {
    const { error } = await c.auth.signInWithPassword({ email, password: 'wrong-password' });
    assert.equal(error.status, 400);
  }
  const { data, error } = await c.auth.signInWithPassword({ email, password });
  assert.equal(data.session, null);
  assert.equal(error.status, 429);
  assert.equal(error.code, 'over_request_rate_limit');
  assert.ok(error.message);
});

test('sign-out without a scope ends every session of the user', async () => {
  const { c, email, password } = await signedUp('nutritionist');
  const other = client();
  assert.equal((await other.auth.signInWithPassword({ email, password })).error, null);
  assert.equal((await c.auth.signOut()).error, null);
  const { error } = await other.auth.getUser();
  assert.equal(error.status, 401);
});

test('a new e-mail address is pending until the mailed link confirms it', async () => {
  const { c, email } = await signedUp('nutritionist');
  const wanted = uniqueEmail('moved');
  const { data, error } = await c.auth.updateUser({ email: wanted });
  assert.equal(error, null);
  assert.equal(data.user.email, email);
  assert.equal(data.user.new_email, wanted);
  assert.equal((await c.auth.getUser()).data.user.email, email);
  // A made-up link is refused through the client's own verify call.
  const wrong = await client().auth.verifyOtp({ token_hash: 'not-the-token', type: 'email_change' });
  assert.equal(wrong.error.status, 403);
});
