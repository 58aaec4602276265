-- API queries are short and many; JIT compilation of a nested plan read cost more than the whole
-- query (about 0.6 s of a 1 s page of 200 plans), so it is off for this database.
do $$
begin
  execute format('alter database %I set jit = off', current_database());
end
$$;
