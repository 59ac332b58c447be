"""Sends one LISP data frame, spoilt one way, from a capture of good ones.

  lisp_frames.py PCAP IFACE RLOC KIND [VLAN]

The first frame of PCAP whose outer IPv4 header is to RLOC and UDP port 4789
is changed by KIND and sent on IFACE:
  short      cut after 10 bytes of the inner packet (total length 46, the
             checksum made good again), padded to 60 bytes
  badcsum    the outer header checksum spoilt
  ihl0       the outer header length 0
  mcast      to the IPv4 multicast MAC 01:00:5e:01:02:03
  vlan       its VLAN tag's VLAN made VLAN
Prints the frame sent in hex."""
import struct
import sys

from scapy.all import IP, UDP, Dot1Q, rdpcap, sendp


def csum(b):
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def main():
    pcap, iface, rloc, kind = sys.argv[1:5]
    for p in rdpcap(pcap):
        if IP in p and UDP in p and p[IP].dst == rloc and p[UDP].dport == 4789 and Dot1Q in p:
            break
    else:
        sys.exit("no LISP data frame to %s in %s" % (rloc, pcap))
    f = bytearray(bytes(p))
    l3 = len(f) - len(bytes(p[IP]))
    if kind == "short":
        f = f[: l3 + 46]
        f[l3 + 2 : l3 + 4] = struct.pack("!H", 46)
        f[l3 + 10 : l3 + 12] = b"\0\0"
        f[l3 + 10 : l3 + 12] = struct.pack("!H", csum(bytes(f[l3 : l3 + 20])))
        f += bytes(max(0, 60 - len(f)))
    elif kind == "badcsum":
        f[l3 + 10] ^= 0xFF
    elif kind == "ihl0":
        f[l3] = 0x40
    elif kind == "mcast":
        f[0:6] = bytes.fromhex("01005e010203")
    elif kind == "vlan":
        tci = struct.unpack("!H", f[14:16])[0]
        f[14:16] = struct.pack("!H", (tci & 0xF000) | int(sys.argv[5]))
    else:
        sys.exit("unknown kind " + kind)
    sendp(bytes(f), iface=iface, verbose=False)
    print(bytes(f).hex())


if __name__ == "__main__":
    main()
