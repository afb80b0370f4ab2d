#!/usr/bin/env bash
# Coverage-guided fuzzing of the three targets for a fixed number of
# executions each (about three minutes in all on two cores). Any finding
# fails the stage; the input is kept in build-fuzz-ci/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/clang.sh
build=build-fuzz-ci  # apart from the folder fuzz/run-long uses
fuzz/build "$build"
rm -rf "$build/fuzz-work" "$build/findings"
status=0
# The two slow targets side by side, then the fast one.
fuzz/run "$build" lifecycle -runs=25000 & lifecycle=$!
fuzz/run "$build" saveblock -runs=8000 || status=1
wait "$lifecycle" || status=1
fuzz/run "$build" stream -runs=15000 || status=1
exit "$status"
