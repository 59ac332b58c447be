#!/usr/bin/python3
"""The VMs' side of the service-flow test: 'listen LOG PORT...' logs each UDP
datagram received on the ports as 'udp PORT SPORT LEN'; 'send DST DPORT N
SPORT GAP [SIZE [nodf]]' sends N UDP datagrams of SIZE bytes (32) GAP seconds apart
(with nodf without the don't-fragment bit); 'tcp IFACE
SRCMAC DSTMAC SRC DST SPORT DPORT FLAGS' sends one TCP segment with the
flags (scapy, e.g. S or R); 'badtcp IFACE SRCMAC DSTMAC SRC DST SPORT DPORT'
sends SYNs with lying options and header lengths and a fragment past its
datagram; 'partial IFACE SRCMAC DSTMAC SRC DST SPORT DPORT SHORT' sends one
UDP datagram of 64 payload bytes asking the host to finish its checksum
(a packet socket with the virtio-net header: must-checksum from the UDP
header, the checksum field seeded with the pseudo-header's sum), with SHORT
1 its IPv4 total length 200 bytes past the frame; 'ether IFACE SRCMAC DSTMAC
TYPE' sends one frame of that Ethernet type (a layer-2 flow)."""
import select
import socket
import struct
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


def ether(iface, smac, dmac, etype):
    """One frame of Ethernet type etype (e.g. 0x88b5) with 46 bytes of payload."""
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    sock.bind((iface, 0))
    mac = lambda m: bytes(int(x, 16) for x in m.split(":"))
    sock.send(mac(dmac) + mac(smac) + struct.pack(">H", int(etype, 0)) + bytes(range(46)))


def badtcp(iface, smac, dmac, src, dst, sport, dport):
    """SYNs whose options or header lengths lie, and an IPv4 fragment whose
    offset lies past its datagram: each with right checksums (scapy)."""
    from scapy.all import Ether, IP, Raw, sendp
    from scapy.utils import checksum

    def syn(seq, doff, opts, cut=0):
        hdr = struct.pack(">HHIIBBHHH", int(sport), int(dport), seq, 0, doff << 4, 0x02, 64240, 0, 0) + opts
        pseudo = socket.inet_aton(src) + socket.inet_aton(dst) + struct.pack(">BBH", 0, 6, len(hdr))
        c = checksum(pseudo + hdr)
        hdr = hdr[:16] + struct.pack(">H", c) + hdr[18:]
        return Ether(src=smac, dst=dmac) / IP(src=src, dst=dst, proto=6) / Raw(hdr[:len(hdr) - cut])

    frames = [
        syn(1000, 6, b"\x03\x01\x00\x00"),              # window scale of length 1
        syn(2000, 6, b"\x03\x00\x00\x00"),              # an option of length 0
        syn(2500, 6, b"\x08\x00\x00\x00"),              # one the walk does not know, of length 0
        syn(3000, 6, b"\x01\x01\x01\x03"),              # the kind alone at the header's end
        syn(4000, 6, b"\x02\x08\x05\xb4"),              # an MSS running past the header
        syn(5000, 15, b"\x01\x01\x03\x03", cut=0),     # a header of 60 bytes in a 24-byte segment
        Ether(src=smac, dst=dmac) / IP(src=src, dst=dst, proto=6, flags="MF", frag=8100) / Raw(b"\x00" * 8),
    ]
    sendp(frames, iface=iface, verbose=False)


def partial(iface, smac, dmac, src, dst, sport, dport, short):
    payload = bytes(range(64))
    udp_len = 8 + len(payload)
    sip, dip = socket.inet_aton(src), socket.inet_aton(dst)
    total = 20 + udp_len + (200 if short == "1" else 0)
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, total, 1, 0, 64, 17, 0, sip, dip)
    s = sum(struct.unpack(">10H", ip))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    ip = ip[:10] + struct.pack(">H", ~s & 0xFFFF) + ip[12:]
    pseudo = sum(struct.unpack(">4H", sip + dip)) + 17 + udp_len
    while pseudo >> 16:
        pseudo = (pseudo & 0xFFFF) + (pseudo >> 16)
    udp = struct.pack(">HHHH", int(sport), int(dport), udp_len, pseudo) + payload
    frame = bytes.fromhex(dmac.replace(":", "")) + bytes.fromhex(smac.replace(":", "")) + b"\x08\x00" + ip + udp
    # flags NEEDS_CSUM, no segmentation, the sum from the UDP header (34)
    # into its checksum field (6 bytes in).
    vnet = struct.pack("=BBHHHH", 1, 0, 0, 0, 34, 6)
    so = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    so.setsockopt(263, 15, 1)  # SOL_PACKET, PACKET_VNET_HDR
    so.bind((iface, 0))
    so.send(vnet + frame)


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "listen":
        listen(args[0], args[1:])
    elif cmd == "send":
        send(*args)
    elif cmd == "tcp":
        tcp(*args)
    elif cmd == "ether":
        ether(*args)
    elif cmd == "badtcp":
        badtcp(*args)
    elif cmd == "partial":
        partial(*args)
    else:
        sys.exit("unknown command " + cmd)
