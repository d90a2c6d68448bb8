#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them (all, or those named as arguments).
# Every one named runs, whatever an earlier one did; the run fails at the end,
# naming each benchmark that failed (its exit status, or an error it reported).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh"

build="$here/build/release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQ_TESTS=OFF
cmake --build "$build" --parallel "${TQ_JOBS:-$(nproc)}"

if (($#)); then names=("$@"); else names=(); for b in "$build"/bench/*_bench; do names+=("$(basename "$b")"); done; fi
failed=()
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
for n in "${names[@]}"; do
  echo "== $n"
  # A case that gives up reports its error and the program still ends well.
  if "$build/bench/$n" --benchmark_counters_tabular=true | tee "$output" && ! grep -q "ERROR OCCURRED" "$output"; then
    continue
  fi
  failed+=("$n")
done
if ((${#failed[@]})); then
  echo "Failed: ${failed[*]}" >&2
  exit 1
fi
