#!/usr/bin/python3
# Writes the frames of the header-decoder comparison into a pcap file: every
# encapsulation and header the data path's decoders read, built with scapy.
import sys

from scapy.all import (AH, ARP, BOOTP, DHCP, ICMP, IP, LLC, SNAP, TCP, UDP, VXLAN, Dot3, Ether, ICMPv6EchoRequest,
                       IPOption_NOP, IPOption_RR, IPv6, IPv6ExtHdrDestOpt, IPv6ExtHdrFragment, IPv6ExtHdrHopByHop,
                       IPv6ExtHdrRouting, Raw, wrpcap)
from scapy.contrib.igmp import IGMP

A = dict(dst="00:50:56:00:00:01", src="00:50:56:00:01:02")
ORVALIS_OUI = 0x025A3C


def pad(p, n=64):
    raw = bytes(p)
    return Ether(raw + b"\x00" * max(0, n - len(raw)))


frames = [
    Ether(**A) / IP(src="10.0.0.1", dst="10.0.0.2", tos=0x2e) / UDP(sport=1000, dport=2000) / Raw(b"u" * 40),
    Ether(**A) / IP(src="10.1.2.3", dst="192.168.7.9", flags="DF", options=[IPOption_RR(routers=["1.2.3.4"])]) /
    TCP(sport=40000, dport=80, flags="S", seq=7),
    Ether(**A) / IP(src="10.0.0.5", dst="10.0.0.6", options=[IPOption_NOP()] * 4) / UDP(sport=53, dport=5353) /
    Raw(b"d" * 30),
    Ether(**A) / IP(src="10.0.0.7", dst="10.0.0.8", flags="MF", frag=100, proto=17) / Raw(b"f" * 60),
    Ether(**A) / IP(src="172.16.0.1", dst="172.16.0.2") / TCP(sport=22, dport=51000, flags="FA") / Raw(b"t" * 20),
    Ether(**A) / IP(src="172.16.0.1", dst="172.16.0.2") / TCP(sport=22, dport=51000, flags="R"),
    Ether(**A) / IP(src="172.16.0.1", dst="172.16.0.2") / TCP(sport=443, dport=51001, flags="PA",
                                                            options=[("MSS", 1460), ("NOP", None), ("NOP", None),
                                                                     ("SAckOK", b"")]) / Raw(b"p" * 100),
    Ether(**A) / IP(src="10.9.9.9", dst="10.9.9.1") / ICMP(type=8, code=0) / Raw(b"i" * 32),
    Ether(**A) / IP(src="10.9.9.9", dst="10.9.9.1") / ICMP(type=3, code=4) / IP(src="10.9.9.1", dst="10.8.8.8") /
    UDP(sport=33434, dport=33435),
    Ether(dst="01:00:5e:01:02:03", src=A["src"]) / IP(src="10.0.0.1", dst="239.1.2.3", ttl=1) /
    IGMP(type=0x16, mrcode=20, gaddr="239.1.2.3"),
    Ether(dst="ff:ff:ff:ff:ff:ff", src=A["src"]) / ARP(op=1, hwsrc=A["src"], psrc="10.0.0.1", pdst="10.0.0.2"),
    Ether(**A) / ARP(op=2, hwsrc=A["src"], psrc="10.0.0.2", hwdst=A["dst"], pdst="10.0.0.1"),
    Ether(**A) / IPv6(src="2001:db8::1", dst="2001:db8::2", tc=0xa5) / UDP(sport=546, dport=547) / Raw(b"6" * 20),
    Ether(**A) / IPv6(src="fe80::1", dst="ff02::1") / IPv6ExtHdrHopByHop() / TCP(sport=1, dport=2, flags="A"),
    Ether(**A) / IPv6(src="2001:db8::a", dst="2001:db8::b") / IPv6ExtHdrHopByHop() / IPv6ExtHdrDestOpt() /
    AH(nh=17, payloadlen=4, spi=0x100, seq=1, icv=b"\x00" * 12) / UDP(sport=7, dport=9) / Raw(b"a" * 8),
    Ether(**A) / IPv6(src="2001:db8::a", dst="2001:db8::b") /
    IPv6ExtHdrRouting(type=0, addresses=["2001:db8::c"], segleft=0) / ICMPv6EchoRequest(id=5, seq=6),
    Ether(**A) / IPv6(src="2001:db8::a", dst="2001:db8::b") / IPv6ExtHdrFragment(offset=0, m=0, id=77) /
    UDP(sport=5000, dport=6000) / Raw(b"g" * 16),
    # A later fragment: its payload starts with bytes that would read as UDP ports.
    Ether(**A) / IPv6(src="2001:db8::a", dst="2001:db8::b") / IPv6ExtHdrFragment(offset=3, m=0, id=78, nh=17) /
    Raw(bytes.fromhex("138817700018abcd") + b"h" * 16),
    # ESP, alone and after a hop-by-hop header: what follows is cipher text.
    Ether(**A) / IPv6(src="2001:db8::a", dst="2001:db8::b", nh=50) /
    Raw(bytes.fromhex("0000010000000001") + b"\x06" * 24),
    Ether(**A) / IPv6(src="2001:db8::a", dst="2001:db8::b") / IPv6ExtHdrHopByHop(nh=50) /
    Raw(bytes.fromhex("0000010000000002") + b"\x11" * 24),
    Dot3(**A) / LLC(dsap=0x42, ssap=0x42, ctrl=3) / Raw(b"s" * 43),
    Dot3(**A) / LLC(dsap=0xaa, ssap=0xaa, ctrl=3) / SNAP(OUI=0, code=0x0800) /
    IP(src="10.2.0.1", dst="10.2.0.2") / UDP(sport=111, dport=222) / Raw(b"r" * 20),
    Dot3(**A) / LLC(dsap=0xaa, ssap=0xaa, ctrl=3) / SNAP(OUI=ORVALIS_OUI, code=0x0800) / Raw(b"o" * 40),
    Dot3(dst="01:00:0c:cc:cc:cc", src=A["src"]) / LLC(dsap=0xaa, ssap=0xaa, ctrl=3) / SNAP(OUI=0x00000c, code=0x2000) /
    Raw(b"c" * 40),
    Ether(**A, type=0x8870) / LLC(dsap=0xaa, ssap=0xaa, ctrl=3) / SNAP(OUI=0, code=0x0800) /
    IP(src="10.3.0.1", dst="10.3.0.2") / TCP(sport=2049, dport=700, flags="A") / Raw(b"j" * 20),
    Ether(dst="ff:ff:ff:ff:ff:ff", src=A["src"]) / IP(src="0.0.0.0", dst="255.255.255.255") /
    UDP(sport=68, dport=67) / BOOTP(op=1, chaddr=bytes.fromhex("005056000102"), xid=0x1234) /
    DHCP(options=[("message-type", "discover"), ("param_req_list", [1, 3, 6]), "end"]),
    Ether(**A) / IP(src="10.0.0.254", dst="10.0.0.20") / UDP(sport=67, dport=68) /
    BOOTP(op=2, yiaddr="10.0.0.20", siaddr="10.0.0.254", giaddr="10.0.0.253", chaddr=bytes.fromhex("005056000102")) /
    DHCP(options=[("message-type", "ack"), ("lease_time", 86400), ("server_id", "10.0.0.254"), "pad", "pad", "end"]),
    Ether(**A) / IP(src="10.0.0.9", dst="10.0.0.254") / UDP(sport=68, dport=67) /
    BOOTP(op=1, ciaddr="10.0.0.9", chaddr=bytes.fromhex("00505600aabb")) /
    DHCP(options=[("message-type", "request"), ("lease_time", 3600), "end"]),
    Ether(**A) / IP(src="192.0.2.1", dst="192.0.2.2") / UDP(sport=49152, dport=4789) / VXLAN(vni=0x123456) /
    Ether(dst="00:00:00:00:00:07", src="00:00:00:00:00:08") / IP(src="10.10.0.1", dst="10.10.0.2") / UDP(),
    Ether(**A) / IP(src="192.0.2.1", dst="192.0.2.2") / UDP(sport=49153, dport=4789) / VXLAN(vni=42) /
    Ether(dst="02:00:00:00:00:01", src="02:00:00:00:00:02") / ARP(),
]

wrpcap(sys.argv[1], [pad(f) for f in frames])
