#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Coverage-guided fuzzing of the module's four targets for a fixed number of
# executions each, two at a time (about three and a half minutes in all on two
# cores), and of the memory target (the model and every writer under memory
# limits) for two minutes beside them, then of the fast writers target (short
# documents, every writer, their outputs judged: about 2,000 a second) for
# one, and of the service's request path (about 40 s at its 25,000 a second,
# in the cheap lane). Any finding fails the stage; the input is kept in
# build-fuzz-ci/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/clang.sh
build=build-fuzz-ci  # apart from the folder fuzz/run-long uses
MASS11_BUILD_JOBS=2 fuzz/build "$build"
rm -rf "$build/fuzz-work" "$build/findings"
status=0
# Two lanes of about the same length: the cheap targets, the deep ones.
(fuzz/run "$build" decode -runs=1200000 && fuzz/run "$build" stream -runs=2500000 &&
  fuzz/run "$build" service -runs=1000000) &
cheap=$!
# The memory target, then the fast one: short documents through every
# writer, pdf and odt included, and what each writes judged.
(fuzz/run "$build" writers -max_total_time=120 &&
  fuzz/run "$build" writers_fast -max_total_time=60) &
memory=$!
fuzz/run "$build" lifecycle -runs=800000 || status=1
fuzz/run "$build" saveblock -runs=600000 || status=1
wait "$cheap" || status=1
wait "$memory" || status=1
exit "$status"
