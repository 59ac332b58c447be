#!/usr/bin/env bash
# MAC lookup at 1k, 8k and 32k entries for one or more builds of bench_bridge,
# side by side in one run: ns a lookup (min / median / max of SAMPLES runs,
# the builds interleaved, one pinned core) and callgrind's instructions a
# lookup. The "loop only" rows are the benchmark's loop and key stream
# without the lookup.
# bench/bridge/lookup_figures.sh [-s SAMPLES] [-c CPU] NAME=BENCH...
# (default: 9 samples, CPU 2, current=build/bench/bench_bridge; a short run
# for a smoke test: -s 1 with HSW_BENCH_MIN_TIME=0.01 HSW_BENCH_LOOKUPS=2000)
set -euo pipefail
cd "$(dirname "$0")/../.."
SAMPLES=9
CPU=2
# Seconds a benchmark runs (Google Benchmark 1.7 takes a bare number).
MIN_TIME=${HSW_BENCH_MIN_TIME:-0.3}
LOOKUPS=${HSW_BENCH_LOOKUPS:-200000}
while getopts s:c: o; do
  case $o in
    s) SAMPLES=$OPTARG ;;
    c) CPU=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- current=build/bench/bench_bridge
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
filter='^BM_Lookup(LoopOnly)?/(1000|8000|32000)/real_time(/threads:1)?$'
for s in $(seq "$SAMPLES"); do
  for b in "$@"; do
    name=${b%%=*}
    taskset -c "$CPU" "${b#*=}" --benchmark_filter="$filter" --benchmark_min_time="$MIN_TIME" \
      --benchmark_format=json >"$out/$name.$s.json" 2>"$out/$name.$s.err" ||
      { echo "$name: ${b#*=} failed (sample $s):" >&2; cat "$out/$name.$s.err" >&2; exit 1; }
  done
done
for b in "$@"; do
  name=${b%%=*}
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/cg.$name" "${b#*=}" --callgrind "$LOOKUPS" \
    >"$out/cg.$name.log" 2>&1 || { echo "$name: callgrind run of ${b#*=} failed:" >&2; cat "$out/cg.$name.log" >&2; exit 1; }
done
python3 - "$out" "$@" <<'PY'
import glob, json, os, re, statistics, sys
out, builds = sys.argv[1], [b.split('=', 1)[0] for b in sys.argv[2:]]
print('| build | entries | ns min / median / max | x of 1k (median) | Ir a lookup | chain |')
print('|---|---|---|---|---|---|')
for name in builds:
    ns, chain, loop = {}, {}, {}
    for f in glob.glob(os.path.join(out, name + '.*.json')):
        for r in json.load(open(f))['benchmarks']:
            n = int(r['name'].split('/')[1])
            if r['name'].startswith('BM_LookupLoopOnly/'):
                loop.setdefault(n, []).append(r['real_time'])
                continue
            ns.setdefault(n, []).append(r['real_time'])
            chain[n] = r.get('chain', 0)
    ir = {}
    for f in glob.glob(os.path.join(out, 'cg.' + name + '.*')):
        if f.endswith('.log'):
            continue
        text = open(f).read()
        m = re.search(r'entries=(\d+) lookups=(\d+)', text)
        t = re.search(r'^(?:summary|totals): (\d+)', text, re.M)
        if m and t:
            ir[int(m.group(1))] = int(t.group(1)) / int(m.group(2))
    base = statistics.median(ns[1000])
    for n in sorted(ns):
        v = sorted(ns[n])
        med = statistics.median(v)
        print(f'| {name} | {n} | {v[0]:.1f} / {med:.1f} / {v[-1]:.1f} | {med / base:.2f} | '
              f'{ir.get(n, float("nan")):.1f} | {chain[n]:.1f} |')
    for n in sorted(loop):
        v = sorted(loop[n])
        print(f'| {name} | {n} loop only | {v[0]:.1f} / {statistics.median(v):.1f} / {v[-1]:.1f} | | | |')
PY
