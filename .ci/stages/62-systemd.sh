#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The service's systemd unit as it is shipped, under real systemd: a throw-away
# Debian 12 root with systemd and the packages stage 60 built, booted with
# systemd-nspawn; the unit is started, converts a sample over HTTP, is stopped
# and drains, as its journal shows.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -n "$(ls build-package/mass11-filter_*.deb 2>/dev/null)" ] || scripts/install --no-install
scripts/clean-root-check --service-only --debs build-package
