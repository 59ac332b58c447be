#!/usr/bin/python3
"""The VMs' side of the service-flow test: 'listen LOG PORT...' logs each UDP
datagram received on the ports as 'udp PORT SPORT LEN'; 'send DST DPORT N
SPORT GAP [SIZE [nodf]]' sends N UDP datagrams of SIZE bytes (32) GAP seconds apart
(with nodf without the don't-fragment bit); 'tcp IFACE
SRCMAC DSTMAC SRC DST SPORT DPORT FLAGS' sends one TCP segment with the
flags (scapy, e.g. S or R)."""
import select
import socket
import sys
import time


def listen(log, ports):
    socks = []
    for p in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("", int(p)))
        socks.append((s, int(p)))
    with open(log, "a", buffering=1) as out:
        out.write("ready\n")
        while True:
            r, _, _ = select.select([s for s, _ in socks], [], [])
            for s, p in socks:
                if s in r:
                    data, addr = s.recvfrom(65535)
                    out.write("udp %d %d %d\n" % (p, addr[1], len(data)))


def send(dst, dport, n, sport, gap, size=32, df="df"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if df == "nodf":
        # IP_MTU_DISCOVER = IP_PMTUDISC_DONT: datagrams leave without DF.
        s.setsockopt(socket.IPPROTO_IP, 10, 0)
    s.bind(("", int(sport)))
    for _ in range(int(n)):
        s.sendto(bytes(i & 0xFF for i in range(int(size))), (dst, int(dport)))
        time.sleep(float(gap))


def tcp(iface, smac, dmac, src, dst, sport, dport, flags):
    from scapy.all import Ether, IP, TCP, sendp
    sendp(Ether(src=smac, dst=dmac) / IP(src=src, dst=dst) / TCP(sport=int(sport), dport=int(dport), flags=flags),
          iface=iface, verbose=False)


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "listen":
        listen(args[0], args[1:])
    elif cmd == "send":
        send(*args)
    elif cmd == "tcp":
        tcp(*args)
    else:
        sys.exit("unknown command " + cmd)
