-- GET one row of items, /v1/t/items/*/id=N, with N drawn anew per request
-- from 1..KB_ROWS. An answer other than 200 with a JSON array counts as bad
-- (a failed read answers 200 with the error object).
dofile((os.getenv("KB_BENCH_DIR") or debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or ".") .. "/lib/wrk_tally.lua")

function init(args)
  kb_seed()
end

function request()
  return kb_get_row()
end

function response(status, headers, body)
  if status ~= 200 or body:sub(1, 2) ~= "[{" then kb_count("bad") end
end
