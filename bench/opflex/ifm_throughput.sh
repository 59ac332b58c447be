#!/usr/bin/env bash
# IFM frames/s and MB/s of the OpFlex channel on the loopback: sdkdrive
# sending data messages into a socat sink (tcp:) and an openssl s_server
# sink (ssl:), at 64 B, 1 KB and 16 KB of payload, beside socat and
# openssl s_client sending the same bytes to the same sinks.
#   bash bench/opflex/ifm_throughput.sh [BUILD_DIR]
set -euo pipefail
BUILD=${1:-build}
# HSW_BENCH_SCALE=N sends 1/N of the frames (a short run).
SCALE=${HSW_BENCH_SCALE:-1}
DRIVE=$(realpath -m "$BUILD/tests/sdkdrive")
[ -x "$DRIVE" ] || { echo "no $DRIVE (build the target sdkdrive)"; exit 1; }
W=$(mktemp -d /tmp/hswofbench.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$W"' EXIT
export HSW_HOST_ROOT=$W/root
mkdir -p "$HSW_HOST_ROOT/tmp"
cd "$W"
k() { openssl ecparam -name prime256v1 -genkey -noout -out $1.key; }
{ k ca; openssl req -x509 -new -key ca.key -subj /CN=bench-ca -days 1 -out ca.crt
  k srv; openssl req -new -key srv.key -subj /CN=sink -out srv.csr
  printf 'subjectAltName=IP:127.0.0.1\n' > srv.ext
  openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 -extfile srv.ext -out srv.crt
  k host; openssl req -new -key host.key -subj /CN=host -out host.csr
  openssl x509 -req -in host.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 -out host.crt; } >/dev/null 2>&1
cp host.key "$HSW_HOST_ROOT/tmp/server.key"; cp host.crt "$HSW_HOST_ROOT/tmp/server.crt"; cp ca.crt "$HSW_HOST_ROOT/tmp/ca.crt"

now() { date +%s.%N; }
rate() { python3 -c "import sys; n,b,t=int(sys.argv[1]),int(sys.argv[2]),float(sys.argv[3]); print('%10.0f frames/s %8.1f MB/s' % (n/t, b/t/1e6))" "$@"; }

# Ports holding "8002": the connection manager's policy channels are those.
ports=(18002 28002 38002 48002 58002 8002)
run=0
sink() {  # KIND PORT: a sink that reads and drops everything
  if [ "$1" = tcp ]; then socat -u TCP-LISTEN:$2,reuseaddr,fork OPEN:/dev/null &
  else mkfifo ss.$2; sh -c "exec openssl s_server -accept 127.0.0.1:$2 -cert srv.crt -key srv.key -quiet -naccept 2 0<>ss.$2 >/dev/null 2>&1" &
  fi
  sleep 0.5
}

await() {  # PATTERN FILE PID WHAT: wait until sdkdrive writes PATTERN; a driver that
           # exits first or takes over 60 s fails the run
  local i
  for ((i = 0; i < 6000; i++)); do
    grep -q "$1" "$2" && return 0
    kill -0 "$3" 2>/dev/null || break
    sleep 0.01
  done
  grep -q "$1" "$2" && return 0
  echo "sdkdrive failed to $4:" >&2; tail -5 "$2" >&2; cat "$2.err" >&2 2>/dev/null; exit 1
}

drive_run() {  # SCHEME PORT SIZE COUNT: seconds sdkdrive takes for COUNT frames
  mkfifo cmd.$2.$3
  "$DRIVE" -c cmd.$2.$3 > out.$2.$3 2>out.$2.$3.err &
  local pid=$!
  exec 7<>cmd.$2.$3  # read-write: does not wait for a reader that may never come
  echo "controllers $1:127.0.0.1:$2" >&7
  await '"status":11' out.$2.$3 $pid "connect to $1:127.0.0.1:$2"
  local t0; t0=$(now)
  echo "sendraw 0 $3 $4" >&7
  await '"event":"sent"' out.$2.$3 $pid "send $4 frames of $3 B"
  local t1; t1=$(now)
  echo quit >&7; exec 7>&-; wait $pid || true
  python3 -c "print(float('$t1') - float('$t0'))"
}

frames_file() {  # SIZE COUNT: the same bytes in a file
  python3 - "$1" "$2" <<'PY'
import struct, sys
size, count = int(sys.argv[1]), int(sys.argv[2])
one = bytes([2, 1, 0, 0]) + struct.pack('<I', size) + bytes(8) + bytes(16) + bytes(k % 256 for k in range(size))
with open('frames.%d' % size, 'wb') as f:
    for _ in range(count):
        f.write(one)
PY
}

for size in 64 1024 16384; do
  case $size in 64) count=100000;; 1024) count=50000;; *) count=4000;; esac
  count=$((count / SCALE))
  bytes=$(( (size + 32) * count ))
  frames_file $size $count
  for kind in tcp ssl; do
    port=${ports[$run]}; run=$((run + 1)); sink $kind $port
    t=$(drive_run $kind $port $size $count)
    echo "sdkdrive  $kind $size B: $(rate $count $bytes $t)"
    t0=$(now)
    if [ $kind = tcp ]; then socat -u OPEN:frames.$size TCP:127.0.0.1:$port
    else openssl s_client -connect 127.0.0.1:$port -quiet -no_ign_eof < frames.$size >/dev/null 2>&1 || true
    fi
    t1=$(now)
    t=$(python3 -c "print(float('$t1') - float('$t0'))")
    if [ $kind = tcp ]; then peer=socat; else peer=s_client; fi
    echo "$peer $( [ $kind = tcp ] && echo '   ' ) $kind $size B: $(rate $count $bytes $t)"
  done
done
