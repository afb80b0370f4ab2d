#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README on a clean Debian 12 system: a minimal root made from this
# machine's package sources, the commit cloned into root's 0700 home, the
# README's two commands run there as root, `scripts/test` as an ordinary user,
# and `scripts/setup` as that user with a package missing. The root is thrown
# away afterwards. The service's unit under systemd is stage 62, on the
# packages stage 60 builds.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/clean-root-check --readme-only
