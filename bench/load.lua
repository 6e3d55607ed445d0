-- One wrk load described by the environment, so every route shares this script:
--   BENCH_METHOD  GET or POST
--   BENCH_PATH    the path; "{id}" in it is replaced per request by a random id
--   BENCH_BODY    the body of a POST; "{id}" as in the path
--   BENCH_IDS     ids are drawn from 1 to this number
-- The summary is one line, "RESULT requests=.. rps=.. p99_ms=.. errors=..", for run.sh.

local method = os.getenv("BENCH_METHOD") or "GET"
local path = os.getenv("BENCH_PATH") or "/"
local body = os.getenv("BENCH_BODY")
local ids = tonumber(os.getenv("BENCH_IDS") or "1")
local random_path = path:find("{id}", 1, true) ~= nil
local random_body = body ~= nil and body:find("{id}", 1, true) ~= nil
local fixed = nil

function init(args)
  math.randomseed(os.time() + tonumber(tostring({}):match("0x(%x+)") or "0", 16))
  if not random_path and not random_body then
    fixed = wrk.format(method, path, {["Content-Type"] = "application/json"}, body)
  end
end

function request()
  if fixed then return fixed end
  local id = tostring(math.random(1, ids))
  local this_body = body and body:gsub("{id}", id) or nil
  return wrk.format(method, (path:gsub("{id}", id)), {["Content-Type"] = "application/json"},
    this_body)
end

function done(summary, latency, requests)
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write
    + summary.errors.status + summary.errors.timeout
  io.write(string.format("RESULT requests=%d rps=%.1f p99_ms=%.2f errors=%d\n",
    summary.requests, summary.requests / (summary.duration / 1e6),
    latency:percentile(99) / 1000, errors))
end
