-- Mixed load for bench/faults: every other request a PUT of a new row
-- labelled "fault", the rest GET one row by a random id. Each thread writes
-- the uid of every PUT answered 200 to KB_UID_DIR/uids.<thread>, one a line,
-- so that the table can be checked for them afterwards.
dofile((os.getenv("KB_BENCH_DIR") or debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or ".") .. "/lib/wrk_tally.lua")

local put_body = '{"label":"fault","qty":1,"price":2.5}'
local n = 0
local uids

function init(args)
  kb_seed()
  -- wrk.format takes the headers given in place of wrk.headers (the cookie).
  put_headers = {}
  for k, v in pairs(wrk.headers) do put_headers[k] = v end
  put_headers["Content-Type"] = "application/json"
  uids = assert(io.open(os.getenv("KB_UID_DIR") .. "/uids." .. kb_tid, "w"))
  uids:setvbuf("line")
end

function request()
  n = n + 1
  if n % 2 == 0 then
    kb_count("put_sent")
    return wrk.format("PUT", "/v1/t/items", put_headers, put_body)
  end
  kb_count("get_sent")
  return kb_get_row()
end

-- Answers are told apart by their body: {"uid":N} for a PUT, a JSON array
-- for a read; anything else counts as bad.
function response(status, headers, body)
  local uid = body:match('^{"uid":(%-?%d+)}$')
  if uid then
    if status == 200 then
      kb_count("put_ok")
      uids:write(uid, "\n")
    else
      kb_count("put_failed")
      kb_count("bad")
    end
  elseif status == 200 and body:sub(1, 2) == "[{" then
    kb_count("get_ok")
  else
    kb_count("bad")
  end
end
