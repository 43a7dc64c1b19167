-- GET /v1/s/items, the description of the table; the answer must name it.
dofile((os.getenv("KB_BENCH_DIR") or debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or ".") .. "/lib/wrk_tally.lua")

function response(status, headers, body)
  if status ~= 200 or not body:find('"name":"items"', 1, true) then kb_count("bad") end
end
