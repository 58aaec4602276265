-- Reading a plan tree checked each day, meal and item through per-row function calls, which made
-- a page of 200 full plans cost most of a second. The read policies now test membership in the
-- parent rows the reader can see; row-level security on the parent answers that once per query.
-- Who may read what does not change: the parent's own read policy is the same rule.

drop policy meal_plan_days_select on public.meal_plan_days;
create policy meal_plan_days_select on public.meal_plan_days for select to authenticated
  using (meal_plan_id in (select mp.id from public.meal_plans mp));

drop policy meals_select on public.meals;
create policy meals_select on public.meals for select to authenticated
  using (meal_plan_day_id in (select d.id from public.meal_plan_days d));

drop policy meal_items_select on public.meal_items;
create policy meal_items_select on public.meal_items for select to authenticated
  using (meal_id in (select m.id from public.meals m));
