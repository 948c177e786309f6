#!/usr/bin/env bash
# Builds the optimised benchmarks and runs each one; every benchmark prints its figures beside the
# machine's bound for the same work, measured in the same run, and its allocations per operation.
# At the end, every goal of the run again, met or not.
#
#   OSTREL_BENCH_CPUS=10-13 bash scripts/bench.sh   pins the benchmarks to those cores (taskset):
#                                                   on a shared machine, to cores others leave alone
#   OSTREL_BENCH_SKIP_DEPS=1                        does not run install-deps.sh (not root)
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z "${OSTREL_BENCH_SKIP_DEPS:-}" ]]; then bash scripts/install-deps.sh --bench; fi
cmake --preset release
cmake --build --preset release -j "${OSTREL_BENCH_JOBS:-$(nproc)}" --target benchmarks
pin=()
if [[ -n "${OSTREL_BENCH_CPUS:-}" ]]; then pin=(taskset -c "$OSTREL_BENCH_CPUS"); fi

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)${pin:+, pinned to cores $OSTREL_BENCH_CPUS}"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
for bench in build/release/bench/*; do
  if [[ -x "$bench" && -f "$bench" ]]; then
    echo "== $(basename "$bench")" | tee -a "$report"
    "${pin[@]}" "$bench" | tee -a "$report"
  fi
done

echo
echo "== the goals of this run (load average now $(cut -d' ' -f1-3 /proc/loadavg))"
awk '/^== / { bench = $2 } /goal/ { sub(/^ +/, ""); print bench ": " $0 }' "$report"
