-- The role the postgres session store connects as (SessionStoreParams), and
-- the schema its tables live in: korvo_private, owned by that role, which
-- nobody else may use. The handlers' role (paramsdb, made by
-- deploy/role.sql) gets nothing here: a client's SQL through the read and
-- write routes, schema-qualified or not, reaches no session. korvo-ws checks
-- this at start and refuses to serve when it does not hold.
--
-- Run it as a superuser with psql after deploy/role.sql, in the same
-- databases (template1 too, so that databases created later get the schema):
--
--   psql -X -v role=korvo_sessions -v handlers=korvo -d app -f deploy/session_role.sql
--   psql -X -v role=korvo_sessions -v handlers=korvo -d template1 -f deploy/session_role.sql
--
-- Variables: role (default korvo_sessions), handlers (default korvo).
-- Running it again changes nothing. Give the role a password afterwards
-- (\password korvo_sessions) unless it logs in through peer or trust on a
-- unix socket. Upgrading from a version that kept the sessions in
-- public.korvo_session (ids in the clear): that table is dropped, and every
-- session of it must log in again.
\set ON_ERROR_STOP on
\if :{?role}
\else
  \set role korvo_sessions
\endif
\if :{?handlers}
\else
  \set handlers korvo
\endif

SELECT format('CREATE ROLE %I LOGIN', :'role')
 WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = :'role') \gexec
ALTER ROLE :"role" LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS;
-- The store bounds each statement itself; this is the server's own bound.
ALTER ROLE :"role" SET statement_timeout = '10s';
ALTER ROLE :"role" SET log_min_error_statement = panic;
SELECT format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), :'role') \gexec

SELECT format('CREATE SCHEMA korvo_private AUTHORIZATION %I', :'role')
 WHERE NOT EXISTS (SELECT FROM pg_namespace WHERE nspname = 'korvo_private') \gexec
ALTER SCHEMA korvo_private OWNER TO :"role";
REVOKE ALL ON SCHEMA korvo_private FROM PUBLIC;
-- The tables the store made (it makes them when missing) stay its own.
SELECT format('ALTER TABLE korvo_private.%I OWNER TO %I', tablename, :'role')
  FROM pg_tables WHERE schemaname = 'korvo_private' \gexec
SELECT format('REVOKE ALL ON ALL TABLES IN SCHEMA korvo_private FROM PUBLIC') \gexec

-- The handlers' role: no membership in the store's role, nothing on the
-- schema or its tables.
SELECT format('REVOKE %I FROM %I', :'role', :'handlers')
 WHERE pg_has_role(:'handlers', :'role', 'MEMBER')
   AND EXISTS (SELECT FROM pg_roles WHERE rolname = :'handlers') \gexec
SELECT format('REVOKE ALL ON SCHEMA korvo_private FROM %I', :'handlers')
 WHERE EXISTS (SELECT FROM pg_roles WHERE rolname = :'handlers') \gexec
SELECT format('REVOKE ALL ON ALL TABLES IN SCHEMA korvo_private FROM %I', :'handlers')
 WHERE EXISTS (SELECT FROM pg_roles WHERE rolname = :'handlers') \gexec

-- The table of the earlier form: session ids in the clear, in reach of the
-- handlers' role. Its sessions log in again.
SELECT 'DROP TABLE public.korvo_session'
 WHERE (SELECT array_agg(column_name::text ORDER BY column_name) FROM information_schema.columns
         WHERE table_schema = 'public' AND table_name = 'korvo_session')
       = ARRAY['id', 'last_access', 'value'] \gexec
