-- GET one row as get_row.lua does, stopping after KB_REQUESTS answers (one
-- connection), for counting what a fixed number of requests costs.
dofile((os.getenv("KB_BENCH_DIR") or debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or ".") .. "/get_row.lua")

local limit = tonumber(os.getenv("KB_REQUESTS") or "1000")
local answered = 0
local checked = response

function response(status, headers, body)
  checked(status, headers, body)
  answered = answered + 1
  if answered >= limit then wrk.thread:stop() end
end
