-- The logs and measurements a professional reads were checked with a function call per row (and
-- the caller's claims parsed per row), about 40 µs a row: a 1000-row page of food logs spent most
-- of its time there. The same rule now reads as membership in the caller's active links, which
-- the planner evaluates once per query, with the caller's id computed once.

drop policy food_logs_select on public.food_logs;
create policy food_logs_select on public.food_logs for select to authenticated
  using (client_id = (select auth.uid())
         or client_id in (select pc.client_id from public.professional_clients pc
                          where pc.professional_id = (select auth.uid()) and pc.status = 'active'));

drop policy water_logs_select on public.water_logs;
create policy water_logs_select on public.water_logs for select to authenticated
  using (client_id = (select auth.uid())
         or client_id in (select pc.client_id from public.professional_clients pc
                          where pc.professional_id = (select auth.uid()) and pc.status = 'active'));

drop policy anthropometry_select on public.anthropometry;
create policy anthropometry_select on public.anthropometry for select to authenticated
  using (client_id = (select auth.uid()) or measured_by = (select auth.uid())
         or client_id in (select pc.client_id from public.professional_clients pc
                          where pc.professional_id = (select auth.uid()) and pc.status = 'active'));
