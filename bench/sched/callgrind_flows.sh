#!/usr/bin/env bash
# Instructions per frame of the list scheduler through the real stages, for 1,
# 64 and 1024 flows, counted by callgrind:
# bench/sched/callgrind_flows.sh [BENCH] [LISTS]
# (default build/bench/bench_sched_modes, 2000 lists of 64 frames a case).
set -euo pipefail
cd "$(dirname "$0")/../.."
BENCH=${1:-build/bench/bench_sched_modes}
LISTS=${2:-2000}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# A host root of its own: another run's devices live under the shared one.
export HSW_HOST_ROOT=${HSW_HOST_ROOT:-$out/root}
mkdir -p "$HSW_HOST_ROOT"
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/cg" "$BENCH" --callgrind "$LISTS" \
  >"$out/log" 2>&1 || { cat "$out/log"; exit 1; }
printf '| flows | Ir/frame |\n|---|---|\n'
for f in $(ls "$out"/cg.* | sort -t. -k2 -n); do
  desc=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  [ -n "$desc" ] || continue
  ir=$(sed -n 's/^summary: //p; s/^totals: //p' "$f" | head -1)
  flows=$(sed 's/.*flows=\([0-9]*\).*/\1/' <<<"$desc")
  frames=$(sed 's/.*frames=\([0-9]*\).*/\1/' <<<"$desc")
  printf '| %s | %s |\n' "$flows" "$(awk -v a="$ir" -v b="$frames" 'BEGIN { printf "%.1f", a / b }')"
done
