"""The supervisor bus: frames a host and its supervisor exchange in-band.
An 802.3 header with LLC/SNAP (OUI 02-5A-3C, protocol 0x0115) to one
in-band MAC, a 32-byte header of eight big-endian words naming the source
and destination ports by their global identities, then the carried frame;
and the LACP frames (IEEE 802.1AX LACPDUs) they carry.

Header words: 0 source_ltl, 1 dst_ltl, 2 id, 3 cos_field (bits 0-3),
cos_type (4-7), dbus_type (8-11), frame_status (12-19), version (20-23),
bndl_port (24-27), rbh (28-31); 4 source_vlan (0-11), sequence_num
(12-15), frame_len (16-31); 5 tv_sec, 6 tv_usec, 7 dbus_crc: CRC-16/MODBUS
of words 0-6 written least significant byte first and two zero bytes."""
import struct

SNAP = b"\xaa\xaa\x03\x02\x5a\x3c"
PROTOCOL = 0x0115
OUTER_LEN = 22
HDR_LEN = 32
TYPE_INBAND, TYPE_CAPTURE, TYPE_SPAN = 1, 2, 3

LACP_DST = bytes.fromhex("0180c2000002")
SLOW_PROTOCOLS = 0x8809
LACPDU_LEN = 110
LACP_FRAME_LEN = 124


def _crc_table():
    t = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
        t.append(c)
    return t


CRC_TABLE = _crc_table()


def crc16(data):
    """CRC-16/MODBUS: 0x8005 reflected, start 0xFFFF, no final XOR."""
    c = 0xFFFF
    for b in data:
        c = (c >> 8) ^ CRC_TABLE[(c ^ b) & 0xFF]
    return c


def header_crc(words):
    """The CRC of a header's first seven words."""
    return crc16(struct.pack("<7I", *words[:7]) + b"\0\0")


def header(source_ltl=0, dst_ltl=0, id=0, cos_field=0, cos_type=0, dbus_type=TYPE_INBAND, frame_status=0,
           version=1, bndl_port=0, rbh=0, source_vlan=0, sequence_num=0, frame_len=0, tv_sec=0, tv_usec=0,
           crc=None):
    """The 32 header bytes; the CRC computed unless given."""
    w3 = (cos_field & 0xF) | (cos_type & 0xF) << 4 | (dbus_type & 0xF) << 8 | (frame_status & 0xFF) << 12 | \
        (version & 0xF) << 20 | (bndl_port & 0xF) << 24 | (rbh & 0xF) << 28
    w4 = (source_vlan & 0xFFF) | (sequence_num & 0xF) << 12 | (frame_len & 0xFFFF) << 16
    words = [source_ltl, dst_ltl, id, w3, w4, tv_sec, tv_usec, 0]
    words[7] = header_crc(words) if crc is None else crc
    return struct.pack(">8I", *words)


def frame(dst, src, inner, **fields):
    """A whole supervisor-bus frame carrying inner; frame_len as a host
    writes it (the frame's length - 32) unless given."""
    n = OUTER_LEN + HDR_LEN + len(inner)
    fields.setdefault("frame_len", n - HDR_LEN)
    return dst + src + struct.pack(">H", n - 14) + SNAP + struct.pack(">H", PROTOCOL) + header(**fields) + inner


def parse(raw):
    """The outer and header fields and the carried frame, or None when raw
    is no supervisor-bus frame."""
    if len(raw) < OUTER_LEN + HDR_LEN or raw[14:17] != SNAP[:3] or struct.unpack(">H", raw[20:22])[0] != PROTOCOL:
        return None
    length = struct.unpack(">H", raw[12:14])[0]
    if length > 1500:
        return None
    words = list(struct.unpack(">8I", raw[OUTER_LEN:OUTER_LEN + HDR_LEN]))
    w3, w4 = words[3], words[4]
    return dict(dst=raw[0:6], src=raw[6:12], length=length, source_ltl=words[0], dst_ltl=words[1], id=words[2],
                cos_field=w3 & 0xF, cos_type=w3 >> 4 & 0xF, dbus_type=w3 >> 8 & 0xF, frame_status=w3 >> 12 & 0xFF,
                version=w3 >> 20 & 0xF, bndl_port=w3 >> 24 & 0xF, rbh=w3 >> 28 & 0xF, source_vlan=w4 & 0xFFF,
                sequence_num=w4 >> 12 & 0xF, frame_len=w4 >> 16, tv_sec=words[5], tv_usec=words[6],
                crc=words[7], crc_ok=words[7] == header_crc(words), inner=raw[OUTER_LEN + HDR_LEN:])


# --- LACP ---------------------------------------------------------------------


def side(sys_prio=0x8000, system=bytes(6), key=0, port_prio=0x8000, port=0, state=0):
    return dict(sys_prio=sys_prio, system=bytes(system), key=key, port_prio=port_prio, port=port, state=state)


def _side_bytes(tlv_type, s):
    return struct.pack(">BBH6sHHHB3x", tlv_type, 20, s["sys_prio"], s["system"], s["key"], s["port_prio"],
                       s["port"], s["state"])


def lacpdu(actor, partner, max_delay=0):
    """The 110-byte LACPDU: subtype 1, version 1, the actor, partner,
    collector and terminator TLVs."""
    pdu = b"\x01\x01" + _side_bytes(1, actor) + _side_bytes(2, partner) + struct.pack(">BBH12x", 3, 16, max_delay) + \
        b"\x00\x00" + bytes(50)
    assert len(pdu) == LACPDU_LEN
    return pdu


def lacp_frame(src, actor, partner):
    """The 124-byte frame: Slow Protocols group address, src, 0x8809, LACPDU."""
    return LACP_DST + bytes(src) + struct.pack(">H", SLOW_PROTOCOLS) + lacpdu(actor, partner)


def _side_of(b):
    t, n, sys_prio, system, key, port_prio, port, state = struct.unpack(">BBH6sHHHB", b[:17])
    return t, n, side(sys_prio, system, key, port_prio, port, state)


def parse_lacp(raw):
    """(source MAC, actor, partner) of an LACP frame, or None."""
    if len(raw) < 14 + LACPDU_LEN or raw[0:6] != LACP_DST or struct.unpack(">H", raw[12:14])[0] != SLOW_PROTOCOLS:
        return None
    pdu = raw[14:14 + LACPDU_LEN]
    if pdu[0] != 1 or pdu[1] != 1:
        return None
    ta, na, actor = _side_of(pdu[2:22])
    tp, np_, partner = _side_of(pdu[22:42])
    if (ta, na, tp, np_) != (1, 20, 2, 20):
        return None
    return raw[6:12], actor, partner


def side_text(s):
    """"PRIO/MAC/KEY/PORTPRIO/PORT/STATE", as lacp.py writes a side."""
    return "%d/%s/%d/%d/%d/0x%02x" % (s["sys_prio"], s["system"].hex(":"), s["key"], s["port_prio"], s["port"],
                                      s["state"])


def side_from_text(text):
    """The reverse of side_text (the state in any base)."""
    prio, mac, key, pprio, port, state = text.split("/")
    return side(int(prio, 0), bytes.fromhex(mac.replace(":", "")), int(key, 0), int(pprio, 0), int(port, 0),
                int(state, 0))
