#!/usr/bin/env python3
"""Command-API test server: hswcmd_api_server.py SOCKET READY.

Serves the daemon's IGMP querier, VLAN and port-profile queries
(operations 1-9, 11) from fixed tables, with the records laid out as the daemon's agents answer
them; every other operation, and a VLAN it does not hold, is refused
(status 2). Touches READY once the socket listens; serves until killed."""
import os, socket, struct, sys

HDR = struct.Struct("<HHBBHIIIIIIIIII")  # the 48-byte request
OUT, IN, COUNT, BUF2 = 0x01, 0x02, 0x04, 0x08
BUCKETS = 16

# VLAN -> (state, on data path, type, primary, igmp, link-local, fast leave,
#          explicit tracking, port profiles, encap profiles, interfaces, networks)
VLANS = {
    100: (1, 1, 1, 0, 1, 0, 1, 0, list(range(1, 22)), 2, [7001, 7002, 7003, 7004, 7005], 1),
    200: (1, 0, 2, 200, 0, 0, 0, 0, [], 0, [], 0),
    201: (0, 1, 3, 200, 0, 1, 0, 1, [4], 0, [], 0),
}
# port profile id -> (name, state)
PPS = {1: ("uplink-trunk", 1), 4: ("vm-data", 1), 21: ("unused-pp", 0)}
# The profile record of "vm-data" (operation 8) and its 45 attached ports.
VM_DATA_PORTS = list(range(50, 95))


def vlan_bits(vlans):
    bits = bytearray(512)
    for v in vlans:
        bits[v // 8] |= 0x80 >> (v % 8)
    return bytes(bits)


def profile_record(pp_id):
    name, state = PPS[pp_id]
    cap = bytearray(70)
    cap[13] = 1 if pp_id == 4 else 0
    return (struct.pack("<I80sIBBBBIHH", pp_id, name.encode(), len(VM_DATA_PORTS) if pp_id == 4 else 0, state,
                        1 if pp_id == 4 else 0, 0, 0x0c if pp_id == 4 else 0, 9000 if pp_id == 4 else 1500, 1, 10) +
            struct.pack("<I", 512) + vlan_bits([10, 11, 12, 20] if pp_id == 4 else []) +
            b"".join(n.encode().ljust(80, b"\0") for n in (("ip-in", "ip-out", "mac-in", "mac-out", "mon-in",
                                                              "mon-out") if pp_id == 4 else ("",) * 6)) +
            bytes(cap) + bytes(2))


def buckets(table):
    out = {}
    for k in sorted(table):
        out.setdefault(k % BUCKETS, []).append(k)
    return out


def answer(op, key, buf):
    """The status and the buffer to send back."""
    if op == 1:
        # The querier of VLAN 100: 10.0.0.1, up 42 s, IGMPv2, heard 30 s ago.
        if key != 100 or len(buf) < 16:
            return 2, buf
        return 0, struct.pack("<IIIBBH", 0, 0x0a000001, 42, 2, 0, 30) + buf[16:]
    if op in (2, 5):
        b = buckets(VLANS if op == 2 else PPS)
        bucket, _ = struct.unpack_from("<II", buf)
        nxt = [i for i in sorted(b) if i >= bucket]
        if not nxt:
            return 0, struct.pack("<II", bucket, 0) + buf[8:]
        return 0, struct.pack("<II", nxt[0], len(b[nxt[0]])) + buf[8:]
    if op in (3, 6):
        b = buckets(VLANS if op == 3 else PPS)
        (bucket,) = struct.unpack_from("<I", buf)
        recs = b"".join(
            struct.pack("<III", v, VLANS[v][0], VLANS[v][1]) if op == 3 else
            struct.pack("<I80sB3x", v, PPS[v][0].encode(), PPS[v][1]) for v in b.get(bucket, []))
        out = struct.pack("<I", bucket) + recs
        return 0, (out + bytes(len(buf)))[:len(buf)]
    if op == 4:
        (vlan,) = struct.unpack_from("<I", buf)
        if vlan not in VLANS:
            return 2, buf
        v = VLANS[vlan]
        return 0, struct.pack("<IBBHBBBBIIII", vlan, v[0], v[2], v[3], v[4], v[5], v[6], v[7], len(v[8]), v[9],
                              len(v[10]), v[11]) + buf[28:]
    if op == 8:
        (pp_id,) = struct.unpack_from("<I", buf)
        if pp_id not in PPS or len(buf) < 1166:
            return 2, buf
        return 0, (profile_record(pp_id) + bytes(len(buf)))[:len(buf)]
    if op == 7:
        (cursor,) = struct.unpack_from("<I", buf)
        if key not in PPS:
            return 1, buf
        ports = VM_DATA_PORTS if key == 4 else []
        batch = [p for p in ports if p > cursor][:20]
        if len(batch) == 20:
            cursor = batch[19]
        return 0, struct.pack("<I20I", cursor, *(batch + [0] * (20 - len(batch)))) + buf[84:]
    if op in (9, 11):
        vlan, cursor = struct.unpack_from("<II", buf)
        if vlan not in VLANS:
            return 2, buf
        ids = VLANS[vlan][8] if op == 9 else VLANS[vlan][10]
        batch = ids[cursor:cursor + 20]
        return 0, struct.pack("<II20I", vlan, cursor + len(batch), *(batch + [0] * (20 - len(batch)))) + buf[88:]
    return 2, buf


def recv_n(c, n):
    b = b""
    while len(b) < n:
        d = c.recv(n - len(b))
        if not d:
            return None
        b += d
    return b


def serve(c):
    while True:
        h = recv_n(c, HDR.size)
        if h is None:
            return
        f = list(HDR.unpack(h))
        op, flags, key = f[0], f[2], f[5]
        bsize1, el1, es1 = f[7], f[9], f[11]
        if flags & (IN | BUF2):
            n = el1 * es1 + bsize1
        elif flags & COUNT:
            n = el1 * es1
        else:
            n = bsize1
        buf = recv_n(c, n) if n else b""
        if buf is None:
            return
        status, out = answer(op, key, buf)
        f[6] = status
        c.sendall(HDR.pack(*f) + out[:n])


def main():
    path, ready = sys.argv[1], sys.argv[2]
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.listen(4)
    open(ready, "w").close()
    while True:
        c, _ = s.accept()
        with c:
            serve(c)


main()
