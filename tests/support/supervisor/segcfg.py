"""Encapsulation profiles and service instances of the segment component
(SAP 311) in configuration updates, as cdmcfg.py builds them (same
operation words; its bridge-domain objects and access segments are
cdmcfg.py's):

  encap=NAME,id=N[,map=V:BD:SWBD/...]     encapsulation profile: VLAN V to bridge domain BD
  encap-del=NAME                          its delete
  pp=...,si=ID:NAME+NAME[:shut]/...       a profile's service instances and the
                                          encapsulation profiles they name

and the network objects of the network-segment component (SAP 890):

  nw=GUID,access=V | nw=GUID,seg=BD | nw=GUID,allowed=A-B:C...
  nw-del=GUID

The profile items and the network segment are TLV16 arrays, the
encapsulation profile a TLV32 array whose mappings are nested TLV32 arrays. A network's allowed set travels as 512 bytes, VLAN v at bit
1 << v%8 of byte v/8."""
import struct

from hzq import tlv16, tlv32

SAP_SEG, SAP_NW = 311, 890
OID_GLOBAL, OID_NETWORK = 2, 4
UT_ENCAP = 1
OP_ADD, OP_DEL = 1, 2


def be32(v):
    return struct.pack(">I", v)


def oid_str(obj_type, sap, ident, user_type=0):
    return tlv16([(27, bytes([0, user_type, 1, obj_type])), (28, be32(sap)), (11, ident.encode())])


def encap_profile(ident, maps):
    recs = [(2, be32(ident)), (3, be32(len(maps)))]
    for vlan, bd, swbd in maps:
        recs.append((4, tlv32([(11, bd.encode() + b"\0"), (5, be32(vlan)), (6, be32(swbd))])))
    return tlv32(recs)


def si_state(ident, shut):
    return tlv16([(31, b"\x02"), (8, be32(ident)), (9, bytes([1 if shut else 0]))])


def si_names(ident, names):
    return tlv16([(31, b"\x03"), (8, be32(ident)), (3, be32(len(names)))] +
                 [(10, tlv16([(1, n.encode() + b"\0")])) for n in names])


def pp_items(f):
    """The SAP-311 item messages of a profile's fields."""
    out = []
    for part in filter(None, f.get("si", "").split("/")):
        fields = part.split(":")
        ident, names = int(fields[0], 0), [n for n in fields[1].split("+") if n] if len(fields) > 1 else []
        out.append(si_state(ident, len(fields) > 2 and fields[2] == "shut"))
        out.append(si_names(ident, names))
    return out


def nw_segment(f):
    if "access" in f:
        return tlv16([(1, be32(1)), (2, struct.pack(">H", int(f["access"], 0)))])
    if "seg" in f:
        return tlv16([(1, be32(2)), (3, f["seg"].encode() + b"\0")])
    bits = bytearray(512)
    for part in f.get("allowed", "").split(":"):
        if part:
            a, _, b = part.partition("-")
            for v in range(int(a), int(b or a) + 1):
                bits[v // 8] |= 1 << (v % 8)
    return tlv16([(1, be32(3)), (4, bytes(bits))])


def build_op(f, seq, operation, blob):
    """The operation of the fields, or None when they are not this module's
    (told by the word's first field)."""
    first = next(iter(f), "")
    if first == "encap":
        maps = []
        for m in filter(None, f.get("map", "").split("/")):
            vlan, bd, swbd = m.split(":")
            maps.append((int(vlan, 0), bd, int(swbd, 0)))
        return operation(OP_ADD, oid_str(OID_GLOBAL, SAP_SEG, f["encap"], UT_ENCAP), seq,
                         blob(SAP_SEG, encap_profile(int(f.get("id", "1"), 0), maps)))
    if first == "nw":
        return operation(OP_ADD, oid_str(OID_NETWORK, SAP_NW, f["nw"]), seq, blob(SAP_NW, nw_segment(f)))
    if first == "nw-del":
        return operation(OP_DEL, oid_str(OID_NETWORK, SAP_NW, f["nw-del"]), seq, b"")
    if first == "encap-del":
        return operation(OP_DEL, oid_str(OID_GLOBAL, SAP_SEG, f["encap-del"], UT_ENCAP), seq, b"")
    return None
