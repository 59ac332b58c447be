#!/usr/bin/env bash
# Linux conntrack with nftables "ct state" rules, the reference bench_dfw's
# figures are held against: new connections a second (SYN, SYN-ACK, ACK,
# RST, each connection a new address and port) and established segments a
# second among 250,000 tracked flows, from one generator port (trafgen pins
# its sending process to CPU 0, so several generators would share one CPU).
#
# The path: trafgen in namespace g1 -> veth -> router namespace rt ->
# veth -> sink (no address: it drops what arrives). Each figure is measured
# twice on the same path: with rt's forward chain tracking (established
# accepted, a new connection only by its SYN, everything else dropped) and
# with no table in rt (conntrack is then not used in that namespace). What
# reaches the sink a second is the path's rate (the median of ROUNDS runs);
# the difference of the per-connection (per-segment) times is what
# conntrack and nftables cost. Each established run sets its 250,000 flows
# up first.
# The kernel's forwarding runs on the sending CPU, so the figures are one
# CPU's, and on a shared machine they move with the load.
#
# Run by hand as root:
#   bash bench/security/conntrack_ref.sh [SECONDS] [ROUNDS]
set -u
SECS=${1:-3}
ROUNDS=${2:-3}
command -v trafgen >/dev/null || { echo "trafgen (netsniff-ng) is not installed" >&2; exit 1; }
command -v nft >/dev/null || { echo "nft (nftables) is not installed" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root: namespaces, veth pairs, conntrack" >&2; exit 1; }

P=ct$$
RT=$P-rt SINK=$P-sink
MAX_FILE=/proc/sys/net/netfilter/nf_conntrack_max
OLD_MAX=$(cat $MAX_FILE 2>/dev/null || echo "")
OUT=$(mktemp -d "${TMPDIR:-/tmp}/hsw-ct-XXXXXX")
cleanup() {
    ip netns del $P-g1 2>/dev/null
    ip netns del $RT 2>/dev/null
    ip netns del $SINK 2>/dev/null
    [ -n "$OLD_MAX" ] && echo "$OLD_MAX" > $MAX_FILE 2>/dev/null
    rm -rf "$OUT"
}
trap cleanup EXIT
nsx() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
mac() { nsx "$1" cat "/sys/class/net/$2/address"; }
ip2int() { local IFS=.; set -- $1; echo $(( ($1 << 24) | ($2 << 16) | ($3 << 8) | $4 )); }

ip netns add $RT && ip netns add $SINK || exit 1
nsx $RT ip link set lo up
ip link add $P-rs netns $RT type veth peer name $P-s0 netns $SINK || exit 1
nsx $RT ip addr add 10.202.0.1/24 dev $P-rs
nsx $RT ip link set $P-rs up
nsx $SINK ip link set $P-s0 up
nsx $RT ip neigh replace 10.202.0.2 lladdr "$(mac $SINK $P-s0)" dev $P-rs nud permanent
k=1
g=$P-g$k
ip netns add $g || exit 1
ip link add $P-r$k netns $RT type veth peer name $P-v$k netns $g || exit 1
nsx $g ip link set $P-v$k up
nsx $RT ip addr add 10.200.$k.1/24 dev $P-r$k
nsx $RT ip link set $P-r$k up
nsx $RT ip neigh replace 10.200.$k.2 lladdr "$(mac $g $P-v$k)" dev $P-r$k nud permanent
# The generator's clients: 10.(32+4K).0.0/14, reached through its veth.
nsx $RT ip route add 10.$((32 + 4 * k)).0.0/14 via 10.200.$k.2 dev $P-r$k
nsx $RT sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0 \
    net.ipv4.conf.all.send_redirects=0 net.ipv4.conf.default.send_redirects=0
for d in $(nsx $RT ls /proc/sys/net/ipv4/conf); do
    nsx $RT sysctl -qw net.ipv4.conf.$d.rp_filter=0 net.ipv4.conf.$d.send_redirects=0 2>/dev/null
done
[ -n "$OLD_MAX" ] && echo 1048576 > $MAX_FILE

track_on() {
    nsx $RT nft 'add table inet track; add chain inet track through { type filter hook forward priority 0; policy drop; };
        add rule inet track through ct state established,related accept;
        add rule inet track through ct state new tcp flags & (syn | ack | fin | rst) == syn accept' || exit 1
    # Closed and half-open entries go quickly; segments are not window-checked
    # (the generator's sequence numbers are fixed).
    nsx $RT sysctl -qw net.netfilter.nf_conntrack_tcp_timeout_close=1 net.netfilter.nf_conntrack_tcp_be_liberal=1
}
track_off() {
    nsx $RT nft delete table inet track 2>/dev/null
    command -v conntrack >/dev/null && nsx $RT conntrack -F >/dev/null 2>&1
}
sink_rx() { nsx $RT cat /sys/class/net/$P-rs/statistics/tx_packets; }

# The trafgen configuration of generator K: new connections ("new"), the
# set-up of N established flows ("setup"), or a segment of each of the N
# flows in turn ("est").
config() {
    local k=$1 what=$2 n=${3:-0}
    local rmac cli lo hi
    rmac=$(mac $RT $P-r$k)
    lo=$(ip2int 10.$((32 + 4 * k)).0.0)
    local eth="eth(da=$rmac, sa=$(mac $P-g$k $P-v$k))"
    local back="eth(da=$rmac, sa=02:00:00:00:00:fe)"
    case $what in
    new)
        hi=$((lo + 262143))
        cli="sa=dinc($lo, $hi), da=10.202.0.2"
        local rev="sa=10.202.0.2, da=dinc($lo, $hi)"
        local sp="dinc(1024, 65000)"
        echo "{ $eth, ipv4(ttl=64, $cli), tcp(sp=$sp, dp=80, seq=1000, syn) }"
        echo "{ $back, ipv4(ttl=64, $rev), tcp(sp=80, dp=$sp, seq=5000, aseq=1001, syn, ack) }"
        echo "{ $eth, ipv4(ttl=64, $cli), tcp(sp=$sp, dp=80, seq=1001, aseq=5001, ack) }"
        echo "{ $eth, ipv4(ttl=64, $cli), tcp(sp=$sp, dp=80, seq=1001, aseq=5001, rst, ack) }"
        ;;
    setup)
        hi=$((lo + n - 1))
        echo "{ $eth, ipv4(ttl=64, sa=dinc($lo, $hi), da=10.202.0.2), tcp(sp=40000, dp=80, seq=1000, syn) }"
        echo "{ $back, ipv4(ttl=64, sa=10.202.0.2, da=dinc($lo, $hi)), tcp(sp=80, dp=40000, seq=5000, aseq=1001, syn, ack) }"
        echo "{ $eth, ipv4(ttl=64, sa=dinc($lo, $hi), da=10.202.0.2), tcp(sp=40000, dp=80, seq=1001, aseq=5001, ack) }"
        ;;
    est)
        hi=$((lo + n - 1))
        echo "{ $eth, ipv4(ttl=64, sa=dinc($lo, $hi), da=10.202.0.2), tcp(sp=40000, dp=80, seq=1001, aseq=5001, ack) }"
        ;;
    esac
}

# SECS seconds of the generator's WHAT: what reached the sink a second.
run() {
    local what=$1 n=${2:-0}
    local before after t0 t1
    config 1 "$what" "$n" > "$OUT/g1.cfg"
    before=$(sink_rx)
    t0=$(date +%s%N)
    nsx $P-g1 timeout -s INT "$SECS" trafgen -o $P-v1 --cpus 1 -q -c "$OUT/g1.cfg" >/dev/null 2>&1
    t1=$(date +%s%N)
    after=$(sink_rx)
    echo $(( (after - before) * 1000000000 / (t1 - t0) ))
}
# The median of ROUNDS runs of a mode ("on" or "off") and WHAT.
median_of() {
    local mode=$1 what=$2 n=${3:-0} r vals=()
    for r in $(seq 1 "$ROUNDS"); do
        if [ "$mode" = on ]; then track_on; else track_off; fi
        [ "$what" = est ] && [ "$mode" = on ] && setup "$n"
        vals+=("$(run "$what" "$n")")
    done
    track_off
    printf "%s\n" "${vals[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
# The N established flows set up from generator 1: each of the three
# segments sent N times.
setup() {
    local n=$1
    config 1 setup "$n" > "$OUT/setup.cfg"
    nsx $P-g1 trafgen -o $P-v1 --cpus 1 -q -n $((3 * n)) -c "$OUT/setup.cfg" >/dev/null 2>&1
}

# ns per unit from a rate; the difference of two.
ns_of() { awk -v r="$1" 'BEGIN { printf "%.1f", (r > 0 ? 1e9 / r : 0) }'; }
cost() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a - b }'; }

printf "%-34s %14s %14s %12s %14s\n" "median of $ROUNDS, a second" "tracked" "untracked" "ns tracked" "conntrack ns"
ct=$(median_of on new)
base=$(median_of off new)
# Three of a connection's four segments go on to the sink.
c_ct=$((ct / 3)) c_base=$((base / 3))
printf "%-34s %14d %14d %12s %14s\n" "new connections" $c_ct $c_base "$(ns_of $c_ct)" \
    "$(cost "$(ns_of $c_ct)" "$(ns_of $c_base)")"
FLOWS=250000
est_ct=$(median_of on est $FLOWS)
est_base=$(median_of off est $FLOWS)
printf "%-34s %14d %14d %12s %14s\n" "established segments, 250k flows" "$est_ct" "$est_base" "$(ns_of "$est_ct")" \
    "$(cost "$(ns_of "$est_ct")" "$(ns_of "$est_base")")"
