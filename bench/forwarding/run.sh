#!/usr/bin/env bash
# Frames per second from one veth to another through hswhost (both peers as
# afpacket virtual NICs on one access VLAN), beside, in the same run, a plain
# veth pair (the limit), a Linux bridge and Open vSwitch's user-space
# datapath, all measured alike: trafgen sends SIZE-byte frames from a "gen"
# namespace on one CPU, the receive counter of the "sink" namespace's veth
# counts what arrives. The three comparisons come from the machine's L2
# anchor script (ANCHOR, default ../shared/tools/anchor-l2.sh).
# Run by hand as root: bash bench/forwarding/run.sh [SECONDS] [SIZE]
set -u
cd "$(dirname "$0")/../.."
BUILD=${HSW_BUILD:-build}
SECS=${1:-5}
SIZE=${2:-64}
ANCHOR=${ANCHOR:-}
for d in .. ../..; do [ -z "$ANCHOR" ] && [ -f $d/shared/tools/anchor-l2.sh ] && ANCHOR=$d/shared/tools/anchor-l2.sh; done
command -v trafgen >/dev/null || { echo "trafgen (netsniff-ng) is not installed" >&2; exit 1; }

P=hfw$$
gen=$P-gen sink=$P-sink
ROOT= HOST_PID=
cleanup() {
    [ -n "$HOST_PID" ] && { kill "$HOST_PID" 2>/dev/null; wait "$HOST_PID" 2>/dev/null; }
    for n in $gen $sink; do ip netns del $n 2>/dev/null; done
    ip link del ${P}g1 2>/dev/null
    ip link del ${P}s1 2>/dev/null
    [ -n "$ROOT" ] && rm -rf "$ROOT"
    rm -f /tmp/$P.trafgen /tmp/$P.learn
}
trap cleanup EXIT

hswhost_rate() {
    for n in $gen $sink; do
        ip netns add $n
        ip -n $n link set lo up
        ip netns exec $n sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    done
    ip link add g0 netns $gen type veth peer name ${P}g1
    ip link add s0 netns $sink type veth peer name ${P}s1
    for i in ${P}g1 ${P}s1; do sysctl -qw net.ipv6.conf.$i.disable_ipv6=1; ip link set $i up; done
    ip -n $gen link set g0 up
    ip -n $sink link set s0 up
    local dst src
    dst=$(ip -n $sink -br link show s0 | awk '{print $3}')
    src=$(ip -n $gen -br link show g0 | awk '{print $3}')
    ROOT=$(mktemp -d "${TMPDIR:-/tmp}/hsw-bench-XXXXXX")
    HSW_HOST_ROOT=$ROOT "$BUILD/bin/hswhost" --switch "dvs0 size=1024" \
        --vnic "vma backend=afpacket:${P}g1 mac=$src" --vnic "vmb backend=afpacket:${P}s1 mac=$dst" \
        >"$ROOT/out" 2>&1 &
    HOST_PID=$!
    for _ in $(seq 100); do grep -q "hswhost: up" "$ROOT/out" && break; sleep 0.1; done
    HSW_HOST_ROOT=$ROOT "$BUILD/bin/dpcall" -f - >/dev/null <<DP
qk_create_bd key=0 u16@4=100 u16@6=1 u32@36=100 out=180
qk_set_port_mode key=50 u32@0=0
qk_set_port_native_vlan key=50 u32@0=100
qk_set_port_cbl_state key=50 u16@0=100 u8@2=1 u16@4=0
qk_set_port_admin_state key=50 u32@0=1
qk_set_port_mode key=51 u32@0=0
qk_set_port_native_vlan key=51 u32@0=100
qk_set_port_cbl_state key=51 u16@0=100 u8@2=1 u16@4=0
qk_set_port_admin_state key=51 u32@0=1
DP
    hex() { echo "$1" | sed 's/^/0x/; s/:/, 0x/g'; }
    echo "{ $(hex $dst), $(hex $src), 0x88, 0xb5, fill(0x41, $((SIZE - 14))) }" >/tmp/$P.trafgen
    # The switch learns where the sink is.
    echo "{ $(hex ff:ff:ff:ff:ff:ff), $(hex $dst), 0x88, 0xb5, fill(0x42, 46) }" >/tmp/$P.learn
    ip netns exec $sink trafgen --dev s0 --conf /tmp/$P.learn --num 3 -q >/dev/null 2>&1
    sleep 0.5
    local rx0 tx0 rx1 tx1 tg
    rx0=$(ip netns exec $sink cat /sys/class/net/s0/statistics/rx_packets)
    tx0=$(ip netns exec $gen cat /sys/class/net/g0/statistics/tx_packets)
    ip netns exec $gen timeout $((SECS + 2)) trafgen --dev g0 --conf /tmp/$P.trafgen --cpus 1 -q >/dev/null 2>&1 &
    tg=$!
    sleep "$SECS"
    rx1=$(ip netns exec $sink cat /sys/class/net/s0/statistics/rx_packets)
    tx1=$(ip netns exec $gen cat /sys/class/net/g0/statistics/tx_packets)
    kill $tg 2>/dev/null
    wait $tg 2>/dev/null
    awk -v r=$((rx1 - rx0)) -v t=$((tx1 - tx0)) -v s="$SECS" -v z="$SIZE" \
        'BEGIN{printf "hswhost size=%d sent=%.3f Mpps delivered=%.3f Mpps\n", z, t/s/1e6, r/s/1e6}'
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
for mode in none bridge ovs; do
    if [ -n "$ANCHOR" ]; then
        bash "$ANCHOR" $mode "$SECS" "$SIZE"
    fi
done
hswhost_rate
