-- POST /v1/l/login with the bench account. No cookie is sent, so every
-- request is a fresh session and reaches the password check; the answer
-- must be {"login":"ok"}.
dofile((os.getenv("KB_BENCH_DIR") or debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or ".") .. "/lib/wrk_tally.lua")

wrk.method = "POST"
wrk.body = os.getenv("KB_LOGIN_BODY")
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Cookie"] = nil

function response(status, headers, body)
  if status ~= 200 or body ~= '{"login":"ok"}' then kb_count("bad") end
end
