#!/bin/bash
# The Linux bridge beside the GET_MAC walk: a bridge in its own namespace with
# N static entries on one port, to time `bridge -j fdb show` against (root).
#
#   bench/l2agent/bridge_fdb.sh up NS [N]     # N defaults to 32000
#   ip netns exec NS bridge -j fdb show br br0 >/dev/null   # the timed read
#   bench/l2agent/bridge_fdb.sh down NS
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "needs root: a namespace, a bridge" >&2; exit 1; }
cmd=${1:?up|down}
ns=${2:?namespace}
n=${3:-32000}
case $cmd in
up)
    ip netns add "$ns"
    ip -n "$ns" link add br0 type bridge
    ip -n "$ns" link add p0 type veth peer name p1
    ip -n "$ns" link set p0 master br0
    ip -n "$ns" link set br0 up
    ip -n "$ns" link set p0 up
    ip -n "$ns" link set p1 up
    batch=$(mktemp)
    for ((i = 0; i < n; i++)); do
        printf 'fdb add 02:65:%02x:00:%02x:%02x dev p0 master static\n' $((i >> 16)) $(((i >> 8) & 255)) $((i & 255))
    done >"$batch"
    ip netns exec "$ns" bridge -batch "$batch"
    rm -f "$batch"
    echo "entries: $(ip netns exec "$ns" bridge fdb show br br0 | grep -c ' static')"
    ;;
down)
    ip netns del "$ns"
    ;;
*)
    echo "usage: $0 up|down NS [N]" >&2
    exit 2
    ;;
esac
