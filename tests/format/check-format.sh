#!/usr/bin/env bash
# Every C and C++ file that git tracks is formatted as .clang-format says. Prints the files that
# are not, with the command that mends them; exit status 1 when there are any.
#   check-format.sh SOURCE_DIR [CLANG_FORMAT]
set -u
cd "$1" || exit 2
clang_format=${2:-clang-format}
"$clang_format" --version >/dev/null || { echo "check-format: $clang_format does not run" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' | grep -v -e '/corpus/' -e '/regressions/')
if ((${#files[@]} == 0)); then
  echo "check-format: no files found (is $1 a git checkout?)" >&2
  exit 2
fi
# One run over every file: clang-format names each line it would change as FILE:LINE:COL.
mapfile -t unformatted < <("$clang_format" --dry-run --Werror "${files[@]}" 2>&1 |
                           sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*clang-format.*/\1/p' | sort -u)
if ((${#unformatted[@]})); then
  printf 'not formatted as .clang-format says:\n' >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  printf 'mend with: clang-format -i %s\n' "${unformatted[*]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
