#!/usr/bin/env bash
# Uplink queuing shares through hswhost: a queuing policy of N CoS classes
# (N = 2, 4 and 8) on the output queue of a 100 Mbit/s uplink (a veth pair
# to a "srv" namespace; the classes' host pools are HTB classes of the
# uplink's veth), one generator namespace per class flooding the uplink at
# about 133 Mbit/s with its CoS on VLAN 100 (trafgen), tcpdump at the
# server. Per class: the share of the frames the server received in the
# middle of the run (the first and last second left out) beside its
# configured share (goal: within 5 points each). The policy arrives as the
# agent downloads it (a configuration session of operations 230, 203, 200,
# 205, 231, 207 and the table switch 374), one hswhost per N. Run by hand
# as root:
#   bash bench/qos/queuing.sh [SECONDS]
set -u
cd "$(dirname "$0")/../.."
BUILD=${HSW_BUILD:-build}
SECS=${1:-5}
for t in trafgen tcpdump tshark tc python3; do
    command -v $t >/dev/null || { echo "$t is not installed" >&2; exit 1; }
done

[ "$(id -u)" = 0 ] || { echo "needs root: namespaces, veth pairs" >&2; exit 1; }
FAILED=0
P=hqq$$
SRV_MAC=02:00:00:9a:00:64 UPLINK_MAC=00:1b:21:aa:bb:9a
ROOT= HOST_PID= CAP_PID= NSES=
cleanup() {
    [ -n "$CAP_PID" ] && { kill -INT "$CAP_PID" 2>/dev/null; wait "$CAP_PID" 2>/dev/null; }
    [ -n "$HOST_PID" ] && { kill "$HOST_PID" 2>/dev/null; wait "$HOST_PID" 2>/dev/null; }
    CAP_PID= HOST_PID=
    for n in $NSES; do ip netns del $n 2>/dev/null; done
    NSES=
    [ -n "$ROOT" ] && rm -rf "$ROOT"
    ROOT=
}
trap cleanup EXIT

hex() { echo "$1" | sed 's/^/0x/; s/:/, 0x/g'; }
mac_of() { printf '02:00:00:9a:00:%02x' "$1"; }

# The session: classes 30.. (CoS 1, 2, ... 7, then 0) at the shares given,
# queue length 512, policy 3 on the uplink's output queue.
policy() {
    python3 - "$@" <<'PY'
import struct, sys
shares = [int(x) for x in sys.argv[1:]]
def cos_queue(cos):
    bits = bytearray(4)
    bits[cos // 8] |= 0x80 >> (cos % 8)
    f = struct.pack('<IBBI', 0, 0, 10, 4) + bytes(bits) + bytes(12)
    return (struct.pack('<B3xBBB', 0, 1, 0, 1) + f).ljust(73, b'\0')
def bw(pct):
    return struct.pack('<IBIQQ', 5, 0, 0, pct, 0)
def qlen(n):
    return struct.pack('<IIIQ', 6, 0, 0, n).ljust(25, b'\0')
def group(class_id, sets):
    return struct.pack('<QQQII', class_id, 0xffffffff, 0, len(sets), 0) + b''.join(sets)
print('qk_qos_open key=1 u32@0=1 expect=0')
for i in range(len(shares)):
    print('qk_qos_add_pnode key=1 in=%s expect=0' % (struct.pack('<II', 30 + i, 0) + cos_queue((i + 1) % 8)).hex())
body = struct.pack('<I', len(shares)) + b''.join(group(30 + i, [bw(s), qlen(512)]) for i, s in enumerate(shares))
print('qk_qos_add_policy key=1 in=%s expect=0' % (struct.pack('<I41sB', 3, b'queues', 1) + body).hex())
rec = struct.pack('<II32x', 3, 0) + struct.pack('<QIBBBI', 3, 3, 5, 0, 0, 18)
print('qk_qos_add_inst key=1 in=%s out2=16 expect=0' % rec.hex())
print('qk_qos_verify key=1 out=16 expect=0')
print('qk_qos_commit key=1 out=16 expect=0')
print('qk_qos_switch_pinst_table key=1 u32@0=0 expect=0')
PY
}

trunk() {
    echo "qk_set_port_mode key=$1 u32@0=1"
    echo "qk_set_port_native_vlan key=$1 u32@0=1"
    echo "qk_add_trunk_vlan key=$1 u32@0=100"
    echo "qk_set_port_cbl_state key=$1 u16@0=100 u8@2=1 u16@4=0"
    echo "qk_set_port_admin_state key=$1 u32@0=1"
}

# SHARE...: one hswhost, the policy, SECS of floods, the capture read.
run() {
    local n=$# i sw=$P-sw srv=$P-srv args bd
    NSES="$sw $srv"
    for i in $(seq $n); do NSES="$NSES $P-g$i"; done
    for s in $NSES; do
        ip netns add $s
        ip -n $s link set lo up
        ip netns exec $s sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    done
    ip link add u0 netns $srv type veth peer name u1 netns $sw
    ip -n $srv link set u0 address $SRV_MAC up
    ip -n $sw link set u1 up
    args=(--switch "dvs0 size=1024" --uplink "vmnic0 backend=afpacket:u1 mac=$UPLINK_MAC speed=100")
    for i in $(seq $n); do
        ip link add g0 netns $P-g$i type veth peer name g$i netns $sw
        ip -n $P-g$i link set g0 address "$(mac_of $i)" up
        ip -n $sw link set g$i up
        args+=(--vnic "vm$i backend=afpacket:g$i mac=$(mac_of $i)")
    done
    ROOT=$(mktemp -d "${TMPDIR:-/tmp}/hsw-bench-XXXXXX")
    HSW_HOST_ROOT=$ROOT ip netns exec $sw "$BUILD/bin/hswhost" "${args[@]}" >"$ROOT/out" 2>&1 &
    HOST_PID=$!
    for _ in $(seq 100); do grep -q "hswhost: up" "$ROOT/out" && break; sleep 0.1; done
    # The domain's id: the first word of the created record.
    bd=$(HSW_HOST_ROOT=$ROOT "$BUILD/bin/dpcall" qk_create_bd key=0 u16@4=100 u16@6=1 u32@36=100 out=180 2>&1 |
         python3 -c 'import sys, re
m = re.search(r"data=([0-9a-f]{8})", sys.stdin.read())
print(int.from_bytes(bytes.fromhex(m.group(1)), "little") if m else 0)')
    {
        for i in $(seq $n); do
            echo "qk_set_port_automac_learning_disable key=$((49 + i)) u32@0=1"
            trunk $((49 + i))
            echo "qk_add_bd_port key=$bd u32@0=$((49 + i))"
        done
        trunk 18
        echo "qk_add_bd_port key=$bd u32@0=18"
        policy "$@"
    } | HSW_HOST_ROOT=$ROOT "$BUILD/bin/dpcall" -f - >"$ROOT/dpcall" 2>&1 ||
        { echo "$n classes: the configuration failed (bd $bd):" >&2; cat "$ROOT/dpcall" >&2; FAILED=1; cleanup; return; }
    # The server's MAC learnt on the uplink.
    echo "{ $(hex ff:ff:ff:ff:ff:ff), $(hex $SRV_MAC), 0x81, 0x00, 0x00, 0x64, 0x88, 0xb5, fill(0x71, 46) }" \
        >"$ROOT/learn"
    ip netns exec $srv trafgen -q -n 3 -i "$ROOT/learn" -o u0 >/dev/null 2>&1
    ip netns exec $srv tcpdump -Z root -n -i u0 -w "$ROOT/srv.pcap" vlan 2>"$ROOT/tcpdump" &
    CAP_PID=$!
    for _ in $(seq 50); do grep -q "listening on" "$ROOT/tcpdump" && break; sleep 0.1; done
    for i in $(seq $n); do
        echo "{ $(hex $SRV_MAC), $(hex "$(mac_of $i)"), 0x81, 0x00, $(printf '0x%02x' $(((i % 8) << 5))), 0x64," \
             "0x88, 0xb5, fill(0x71, 982) }" >"$ROOT/cos$i"
        # Generator i sends CoS i mod 8.
        ip netns exec $P-g$i timeout "$SECS" trafgen -q -t 60us -i "$ROOT/cos$i" -o g0 >/dev/null 2>&1 &
    done
    wait $(jobs -p | grep -v "^$CAP_PID$" | grep -v "^$HOST_PID$") 2>/dev/null
    sleep 0.5
    kill -INT "$CAP_PID"
    wait "$CAP_PID" 2>/dev/null
    CAP_PID=
    tshark -r "$ROOT/srv.pcap" -T fields -e frame.time_relative -e eth.src 2>/dev/null |
        python3 -c 'import sys
shares = [int(x) for x in sys.argv[1:]]
rows = [l.split() for l in sys.stdin if len(l.split()) == 2]
if not rows:
    print("%d classes: nothing reached the server" % len(shares)); sys.exit()
t0, t1 = float(rows[0][0]) + 1, float(rows[-1][0]) - 1
count = {}
for t, src in rows:
    if t0 <= float(t) <= t1:
        count[src] = count.get(src, 0) + 1
total = sum(count.values()) or 1
worst = 0.0
out = []
for i, s in enumerate(shares):
    got = 100.0 * count.get("02:00:00:9a:00:%02x" % (i + 1), 0) / total
    worst = max(worst, abs(got - s))
    out.append("%d:%.1f/%d" % (i + 1, got, s))
print("%d classes, %d frames: class measured/configured %% %s; worst %.1f points (goal within 5)"
      % (len(shares), total, " ".join(out), worst))' "$@"
    cleanup
}

run 60 40
run 40 30 20 10
run 25 20 15 10 10 10 5 5
[ "$FAILED" = 0 ] || { echo "a measurement failed (above)" >&2; exit 1; }
