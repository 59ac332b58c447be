#!/usr/bin/env python3
"""A test supervisor on the far side of the host's control-packet device.

Speaks AIPC from its frame layout: 802.3 header, LLC/SNAP AA AA 03 + OUI +
0x0120, the 40-byte AIPC header (big-endian), data. Runs one scenario on a
raw packet socket of an interface and prints one line per event:

  aipc_sup.py IFACE SUP_MAC PCAP SCENARIO [SECONDS]

  capture SECONDS   every AIPC frame seen: "FRAME key=value ..."
  reassembly        a reliable 3-fragment message (id 500) in reverse order,
                    then all of it again; prints the acknowledgements
  hostile           short frames, wrong lengths and overlapping fragments,
                    then a valid reliable message (id 600)
  config            a broadcast address announcement (answered once)
  hzq               HZQ requests to the host's agents (SAP 747): 9001 with 3
                    and 4, a ping test (1810) of 40 bytes, and 9001 with the
                    reject flag; prints each HZQ message the host sends:
                    "HZQ key=value ..." (acknowledged, repeats not printed)

Every AIPC frame seen is appended to the pcap file PCAP (for tshark).
"""
import os
import select
import socket
import struct
import sys
import time

OUI = bytes([0x02, 0x5A, 0x3C])
LLC = bytes([0xAA, 0xAA, 0x03]) + OUI + bytes([0x01, 0x20])
HOST_NODE, SUP_NODE, DOMAIN = 0x0602, 0x0501, 5
HDR = ">BBHIII8sIIbBH4s"


def mac(s):
    return bytes(int(x, 16) for x in s.split(":"))


def hdr(flags, saddr, daddr, msg_id, offset, data_len, dom=DOMAIN, typ=0, seq=0):
    return struct.pack(HDR, 0, flags, typ, 40 + data_len, saddr, daddr, struct.pack(">II", seq, 0),
                       msg_id, offset, 0, 1, dom, bytes(4))


def frame(dst, src, aipc, data=b""):
    body = LLC + aipc + data
    return dst + src + struct.pack(">H", len(body)) + body


def decode(f):
    if len(f) < 62 or f[14:22] != LLC:
        return None
    (res, flags, typ, total, saddr, daddr, ack, msg_id, off, status, rml, dom, _) = struct.unpack(HDR, f[22:62])
    return dict(dst=f[0:6].hex(), src=f[6:12].hex(), len8023=struct.unpack(">H", f[12:14])[0], flags=flags,
                type=typ, total=total, saddr=saddr, daddr=daddr, id=msg_id, off=off, status=status, rml=rml,
                dom=dom, size=len(f), data=f[62:22 + total] if 40 <= total <= len(f) - 22 else b"")


class Sup:
    def __init__(self, iface, my_mac, pcap):
        self.s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self.s.bind((iface, 0))
        self.mac = my_mac
        self.pcap = open(pcap, "ab")
        if self.pcap.tell() == 0:
            self.pcap.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))

    def send(self, f):
        self.s.send(f)

    def frames(self, seconds):
        """AIPC frames arriving within the time given (not our own)."""
        end = time.time() + seconds
        while True:
            left = end - time.time()
            if left <= 0:
                return
            r, _, _ = select.select([self.s], [], [], left)
            if not r:
                return
            f, addr = self.s.recvfrom(4096)
            if addr[2] == socket.PACKET_OUTGOING:
                continue
            d = decode(f)
            if d is None:
                continue
            t = time.time()
            self.pcap.write(struct.pack("<IIII", int(t), int((t % 1) * 1e6), len(f), len(f)) + f)
            self.pcap.flush()
            yield d

    def print_frames(self, seconds, quiet_types=()):
        for d in self.frames(seconds):
            if d["type"] in quiet_types:
                continue
            print("FRAME " + " ".join("%s=%s" % (k, v) for k, v in d.items() if k != "data"), flush=True)

    def acks(self, msg_id, seconds):
        n = 0
        for d in self.frames(seconds):
            if d["flags"] & 0x06 and d["id"] == msg_id:
                print("ACK id=%d flags=%d saddr=0x%x daddr=0x%x dom=%d" % (d["id"], d["flags"], d["saddr"],
                                                                          d["daddr"], d["dom"]), flush=True)
                n += 1
        return n


HZQ = ">BBBBIIIIIIIIII"


def hzq(opcode, token, payload, flags=0, seq=1):
    return struct.pack(HZQ, 0, 0, flags, 4, HOST_NODE, SUP_NODE, 747, 744, opcode, seq, token, 0, 0,
                       44 + len(payload)) + payload


def hzq_exchange(sup, host_mac, seconds):
    """Sends the requests, then prints the host's HZQ messages."""
    requests = [hzq(9001, 0x12, struct.pack("<ii", 3, 4), seq=1),
                hzq(1810, 0x13, bytes(range(65, 65 + 40)), seq=2),
                hzq(9001, 0x14, struct.pack("<ii", 5, 6), flags=1, seq=3)]
    for i, m in enumerate(requests):
        sup.send(frame(host_mac, sup.mac, hdr(0x01, SUP_NODE, HOST_NODE, 700 + i, 0, len(m), seq=i), m))
    seen = set()
    for d in sup.frames(seconds):
        if d["type"] != 0 or d["flags"] & 0x06:
            continue
        if d["flags"] & 0x01:
            sup.send(frame(host_mac, sup.mac, hdr(0x02, SUP_NODE, d["saddr"], d["id"], 0, 0)))
        if d["id"] in seen:
            continue
        seen.add(d["id"])
        m = d["data"]
        if len(m) < 44:
            continue
        w = struct.unpack(HZQ, m[:44])
        payload = m[44:]
        text = payload[12:].split(b"\0")[0].decode("ascii", "replace") if len(payload) > 12 else ""
        print("HZQ version=%d flags=%d daddr=0x%x saddr=0x%x dsap=%d ssap=%d opcode=%d rr=0x%08x total=%d "
              "payload=%s text=%s" % (w[3], w[2], w[4], w[5], w[6], w[7], w[8], w[10], w[13], payload.hex(),
                                      text.replace(" ", "_")), flush=True)


def main():
    iface, my_mac, pcap, scenario = sys.argv[1], mac(sys.argv[2]), sys.argv[3], sys.argv[4]
    host_mac = bytes([0x02, 0x5A, 0x3D, 0x00, 0x00, 0x05])
    sup = Sup(iface, my_mac, pcap)
    if scenario == "capture":
        # The socket is bound: tell the test it may start sending.
        open(pcap + ".ready", "w").close()
        sup.print_frames(float(sys.argv[5]))
    elif scenario == "reassembly":
        sizes = [1334, 1334, 100]
        data = bytes((i * 7 + 1) & 0xFF for i in range(sum(sizes)))
        frags, off, at = [], 0, 0
        for i, n in enumerate(sizes):
            flags = 0x01 | (0x20 if i < 2 else 0)
            frags.append(frame(host_mac, my_mac, hdr(flags, SUP_NODE, HOST_NODE, 500, off, n, seq=10 + i),
                               data[at:at + n]))
            off += 40 + n
            at += n
        for f in reversed(frags):
            sup.send(f)
        sup.acks(500, 1.5)
        for f in frags:
            sup.send(f)
        sup.acks(500, 1.5)
    elif scenario == "hostile":
        good = frame(host_mac, my_mac, hdr(0x01, SUP_NODE, HOST_NODE, 600, 0, 20), bytes(range(20)))
        bad = [good[:40], good[:61]]
        for total in (39, 61, 0xFFFFFFF0):
            b = bytearray(good)
            b[26:30] = struct.pack(">I", total)
            bad.append(bytes(b))
        for l8023 in (20, 2000):
            b = bytearray(good)
            b[12:14] = struct.pack(">H", l8023)
            bad.append(bytes(b))
        bad.append(frame(host_mac, my_mac, hdr(0x20, SUP_NODE, HOST_NODE, 601, 0, 100), bytes(100)))
        bad.append(frame(host_mac, my_mac, hdr(0x00, SUP_NODE, HOST_NODE, 601, 100, 10), bytes(10)))
        bad.append(frame(host_mac, my_mac, hdr(0x01, SUP_NODE, HOST_NODE, 602, 0, 4, dom=9), bytes(4)))
        for b in bad:
            sup.send(b)
        sup.send(good)
        sup.acks(600, 1.5)
    elif scenario == "hzq":
        hzq_exchange(sup, host_mac, float(sys.argv[5]) if len(sys.argv) > 5 else 2.0)
    elif scenario == "config":
        ann = frame(b"\xff" * 6, my_mac, hdr(0, SUP_NODE, 0xFFFFFFFF, 0, 0, 0, typ=16), bytes(16))
        sup.send(ann)
        sup.print_frames(1.0)
        sup.send(ann)
        sup.print_frames(1.0)
    else:
        print("unknown scenario", scenario, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
