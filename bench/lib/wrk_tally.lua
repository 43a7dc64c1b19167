-- Counters for the wrk scripts of the bench: each thread counts into the
-- global table kb; done() sums them over the threads and prints one line
-- "KB name value" per counter, which bench/lib/measure.sh reads.
-- A script loads it with dofile from KB_BENCH_DIR, else from its own folder.

local threads = {}
local next_id = 0

function setup(thread)
  next_id = next_id + 1
  thread:set("kb_tid", next_id)
  table.insert(threads, thread)
end

kb = {}

function kb_count(name, n)
  kb[name] = (kb[name] or 0) + (n or 1)
end

-- A seed that differs between threads and runs.
function kb_seed()
  local addr = tonumber(tostring({}):match("0x(%x+)") or "0", 16) or 0
  math.randomseed(os.time() * 1000 + (kb_tid or 0) * 7919 + addr % 100000)
end

-- GET of one items row by an id drawn anew from 1..KB_ROWS.
local kb_rows = tonumber(os.getenv("KB_ROWS") or "10000")
function kb_get_row()
  return wrk.format("GET", "/v1/t/items/*/id=" .. math.random(1, kb_rows))
end

function done(summary, latency, requests)
  local sum = {}
  for _, t in ipairs(threads) do
    local counts = t:get("kb") or {}
    for k, v in pairs(counts) do sum[k] = (sum[k] or 0) + v end
  end
  if sum.bad == nil then sum.bad = 0 end
  local names = {}
  for k in pairs(sum) do table.insert(names, k) end
  table.sort(names)
  for _, k in ipairs(names) do io.write(string.format("KB %s %d\n", k, sum[k])) end
end
