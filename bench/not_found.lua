-- GET of a path that no route or file answers: the I/O thread answers 404
-- without a worker or the database, so at one connection this is the HTTP
-- round trip every request pays. An answer other than 404 counts as bad;
-- the 404s are counted as expected, so that they are no errors.
dofile((os.getenv("KB_BENCH_DIR") or debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or ".") .. "/lib/wrk_tally.lua")

function request()
  return wrk.format("GET", "/no-such-page")
end

function response(status, headers, body)
  if status == 404 then kb_count("expected") else kb_count("bad") end
end
