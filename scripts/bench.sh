#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them (all, or those named as arguments).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh"

build="$here/build/release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQ_TESTS=OFF
cmake --build "$build" --parallel "${TQ_JOBS:-$(nproc)}"

if (($#)); then names=("$@"); else names=(); for b in "$build"/bench/*_bench; do names+=("$(basename "$b")"); done; fi
for n in "${names[@]}"; do
  echo "== $n"
  "$build/bench/$n" --benchmark_counters_tabular=true
done
