# The bench's own PostgreSQL cluster (scripts/pg-cluster.sh in the scratch
# folder), its tables, a role that authenticates with SCRAM, and PgBouncers
# in front of it. Sourced after common.sh.

KB_ROWS=${BENCH_ROWS:-10000}
KB_SCRAM_ROLE=kb_scram

kb_cluster_start() {
  KB_PG_DIR=$KB_TMP/pg
  KB_PG_PORT=$("$KB_ROOT/scripts/pg-cluster.sh" start "$KB_PG_DIR" ${KB_PG_PORT:-}) \
    || kb_die "the PostgreSQL cluster did not start"
  kb_on_exit kb_cluster_stop
  KB_PARAMS_TRUST="host=127.0.0.1 port=$KB_PG_PORT user=test dbname=test sslmode=disable"
}

kb_cluster_stop() { "$KB_ROOT/scripts/pg-cluster.sh" stop "$KB_PG_DIR" >/dev/null 2>&1 || true; }

# Same port again, so that the service's paramsdb stays right.
kb_cluster_restart_stopped() {
  "$KB_ROOT/scripts/pg-cluster.sh" start "$KB_PG_DIR" "$KB_PG_PORT" >/dev/null
}

# psql as the superuser "postgres" over TCP; extra arguments are psql's. The
# service connects as "test", the cluster's unprivileged role.
kb_psql() {
  psql "host=127.0.0.1 port=$KB_PG_PORT user=postgres dbname=test sslmode=disable" \
    -X -q -v ON_ERROR_STOP=1 -tA "$@"
}

# As the service's role, which owns the tables it serves.
kb_make_tables() {
  kb_psql <<SQL
SET ROLE test;
DROP TABLE IF EXISTS items, dbuser;
CREATE TABLE items(id serial primary key, label varchar(80), qty integer, price numeric);
INSERT INTO items(label, qty, price)
  SELECT 'item ' || g, g % 100, round((g % 1000) / 7.0, 2) FROM generate_series(1, $KB_ROWS) g;
CREATE TABLE dbuser(id serial primary key, login varchar(255) unique not null, password varchar(255));
VACUUM ANALYZE items;
SQL
}

# Turns statement logging on, runs "$@", turns it off, and prints the
# statements the server received meanwhile (one a line, BEGIN/COMMIT left out).
kb_capture_statements() {
  local log=$KB_PG_DIR/server.log before
  kb_psql -c "ALTER SYSTEM SET log_statement = 'all'" -c "SELECT pg_reload_conf()" >/dev/null
  sleep 0.3
  before=$(wc -l <"$log")
  "$@" >/dev/null 2>&1 || true
  sleep 0.3
  kb_psql -c "ALTER SYSTEM RESET log_statement" -c "SELECT pg_reload_conf()" >/dev/null
  tail -n +"$((before + 1))" "$log" |
    sed -n 's/.*LOG:  \(statement\|execute [^:]*\): //p' |
    grep -v -E '^(BEGIN|BEGIN READ ONLY|COMMIT|ROLLBACK|ALTER SYSTEM|SELECT pg_reload_conf)' || true
}

# A login role with a SCRAM password, required for TCP connections from it.
kb_make_scram_role() {
  KB_SCRAM_PASSWORD=$(kb_random_word 24)
  kb_psql <<SQL
DROP ROLE IF EXISTS $KB_SCRAM_ROLE;
SET password_encryption = 'scram-sha-256';
CREATE ROLE $KB_SCRAM_ROLE LOGIN PASSWORD '$KB_SCRAM_PASSWORD';
GRANT SELECT, INSERT, UPDATE ON items, dbuser TO $KB_SCRAM_ROLE;
GRANT USAGE ON SEQUENCE items_id_seq, dbuser_id_seq TO $KB_SCRAM_ROLE;
SQL
  local hba=$KB_PG_DIR/data/pg_hba.conf
  if ! grep -q "$KB_SCRAM_ROLE" "$hba"; then
    { echo "host all $KB_SCRAM_ROLE 127.0.0.1/32 scram-sha-256"; cat "$hba"; } >"$hba.new"
    cat "$hba.new" >"$hba" && rm -f "$hba.new"
  fi
  kb_psql -c "SELECT pg_reload_conf()" >/dev/null
  sleep 0.2
  KB_PARAMS_SCRAM="host=127.0.0.1 port=$KB_PG_PORT user=$KB_SCRAM_ROLE password=$KB_SCRAM_PASSWORD dbname=test sslmode=disable"
  # Checks that SCRAM really is asked for and works.
  PGPASSWORD=wrong psql "host=127.0.0.1 port=$KB_PG_PORT user=$KB_SCRAM_ROLE dbname=test sslmode=disable" \
    -X -tA -c 'SELECT 1' >/dev/null 2>&1 && kb_die "the SCRAM role logs in with a wrong password"
  PGPASSWORD=$KB_SCRAM_PASSWORD psql "host=127.0.0.1 port=$KB_PG_PORT user=$KB_SCRAM_ROLE dbname=test sslmode=disable" \
    -X -tA -c 'SELECT 1' >/dev/null || kb_die "the SCRAM role cannot log in"
}

# kb_pgbouncer_start NAME MODE: a PgBouncer in transaction pooling mode in
# front of the cluster, with trust client authentication.
#   MODE tcp:  listens on 127.0.0.1 (and its socket folder); server
#              connections as the client's user (trust on the server).
#   MODE scram-socket: listens on its unix socket only; server connections as
#              the SCRAM role, with the password from its userlist.
# Sets KB_PGB_PORT, KB_PGB_SOCK.
kb_pgbouncer_start() {
  local name=$1 mode=$2 dir=$KB_TMP/pgbouncer-$1
  mkdir -p "$dir"
  KB_PGB_PORT=$(kb_free_port)
  KB_PGB_SOCK=$dir
  local listen_addr="127.0.0.1" db="test = host=127.0.0.1 port=$KB_PG_PORT dbname=test"
  if [ "$mode" = "scram-socket" ]; then
    listen_addr=""
    db="test = host=127.0.0.1 port=$KB_PG_PORT dbname=test user=$KB_SCRAM_ROLE"
  fi
  cat >"$dir/pgbouncer.ini" <<INI
[databases]
$db

[pgbouncer]
listen_addr = $listen_addr
listen_port = $KB_PGB_PORT
unix_socket_dir = $dir
auth_type = trust
auth_file = $dir/userlist.txt
pool_mode = transaction
max_client_conn = 4000
default_pool_size = 32
max_db_connections = 64
ignore_startup_parameters = extra_float_digits
logfile = $dir/pgbouncer.log
pidfile = $dir/pgbouncer.pid
log_connections = 0
log_disconnections = 0
INI
  {
    echo "\"test\" \"\""
    [ -n "${KB_SCRAM_PASSWORD:-}" ] && echo "\"$KB_SCRAM_ROLE\" \"$KB_SCRAM_PASSWORD\""
  } >"$dir/userlist.txt"
  chmod 600 "$dir/userlist.txt"
  kb_is_root && chown -R postgres: "$dir"
  kb_as_owner pgbouncer -q -d "$dir/pgbouncer.ini" || kb_die "PgBouncer $name did not start"
  kb_on_exit "kb_pgbouncer_stop $name"
  local i
  for i in $(seq 1 50); do
    [ -S "$dir/.s.PGSQL.$KB_PGB_PORT" ] && return 0
    sleep 0.1
  done
  cat "$dir/pgbouncer.log" >&2
  kb_die "PgBouncer $name is not listening"
}

kb_pgbouncer_stop() {
  local pidfile=$KB_TMP/pgbouncer-$1/pgbouncer.pid pid
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
