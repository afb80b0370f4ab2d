#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ThreadSanitizer: many documents decoded at once, one instance per thread,
# all through one loaded module. Any data race ends the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/clang.sh
build=build-tsan
flags="-fsanitize=thread -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
  -DMASS11_BUILD_TOOLS=OFF -DMASS11_BUILD_BENCH=OFF
cmake --build "$build" --target mass11_module_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# This clang's ThreadSanitizer cannot map its shadow memory on kernels with
# more address randomisation than it expects; run without it where we may.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then run=(setarch "$(uname -m)" -R); fi
"${run[@]}" "$build/bin/mass11_module_tests" --gtest_filter='ConcurrentInstances.*' --gtest_repeat=3
