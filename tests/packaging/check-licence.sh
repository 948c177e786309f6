#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The project's licence, where people and tools look for it: LICENSE holds the Apache License 2.0
# as Debian ships it, debian/copyright says so in the machine-readable format, and the packaging
# files carry the SPDX identifier.
#
#   check-licence.sh <source dir>
set -euo pipefail

source_dir=$1
failed=0
fail() {
  echo "licence: $*" >&2
  failed=1
}

common=/usr/share/common-licenses/Apache-2.0
if [[ -f $common ]]; then
  cmp -s "$source_dir/LICENSE" "$common" || fail "LICENSE is not the text of $common"
else
  grep -q "Apache License" "$source_dir/LICENSE" && grep -q "Version 2.0, January 2004" "$source_dir/LICENSE" ||
    fail "LICENSE is not the Apache License 2.0"
fi

copyright=$source_dir/debian/copyright
[[ $(head -n1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "debian/copyright is not in the machine-readable format"
# The paragraph of every file, and the stand-alone licence paragraph pointing to Debian's copy.
awk 'BEGIN { RS = "" } /(^|\n)Files: \*\n/ && /\nLicense: Apache-2\.0(\n|$)/ { found = 1 } END { exit !found }' \
  "$copyright" || fail "debian/copyright has no Files: * paragraph with License: Apache-2.0"
awk 'BEGIN { RS = "" } /^License: Apache-2\.0\n/ && /\/usr\/share\/common-licenses\/Apache-2\.0/ { found = 1 }
     END { exit !found }' "$copyright" || fail "debian/copyright has no License: Apache-2.0 paragraph naming $common"

for file in debian/rules debian/control packaging/udev/70-ostrel-usb-printers.rules cmake/OstrelUsbXface.pc.in \
  cmake/OstrelUsbXfaceConfig.cmake.in tools/ostrel-usb/ostrel-usb.bash-completion; do
  grep -q "SPDX-License-Identifier: Apache-2.0" "$source_dir/$file" || fail "$file carries no SPDX identifier"
done

((failed == 0)) || exit 1
echo "LICENSE, debian/copyright and the packaging files say Apache-2.0"
