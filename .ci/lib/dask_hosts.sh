# SPDX-License-Identifier: Apache-2.0
# Sourced by .ci/stages/75-dask.sh and bench/dask-hosts: simulated hosts for a
# Dask cluster. A scheduler, WORKERS worker processes (4 unless set) and a
# client, each in a network namespace of its own (m11dask-*) on a bridge made
# here, with addresses that exist only inside them; on loopback ports where
# namespaces cannot be made (or M11DASK_LOOPBACK is set). Needs $work (a folder
# of the run's own) and $py.
# Everything started is stopped, and the namespaces removed, on any exit.
pids=()
namespaces=()
bridge=
hosts_cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${namespaces[@]}"; do ip netns delete "$ns" 2>/dev/null || true; done
  # A pair goes with its namespace; one still held elsewhere is taken down here.
  for i in "${!namespaces[@]}"; do ip link delete "m11dask-v$i" 2>/dev/null || true; done
  [ -z "$bridge" ] || ip link delete "$bridge" 2>/dev/null || true
  rm -rf "$work"
}
trap hosts_cleanup EXIT

workers=()
for i in $(seq 1 "${WORKERS:-4}"); do workers+=("w$i"); done
hosts=(sched "${workers[@]}" client)
declare -A address
# Namespaces, a bridge and a pair of links between them, tried first: a
# container may allow one and not the others.
probe_hosts() {
  ip netns add m11dask-probe 2>/dev/null || return 1
  local ok=1
  if ip link add m11dask-probe type bridge 2>/dev/null; then
    ip link add m11dask-pv type veth peer name eth0 netns m11dask-probe 2>/dev/null && ok=0
    ip link delete m11dask-pv 2>/dev/null || true
    ip link delete m11dask-probe 2>/dev/null || true
  fi
  ip netns delete m11dask-probe
  return $ok
}
if [ -z "${M11DASK_LOOPBACK:-}" ] && [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && probe_hosts; then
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
for h in "${workers[@]}"; do start_worker "$h"; done
wait_workers() {
  via client
  "${via[@]}" "$py" -c 'import sys; from distributed import Client
with Client(scheduler_file=sys.argv[1], timeout=60) as c: c.wait_for_workers(int(sys.argv[2]), timeout=120)' \
    "$work/scheduler.json" "${#workers[@]}" || { tail -n 20 "$work"/*.log >&2; exit 1; }
}
wait_workers
