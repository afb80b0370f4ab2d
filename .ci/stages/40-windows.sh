#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Windows: cross-builds the DLLs, the test programs and the mass11 command with
# mingw-w64, checks the DLLs' export and import tables, runs the tests under
# Wine in a fresh prefix, and compares the command's outputs for the samples
# byte for byte with the Linux build's (build/, made by scripts/test); makes
# the ZIP for Windows users and runs mass11.exe from its unpacked folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
step() { echo "--- windows: $* ($((SECONDS - start)) s)"; }

step "packages"
scripts/setup g++-mingw-w64-x86-64-posix googletest wine wine64

step "cross-build"
build=build-windows
scripts/build-windows "$build"
bin=$build/bin

step "export and import tables"
scripts/check-windows-dll "$build"

# A fresh Wine prefix of our own, no display, no add-on installers.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/mass11-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine || echo /usr/lib/wine/wine64)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mass11-windows.XXXXXX")
finish() {
  WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$scratch"
}
trap finish EXIT
step "wine prefix"
"$wine" wineboot -i >/dev/null 2>&1 || true

step "unit tests under Wine"
"$wine" "$bin/mass11_unit_tests.exe"

step "host tests under Wine (DLL loading, process heap, stack-overrun exception)"
"$wine" "$bin/mass11_windows_tests.exe"
"$wine" "$bin/mass11_import_library_test.exe"

# The command: once apps/cli/ has landed it is cross-built with the rest; its output
# for every sample must be the same bytes as on Linux.
if [ -f "$bin/mass11.exe" ]; then
  step "mass11.exe against the Linux build on the samples"
  linux=build/bin/mass11
  [ -x "$linux" ] || { echo "windows: $linux is missing (run scripts/test first)" >&2; exit 1; }
  shopt -s nullglob
  samples=(samples/*.m11)
  [ ${#samples[@]} -gt 0 ] || echo "windows: no samples/*.m11 yet; nothing to compare"
  compared=0 differing=0
  same() {  # same NAME LINUX-PATH WINDOWS-PATH: files or folders
    compared=$((compared + 1))
    if ! diff -r "$2" "$3" >/dev/null 2>&1; then
      differing=$((differing + 1))
      echo "windows: $1 differs from the Linux output:" >&2
      diff -r "$2" "$3" | head -20 >&2 || true
    fi
  }
  for sample in "${samples[@]}"; do
    for format in text html md pandoc trace; do
      name=$(basename "$sample" .m11).$format
      "$linux" "$format" "$sample" >"$scratch/$name.linux"
      "$wine" "$bin/mass11.exe" "$format" "$sample" >"$scratch/$name.windows"
      same "mass11 $format $sample" "$scratch/$name.linux" "$scratch/$name.windows"
    done
  done
  # Bytes a text-mode C runtime would change (CR LF, and 0x1A that ends a
  # text file), read from a file and from standard input: a header and one
  # text record whose length byte is itself a line feed.
  crlf=$scratch/crlf.m11
  { head -c 500 /dev/zero; printf '\x0a\x00\x01A\r\nB\x1aC\x85\x04A'; } >"$crlf"
  for format in text trace; do
    "$linux" "$format" "$crlf" >"$scratch/crlf.$format.linux"
    (cd "$scratch" && "$wine" "$OLDPWD/$bin/mass11.exe" "$format" crlf.m11) >"$scratch/crlf.$format.windows"
    same "mass11 $format on CR LF and 0x1A bytes" "$scratch/crlf.$format.linux" "$scratch/crlf.$format.windows"
    "$wine" "$bin/mass11.exe" "$format" - <"$crlf" >"$scratch/stdin.$format.windows"
    same "mass11 $format - (standard input)" "$scratch/crlf.$format.linux" "$scratch/stdin.$format.windows"
  done
  # A path that begins with '/' is a file name, not a Windows-style option.
  if [ -f samples/memo.m11 ]; then
    "$linux" text samples/memo.m11 >"$scratch/absolute.linux"
    "$wine" "$bin/mass11.exe" text "$PWD/samples/memo.m11" >"$scratch/absolute.windows"
    same "mass11 text on a path beginning with /" "$scratch/absolute.linux" "$scratch/absolute.windows"
  fi
  if [ ${#samples[@]} -gt 0 ]; then
    # All samples into a folder, written twice: the second run replaces the
    # files the first one wrote.
    for format in text html trace; do
      "$linux" "$format" "${samples[@]}" -o "$scratch/$format.linux"
      for run in 1 2; do
        "$wine" "$bin/mass11.exe" "$format" "${samples[@]}" -o "$scratch/$format.windows"
      done
      same "mass11 $format samples/*.m11 -o FOLDER" "$scratch/$format.linux" "$scratch/$format.windows"
    done
  fi
  echo "windows: $((compared - differing)) passed, $differing failed (sample outputs)"
  [ "$differing" -eq 0 ]
else
  step "no mass11 command in this tree yet: the sample comparison waits for apps/cli/"
fi
if [ -f "$bin/mass11.exe" ]; then
  # The ZIP a Windows user unpacks: the command, the DLLs, the import
  # libraries, the header and the README; mass11.exe runs from the unpacked
  # folder, from another working directory, with no environment variable.
  step "the ZIP (cpack -G ZIP), and mass11.exe run from it"
  rm -f "$build"/mass11-filter-*-win64.zip
  (cd "$build" && cpack -G ZIP >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
  zip=$(echo "$build"/mass11-filter-*-win64.zip)
  cmake -E tar tf "$zip" | sort >"$scratch/zip.list"
  cat "$scratch/zip.list"
  top=$(basename "$zip" .zip)
  for entry in bin/mass11.exe bin/mass11filter.dll bin/tessik.dll bin/norvale.dll \
    lib/libmass11filter.dll.a lib/libtessik.dll.a lib/libnorvale.dll.a include/mass11filter/mass11filter.h \
    include/mass11filter/tessik.h include/mass11filter/norvale.h README.md samples/memo.m11; do
    grep -qxF "$top/$entry" "$scratch/zip.list" || { echo "windows: the ZIP lacks $entry" >&2; exit 1; }
  done
  mkdir "$scratch/unpacked" "$scratch/elsewhere"
  (cd "$scratch/unpacked" && cmake -E tar xf "$OLDPWD/$zip")
  unpacked=$scratch/unpacked/$top
  (cd "$scratch/elsewhere" && env -u MASS11_MODULE "$wine" "$unpacked/bin/mass11.exe" --version)
  (cd "$scratch/elsewhere" && env -u MASS11_MODULE "$wine" "$unpacked/bin/mass11.exe" text \
    "$unpacked/samples/memo.m11") >"$scratch/zip.txt"
  cmp "$scratch/zip.txt" tests/cli/golden/memo.txt ||
    { echo "windows: mass11.exe from the ZIP differs from tests/cli/golden/memo.txt" >&2; exit 1; }
  echo "windows: mass11.exe from the unpacked ZIP converted the memo"
fi
step "done"
