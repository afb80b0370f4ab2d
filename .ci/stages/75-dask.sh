#!/usr/bin/env bash
# The batch on a Dask cluster of real processes (docs/cluster.md): a
# dask-scheduler and four dask-worker processes, each in a network namespace of
# its own on a bridge made here (simulated hosts, with addresses that exist
# only inside them), or on loopback ports where namespaces cannot be made; the
# client in one more; all share one folder. For text (2,000 documents) and pdf
# (400): a worker is killed mid-run and the client interrupted; a rerun with
# --skip-existing finishes; every input is in its report exactly once, every
# output is byte for byte the command's, no temporary file is left, and one
# more rerun converts nothing. Everything started is stopped and the
# namespaces removed, also on failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -eq 0 ]; then
  apt-get install -y -q -o DPkg::Lock::Timeout=900 python3-distributed iproute2
fi
root=$PWD
mass11=${MASS11:-$root/build/bin/mass11}
py=/usr/bin/python3  # Debian's, with Debian's Dask
export PYTHONPATH=$root/build/python SOURCE_DATE_EPOCH=1000000000
work=$(mktemp -d /tmp/m11dask.XXXXXX)
pids=()
namespaces=()
bridge=
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${namespaces[@]}"; do ip netns delete "$ns" 2>/dev/null || true; done
  # A pair goes with its namespace; one still held elsewhere is taken down here.
  for i in "${!namespaces[@]}"; do ip link delete "m11dask-v$i" 2>/dev/null || true; done
  [ -z "$bridge" ] || ip link delete "$bridge" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The hosts: a scheduler, four workers, the client.
hosts=(sched w1 w2 w3 w4 client)
declare -A address
if [ "$(id -u)" -eq 0 ] && ip netns add m11dask-probe 2>/dev/null; then
  ip netns delete m11dask-probe
  echo "--- simulated hosts: network namespaces on the bridge m11dask-br"
  bridge=m11dask-br
  ip link add "$bridge" type bridge
  ip link set "$bridge" up
  i=0
  for h in "${hosts[@]}"; do
    ns=m11dask-$h
    ip netns add "$ns"
    namespaces+=("$ns")
    ip link add "m11dask-v$i" type veth peer name eth0 netns "$ns"
    ip link set "m11dask-v$i" master "$bridge" up
    address[$h]=10.211.38.$((i + 1))
    ip -n "$ns" addr add "${address[$h]}/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" link set lo up
    i=$((i + 1))
  done
  # via HOST: the words that run a command on it (so that $! is the command's own process)
  via() { via=(ip netns exec "m11dask-$1"); }
  port=8786  # the scheduler's own namespace: no other program is there
else
  echo "--- no network namespaces: every host on loopback"
  for h in "${hosts[@]}"; do address[$h]=127.0.0.1; done
  via() { via=(); }
  port=0
fi

via sched
"${via[@]}" dask-scheduler --host "${address[sched]}" --port "$port" --no-dashboard \
  --scheduler-file "$work/scheduler.json" >"$work/scheduler.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do [ -s "$work/scheduler.json" ] && break; sleep 0.1; done
[ -s "$work/scheduler.json" ] || { cat "$work/scheduler.log" >&2; exit 1; }

declare -A worker
start_worker() {
  local h=$1
  via "$h"
  "${via[@]}" dask-worker --no-nanny --nthreads 1 --host "${address[$h]}" --no-dashboard \
    --local-directory "$work/space" --scheduler-file "$work/scheduler.json" >>"$work/$h.log" 2>&1 &
  worker[$h]=$!
  pids+=($!)
}
for h in w1 w2 w3 w4; do start_worker "$h"; done
wait_workers() {
  via client
  "${via[@]}" "$py" -c 'import sys; from distributed import Client
with Client(scheduler_file=sys.argv[1], timeout=60) as c: c.wait_for_workers(4, timeout=120)' \
    "$work/scheduler.json" || { tail -n 20 "$work"/*.log >&2; exit 1; }
}
wait_workers

# Waits until the report has at least n lines, or the client has ended.
wait_lines() {
  local report=$1 n=$2 client=$3
  while kill -0 "$client" 2>/dev/null; do
    [ "$({ wc -l <"$report"; } 2>/dev/null || echo 0)" -ge "$n" ] && return 0
    sleep 0.05
  done
  return 1
}

check=tests/cluster/cluster_run.py
batch=("$py" -m mass11filter.batch)
# Each run: the format, the documents, their lines at most. pdf documents of
# up to ten pages: a run long enough to be cut twice. bench/dask-hosts runs
# 10,000 pdf documents this way.
IFS=';' read -r -a runs <<<"${M11DASK_RUNS:-text 2000 150;pdf 400 600}"
for run in "${runs[@]}"; do
  set -- $run
  format=$1 count=$2 lines=$3
  in=$work/in-$format out=$work/out-$format
  echo "--- $format: $count documents"
  "$py" "$check" make "$in" "$count" 38 "$lines"
  "$mass11" "$format" -r -o "$work/ref-$format" "$in" --quiet
  via client
  "${via[@]}" "${batch[@]}" "$format" -r -o "$out" "$in" --scheduler-file "$work/scheduler.json" \
    --report "$work/first-$format.jsonl" 2>"$work/first-$format.messages" &
  client=$!
  pids+=("$client")
  killed=no interrupted=no
  first_start=$(date +%s.%N)
  if wait_lines "$work/first-$format.jsonl" $((count / 5)) "$client"; then
    kill -KILL "${worker[w1]}"
    killed=yes
    if wait_lines "$work/first-$format.jsonl" $((count / 2)) "$client"; then
      kill -TERM "$client"  # SIGINT: ignored by a job the shell starts in the background
      interrupted=yes
    fi
  fi
  status=0
  wait "$client" || status=$?
  first_end=$(date +%s.%N)
  lines=$(wc -l <"$work/first-$format.jsonl")
  tail -n 1 "$work/first-$format.messages"
  # Ended by the interruption (143, saying so), or finished before it came (0).
  if [ "$status" -eq 143 ]; then
    grep -q "^mass11: interrupted after [0-9]*; rerun with --skip-existing to finish$" \
      "$work/first-$format.messages" || { cat "$work/first-$format.messages" >&2; exit 1; }
  else
    [ "$status" -eq 0 ] && [ "$lines" -eq "$count" ] || { cat "$work/first-$format.messages" >&2; exit 1; }
    interrupted=late
  fi
  # A pdf run lasts long enough to be cut twice: there the checks are sure to bite.
  [ "$format" != pdf ] || [ "$interrupted" = yes ] || { echo "pdf run ended before it was cut" >&2; exit 1; }
  echo "first run: worker killed: $killed, client interrupted: $interrupted, exit $status, $lines of $count in its report"
  "$py" "$check" atmost "$work/first-$format.jsonl" "$in"
  [ "$killed" = no ] || { start_worker w1; wait_workers; }

  rerun_start=$(date +%s.%N)
  via client
  "${via[@]}" "${batch[@]}" "$format" -r -o "$out" "$in" --scheduler-file "$work/scheduler.json" \
    --report "$work/rerun-$format.jsonl" --skip-existing
  rerun_end=$(date +%s.%N)
  awk -v f="$format" -v n="$lines" -v a="$first_start" -v b="$first_end" -v c="$rerun_start" \
    -v d="$rerun_end" 'BEGIN { printf "%s: the first run %d documents in %.2f s, the rerun the rest in %.2f s\n", f, n, b - a, d - c }'

  "$py" "$check" once "$work/rerun-$format.jsonl" "$in"
  "$py" "$check" same "$work/ref-$format" "$out"
  via client
  "${via[@]}" "${batch[@]}" "$format" -r -o "$out" "$in" --scheduler-file "$work/scheduler.json" \
    --report "$work/again-$format.jsonl" --skip-existing
  "$py" "$check" once "$work/again-$format.jsonl" "$in"
  "$py" "$check" statuses "$work/again-$format.jsonl" skipped
done
echo "--- the cluster stage passed"
