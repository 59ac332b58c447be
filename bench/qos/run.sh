#!/usr/bin/env bash
# Policer accuracy through hswhost: an input policy on the generator's port
# polices its one class at RATE (1, 10 and 100 Mbit/s with 1,042-byte
# frames, 10,000 packets/s with 64-byte ones), exceeding traffic dropped;
# trafgen offers twice the rate from a "gen" namespace for SECONDS, tcpdump
# records what reaches the "sink" namespace and capinfos reads it. Each
# line gives what passed per second against the rate, once with the
# capture's bytes (or frames) as they are and once less the one burst the
# full bucket lets through at the start (goal: 0.95 to 1.05). The policy
# arrives as the agent downloads it (a configuration session of operations
# 230, 203, 200, 205, 231, 207 and the table switch 374), one hswhost per
# rate. Run by hand as root:
#   bash bench/qos/run.sh [SECONDS]
set -u
cd "$(dirname "$0")/../.."
BUILD=${HSW_BUILD:-build}
SECS=${1:-5}
for t in trafgen tcpdump capinfos python3; do
    command -v $t >/dev/null || { echo "$t is not installed" >&2; exit 1; }
done

[ "$(id -u)" = 0 ] || { echo "needs root: namespaces, veth pairs" >&2; exit 1; }
FAILED=0
P=hqb$$
gen=$P-gen sink=$P-sink sw=$P-sw
ROOT= HOST_PID= CAP_PID=
SRC=02:00:00:99:00:0a DST=02:00:00:99:00:0b
cleanup() {
    [ -n "$CAP_PID" ] && { kill -INT "$CAP_PID" 2>/dev/null; wait "$CAP_PID" 2>/dev/null; }
    [ -n "$HOST_PID" ] && { kill "$HOST_PID" 2>/dev/null; wait "$HOST_PID" 2>/dev/null; }
    CAP_PID= HOST_PID=
    for n in $gen $sink $sw; do ip netns del $n 2>/dev/null; done
    [ -n "$ROOT" ] && rm -rf "$ROOT"
    ROOT=
}
trap cleanup EXIT

hex() { echo "$1" | sed 's/^/0x/; s/:/, 0x/g'; }

# One UDP/IPv4 frame of SIZE bytes from SRC to DST.
frame() {
    local size=$1
    echo "{ $(hex $DST), $(hex $SRC), c16(0x0800)," \
         "0x45, 0, c16($((size - 14))), c16(0), c16(0), 64, 17, csumip(14, 33)," \
         "10, 99, 0, 1, 10, 99, 0, 2," \
         "c16(5000), c16(5000), c16($((size - 34))), c16(0), fill(0x41, $((size - 42))) }"
}

# The session: class 11 (match any) policed by node 20 at RATE in UNIT
# (3 bit/s, 4 packets/s), burst BURST bytes (or packets), exceeding
# traffic dropped; the instance on port 50's input.
policy() {
    python3 - "$@" <<'PY'
import struct, sys
rate, unit, burst = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
def node(nid, body):
    print('qk_qos_add_pnode key=1 in=%s expect=0' % (struct.pack('<II', nid, 0) + body).hex())
print('qk_qos_open key=1 u32@0=1 expect=0')
node(11, struct.pack('<B3xBBB', 0, 0, 0, 0).ljust(73, b'\0'))
node(20, struct.pack('<B3xQQQQIIB3x', 1, rate, rate, burst, burst, unit, 1, 2) + bytes(25))
group = struct.pack('<QQQII', 11, 20, 0, 0, 0) + bytes(50)
body = struct.pack('<I', 1) + group
print('qk_qos_add_policy key=1 in=%s expect=0' % (struct.pack('<I41sB', 1, b'bench', 0) + body).hex())
rec = struct.pack('<II32x', 1, 0) + struct.pack('<QIBBBI', 1, 1, 1, 0, 0, 50)
print('qk_qos_add_inst key=1 in=%s out2=16 expect=0' % rec.hex())
print('qk_qos_verify key=1 out=16 expect=0')
print('qk_qos_commit key=1 out=16 expect=0')
print('qk_qos_switch_pinst_table key=1 u32@0=0 expect=0')
PY
}

# NAME RATE UNIT SIZE OFFERED: one hswhost, the policy, SECS of trafgen at
# OFFERED (trafgen's units), the capture read.
run() {
    local name=$1 rate=$2 unit=$3 size=$4 burst gap n
    # Twice the rate.
    if [ "$unit" = 4 ]; then gap=$((500000000 / rate)); else gap=$((size * 8 * 500000000 / rate)); fi
    for n in $gen $sink $sw; do
        ip netns add $n
        ip -n $n link set lo up
        ip netns exec $n sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    done
    ip link add g0 netns $gen type veth peer name g1 netns $sw
    ip link add s0 netns $sink type veth peer name s1 netns $sw
    for l in "$sw g1" "$sw s1" "$gen g0" "$sink s0"; do ip -n ${l% *} link set ${l#* } up; done
    ip -n $gen link set g0 address $SRC
    ip -n $sink link set s0 address $DST
    ROOT=$(mktemp -d "${TMPDIR:-/tmp}/hsw-bench-XXXXXX")
    HSW_HOST_ROOT=$ROOT ip netns exec $sw "$BUILD/bin/hswhost" --switch "dvs0 size=1024" \
        --vnic "vma backend=afpacket:g1 mac=$SRC" --vnic "vmb backend=afpacket:s1 mac=$DST" >"$ROOT/out" 2>&1 &
    HOST_PID=$!
    for _ in $(seq 100); do grep -q "hswhost: up" "$ROOT/out" && break; sleep 0.1; done
    # Bursts of 100 ms of the rate, at least ten frames.
    if [ "$unit" = 4 ]; then
        burst=$((rate / 10)); [ $burst -lt 10 ] && burst=10
    else
        burst=$((rate / 80)); [ $burst -lt $((10 * size)) ] && burst=$((10 * size))
    fi
    {
        echo "qk_create_bd key=0 u16@4=100 u16@6=1 u32@36=100 out=180"
        for p in 50 51; do
            # No reverse-ARP announcements of the VMs' MACs in the capture.
            echo "qk_set_port_automac_learning_disable key=$p u32@0=1"
            echo "qk_set_port_mode key=$p u32@0=0"
            echo "qk_set_port_native_vlan key=$p u32@0=100"
            echo "qk_set_port_cbl_state key=$p u16@0=100 u8@2=1 u16@4=0"
            echo "qk_set_port_admin_state key=$p u32@0=1"
        done
        policy "$rate" "$unit" "$burst"
    } | HSW_HOST_ROOT=$ROOT "$BUILD/bin/dpcall" -f - >"$ROOT/dpcall" 2>&1 ||
        { echo "$name: the configuration failed:" >&2; cat "$ROOT/dpcall" >&2; FAILED=1; cleanup; return; }
    # The switch learns where the sink is.
    echo "{ $(hex ff:ff:ff:ff:ff:ff), $(hex $DST), 0x88, 0xb5, fill(0x42, 46) }" >"$ROOT/learn"
    ip netns exec $sink trafgen --dev s0 --conf "$ROOT/learn" --num 3 -q >/dev/null 2>&1
    frame "$size" >"$ROOT/frame"
    ip netns exec $sink tcpdump -Z root -n -i s0 -w "$ROOT/sink.pcap" "ether src $SRC" 2>"$ROOT/tcpdump" &
    CAP_PID=$!
    for _ in $(seq 50); do grep -q "listening on" "$ROOT/tcpdump" && break; sleep 0.1; done
    # Evenly spaced frames: trafgen's --rate sends them in bursts of 64,
    # which a policer charging each group of frames as one (as the data
    # path's list stage does) meets as one frame of 64.
    ip netns exec $gen timeout -s INT "$SECS" trafgen --dev g0 --conf "$ROOT/frame" --cpus 1 --gap "${gap}ns" -q \
        >/dev/null 2>&1
    sleep 0.5
    kill -INT "$CAP_PID"
    wait "$CAP_PID" 2>/dev/null
    CAP_PID=
    # Packets, bytes and the capture's span (first to last frame).
    read -r pkts bytes span < <(capinfos -M -T -r -c -d -u "$ROOT/sink.pcap" | awk -F'\t' '{print $2, $3, $4}')
    awk -v m="$name" -v r="$rate" -v u="$unit" -v p="$pkts" -v b="$bytes" -v s="$span" -v k="$burst" -v o="$gap" \
        'BEGIN{ if (s <= 0) { printf "%s gap=%sns: nothing passed\n", m, o; exit }
                got = u == 4 ? p : b * 8; less = u == 4 ? p - k : (b - k) * 8
                printf "%s gap=%sns passed=%.0f%s/s ratio=%.3f ratio_less_burst=%.3f (goal 0.95-1.05)\n",
                       m, o, got / s, u == 4 ? " pkts" : " bit", got / s / r, less / s / r }'
    cleanup
}

run "1Mbit/s" 1000000 3 1042
run "10Mbit/s" 10000000 3 1042
run "100Mbit/s" 100000000 3 1042
run "10kpps" 10000 4 64
[ "$FAILED" = 0 ] || { echo "a measurement failed (above)" >&2; exit 1; }
