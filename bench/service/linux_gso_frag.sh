#!/usr/bin/env bash
# Linux's own segmentation and IP fragmentation on a veth pair, the
# reference bench_svcflow's BM_Completion figures (a 64 KB TCP send cut into
# segments, a frame split in two fragments) are held against.
#
# Two namespaces joined by a veth pair of MTU 1500. iperf3 sends:
#   - TCP in 64 KB writes with the sender's TSO off and GSO on: the kernel
#     cuts each super-packet into segments in software (GSO) before the
#     veth; segments/s = bytes/s / 1448 (the MSS);
#   - the same with TSO on: the veth carries the 64 KB packets whole (no
#     segmentation anywhere), for the path's own cost;
#   - UDP datagrams of 2,900 bytes, unlimited rate: each leaves as two IPv4
#     fragments; fragments/s = 2 x the datagrams the receiver got.
# Each figure is the median of ROUNDS runs of SECONDS each. The kernel's
# whole send and receive path is in these figures, one CPU each side; on a
# shared machine they move with the load.
#
# Run by hand as root:
#   bash bench/service/linux_gso_frag.sh [SECONDS] [ROUNDS]
set -u
SECS=${1:-3}
ROUNDS=${2:-3}
command -v iperf3 >/dev/null || { echo "iperf3 is not installed" >&2; exit 1; }
command -v ethtool >/dev/null || { echo "ethtool is not installed" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root: namespaces and a veth pair" >&2; exit 1; }

P=gso$$
S=$P-s R=$P-r
SRV=""
cleanup() {
    [ -n "$SRV" ] && kill "$SRV" 2>/dev/null && wait "$SRV" 2>/dev/null
    ip netns del $S 2>/dev/null
    ip netns del $R 2>/dev/null
}
trap cleanup EXIT
nsx() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

ip netns add $S && ip netns add $R || exit 1
ip link add $P-a netns $S type veth peer name $P-b netns $R || exit 1
nsx $S ip addr add 10.203.0.1/24 dev $P-a
nsx $R ip addr add 10.203.0.2/24 dev $P-b
for ns in $S $R; do nsx $ns ip link set lo up; done
nsx $S ip link set $P-a mtu 1500 up
nsx $R ip link set $P-b mtu 1500 up
nsx $R iperf3 -s -B 10.203.0.2 -p 5299 >/dev/null 2>&1 &
SRV=$!
for _ in $(seq 100); do
    nsx $R ss -Hltn 'sport = :5299' | grep -q 5299 && break
    sleep 0.1
done

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# One TCP run: bytes/s the receiver got.
tcp_run() {
    nsx $S iperf3 -c 10.203.0.2 -p 5299 -t "$SECS" -l 65536 -J 2>/dev/null |
        python3 -c 'import json,sys; print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 8)'
}
# One UDP run: datagrams/s the receiver got.
udp_run() {
    nsx $S iperf3 -c 10.203.0.2 -p 5299 -u -b 0 -l 2900 -t "$SECS" -J 2>/dev/null |
        python3 -c 'import json,sys; e=json.load(sys.stdin)["end"]["sum"]
print((e["packets"] - e["lost_packets"]) / e["seconds"])'
}

nsx $S ethtool -K $P-a tso off gso on >/dev/null
gso=$(for _ in $(seq "$ROUNDS"); do tcp_run; done | median)
nsx $S ethtool -K $P-a tso on gso on >/dev/null
tso=$(for _ in $(seq "$ROUNDS"); do tcp_run; done | median)
udp=$(for _ in $(seq "$ROUNDS"); do udp_run; done | median)

awk -v g="$gso" -v t="$tso" -v u="$udp" 'BEGIN {
    printf "TCP 64 KB writes, GSO cuts them: %.2f GB/s, %.2f M segments/s\n", g / 1e9, g / 1448 / 1e6
    printf "TCP 64 KB writes, carried whole:  %.2f GB/s\n", t / 1e9
    printf "UDP 2,900-byte datagrams:         %.3f M datagrams/s, %.3f M fragments/s\n", u / 1e6, 2 * u / 1e6
}'
