#!/usr/bin/env bash
# Markdown and pandoc output as the real tools read them. For every sample, a
# composed document full of Markdown syntax (tests/pandoc/syntax.desc) and
# eight documents of random lines of it (tests/pandoc/random_lines.py):
# `pandoc -f json` reads `mass11 pandoc` and writes docx, odt, epub, html5, gfm
# and plain with no warnings; the plain text has the words of `mass11 text` in
# order; LibreOffice (headless) reads each DOCX back with the same words; bold,
# the tab table and the page break survive into the DOCX; and cmark-gfm
# renders `mass11 md` to the document's text. Results stay in build/pandoc/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q -o DPkg::Lock::Timeout=900 pandoc cmark-gfm libreoffice-writer-nogui python3
fi
for tool in pandoc cmark-gfm soffice python3; do
  command -v "$tool" >/dev/null || { echo "pandoc stage: $tool is missing" >&2; exit 1; }
done

mass11=${MASS11:-build/bin/mass11}
compose=${MASS11_COMPOSE:-build/bin/mass11-compose}
out=build/pandoc
rm -rf "$out"
mkdir -p "$out/text" "$out/titled" "$out/md" "$out/json" "$out/plain" "$out/formats" "$out/lo"

# And a few documents of random lines full of syntax, the same on every run.
cp tests/pandoc/syntax.desc "$out/"
for seed in 1 2 3 4 5 6 7 8; do
  python3 tests/pandoc/random_lines.py "$seed" >"$out/random$seed.desc"
done
"$compose" --write "$out"/*.desc
inputs=(samples/*.m11 "$out/syntax.m11" "$out"/random*.m11)
"$mass11" text "${inputs[@]}" -o "$out/text"
"$mass11" md "${inputs[@]}" -o "$out/md"
"$mass11" pandoc "${inputs[@]}" -o "$out/json"

names=()
for input in "${inputs[@]}"; do
  name=$(basename "${input%.m11}")
  names+=("$name")
  for format in docx odt epub html5 gfm plain; do
    extension=$format
    [ "$format" = html5 ] && extension=html
    [ "$format" = gfm ] && extension=md
    [ "$format" = plain ] && extension=txt
    if ! pandoc -f json -t "$format" -o "$out/formats/$name.$extension" "$out/json/$name.json" \
         2>"$out/formats/$name.$format.err" || [ -s "$out/formats/$name.$format.err" ]; then
      echo "pandoc stage: $name to $format:" >&2
      cat "$out/formats/$name.$format.err" >&2
      exit 1
    fi
  done
  # The plain writer marks struck text with tildes unless told not to.
  pandoc -f json -t plain-strikeout -o "$out/plain/$name.txt" "$out/json/$name.json"
  # A DOCX begins with the document's title, the input's file name.
  { basename "$input"; cat "$out/text/$name.txt"; } >"$out/titled/$name.txt"
done

python3 tests/pandoc/check_words.py md "$out/text" "$out/md" "${names[@]}"
# What a reader sees: the memo's bold and the tabs sample's table, rendered.
cmark-gfm -e table "$out/md/memo.md" | grep -q '<strong>old folders</strong>' ||
  { echo "pandoc stage: the memo's bold is not rendered as bold" >&2; exit 1; }
[ "$(cmark-gfm -e table "$out/md/tabs.md" | grep -c '<tr>')" -eq 4 ] ||
  { echo "pandoc stage: the tabs sample's table is not rendered as a table of 4 rows" >&2; exit 1; }
python3 tests/pandoc/check_words.py plain "$out/text" "$out/plain" "${names[@]}"
python3 tests/pandoc/check_words.py docx "$out/text/tabs.txt" "$out/formats/memo.docx" \
  "$out/formats/tabs.docx" "$out/formats/marks.docx"

# A fresh profile, so that nothing from an earlier run or another user counts.
profile=$(mktemp -d /tmp/mass11-pandoc-profile.XXXXXX)
trap 'rm -rf "$profile"' EXIT
soffice=(timeout 600 soffice "-env:UserInstallation=file://$profile" --headless)
"${soffice[@]}" --convert-to txt --outdir "$out/lo" "$out"/formats/*.docx >/dev/null
"${soffice[@]}" --convert-to fodt --outdir "$out/lo" "$out"/formats/*.docx >/dev/null
python3 tests/odt/lo_words.py "$out/titled" "$out/lo" "${names[@]}"
echo "pandoc stage: ${#names[@]} documents through pandoc, LibreOffice and cmark-gfm alike"
