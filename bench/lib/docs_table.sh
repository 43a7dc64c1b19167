# Writes the figures of this bench/run into docs/benchmarks.md, between its
# two marker lines, with the date, the machine, the commit and the command,
# so that the page always shows the last run's figures and nothing older.
# BENCH_DOCS=0 leaves the page alone. Sourced, never run.

KB_DOCS_BEGIN='<!-- bench/run writes from here: do not edit by hand -->'
KB_DOCS_END='<!-- bench/run writes up to here -->'

# The command as it was run: the BENCH_* settings that differ from their
# defaults, then bench/run.
kb_docs_command() {
  local v out=""
  for v in $(compgen -v BENCH_ | sort); do
    [ "$v" = BENCH_DOCS ] && continue
    out+="$v=\"${!v}\" "
  done
  printf '%sbench/run' "$out"
}

kb_docs_machine() {
  local cpu mem
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
  mem=$(awk '/^MemTotal:/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
  printf '%s CPUs (%s), %s of memory, %s' "$(nproc)" "${cpu:-unknown CPU}" "$mem" \
    "$(uname -sr)"
}

# kb_write_docs TABLE_FILE: TABLE_FILE holds the printed table and notes.
kb_write_docs() {
  [ "${BENCH_DOCS:-1}" = 0 ] && return 0
  local page=$KB_ROOT/docs/benchmarks.md figures=$1
  [ -f "$page" ] && grep -qxF "$KB_DOCS_BEGIN" "$page" && grep -qxF "$KB_DOCS_END" "$page" || {
    kb_say "bench: $page has no marker lines; not written"
    return 0
  }
  local commit
  commit=$(git -C "$KB_ROOT" describe --always --dirty --abbrev=12 --match=NONE 2>/dev/null || echo unknown)
  local block=$KB_TMP/docs-block.md
  {
    echo "$KB_DOCS_BEGIN"
    echo
    echo "- Date: $(date -u +%Y-%m-%d' '%H:%M' UTC')"
    echo "- Machine: $(kb_docs_machine)"
    echo "- Commit: \`$commit\`"
    echo "- Command: \`$(kb_docs_command)\`"
    echo
    echo '```'
    cat "$figures"
    echo '```'
    echo
    echo "$KB_DOCS_END"
  } >"$block"
  awk -v begin="$KB_DOCS_BEGIN" -v end="$KB_DOCS_END" -v block="$block" '
    $0 == begin { while ((getline line < block) > 0) print line; skip = 1; next }
    $0 == end { skip = 0; next }
    !skip { print }' "$page" >"$page.new" && mv "$page.new" "$page"
  kb_say "bench: figures written into docs/benchmarks.md"
}
