#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# OpenDocument and DOCX output as LibreOffice reads it: every sample is
# converted with `mass11 odt` and `mass11 docx`, opened by LibreOffice in
# headless mode and exported again; the words LibreOffice reads back must be
# those of `mass11 text`. One sample is drawn (PDF, then PNG) for a look, and
# the hard page of the geometry beside `mass11 pdf`. Stage 55's documents
# (rows past the right indent, commands, page breaks) are printed to PDF and
# measured there by tests/odt/lo_layout.py: rows on one line with each cell
# at its stop within 1 pt, no command text, header and footer on every page.
# Results stay in build/odt-libreoffice/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q libreoffice-writer-nogui poppler-utils python3 python3-pikepdf
fi
for tool in soffice pdftoppm pdftotext python3; do
  command -v "$tool" >/dev/null || { echo "odt stage: $tool is missing" >&2; exit 1; }
done

mass11=${MASS11:-build/bin/mass11}
out=build/odt-libreoffice
rm -rf "$out"
mkdir -p "$out/odt" "$out/docx" "$out/text" "$out/lo" "$out/lo-docx" "$out/page" "$out/page-docx"

samples=("${ODT_SAMPLES:-samples}"/*.m11)
[ -e "${samples[0]}" ] || { echo "odt stage: no samples (*.m11) in ${ODT_SAMPLES:-samples}" >&2; exit 1; }
"$mass11" odt "${samples[@]}" -o "$out/odt"
"$mass11" docx "${samples[@]}" -o "$out/docx"
names=()
for sample in "${samples[@]}"; do
  name=$(basename "${sample%.m11}")
  names+=("$name")
  "$mass11" text "$sample" -o "$out/text/$name.txt"
done

# A fresh profile, so that nothing from an earlier run or another user counts.
profile=$(mktemp -d /tmp/mass11-odt-profile.XXXXXX)
trap 'rm -rf "$profile"' EXIT
soffice=(timeout 600 soffice "-env:UserInstallation=file://$profile" --headless)
"${soffice[@]}" --convert-to txt --outdir "$out/lo" "$out"/odt/*.odt
"${soffice[@]}" --convert-to fodt --outdir "$out/lo" "$out"/odt/*.odt
python3 tests/odt/lo_words.py "$out/text" "$out/lo" "${names[@]}"
"${soffice[@]}" --convert-to txt --outdir "$out/lo-docx" "$out"/docx/*.docx
"${soffice[@]}" --convert-to fodt --outdir "$out/lo-docx" "$out"/docx/*.docx
python3 tests/odt/lo_words.py "$out/text" "$out/lo-docx" "${names[@]}"

# The README's picture: the memo sample when there is one.
picture=${names[0]}
for name in "${names[@]}"; do [[ $name == *memo* ]] && { picture=$name; break; }; done
"${soffice[@]}" --convert-to pdf --outdir "$out/lo" "$out/odt/$picture.odt"
pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$out/lo/$picture.pdf" "$out/$picture"
test -s "$out/$picture.png"

# The page, measured in what LibreOffice prints.
compose=${MASS11_COMPOSE:-build/bin/mass11-compose}
for name in ruler commands pages; do cp "tests/browser/documents/$name.desc" "$out/page/"; done
"$compose" --write "$out"/page/*.desc
"$mass11" odt "$out"/page/*.m11 -o "$out/page"
"${soffice[@]}" --convert-to pdf --outdir "$out/page" "$out"/page/*.odt
python3 tests/odt/lo_layout.py "$out/page"
pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$out/page/ruler.pdf" "$out/ruler"
cp "$out"/page/*.m11 "$out/page-docx/"
"$mass11" docx "$out"/page-docx/*.m11 -o "$out/page-docx"
"${soffice[@]}" --convert-to pdf --outdir "$out/page-docx" "$out"/page-docx/*.docx
python3 tests/odt/lo_layout.py "$out/page-docx"
# The hard page as mass11 pdf draws it, beside LibreOffice's print of mass11 docx.
scripts/geometry-picture --formats pdf,docx "$out/geometry-pdf-docx.png"

# The geometry check on a sample of the generated documents, through
# LibreOffice's PDF of the odt and of the docx: every word where the model
# places it. A cell that drawn text pushes past its stop has a stop of its
# own where the pdf starts it, and a row drawn wider than its columns widens
# the pages as in the pdf. LibreOffice starts some leaders short of the text
# before them, after a cell drawn past its stop (leader-fill). The odt sets
# an empty line at 12 points whatever its size (spacing). WordprocessingML
# has no leader of the characters a 'D' can set ('$', '*', ...): the docx
# draws them before a right or decimal cell, and none before a cell that ran
# past its stop (leader); as whole characters, which cannot start where a
# proportional text before them ends (leader-fill). LibreOffice wraps a
# docx row that its page holds to within a few twips (row-wrapped).
scripts/check-geometry --every 10 --no-html --out "$out/geometry" \
  --allow odt:leader-fill --allow pdf:row-wrapped --allow odt:spacing \
  --allow docx:row-wrapped --allow docx:leader --allow docx:leader-fill
echo "odt stage: ${#names[@]} samples read back alike as odt and docx; pictures $out/$picture.png," \
  "$out/geometry-pdf-docx.png"
