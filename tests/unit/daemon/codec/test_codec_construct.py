#!/usr/bin/python3
"""Cross-check of the message codec against an independent decoder and
encoder written here with python3-construct from the message layouts:
what the codec encodes parses here to the expected values, and what is
built here decodes in the codec to the expected structure memory.

Usage: test_codec_construct.py PATH_TO_codec_vectors
"""
import os
import struct
import subprocess
import sys
import tempfile

from construct import Array, Bytes, Int16ub, Int32ub, Struct, this

TLV16 = Struct("type" / Int16ub, "length" / Int16ub, "value" / Bytes(this.length))
TLV32 = Struct("type" / Int32ub, "length" / Int32ub, "value" / Bytes(this.length))
ARRAY = {16: Struct("count" / Int32ub, "records" / Array(this.count, TLV16)),
         32: Struct("count" / Int32ub, "records" / Array(this.count, TLV32))}

INT = {"u8": (1, ">B"), "u16": (2, ">H"), "u32": (4, ">I"), "u64": (8, ">Q"), "h32": (4, "<I")}


def rev32(v):
    """A byte-reversed u32 as the big-endian value its wire bytes spell."""
    return struct.unpack(">I", struct.pack("<I", v))[0]


# Layouts: (TLV type, kind) in row order. Kinds: an integer kind above,
# ("bytes", n), ("array", kind, m), ("nested", layout), ("list", layout),
# "conv" (a value of its own, given as bytes).
MAC = [(28, ("array", "u8", 6))]
CPM_ID = [(29, ("nested", MAC)), (30, "u32"), (31, "u32")]
HB_RESP = [(8, "u8"), (55, "u8"), (9, "u8"), (10, "u8"), (6, "u32"), (7, "u32"), (1, "u32"),
           (34, ("bytes", 16)), (57, "u64"), (65, "u8")]
NODEID_REQ = [(2, "u8"), (3, ("bytes", 6)), (4, ("bytes", 48)), (5, ("bytes", 256)), (1, "u32"), (6, "u32"),
              (67, "u32"), (7, "u32"), (15, ("bytes", 64)), (16, ("bytes", 32)), (17, "u32"),
              (34, ("bytes", 16)), (84, "u64"), (67, "u32"), (85, "u32"), (101, "u8")]
NODEID_RESP = [(1, "u32"), (4, ("bytes", 48)), (3, ("bytes", 6)), (11, ("bytes", 6)), (12, ("bytes", 6)),
               (2, "u8"), (32, ("nested", CPM_ID)), (96, ("bytes", 48)), (97, "h32")]
BEACON_STATE = [(48, "u32"), (50, "u32"), (51, "u32"), (49, ("array", "u32", 32)), (52, ("array", "u32", 32)),
                (53, ("array", ("bytes", 128), 1)), (54, ("array", "u32", 512))]
BEACON_RESP = [(46, "u32"), (47, ("list", BEACON_STATE))]
CLI_RSP = [(22, "h32"), (23, "h32"), (21, "conv")]
INET = [(197, "u32"), (230, "conv")]
PORT_CMD = [(61, "u32"), (14, "u32"), (62, "conv")]
SCALARS = [(1, "u32"), (2, "h32"), (3, ("bytes", 6)), (4, "u16"), (5, "u64"), (6, "u8"), (7, ("bytes", 6))]


def text(s, n):
    return s.encode() + bytes(n - len(s))


def beacon_entry(e):
    counts = b"".join(struct.pack("<I", g % 9) for g in range(32))
    return [0x16000000 + e, 100 + e, e, [0x1A000000 + g for g in range(32)],
            [g * (e + 1) for g in range(32)], [counts], [k * 3 + e for k in range(512)]]


def vxlan_item():
    cfg = [(225, 5000), (226, 1), (227, 0xC0A80001), (228, 4789)]
    nested = ARRAY[16].build({"count": 4, "records": [
        {"type": t, "length": 4, "value": struct.pack(">I", v)} for t, v in cfg]})
    return TLV16.build({"type": 224, "length": len(nested), "value": nested})


# name: (layout, width, values in row order, expected memory of the converter fields)
SAMPLES = {
    "hb_resp": (HB_RESP, 16, [0, 0, 1, 32, 0x0A000001, rev32(1024), rev32(5),
                              bytes.fromhex("fe800000000000000000000000000001"), 0x0102030405060708, 1], {}),
    "nodeid_req": (NODEID_REQ, 16, [2, bytes(6), text("4c4c4544-0042-3510-8052-b4c04f564d31", 48),
                                    text("esx-host-7", 256), 5, 0xC0A80102, 120, rev32(216),
                                    text("7.0.3 (5.2.1)", 64), text("5.2(1)SV3(4.1)", 32), 2, bytes(16), 0,
                                    120, 1, 3], {}),
    "nodeid_resp": (NODEID_RESP, 16, [rev32(3), text("4c4c4544-0042-3510-8052-b4c04f564d31", 48), bytes(6),
                                      bytes(6), bytes(6), 9, [[[0, 0x11, 0x22, 0x33, 0x44, 0x55]], 1, 2],
                                      text("dvs-uuid", 48), 0x0A000000], {}),
    "beacon_resp": (BEACON_RESP, 16, [2, [beacon_entry(0), beacon_entry(1)]], {}),
    "cli_rsp": (CLI_RSP, 16, [1, 13, b"show module\n\0"], {"21": b"show module\n\0".hex()}),
    "inet4": (INET, 16, [1, bytes([10, 1, 2, 3])], {"230": struct.pack("<I", 0x0A010203).hex() + "00" * 12}),
    "inet6": (INET, 16, [2, bytes(range(0xF0, 0x100))], {"230": bytes(range(0xF0, 0x100)).hex()}),
    "port_cmd7": (PORT_CMD, 16, [7, 0, bytes.fromhex("0040000412345678")],
                  {"62": struct.pack("<I", 0x12345678).hex() + "00" * 12}),
    "port_cmd32": (PORT_CMD, 16, [32, 4, vxlan_item()],
                   {"62": struct.pack("<4I", 5000, 1, 0xC0A80001, 4789).hex()}),
    "t32": (SCALARS, 32, [0x11223344, 0x11223344, b"abcdef", 0xBEEF, 0x0102030405060708, 0x7F, b"abcdef"], {}),
}


def scalar_value(kind, raw):
    size, fmt = INT[kind]
    assert len(raw) == size, (kind, raw)
    return struct.unpack(fmt, raw)[0]


def parse(layout, data, width):
    """Values in row order from an encoded array; checks row order."""
    arr = ARRAY[width].parse(data)
    assert len(ARRAY[width].build(arr)) == len(data), "trailing bytes"
    recs = list(arr.records)
    out = []
    i = 0
    for typ, kind in layout:
        if isinstance(kind, tuple) and kind[0] in ("array", "list"):
            n = kind[2] if kind[0] == "array" else None
            vals = []
            while i < len(recs) and recs[i].type == typ and (n is None or len(vals) < n):
                vals.append(decode_value(kind[1], recs[i].value, width))
                i += 1
            assert n is None or len(vals) == n, (typ, len(vals))
            out.append(vals)
            continue
        assert recs[i].type == typ, ("row order", typ, recs[i].type)
        out.append(decode_value(kind, recs[i].value, width))
        i += 1
    assert i == len(recs), "records left over"
    return out


def decode_value(kind, raw, width):
    if kind == "conv":
        return bytes(raw)
    if isinstance(kind, str):
        return scalar_value(kind, raw)
    if kind[0] == "bytes":
        assert len(raw) == kind[1]
        return bytes(raw)
    return parse(kind, raw, width) if kind[0] != "nested" else parse(kind[1], raw, width)


def encode_value(kind, v, width):
    if kind == "conv":
        return v
    if isinstance(kind, str):
        return struct.pack(INT[kind][1], v)
    if kind[0] == "bytes":
        return v
    return build(kind[1], v, width)


def build(layout, values, width):
    recs = []
    for (typ, kind), v in zip(layout, values):
        if isinstance(kind, tuple) and kind[0] in ("array", "list"):
            for e in v:
                val = encode_value(kind[1] if kind[0] == "array" else ("nested", kind[1]), e, width)
                recs.append({"type": typ, "length": len(val), "value": val})
        else:
            val = encode_value(kind, v, width)
            recs.append({"type": typ, "length": len(val), "value": val})
    return ARRAY[width].build({"count": len(recs), "records": recs})


def memory(layout, values, prefix=""):
    """Expected structure memory per field, as the codec's dump names them."""
    out = {}
    for (typ, kind), v in zip(layout, values):
        path = prefix + str(typ)
        if kind == "conv":
            continue
        if isinstance(kind, tuple) and kind[0] in ("array", "list"):
            for k, e in enumerate(v):
                p = "%s[%d]" % (path, k)
                sub = kind[1]
                if kind[0] == "list":
                    out.update(memory(sub, e, p + "."))
                else:
                    out[p] = field_memory(sub, e)
        elif isinstance(kind, tuple) and kind[0] == "nested":
            out.update(memory(kind[1], v, path + "."))
        else:
            out[path] = field_memory(kind, v)
    return out


def field_memory(kind, v):
    if isinstance(kind, tuple):  # bytes
        return v.hex()
    size, _ = INT[kind]
    return v.to_bytes(size, "little").hex()


def run_decode(tool, name, data):
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(data)
    try:
        out = subprocess.run([tool, "decode", name, f.name], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(f.name)
    # The beacon answer's count accessor prints "num_entries: N" at every
    # call; the helper ends such lines.
    lines = dict(l.split("=", 1) for l in out.splitlines() if "=" in l and not l.startswith("num_entries"))
    return int(lines.pop("rc")), lines


def main():
    tool = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([tool, "encode", d], check=True)
        for name, (layout, width, values, conv) in SAMPLES.items():
            encoded = open(os.path.join(d, name + ".bin"), "rb").read()
            # Ours parsed here.
            got = parse(layout, encoded, width)
            if got != values:
                print("FAIL %s: parsed %r, expected %r" % (name, got, values))
                failures += 1
            # Built here, decoded by ours.
            built = build(layout, values, width)
            if built != encoded:
                print("FAIL %s: built bytes differ from the codec's" % name)
                failures += 1
            rc, fields = run_decode(tool, name, built)
            want = memory(layout, values)
            want.update(conv)
            if rc != 0 or fields != want:
                diff = {k: (fields.get(k), want.get(k)) for k in set(fields) | set(want) if fields.get(k) != want.get(k)}
                print("FAIL %s: rc %d, differing fields %r" % (name, rc, dict(list(diff.items())[:5])))
                failures += 1
        # Records in reverse order decode to the same structure.
        layout, width, values, _ = SAMPLES["hb_resp"]
        arr = ARRAY[16].parse(build(layout, values, width))
        rev = ARRAY[16].build({"count": arr.count, "records": list(reversed(arr.records))})
        rc, fields = run_decode(tool, "hb_resp", rev)
        if rc != 0 or fields != memory(layout, values):
            print("FAIL hb_resp reversed")
            failures += 1
    print("%d samples, %d failures" % (len(SAMPLES), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
