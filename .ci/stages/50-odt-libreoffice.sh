#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# OpenDocument output as LibreOffice reads it: every sample is converted with
# `mass11 odt`, opened by LibreOffice in headless mode and exported again; the
# words LibreOffice reads back must be those of `mass11 text`. One sample is
# drawn (PDF, then PNG) for a look. Stage 55's documents (rows past the right
# indent, commands, page breaks) are printed to PDF and measured there by
# tests/odt/lo_layout.py: rows on one line with each cell at its stop within
# 1 pt, no command text, header and footer on every page. Results stay in
# build/odt-libreoffice/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q libreoffice-writer-nogui poppler-utils python3
fi
for tool in soffice pdftoppm pdftotext python3; do
  command -v "$tool" >/dev/null || { echo "odt stage: $tool is missing" >&2; exit 1; }
done

mass11=${MASS11:-build/bin/mass11}
out=build/odt-libreoffice
rm -rf "$out"
mkdir -p "$out/odt" "$out/text" "$out/lo" "$out/page"

samples=("${ODT_SAMPLES:-samples}"/*.m11)
[ -e "${samples[0]}" ] || { echo "odt stage: no samples (*.m11) in ${ODT_SAMPLES:-samples}" >&2; exit 1; }
"$mass11" odt "${samples[@]}" -o "$out/odt"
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

# The geometry check on a sample of the generated documents, through
# LibreOffice's PDF: every word where the model places it. LibreOffice cannot
# push text on after a cell drawn past its stop: such cells go to its next
# stop, touch, or wrap the row (pushed, glued-cells, row-wrapped), and the gap
# before a cell sent to a later stop has that stop's leader, not the model's
# (leader-fill).
scripts/check-geometry --every 10 --no-html --out "$out/geometry" \
  --allow odt:pushed --allow odt:glued-cells --allow odt:row-wrapped --allow odt:leader-fill \
  --allow pdf:row-wrapped
echo "odt stage: ${#names[@]} samples read back alike; picture $out/$picture.png"
