# Several korvo-ws instances with the postgres session store, HAProxy in
# front of them with deploy/haproxy.cfg (its ports replaced), for the scale
# case of bench/faults and the HAProxy rows of bench/run. Sourced after
# common.sh, cluster.sh and service.sh.

KB_INST_PID=()
KB_INST_PORT=()
KB_INST_ADMIN=()
KB_INST_DIR=()

# kb_instance_start I PARAMSDB [EXTRA app.conf LINES...]: instance I
# (1-based) with its own folder and ports; a restart of I reuses them.
kb_instance_start() {
  local i=$1 params=$2
  shift 2
  local dir=$KB_TMP/inst-$i
  if [ -z "${KB_INST_PORT[$i]:-}" ]; then
    KB_INST_PORT[$i]=$(kb_free_port)
    KB_INST_ADMIN[$i]=$(kb_free_port)
    KB_INST_DIR[$i]=$dir
    mkdir -p "$dir/conf"
    {
      echo "RunMode = prod"
      echo "HTTPAddr = 127.0.0.1"
      echo "HTTPPort = ${KB_INST_PORT[$i]}"
      echo "SessionOn = true"
      echo "CopyRequestBody = true"
      echo "AutoRender = false"
      echo "SessionStore = postgres"
      echo "AdminAddr = 127.0.0.1"
      echo "AdminPort = ${KB_INST_ADMIN[$i]}"
      local line
      for line in "$@"; do echo "$line"; done
    } >"$dir/conf/app.conf"
    printf '{"driverdb":"postgres","paramsdb":"%s"}\n' "$params" >"$dir/config.json"
    kb_on_exit "kb_instance_stop $i"
  fi
  (
    cd "$dir"
    ulimit -n "$(ulimit -Hn)"
    exec env -u KORVO_RUNMODE HOME="$dir" "$KB_KORVO_WS" >>stdout.log 2>>stderr.log
  ) &
  KB_INST_PID[$i]=$!
  kb_wait_ready "http://127.0.0.1:${KB_INST_ADMIN[$i]}/ready" "${KB_INST_PID[$i]}" \
    "$dir/stderr.log" "instance $i is not ready"
}

# kb_instance_stop I [SIGNAL]: sends SIGNAL (TERM) and waits; prints nothing,
# sets KB_INST_EXIT to the exit status.
kb_instance_stop() {
  local i=$1 sig=${2:-TERM} pid=${KB_INST_PID[$1]:-}
  KB_INST_EXIT=-
  [ -n "$pid" ] || return 0
  kill -"$sig" "$pid" 2>/dev/null || return 0
  local n
  for n in $(seq 1 400); do
    if ! kill -0 "$pid" 2>/dev/null; then
      KB_INST_EXIT=0
      wait "$pid" 2>/dev/null || KB_INST_EXIT=$?
      KB_INST_PID[$i]=
      return 0
    fi
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  KB_INST_EXIT=killed
  KB_INST_PID[$i]=
}

# kb_haproxy_start N: deploy/haproxy.cfg over instances 1..N, its frontend
# and a stats page on free ports. Sets KB_HAP_PORT, KB_HAP_STATS.
kb_haproxy_start() {
  local n=$1 dir=$KB_TMP/haproxy i
  mkdir -p "$dir"
  KB_HAP_PORT=$(kb_free_port)
  KB_HAP_STATS=$(kb_free_port)
  {
    sed -e "s/^\(    bind 127.0.0.1:\)8080$/\1$KB_HAP_PORT/" -e '/^    server k[0-9]/d' \
      "$KB_ROOT/deploy/haproxy.cfg"
    for i in $(seq 1 "$n"); do
      echo "    server k$i 127.0.0.1:${KB_INST_PORT[$i]} check port ${KB_INST_ADMIN[$i]}"
    done
    echo
    echo "frontend stats"
    echo "    bind 127.0.0.1:$KB_HAP_STATS"
    echo "    stats enable"
    echo "    stats uri /stats"
  } >"$dir/haproxy.cfg"
  grep -q "bind 127.0.0.1:$KB_HAP_PORT" "$dir/haproxy.cfg" || kb_die "deploy/haproxy.cfg has no bind line to replace"
  haproxy -c -q -f "$dir/haproxy.cfg" || kb_die "haproxy refuses $dir/haproxy.cfg"
  haproxy -db -f "$dir/haproxy.cfg" >"$dir/haproxy.log" 2>&1 &
  KB_HAP_PID=$!
  kb_on_exit "kill $KB_HAP_PID 2>/dev/null || true"
  for i in $(seq 1 "$n"); do kb_haproxy_wait_up "$i"; done
}

# The state HAProxy gives instance I (UP, DOWN, ...).
kb_haproxy_state() {
  curl -s -m 2 "http://127.0.0.1:$KB_HAP_STATS/stats;csv" |
    awk -F, -v s="k$1" '$1 == "korvo" && $2 == s { print $18 }'
}

kb_haproxy_wait_up() {
  local n
  for n in $(seq 1 100); do
    [[ "$(kb_haproxy_state "$1")" == UP* ]] && return 0
    sleep 0.1
  done
  kb_die "HAProxy does not see instance $1 as up ($(kb_haproxy_state "$1"))"
}

kb_haproxy_stop() { kill "$KB_HAP_PID" 2>/dev/null || true; wait "$KB_HAP_PID" 2>/dev/null || true; }

# kb_code PORT PATH [curl options...]: the status of one request with the
# session cookie.
kb_code() {
  local port=$1 path=$2
  shift 2
  curl -s -m 10 -o /dev/null -w '%{http_code}' -H "Cookie: $KB_COOKIE" "$@" "http://127.0.0.1:$port$path"
}

# CPU time (clock ticks, user + system) used so far by the given processes
# and their children that still run (PostgreSQL's backends).
kb_cpu_ticks() {
  local p total=0 t
  for p in "$@"; do
    [ -n "$p" ] || continue
    for t in $p $(pgrep -P "$p" 2>/dev/null); do
      total=$((total + $(awk '{ print $14 + $15 }' "/proc/$t/stat" 2>/dev/null || echo 0)))
    done
  done
  echo "$total"
}

# The postmaster of the bench's cluster.
kb_postmaster_pid() { head -n 1 "$KB_PG_DIR/data/postmaster.pid" 2>/dev/null; }

# The CPUs this shell may run on (taskset), one number a line.
kb_cpus_allowed() {
  awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status | tr , '\n' |
    awk -F- '{ last = (NF == 2 ? $2 : $1); for (c = $1; c <= last; c++) print c }'
}

# Busy and total clock ticks so far of the CPUs this shell may run on, by
# every process of the machine: "BUSY TOTAL".
kb_cpus_ticks() {
  awk -v list="$(kb_cpus_allowed | tr '\n' ' ')" '
    BEGIN { n = split(list, l, " "); for (i = 1; i <= n; i++) want["cpu" l[i]] = 1 }
    $1 in want { t = 0; for (i = 2; i <= 9; i++) t += $i; busy += t - $5 - $6; total += t }
    END { print busy + 0, total + 0 }' /proc/stat
}

# kb_children_ticks VAR: sets VAR to the CPU time (ticks, user + system) that
# the shell's reaped children used so far (wrk, run in the foreground). Never
# call it in a pipe or $(...): a subshell has no such children.
kb_children_ticks() {
  local hz
  hz=$(getconf CLK_TCK)
  times >"$KB_TMP/times"
  printf -v "$1" '%s' "$(awk -v hz="$hz" 'NR == 2 {
      t = 0
      for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
      printf "%.0f", t * hz }' "$KB_TMP/times")"
}
