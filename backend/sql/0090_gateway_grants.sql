-- What the gateway's service role needs beyond the tables: the invite link of the e-mail function.
grant execute on function private.invite_url(text), private.setting(text) to service_role;
grant select on private.settings to service_role;

-- As on a hosted project, the anonymous role may ask for any public table; row-level security
-- (enabled on every one of them) answers nothing, instead of a permission error.
grant select on all tables in schema public to anon;
