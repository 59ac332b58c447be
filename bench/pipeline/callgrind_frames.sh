#!/usr/bin/env bash
# Instructions per frame of the scheduler next to the bare loop, counted by
# callgrind in one run: bench/pipeline/callgrind_frames.sh [BENCH] [LISTS]
# (default build-rel/bench/bench_pipeline, 2000 lists of 64 frames a case).
set -euo pipefail
cd "$(dirname "$0")/../.."
BENCH=${1:-build-rel/bench/bench_pipeline}
LISTS=${2:-2000}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/cg" "$BENCH" --callgrind "$LISTS" \
  >"$out/log" 2>&1 || { cat "$out/log"; exit 1; }
declare -A bare
printf '| flows | bare loop Ir/frame | scheduler Ir/frame | ratio |\n|---|---|---|---|\n'
for f in $(ls "$out"/cg.* | sort -t. -k2 -n); do
  desc=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  [ -n "$desc" ] || continue
  ir=$(sed -n 's/^summary: //p; s/^totals: //p' "$f" | head -1)
  kind=${desc%% *}
  flows=$(sed 's/.*flows=\([0-9]*\).*/\1/' <<<"$desc")
  frames=$(sed 's/.*frames=\([0-9]*\).*/\1/' <<<"$desc")
  per=$(awk -v a="$ir" -v b="$frames" 'BEGIN { printf "%.1f", a / b }')
  if [ "$kind" = bare ]; then
    bare[$flows]=$per
  else
    ratio=$(awk -v a="$per" -v b="${bare[$flows]}" 'BEGIN { printf "%.1f", a / b }')
    printf '| %s | %s | %s | %s |\n' "$flows" "${bare[$flows]}" "$per" "$ratio"
  fi
done
