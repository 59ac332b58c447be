#!/usr/bin/env bash
# The demo: builds what it runs, then starts hswhost with two "VMs" (network
# namespaces behind taps) and an uplink on a veth pair whose other end sits
# in a "fabric" namespace, configures ports, VLANs and bridge domains through
# the data path's call interface (dpcall), lets the VMs ping each other both
# ways, prints the learned MAC table and the per-stage counters, and cleans
# up. Needs root.
#
# With arguments it only starts hswhost in the foreground with them (under
# a fresh host root; Ctrl-C stops it), for example:
#     bash scripts/demo.sh --switch dvs0 --uplink "vmnic0 backend=mem"
#
# The host root (a new /tmp/hsw-demo-XXXXXX) is removed at exit;
# HSW_DEMO_KEEP=1 keeps it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${HSW_BUILD:-build}
if [ $# -eq 0 ] && [ "$(id -u)" != 0 ]; then
    echo "demo: needs root (network namespaces, taps, a veth pair)" >&2
    exit 1
fi

# Only what the demo runs: hswhost, dpcall and the four modules. The whole
# output goes to the log; the build's progress lines (one at every tenth of
# its steps) to the terminal as well.
echo "demo: building hswhost, dpcall and the modules into $BUILD/ (a first build takes a minute or so)"
mkdir -p "$BUILD"
start=$SECONDS
if ! HSW_TARGETS="hswhost dpcall ctldev trq qssnet stun" HSW_QUIET_BUILD=1 bash scripts/build 2>&1 |
        tee "$BUILD/demo-build.log" | { grep --line-buffered -E '% of [0-9]+ steps in ' || true; } |
        sed -u 's/^/demo:   /'; then
    tail -n 40 "$BUILD/demo-build.log" >&2
    echo "demo: the build failed (the whole output: $BUILD/demo-build.log)" >&2
    exit 1
fi
echo "demo: built in $((SECONDS - start)) s"

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/hsw-demo-XXXXXX")
export HSW_HOST_ROOT=$ROOT
HOST_PID=
remove_root() {
    if [ "${HSW_DEMO_KEEP:-}" = 1 ]; then
        echo "demo: the host root stays: $ROOT"
    else
        rm -rf -- "$ROOT"
    fi
}
echo "demo: host root $ROOT (removed at exit; HSW_DEMO_KEEP=1 keeps it)"
echo "demo: host log  $ROOT/var/log/vmkernel.log"
if [ $# -gt 0 ]; then
    trap remove_root EXIT
    echo "demo: devices   $ROOT/vmfs/devices/char/vmkdriver/"
    echo "demo: calls     HSW_HOST_ROOT=$ROOT $BUILD/bin/dpcall -f SCRIPT   (one operation a line)"
    echo "demo: commands  export HSW_HOST_ROOT=$ROOT; $BUILD/bin/hswhost ctl help"
    "$BUILD/bin/hswhost" --verbose "$@" &
    HOST_PID=$!
    # Ctrl-C reaches hswhost from the terminal; a TERM or HUP to this script
    # is passed on. Either way the script waits for the host to stop.
    trap 'kill -TERM "$HOST_PID" 2>/dev/null || true' TERM HUP
    trap ':' INT
    while kill -0 "$HOST_PID" 2>/dev/null; do
        wait "$HOST_PID" || true
    done
    rc=0
    wait "$HOST_PID" || rc=$?
    exit "$rc"
fi

ID=$$
VM1=hswd1-$ID VM2=hswd2-$ID FAB=hswdf-$ID
UP=hdu$ID UPPEER=hdp$ID TAP1=hdt1$ID TAP2=hdt2$ID
MAC1=02:00:00:de:00:01 MAC2=02:00:00:de:00:02
cleanup() {
    if [ -n "$HOST_PID" ]; then
        echo "demo: stopping hswhost"
        kill "$HOST_PID" 2>/dev/null || true
        wait "$HOST_PID" 2>/dev/null || true
    fi
    for ns in "$VM1" "$VM2" "$FAB"; do ip netns del "$ns" 2>/dev/null || true; done
    ip link del "$UP" 2>/dev/null || true
    remove_root
}
trap cleanup EXIT

for ns in "$VM1" "$VM2" "$FAB"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
done
ip link add "$UP" type veth peer name "$UPPEER"
ip link set "$UPPEER" netns "$FAB"
ip -n "$FAB" link set "$UPPEER" up

"$BUILD/bin/hswhost" --switch "dvs0 size=1024" \
    --uplink "vmnic0 backend=afpacket:$UP mac=00:1b:21:de:00:0f" \
    --vnic "vm1 backend=tap:$TAP1@$VM1 mac=$MAC1" \
    --vnic "vm2 backend=tap:$TAP2@$VM2 mac=$MAC2" >"$ROOT/hswhost.out" 2>&1 &
HOST_PID=$!
for _ in $(seq 100); do
    grep -q "hswhost: up" "$ROOT/hswhost.out" 2>/dev/null && break
    kill -0 "$HOST_PID" 2>/dev/null || { cat "$ROOT/hswhost.out"; exit 1; }
    sleep 0.1
done
echo "demo: hswhost is up (pid $HOST_PID); vm1 is LTL 50, vm2 LTL 51, the uplink LTL 18"

# VLAN 100 with its bridge domain; both VMs access ports on it; the uplink a
# trunk with native VLAN 1 and VLAN 100.
cat >"$ROOT/config.dp" <<DP
qk_create_bd key=0 u16@4=100 u16@6=1 u32@36=100 out=180
qk_set_port_mode key=50 u32@0=0
qk_set_port_native_vlan key=50 u32@0=100
qk_set_port_cbl_state key=50 u16@0=100 u8@2=1 u16@4=0
qk_set_port_admin_state key=50 u32@0=1
qk_set_port_mode key=51 u32@0=0
qk_set_port_native_vlan key=51 u32@0=100
qk_set_port_cbl_state key=51 u16@0=100 u8@2=1 u16@4=0
qk_set_port_admin_state key=51 u32@0=1
qk_set_port_mode key=18 u32@0=1
qk_set_port_native_vlan key=18 u32@0=1
qk_add_trunk_vlan key=18 u32@0=100
qk_set_port_cbl_state key=18 u16@0=1 u8@2=1 u16@4=0
qk_set_port_cbl_state key=18 u16@0=100 u8@2=1 u16@4=0
qk_set_port_admin_state key=18 u32@0=1
DP
echo "demo: configuring through the call interface ($ROOT/config.dp)"
"$BUILD/bin/dpcall" -f "$ROOT/config.dp" | sed 's/^/  /'
# Both VMs join the domain's flood list, as the agent adds them on attach.
BD=$("$BUILD/bin/dpcall" qk_vlan_lookup_hwbd u16@4=100 u16@6=1 out=180 |
    python3 -c 'import sys; d=sys.stdin.read().split("data=")[1][:8]; print(int.from_bytes(bytes.fromhex(d), "little"))')
printf 'qk_add_bd_port key=%s u32@0=50\nqk_add_bd_port key=%s u32@0=51\n' "$BD" "$BD" >"$ROOT/members.dp"
"$BUILD/bin/dpcall" -f "$ROOT/members.dp" | sed 's/^/  /'

ip -n "$VM1" link set "$TAP1" address $MAC1
ip -n "$VM2" link set "$TAP2" address $MAC2
ip -n "$VM1" link set "$TAP1" up
ip -n "$VM2" link set "$TAP2" up
ip -n "$VM1" addr add 10.77.0.1/24 dev "$TAP1"
ip -n "$VM2" addr add 10.77.0.2/24 dev "$TAP2"
# The VMs find each other by ARP: the requests are flooded in VLAN 100.

echo "demo: vm1 -> vm2"
ip netns exec "$VM1" ping -c3 -i0.3 10.77.0.2
echo "demo: vm2 -> vm1"
ip netns exec "$VM2" ping -c3 -i0.3 10.77.0.1

echo "demo: the MAC table and the per-stage counters"
python3 - "$BUILD/bin/dpcall" "$MAC1" "$MAC2" <<'PY'
import struct, subprocess, sys
dpcall, macs = sys.argv[1], sys.argv[2:]
def call(*args):
    out = subprocess.run([dpcall, *args], capture_output=True, text=True).stdout
    status = int(out.split("status=")[1].split()[0]) if "status=" in out else -1
    data = bytes.fromhex(out.split("data=")[1].split()[0]) if "data=" in out else b""
    return status, data
st, rec = call("qk_vlan_lookup_hwbd", "u16@4=100", "u16@6=1", "out=180")
bd = struct.unpack_from("<I", rec)[0]
print("  bridge domain of VLAN 100: %d" % bd)
for mac in macs:
    st, fte = call("qk_lookup_bd_ft_entry", "key=%d" % bd, "mac@0=" + mac, "out2=44")
    print("  %s  %s" % (mac, "LTL %d" % struct.unpack_from("<I", fte)[0] if st == 0 else "not learned"))
print("  %-5s %-17s %10s %10s" % ("stage", "name", "calls", "drops"))
for stage in (3, 6, 12, 23, 26, 40):
    st, r = call("qk_get_sched_stage", "key=%d" % stage, "out=104")
    calls, held, drops = struct.unpack_from("<QQQ", r, 8)
    name = r[72:104].split(b"\0")[0].decode() if len(r) >= 80 else ""
    print("  %-5d %-17s %10d %10d" % (stage, name, calls, drops))
PY
echo "demo: done"
