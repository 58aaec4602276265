-- The repeated readings of a measurement session, one row per site: the measurer takes two
-- readings of each site and a third when the first two differ by more than the repeat tolerance.
-- The session keeps the value they give in its own column (site names that column); these rows
-- keep how it was reached, for the measurer's technical error.
--
-- A row belongs to its session: it is written by the session's author, about the session's
-- patient, and goes away with the session. It is read by whoever reads the session.

create table public.anthropometry_readings (
  id uuid primary key default gen_random_uuid(),
  anthropometry_id uuid not null references public.anthropometry (id) on delete cascade,
  client_id uuid not null references public.profiles (id) on delete cascade,
  measured_by uuid references public.profiles (id) on delete set null,
  -- The session's column of a measured site: a length in mm or cm, or a mass in kg.
  site text not null check (site ~ '^[a-z0-9_]+_(mm|cm|kg)$'),
  -- Positive and finite ('NaN' sorts above 'Infinity', so the upper bound refuses both).
  reading_1 double precision not null check (reading_1 > 0 and reading_1 < 'Infinity'),
  reading_2 double precision check (reading_2 > 0 and reading_2 < 'Infinity'),
  reading_3 double precision check (reading_3 > 0 and reading_3 < 'Infinity'),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  -- A third reading settles a disagreement between the first two; there is none without a second.
  constraint anthropometry_readings_third_after_second check (reading_3 is null or reading_2 is not null),
  -- One row per site and session; the index also finds a session's readings when it is deleted.
  unique (anthropometry_id, site)
);
create trigger anthropometry_readings_touch before update on public.anthropometry_readings
  for each row execute function private.touch_updated_at();

-- The change feed, as for the sessions. Deletions are not logged: readings go only with their
-- session (the cascade), whose own deletion is logged and tells the client to drop both.
alter table public.anthropometry_readings add column change_xid bigint not null default 0;
alter table public.anthropometry_readings alter column change_xid set default private.current_change();
create trigger anthropometry_readings_stamp_change before insert or update on public.anthropometry_readings
  for each row execute function private.stamp_change();
create index anthropometry_readings_change_idx on public.anthropometry_readings (client_id, change_xid);

-- Sent without an author, the author is whoever sends it, as for the sessions.
create trigger anthropometry_readings_fill_measured_by before insert or update
  on public.anthropometry_readings
  for each row execute function private.fill_measured_by();

-- Who may read and write: the same as for the sessions. Writes must also name a session of the
-- same patient that the caller recorded, so that no one attaches readings to someone else's
-- session, or to a session of another patient. The session is looked up as the caller, who can
-- always read the sessions they recorded. The row's own columns are qualified with the table's
-- name: unqualified, client_id and measured_by would mean the session's.
alter table public.anthropometry_readings enable row level security;
-- A hosted project grants everything on a new table to the API roles; start from nothing.
revoke all on public.anthropometry_readings from public, anon, authenticated;
grant select, insert, update, delete on public.anthropometry_readings to authenticated;
-- Signed out, a read answers no row rather than a permission error, as for every table.
grant select on public.anthropometry_readings to anon;
grant all on public.anthropometry_readings to service_role;

create policy anthropometry_readings_select on public.anthropometry_readings for select
  to authenticated
  using (client_id = (select auth.uid()) or measured_by = (select auth.uid())
         or client_id in (select pc.client_id from public.professional_clients pc
                          where pc.professional_id = (select auth.uid()) and pc.status = 'active'));
create policy anthropometry_readings_insert on public.anthropometry_readings for insert
  to authenticated
  with check (measured_by = auth.uid() and private.has_active_link(client_id)
              and exists (select 1 from public.anthropometry a
                          where a.id = anthropometry_readings.anthropometry_id
                            and a.client_id = anthropometry_readings.client_id
                            and a.measured_by = auth.uid()));
create policy anthropometry_readings_update on public.anthropometry_readings for update
  to authenticated
  using (measured_by = auth.uid() and private.has_active_link(client_id))
  with check (measured_by = auth.uid() and private.has_active_link(client_id)
              and exists (select 1 from public.anthropometry a
                          where a.id = anthropometry_readings.anthropometry_id
                            and a.client_id = anthropometry_readings.client_id
                            and a.measured_by = auth.uid()));
create policy anthropometry_readings_delete on public.anthropometry_readings for delete
  to authenticated
  using (measured_by = auth.uid() and private.has_active_link(client_id));
