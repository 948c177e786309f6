#!/usr/bin/env bash
# Compiles each public C header alone, as C99 with -pedantic-errors, -Wall, -Wextra and -Werror,
# and checks that C90 is refused with the headers' own sentence.
#
#   check-c-headers.sh <C compiler> <include dir>
#
# A C header is one that gives its declarations C linkage (extern "C", OSTREL_EXTERN_C_BEGIN);
# the others (the classes, the C++ platform API) are C++ only.
set -euo pipefail

compiler=$1
include=$2

mapfile -t headers < <(grep -lE 'extern "C"|OSTREL_EXTERN_C_BEGIN' "$include"/OstrelUsbXface/*.h \
  "$include"/OstrelUsbXface/platform/*.h | sort)
# The library's, the trace log's, the printer class's, the statuses', and the platform's C headers.
if ((${#headers[@]} < 8)); then
  echo "found only ${#headers[@]} C headers in $include: ${headers[*]}" >&2
  exit 2
fi

failed=0
for header in "${headers[@]}"; do
  name=${header#"$include"/}
  # A header of macros alone would leave an empty translation unit, which C forbids.
  if ! output=$(printf '#include "%s"\ntypedef int ostrel_header_check;\n' "$name" |
    "$compiler" -std=c99 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -I "$include" -x c - 2>&1); then
    echo "$name does not compile as C99:" >&2
    echo "$output" >&2
    failed=1
  fi
done

# C90 is told what the headers need, before any other complaint.
if output=$(printf '#include "OstrelUsbXface/OstrelUsbXface.h"\n' |
  "$compiler" -std=c90 -fsyntax-only -I "$include" -x c - 2>&1); then
  echo "OstrelUsbXface/OstrelUsbXface.h compiled as C90; it needs C99" >&2
  failed=1
elif ! grep -q "need C99 or later" <<<"$output"; then
  echo "C90 is refused without saying that the headers need C99:" >&2
  echo "$output" >&2
  failed=1
fi

((failed == 0)) || exit 1
echo "${#headers[@]} C headers compile as C99 on their own; C90 is told they need C99"
