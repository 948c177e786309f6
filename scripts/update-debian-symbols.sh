#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Writes debian/libostrelusbxface1.symbols from the libraries of a build: every exported symbol
# with its version node, C++ ones by their demangled names, each with the version that first had
# it. Run it after an addition to the ABI (a new version node in a library's version script):
#
#   scripts/update-debian-symbols.sh <build dir> [<minimum version>]
#
# The minimum version is written with a "~" after it (1.0.0~, the default): dpkg sorts that before
# 1.0.0 itself, so a symbol counts as published from the first build of that version on, and
# dpkg-gensymbols reports one that disappears even in a build of the same version (a symbol whose
# minimum is the version being built could go unnoticed). Lines of symbols already published keep
# their version: edit the file by hand after running this for a later version.
#
# The package build checks the file at dpkg-gensymbols' strictest level, so that a symbol dropped
# or one added without its line stops the build; tests/symbols holds it against the exports too.
set -euo pipefail

build=$1
version=${2:-1.0.0}~
source_dir=$(cd "$(dirname "$0")/.." && pwd)
symbols=$source_dir/debian/libostrelusbxface1.symbols
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

libraries=("$build/src/platform/libOstrelPlatform.so.1."*[0-9] "$build/src/libOstrelUsbXface.so.1."*[0-9])
(cd "$source_dir" && dpkg-gensymbols -plibostrelusbxface1 -v"$version" -P"$work" -I/dev/null -O"$work/generated" -c0 \
  $(printf -- '-e%s ' "${libraries[@]}") >/dev/null)

# Sanitizer builds add bookkeeping symbols of their own; no package has them.
awk '
  NR == 1 { print "# Every symbol of both libraries, by scripts/update-debian-symbols.sh; 1.0.0~ sorts before 1.0.0," }
  NR == 1 { print "# so that dpkg-gensymbols reports a symbol that disappears even from a build of 1.0.0 itself." }
  /^[^ ]/ { print; print "* Build-Depends-Package: libostrelusbxface-dev"; next }
  $1 ~ /^(__odr_asan|__asan_|__ubsan_|__sancov_)/ { next }
  { print }' "$work/generated" >"$work/plain"

# C++ symbols by their demangled names, which a reader can check against the headers.
while IFS= read -r line; do
  if [[ $line =~ ^\ (_Z[^@]*)@([^ ]+)\ (.*)$ ]]; then
    printf ' (c++)"%s@%s" %s\n' "$(c++filt "${BASH_REMATCH[1]}")" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}"
  else
    printf '%s\n' "$line"
  fi
done <"$work/plain" >"$symbols"
echo "wrote $symbols ($(grep -c '^ ' "$symbols") symbols)"
