-- The database role korvo-ws connects as: no superuser, no replication, no
-- role or database creation, no predefined role that reaches the host's files
-- or programs or other sessions, and no way to end or cancel other backends.
-- It owns the tables it serves; the SQL that clients send through the read
-- routes can then reach those tables and nothing of the host.
--
-- Run it as a superuser with psql, once in every database the role may
-- connect to, and once in template1 so that databases created later inherit
-- the function grants (grants on functions belong to each database):
--
--   psql -X -v role=korvo -v statement_timeout=30s -d app -f deploy/role.sql
--   psql -X -v role=korvo -d template1 -f deploy/role.sql
--
-- Variables: role (default korvo), statement_timeout (default 30s; 0 turns
-- it off), temp_file_limit (default 1GB: the temporary files one statement
-- may write for sorts and hashes; -1 is no limit). Running it again changes nothing. Give the role a password
-- afterwards (\password korvo) unless it logs in through peer, trust on a
-- unix socket, or a PgBouncer that authenticates it.
\set ON_ERROR_STOP on
\if :{?role}
\else
  \set role korvo
\endif
\if :{?statement_timeout}
\else
  \set statement_timeout 30s
\endif
\if :{?temp_file_limit}
\else
  \set temp_file_limit 1GB
\endif

SELECT format('CREATE ROLE %I LOGIN', :'role')
 WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = :'role') \gexec

ALTER ROLE :"role" LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS;
-- Set on the role rather than in paramsdb's options, so that it also holds
-- behind a PgBouncer in transaction mode (which forwards no startup options).
ALTER ROLE :"role" SET statement_timeout = :'statement_timeout';
ALTER ROLE :"role" SET temp_file_limit = :'temp_file_limit';
-- The server would log every failing statement whole (a client's 60 MB
-- INSERT included); korvo-ws logs the first 4 KiB of it itself.
ALTER ROLE :"role" SET log_min_error_statement = panic;

-- Predefined roles the service must not hold: files and programs on the
-- database host, every table and setting of the cluster, signals to other
-- backends.
SELECT format('REVOKE %I FROM %I', g.rolname, :'role')
  FROM pg_auth_members m
  JOIN pg_roles g ON g.oid = m.roleid
  JOIN pg_roles u ON u.oid = m.member
 WHERE u.rolname = :'role'
   AND g.rolname IN ('pg_read_server_files', 'pg_write_server_files',
                     'pg_execute_server_program', 'pg_signal_backend',
                     'pg_read_all_data', 'pg_write_all_data',
                     'pg_read_all_settings', 'pg_read_all_stats',
                     'pg_monitor', 'pg_checkpoint') \gexec

-- By default any role may end or cancel the backends of its own role, that is
-- every other request of the service. Superusers keep both (they pass every
-- privilege check); the grant to the role running this says so explicitly.
REVOKE EXECUTE ON FUNCTION pg_terminate_backend(integer, bigint) FROM PUBLIC;
REVOKE EXECUTE ON FUNCTION pg_cancel_backend(integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION pg_terminate_backend(integer, bigint) TO CURRENT_USER;
GRANT EXECUTE ON FUNCTION pg_cancel_backend(integer) TO CURRENT_USER;
-- A non-transactional logical message is written to the WAL even from a
-- read-only transaction that is rolled back.
REVOKE EXECUTE ON FUNCTION pg_logical_emit_message(boolean, text, text) FROM PUBLIC;
REVOKE EXECUTE ON FUNCTION pg_logical_emit_message(boolean, text, bytea) FROM PUBLIC;

-- What it needs in this database: to connect, and to create (and so own) the
-- tables it serves in the public schema. The korvo tool's import-schema
-- creates tables the same way. Tables that exist already are handed over
-- with ALTER TABLE ... OWNER TO the role.
SELECT format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), :'role') \gexec
GRANT USAGE, CREATE ON SCHEMA public TO :"role";
