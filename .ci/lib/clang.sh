# SPDX-License-Identifier: Apache-2.0
# Sourced by the stages that build with clang: installs clang and its
# sanitizer and libFuzzer runtimes on a fresh machine, then the project's own
# build packages.
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q clang-14 libclang-rt-14-dev
fi
scripts/setup
