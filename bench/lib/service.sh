# korvo-ws in a working folder of its own (conf/app.conf, config.json, HOME),
# one account, a logged-in session cookie, and the service's memory figures.
# Sourced after common.sh.

KB_LOGIN=bench
KB_PASSWORD=${KB_PASSWORD:-$(kb_random_word 20)}
KB_SVC_PID=
KB_SVC_PORT=
KB_SVC_DIR=

# kb_service_start NAME PARAMSDB [EXTRA app.conf LINES...]
kb_service_start() {
  local name=$1 params=$2
  shift 2
  KB_SVC_DIR=$KB_TMP/svc-$name
  KB_SVC_PORT=$(kb_free_port)
  mkdir -p "$KB_SVC_DIR/conf"
  {
    echo "appname = korvo-ws"
    echo "RunMode = prod"
    echo "HTTPAddr = 127.0.0.1"
    echo "HTTPPort = $KB_SVC_PORT"
    echo "SessionOn = true"
    echo "CopyRequestBody = true"
    echo "AutoRender = false"
    local line
    for line in "$@"; do echo "$line"; done
  } >"$KB_SVC_DIR/conf/app.conf"
  printf '{"driverdb":"postgres","paramsdb":"%s"}\n' "$params" >"$KB_SVC_DIR/config.json"
  (
    cd "$KB_SVC_DIR"
    ulimit -n "$(ulimit -Hn)"
    exec env -u KORVO_RUNMODE HOME="$KB_SVC_DIR" "$KB_KORVO_WS" >stdout.log 2>stderr.log
  ) &
  KB_SVC_PID=$!
  kb_on_exit "kb_service_stop $KB_SVC_PID"
  kb_wait_ready "$(kb_url /v1/s/)" "$KB_SVC_PID" "$KB_SVC_DIR/stderr.log" \
    "korvo-ws ($name) does not answer GET /v1/s/"
}

kb_service_stop() {
  local pid=${1:-$KB_SVC_PID}
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

kb_service_alive() { kill -0 "$KB_SVC_PID" 2>/dev/null; }

kb_url() { echo "http://127.0.0.1:$KB_SVC_PORT$1"; }

kb_login_body() { printf '{"login":"%s","password":"%s"}' "$KB_LOGIN" "$KB_PASSWORD"; }

# Creates the account (403 when it exists already: fine) and logs in; sets
# KB_COOKIE to "korvo_session=...".
kb_service_login() {
  local jar=$KB_SVC_DIR/cookies.txt code body
  code=$(curl -s -o /dev/null -w '%{http_code}' -X POST \
    --data-urlencode "username=$KB_LOGIN" --data-urlencode "password=$KB_PASSWORD" \
    "$(kb_url /v1/l/adduser)")
  [ "$code" = "200" ] || [ "$code" = "403" ] || kb_die "adduser answered $code"
  body=$(curl -s -c "$jar" -X POST -H 'Content-Type: application/json' \
    --data-binary "$(kb_login_body)" "$(kb_url /v1/l/login)")
  [ "$body" = '{"login":"ok"}' ] || kb_die "login answered: $body"
  KB_COOKIE="korvo_session=$(awk '$6 == "korvo_session" { v = $7 } END { print v }' "$jar")"
  [ "$KB_COOKIE" != "korvo_session=" ] || kb_die "no korvo_session cookie after login"
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $KB_COOKIE" "$(kb_url /v1/t/items/id/id=1)")
  [ "$code" = "200" ] || kb_die "the session cookie does not pass the filter ($code)"
}

# Memory of the service, in MiB: kb_rss_reset before a scenario, kb_rss_peak
# after it. The kernel's peak (VmHWM, reset through clear_refs) is the
# figure; a 100 ms sampler of VmRSS stands in where the reset is refused.
kb_rss_reset() {
  KB_RSS_FILE=$KB_TMP/rss.$KB_SVC_PID
  echo 0 >"$KB_RSS_FILE"
  KB_RSS_HWM_OK=0
  if echo 5 2>/dev/null >"/proc/$KB_SVC_PID/clear_refs"; then KB_RSS_HWM_OK=1; fi
  (
    max=0
    while kill -0 "$KB_SVC_PID" 2>/dev/null; do
      v=$(awk '/^VmRSS:/ { print $2 }' "/proc/$KB_SVC_PID/status" 2>/dev/null || echo 0)
      if [ "${v:-0}" -gt "$max" ]; then max=$v; echo "$max" >"$KB_RSS_FILE"; fi
      sleep 0.1
    done
  ) &
  KB_RSS_SAMPLER=$!
}

kb_rss_now() { awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' "/proc/$KB_SVC_PID/status" 2>/dev/null || echo "-"; }

kb_rss_peak() {
  local sampled hwm=0
  kill "$KB_RSS_SAMPLER" 2>/dev/null || true
  wait "$KB_RSS_SAMPLER" 2>/dev/null || true
  sampled=$(cat "$KB_RSS_FILE" 2>/dev/null || echo 0)
  if [ "$KB_RSS_HWM_OK" = "1" ]; then
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$KB_SVC_PID/status" 2>/dev/null || echo 0)
  fi
  [ "${hwm:-0}" -gt "${sampled:-0}" ] && sampled=$hwm
  awk -v k="${sampled:-0}" 'BEGIN { printf "%.0f", k / 1024 }'
}
