import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { signedUp, uniqueEmail } from './support.mjs';

const run = promisify(execFile);
const simulator = fileURLToPath(new URL('../../tools/patient.mjs', import.meta.url));
const patient = (...args) => run('node', [simulator, ...args], { env: process.env });

test('the patient simulator joins from an invite link, logs meals and water, shares data and reads reminders', async () => {
  const ana = await signedUp('nutritionist', 'Ana');
  const email = uniqueEmail('phone');
  const invite = await ana.c.rpc('create_professional_invite', { p_email: email, p_service_type: 'nutrition' });
  assert.equal(invite.error, null, JSON.stringify(invite.error));
  await patient('signup', email, 'phone-password', '--name', 'Pia', '--invite', invite.data[0].url);

  const link = await ana.c.from('professional_clients').select('client_id, status, share_cross_data').single();
  assert.equal(link.data.status, 'active');
  await patient('meal', email, 'phone-password', 'lunch', '620');
  await patient('water', email, 'phone-password', '250');
  await patient('water', email, 'phone-password', '500');
  await patient('undo-water', email, 'phone-password');
  await patient('share', 'on', email, 'phone-password');
  assert.match((await patient('reminders', email, 'phone-password')).stdout, /^no reminders$/m);
  const reminder = await ana.c.rpc('send_patient_reminder', { p_client_id: link.data.client_id, p_reason: 'plan_ending' });
  assert.equal(reminder.error, null, JSON.stringify(reminder.error));
  assert.match((await patient('reminders', email, 'phone-password')).stdout, / plan_ending from Ana$/m);

  const meals = await ana.c.from('food_logs').select('meal_type, calories').eq('client_id', link.data.client_id);
  assert.deepEqual(meals.data, [{ meal_type: 'lunch', calories: 620 }]);
  const water = await ana.c.from('water_logs').select('amount_ml, deleted_at').eq('client_id', link.data.client_id).order('amount_ml');
  assert.equal(water.data.length, 2);
  assert.equal(water.data[0].deleted_at, null);
  assert.ok(water.data[1].deleted_at); // the later entry was undone
  const shared = await ana.c.from('professional_clients').select('share_cross_data').single();
  assert.equal(shared.data.share_cross_data, true);
  await assert.rejects(patient('accept', email, 'phone-password')); // nothing pending any more
});
