-- PUT one new row into items; the answer must be 200 with {"uid":N}.
dofile((os.getenv("KB_BENCH_DIR") or debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or ".") .. "/lib/wrk_tally.lua")

wrk.method = "PUT"
wrk.body = '{"label":"x","qty":1,"price":2.5}'
wrk.headers["Content-Type"] = "application/json"

function response(status, headers, body)
  if status ~= 200 or not body:match('^{"uid":%d+}$') then kb_count("bad") end
end
