#!/usr/bin/env python3
"""A fabric gateway on one interface: answers every ARP request for one of
the given IPv4 addresses with the given MAC, in the request's own VLAN
(802.1Q tag kept, whether it came inline or as the socket's VLAN data).
A request inside VXLAN (UDP port 8472) is answered inside VXLAN of the same
segment, sent back to the tunnel end-point that sent it from the first
address.

  arp_gateway.py IFACE MAC READY_FILE ADDR [ADDR...]

Each answer is printed as "vlan,target" (flushed). READY_FILE is written
once the socket listens."""
import socket
import struct
import sys

ETH_P_ALL = 0x0003
SOL_PACKET = 263
PACKET_AUXDATA = 8
TP_STATUS_VLAN_VALID = 0x10


def mac_bytes(text):
    return bytes(int(x, 16) for x in text.split(":"))


def main():
    iface, mac, ready = sys.argv[1], mac_bytes(sys.argv[2]), sys.argv[3]
    addrs = {socket.inet_aton(a) for a in sys.argv[4:]}
    fabric = socket.inet_aton(sys.argv[4])  # the outer source of answers in VXLAN
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.setsockopt(SOL_PACKET, PACKET_AUXDATA, 1)
    s.bind((iface, 0))
    with open(ready, "w") as f:
        f.write("ready\n")
    while True:
        data, anc, _, addr = s.recvmsg(2048, socket.CMSG_SPACE(20))
        if addr[2] == socket.PACKET_OUTGOING:
            continue
        vlan = None
        for level, kind, body in anc:
            if level == SOL_PACKET and kind == PACKET_AUXDATA and len(body) >= 20:
                status, _, _, _, _, tci = struct.unpack("IIIHHH", body[:18])
                if status & TP_STATUS_VLAN_VALID:
                    vlan = tci & 0xFFF
        off = 12
        if data[12:14] == b"\x81\x00":
            vlan = struct.unpack("!H", data[14:16])[0] & 0xFFF
            off = 16
        head = data[6:12] + mac
        if vlan is not None:
            head += struct.pack("!HH", 0x8100, vlan)
        if data[off:off + 2] == b"\x08\x00" and len(data) >= off + 2 + 36:
            ip = data[off + 2:]
            if ip[0] != 0x45 or ip[9] != 17 or ip[22:24] != struct.pack("!H", 8472):
                continue
            inner = ip[36:]
            reply = answer(inner, mac, addrs)
            if reply is None:
                continue
            reply = reply.ljust(60, b"\x00")  # a hardware leaf's minimum frame
            vx = ip[28:36]
            udp_len = 8 + len(vx) + len(reply)
            hdr = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + udp_len, 0, 0x4000, 64, 17, 0, fabric, ip[12:16])
            hdr = hdr[:10] + struct.pack("!H", csum(hdr)) + hdr[12:]
            udp = struct.pack("!HHHH", 0xC000, 8472, udp_len, 0)
            s.send(head + b"\x08\x00" + hdr + udp + vx + reply)
            print("vxlan %s,%s" % (vlan, socket.inet_ntoa(inner[38:42])), flush=True)
            continue
        reply = answer(data if off == 12 else data[:12] + data[16:], mac, addrs)
        if reply is None:
            continue
        s.send(head + reply[12:])
        print("%s,%s" % (vlan, socket.inet_ntoa(data[off + 26:off + 30])), flush=True)


def csum(b):
    t = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while t >> 16:
        t = (t & 0xFFFF) + (t >> 16)
    return ~t & 0xFFFF


def answer(frame, mac, addrs):
    """The ARP reply (a whole untagged frame) to an untagged frame holding an
    ARP request for one of the addresses, else None."""
    if len(frame) < 42 or frame[12:14] != b"\x08\x06":
        return None
    arp = frame[14:42]
    if arp[6:8] != b"\x00\x01" or arp[24:28] not in addrs:
        return None
    smac, sip, tip = arp[8:14], arp[14:18], arp[24:28]
    return smac + mac + b"\x08\x06" + struct.pack("!HHBBH", 1, 0x0800, 6, 4, 2) + mac + tip + smac + sip

if __name__ == "__main__":
    main()
