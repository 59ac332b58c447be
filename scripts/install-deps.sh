#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent and
# quick when everything is present.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev llvm-14
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libmnl-dev libuv1-dev valgrind zlib1g-dev libboost-dev rapidjson-dev
  iproute2 iputils-ping iputils-arping tshark tcpdump nfdump python3-scapy python3-construct python3-crcmod python3-cryptography
  openvswitch-switch keepalived netsniff-ng socat faketime lldpd smcroute
  iperf3 ethtool vsftpd conntrack nftables dnsmasq-base isc-dhcp-client isc-dhcp-server udhcpc gdb rsyslog
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PKGS[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# On a freshly booted machine the system's own update may hold dpkg's lock
# or the mirrors may not answer yet: wait for the lock, try three times.
APT=($SUDO apt-get -o DPkg::Lock::Timeout=300)
tries() {
  local n
  for n in 1 2 3; do
    "$@" && return 0
    [ "$n" -eq 3 ] || { echo "install-deps: '$*' failed (try $n of 3); again in 20 s" >&2; sleep 20; }
  done
  return 1
}
tries "${APT[@]}" update -qq
tries "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
