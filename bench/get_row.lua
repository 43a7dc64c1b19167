-- GET one row of items, /v1/t/items/*/id=N, with N drawn anew per request
-- from 1..KB_ROWS. An answer other than 200 with a JSON array counts as bad
-- (a failed read answers 200 with null).
dofile((os.getenv("KB_BENCH_DIR") or debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or ".") .. "/lib/wrk_tally.lua")

local rows = tonumber(os.getenv("KB_ROWS") or "10000")

function init(args)
  kb_seed()
end

function request()
  return wrk.format("GET", "/v1/t/items/*/id=" .. math.random(1, rows))
end

function response(status, headers, body)
  if status ~= 200 or body:sub(1, 2) ~= "[{" then kb_count("bad") end
end
