#!/usr/bin/env node
// The patients' phone app, for demos and end-to-end tests: every command signs in as a patient
// (or signs one up) and does what the phone would do, through the official client.
//
//   patient.mjs signup EMAIL PASSWORD [--name NAME] [--invite TOKEN_OR_LINK]
//   patient.mjs accept|decline EMAIL PASSWORD [--professional EMAIL]
//   patient.mjs meal EMAIL PASSWORD MEAL_TYPE KCAL [--food NAME] [--date YYYY-MM-DD]
//   patient.mjs water EMAIL PASSWORD ML [--date YYYY-MM-DD]
//   patient.mjs undo-water EMAIL PASSWORD
//   patient.mjs share on|off EMAIL PASSWORD
//   patient.mjs reminders EMAIL PASSWORD        (the nutritionists' reminders, oldest first)
//
// MENVO_SUPABASE_URL and MENVO_SUPABASE_ANON_KEY come from `scripts/backend env`.
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { randomUUID } from 'node:crypto';

const url = process.env.MENVO_SUPABASE_URL;
const key = process.env.MENVO_SUPABASE_ANON_KEY;
if (!url || !key) fail('MENVO_SUPABASE_URL and MENVO_SUPABASE_ANON_KEY must be set (eval "$(scripts/backend env)")');

function fail(message) {
  console.error(`patient: ${message}`);
  process.exit(1);
}

function options(args) {
  const named = {};
  const plain = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i].startsWith('--')) named[args[i].slice(2)] = args[++i];
    else plain.push(args[i]);
  }
  return { named, plain };
}

function client() {
  return createClient(url, key, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: WebSocket } });
}

async function signIn(email, password) {
  const c = client();
  const { data, error } = await c.auth.signInWithPassword({ email, password });
  if (error) fail(`cannot sign in as ${email}: ${error.message}`);
  return { c, user: data.user };
}

function check({ error }, what) {
  if (error) fail(`${what}: ${error.message}`);
}

const today = () => new Date().toISOString().slice(0, 10);

async function links(c, user, professionalEmail, statuses) {
  let query = c.from('professional_clients').select('id, professional_id, status').eq('client_id', user.id).in('status', statuses);
  if (professionalEmail) {
    const { data } = await c.from('profiles').select('id').eq('email', professionalEmail.toLowerCase());
    if (!data?.length) fail(`no professional ${professionalEmail} is linked to this patient`);
    query = query.eq('professional_id', data[0].id);
  }
  const { data, error } = await query;
  check({ error }, 'reading the links');
  return data;
}

const [command, ...rest] = process.argv.slice(2);
const { named, plain } = options(rest);

switch (command) {
  case 'signup': {
    const [email, password] = plain;
    if (!email || !password) fail('signup EMAIL PASSWORD [--name NAME] [--invite TOKEN_OR_LINK]');
    const invite = named.invite ? named.invite.split('/').pop() : undefined;
    const c = client();
    const { data, error } = await c.auth.signUp({
      email, password, options: { data: { full_name: named.name ?? email.split('@')[0], role: 'client', ...(invite && { invite_token: invite }) } },
    });
    check({ error }, 'sign-up');
    console.log(`patient ${data.user.id} signed up${invite ? ' from the invite link' : ''}`);
    break;
  }
  case 'accept':
  case 'decline': {
    const { c, user } = await signIn(plain[0], plain[1]);
    const pending = await links(c, user, named.professional, ['pending']);
    if (!pending.length) fail('no pending invitation');
    const status = command === 'accept' ? 'active' : 'inactive';
    for (const link of pending) {
      check(await c.from('professional_clients').update({ status, ...(status === 'active' && { accepted_at: new Date().toISOString() }) })
        .eq('id', link.id), `${command} ${link.id}`);
    }
    console.log(`${pending.length} invitation(s) ${command === 'accept' ? 'accepted' : 'declined'}`);
    break;
  }
  case 'meal': {
    const [email, password, mealType, kcal] = plain;
    if (!mealType || !kcal) fail('meal EMAIL PASSWORD MEAL_TYPE KCAL [--food NAME] [--date YYYY-MM-DD]');
    const { c, user } = await signIn(email, password);
    let foodId = null;
    if (named.food) {
      const { data } = await c.from('foods').select('id').ilike('name', `%${named.food}%`).limit(1);
      foodId = data?.[0]?.id ?? null;
    }
    check(await c.from('food_logs').insert({
      id: randomUUID(), client_id: user.id, food_id: foodId, meal_type: mealType, calories: Number(kcal),
      quantity: 1, logged_date: named.date ?? today(), logged_at: new Date().toISOString(), source: 'simulator',
    }), 'logging the meal');
    console.log(`logged ${mealType} (${kcal} kcal)`);
    break;
  }
  case 'water': {
    const [email, password, ml] = plain;
    if (!ml) fail('water EMAIL PASSWORD ML [--date YYYY-MM-DD]');
    const { c, user } = await signIn(email, password);
    check(await c.from('water_logs').insert({
      id: randomUUID(), client_id: user.id, amount_ml: Number(ml), logged_date: named.date ?? today(), logged_at: new Date().toISOString(),
    }), 'logging water');
    console.log(`logged ${ml} ml of water`);
    break;
  }
  case 'undo-water': {
    const { c, user } = await signIn(plain[0], plain[1]);
    const { data } = await c.from('water_logs').select('id').eq('client_id', user.id).is('deleted_at', null)
      .order('logged_at', { ascending: false }).limit(1);
    if (!data?.length) fail('no water entry to undo');
    check(await c.from('water_logs').update({ deleted_at: new Date().toISOString() }).eq('id', data[0].id), 'undoing water');
    console.log('last water entry undone');
    break;
  }
  case 'share': {
    const [state, email, password] = plain;
    if (!['on', 'off'].includes(state)) fail('share on|off EMAIL PASSWORD');
    const { c, user } = await signIn(email, password);
    check(await c.from('professional_clients').update({ share_cross_data: state === 'on' }).eq('client_id', user.id), 'changing sharing');
    console.log(`data sharing ${state}`);
    break;
  }
  case 'reminders': {
    const { c, user } = await signIn(plain[0], plain[1]);
    const { data, error } = await c.from('notifications').select('created_at, data')
      .eq('profile_id', user.id).eq('type', 'nutritionist_reminder').order('created_at');
    check({ error }, 'reading the reminders');
    if (!data.length) console.log('no reminders');
    for (const n of data) console.log(`${n.created_at} ${n.data.reason} from ${n.data.professionalName ?? 'your nutritionist'}`);
    break;
  }
  default:
    fail('commands: signup, accept, decline, meal, water, undo-water, share, reminders');
}
