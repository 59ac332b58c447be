"""HZQ: the 44-byte message header over AIPC, the response word, and the
TLV16 arrays of the supervisor's messages."""
import struct

from construct import Int8ub, Int32ub, Struct

HDR_LEN = 44
VERSION = 4
F_REJECT = 0x01
RESPONSE = 0x80000000
SAP_HOST = 747          # the host's agents
SAP_SUP = 744           # the supervisor's platform manager

OPC_SAMPLE = 9001
OPC_PING = 1810
OPC_NOTIFY = 9040
OPC_HEARTBEAT = 148504
OPC_NODEID = 148505
OPC_MODINS_START = 148506
OPC_MODINS_END = 148507
OPC_INB_MAC = 9050          # the supervisor's in-band MAC; the answer holds the host's
OPC_INB_MAC32 = 148509

Header = Struct(
    "zero0" / Int8ub,
    "zero1" / Int8ub,
    "flags" / Int8ub,
    "version" / Int8ub,
    "daddr" / Int32ub,
    "saddr" / Int32ub,
    "dsap" / Int32ub,
    "ssap" / Int32ub,
    "opcode" / Int32ub,
    "seq" / Int32ub,
    "rr" / Int32ub,
    "ack0" / Int32ub,
    "ack1" / Int32ub,
    "total_len" / Int32ub,
)
assert Header.sizeof() == HDR_LEN


def response_word(token, response):
    return (token & 0x7FFFFFFF) | (RESPONSE if response else 0)


def build(daddr, saddr, opcode, payload, dsap=SAP_HOST, ssap=SAP_SUP, seq=1, token=0, response=False, flags=0):
    return Header.build(dict(zero0=0, zero1=0, flags=flags, version=VERSION, daddr=daddr, saddr=saddr, dsap=dsap,
                             ssap=ssap, opcode=opcode, seq=seq, rr=response_word(token, response), ack0=0, ack1=0,
                             total_len=HDR_LEN + len(payload))) + payload


def parse(data):
    """The header fields and the payload, or None for a short message."""
    if len(data) < HDR_LEN:
        return None
    h = {k: v for k, v in Header.parse(data[:HDR_LEN]).items() if not k.startswith("_")}
    h["payload"] = data[HDR_LEN:]
    h["response"] = bool(h["rr"] & RESPONSE)
    h["token"] = h["rr"] & 0x7FFFFFFF
    return h


# --- TLV16 arrays: a 32-bit count, then {type u16, length u16, value} ----------


def tlv16(items):
    """items: (type, value bytes) pairs, in the order written."""
    out = struct.pack(">I", len(items))
    for t, v in items:
        out += struct.pack(">HH", t, len(v)) + v
    return out


def untlv16(data):
    """(type, value) pairs; ValueError for a cut array."""
    if len(data) < 4:
        raise ValueError("TLV16: no count")
    (n,) = struct.unpack(">I", data[:4])
    at, out = 4, []
    for _ in range(n):
        if at + 4 > len(data):
            raise ValueError("TLV16: cut header")
        t, ln = struct.unpack(">HH", data[at:at + 4])
        if at + 4 + ln > len(data):
            raise ValueError("TLV16: cut value")
        out.append((t, data[at + 4:at + 4 + ln]))
        at += 4 + ln
    return out


# --- TLV32 arrays: a 32-bit count, then {type u32, length u32, value} ----------


def tlv32(items):
    out = struct.pack(">I", len(items))
    for t, v in items:
        out += struct.pack(">II", t, len(v)) + v
    return out


def untlv32(data):
    """(type, value) pairs; ValueError for a cut array."""
    if len(data) < 4:
        raise ValueError("TLV32: no count")
    (n,) = struct.unpack(">I", data[:4])
    at, out = 4, []
    for _ in range(n):
        if at + 8 > len(data):
            raise ValueError("TLV32: cut header")
        t, ln = struct.unpack(">II", data[at:at + 8])
        if at + 8 + ln > len(data):
            raise ValueError("TLV32: cut value")
        out.append((t, data[at + 8:at + 8 + ln]))
        at += 8 + ln
    return out


# --- policy download (9060: TLV16, 148511: TLV32) -------------------------------

OPC_PDL = 9060
OPC_PDL32 = 148511


def pdl_message(hzq_opcode, version=1, op=4, user=9, session=0, policy=0, node=0, payload=b"", size=None):
    """The header as a record holding its own array, the payload size and the
    payload, in the form of the HZQ opcode."""
    enc = tlv32 if hzq_opcode == OPC_PDL32 else tlv16
    header = enc([(1, u32(version)), (2, u32(0)), (3, u32(op)), (4, u32(user)), (5, u64(session)),
                  (6, u64(policy)), (7, u64(node))])
    return enc([(1, header), (2, u32(len(payload) if size is None else size)), (3, payload)])


def pdl_fields(hzq_opcode, payload):
    """A policy-download message as "version:op:user:session:policy:node:size:payload"
    words, "" when it does not read as one in the opcode's form."""
    dec = untlv32 if hzq_opcode == OPC_PDL32 else untlv16
    try:
        top = dict(dec(payload))
        h = dict(dec(top[1]))
        ints = [struct.unpack(">I", h[t])[0] for t in (1, 3, 4)] + [struct.unpack(">Q", h[t])[0] for t in (5, 6, 7)]
        return "%d:%d:%d:0x%x:0x%x:0x%x:%d:%s" % tuple(ints + [struct.unpack(">I", top[2])[0], top[3].hex()])
    except (ValueError, KeyError, struct.error):
        return ""


def u8(v):
    return struct.pack(">B", v)


def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def u32le(v):
    return struct.pack("<I", v)


def u64(v):
    return struct.pack(">Q", v)


def text(s, n):
    b = s.encode()[:n - 1]
    return b + bytes(n - len(b))


def cpm_id(mac, role=0, sup_type=1):
    """The supervisor identity: its MAC as six one-byte TLVs, role, type."""
    return tlv16([(29, tlv16([(28, bytes([b])) for b in mac])), (30, u32(role)), (31, u32(sup_type))])


def nodeid_response(module, host_uuid, mac, switch_uuid="", loss=18, role=0, sup_type=1):
    return tlv16([(1, u32le(module)), (4, text(host_uuid, 48)), (3, bytes(6)), (11, bytes(6)), (12, bytes(6)),
                  (2, u8(0)), (32, cpm_id(mac, role, sup_type)), (96, text(switch_uuid, 48)), (97, u32(loss))])


def heartbeat_request(req_id, mac, modules=(), mct=0, role=0, sup_type=1):
    bits = bytearray(128)
    for n in modules:
        bits[n // 8] |= 0x80 >> (n % 8)
    return tlv16([(32, cpm_id(mac, role, sup_type)), (33, u32(mct)), (42, bytes(36)), (57, u64(req_id)),
                  (61, bytes(36)), (93, struct.pack("<I", 128) + bytes(bits))])


def modins_start(flaps=0):
    return tlv16([(27, u32(0)), (43, u64(0)), (56, u32(0)), (62, u64(0)), (77, u16(flaps))])


def modins_end(uptime_ms=0, start_ms=0, timed_out=0):
    beacon = tlv16([(37, u32(0)), (38, u8(0)), (39, u8(0)), (40, u8(0)), (41, u8(0))])
    return tlv16([(26, u32(timed_out)), (43, u64(uptime_ms)), (62, u64(start_ms)), (44, beacon)])


def fields(payload):
    """A TLV16 payload as "type:hex" words, for event lines; "" when it is
    no TLV16 array."""
    try:
        return ",".join("%d:%s" % (t, v.hex()) for t, v in untlv16(payload))
    except ValueError:
        return ""
