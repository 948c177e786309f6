#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree with dpkg-buildpackage, checks them
# with lintian (errors fail; warnings are listed), checks their versions and contents, unpacks
# them into a scratch root and runs what they installed there: the tool on the sample printer,
# the print server's backend listing the sample printer, and the examples of the development package built against the unpacked files.
#
#   build-and-check-packages.sh <source dir> <work dir, emptied first> <project version>
set -euo pipefail

source_dir=$1
work=$2
version=$3

fail() {
  echo "package test: $*" >&2
  exit 1
}

for tool in dpkg-buildpackage dpkg-deb lintian cmake; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/install-deps.sh"
done

rm -rf "$work"
tree=$work/ostrel-usbxface-$version
mkdir -p "$tree"
# The packages are built from a copy, so that nothing is written into the source tree or next to
# it (dpkg-buildpackage puts the packages into the parent of the tree it builds).
tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . | tar -C "$tree" -xf -

echo "building the packages (dpkg-buildpackage -b) ..."
start=$(date +%s)
if ! (cd "$tree" && DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=$(nproc)" \
        dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1); then
  tail -n 60 "$work/build.log" >&2
  fail "dpkg-buildpackage failed; the whole log is $work/build.log"
fi
echo "built in $(($(date +%s) - start)) s"

# The release build with Debian's flags (-O2, fortify, hardening) prints no compiler warning.
if grep -E '^[^ :]+:[0-9]+:[0-9]+: warning:' "$work/build.log"; then
  fail "the package build printed compiler warnings"
fi

changes=$work/ostrel-usbxface_${version}_$(dpkg --print-architecture).changes
[[ -f $changes ]] || fail "no $changes"
declare -A deb=()
for package in libostrelusbxface1 libostrelusbxface-dev ostrel-usb cups-backend-ostrel-usb; do
  deb[$package]=$(ls "$work/${package}_${version}_"*.deb 2>/dev/null) || fail "no package $package $version"
  actual=$(dpkg-deb -f "${deb[$package]}" Version)
  [[ $actual == "$version" ]] || fail "$package has version $actual, the project $version"
done

# lintian exits non-zero on an error (or when it cannot check at all); warnings are listed.
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "$changes" >"$work/lintian.log" 2>&1 || lintian_status=$?
echo "lintian ($(grep -c '^E: ' "$work/lintian.log" || true) errors, $(grep -c '^W: ' "$work/lintian.log" || true) warnings):"
grep -v 'root privileges' "$work/lintian.log" || true
((lintian_status == 0)) || fail "lintian failed ($lintian_status)"

expect_file() {  # package path
  dpkg-deb -c "${deb[$1]}" | awk '{ print $6 }' | grep -qx "./$2" || fail "$1 lacks /$2"
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect_file libostrelusbxface1 "usr/lib/$multiarch/libOstrelUsbXface.so.$version"
expect_file libostrelusbxface1 "usr/lib/$multiarch/libOstrelPlatform.so.$version"
expect_file libostrelusbxface-dev "usr/include/OstrelUsbXface/OstrelUsbXface.h"
expect_file libostrelusbxface-dev "usr/include/OstrelUsbXface/platform/BusSelection.h"
expect_file libostrelusbxface-dev "usr/lib/$multiarch/pkgconfig/OstrelUsbXface.pc"
expect_file libostrelusbxface-dev "usr/lib/$multiarch/cmake/OstrelUsbXface/OstrelUsbXfaceConfig.cmake"
expect_file libostrelusbxface-dev "usr/share/doc/libostrelusbxface-dev/examples/exchange.c"
expect_file libostrelusbxface-dev "usr/share/doc/libostrelusbxface-dev/api.md.gz"
expect_file ostrel-usb "usr/bin/ostrel-usb"
expect_file ostrel-usb "usr/share/man/man1/ostrel-usb.1.gz"
expect_file ostrel-usb "usr/share/man/man5/ostrel-usb-simulator.5.gz"
expect_file ostrel-usb "usr/share/bash-completion/completions/ostrel-usb"
expect_file ostrel-usb "lib/udev/rules.d/70-ostrel-usb-printers.rules"
expect_file ostrel-usb "usr/share/doc/ostrel-usb/README.md.gz"
expect_file cups-backend-ostrel-usb "usr/lib/cups/backend/ostrelusb"
expect_file cups-backend-ostrel-usb "usr/share/ostrel-usb/usb-quirks/ostrelusb.usb-quirks"
expect_file cups-backend-ostrel-usb "usr/share/doc/cups-backend-ostrel-usb/cups.md.gz"
# The print server runs a backend of mode 0755 as its unprivileged user, and refuses one that
# others may write.
backend_mode=$(dpkg-deb -c "${deb[cups-backend-ostrel-usb]}" | awk '$6 == "./usr/lib/cups/backend/ostrelusb" { print $1 }')
[[ $backend_mode == -rwxr-xr-x ]] || fail "the backend is installed as $backend_mode, not -rwxr-xr-x"
depends=$(dpkg-deb -f "${deb[cups-backend-ostrel-usb]}" Depends)
[[ $depends == *cups-daemon* ]] || fail "cups-backend-ostrel-usb depends on '$depends', without cups-daemon"

# The tool carries the project's libraries in it: its package does not depend on theirs.
depends=$(dpkg-deb -f "${deb[ostrel-usb]}" Depends)
[[ $depends != *libostrelusbxface1* ]] || fail "ostrel-usb depends on '$depends', libostrelusbxface1 included"

# Unpacked into a scratch root, the tool runs without the project's libraries, and the backend
# finds them beside it through its relative RUNPATH: no LD_LIBRARY_PATH, no ldconfig.
root=$work/root
for package in "${!deb[@]}"; do dpkg-deb -x "${deb[$package]}" "$root"; done
tool=$root/usr/bin/ostrel-usb
if readelf -d "$tool" | grep -Eq '\((RUNPATH|RPATH)\)|\[libOstrel'; then
  fail "the unpacked tool has a RUNPATH or loads the project's libraries: $(readelf -d "$tool")"
fi
said=$(env -u LD_LIBRARY_PATH "$tool" --version) || fail "the unpacked tool does not start"
[[ $said == *"$version"* ]] || fail "ostrel-usb --version says '$said', not $version"
said=$(env -u LD_LIBRARY_PATH "$tool" --sample exchange --vendor 3a5c --product 0101 --text 'STATUS?')
[[ $said == READY ]] || fail "ostrel-usb --sample exchange answered '$said', not READY"
said=$(env -u LD_LIBRARY_PATH "$tool" --sample serial --vendor 3a5c --product 0101)
[[ $said == OST0001 ]] || fail "ostrel-usb --sample serial answered '$said', not OST0001"

said=$(env -u LD_LIBRARY_PATH OSTREL_USB_SIMULATOR=sample "$root/usr/lib/cups/backend/ostrelusb") ||
  fail "the unpacked backend does not list the sample printer"
[[ $said == "direct ostrelusb://Ostrel/Desk%20Printer?serial=OST0001 "* ]] ||
  fail "the unpacked backend listed '$said'"

# Every package says its licence in the machine-readable copyright file.
for package in "${!deb[@]}"; do
  copyright=$root/usr/share/doc/$package/copyright
  grep -qx "License: Apache-2.0" "$copyright" 2>/dev/null || fail "$package's copyright file does not say Apache-2.0"
done

# The symbols file lists every symbol, so that a symbol a library drops stops dpkg-gensymbols, as
# the build ran it: here one the file lists that the unpacked library does not export.
libraries=("$root/usr/lib/$multiarch/libOstrelUsbXface.so.$version" "$root/usr/lib/$multiarch/libOstrelPlatform.so.$version")
gensymbols() {  # symbols file
  (cd "$tree" && dpkg-gensymbols -plibostrelusbxface1 -v"$version" -P"$work/gensymbols" -I"$1" -O"$work/gensymbols.out" -c4 \
    $(printf -- '-e%s ' "${libraries[@]}"))
}
mkdir -p "$work/gensymbols"
rm -f "$work/gensymbols.out"
gensymbols "$tree/debian/libostrelusbxface1.symbols" >"$work/gensymbols.log" 2>&1 ||
  { cat "$work/gensymbols.log" >&2; fail "the unpacked libraries disagree with debian/libostrelusbxface1.symbols"; }
awk '{ print } /^libOstrelUsbXface\.so\.1 / { getline; print; print " OstrelDroppedSymbol@OSTREL_1.0 1.0.0~" }' \
  "$tree/debian/libostrelusbxface1.symbols" >"$work/dropped.symbols"
rm -f "$work/gensymbols.out"
if gensymbols "$work/dropped.symbols" >"$work/gensymbols.log" 2>&1; then
  fail "dpkg-gensymbols let a dropped symbol pass"
fi
grep -q "MISSING: $version# OstrelDroppedSymbol@OSTREL_1.0" "$work/gensymbols.log" ||
  { cat "$work/gensymbols.log" >&2; fail "dpkg-gensymbols failed without naming the dropped symbol"; }
echo "dpkg-gensymbols catches a dropped symbol"

# The development package: its examples build against the unpacked headers, libraries and CMake
# package, and run on the sample printer.
examples=$work/examples
cmake -S "$root/usr/share/doc/libostrelusbxface-dev/examples" -B "$examples" -DCMAKE_PREFIX_PATH="$root/usr" \
  >"$work/examples.log" 2>&1 || { cat "$work/examples.log" >&2; fail "the packaged examples do not configure"; }
cmake --build "$examples" >>"$work/examples.log" 2>&1 || { cat "$work/examples.log" >&2; fail "the packaged examples do not build"; }
said=$("$examples/exchange" --sample) || fail "the packaged exchange example failed"
[[ $said == READY ]] || fail "the packaged exchange example answered '$said', not READY"

echo "the packages of $version build, pass lintian, and run from a scratch root"
