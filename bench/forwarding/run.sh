#!/usr/bin/env bash
# Frames per second from one veth to another (64-byte frames, sendmmsg /
# recvmmsg from bench_pktgen): a plain veth pair (the limit), a Linux bridge,
# and hswhost with both ends as afpacket virtual NICs on one access VLAN.
# Run by hand as root: bash bench/forwarding/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${HSW_BUILD:-build}
SECS=${1:-5}
GEN=$BUILD/bench/bench_pktgen
ID=$$
A=hba$ID B=hbb$ID
MA=02:00:00:be:00:01 MB=02:00:00:be:00:02
HOST_PID=
cleanup() {
    [ -n "$HOST_PID" ] && { kill "$HOST_PID" 2>/dev/null || true; wait "$HOST_PID" 2>/dev/null || true; }
    for ns in $A $B; do ip netns del "$ns" 2>/dev/null || true; done
    ip link del hbr$ID 2>/dev/null || true
    ip link del hva$ID 2>/dev/null || true
    ip link del hvb$ID 2>/dev/null || true
}
trap cleanup EXIT
ip netns add $A
ip netns add $B

# A sender in namespace A and a receiver in namespace B over the path.
measure() {
    local name=$1
    ip netns exec $B "$GEN" recv vb "$SECS" >"/tmp/hsw-bench-$ID.rx" &
    local rx=$!
    sleep 0.3
    ip netns exec $A "$GEN" send va $MB $MA "$SECS" >/dev/null
    wait $rx
    printf "%-12s %s\n" "$name" "$(cat /tmp/hsw-bench-$ID.rx)"
}
setup_ends() {  # va in A and vb in B, their peers $1 and $2 here
    ip link add va netns $A type veth peer name "$1"
    ip link add vb netns $B type veth peer name "$2"
    ip -n $A link set va address $MA up
    ip -n $B link set vb address $MB up
    ip link set "$1" up
    ip link set "$2" up
}

# 1. Plain veth pair between the namespaces.
ip link add va netns $A type veth peer name vb netns $B
ip -n $A link set va address $MA up
ip -n $B link set vb address $MB up
measure "veth"
ip -n $A link del va

# 2. A Linux bridge.
setup_ends hva$ID hvb$ID
ip link add hbr$ID type bridge
ip link set hva$ID master hbr$ID
ip link set hvb$ID master hbr$ID
ip link set hbr$ID up
sleep 1
ip netns exec $B "$GEN" send vb $MA $MB 1 >/dev/null  # the bridge learns B
measure "bridge"
ip link del hbr$ID
ip link del hva$ID
ip link del hvb$ID

# 3. hswhost: both peers as virtual NICs on VLAN 100.
setup_ends hva$ID hvb$ID
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/hsw-bench-XXXXXX")
export HSW_HOST_ROOT=$ROOT
"$BUILD/bin/hswhost" --switch "dvs0 size=1024" --vnic "vma backend=afpacket:hva$ID mac=$MA" \
    --vnic "vmb backend=afpacket:hvb$ID mac=$MB" >"$ROOT/out" 2>&1 &
HOST_PID=$!
for _ in $(seq 100); do grep -q "hswhost: up" "$ROOT/out" && break; sleep 0.1; done
"$BUILD/bin/dpcall" -f - >/dev/null <<DP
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
ip netns exec $B "$GEN" send vb $MA $MB 1 >/dev/null  # the switch learns B
measure "hswhost"
