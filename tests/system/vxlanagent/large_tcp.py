"""Sends one large TCP frame with a virtio-net header, as a VM's stack hands
a segmentation-offload packet to its NIC: marked TCPv4 with the given MSS and
a partial checksum.

  large_tcp.py IFACE SRC_MAC DST_MAC SRC_IP DST_IP MSS PAYLOAD"""
import socket
import struct
import sys

from scapy.all import IP, TCP, Ether, Raw

SOL_PACKET, PACKET_VNET_HDR = 263, 15
NEEDS_CSUM, GSO_TCPV4 = 1, 1


def main():
    iface, smac, dmac, sip, dip = sys.argv[1:6]
    mss, payload = int(sys.argv[6]), int(sys.argv[7])
    frame = bytes(Ether(src=smac, dst=dmac) / IP(src=sip, dst=dip, flags="DF") /
                  TCP(sport=40000, dport=9, flags="PA", seq=1000) / Raw(b"y" * payload))
    # flags, gso type, header length, gso size, checksum start and offset
    # (little-endian: a modern virtio header).
    hdr = struct.pack("<BBHHHH", NEEDS_CSUM, GSO_TCPV4, 54, mss, 34, 16)
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.setsockopt(SOL_PACKET, PACKET_VNET_HDR, 1)
    s.bind((iface, 0))
    s.send(hdr + frame)


if __name__ == "__main__":
    main()
