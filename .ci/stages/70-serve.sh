#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# mass11 serve on loopback: the text-extraction interface through curl and
# Python's requests (tests/service/service_test.py: the clients' calls, every
# fault the service must survive, /metrics counting each); up to 10,000 requests on
# 200 connections at once with wrk; SIGTERM while clients convert (every
# request taken is answered or refused with 503, exit 0); 48 uploads of 30 MB
# held one byte short within the memory bound of docs/service.md; a descriptor
# limit of 160 with hundreds of connections (every refusal a 503, a crashed
# worker replaced, the held connections still converting); the kept fuzz inputs
# through /tika and /convert/html with the service built with AddressSanitizer
# and UndefinedBehaviorSanitizer. The systemd unit is checked with
# systemd-analyze. Output stays in build/serve/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/clang.sh
if [ "$(id -u)" -eq 0 ]; then
  apt-get install -y -q -o DPkg::Lock::Timeout=900 curl python3-requests wrk systemd
fi
for tool in curl wrk python3 systemd-analyze; do
  command -v "$tool" >/dev/null || { echo "serve stage: $tool is missing" >&2; exit 1; }
done
mass11=${MASS11:-build/bin/mass11}
out=build/serve
rm -rf "$out"
mkdir -p "$out"
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT

# Starts the service in the background on a free port; sets port and pid.
start() {
  local name=$1
  shift
  "$mass11" serve --listen 127.0.0.1:0 "$@" >"$out/$name.jsonl" 2>"$out/$name.messages" &
  pid=$!
  pids+=("$pid")
  # Bounded generously (60 s) for a loaded machine; it ends once the service says its port.
  for _ in $(seq 1 600); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out/$name.messages")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "serve stage: the service did not start" >&2
  cat "$out/$name.messages" >&2
  exit 1
}
# Stops it with SIGTERM and wants exit status 0 within the drain time.
finish() {
  kill -TERM "$pid"
  local status=0
  timeout 30 tail --pid="$pid" -f /dev/null || { echo "serve stage: no exit" >&2; exit 1; }
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "serve stage: exit status $status after SIGTERM" >&2; exit 1; }
}

echo "--- curl"
start curl --workers 2
url=http://127.0.0.1:$port
curl -sf --max-time 20 -T samples/memo.m11 "$url/tika" >"$out/memo.txt"
"$mass11" text samples/memo.m11 | cmp - "$out/memo.txt"
curl -sf --max-time 20 -T samples/tabs.m11 -H 'Accept: text/html' \
  -H 'Content-Disposition: attachment; filename=tabs.m11' "$url/tika" -D "$out/tabs.headers" \
  >"$out/tabs.html"
"$mass11" html samples/tabs.m11 -o "$out/tabs-command.html" && cmp "$out/tabs.html" "$out/tabs-command.html"
grep -qi '^x-content-type-options: nosniff' "$out/tabs.headers"
grep -qi "^content-security-policy: default-src 'none'" "$out/tabs.headers"
curl -sf --max-time 20 -T samples/long.m11 -H 'Content-Disposition: attachment; filename=long.m11' \
  "$url/rmeta/text" | python3 -c 'import json,sys; m=json.load(sys.stdin)[0]; assert m["resourceName"]=="long.m11" and m["X-TIKA:content"]'
[ "$(curl -s --max-time 20 -o /dev/null -w '%{http_code}' -T /etc/passwd "$url/tika")" = 415 ]
[ "$(curl -sf --max-time 20 -T /etc/passwd "$url/detect/stream")" = application/octet-stream ]
curl -sf --max-time 20 "$url/version" | grep -q '^mass11-filter '
finish

echo "--- Python clients and faults"
python3 tests/service/service_test.py "$mass11" samples

echo "--- up to 10,000 requests on 200 connections"
start load --workers "$(nproc)" --queue 256 --max-connections 256 --max-per-address 256
# wrk runs for the whole -d; its threads stop taking answers after 2,500 each.
# What is checked is that every answer is 200 and no socket fails, not how many
# come in the time (a loaded machine gives fewer; the rate is bench/'s figure):
# at least one for each connection. A request may wait up to 30 s for a worker.
timeout 90 wrk -t4 -c200 -d15s --timeout 30s -s tests/service/wrk_put.lua "http://127.0.0.1:$port" \
  -- 2500 samples/*.m11 | tee "$out/load.txt"
answered=$(sed -n 's/^answered \([0-9]*\) not-200 \([0-9]*\)$/\1/p' "$out/load.txt")
failed=$(sed -n 's/^answered \([0-9]*\) not-200 \([0-9]*\)$/\2/p' "$out/load.txt")
[ "$answered" -ge 200 ] && [ "$failed" -eq 0 ] || { echo "serve stage: $answered answered, $failed not 200" >&2; exit 1; }
grep -q 'Socket errors' "$out/load.txt" && { echo "serve stage: socket errors under load" >&2; exit 1; }
curl -sf --max-time 20 -T samples/memo.m11 "http://127.0.0.1:$port/tika" | cmp - "$out/memo.txt"
curl -sf --max-time 20 "http://127.0.0.1:$port/metrics" >"$out/load.metrics"
grep -q '^mass11_worker_restarts_total{cause="crash"} 0$' "$out/load.metrics"
finish

echo "--- SIGTERM under load"
(cd tests/service && python3 stage_checks.py "$(realpath "../../$mass11")" ../../samples drain)

echo "--- memory under held uploads"
(cd tests/service && python3 stage_checks.py "$(realpath "../../$mass11")" ../../samples memory)

echo "--- a descriptor limit under many connections"
(cd tests/service && python3 stage_checks.py "$(realpath "../../$mass11")" ../../samples descriptors)

echo "--- the systemd unit"
sed "s#^ExecStart=[^ ]*#ExecStart=$(realpath "$mass11")#" build/packaging/mass11-serve.service \
  >"$out/mass11-serve.service"
systemd-analyze verify --man=no "$out/mass11-serve.service"

echo "--- the hostile corpus under AddressSanitizer"
build=build-serve-asan
flags="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all"
flags+=" -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DMASS11_BUILD_TESTS=OFF -DMASS11_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target mass11
(cd tests/service && MASS11_SANITIZED=1 python3 stage_checks.py "$(realpath "../../$build/bin/mass11")" \
  ../../samples hostile ../../fuzz/corpus/*/)
echo "serve stage: passed"
