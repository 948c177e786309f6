#!/usr/bin/env bash
# Builds the optimised benchmarks and runs each one; every benchmark prints its figures beside the
# machine's bound for the same work, measured in the same run, and its allocations per operation.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --bench
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target benchmarks
for bench in build/release/bench/*; do
  if [[ -x "$bench" && -f "$bench" ]]; then
    echo "== $(basename "$bench")"
    "$bench"
  fi
done
