#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The viewer in a real browser: builds the site (scripts/build-web, emscripten)
# and drives it in Debian's Chromium, headless, through the npm driver in
# tests/browser: from file:// and from a bounded static server on 127.0.0.1,
# every sample's pages, page count, text, tab positions and downloads against
# the mass11 command, no request beyond the site's own files, no script in
# the document's frame, and a 16 MiB document decoded while the main thread
# keeps answering a timer. Screenshots stay in build/web-viewer/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # The browser and fonts as stage 55 has them, and the WebAssembly compiler.
  packages=(emscripten node-acorn chromium fonts-liberation fonts-dejavu-core)
  # The machine may bring its own Node.js (with npm); Debian's otherwise.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
  apt-get install -y -q -o DPkg::Lock::Timeout=900 "${packages[@]}"
fi
for tool in emcc llvm-nm-14 chromium node npm; do
  command -v "$tool" >/dev/null || { echo "web stage: $tool is missing" >&2; exit 1; }
done

# The command the page is compared with; scripts/test has built it before.
[ -x build/bin/mass11 ] || { scripts/setup && cmake -S . -B build -G Ninja && cmake --build build -j6; }
scripts/build-web
# Linked in, the module is still reached only through its routine table: the
# host and the viewer's entries refer to no entry of it but VwGetRtns.
entries=$(llvm-nm-14 --undefined-only build-web/cmake/host/libmass11host_*.a \
  build-web/cmake/apps/web/CMakeFiles/mass11viewer.dir/*.o | awk '$2 ~ /^Vw/ { print $2 }' | sort -u)
[ "$entries" = VwGetRtns ] || { echo "web stage: the host calls module entries directly: $entries" >&2; exit 1; }
# The driver exactly as locked; it downloads no browser.
(cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

out=build/web-viewer
rm -rf "$out"
mkdir -p "$out"
MASS11=build/bin/mass11 SITE=build-web/site OUT=$out \
  node --test tests/browser/viewer.test.mjs
echo "web stage: screenshots in $out/"
