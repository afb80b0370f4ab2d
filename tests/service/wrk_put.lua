-- SPDX-License-Identifier: Apache-2.0
-- wrk: PUT the documents given after "--" to /tika in turn. With a request
-- count first (LIMIT FILE...), each thread stops after its share; 0: no limit.
-- Answers other than 200 are counted and printed at the end.
local threads = {}
local bodies = {}
local limit = 0
local sent = 0
answered = 0
failed = 0

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  limit = tonumber(args[1])
  for i = 2, #args do
    local f = assert(io.open(args[i], "rb"))
    bodies[#bodies + 1] = f:read("*a")
    f:close()
  end
end

function request()
  sent = sent + 1
  return wrk.format("PUT", "/tika", {["Accept"] = "text/plain"}, bodies[sent % #bodies + 1])
end

function response(status, headers, body)
  answered = answered + 1
  if status ~= 200 then failed = failed + 1 end
  if limit > 0 and answered >= limit then wrk.thread:stop() end
end

function done(summary, latency, requests)
  local a, f = 0, 0
  for _, t in ipairs(threads) do
    a = a + t:get("answered")
    f = f + t:get("failed")
  end
  io.write(string.format("answered %d not-200 %d\n", a, f))
  for _, p in ipairs({50, 90, 99}) do
    io.write(string.format("p%d %.3f ms\n", p, latency:percentile(p) / 1000))
  end
end
