-- GET one row by a random id, counted per second of the wall clock: prints
-- "KB ok_<epoch second> n" and "KB bad_<epoch second> n" lines, so that
-- bench/faults can tell errors while PostgreSQL is down from those after.
dofile((os.getenv("KB_BENCH_DIR") or debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or ".") .. "/lib/wrk_tally.lua")

function init(args)
  kb_seed()
end

function request()
  return kb_get_row()
end

function response(status, headers, body)
  local sec = os.time()
  if status == 200 and body:sub(1, 2) == "[{" then
    kb_count("ok_" .. sec)
  else
    kb_count("bad_" .. sec)
    kb_count("bad")
  end
end
