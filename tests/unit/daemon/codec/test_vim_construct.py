#!/usr/bin/python3
"""Cross-check of the attach-pending payloads (the notification and the
get-info answer) against a reader and builder written here with
python3-construct: what the codec encodes parses here to the expected
values, and what is built here decodes in the codec to the expected fields.

Usage: test_vim_construct.py PATH_TO_vim_vectors
"""
import subprocess
import sys
import tempfile

from construct import Array, Bytes, GreedyRange, Int8ub, Int16ub, Int32ub, Struct, this

TLV = Struct("type" / Int16ub, "length" / Int16ub, "value" / Bytes(this.length))
ARRAY = Struct("count" / Int32ub, "records" / Array(this.count, TLV))

# Widths of an attach-pending record, in wire order: an int width, ("raw", n)
# or "str" (the characters and a NUL, nothing for an empty string).
ENTRY = [(23, 4), (8, 4), (6, ("raw", 81)), (7, 1), (37, 4), (38, 1), (46, 1), (45, ("raw", 48)), (5, ("raw", 6)),
         (9, 4), (2, ("raw", 81)), (3, ("raw", 48)), (4, 1), (39, 1), (24, 1), (36, "str"), (1029, 2), (1021, 1),
         (1035, 1), (1037, 4), (1022, 4), (1060, 1), (1011, 4), (1012, 4)]
KVM = [(110, ("raw", 76)), (1014, "str"), (1015, "str")]
HYPERV = [(110, ("raw", 76)), (1014, ("raw", 48)), (1015, ("raw", 48))]
INT = {1: Int8ub, 2: Int16ub, 4: Int32ub}

failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))


def read(layout, value, what):
    """The fields of a record array, by type, checked against the layout."""
    arr = ARRAY.parse(value)
    check(what + " types", [r.type for r in arr.records], [t for t, _ in layout])
    out = {}
    for r, (t, kind) in zip(arr.records, layout):
        if isinstance(kind, int):
            check("%s %d width" % (what, t), r.length, kind)
            out[t] = INT[kind].parse(r.value)
        elif kind == "str":
            s = r.value.split(b"\0")[0]
            check("%s %d length" % (what, t), r.length, len(s) + 1 if s else 0)
            out[t] = s.decode()
        else:
            check("%s %d width" % (what, t), r.length, kind[1])
            out[t] = r.value.split(b"\0")[0].decode()
    return out


def build(layout, values):
    recs = []
    for t, kind in layout:
        v = values.get(t, 0 if isinstance(kind, int) else "")
        if isinstance(kind, int):
            data = INT[kind].build(v)
        elif kind == "str":
            data = (v.encode() + b"\0") if v else b""
        else:
            data = v.encode()[:kind[1]].ljust(kind[1], b"\0")
        recs.append(dict(type=t, length=len(data), value=data))
    return ARRAY.build(dict(count=len(recs), records=recs))


def entry(value, what):
    """An entry's TLV 1016 value: its fields and its sub-record's."""
    inner = ARRAY.parse(value)
    fields = read(ENTRY, inner.records[0].value, what)
    check(what + " first", inner.records[0].type, 19)
    sub = {}
    if fields[38] in (4, 5):
        check(what + " inner count", inner.count, 2)
        check(what + " second", inner.records[1].type, 1017)
        sub = read(KVM if fields[38] == 4 else HYPERV, inner.records[1].value, what + " sub")
    else:
        check(what + " inner count", inner.count, 1)
    return fields, sub


def entry_value(fields, sub, port_type):
    recs = [dict(type=19, value=build(ENTRY, fields))]
    if port_type in (4, 5):
        recs.append(dict(type=1017, value=build(KVM if port_type == 4 else HYPERV, sub)))
    for r in recs:
        r["length"] = len(r["value"])
    return ARRAY.build(dict(count=len(recs), records=recs))


def decode(tool, kind, data, d):
    path = d + "/in.bin"
    with open(path, "wb") as f:
        f.write(data)
    out = subprocess.run([tool, "decode", kind, path], capture_output=True, text=True, check=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines())


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([tool, "encode", d], check=True)

        # The codec's notification: TLV 18 with the count, then one TLV 1016 per entry.
        n = ARRAY.parse(open(d + "/notify.bin", "rb").read())
        check("notify count", n.count, 3)
        check("notify types", [r.type for r in n.records], [18, 1016, 1016])
        check("notify entries", Int32ub.parse(n.records[0].value), 2)
        f0, s0 = entry(n.records[1].value, "notify e0")
        check("e0 cookie", f0[23], 1)
        check("e0 alias", f0[6], "pg-web")
        check("e0 port number", f0[37], 17)
        check("e0 port type", f0[38], 1)
        check("e0 uuid", f0[3], "4210a1b2-c3d4-e5f6-0718-293a4b5c6d7e")
        check("e0 device string", f0[36], "")
        check("e0 flags", f0[1029], 9)
        check("e0 values", (f0[1011], f0[1012]), (7, 255))
        check("e0 duplex", f0[1035], 3)
        check("e0 sub", s0, {})
        f1, s1 = entry(n.records[2].value, "notify e1")
        check("e1 port type", f1[38], 4)
        check("e1 port number", f1[37], 0xFFFFFFFF)
        check("e1 device string", f1[36], "tap-kvm0")
        check("e1 sub", s1, {110: "kvm-port-key", 1014: "kvm-pp-guid", 1015: ""})

        # The codec's answer: TLVs 21, 29, 1044 and 18, then the entries.
        r = ARRAY.parse(open(d + "/rsp.bin", "rb").read())
        check("rsp types", [x.type for x in r.records], [21, 29, 1044, 18, 1016])
        check("rsp head", [x.value for x in r.records[:4]], [b"\0", b"\1", b"\0\5", b"\0\0\0\1"])
        f2, s2 = entry(r.records[4].value, "rsp e0")
        check("rsp e0 port type", f2[38], 5)
        check("rsp e0 sub", s2, {110: "kvm-port-key", 1014: "hv-pp-guid", 1015: ""})

        # Built here: a KVM entry whose GUID is too long, a plain entry.
        kvm = {23: 41, 8: 0x1b000007, 6: "a" * 80, 7: 2, 37: 9, 38: 4, 46: 3, 45: "d" * 47, 5: "\x00PV\x01\x02\x03",
               2: "vm-kvm", 3: "u" * 47, 4: 1, 39: 5, 24: 1, 36: "c" * 95, 1029: 1, 1035: 1, 1011: 5, 1012: 6}
        plain = {23: 42, 8: 0x1b000008, 6: "pg", 38: 1, 37: 3}
        ent = [entry_value(kvm, {110: "key-k", 1014: "g" * 60, 1015: "net"}, 4), entry_value(plain, {}, 1)]
        recs = [dict(type=18, length=4, value=Int32ub.build(2))] + [dict(type=1016, length=len(v), value=v)
                                                                    for v in ent]
        got = decode(tool, "notify", ARRAY.build(dict(count=3, records=recs)), d)
        check("built rc", got["rc"], "0")
        check("built count", got["count"], "2")
        check("built e0 cookie", got["e0.cookie"], "41")
        check("built e0 alias", got["e0.profile_alias"], "a" * 80)
        check("built e0 device string", got["e0.conn_dev_str"], "c" * 95)
        check("built e0 GUID cut to 47", got["e0.pp_guid"], "g" * 47)
        check("built e0 network", got["e0.network_guid"], "net")
        check("built e0 key", got["e0.port_key"], "key-k")
        check("built e0 values", (got["e0.value1"], got["e0.value2"]), ("5", "6"))
        check("built e0 duplex", got["e0.duplex"], "1")
        check("built e1 cookie", got["e1.cookie"], "42")
        check("built e1 duplex default", got["e1.duplex"], "0")

        hv = entry_value({**plain, 38: 5, 23: 43}, {110: "hv-key", 1014: "h" * 48, 1015: "n" * 10}, 5)
        recs = [dict(type=21, length=1, value=b"\0"), dict(type=29, length=1, value=b"\1"),
                dict(type=1044, length=2, value=Int16ub.build(7)), dict(type=18, length=4, value=Int32ub.build(1)),
                dict(type=1016, length=len(hv), value=hv)]
        answer = ARRAY.build(dict(count=5, records=recs))
        got = decode(tool, "rsp", answer, d)
        check("answer", (got["rc"], got["more"], got["slot"], got["count"]), ("0", "1", "7", "1"))
        check("answer GUID at full width, cut to 47", got["e0.pp_guid"], "h" * 47)
        check("answer network", got["e0.network_guid"], "n" * 10)
        # Cut inside its entry: the answer keeps what fits, the notification refuses.
        got = decode(tool, "rsp", answer[:-20], d)
        check("cut answer", (got["rc"], got["slot"], got["count"]), ("0", "7", "0"))

    if failures:
        print("\n".join(failures))
        return 1
    print("attach-pending payloads agree with the construct layouts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
