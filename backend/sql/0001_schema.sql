-- Tables of the app's backend. Server times are timestamptz, ids uuid, JSON jsonb. Row-level
-- security and grants are in 0002, functions in 0003 onwards.

create extension if not exists pgcrypto with schema extensions;

-- Helpers and settings that are never exposed through the REST layer.
create schema if not exists private;
revoke all on schema private from public;

create table private.settings (
  key text primary key,
  value text not null
);
insert into private.settings (key, value) values
  ('invite_link_base', 'http://127.0.0.1:54321/invite/'),
  ('missed_meals_days', '3')
on conflict (key) do nothing;

create or replace function private.touch_updated_at() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  -- A client that sends its own updated_at keeps it; otherwise the server stamps a real change.
  -- Bookkeeping columns (presence, reminder times) are no change of the row, and writing the same
  -- values again leaves it untouched, so replayed calls do not move updated_at.
  if new.updated_at is not distinct from old.updated_at
     and (to_jsonb(new) - 'updated_at' - 'last_seen_at' - 'last_reminded_at')
         is distinct from (to_jsonb(old) - 'updated_at' - 'last_seen_at' - 'last_reminded_at') then
    new.updated_at := now();
  end if;
  return new;
end
$$;

create table public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  email text not null,
  full_name text,
  role text not null default 'client' check (role in ('trainer', 'client', 'nutritionist')),
  role_confirmed boolean not null default false,
  avatar_url text,
  language text not null default 'en' check (language in ('en', 'es', 'it')),
  phone text check (phone is null or char_length(phone) <= 40),
  sex text check (sex in ('male', 'female')),
  birth_date date,
  default_anthro_formula text check (default_anthro_formula in
    ('basic', 'kerr5', 'faulkner', 'yuhasz6', 'durnin_womersley', 'jackson_pollock_3',
     'jackson_pollock_7', 'parrillo')),
  notification_prefs jsonb not null default '{}'::jsonb
    check (jsonb_typeof(notification_prefs) = 'object'),
  last_seen_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create trigger profiles_touch before update on public.profiles
  for each row execute function private.touch_updated_at();

create table public.gyms (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  -- No cascade: an owner must transfer or close a gym before the account can go.
  owner_id uuid not null references public.profiles (id),
  created_at timestamptz not null default now()
);
create index gyms_owner_id_idx on public.gyms (owner_id);

create table public.professional_clients (
  id uuid primary key default gen_random_uuid(),
  professional_id uuid not null references public.profiles (id) on delete cascade,
  client_id uuid not null references public.profiles (id) on delete cascade,
  gym_id uuid references public.gyms (id) on delete set null,
  service_type text not null default 'nutrition' check (service_type in ('nutrition', 'training')),
  status text not null default 'pending' check (status in ('pending', 'active', 'inactive')),
  share_cross_data boolean not null default false,
  goal text check (goal in ('lose', 'maintain', 'gain')),
  invited_at timestamptz not null default now(),
  accepted_at timestamptz,
  last_reminded_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (professional_id, client_id, service_type),
  check (professional_id <> client_id)
);
create index professional_clients_client_id_idx on public.professional_clients (client_id);
create trigger professional_clients_touch before update on public.professional_clients
  for each row execute function private.touch_updated_at();

create table public.foods (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  name_en text,
  name_es text,
  name_it text,
  brand text,
  barcode text,
  serving_size double precision not null default 0 check (serving_size >= 0),
  serving_unit text not null default 'g',
  calories double precision not null default 0,
  protein double precision not null default 0,
  carbs double precision not null default 0,
  fat double precision not null default 0,
  fiber double precision,
  sugar double precision,
  sodium double precision,
  source text,
  source_id text,
  created_by uuid references public.profiles (id) on delete cascade,
  is_public boolean not null default false,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index foods_name_idx on public.foods (name);
create index foods_created_by_idx on public.foods (created_by);
create trigger foods_touch before update on public.foods
  for each row execute function private.touch_updated_at();

create table public.meal_plans (
  id uuid primary key default gen_random_uuid(),
  professional_id uuid not null references public.profiles (id) on delete cascade,
  client_id uuid references public.profiles (id) on delete cascade,
  name text not null,
  description text,
  is_active boolean not null default false,
  target_calories double precision,
  target_protein double precision,
  target_carbs double precision,
  target_fat double precision,
  water_target_ml integer check (water_target_ml between 1 and 20000),
  end_date date,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index meal_plans_professional_id_idx on public.meal_plans (professional_id);
create index meal_plans_client_id_idx on public.meal_plans (client_id);
create trigger meal_plans_touch before update on public.meal_plans
  for each row execute function private.touch_updated_at();

create table public.meal_plan_days (
  id uuid primary key default gen_random_uuid(),
  meal_plan_id uuid not null references public.meal_plans (id) on delete cascade,
  day_name text not null,
  "order" integer not null default 0,
  created_at timestamptz not null default now()
);
create index meal_plan_days_meal_plan_id_idx on public.meal_plan_days (meal_plan_id);

create table public.meals (
  id uuid primary key default gen_random_uuid(),
  meal_plan_day_id uuid not null references public.meal_plan_days (id) on delete cascade,
  meal_type text not null,
  notes text,
  "order" integer not null default 0,
  created_at timestamptz not null default now()
);
create index meals_meal_plan_day_id_idx on public.meals (meal_plan_day_id);

-- food_id carries no foreign key: the app pushes items before the custom foods they name.
create table public.meal_items (
  id uuid primary key default gen_random_uuid(),
  meal_id uuid not null references public.meals (id) on delete cascade,
  food_id uuid not null,
  quantity double precision not null default 1,
  serving_size double precision not null default 0,
  serving_unit text not null default 'g',
  calories double precision not null default 0,
  protein double precision not null default 0,
  carbs double precision not null default 0,
  fat double precision not null default 0,
  "order" integer not null default 0,
  created_at timestamptz not null default now()
);
create index meal_items_meal_id_idx on public.meal_items (meal_id);
create index meal_items_food_id_idx on public.meal_items (food_id);

create table public.anthropometry (
  id uuid primary key default gen_random_uuid(),
  client_id uuid not null references public.profiles (id) on delete cascade,
  measured_by uuid references public.profiles (id) on delete set null,
  measured_at timestamptz not null default now(),
  sex text check (sex in ('male', 'female')),
  age_years double precision,
  weight_kg double precision, height_cm double precision, sitting_height_cm double precision,
  body_fat_pct double precision,
  waist_cm double precision, hip_cm double precision, chest_cm double precision,
  arm_right_cm double precision, arm_left_cm double precision,
  thigh_right_cm double precision, thigh_left_cm double precision,
  calf_right_cm double precision, calf_left_cm double precision,
  head_cm double precision, arm_flexed_tensed_cm double precision, forearm_cm double precision,
  chest_mesosternal_cm double precision, thigh_upper_cm double precision,
  biacromial_cm double precision, chest_transverse_cm double precision,
  chest_anteroposterior_cm double precision, biiliocristal_cm double precision,
  humerus_biepicondylar_cm double precision, femur_biepicondylar_cm double precision,
  triceps_mm double precision, subscapular_mm double precision, biceps_mm double precision,
  suprailiac_mm double precision, supraespinal_mm double precision, calf_mm double precision,
  abdominal_mm double precision, thigh_mm double precision, chest_mm double precision,
  midaxillary_mm double precision,
  adipose_mass_kg double precision, adipose_mass_pct double precision,
  muscle_mass_kg double precision, muscle_mass_pct double precision,
  residual_mass_kg double precision, residual_mass_pct double precision,
  bone_mass_kg double precision, bone_mass_pct double precision,
  skin_mass_kg double precision, skin_mass_pct double precision,
  endomorph double precision, mesomorph double precision, ectomorph double precision,
  somatocarta_x double precision, somatocarta_y double precision,
  bmi double precision, bsa_m2 double precision, whr double precision,
  ponderal_index double precision, bmr_kcal double precision, bmr_formula text,
  protocol text, caliper_brand text, scale_brand text, tape_brand text, tem_mm double precision,
  anthropometrist_name text, formula_used text,
  photo_front_url text, photo_side_url text, photo_back_url text,
  notes text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index anthropometry_client_id_idx on public.anthropometry (client_id, measured_at);
create trigger anthropometry_touch before update on public.anthropometry
  for each row execute function private.touch_updated_at();

create table public.food_logs (
  id uuid primary key default gen_random_uuid(),
  client_id uuid not null references public.profiles (id) on delete cascade,
  food_id uuid references public.foods (id) on delete set null,
  meal_type text not null,
  logged_at timestamptz not null default now(),
  logged_date date not null default current_date,
  quantity double precision not null default 1,
  serving_size double precision,
  serving_unit text,
  calories double precision,
  protein double precision,
  carbs double precision,
  fat double precision,
  fiber double precision,
  source text,
  notes text,
  created_at timestamptz not null default now()
);
create index food_logs_client_date_idx on public.food_logs (client_id, logged_date);

create table public.water_logs (
  id uuid primary key default gen_random_uuid(),
  client_id uuid not null references public.profiles (id) on delete cascade,
  amount_ml double precision not null check (amount_ml > 0 and amount_ml <= 20000),
  logged_at timestamptz not null default now(),
  logged_date date not null default current_date,
  deleted_at timestamptz,
  created_at timestamptz not null default now()
);
create index water_logs_client_date_idx on public.water_logs (client_id, logged_date);

create table public.notifications (
  id uuid primary key default gen_random_uuid(),
  profile_id uuid not null references public.profiles (id) on delete cascade,
  type text not null,
  data jsonb not null default '{}'::jsonb check (jsonb_typeof(data) = 'object'),
  -- Producers that may fire more than once for the same event name it here; one row per key.
  dedupe_key text,
  created_at timestamptz not null default now(),
  unique (profile_id, type, dedupe_key)
);
create index notifications_profile_created_idx on public.notifications (profile_id, created_at desc);

create table public.professional_invites (
  id uuid primary key default gen_random_uuid(),
  professional_id uuid not null references public.profiles (id) on delete cascade,
  email text not null,
  service_type text not null default 'nutrition' check (service_type in ('nutrition', 'training')),
  token text not null unique,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null default now() + interval '14 days',
  sent_at timestamptz,
  send_count integer not null default 0,
  claimed_at timestamptz,
  claimed_by uuid references public.profiles (id) on delete set null
);
-- One open invite per professional, address and service.
create unique index professional_invites_open_idx
  on public.professional_invites (professional_id, lower(email), service_type)
  where claimed_at is null;

create table public.routines (
  id uuid primary key default gen_random_uuid(),
  professional_id uuid not null references public.profiles (id) on delete cascade,
  client_id uuid not null references public.profiles (id) on delete cascade,
  name text not null,
  is_active boolean not null default true,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index routines_client_id_idx on public.routines (client_id);
create index routines_professional_id_idx on public.routines (professional_id);

create table public.routine_days (
  id uuid primary key default gen_random_uuid(),
  routine_id uuid not null references public.routines (id) on delete cascade,
  day_name text not null,
  weekday integer check (weekday between 0 and 6),
  "order" integer not null default 0
);
create index routine_days_routine_id_idx on public.routine_days (routine_id);

create table public.exercises (
  id uuid primary key default gen_random_uuid(),
  routine_day_id uuid not null references public.routine_days (id) on delete cascade,
  name text not null,
  sets integer,
  reps text,
  "order" integer not null default 0
);
create index exercises_routine_day_id_idx on public.exercises (routine_day_id);
