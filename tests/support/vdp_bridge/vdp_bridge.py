#!/usr/bin/env python3
"""The adjacent bridge of an EVB station on one interface: reads the
station's ECP frames (ethertype 0x8940) and the VDP TLVs they carry, acks its
requests and answers each association TLV with a response.

  vdp_bridge.py IFACE OUTDIR [--mode respond|ack|silent] [--status S]
                [--vid N] [--drop-acks N] [--acks N] [--responses N]

respond: ack, then one request PDU holding the manager ID TLV and a response
(status 0x40 | S, the first entry's VID set to N when given) per association
TLV; ack: ack only; silent: nothing. --drop-acks N leaves the first N
requests unacked, --acks N acks only the first N; --responses N answers only
the first N acked requests that hold association TLVs (later ones are only
acked). Every frame read is appended to OUTDIR/bridge.pcap and described as one JSON line in
OUTDIR/bridge.log; OUTDIR/ready appears once the bridge's socket is bound.
"""
import argparse
import json
import os
import struct
import sys

from scapy.all import Ether, AsyncSniffer, sendp, wrpcap, get_if_hwaddr

ETH_ECP = 0x8940
IP_PART = 7
FORMATS = {  # format: (group bytes, MAC bytes, IP part)
    1: (0, 0, False), 2: (0, 6, False), 3: (4, 0, False), 4: (4, 6, False),
    0xF1: (0, 0, True), 0xF2: (0, 6, True), 0xF3: (4, 0, True), 0xF4: (4, 6, True),
}


def mac_text(b):
    return ":".join("%02x" % x for x in b)


def entry_size(fmt):
    g, m, ip = FORMATS[fmt]
    return g + m + 2 + (IP_PART if ip else 0)


def read_entries(fmt, count, body):
    out = []
    g, m, ip = FORMATS[fmt]
    off = 0
    for _ in range(count):
        e = {}
        if g:
            e["group"] = struct.unpack("!I", body[off:off + 4])[0]
        if m:
            e["mac"] = mac_text(body[off + g:off + g + m])
        word = struct.unpack("!H", body[off + g + m:off + g + m + 2])[0]
        e["ps"], e["pcp"], e["vid"] = word >> 15, (word >> 12) & 7, word & 0xFFF
        if ip:
            p = body[off + g + m + 2:off + g + m + 2 + IP_PART]
            fam, alen = struct.unpack("!HB", p[:3])
            e["ip"] = ".".join(str(x) for x in p[3:7]) if fam == 1 and alen == 4 else None
        out.append(e)
        off += entry_size(fmt)
    return out


def read_tlvs(payload):
    tlvs, off = [], 0
    while off + 2 <= len(payload):
        hdr = struct.unpack("!H", payload[off:off + 2])[0]
        t, n = hdr >> 9, hdr & 0x1FF
        v = payload[off + 2:off + 2 + n]
        d = {"type": t, "len": n, "raw": payload[off:off + 2 + n].hex()}
        if len(v) < n:
            d["short"] = True
        elif 1 <= t <= 4 and n >= 25:
            d.update(status=v[0], type_id=int.from_bytes(v[1:4], "big"), type_ver=v[4], id_fmt=v[5],
                     vsi_id=v[6:22].hex(), fmt=v[22], count=struct.unpack("!H", v[23:25])[0])
            if d["fmt"] in FORMATS and len(v) >= 25 + d["count"] * entry_size(d["fmt"]):
                d["entries"] = read_entries(d["fmt"], d["count"], v[25:])
        elif t == 5:
            d["mgr_id"] = v.hex()
        elif t == 127 and n >= 38:
            d.update(oui=v[0:3].hex(), subtype=v[3], id_fmt=v[4], vsi_id=v[5:21].hex(), uuid_fmt=v[21],
                     uuid=v[22:38].hex(), name=v[38:].decode("ascii", "replace"))
        tlvs.append(d)
        off += 2 + n
    return tlvs


def respond_tlv(raw, status, vid):
    r = bytearray(raw)
    r[2] = 0x40 | status
    fmt = r[24]
    if vid is not None and fmt in FORMATS:
        g, m, _ = FORMATS[fmt]
        at = 27 + g + m
        word = struct.unpack("!H", r[at:at + 2])[0]
        struct.pack_into("!H", r, at, (word & 0xF000) | vid)
    return bytes(r)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("iface")
    ap.add_argument("outdir")
    ap.add_argument("--mode", default="respond", choices=["respond", "ack", "silent"])
    ap.add_argument("--status", type=lambda s: int(s, 0), default=0)
    ap.add_argument("--vid", type=int, default=None)
    ap.add_argument("--drop-acks", type=int, default=0)
    ap.add_argument("--acks", type=int, default=None)
    ap.add_argument("--responses", type=int, default=None)
    a = ap.parse_args()
    me = get_if_hwaddr(a.iface)
    log = open(os.path.join(a.outdir, "bridge.log"), "a", buffering=1)
    pcap = os.path.join(a.outdir, "bridge.pcap")
    state = {"seq": 0x4000, "requests": 0, "acks": 0, "responses": 0}

    def on_frame(p):
        raw = bytes(p)
        if len(raw) < 18 or raw[12:14] != b"\x89\x40" or p.src == me:
            return
        wrpcap(pcap, p, append=True)
        hdr, seq = struct.unpack("!HH", raw[14:18])
        ver, op, sub = hdr >> 12, (hdr >> 10) & 3, hdr & 0x3FF
        d = {"src": p.src, "dst": p.dst, "ver": ver, "op": op, "sub": sub, "seq": seq, "size": len(raw)}
        if op == 0:
            d["tlvs"] = read_tlvs(raw[18:])
        log.write(json.dumps(d) + "\n")
        if op != 0 or a.mode == "silent":
            return
        state["requests"] += 1
        if state["requests"] <= a.drop_acks or (a.acks is not None and state["acks"] >= a.acks):
            return
        state["acks"] += 1
        ack_hdr = (hdr & ~0x0C00) | 0x0400
        ack = Ether(dst=p.src, src=me, type=ETH_ECP) / (struct.pack("!HH", ack_hdr, seq) + bytes(46))
        sendp(ack, iface=a.iface, verbose=False)
        if a.mode != "respond":
            return
        out = b""
        for t in d["tlvs"]:
            if 1 <= t["type"] <= 4 and "fmt" in t:
                out += respond_tlv(bytes.fromhex(t["raw"]), a.status, a.vid)
        if not out or (a.responses is not None and state["responses"] >= a.responses):
            return
        state["responses"] += 1
        state["seq"] = (state["seq"] + 1) & 0xFFFF
        mgr = struct.pack("!H", 5 << 9 | 16) + bytes(16)
        req = Ether(dst=p.src, src=me, type=ETH_ECP) / (struct.pack("!HH", 0x1001, state["seq"]) + mgr + out)
        sendp(req, iface=a.iface, verbose=False)

    def bound():
        open(os.path.join(a.outdir, "ready"), "w").close()

    sn = AsyncSniffer(iface=a.iface, prn=on_frame, store=False, started_callback=bound)
    sn.start()
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    sn.stop()


if __name__ == "__main__":
    main()
