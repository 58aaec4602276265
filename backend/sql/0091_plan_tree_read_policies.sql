-- Reading a plan tree checked each day, meal and item through per-row function calls (the write
-- policies, being FOR ALL, applied to reads too), which made a page of 200 full plans cost most of
-- a second. Reads now test membership in the parent rows the reader can see, which row-level
-- security on the parent answers once per query; the write checks are unchanged but apply to
-- writes only. Who may read or write what does not change.

drop policy meal_plan_days_select on public.meal_plan_days;
drop policy meal_plan_days_write on public.meal_plan_days;
create policy meal_plan_days_select on public.meal_plan_days for select to authenticated
  using (meal_plan_id in (select mp.id from public.meal_plans mp));
create policy meal_plan_days_insert on public.meal_plan_days for insert to authenticated
  with check (private.meal_plan_access(meal_plan_id, true));
create policy meal_plan_days_update on public.meal_plan_days for update to authenticated
  using (private.meal_plan_access(meal_plan_id, true))
  with check (private.meal_plan_access(meal_plan_id, true));
create policy meal_plan_days_delete on public.meal_plan_days for delete to authenticated
  using (private.meal_plan_access(meal_plan_id, true));

drop policy meals_select on public.meals;
drop policy meals_write on public.meals;
create policy meals_select on public.meals for select to authenticated
  using (meal_plan_day_id in (select d.id from public.meal_plan_days d));
create policy meals_insert on public.meals for insert to authenticated
  with check (private.meal_plan_access(private.plan_of_day(meal_plan_day_id), true));
create policy meals_update on public.meals for update to authenticated
  using (private.meal_plan_access(private.plan_of_day(meal_plan_day_id), true))
  with check (private.meal_plan_access(private.plan_of_day(meal_plan_day_id), true));
create policy meals_delete on public.meals for delete to authenticated
  using (private.meal_plan_access(private.plan_of_day(meal_plan_day_id), true));

drop policy meal_items_select on public.meal_items;
drop policy meal_items_write on public.meal_items;
create policy meal_items_select on public.meal_items for select to authenticated
  using (meal_id in (select m.id from public.meals m));
create policy meal_items_insert on public.meal_items for insert to authenticated
  with check (private.meal_plan_access(private.plan_of_meal(meal_id), true));
create policy meal_items_update on public.meal_items for update to authenticated
  using (private.meal_plan_access(private.plan_of_meal(meal_id), true))
  with check (private.meal_plan_access(private.plan_of_meal(meal_id), true));
create policy meal_items_delete on public.meal_items for delete to authenticated
  using (private.meal_plan_access(private.plan_of_meal(meal_id), true));
