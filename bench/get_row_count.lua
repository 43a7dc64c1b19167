-- GET one row as get_row.lua does, stopping after KB_REQUESTS answers (one
-- connection), for counting what a fixed number of requests costs.
dofile((os.getenv("KB_BENCH_DIR") or debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or ".") .. "/lib/wrk_tally.lua")

local limit = tonumber(os.getenv("KB_REQUESTS") or "1000")
local answered = 0

function init(args)
  kb_seed()
end

function request()
  return kb_get_row()
end

function response(status, headers, body)
  if status ~= 200 or body:sub(1, 2) ~= "[{" then kb_count("bad") end
  answered = answered + 1
  if answered >= limit then wrk.thread:stop() end
end
