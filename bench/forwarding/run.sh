#!/usr/bin/env bash
# Frames per second from one veth to another through hswhost (both peers as
# afpacket virtual NICs on one access VLAN), beside, in the same run, a plain
# veth pair (the limit), a Linux bridge and Open vSwitch's user-space
# datapath, all measured alike: trafgen sends SIZE-byte frames from a "gen"
# namespace on one CPU, the receive counter of the "sink" namespace's veth
# counts what arrives. The three comparisons come from the machine's L2
# anchor script (ANCHOR, default ../shared/tools/anchor-l2.sh), which sends
# one flow.
#
# hswhost gets FLOWS flows (default 1): UDP/IPv4 frames, flow i from its own
# source MAC, address and port, sent in turn; its two ports have THREADS
# switching threads each (afpacket:IF/THREADS, default 1; a list such as
# "1 4" runs hswhost once for each; "4r" is 4 with receive packet steering
# over all CPUs (HSW_RPS, a CPU mask) on hswhost's two veth ends). The
# hswhost lines also give what the generator's veth dropped (its peer's
# backlog full). ROUNDS rounds (default 1) run them all
# one after another each round; with more than one, the minimum, median and
# maximum of each follow, and hswhost's medians against the plain pair's.
# The flows go to a MAC behind the sink that is not its interface's own (the
# switch learns it from the sink), so that the sink's stack drops them at
# once, as it does the anchor's frames. With more than one flow, "pair/flows"
# is the plain veth pair again with hswhost's traffic (the generator's own
# cost differs between the anchor's frames and UDP/IPv4 ones).
# Run by hand as root:
#   bash bench/forwarding/run.sh [SECONDS] [SIZE] [FLOWS] [THREADS] [ROUNDS]
set -u
cd "$(dirname "$0")/../.."
BUILD=${HSW_BUILD:-build}
SECS=${1:-5}
SIZE=${2:-64}
FLOWS=${3:-1}
THREADS=${4:-1}
ROUNDS=${5:-1}
ANCHOR=${ANCHOR:-}
for d in .. ../..; do [ -z "$ANCHOR" ] && [ -f $d/shared/tools/anchor-l2.sh ] && ANCHOR=$d/shared/tools/anchor-l2.sh; done
command -v trafgen >/dev/null || { echo "trafgen (netsniff-ng) is not installed" >&2; exit 1; }

P=hfw$$
gen=$P-gen sink=$P-sink
ROOT= HOST_PID=
OUT=$(mktemp -d "${TMPDIR:-/tmp}/hsw-bench-out-XXXXXX")
cleanup() {
    [ -n "$HOST_PID" ] && { kill "$HOST_PID" 2>/dev/null; wait "$HOST_PID" 2>/dev/null; }
    HOST_PID=
    for n in $gen $sink; do ip netns del $n 2>/dev/null; done
    ip link del ${P}g1 2>/dev/null
    ip link del ${P}s1 2>/dev/null
    [ -n "$ROOT" ] && rm -rf "$ROOT"
    ROOT=
    rm -f /tmp/$P.trafgen /tmp/$P.learn
}
trap 'cleanup; rm -rf "$OUT"' EXIT

hex() { echo "$1" | sed 's/^/0x/; s/:/, 0x/g'; }

# The address behind the sink that many flows go to.
FLOW_DST=02:00:00:49:00:01

# The trafgen packets: one flow of 0x88b5 frames, or FLOWS UDP flows.
traffic() {
    local dst=$1 src=$2 i hi lo
    [ "$FLOWS" -gt 1 ] && dst=$FLOW_DST
    if [ "$FLOWS" -le 1 ]; then
        echo "{ $(hex $dst), $(hex $src), 0x88, 0xb5, fill(0x41, $((SIZE - 14))) }"
        return
    fi
    for i in $(seq 0 $((FLOWS - 1))); do
        hi=$((i >> 8)) lo=$((i & 255))
        echo "{ $(hex $dst), 0x02, 0x00, 0x00, 0x48, $hi, $lo, c16(0x0800)," \
             "0x45, 0, c16($((SIZE - 14))), c16(0), c16(0), 64, 17, csumip(14, 33)," \
             "10, 48, $hi, $((lo + 1)), 10, 49, 0, 1," \
             "c16($((10000 + i))), c16(9), c16($((SIZE - 34))), c16(0), fill(0x41, $((SIZE - 42))) }"
    done
}

# A plain veth pair with hswhost's traffic.
pair_rate() {
    for n in $gen $sink; do
        ip netns add $n
        ip netns exec $n sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    done
    ip link add g0 netns $gen type veth peer name s0 netns $sink
    ip -n $gen link set g0 up
    ip -n $sink link set s0 up
    local dst src rx0 tx0 rx1 tx1 tg
    dst=$(ip -n $sink -br link show s0 | awk '{print $3}')
    src=$(ip -n $gen -br link show g0 | awk '{print $3}')
    traffic "$dst" "$src" >/tmp/$P.trafgen
    sleep 0.5
    rx0=$(ip netns exec $sink cat /sys/class/net/s0/statistics/rx_packets)
    tx0=$(ip netns exec $gen cat /sys/class/net/g0/statistics/tx_packets)
    ip netns exec $gen timeout $((SECS + 2)) trafgen --dev g0 --conf /tmp/$P.trafgen --cpus 1 -q >/dev/null 2>&1 &
    tg=$!
    sleep "$SECS"
    rx1=$(ip netns exec $sink cat /sys/class/net/s0/statistics/rx_packets)
    tx1=$(ip netns exec $gen cat /sys/class/net/g0/statistics/tx_packets)
    kill $tg 2>/dev/null
    wait $tg 2>/dev/null
    awk -v r=$((rx1 - rx0)) -v t=$((tx1 - tx0)) -v s="$SECS" -v z="$SIZE" -v f="$FLOWS" \
        'BEGIN{printf "pair/flows size=%d flows=%d sent=%.3f Mpps delivered=%.3f Mpps\n", z, f, t/s/1e6, r/s/1e6}'
    cleanup
}

hswhost_rate() {
    local tag=$1 threads=${1%%[!0-9]*}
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
        --vnic "vma backend=afpacket:${P}g1/$threads mac=$src" --vnic "vmb backend=afpacket:${P}s1/$threads mac=$dst" \
        >"$ROOT/out" 2>&1 &
    HOST_PID=$!
    for _ in $(seq 100); do grep -q "hswhost: up" "$ROOT/out" && break; sleep 0.1; done
    case $tag in *r*)
        for i in ${P}g1 ${P}s1; do for q in /sys/class/net/$i/queues/rx-*; do echo "${HSW_RPS:-$(printf %x $(( (1 << $(nproc)) - 1 )))}" >$q/rps_cpus; done; done ;;
    esac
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
    traffic "$dst" "$src" >/tmp/$P.trafgen
    # The switch learns where the sink is.
    local learned=$dst
    [ "$FLOWS" -gt 1 ] && learned=$FLOW_DST
    echo "{ $(hex ff:ff:ff:ff:ff:ff), $(hex $learned), 0x88, 0xb5, fill(0x42, 46) }" >/tmp/$P.learn
    ip netns exec $sink trafgen --dev s0 --conf /tmp/$P.learn --num 3 -q >/dev/null 2>&1
    sleep 0.5
    local rx0 tx0 rx1 tx1 dr0 dr1 tg
    rx0=$(ip netns exec $sink cat /sys/class/net/s0/statistics/rx_packets)
    tx0=$(ip netns exec $gen cat /sys/class/net/g0/statistics/tx_packets)
    dr0=$(ip netns exec $gen cat /sys/class/net/g0/statistics/tx_dropped)
    ip netns exec $gen timeout $((SECS + 2)) trafgen --dev g0 --conf /tmp/$P.trafgen --cpus 1 -q >/dev/null 2>&1 &
    tg=$!
    sleep "$SECS"
    rx1=$(ip netns exec $sink cat /sys/class/net/s0/statistics/rx_packets)
    tx1=$(ip netns exec $gen cat /sys/class/net/g0/statistics/tx_packets)
    dr1=$(ip netns exec $gen cat /sys/class/net/g0/statistics/tx_dropped)
    kill $tg 2>/dev/null
    wait $tg 2>/dev/null
    awk -v r=$((rx1 - rx0)) -v t=$((tx1 - tx0)) -v d=$((dr1 - dr0)) -v s="$SECS" -v z="$SIZE" -v f="$FLOWS" -v n="$tag" \
        'BEGIN{printf "hswhost/t%s size=%d flows=%d sent=%.3f Mpps dropped=%.3f Mpps delivered=%.3f Mpps\n", n, z, f, t/s/1e6, d/s/1e6, r/s/1e6}'
    cleanup
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
for r in $(seq "$ROUNDS"); do
    for mode in none bridge ovs; do
        if [ -n "$ANCHOR" ]; then
            bash "$ANCHOR" $mode "$SECS" "$SIZE" | tee -a "$OUT/all"
        fi
    done
    [ "$FLOWS" -gt 1 ] && pair_rate | tee -a "$OUT/all"
    for n in $THREADS; do
        hswhost_rate "$n" | tee -a "$OUT/all"
    done
done
[ "$ROUNDS" -gt 1 ] || exit 0
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
# Delivered Mpps by mode: min / median / max over the rounds.
awk '{ v = $(NF-1); sub(/delivered=/, "", v); m = $1; n[m]++; x[m, n[m]] = v + 0 }
     END {
         for (m in n) {
             k = n[m]
             for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++)
                 if (x[m, j] < x[m, i]) { t = x[m, i]; x[m, i] = x[m, j]; x[m, j] = t }
             med[m] = k % 2 ? x[m, (k + 1) / 2] : (x[m, k / 2] + x[m, k / 2 + 1]) / 2
             printf "%-8s delivered Mpps min %.3f median %.3f max %.3f (%d rounds)\n", m, x[m, 1], med[m], x[m, k], k
         }
         for (m in med)
             if (m ~ /^hswhost/) {
                 if (("none" in med) && med["none"] > 0)
                     printf "%s / plain veth pair (medians): %.2f\n", m, med[m] / med["none"]
                 if (("pair/flows" in med) && med["pair/flows"] > 0)
                     printf "%s / plain veth pair with its traffic (medians): %.2f\n", m, med[m] / med["pair/flows"]
             }
     }' "$OUT/all"
