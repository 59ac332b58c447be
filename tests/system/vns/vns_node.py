#!/usr/bin/python3
"""A service node on its tap, from the service-chaining header's byte layouts.

Layer 2 frames: destination, source, 802.3 length (or 0x8870), AA AA 03, a
3-byte organisation code, protocol 0x0136, then the header at byte 22.

  version 0 (8 bytes): version, PDU type (7 probe, 8 reply), version bitmap,
      0, sender identity.
  version 1: 20-byte base (word 0: version in bits 24-26, type in 16-23;
      word 1 sender; word 2 sequence; word 3 payload length and offset; word 4
      CRC in bits 16-31, options length in 8-15), then the PDU block; the CRC
      is CRC-16/MODBUS over the words in host order (each word's bytes from
      the least significant one) with the CRC field 0.
  version 2: base word (version, bit 28 PDU header, header length in words
      in bits 16-23), PDU header (word 1 type in bits 24-29, word 2 sender),
      ping block in words 3-8.

Ping PDUs (type 5) are answered as type 6 with their block unchanged; probes
with a reply carrying the bitmap read from --bitmap (a file holding e.g.
0x06). --silent answers no ping. Version-2 data PDUs (type 1: word 1 holds
the profile id, bit 18 egress, bit 19 a new connection; a 12-byte path block
follows) are answered, with --verdicts, as responses (type 2: action in bits
12-15 of word 1, bit 16 the host may apply it to later packets, bit 17 it is
for this packet only; actions 0 deny, 1 permit, 2 abort) carrying the packet
back, the verdict chosen by the
inner packet (lines of the file: "udp PORT", "tcp PORT", "icmp" or, for a
frame of another Ethernet type, "ether TYPE", then the
action and the words offload / once / inject / repeat; inject: a TCP packet is also
answered by a reset and an ICMP unreachable injected back toward its sender;
repeat: the first of two layer-2 fragments is answered twice). With --lose-file the later pieces of
fragment pairs go unanswered (logged 'lost seq=S') while the file holds a count above 0, which each
lowers by one. Answers go out on one raw socket. Each received PDU and each answer is a line
in --log; a data PDU's line ends with its inner frame's length and, for an
unfragmented TCP frame, csum=1 or 0 (its TCP checksum right or not), for
an IPv4 fragment 'ipfrag off=O mf=M', then the inner Ethernet type
('type=0x0800'). A data
PDU with the extended block (word 1 bit 30) is one of two
layer-2 fragments (word 3: offset / 16 in bits 16-27, bit 28 more fragments,
length in 0-15; word 4 the fragment sequence): each is answered with its
block, the later one with the flow tuple of its frame (read from the first
piece) in words 5-14, and logged as 'frag seq=S off=O len=L more=M'.
Notification PDUs (type 4: word 1 the record count in bits 0-7, 36-byte
flow notes after the 12-byte header) are logged with each note's protocol,
ports and flags. Version-1 data PDUs are answered the same way in the
version-1 layout, and version-1 notifications (32-byte notes) logged. With
--udp the node is a layer-3 one: the same headers come and go as the payload of
UDP datagrams on port 19999 (each logged 'udp from=IP len=N'); --silent-file
silences pings and probes while that file exists. With --zfw the node is a
firewall appliance: the data PDUs it gets carry the VM's source MAC, so its
responses go to the MAC the probes came from (the host's service port).
--forge sends frames from this tap instead (the hostile VM)."""
import argparse
import os
import socket
import struct
import sys
import time

import crcmod.predefined
from scapy.all import ICMP, IP, TCP, Ether, conf, get_if_hwaddr, sendp, sniff

crc16 = crcmod.predefined.mkCrcFun("modbus")
PID = 0x0136
L3_PORT = 19999
SENDER = 0x00000505


def tcp_csum(inner):
    """' csum=1' when the TCP checksum of an IPv4 frame is right, ' csum=0'
    when not."""
    ihl = (inner[14] & 0x0F) * 4
    total = struct.unpack(">H", inner[16:18])[0]
    seg = inner[14 + ihl:14 + total]
    data = inner[26:34] + struct.pack(">BBH", 0, 6, len(seg)) + seg + (b"\0" if len(seg) % 2 else b"")
    t = sum(struct.unpack(">%dH" % (len(data) // 2), data))
    while t >> 16:
        t = (t & 0xFFFF) + (t >> 16)
    return " csum=%d" % (t == 0xFFFF)


def mac_bytes(text):
    return bytes(int(x, 16) for x in text.split(":"))


def l2(dst, src, oui, header_and_payload):
    n = 8 + len(header_and_payload)
    f = dst + src + struct.pack(">H", n if n <= 1500 else 0x8870) + b"\xaa\xaa\x03" + oui + struct.pack(">H", PID)
    f += header_and_payload
    return f + bytes(max(0, 60 - len(f)))


def v1_crc(words):
    w = list(words)
    w[4] &= 0x0000FFFF
    return crc16(struct.pack("<%dI" % len(w), *w))


def v1_finish(words):
    w = list(words)
    w[4] = (w[4] & 0x0000FFFF) | v1_crc(w) << 16
    return struct.pack(">%dI" % len(w), *w)


class Node:
    def __init__(self, a):
        self.a = a
        self.mac = mac_bytes(a.mac)
        self.log = open(a.log, "a", buffering=1)
        self.tuples = {}
        self.sock = None
        self.host_mac = None
        # One socket for every answer (scapy's sendp opens one a call, some
        # 60 ms each: a node that slow makes a bulk TCP stream crawl).
        self.tx = None

    def say(self, line):
        self.log.write(line + "\n")

    def bitmap(self):
        try:
            with open(self.a.bitmap) as f:
                return int(f.read().strip(), 0)
        except (OSError, ValueError):
            return 0x06

    def verdict(self, proto, dport, etype=0x0800):
        try:
            with open(self.a.verdicts) as f:
                for line in f:
                    w = line.split()
                    if len(w) < 2:
                        continue
                    if w[0] == "ether":
                        if len(w) >= 3 and int(w[1], 0) == etype:
                            return int(w[2]), "offload" in w[3:], "once" in w[3:]
                        continue
                    if (w[0] == "icmp" and proto == 1) or \
                            (w[0] in ("udp", "tcp") and proto == (17 if w[0] == "udp" else 6) and int(w[1]) == dport):
                        rest = w[1:] if w[0] == "icmp" else w[2:]
                        return int(rest[0]), "offload" in rest, "once" in rest
        except (OSError, ValueError, IndexError):
            pass
        return 1, False, False

    def has_word(self, proto, dport, word):
        """The verdict line of the packet has the word."""
        try:
            with open(self.a.verdicts) as f:
                for line in f:
                    w = line.split()
                    if len(w) >= 3 and w[0] in ("udp", "tcp") and proto == (17 if w[0] == "udp" else 6) and \
                            int(w[1]) == dport:
                        return word in w[2:]
        except (OSError, ValueError):
            pass
        return False

    def injects(self, proto, dport):
        return self.has_word(proto, dport, "inject")

    def inject(self, peer, oui, words, inner):
        """Answers a TCP packet toward the node with two frames it injects back
        toward the sender (response, action abort, word 1 bit 19): a reset
        from the destination, and an ICMP administratively-prohibited from
        it; both carry the packet's path block."""
        ihl = (inner[14] & 0x0F) * 4
        sport, dport, seq = struct.unpack(">HHI", inner[14 + ihl:14 + ihl + 8])
        sip, dip = inner[26:30], inner[30:34]
        rst = bytes(Ether(dst=inner[6:12], src=inner[0:6]) /
                    IP(src=socket.inet_ntoa(dip), dst=socket.inet_ntoa(sip)) /
                    TCP(sport=dport, dport=sport, flags="RA", seq=0, ack=(seq + 1) & 0xFFFFFFFF))
        icmp = bytes(Ether(dst=inner[6:12], src=inner[0:6]) /
                     IP(src=socket.inet_ntoa(dip), dst=socket.inet_ntoa(sip)) /
                     ICMP(type=3, code=13) / inner[14:14 + ihl + 8])
        w = list(words)
        w[1] = 2 << 24 | 2 << 12 | 1 << 19 | (words[1] & (1 << 18))
        w[2] = SENDER
        for frame, what in ((rst, "rst"), (icmp, "icmp")):
            self.out(peer, oui, (struct.pack(">%dI" % len(w), *w) + frame))
            self.say("inject %s dport=%d" % (what, sport))

    def data_pdu(self, peer, oui, h):
        if self.a.zfw and self.host_mac:
            self.say("data from=%s" % ":".join("%02x" % b for b in peer))
            peer = self.host_mac
        hl = h[1] * 4
        words = list(struct.unpack(">%dI" % (hl // 4), h[:hl]))
        inner = h[hl:]
        w1 = words[1]
        frag = (w1 >> 30) & 1 and len(words) >= 15
        off = ((words[3] >> 16) & 0xFFF) * 16 if frag else 0
        proto, dport, sport = 0, 0, 0
        if off == 0 and len(inner) >= 34 and inner[12:14] == b"\x08\x00":
            ihl = (inner[14] & 0x0F) * 4
            proto = inner[23]
            if proto in (6, 17) and len(inner) >= 14 + ihl + 4:
                sport, dport = struct.unpack(">HH", inner[14 + ihl:14 + ihl + 4])
        if frag:
            seq = words[4]
            self.say("frag seq=%d off=%d len=%d more=%d" % (seq, off, words[3] & 0xFFFF, (words[3] >> 28) & 1))
            if off != 0 and self.lose():
                self.say("lost seq=%d" % seq)
                return
            if off == 0 and len(inner) >= 34:
                # The flow tuple as the host reads it: ten words whose
                # host-order bytes are source and destination MAC, ethertype,
                # protocol, layer (4), segment, source and destination IPv4
                # and ports.
                # The segment as the host keys flows: a VLAN (its own
                # primary) or 0x80000000 with a VXLAN segment (path block
                # word 2: VLAN, or bit 24 and the segment), rotated left 8.
                sip, dip = struct.unpack(">II", inner[26:34])
                loc = words[-1]
                seg = 0x80000000 | (loc & 0xFFFFFF) if loc >> 24 == 1 else loc & 0xFFF
                rot = ((seg << 8) | (seg >> 24)) & 0xFFFFFFFF
                t = inner[6:12] + inner[0:6] + struct.pack("<HBBIIIHH", 0x0800, proto, 4 if proto in (6, 17) else 3,
                                                            rot, sip, dip, sport, dport) + bytes(8)
                self.tuples[seq] = (struct.pack(">10I", *struct.unpack("<10I", t)), proto, dport)
            elif seq in self.tuples:
                t, proto, dport = self.tuples.pop(seq)
                h = h[:20] + t + h[60:]
                words = list(struct.unpack(">%dI" % (hl // 4), h[:hl]))
        egress, new = (w1 >> 18) & 1, (w1 >> 19) & 1
        path, pos = (words[0] >> 4) & 0xFFF, words[0] & 0xF
        ipfrag = ""
        if len(inner) >= 34 and inner[12:14] == b"\x08\x00":
            fo = struct.unpack(">H", inner[20:22])[0]
            if fo & 0x3FFF:
                ipfrag = " ipfrag off=%d mf=%d" % ((fo & 0x1FFF) * 8, (fo >> 13) & 1)
        etype = struct.unpack(">H", inner[12:14])[0] if len(inner) >= 14 else 0
        self.say("data ver=2 path=%d pos=%d egress=%d new=%d proto=%d dport=%d len=%d%s%s type=0x%04x" %
                 (path, pos, egress, new, proto, dport, len(inner),
                  tcp_csum(inner) if proto == 6 and not frag and not ipfrag else "", ipfrag, etype))
        if not self.a.verdicts:
            return
        action, offload, once = self.verdict(proto, dport, etype)
        words[1] = 2 << 24 | (action & 0xF) << 12 | (1 << 16 if offload else 0) | (1 << 17 if once else 0) | \
            egress << 18 | (w1 & (1 << 30))
        words[2] = SENDER
        self.out(peer, oui, (struct.pack(">%dI" % len(words), *words) + inner))
        self.say("response action=%d offload=%d once=%d proto=%d dport=%d" % (action, offload, once, proto, dport))
        if frag and off == 0 and self.has_word(proto, dport, "repeat"):
            self.out(peer, oui, (struct.pack(">%dI" % len(words), *words) + inner))
            self.say("repeat seq=%d" % words[4])
        if proto == 6 and not frag and self.injects(proto, dport):
            self.inject(peer, oui, words, inner)

    def data_pdu_v1(self, peer, oui, h):
        """A version-1 data PDU (20-byte base, 32-byte block in words 5-12):
        answered as a response (type 2 in word 0 bits 16-23; word 5 keeps the
        direction in bits 28-31 and takes the action in bits 16-23, verdict
        bit 0 the host may apply it, bit 7 for this packet only; word 6 no
        options) with the CRC over the host-order words."""
        words = list(struct.unpack(">13I", h[:52]))
        if (words[4] >> 16) != v1_crc(words):
            self.say("data ver=1 crc=bad")
            return
        inner = h[52 + ((words[4] >> 8) & 0xFF):]
        proto, dport = 0, 0
        if len(inner) >= 34 and inner[12:14] == b"\x08\x00":
            ihl = (inner[14] & 0x0F) * 4
            proto = inner[23]
            if proto in (6, 17) and len(inner) >= 14 + ihl + 4:
                dport = struct.unpack(">H", inner[14 + ihl + 2:14 + ihl + 4])[0]
        egress, new = 1 if words[5] >> 28 else 0, words[5] & 1
        self.say("data ver=1 crc=ok egress=%d new=%d vlan=%d flow=0x%08x proto=%d dport=%d len=%d" %
                 (egress, new, words[9] & 0xFFFF, words[12], proto, dport, len(inner)))
        if not self.a.verdicts:
            return
        action, offload, once = self.verdict(proto, dport)
        words[0] = (words[0] & 0xFF00FFFF) | 2 << 16
        words[1] = SENDER
        words[5] = (words[5] & 0xF0000000) | (action & 0xFF) << 16 | (1 if offload else 0) | (0x80 if once else 0)
        words[6] = 0
        words[4] &= 0x0000FF00
        self.out(peer, oui, (v1_finish(words) + inner))
        self.say("response ver=1 action=%d offload=%d once=%d proto=%d dport=%d" % (action, offload, once, proto,
                                                                                   dport))

    def notify_v1(self, h):
        """A version-1 notification: word 5 the kind in bits 16-23 and the
        record count in bits 0-7, 32-byte flow notes after the 28 bytes."""
        words = list(struct.unpack(">7I", h[:28]))
        ok = (words[4] >> 16) == v1_crc(words)
        n = words[5] & 0xFF
        self.say("notify ver=1 crc=%s kind=%d records=%d bytes=%d" %
                 ("ok" if ok else "bad", (words[5] >> 16) & 0xFF, n, len(h)))
        for i in range(n):
            r = h[28 + 32 * i:28 + 32 * (i + 1)]
            if len(r) < 32:
                break
            dport, sport = struct.unpack(">HH", r[12:16])
            flags = struct.unpack(">H", r[22:24])[0]
            self.say("note ver=1 vlan=%d proto=%d sport=%d dport=%d flags=0x%04x wscale=%d" %
                     (struct.unpack(">H", r[0:2])[0], r[3], sport, dport, flags, r[18]))

    def notify(self, h):
        hl = h[1] * 4
        w1 = struct.unpack(">I", h[4:8])[0]
        n = w1 & 0xFF
        self.say("notify ver=2 kind=%d records=%d" % ((w1 >> 8) & 0xFF, n))
        for i in range(n):
            r = h[hl + 36 * i:hl + 36 * (i + 1)]
            if len(r) < 36:
                break
            dport, sport = struct.unpack(">HH", r[12:16])
            flags = struct.unpack(">H", r[22:24])[0]
            self.say("note proto=%d sport=%d dport=%d flags=0x%04x wscale=%d" % (r[3], sport, dport, flags, r[18]))

    def send(self, frame):
        if self.tx is None:
            # Protocol 0: the socket sends and receives nothing.
            self.tx = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)
            self.tx.bind((self.a.iface, 0))
        self.tx.send(frame)

    def lose(self):
        """True while --lose-file holds a count above 0, which it lowers."""
        if not self.a.lose_file:
            return False
        try:
            with open(self.a.lose_file) as f:
                n = int(f.read().strip() or 0)
        except (OSError, ValueError):
            return False
        if n <= 0:
            return False
        with open(self.a.lose_file, "w") as f:
            f.write("%d\n" % (n - 1))
        return True

    def out(self, peer, oui, header_and_payload):
        """An answer to the frame being handled: a layer-2 frame back to its
        sender, or over UDP a datagram to its sender's port 19999."""
        if self.sock:
            self.sock.sendto(header_and_payload, (peer, L3_PORT))
        else:
            self.send(l2(peer, self.mac, oui, header_and_payload))

    def silent(self):
        return self.a.silent or (self.a.silent_file and os.path.exists(self.a.silent_file))

    def handle(self, raw):
        if len(raw) < 26 or raw[0:6] != self.mac:
            return
        length = struct.unpack(">H", raw[12:14])[0]
        if raw[14:17] != b"\xaa\xaa\x03" or struct.unpack(">H", raw[20:22])[0] != PID:
            return
        if length > 1500 and length != 0x8870:
            return
        self.handle_header(raw[6:12], raw[17:20], raw[22:])

    def handle_header(self, peer, oui, h):
        """A header and what follows it, from peer (a MAC, or over UDP an
        address)."""
        if len(h) < 4:
            return
        ver = h[0] & 7
        if ver == 0 and h[1] == 7:
            if not self.sock:
                self.host_mac = peer
            self.say("probe ver=0 type=7 bitmap=0x%02x sender=0x%08x" % (h[2], struct.unpack(">I", h[4:8])[0]))
            if self.a.silent_file and os.path.exists(self.a.silent_file):
                return
            b = self.bitmap()
            self.out(peer, oui, (bytes([0, 8, b, 0]) + struct.pack(">I", SENDER)))
            self.say("reply bitmap=0x%02x" % b)
        elif ver == 1 and h[1] == 5 and len(h) >= 44:
            words = struct.unpack(">11I", h[:44])
            ok = (words[4] >> 16) == v1_crc(words)
            node, seq, cmd = words[5] >> 16, words[6], words[7] & 0xFFFF
            self.say("ping ver=1 crc=%s node=%d seq=%d cmd=%d ip=%s" %
                     ("ok" if ok else "bad", node, seq, cmd, ".".join(str(x) for x in h[32:36])))
            if self.silent() or not ok:
                return
            w = list(words)
            w[0] = (w[0] & 0xFF00FFFF) | 6 << 16
            w[1] = SENDER
            self.out(peer, oui, (v1_finish(w) + h[44:]))
            self.say("answer ver=1 seq=%d" % seq)
        elif ver == 1 and h[1] == 1 and len(h) >= 52:
            self.data_pdu_v1(peer, oui, h)
        elif ver == 1 and h[1] == 4 and len(h) >= 28:
            self.notify_v1(h)
        elif ver == 2 and len(h) >= 24 and ((struct.unpack(">I", h[4:8])[0] >> 24) & 0x3F) == 1 and \
                len(h) >= h[1] * 4:
            self.data_pdu(peer, oui, h)
        elif ver == 2 and len(h) >= 12 and ((struct.unpack(">I", h[4:8])[0] >> 24) & 0x3F) == 4:
            self.notify(h)
        elif ver == 2 and len(h) >= 36 and ((struct.unpack(">I", h[4:8])[0] >> 24) & 0x3F) == 5:
            words = list(struct.unpack(">9I", h[:36]))
            node, seq, cmd = words[3] >> 16, words[4], words[5] & 0xFFFF
            self.say("ping ver=2 hlen=%d node=%d seq=%d cmd=%d ip=%s" %
                     (h[1], node, seq, cmd, ".".join(str(x) for x in h[24:28])))
            if self.silent():
                return
            words[1] = (words[1] & ~(0x3F << 24)) | 6 << 24
            words[2] = SENDER
            self.out(peer, oui, (struct.pack(">9I", *words) + h[36:]))
            self.say("answer ver=2 seq=%d" % seq)

    def run(self):
        if self.a.udp:
            # A layer-3 node: the header right after the UDP header of
            # datagrams to port 19999 (the host sends from other ports).
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.sock.bind(("0.0.0.0", L3_PORT))
            self.sock.settimeout(0.5)
            with open(self.a.ready, "w") as f:
                f.write("up\n")
            while not os.path.exists(self.a.stop):
                try:
                    data, (ip, _) = self.sock.recvfrom(65535)
                except socket.timeout:
                    continue
                self.say("udp from=%s len=%d" % (ip, len(data)))
                self.handle_header(ip, b"", data)
            return
        conf.sniff_promisc = False
        with open(self.a.ready, "w") as f:
            f.write("up\n")
        sniff(iface=self.a.iface, store=False, prn=lambda p: self.handle(bytes(p)),
              stop_filter=lambda p: os.path.exists(self.a.stop))


def forge(a):
    """Frames a VM sends claiming to be a node: lines of --forge, each
    'probe-reply BITMAP', 'ping-answer-v2 CMD SEQ BD IP' or 'raw HEX' (the header),
    sent from source MAC --mac to --to; or 'replay PCAP DPORT [offload]': the last
    data PDU to --mac in that capture for that inner port answered again
    (permit, the host may apply it with offload) to its sender."""
    dst, src, oui = mac_bytes(a.to), mac_bytes(a.mac), bytes([0x02, 0x5A, 0x3C])
    for line in a.forge.split(";"):
        w = line.split()
        if not w:
            continue
        if w[0] == "probe-reply":
            hdr = bytes([0, 8, int(w[1], 0), 0]) + struct.pack(">I", SENDER)
        elif w[0] == "ping-answer-v2":
            cmd, seq, bd = int(w[1]), int(w[2]), int(w[3])
            ip = struct.unpack(">I", bytes(int(x) for x in w[4].split(".")))[0]
            hdr = struct.pack(">9I", 2 << 24 | 1 << 28 | 9 << 16, 6 << 24, SENDER, 10, seq, bd << 16 | cmd, ip,
                              int(time.time()) & 0xFFFFFFFF, 0) + b"ABcdEFfhIJ"
        elif w[0] == "raw":
            hdr = bytes.fromhex(w[1])
        elif w[0] == "replay":
            # The last data PDU to --mac in the capture w[1] for inner
            # destination port w[2], answered again as a permit for this
            # packet, to the host that sent it.
            dst, oui, hdr = replayed(w[1], int(w[2]), src, "offload" in w[3:])
        else:
            raise SystemExit("unknown forge line " + line)
        sendp(l2(dst, src, oui, hdr), iface=a.iface, verbose=False)


def replayed(pcap, dport, node_mac, offload):
    from scapy.all import rdpcap
    found = None
    for p in rdpcap(pcap):
        raw = bytes(p)
        if len(raw) < 50 or raw[0:6] != node_mac or raw[14:17] != b"\xaa\xaa\x03":
            continue
        h = raw[22:]
        if h[0] & 7 == 2 and ((struct.unpack(">I", h[4:8])[0] >> 24) & 0x3F) == 1 and len(h) >= h[1] * 4:
            inner = h[h[1] * 4:]
        elif h[0] & 7 == 1 and h[1] == 1 and len(h) >= 52:
            inner = h[52 + ((struct.unpack(">I", h[16:20])[0] >> 8) & 0xFF):]
        else:
            continue
        if len(inner) < 38 or inner[12:14] != b"\x08\x00" or inner[23] not in (6, 17):
            continue
        ihl = (inner[14] & 0x0F) * 4
        if len(inner) >= 14 + ihl + 4 and struct.unpack(">H", inner[16 + ihl:18 + ihl])[0] == dport:
            found = raw
    if found is None:
        raise SystemExit("no data PDU for port %d in %s" % (dport, pcap))
    h = found[22:]
    if h[0] & 7 == 1:
        # Version 1: answered as data_pdu_v1 answers (the flow id of word 12
        # kept).
        words = list(struct.unpack(">13I", h[:52]))
        inner = h[52 + ((words[4] >> 8) & 0xFF):]
        words[0] = (words[0] & 0xFF00FFFF) | 2 << 16
        words[1] = SENDER
        words[5] = (words[5] & 0xF0000000) | 1 << 16 | (1 if offload else 0)
        words[6] = 0
        words[4] &= 0x0000FF00
        return found[6:12], found[17:20], v1_finish(words) + inner
    hl = h[1] * 4
    words = list(struct.unpack(">%dI" % (hl // 4), h[:hl]))
    w1 = words[1]
    words[1] = 2 << 24 | 1 << 12 | (1 << 16 if offload else 0) | (w1 & (1 << 18)) | (w1 & (1 << 30))
    words[2] = SENDER
    return found[6:12], found[17:20], struct.pack(">%dI" % len(words), *words) + h[hl:]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--iface", required=True)
    p.add_argument("--mac")
    p.add_argument("--log", default="/dev/null")
    p.add_argument("--bitmap", default="")
    p.add_argument("--ready", default="/dev/null")
    p.add_argument("--stop", default="/nonexistent")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--silent-file", default="", help="answer no ping or probe while this file exists")
    p.add_argument("--udp", action="store_true", help="a layer-3 node on UDP port 19999")
    p.add_argument("--verdicts", default="")
    p.add_argument("--lose-file", default="",
                   help="while it holds a count above 0, the later piece of a layer-2 fragment pair goes unanswered")
    p.add_argument("--zfw", action="store_true", help="a firewall appliance: answer data PDUs to the probes' source")
    p.add_argument("--forge")
    p.add_argument("--to")
    a = p.parse_args()
    if not a.mac:
        a.mac = get_if_hwaddr(a.iface)
    if a.forge:
        forge(a)
        return 0
    Node(a).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
