#!/usr/bin/env bash
# Frames per second from one veth to another through hswhost (both peers as
# afpacket virtual NICs on one access VLAN), beside, in the same run, a plain
# veth pair (the limit), a Linux bridge and Open vSwitch's user-space
# datapath. Every switch is measured alike: trafgen sends SIZE-byte frames
# from a "gen" namespace (one process, which trafgen pins to CPU 0), the
# switch and its two veth ends have a namespace of their own, and the
# receive counter of the "sink" namespace's veth counts what arrives. The
# machine's L2 anchor script (ANCHOR, default ../shared/tools/anchor-l2.sh)
# gives the plain pair ("none"), the bridge and OVS for its one flow.
#
# hswhost gets FLOWS flows (default 1): with one, the anchor's frames; with
# more, UDP/IPv4 frames, flow i from its own source MAC, address and port,
# sent in turn. Its two ports have THREADS switching threads each
# (afpacket:IF/THREADS, default 1; a list such as "1 4" runs hswhost once
# for each; "4r" is 4 with receive packet steering over all CPUs (HSW_RPS, a
# CPU mask) on hswhost's two veth ends (the generator's frames then wait in
# other CPUs' backlogs with its socket's memory, and trafgen stops at its
# first EAGAIN: the line shows next to nothing sent); "4a" is 4 with
# hswhost's threads on any CPU, the generator's too). The hswhost lines also give what the
# generator's veth dropped (its peer's backlog full), and a "lost:" line on
# standard error where frames were lost on the way during the measurement
# (hswhost's receive side and switch, the data path's drops, the sink
# port's transmit, the kernel's counters on both veths), and a "threads:"
# line with the CPU share of each of hswhost's busy threads (one at 100 %
# cannot keep up; with the share of the time it waited for a CPU while it
# had work). The plain pair runs again with hswhost's frames
# ("pair/flows", with the generator's CPU time, which the anchor script's
# lines lack); with more than one flow, the bridge and OVS too
# ("bridge/flows", "ovs/flows"): the generator's own cost differs between
# the anchor's frames and UDP/IPv4 ones. "pair/ring" is the
# plain pair once more with the least a packet-socket switch does on its
# receive side (bench/ring_reader on the sink's veth, on the switches' CPUs:
# a receive ring like hswhost's reader's, each frame copied out once): the
# kernel's delivery into the ring, which the generator's CPU pays, and the
# limit of hswhost's afpacket ports. The flows go to a
# MAC behind the sink that is not its interface's own (each switch learns it
# from the sink), so that the sink's stack drops them at once, as it does
# the anchor's frames.
#
# ROUNDS rounds (default 1) run them all one after another each round; with
# more than one, the minimum, median and maximum of each follow, and the
# medians against the plain pair's. The lines of this script's own
# measurements also give the generator's CPU time (seconds a second) and
# what was delivered per second of it: on a shared machine, other programs
# take varying shares of the generator's CPU from round to round and mode
# to mode, which the second figure leaves out. HSW_PERF=DIR records the
# generator's CPU (perf -g) during each of this script's own measurements
# into DIR/MODE.ROUND.data (the sampling costs that CPU a little; the
# anchor script's modes are not recorded). The switches' own processes
# (hswhost, OVS's daemons) run on every CPU but the generator's
# (HSW_SWITCH_CPUS, a taskset CPU list, sets theirs): a switch that steals
# the generator's CPU would count as slow for it (the scheduler otherwise
# tends to run a thread the generator's receive wakes on that CPU). The
# anchor script's OVS mode runs its daemons where the scheduler puts them.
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
PERF=${HSW_PERF:-}
GEN_CPU=0
SW_CPUS=${HSW_SWITCH_CPUS:-$([ "$(nproc)" -gt 1 ] && echo "1-$(($(nproc) - 1))" || echo 0)}
for d in .. ../..; do [ -z "$ANCHOR" ] && [ -f $d/shared/tools/anchor-l2.sh ] && ANCHOR=$d/shared/tools/anchor-l2.sh; done
command -v trafgen >/dev/null || { echo "trafgen (netsniff-ng) is not installed" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root: namespaces, veth pairs" >&2; exit 1; }
[ -n "$PERF" ] && mkdir -p "$PERF"

P=hfw$$
gen=$P-gen sink=$P-sink sw=$P-sw
ROOT= HOST_PID= OVS=
# A command measure runs with "start" once the generator sends and with
# "end" when the counters are read.
MEASURE_AT=
ROUND=0
OUT=$(mktemp -d "${TMPDIR:-/tmp}/hsw-bench-out-XXXXXX")
cleanup() {
    [ -n "$HOST_PID" ] && { kill "$HOST_PID" 2>/dev/null; wait "$HOST_PID" 2>/dev/null; }
    HOST_PID=
    if [ -n "$OVS" ]; then
        for f in vswitchd ovsdb; do [ -f "$OVS/$f.pid" ] && kill "$(cat "$OVS/$f.pid")" 2>/dev/null; done
        sleep 0.3
        rm -rf "$OVS"
    fi
    OVS=
    for n in $gen $sink $sw; do ip netns del $n 2>/dev/null; done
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

# Namespaces and veths: "pair" joins gen's g0 to sink's s0; "switched" gives
# the switch's namespace g1 (g0's peer) and s1 (s0's peer).
links() {
    local n
    for n in $gen $sink $sw; do
        [ "$1" = pair ] && [ $n = $sw ] && continue
        ip netns add $n
        ip -n $n link set lo up
        ip netns exec $n sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    done
    if [ "$1" = pair ]; then
        ip link add g0 netns $gen type veth peer name s0 netns $sink
    else
        ip link add g0 netns $gen type veth peer name g1 netns $sw
        ip link add s0 netns $sink type veth peer name s1 netns $sw
        ip -n $sw link set g1 up
        ip -n $sw link set s1 up
    fi
    ip -n $gen link set g0 up
    ip -n $sink link set s0 up
    DST=$(ip -n $sink -br link show s0 | awk '{print $3}')
    SRC=$(ip -n $gen -br link show g0 | awk '{print $3}')
    traffic "$DST" "$SRC" >/tmp/$P.trafgen
}

# The switch learns where the sink is.
learn() {
    local learned=$DST
    [ "$FLOWS" -gt 1 ] && learned=$FLOW_DST
    echo "{ $(hex ff:ff:ff:ff:ff:ff), $(hex $learned), 0x88, 0xb5, fill(0x42, 46) }" >/tmp/$P.learn
    ip netns exec $sink trafgen --dev s0 --conf /tmp/$P.learn --num 3 -q >/dev/null 2>&1
}

# The CPU time (ns) trafgen's processes under PID have run so far: its
# sender's time, with the receive work the kernel does in its context.
gen_cpu_ns() {
    local p c a s=0
    for p in $(pgrep -P "$1"); do
        for c in $p $(pgrep -P $p); do
            read -r a _ <"/proc/$c/schedstat" 2>/dev/null && s=$((s + a))
        done
    done
    echo $s
}

# SECS seconds of trafgen; prints MODE's line: frames sent and delivered a
# second, and delivered per second of the generator's CPU time ("per
# generator CPU"), which other programs' share of that CPU does not change.
measure() {
    local mode=$1 extra=${2:-} rx0 tx0 dr0 rx1 tx1 dr1 t0 t1 tg cpu pf=
    sleep 0.5
    t0=$(date +%s%N)
    rx0=$(ip netns exec $sink cat /sys/class/net/s0/statistics/rx_packets)
    tx0=$(ip netns exec $gen cat /sys/class/net/g0/statistics/tx_packets)
    dr0=$(ip netns exec $gen cat /sys/class/net/g0/statistics/tx_dropped)
    ip netns exec $gen timeout $((SECS + 2)) trafgen --dev g0 --conf /tmp/$P.trafgen --cpus 1 -q >/dev/null 2>&1 &
    tg=$!
    if [ -n "$PERF" ]; then
        perf record -q -C $GEN_CPU -g -o "$PERF/${mode//\//-}.$ROUND.data" -- sleep "$SECS" >/dev/null 2>&1 &
        pf=$!
    fi
    [ -n "$MEASURE_AT" ] && "$MEASURE_AT" start
    sleep "$SECS"
    cpu=$(gen_cpu_ns $tg)
    # The counters together, the generator still sending: what was sent and
    # not yet delivered is only what is on its way.
    rx1=$(ip netns exec $sink cat /sys/class/net/s0/statistics/rx_packets)
    tx1=$(ip netns exec $gen cat /sys/class/net/g0/statistics/tx_packets)
    dr1=$(ip netns exec $gen cat /sys/class/net/g0/statistics/tx_dropped)
    t1=$(date +%s%N)
    [ -n "$MEASURE_AT" ] && "$MEASURE_AT" end
    kill $tg 2>/dev/null
    wait $tg 2>/dev/null
    [ -n "$pf" ] && wait $pf
    awk -v r=$((rx1 - rx0)) -v t=$((tx1 - tx0)) -v d=$((dr1 - dr0)) -v s=$(((t1 - t0) / 1000)) -v z="$SIZE" \
        -v f="$FLOWS" -v m="$mode" -v x="$extra" -v c="$cpu" \
        'BEGIN{s /= 1e6; printf "%s size=%d flows=%d sent=%.3f Mpps%s delivered=%.3f Mpps generator_cpu=%.2f per_generator_cpu=%.3f Mpps\n",
               m, z, f, t/s/1e6, x ? sprintf(" dropped=%.3f Mpps", d/s/1e6) : "", r/s/1e6, c/s/1e9, c ? r/(c/1e9)/1e6 : 0}'
}

pair_rate() {
    links pair
    measure pair/flows
    cleanup
}

pair_ring_rate() {
    local rr
    links pair
    ip netns exec $sink taskset -c "$SW_CPUS" "$BUILD/bench/ring_reader" s0 2>"$OUT/ring_reader" &
    rr=$!
    measure pair/ring
    kill $rr 2>/dev/null
    wait $rr 2>/dev/null
    sed 's/^/pair\/ring /' "$OUT/ring_reader" >&2
    cleanup
}

bridge_rate() {
    links switched
    ip -n $sw link add br0 type bridge
    ip -n $sw link set g1 master br0
    ip -n $sw link set s1 master br0
    ip -n $sw link set br0 up
    learn
    measure bridge/flows
    cleanup
}

ovs_rate() {
    links switched
    OVS=/tmp/$P-ovs
    mkdir -p $OVS
    ovsdb-tool create $OVS/conf.db /usr/share/openvswitch/vswitch.ovsschema >/dev/null
    ip netns exec $sw taskset -c "$SW_CPUS" ovsdb-server $OVS/conf.db --remote=punix:$OVS/db.sock --pidfile=$OVS/ovsdb.pid --detach \
        --log-file=$OVS/ovsdb.log --unixctl=$OVS/ovsdb.ctl 2>/dev/null
    ip netns exec $sw taskset -c "$SW_CPUS" ovs-vswitchd unix:$OVS/db.sock --pidfile=$OVS/vswitchd.pid --detach \
        --log-file=$OVS/vswitchd.log --unixctl=$OVS/vswitchd.ctl 2>/dev/null
    local V="ovs-vsctl --db=unix:$OVS/db.sock"
    $V --no-wait init
    $V add-br br0 -- set bridge br0 datapath_type=netdev
    $V add-port br0 g1 -- add-port br0 s1
    sleep 1
    learn
    measure ovs/flows
    cleanup
}

hswhost_rate() {
    local tag=$1 threads=${1%%[!0-9]*} cpus=$SW_CPUS
    case $tag in *a*) cpus=0-$(($(nproc) - 1)) ;; esac
    links switched
    ROOT=$(mktemp -d "${TMPDIR:-/tmp}/hsw-bench-XXXXXX")
    # There before the first look for hswhost's start line.
    : >"$ROOT/out"
    HSW_HOST_ROOT=$ROOT ip netns exec $sw taskset -c "$cpus" "$BUILD/bin/hswhost" --switch "dvs0 size=1024" \
        --vnic "vma backend=afpacket:g1/$threads mac=$SRC" --vnic "vmb backend=afpacket:s1/$threads mac=$DST" \
        >"$ROOT/out" 2>&1 &
    HOST_PID=$!
    # Under load the start of hswhost takes long: a measurement of a switch
    # not yet up would count nothing.
    for _ in $(seq 1200); do grep -q "hswhost: up" "$ROOT/out" && break; sleep 0.1; done
    if ! grep -q "hswhost: up" "$ROOT/out"; then
        echo "hswhost/t$tag did not come up within 120 s" >&2
        touch "$OUT/failed"
        cleanup
        return
    fi
    case $tag in *r*)
        local mask=${HSW_RPS:-$(printf %x $(( (1 << $(nproc)) - 1 )))}
        ip netns exec $sw sh -c "for q in /sys/class/net/g1/queues/rx-* /sys/class/net/s1/queues/rx-*; do echo $mask >\$q/rps_cpus; done" ;;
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
    # The sink's broadcasts again until the switch has taken one from its
    # port (the ports' settings may land after the first ones).
    local taken=0
    for _ in $(seq 30); do
        learn
        taken=$(HSW_HOST_ROOT=$ROOT "$BUILD/bin/hswhost" ctl -r "$ROOT" port show vmb 2>/dev/null | tr ' ' '\n' |
                sed -n 's/^rx=//p')
        [ "${taken:-0}" -gt 0 ] && break
        sleep 1
    done
    if [ "${taken:-0}" -eq 0 ]; then
        echo "hswhost/t$tag took none of the sink's frames" >&2
        cleanup
        return
    fi
    local before after times0 times1 w0 w1
    before=$(lost_counts)
    MEASURE_AT=thread_mark
    measure "hswhost/t$tag" dropped
    MEASURE_AT=
    after=$(lost_counts)
    read -r w0 times0 <"$OUT/threads.start"
    read -r w1 times1 <"$OUT/threads.end"
    # The CPU share of each of hswhost's busy threads, the busiest first, and
    # of the time it waited for a CPU while it had work (one at 100 %, or
    # kept waiting, cannot keep up).
    awk -v m="hswhost/t$tag" -v a="$times0" -v b="$times1" -v s=$(((w1 - w0) / 1000)) 'BEGIN{
        n = split(a, x, " "); for (i = 1; i + 3 <= n; i += 4) { r0[x[i]] = x[i + 2]; q0[x[i]] = x[i + 3] }
        n = split(b, y, " "); k = 0
        for (i = 1; i + 3 <= n; i += 4) if (y[i] in r0) {
            pc = (y[i + 2] - r0[y[i]]) / 1e3 / s * 100
            if (pc >= 1) { k++; name[k] = y[i + 1]; share[k] = pc; wait[k] = (y[i + 3] - q0[y[i]]) / 1e3 / s * 100 }
        }
        for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++)
            if (share[j] > share[i]) {
                t = share[i]; share[i] = share[j]; share[j] = t; t = name[i]; name[i] = name[j]; name[j] = t
                t = wait[i]; wait[i] = wait[j]; wait[j] = t
            }
        printf "%s threads:", m; for (i = 1; i <= k; i++) printf " %s=%.0f%%(waiting %.0f%%)", name[i], share[i], wait[i]; printf "\n" }' >&2
    # Where frames were lost on the way, during the measurement (on standard
    # error: not in the summary).
    awk -v m="hswhost/t$tag" -v b="$before" -v a="$after" 'BEGIN{
        n = split(b, x, " "); split(a, y, " ")
        split("in_backend in_ring no_packet in_switch dp_rx_drops dp_tx_drops tx_refused g1_rx_dropped s1_tx_dropped softnet_dropped", k, " ")
        printf "%s lost:", m; for (i = 1; i <= n; i++) printf " %s=%d", k[i], y[i] - x[i]; printf "\n" }' >&2
    cleanup
}

# The time (ns) and, on the same line, each thread of hswhost: its id,
# name, time on a CPU and time it waited for one so far (ns); into
# OUT/threads.WHEN.
thread_mark() {
    local t name run wait line
    line=$(date +%s%N)
    for t in /proc/$HOST_PID/task/*; do
        read -r name <"$t/comm" 2>/dev/null || continue
        read -r run wait _ <"$t/schedstat" 2>/dev/null || continue
        line+=" ${t##*/} ${name// /_} $run $wait"
    done
    echo "$line" >"$OUT/threads.$1"
}

# Word W (64 bits, little-endian) of the data path's statistics of port
# LTL (its receive drops are word 11, its transmit drops word 24).
dp_stat() {
    local d h v= i
    d=$(HSW_HOST_ROOT=$ROOT "$BUILD/bin/dpcall" qk_get_port_stats key=$1 out=400 2>/dev/null | sed -n 's/.* data=//p')
    h=${d:$(($2 * 16)):16}
    [ ${#h} -eq 16 ] || { echo 0; return; }
    for i in 14 12 10 8 6 4 2 0; do v+=${h:$i:2}; done
    echo $((16#$v))
}

# Frames lost so far: in hswhost's backend of the generator's port (all,
# then those of them the kernel found no room for in the receive ring, as
# the socket's statistics count them, and those no packet was left for), by
# its switch (on that port), by the data path (received on the generator's
# port, sent out of the sink's), refused by the sink port's backend; by the
# kernel on g1's receive, at s1 (the sink's backlog full), and by the
# backlogs of every CPU.
lost_counts() {
    local a b v out=
    a=$(HSW_HOST_ROOT=$ROOT "$BUILD/bin/hswhost" ctl -r "$ROOT" port show vma 2>/dev/null | tr ' ' '\n')
    b=$(HSW_HOST_ROOT=$ROOT "$BUILD/bin/hswhost" ctl -r "$ROOT" port show vmb 2>/dev/null | tr ' ' '\n')
    # One word each, 0 for one not read, so that the words keep their places.
    for v in "$(echo "$a" | sed -n 's/^backend_dropped=//p')" "$(echo "$a" | sed -n 's/^ring_dropped=//p')" \
             "$(echo "$a" | sed -n 's/^no_packet=//p')" "$(echo "$a" | sed -n 's/^rx_dropped=//p')" \
             "$(dp_stat 50 11)" "$(dp_stat 51 24)" "$(echo "$b" | sed -n 's/^tx_dropped=//p')" \
             "$(ip netns exec $sw cat /sys/class/net/g1/statistics/rx_dropped)" \
             "$(ip netns exec $sw cat /sys/class/net/s1/statistics/tx_dropped)" \
             "$(s=0; while read -r _ d _; do s=$((s + 0x$d)); done </proc/net/softnet_stat; echo $s)"; do
        out+="${v:-0} "
    done
    echo "$out"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
for r in $(seq "$ROUNDS"); do
    ROUND=$r
    for mode in none bridge ovs; do
        if [ -n "$ANCHOR" ]; then
            bash "$ANCHOR" $mode "$SECS" "$SIZE" | tee -a "$OUT/all"
        fi
    done
    pair_rate | tee -a "$OUT/all"
    [ -x "$BUILD/bench/ring_reader" ] && pair_ring_rate | tee -a "$OUT/all"
    if [ "$FLOWS" -gt 1 ]; then
        bridge_rate | tee -a "$OUT/all"
        ovs_rate | tee -a "$OUT/all"
    fi
    for n in $THREADS; do
        hswhost_rate "$n" | tee -a "$OUT/all"
    done
done
[ -f "$OUT/failed" ] && { echo "a measurement failed (above)" >&2; exit 1; }
[ "$ROUNDS" -gt 1 ] || exit 0
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
# By mode, min / median / max over the rounds of delivered Mpps, and of
# delivered per generator CPU second (the anchor script's lines have none).
awk '{ m = $1; n[m]++
       for (i = 2; i <= NF; i++) {
           if ($i ~ /^delivered=/) { v = $i; sub(/delivered=/, "", v); x[m, n[m]] = v + 0 }
           if ($i ~ /^per_generator_cpu=/) { v = $i; sub(/per_generator_cpu=/, "", v); y[m, n[m]] = v + 0; has[m] = 1 }
       } }
     function sorted(a, m, k,   i, j, t) {
         for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++)
             if (a[m, j] < a[m, i]) { t = a[m, i]; a[m, i] = a[m, j]; a[m, j] = t }
         return k % 2 ? a[m, (k + 1) / 2] : (a[m, k / 2] + a[m, k / 2 + 1]) / 2
     }
     END {
         for (m in n) {
             k = n[m]
             med[m] = sorted(x, m, k)
             printf "%-14s delivered Mpps min %.3f median %.3f max %.3f (%d rounds)\n", m, x[m, 1], med[m], x[m, k], k
             if (m in has) {
                 pmed[m] = sorted(y, m, k)
                 printf "%-14s per generator CPU second, Mpps: min %.3f median %.3f max %.3f\n", m, y[m, 1], pmed[m], y[m, k]
             }
         }
         for (m in med)
             if (m !~ /^(none|pair\/flows)$/) {
                 if (("none" in med) && med["none"] > 0)
                     printf "%s / plain veth pair (medians): %.2f\n", m, med[m] / med["none"]
                 if (("pair/flows" in med) && med["pair/flows"] > 0 && (m in has))
                     printf "%s / plain veth pair with its traffic (medians): %.2f; per generator CPU second: %.2f\n",
                            m, med[m] / med["pair/flows"], (pmed["pair/flows"] > 0 ? pmed[m] / pmed["pair/flows"] : 0)
                 if (m ~ /^hswhost/ && ("pair/ring" in med) && med["pair/ring"] > 0 && pmed["pair/ring"] > 0)
                     printf "%s / the pair with a ring reader (medians): %.2f; per generator CPU second: %.2f\n",
                            m, med[m] / med["pair/ring"], pmed[m] / pmed["pair/ring"]
             }
     }' "$OUT/all"
