#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# then the command's table of hostile batch runs with the command built so:
# any out-of-bounds access, leak or undefined operation ends the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/clang.sh
build=build-asan
# -fsanitize=function is left out: the module keeps the host's routines in
# untyped slots and calls its own NoOpRoutine, an int32_t(void), with the
# arguments of whichever routine it stands in for. That call is the host
# interface's design (the callee reads no arguments), not a fault.
flags="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all"
flags+=" -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DMASS11_BUILD_TOOLS=OFF -DMASS11_BUILD_BENCH=OFF
cmake --build "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The stack-guard tests overrun a guarded frame and raise SIGSEGV on purpose to
# see the stack protector's handling; AddressSanitizer stops the overrun first
# and takes the signal for itself. They run in the normal suite.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E '^Answers/StackGuard\.'
# The command's table of hostile batch runs under the same sanitizers: the
# command is built apart, with the tools. Leaks are left to the suite above:
# the command loads the module and the odt library, and the C++ runtime's
# emergency pool in one of them reads as a leak when it is unloaded. The
# table's memory bounds are not weighed here (MASS11_TEST_SANITIZED): the
# sanitizers' shadow memory would be.
cli=build-asan-cli
cmake -S . -B "$cli" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" -DMASS11_BUILD_BENCH=OFF
cmake --build "$cli" --target mass11_cli_tests mass11-reference-documents
ASAN_OPTIONS=${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0} MASS11_TEST_SANITIZED=1 \
  "$cli/bin/mass11_cli_tests" --gtest_filter='HostileBatch.*'
