#!/usr/bin/env bash
# Open vSwitch's user-space connection tracking (ct() in its netdev
# datapath), the reference bench_svcflow's cached-flow figures are held
# beside: frames a second over 1k, 64k and 131k established TCP flows, with
# the flows through ct() and the same frames switched without it.
#
# A private ovsdb-server and ovs-vswitchd (their sockets, database and logs
# in a temporary directory; no kernel module) run bridge br with
# datapath_type=netdev and two veth ports: frames enter from trafgen in
# namespace g, leave toward namespace s (no address: it drops them). With
# ct() the bridge's tables are
#   table 0: ip, not tracked        -> ct(zone=1, table=1)
#   table 1: tracked, new           -> ct(commit, zone=1), out
#            tracked, established   -> out
#            tracked, other         -> out
# and without it: ip -> out. Each tracked run first commits its N flows
# (a datagram of each, paced). What leaves the sink
# port a second is the rate (the median of ROUNDS runs); the difference of
# the per-frame times is what ct() costs.
# The netdev datapath polls these ports from one thread, so the figures are
# one CPU's, and on a shared machine they move with the load.
#
# Run by hand as root:
#   bash bench/service/ovs_ct_ref.sh [SECONDS] [ROUNDS]
set -u
SECS=${1:-3}
ROUNDS=${2:-3}
command -v trafgen >/dev/null || { echo "trafgen (netsniff-ng) is not installed" >&2; exit 1; }
command -v ovs-vswitchd >/dev/null || { echo "ovs-vswitchd (openvswitch-switch) is not installed" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root: namespaces, veth pairs" >&2; exit 1; }
SCHEMA=/usr/share/openvswitch/vswitch.ovsschema
[ -r $SCHEMA ] || { echo "no $SCHEMA" >&2; exit 1; }

P=oc$$
G=$P-g S=$P-s
OUT=$(mktemp -d "${TMPDIR:-/tmp}/hsw-ovsct-XXXXXX")
export OVS_RUNDIR=$OUT OVS_LOGDIR=$OUT OVS_DBDIR=$OUT
DB=unix:$OUT/db.sock
# The daemons this script started, by the pids they wrote.
stop_ovs() {
    local d pid
    for d in ovs-vswitchd ovsdb-server; do
        [ -s "$OUT/$d.pid" ] || continue
        pid=$(cat "$OUT/$d.pid")
        pkill -x "$d" -F "$OUT/$d.pid" 2>/dev/null
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    done
}
cleanup() {
    stop_ovs
    ip netns del $G 2>/dev/null
    ip netns del $S 2>/dev/null
    ip link del $P-a 2>/dev/null
    ip link del $P-b 2>/dev/null
    rm -rf "$OUT"
}
trap cleanup EXIT
nsx() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
vsctl() { ovs-vsctl --db=$DB --timeout=30 "$@"; }
ofctl() { ovs-ofctl -O OpenFlow13 "$@"; }
appctl() { ovs-appctl -t "$OUT/ovs-vswitchd.ctl" "$@"; }
ip2int() { local IFS=.; set -- $1; echo $(( ($1 << 24) | ($2 << 16) | ($3 << 8) | $4 )); }

ovsdb-tool create "$OUT/conf.db" $SCHEMA || exit 1
ovsdb-server "$OUT/conf.db" --remote=punix:"$OUT/db.sock" --pidfile="$OUT/ovsdb-server.pid" \
    --unixctl="$OUT/ovsdb-server.ctl" --log-file="$OUT/ovsdb-server.log" --detach || exit 1
vsctl --no-wait init || exit 1
ovs-vswitchd $DB --pidfile="$OUT/ovs-vswitchd.pid" --unixctl="$OUT/ovs-vswitchd.ctl" \
    --log-file="$OUT/ovs-vswitchd.log" --detach || exit 1

ip netns add $G && ip netns add $S || exit 1
ip link add $P-a type veth peer name g0 netns $G || exit 1
ip link add $P-b type veth peer name s0 netns $S || exit 1
for d in $P-a $P-b; do ip link set $d up; done
nsx $G ip link set g0 up
nsx $S ip link set s0 up
vsctl add-br br -- set bridge br datapath_type=netdev fail_mode=secure \
    -- add-port br $P-a -- set interface $P-a ofport_request=1 \
    -- add-port br $P-b -- set interface $P-b ofport_request=2 || exit 1
# The bridge's management socket is in OVS_RUNDIR once the bridge is up.
for _ in $(seq 1 100); do [ -S "$OUT/br.mgmt" ] && break; sleep 0.1; done
[ -S "$OUT/br.mgmt" ] || { echo "bridge br did not come up (see its log)" >&2; cat "$OUT/ovs-vswitchd.log" >&2; exit 1; }
sink_tx() { cat /sys/class/net/$P-b/statistics/tx_packets; }

tables_ct() {
    ofctl del-flows br
    ofctl add-flows br - <<EOF || exit 1
table=0,priority=10,ip,ct_state=-trk,actions=ct(zone=1,table=1)
table=1,priority=20,ip,ct_state=+trk+new,actions=ct(commit,zone=1),output:2
table=1,priority=10,ip,ct_state=+trk+est,actions=output:2
table=1,priority=5,ip,ct_state=+trk,actions=output:2
EOF
    appctl dpctl/flush-conntrack >/dev/null 2>&1
    appctl revalidator/purge >/dev/null 2>&1
}
tables_plain() {
    ofctl del-flows br
    ofctl add-flow br "table=0,priority=10,ip,actions=output:2" || exit 1
    appctl dpctl/flush-conntrack >/dev/null 2>&1
    appctl revalidator/purge >/dev/null 2>&1
}

# The trafgen configuration: one UDP datagram of each of the N flows in
# turn (clients 10.32.0.0 on, as bench_svcflow's frames are UDP), for the
# set-up ("setup": each flow's first datagram is committed) and the run.
config() {
    local n=$1 lo hi
    lo=$(ip2int 10.32.0.0)
    hi=$((lo + n - 1))
    echo "{ eth(da=02:00:00:00:00:02, sa=02:00:00:00:00:01), ipv4(ttl=64, sa=dinc($lo, $hi), da=10.202.0.2)," \
        "udp(sp=40000, dp=80), fill(0x00, 18) }"
}
setup() {
    local n=$1
    config "$n" > "$OUT/setup.cfg"
    # Paced below the polling thread's rate, so that every flow is
    # committed before the run.
    nsx $G trafgen -o g0 --cpus 1 -q -n "$n" -t 10us -c "$OUT/setup.cfg" >/dev/null 2>&1
}
run() {
    local n=$1 before after t0 t1
    config "$n" > "$OUT/est.cfg"
    before=$(sink_tx)
    t0=$(date +%s%N)
    nsx $G timeout -s INT "$SECS" trafgen -o g0 --cpus 1 -q -c "$OUT/est.cfg" >/dev/null 2>&1
    t1=$(date +%s%N)
    after=$(sink_tx)
    echo $(( (after - before) * 1000000000 / (t1 - t0) ))
}
# The median of ROUNDS runs over N flows, with ct() ("on") or without.
median_of() {
    local mode=$1 n=$2 r vals=()
    for r in $(seq 1 "$ROUNDS"); do
        if [ "$mode" = on ]; then tables_ct; setup "$n"; else tables_plain; fi
        vals+=("$(run "$n")")
    done
    printf "%s\n" "${vals[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
conns() { appctl dpctl/dump-conntrack zone=1 2>/dev/null | grep -c '^udp'; }

ns_of() { awk -v r="$1" 'BEGIN { printf "%.1f", (r > 0 ? 1e9 / r : 0) }'; }
cost() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a - b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

printf "%-22s %12s %12s %7s %12s %10s %12s\n" "median of $ROUNDS, a second" "ct()" "no ct()" "ratio" \
    "ns with ct" "ct() ns" "tracked"
for n in 1000 65536 131072; do
    on=$(median_of on $n)
    est=$(conns)
    off=$(median_of off $n)
    printf "%-22s %12d %12d %7s %12s %10s %12d\n" "frames, $n flows" "$on" "$off" "$(ratio "$on" "$off")" \
        "$(ns_of "$on")" "$(cost "$(ns_of "$on")" "$(ns_of "$off")")" "$est"
done
