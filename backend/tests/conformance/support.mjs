// Shared set-up: the gateway's address and keys come from the environment the CTest fixture (or
// `eval "$(scripts/backend env)"`) provides.
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { randomUUID } from 'node:crypto';

export const url = process.env.MENVO_SUPABASE_URL;
export const anonKey = process.env.MENVO_SUPABASE_ANON_KEY;
export const serviceKey = process.env.MENVO_SUPABASE_SERVICE_KEY;
if (!url || !anonKey || !serviceKey) {
  throw new Error('MENVO_SUPABASE_URL, MENVO_SUPABASE_ANON_KEY and MENVO_SUPABASE_SERVICE_KEY must be set');
}

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => void items.set(k, v),
    removeItem: (k) => void items.delete(k),
  };
}

export function client(key = anonKey, options = {}) {
  return createClient(url, key, {
    auth: { storage: memoryStorage(), autoRefreshToken: false, persistSession: true, detectSessionInUrl: false, ...options.auth },
    realtime: { transport: WebSocket },
  });
}

export const admin = () => client(serviceKey);

export function uniqueEmail(prefix) {
  return `${prefix}.${randomUUID().slice(0, 8)}@example.org`;
}

// A signed-in client of a new account with the given role.
export async function signedUp(role, name = role) {
  const c = client();
  const email = uniqueEmail(role);
  const password = `pw-${randomUUID()}`;
  const { data, error } = await c.auth.signUp({ email, password, options: { data: { full_name: name, role } } });
  if (error) throw error;
  return { c, email, password, user: data.user, session: data.session };
}

export async function raw(path, { method = 'GET', token = anonKey, headers = {}, body } = {}) {
  const res = await fetch(`${url}${path}`, {
    method,
    headers: { apikey: anonKey, Authorization: `Bearer ${token}`, ...headers },
    body,
  });
  const text = await res.text();
  let json = null;
  try { json = text ? JSON.parse(text) : null; } catch { json = null; }
  return { status: res.status, headers: res.headers, text, json };
}
