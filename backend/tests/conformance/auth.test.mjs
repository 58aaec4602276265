import { test } from 'node:test';
import assert from 'node:assert/strict';
import { client, signedUp, raw, uniqueEmail, url, anonKey } from './support.mjs';

test('sign-up creates the profile and a session', async () => {
  const { c, user, session } = await signedUp('nutritionist', 'Ana Ruiz');
  assert.ok(session?.access_token);
  const { data, error } = await c.from('profiles').select('id, full_name, role').eq('id', user.id).single();
  assert.equal(error, null);
  assert.deepEqual(data, { id: user.id, full_name: 'Ana Ruiz', role: 'nutritionist' });
});

test('password sign-in, wrong password and duplicate sign-up', async () => {
  const { email, password } = await signedUp('nutritionist');
  const c = client();
  const bad = await c.auth.signInWithPassword({ email, password: 'wrong-password' });
  assert.equal(bad.error.status, 400);
  assert.equal(bad.error.message, 'Invalid login credentials');
  const good = await c.auth.signInWithPassword({ email, password });
  assert.equal(good.error, null);
  assert.equal(good.data.user.email, email);
  const again = await client().auth.signUp({ email, password });
  assert.equal(again.error.status, 422);
});

test('refresh rotates the refresh token; a spent one is refused', async () => {
  const { c, session } = await signedUp('nutritionist');
  const first = session.refresh_token;
  const { data, error } = await c.auth.refreshSession();
  assert.equal(error, null);
  assert.notEqual(data.session.refresh_token, first);
  const res = await raw('/auth/v1/token?grant_type=refresh_token', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ refresh_token: first }),
  });
  assert.equal(res.status, 400);
});

test('current user, password change, reset mail and sign-out', async () => {
  const { c, email } = await signedUp('nutritionist');
  const me = await c.auth.getUser();
  assert.equal(me.data.user.email, email);
  assert.equal((await c.auth.updateUser({ password: 'a-new-password' })).error, null);
  assert.equal((await client().auth.signInWithPassword({ email, password: 'a-new-password' })).error, null);
  assert.equal((await client().auth.resetPasswordForEmail(uniqueEmail('nobody'))).error, null); // never tells
  const token = (await c.auth.getSession()).data.session.access_token;
  assert.equal((await c.auth.signOut({ scope: 'local' })).error, null);
  // The ended session's token is refused even though it has not expired.
  const after = await raw('/rest/v1/profiles?select=id', { token });
  assert.equal(after.status, 401);
});

test('browser sign-in with PKCE through the consent page', async () => {
  const c = client(undefined, { auth: { flowType: 'pkce' } });
  const redirectTo = 'com.tarnwick.zorvane.menvo.desktop://auth/callback';
  const { data } = await c.auth.signInWithOAuth({ provider: 'google', options: { redirectTo, skipBrowserRedirect: true } });
  const page = await fetch(data.url);
  assert.equal(page.status, 200);
  const flow = /name="flow" value="([^"]+)"/.exec(await page.text())[1];
  const email = uniqueEmail('google');
  const answer = await fetch(`${url}/auth/v1/authorize/consent`, {
    method: 'POST', redirect: 'manual', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ flow, email, decision: 'allow' }),
  });
  assert.equal(answer.status, 302);
  const location = new URL(answer.headers.get('location'));
  assert.ok(location.href.startsWith(redirectTo));
  const code = location.searchParams.get('code');
  const exchanged = await c.auth.exchangeCodeForSession(code);
  assert.equal(exchanged.error, null);
  assert.equal(exchanged.data.user.email, email);
  // The code is single-use.
  const replay = await raw('/auth/v1/token?grant_type=pkce', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ auth_code: code, code_verifier: 'x'.repeat(64) }),
  });
  assert.equal(replay.status, 404);
});

test('a cancelled browser sign-in comes back with an error; foreign redirects are refused', async () => {
  const c = client(undefined, { auth: { flowType: 'pkce' } });
  const { data } = await c.auth.signInWithOAuth({
    provider: 'apple', options: { redirectTo: 'com.tarnwick.zorvane.menvo.desktop://auth/callback', skipBrowserRedirect: true },
  });
  const flow = /name="flow" value="([^"]+)"/.exec(await (await fetch(data.url)).text())[1];
  const answer = await fetch(`${url}/auth/v1/authorize/consent`, {
    method: 'POST', redirect: 'manual', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ flow, decision: 'cancel' }),
  });
  const location = new URL(answer.headers.get('location'));
  assert.equal(location.searchParams.get('error'), 'access_denied');
  assert.ok(location.searchParams.get('error_description'));
  const evil = await fetch(`${url}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent('https://evil.example/')}&code_challenge=abc&code_challenge_method=s256&apikey=${anonKey}`);
  assert.equal(evil.status, 400);
});
