#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# HTML output as Chromium draws and prints it: every sample and the documents
# composed for the purpose (tests/browser/documents) through `mass11 html`,
# also with --font mono for the tabs and box-drawing ones, then checked in
# Debian's Chromium, headless, by tests/browser/html_layout.mjs: tab positions
# and leaders, box drawing, printed pages, the page's text against
# `mass11 text`, rows, the ink of box drawing at every size, embedded commands
# (shown only with --keep-commands), header and footer on every printed page.
# Pages, screenshots and PDFs stay in build/html-chromium/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  packages=(chromium nodejs poppler-utils fonts-liberation fonts-liberation2 fonts-dejavu-core python3)
  # Debian's npm, unless the nodejs already installed brings its own.
  command -v npm >/dev/null || packages+=(npm)
  apt-get install -y -q -o DPkg::Lock::Timeout=900 "${packages[@]}"
fi
for tool in chromium node npm pdfinfo pdftotext; do
  command -v "$tool" >/dev/null || { echo "html stage: $tool is missing" >&2; exit 1; }
done

# The driver exactly as locked; it downloads no browser.
(cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

mass11=${MASS11:-build/bin/mass11}
compose=${MASS11_COMPOSE:-build/bin/mass11-compose}
out=build/html-chromium
rm -rf "$out"
mkdir -p "$out/documents"
# The purpose-made documents are written from their descriptions here.
for desc in tests/browser/documents/*.desc; do
  cp "$desc" "$out/documents/"
done
"$compose" --write "$out"/documents/*.desc

names=()
for input in samples/*.m11 "$out"/documents/*.m11; do
  name=$(basename "${input%.m11}")
  names+=("$name")
  "$mass11" html --font serif "$input" -o "$out/$name.html"
  "$mass11" text "$input" -o "$out/$name.txt"
  case $name in
    tabs | charsets | stops | sizes)
      "$mass11" html --font mono "$input" -o "$out/$name-mono.html"
      cp "$out/$name.txt" "$out/$name-mono.txt"
      names+=("$name-mono")
      ;;
    commands | marks)
      "$mass11" html --keep-commands "$input" -o "$out/$name-keep.html"
      "$mass11" text --keep-commands "$input" -o "$out/$name-keep.txt"
      names+=("$name-keep")
      ;;
  esac
done

node tests/browser/html_layout.mjs "$out" "${names[@]}"

# The geometry check on a sample of the generated documents, printed by
# Chromium (held at its zoom) and on screen: every word where the model places
# it, none cut off, none outside the white page.
scripts/check-geometry --every 10 --no-odt --no-docx --out "$out/geometry" \
  --allow pdf:row-wrapped --allow print:pushed
echo "html stage: ${#names[@]} pages checked in Chromium; screenshots in $out/"
