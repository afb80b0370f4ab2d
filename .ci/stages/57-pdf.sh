#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# PDF output against the office-suite route: every sample and the documents
# made for the page rules (tests/pdf/documents/, tests/browser/documents/) go
# through `mass11 pdf`, and through `mass11 odt` and LibreOffice to PDF. For
# each, tests/pdf/check_pdf.py holds our PDF to LibreOffice's page count,
# to embedded fonts, to qpdf's check, to the words of `mass11 text` in order
# (the header and footer on every page), to the stops of the cells laid out
# by tabs (1 pt) and the columns of the line-drawing set (0.5 pt); the same
# document with SOURCE_DATE_EPOCH gives the same bytes. Pictures of the first
# pages, ours beside LibreOffice's, stay in build/pdf/pictures/.
# The same documents through `mass11 pdf --pdfa` and LibreOffice's PDF/A-2
# export of our ODT: tests/pdf/check_pdfa.py holds ours to PDF/A-2u and the
# tagged PDF (pdfinfo, pdfinfo -struct-text against mass11 text and its
# tables as Table > TR > TD, pdffonts, qpdf --check, pikepdf's XMP) and lists
# each marker beside LibreOffice's;
# then the batch with --pdfa: -r, --jobs, --report, --skip-existing.
# Then the geometry check on a sample of generated documents (tests/geometry/).
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get -o DPkg::Lock::Timeout=600 install -y -q libreoffice-writer-nogui poppler-utils qpdf \
    fonts-liberation2 python3 python3-pikepdf icc-profiles-free
fi
for tool in soffice pdfinfo pdffonts pdftotext pdftoppm qpdf python3; do
  command -v "$tool" >/dev/null || { echo "pdf stage: $tool is missing" >&2; exit 1; }
done

mass11=${MASS11:-build/bin/mass11}
compose=${MASS11_COMPOSE:-build/bin/mass11-compose}
out=build/pdf
rm -rf "$out"
mkdir -p "$out/documents" "$out/pdf" "$out/odt" "$out/text" "$out/html" "$out/lo" "$out/again" \
  "$out/pdfa" "$out/pdfa-again" "$out/lo-pdfa"
cp tests/pdf/documents/*.desc tests/browser/documents/*.desc "$out/documents/"
"$compose" --write "$out"/documents/*.desc

inputs=(samples/*.m11 "$out"/documents/*.m11)
export SOURCE_DATE_EPOCH=946728000
"$mass11" pdf -q "${inputs[@]}" -o "$out/pdf/"
"$mass11" pdf -q --jobs 1 "${inputs[@]}" -o "$out/again/"
"$mass11" odt -q "${inputs[@]}" -o "$out/odt/"
"$mass11" text -q "${inputs[@]}" -o "$out/text/"
"$mass11" html -q "${inputs[@]}" -o "$out/html/"
"$mass11" pdf -q --paper a4 samples/memo.m11 -o "$out/memo-a4.pdf"
"$mass11" pdf -q --pdfa "${inputs[@]}" -o "$out/pdfa/"
"$mass11" pdf -q --pdfa --jobs 1 "${inputs[@]}" -o "$out/pdfa-again/"

# A fresh profile, so that nothing from an earlier run or another user counts.
profile=$(mktemp -d /tmp/mass11-pdf-profile.XXXXXX)
trap 'rm -rf "$profile"' EXIT
timeout 600 soffice "-env:UserInstallation=file://$profile" --headless \
  --convert-to pdf --outdir "$out/lo" "$out"/odt/*.odt >/dev/null

timeout 600 soffice "-env:UserInstallation=file://$profile" --headless \
  --convert-to 'pdf:writer_pdf_Export:{"SelectPdfVersion":{"type":"long","value":"2"}}' \
  --outdir "$out/lo-pdfa" "$out"/odt/*.odt >/dev/null

python3 tests/pdf/check_pdf.py "$out"
# pikepdf is the system Python's (python3-pikepdf), whatever python3 is first on PATH.
/usr/bin/python3 tests/pdf/check_pdfa.py "$out"

# The batch with --pdfa: a tree through -r and parallel jobs with a report,
# then again with --skip-existing, which leaves every output as it was.
mkdir -p "$out/tree/a/b" "$out/tree-pdfa"
cp samples/*.m11 "$out/tree/a/"
cp "$out"/documents/*.m11 "$out/tree/a/b/"
"$mass11" pdf -q --pdfa -r --jobs 4 --report "$out/batch.jsonl" "$out/tree" -o "$out/tree-pdfa/"
count=$(find "$out/tree" -name '*.m11' | wc -l)
archival=$(find "$out/tree-pdfa" -name '*.pdf' -exec grep -l '<pdfaid:part>2</pdfaid:part>' {} + |
  wc -l)
ok=$(grep -c '"status":"converted"' "$out/batch.jsonl" || true)
if [ "$archival" -ne "$count" ] || [ "$ok" -ne "$count" ]; then
  echo "pdf stage: --pdfa -r --jobs 4: $archival PDF/A files and $ok reported ok of $count" >&2
  exit 1
fi
find "$out/tree-pdfa" -name '*.pdf' -exec md5sum {} + | sort >"$out/batch.md5"
"$mass11" pdf -q --pdfa -r --jobs 4 --skip-existing --report "$out/batch-again.jsonl" \
  "$out/tree" -o "$out/tree-pdfa/"
find "$out/tree-pdfa" -name '*.pdf' -exec md5sum {} + | sort | cmp - "$out/batch.md5"
skipped=$(grep -c '"status":"skipped"' "$out/batch-again.jsonl" || true)
if [ "$skipped" -ne "$count" ]; then
  echo "pdf stage: --pdfa --skip-existing skipped $skipped of $count" >&2
  exit 1
fi
echo "pdf stage: --pdfa -r --jobs 4 --report: $count PDF/A files; --skip-existing left them all"

# The geometry check on a sample of the generated documents (every tenth of
# the full run's): every word of `text --layout` and `mass11 pdf` where the
# model places it. The full run, all formats: scripts/check-geometry.
scripts/check-geometry --every 10 --no-odt --no-docx --no-html --out "$out/geometry" \
  --allow pdf:row-wrapped

# Hostile inputs: the kept fuzz inputs through the pdf renderer built with
# AddressSanitizer and UndefinedBehaviorSanitizer, in the test program (which
# keeps the module loaded, so that leaks are the renderer's) and through the
# command. The command unloads the module at its end, and the module's own
# static runtime then reports its emergency pool as a leak: leaks are left to
# the test program there.
source .ci/lib/clang.sh
asan=build-pdf-asan
flags="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all"
flags+=" -fno-omit-frame-pointer -g"
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DMASS11_BUILD_BENCH=OFF -DMASS11_ODT=OFF >/dev/null
cmake --build "$asan" --target mass11 mass11pdf mass11_pdf_tests
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/pdf/lsan.supp "$asan/bin/mass11_pdf_tests"
# Plain and --pdfa (whose finishing step reads what cairo made of them).
for form in plain pdfa; do
  mkdir -p "$out/hostile-$form"
  option=()
  [ "$form" = pdfa ] && option=(--pdfa)
  status=0
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
    "$asan/bin/mass11" pdf -q "${option[@]}" fuzz/corpus/*/* -o "$out/hostile-$form/" \
    2>"$out/hostile-$form.log" || status=$?
  # 0: all converted; 1: some input failed, each named. Anything else is a finding.
  if [ "$status" -gt 1 ]; then
    cat "$out/hostile-$form.log" >&2
    echo "pdf stage: the hostile inputs ended mass11 pdf ${option[*]} with status $status" >&2
    exit 1
  fi
  for pdf in "$out/hostile-$form"/*.pdf; do
    qpdf --check "$pdf" >/dev/null || { echo "pdf stage: qpdf --check finds faults in $pdf" >&2; exit 1; }
  done
done
echo "pdf stage: $(find fuzz/corpus -type f | wc -l) hostile inputs through mass11 pdf and pdf --pdfa under ASan and UBSan: no finding, every file qpdf-clean"
