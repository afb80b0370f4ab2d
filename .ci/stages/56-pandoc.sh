#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Markdown and pandoc output as the real tools read them. For every sample, a
# composed document full of Markdown syntax (tests/pandoc/syntax.desc) and
# eight documents of random lines of it (tests/pandoc/random_lines.py):
# `pandoc -f json` reads `mass11 pandoc` and writes docx, odt, epub, html5, gfm
# and plain with no warnings; the plain text has the words of `mass11 text` in
# order; LibreOffice (headless) reads each DOCX back with the same words; bold,
# the tab table and the page break survive into the DOCX; `mass11 docx-pandoc`
# and `mass11 epub` (pandoc with the reference document) on the same inputs and
# stage 55's documents: the same words in LibreOffice, centring, header and
# footer styles, page breaks, no title heading, no command text; and cmark-gfm
# renders `mass11 md` to the document's text. Results stay in build/pandoc/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q -o DPkg::Lock::Timeout=900 pandoc cmark-gfm libreoffice-writer-nogui python3 \
    poppler-utils unzip
fi
for tool in pandoc cmark-gfm soffice python3 pdfinfo pdftoppm unzip; do
  command -v "$tool" >/dev/null || { echo "pandoc stage: $tool is missing" >&2; exit 1; }
done

mass11=${MASS11:-build/bin/mass11}
compose=${MASS11_COMPOSE:-build/bin/mass11-compose}
out=build/pandoc
rm -rf "$out"
mkdir -p "$out/text" "$out/md" "$out/json" "$out/plain" "$out/formats" "$out/lo" "$out/docx" \
  "$out/lo-docx" "$out/epub"

# And a few documents of random lines full of syntax, the same on every run.
cp tests/pandoc/syntax.desc "$out/"
for seed in 1 2 3 4 5 6 7 8; do
  python3 tests/pandoc/random_lines.py "$seed" >"$out/random$seed.desc"
done
# The documents composed for the page (stage 55's): commands, page breaks, rows.
cp tests/browser/documents/commands.desc tests/browser/documents/pages.desc \
  tests/browser/documents/ruler.desc "$out/"
"$compose" --write "$out"/*.desc
inputs=(samples/*.m11 "$out/syntax.m11" "$out"/random*.m11 "$out/commands.m11" "$out/pages.m11"
  "$out/ruler.m11")
"$mass11" text "${inputs[@]}" -o "$out/text"
"$mass11" md "${inputs[@]}" -o "$out/md"
"$mass11" pandoc "${inputs[@]}" -o "$out/json"
# The route with the page's styles: mass11 docx-pandoc and epub run pandoc themselves.
"$mass11" docx-pandoc "${inputs[@]}" -o "$out/docx"
"$mass11" epub "${inputs[@]}" -o "$out/epub"

names=()
for input in "${inputs[@]}"; do
  name=$(basename "${input%.m11}")
  names+=("$name")
  for format in docx odt epub html5 gfm plain; do
    extension=$format
    [ "$format" = html5 ] && extension=html
    [ "$format" = gfm ] && extension=md
    [ "$format" = plain ] && extension=txt
    reference=()
    [ "$format" = odt ] && reference=(--reference-doc=build/bin/mass11-reference.odt)
    # The document has no title, only a page title: EPUB takes the file name
    # for its <title>, which pandoc says; that is what it should do.
    if ! pandoc -f json -t "$format" "${reference[@]}" -o "$out/formats/$name.$extension" "$out/json/$name.json" \
         2>"$out/formats/$name.$format.err" ||
       grep -v -e 'requires a nonempty <title> element' -e "Defaulting to '.*' as the title" \
         -e 'To specify a title, use' "$out/formats/$name.$format.err" | grep -q .; then
      echo "pandoc stage: $name to $format:" >&2
      cat "$out/formats/$name.$format.err" >&2
      exit 1
    fi
  done
  # The plain writer marks struck text with tildes unless told not to.
  pandoc -f json -t plain-strikeout -o "$out/plain/$name.txt" "$out/json/$name.json"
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
python3 tests/odt/lo_words.py "$out/text" "$out/lo" "${names[@]}"
# mass11 docx-pandoc as LibreOffice reads and prints it: the same words, and the page.
"${soffice[@]}" --convert-to txt --outdir "$out/lo-docx" "$out"/docx/*.docx >/dev/null
"${soffice[@]}" --convert-to fodt --outdir "$out/lo-docx" "$out"/docx/*.docx >/dev/null
"${soffice[@]}" --convert-to pdf --outdir "$out/lo-docx" "$out"/docx/{memo,commands,pages,ruler}.docx >/dev/null
python3 tests/odt/lo_words.py "$out/text" "$out/lo-docx" "${names[@]}"
python3 tests/pandoc/check_page.py "$out/docx" "$out/lo-docx"
python3 tests/odt/lo_layout.py --regions-in-place "$out/lo-docx"
pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$out/lo-docx/ruler.pdf" "$out/ruler-docx"
pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$out/lo-docx/commands.pdf" "$out/commands-docx"
for name in "${names[@]}"; do
  unzip -tq "$out/epub/$name.epub" >/dev/null || { echo "pandoc stage: $name.epub is no sound zip" >&2; exit 1; }
done
echo "pandoc stage: ${#names[@]} documents through pandoc, LibreOffice and cmark-gfm alike"
