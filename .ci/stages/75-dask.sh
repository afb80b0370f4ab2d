#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The batch on a Dask cluster of real processes (docs/cluster.md): a
# dask-scheduler and four dask-worker processes, each in a network namespace of
# its own on a bridge made here (simulated hosts, with addresses that exist
# only inside them), or on loopback ports where namespaces cannot be made; the
# client in one more; all share one folder. For text (2,000 files) and pdf
# (800), one in a hundred a note under a document's name that must not take
# its output: a worker is killed mid-run and the client interrupted; a rerun with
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
WORKERS=4
source .ci/lib/dask_hosts.sh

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
IFS=';' read -r -a runs <<<"${M11DASK_RUNS:-text 2000 150;pdf 800 600}"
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
  # Ended by the interruption (143, saying so), or finished before it came (0,
  # or 143 with every input in the report: it came as the run closed).
  if [ "$status" -eq 143 ] && [ "$lines" -lt "$count" ]; then
    grep -q "^mass11: interrupted after [0-9]* inputs*; rerun with --skip-existing to finish$" \
      "$work/first-$format.messages" || { cat "$work/first-$format.messages" >&2; exit 1; }
  else
    [ "$status" -eq 0 ] || [ "$status" -eq 143 ] || { cat "$work/first-$format.messages" >&2; exit 1; }
    [ "$lines" -eq "$count" ] || { cat "$work/first-$format.messages" >&2; exit 1; }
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
