#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Install: the build installed to a fresh prefix and run from there (pdf
# --pdfa's file held to PDF/A-2u, its profile icc-profiles-free's); minimal C
# hosts built outside the project against the installed header, through
# pkg-config and through find_package; the Debian packages checked by lintian,
# installed with apt-get, used, and removed without a file left behind. On a
# machine that has the packages already (scripts/install), they are packed up
# as they stand, set aside for the checks and put back at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
start=$SECONDS
step() { echo "--- install: $* ($((SECONDS - start)) s)"; }
fail() {
  echo "install: $*" >&2
  exit 1
}

step "packages"
# dpkg-dev and file: cpack's dependency list (dpkg-shlibdeps); man-db: man -w;
# shared-mime-info: the desktop's database, which takes in the media type.
# qpdf, python3-pikepdf (and setup's poppler-utils): the installed --pdfa checked.
scripts/setup dpkg-dev file lintian man-db gcc shared-mime-info qpdf python3-pikepdf
packages=(mass11-filter mass11-filter-dev mass11-filter-odt mass11-filter-pdf python3-mass11filter)
is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The README's third command builds the packages; the same build is installed
# to a prefix below.
step "scripts/install --no-install (build for /usr, then cpack -G DEB)"
build='build-package'
scripts/install --no-install

scratch=$(mktemp -d "${TMPDIR:-/tmp}/mass11-install.XXXXXX")
installed=()
previous=()   # our packages as the machine had them, packed up in $scratch/previous
automatic=()  # those of them that apt had installed as dependencies
finish() {
  if [ ${#installed[@]} -gt 0 ]; then apt-get purge -y -q -o DPkg::Lock::Timeout=900 "${installed[@]}" >/dev/null 2>&1 || true; fi
  if [ ${#previous[@]} -gt 0 ]; then
    echo "--- install: putting back ${previous[*]} as the machine had them"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=900 \
      "$scratch"/previous/*.deb >/dev/null || echo "install: could not put back ${previous[*]} from $scratch/previous" >&2
    [ ${#automatic[@]} -eq 0 ] || apt-mark auto "${automatic[@]}" >/dev/null
  fi
  rm -rf "$scratch"
}
trap finish EXIT

# A machine where the packages are installed already (scripts/install) keeps
# them: they are packed up from what is installed, removed for the checks
# below, which need a machine without them, and installed again at the end.
for package in "${packages[@]}"; do
  if is_installed "$package"; then previous+=("$package"); fi
done
if [ ${#previous[@]} -gt 0 ]; then
  step "set aside what is installed already: ${previous[*]}"
  scripts/setup dpkg-repack
  mkdir "$scratch/previous"
  (cd "$scratch/previous" && dpkg-repack "${previous[@]}" >/dev/null)
  mapfile -t automatic < <(apt-mark showauto "${previous[@]}")
  apt-get purge -y -q -o DPkg::Lock::Timeout=900 "${previous[@]}" >/dev/null
fi
expected=$root/tests/cli/golden/memo.txt
samples=share/doc/mass11-filter/samples
# check_archival PDF: PDF/A-2u and tagged by the PDF stage's markers, with the
# sRGB profile of icc-profiles-free, as Debian installs it, as its output intent.
check_archival() {
  /usr/bin/python3 "$root/tests/pdf/check_pdfa.py" --file "$1" >"$scratch/pdfa-markers.txt" || {
    cat "$scratch/pdfa-markers.txt" >&2
    fail "$1 is not PDF/A-2u and tagged (above)"
  }
  local profile
  profile=$(dpkg -L icc-profiles-free | grep '/sRGB\.icc$' | head -n 1)
  /usr/bin/python3 -c 'import pikepdf, sys
with pikepdf.open(sys.argv[1]) as pdf:
    embedded = pdf.Root.OutputIntents[0].DestOutputProfile.read_bytes()
sys.exit(embedded != open(sys.argv[2], "rb").read())' "$1" "$profile" ||
    fail "$1: the output intent is not $profile of icc-profiles-free"
  echo "install: $1 is PDF/A-2u and tagged, its output intent $profile"
}

# A prefix chosen only now, a working directory elsewhere, no environment
# variable at all: the command must find its module and its odt
# renderer relative to itself.
step "cmake --install to a fresh prefix"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
# No installed binary or module loads a library from the current folder.
scripts/check-runpath "$prefix" || fail "an installed RUNPATH has an empty or relative entry"
mkdir "$scratch/elsewhere"
(cd "$scratch/elsewhere" && env -i "$prefix/bin/mass11" text "$prefix/$samples/memo.m11") \
  >"$scratch/prefix.txt" || fail "the installed mass11 text failed"
cmp "$scratch/prefix.txt" "$expected" || fail "the installed mass11 text differs from $expected"
(cd "$scratch/elsewhere" && env -i "$prefix/bin/mass11" odt -o memo.odt "$prefix/$samples/memo.m11") ||
  fail "the installed mass11 odt failed"
[ "$(head -c 2 "$scratch/elsewhere/memo.odt")" = PK ] || fail "the installed mass11 odt wrote no package"
(cd "$scratch/elsewhere" && env -i "$prefix/bin/mass11" pdf -o memo.pdf "$prefix/$samples/memo.m11") ||
  fail "the installed mass11 pdf failed"
[ "$(head -c 5 "$scratch/elsewhere/memo.pdf")" = %PDF- ] || fail "the installed mass11 pdf wrote no PDF"
(cd "$scratch/elsewhere" && env -i "$prefix/bin/mass11" pdf --pdfa -o memo-pdfa.pdf "$prefix/$samples/memo.m11") ||
  fail "the installed mass11 pdf --pdfa failed"
check_archival "$scratch/elsewhere/memo-pdfa.pdf"
# The installed guide shows no picture and sends no one to a build folder.
guide=$prefix/share/doc/mass11-filter/README.md
if grep -nE '!\[|\]\([^)]*\.png\)|build/|build-' "$guide"; then
  fail "the installed README shows pictures or build paths (above)"
fi
# The Python package finds the module relative to itself too.
(cd "$scratch/elsewhere" && env -i PYTHONPATH="$prefix/lib/python3/dist-packages" /usr/bin/python3 -c \
  "import mass11filter, sys; sys.stdout.write(mass11filter.convert('$prefix/$samples/memo.m11'))") \
  >"$scratch/prefix-python.txt" || fail "the installed Python package failed"
cmp "$scratch/prefix-python.txt" "$expected" || fail "the installed Python package's text differs"
# pip from the checkout, offline, with Debian's setuptools and pybind11.
step "python3 -m pip install --no-build-isolation ."
scripts/setup python3-pip python3-wheel
/usr/bin/python3 -m pip install -q --no-cache-dir --root-user-action=ignore --no-build-isolation --no-deps --target "$scratch/pip" . ||
  fail "pip install from the checkout failed"
(cd "$scratch/elsewhere" && env -i PYTHONPATH="$scratch/pip" /usr/bin/python3 -c \
  "import mass11filter, sys; sys.stdout.write(mass11filter.convert('$prefix/$samples/memo.m11'))") \
  >"$scratch/pip.txt" || fail "the package pip installed failed"
cmp "$scratch/pip.txt" "$expected" || fail "the package pip installed gives other text"
# The route docs/python.md shows, as it shows it: a venv that sees Debian's
# setuptools, wheel and pybind11, and pip in it (the docs runner's slow examples).
step "docs/python.md: the venv route, run as written"
scripts/setup python3-venv python3-pip python3-wheel
/usr/bin/python3 tests/docs/run_examples.py "$root" "$root/build" --slow docs/python.md ||
  fail "an example of docs/python.md does not run as written"
# --module and MASS11_MODULE still choose another module.
for chosen in --module MASS11_MODULE; do
  option=()
  [ "$chosen" = --module ] && option=(--module "$scratch/none.so")
  status=0
  (cd "$scratch/elsewhere" && env -i MASS11_MODULE="$scratch/none.so" \
    "$prefix/bin/mass11" text "${option[@]}" "$prefix/$samples/memo.m11") >/dev/null 2>"$scratch/err" || status=$?
  if [ "$status" -ne 1 ] || ! grep -q "$scratch/none.so" "$scratch/err"; then
    fail "mass11 text with $chosen did not take the module given: $(cat "$scratch/err")"
  fi
done

# host_test NAME SOURCE BUILD-COMMAND...: builds the example host from SOURCE
# in a copy of its own and converts the memo with the module the package names.
host_test() {
  local name=$1 dir=$scratch/host-$1
  rm -rf "$dir"
  cp -r "$2" "$dir"
  (cd "$dir" && "${@:3}") >"$dir/build.log" 2>&1 || { cat "$dir/build.log" >&2; fail "$name: the host did not build"; }
  local module
  if [ -f "$dir/build/module-path" ]; then module=$(cat "$dir/build/module-path"); else module=$(pkg-config --variable=module mass11filter); fi
  local host=$dir/host
  [ -x "$host" ] || host=$dir/build/host
  (cd "$scratch/elsewhere" && env -i "$host" "$module" "$root/samples/memo.m11") >"$dir/memo.txt" ||
    fail "$name: the host failed"
  cmp "$dir/memo.txt" "$expected" || fail "$name: the host's text differs from $expected"
  echo "install: $name: the host converted the memo with $module"
}
pc_build() {
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror host.c $(pkg-config --cflags --libs mass11filter) \
    -Wl,-rpath,"$(pkg-config --variable=libdir mass11filter)" -o host
}
cmake_build() { cmake -S . -B build -G Ninja "$@" && cmake --build build; }

step "hosts against the prefix: pkg-config and find_package"
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name mass11filter.pc)") host_test pkg-config "$prefix/share/doc/mass11-filter-dev/examples" pc_build
PKG_CONFIG_PATH='' host_test find_package "$prefix/share/doc/mass11-filter-dev/examples" cmake_build -DCMAKE_PREFIX_PATH="$prefix"

step "the packages and lintian"
debs=("$build"/mass11-filter*_"$(dpkg --print-architecture)".deb
  "$build"/python3-mass11filter_*_"$(dpkg --print-architecture)".deb)
[ ${#debs[@]} -eq 5 ] || fail "expected five packages, found: ${debs[*]}"
for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package Depends Recommends; done
# The base package must not pull in the odt renderer's libraries.
base=$build/mass11-filter_$(dpkg-deb -f "${debs[0]}" Version)_$(dpkg --print-architecture).deb
if dpkg-deb -f "$base" Depends | grep -Eq 'librevenge|libodfgen|libzip|libpango|libcairo'; then
  fail "the base package depends on the odt or pdf renderer's libraries"
fi
# --pdfa embeds icc-profiles-free's sRGB profile: the pdf renderer's package needs it.
pdf_package=$build/mass11-filter-pdf_$(dpkg-deb -f "${debs[0]}" Version)_$(dpkg --print-architecture).deb
dpkg-deb -f "$pdf_package" Depends | grep -Eq '(^|, )icc-profiles-free(,|$| )' ||
  fail "mass11-filter-pdf does not depend on icc-profiles-free"
lintian --tag-display-limit 0 "${debs[@]}" | tee "$scratch/lintian" || true
if grep -q '^E:' "$scratch/lintian"; then fail "lintian reports errors"; fi
# The copyright file is machine-readable and states every licence.
if grep -Eq '^[EW]: .*(copyright|licen[cs]e)' "$scratch/lintian"; then fail "lintian reports on the copyright file"; fi

step "apt-get install the packages"
export DEBIAN_FRONTEND=noninteractive
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  is_installed "$package" && fail "$package is still installed after it was set aside"
  installed+=("$package")
done
# Every path the packages hold, and which of them the machine already had
# (shared folders such as /usr/bin): removal must take away all the others.
for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done | sed 's|^\./|/|; s|/$||' |
  grep -v '^$' | sort -u >"$scratch/paths"
while read -r path; do [ -e "$path" ] || [ -L "$path" ] && echo "$path"; done <"$scratch/paths" >"$scratch/existed" || true
# Images that leave out manual pages and documentation still install ours
# (dpkg --path-include; its '*' matches '/' too).
apt-get install -y -q -o DPkg::Lock::Timeout=900 -o Dpkg::Options::=--path-include='/usr/share/man/*/mass11*' \
  -o Dpkg::Options::=--path-include='/usr/share/doc/mass11-filter*' \
  "${debs[@]/#/$root/}" >/dev/null

step "the installed packages"
cd "$scratch/elsewhere"
env -i /usr/bin/mass11 --version
env -i /usr/bin/mass11 text "/usr/$samples/memo.m11" >"$scratch/deb.txt"
cmp "$scratch/deb.txt" "$expected" || fail "mass11 text from the package differs from $expected"
env -i /usr/bin/mass11 odt -o "$scratch/deb.odt" "/usr/$samples/memo.m11"
[ "$(head -c 2 "$scratch/deb.odt")" = PK ] || fail "mass11 odt from the package wrote no package"
env -i /usr/bin/mass11 pdf -o "$scratch/deb.pdf" "/usr/$samples/memo.m11"
[ "$(head -c 5 "$scratch/deb.pdf")" = %PDF- ] || fail "mass11 pdf from the package wrote no PDF"
env -i /usr/bin/mass11 pdf --pdfa -o "$scratch/deb-pdfa.pdf" "/usr/$samples/memo.m11" ||
  fail "mass11 pdf --pdfa from the package failed"
check_archival "$scratch/deb-pdfa.pdf"
man -w mass11
man -w 3 mass11filter
# The desktop names the documents: shared-mime-info's trigger took the type in.
grep -q 'application/x-mass11:\*\.m11' /usr/share/mime/globs2 ||
  fail "the desktop's media types do not know *.m11"
[ "$(env -i /usr/bin/mass11 identify "/usr/$samples/memo.m11")" = \
  "/usr/$samples/memo.m11: application/x-mass11: a Mass 11 document" ] || fail "mass11 identify from the package"
env -i /usr/bin/python3 -c 'import mass11filter' || fail "import mass11filter failed"
env -i /usr/bin/python3 -c "import mass11filter, sys; sys.stdout.write(mass11filter.convert('/usr/$samples/memo.m11'))" \
  >"$scratch/deb-python.txt"
cmp "$scratch/deb-python.txt" "$expected" || fail "mass11filter.convert from the package differs from $expected"
# The system's pkg-config and CMake find the development package unaided; the
# example host is the one the package ships.
examples=/usr/share/doc/mass11-filter-dev/examples
host_test system-pkg-config "$examples" pc_build
host_test system-find_package "$examples" cmake_build
cd "$root"

step "apt-get purge, and nothing left behind"
apt-get purge -y -q -o DPkg::Lock::Timeout=900 "${installed[@]}" >/dev/null
installed=()
while read -r path; do
  if { [ -e "$path" ] || [ -L "$path" ]; } && ! grep -qxF "$path" "$scratch/existed"; then echo "$path"; fi
done <"$scratch/paths" >"$scratch/left"
if [ -s "$scratch/left" ]; then
  cat "$scratch/left" >&2
  fail "removing the packages left the paths above behind"
fi
if grep -q 'application/x-mass11' /usr/share/mime/globs2; then
  fail "the desktop's media types still name application/x-mass11 after removal"
fi
echo "install: removal took away all $(($(wc -l <"$scratch/paths") - $(wc -l <"$scratch/existed"))) paths the packages added"
step "done"
