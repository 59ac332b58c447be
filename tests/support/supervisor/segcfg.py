"""Objects of the segment component (SAP 311) in configuration updates, as
cdmcfg.py builds them (same operation words):

  bd=NAME,swbd=N[,segid=S][,flags=F][,group=A.B.C.D]
                                          bridge-domain object (flags: cfg_flags, default 9;
                                          the group travels with its first octet last)
  bd-del=NAME                             its delete
  udp=PORT / udp-del                      the VXLAN UDP port object and its delete
  gcfg=FLAGS[,mode=M] / gcfg-del          the global segment settings (flags, encapsulation mode)
  encap=NAME,id=N[,map=V:BD:SWBD/...]     encapsulation profile: VLAN V to bridge domain BD
  encap-del=NAME
  pp=...,seg=BD                           a profile's access segment
  pp=...,si=ID:NAME+NAME[:shut]/...       a profile's service instances and the
                                          encapsulation profiles they name

Bridge-domain objects and the profile items are TLV16 arrays, the
encapsulation profile a TLV32 array whose mappings are nested TLV32 arrays."""
import struct

from hzq import tlv16, tlv32

SAP_SEG = 311
OID_BD, OID_GLOBAL = 1, 2
UT_ENCAP, UT_UDP_PORT, UT_GLOBAL = 1, 3, 4
OP_ADD, OP_DEL = 1, 2


def be32(v):
    return struct.pack(">I", v)


def oid_str(obj_type, sap, ident, user_type=0):
    return tlv16([(27, bytes([0, user_type, 1, obj_type])), (28, be32(sap)), (11, ident.encode())])


def bd_info(name, swbd, segid, flags, group="0.0.0.0"):
    grp = bytes(reversed([int(x) for x in group.split(".")]))
    return tlv16([(32, name.encode() + b"\0"), (2, be32(swbd)), (11, be32(segid)), (12, grp),
                  (15, be32(flags))])


def encap_profile(ident, maps):
    recs = [(2, be32(ident)), (3, be32(len(maps)))]
    for vlan, bd, swbd in maps:
        recs.append((4, tlv32([(11, bd.encode() + b"\0"), (5, be32(vlan)), (6, be32(swbd))])))
    return tlv32(recs)


def seg_item(bd):
    return tlv16([(31, b"\x01"), (32, bd.encode() + b"\0")])


def si_state(ident, shut):
    return tlv16([(31, b"\x02"), (8, be32(ident)), (9, bytes([1 if shut else 0]))])


def si_names(ident, names):
    return tlv16([(31, b"\x03"), (8, be32(ident)), (3, be32(len(names)))] +
                 [(10, tlv16([(1, n.encode() + b"\0")])) for n in names])


def pp_items(f):
    """The SAP-311 item messages of a profile's fields."""
    out = []
    if "seg" in f:
        out.append(seg_item(f["seg"]))
    for part in filter(None, f.get("si", "").split("/")):
        fields = part.split(":")
        ident, names = int(fields[0], 0), [n for n in fields[1].split("+") if n] if len(fields) > 1 else []
        out.append(si_state(ident, len(fields) > 2 and fields[2] == "shut"))
        out.append(si_names(ident, names))
    return out


def build_op(f, seq, operation, blob):
    """The operation of the fields, or None when they are not this component's."""
    if "bd" in f:
        return operation(OP_ADD, oid_str(OID_BD, SAP_SEG, f["bd"]), seq,
                         blob(SAP_SEG, bd_info(f["bd"], int(f.get("swbd", "0"), 0), int(f.get("segid", "0"), 0),
                                               int(f.get("flags", "9"), 0), f.get("group", "0.0.0.0"))))
    if "bd-del" in f:
        return operation(OP_DEL, oid_str(OID_BD, SAP_SEG, f["bd-del"]), seq, b"")
    if "encap" in f:
        maps = []
        for m in filter(None, f.get("map", "").split("/")):
            vlan, bd, swbd = m.split(":")
            maps.append((int(vlan, 0), bd, int(swbd, 0)))
        return operation(OP_ADD, oid_str(OID_GLOBAL, SAP_SEG, f["encap"], UT_ENCAP), seq,
                         blob(SAP_SEG, encap_profile(int(f.get("id", "1"), 0), maps)))
    if "encap-del" in f:
        return operation(OP_DEL, oid_str(OID_GLOBAL, SAP_SEG, f["encap-del"], UT_ENCAP), seq, b"")
    if "udp" in f:
        return operation(OP_ADD, oid_str(OID_GLOBAL, SAP_SEG, "udp", UT_UDP_PORT), seq,
                         blob(SAP_SEG, tlv16([(33, be32(int(f["udp"], 0)))])))
    if "udp-del" in f:
        return operation(OP_DEL, oid_str(OID_GLOBAL, SAP_SEG, "udp", UT_UDP_PORT), seq, b"")
    if "gcfg" in f:
        return operation(OP_ADD, oid_str(OID_GLOBAL, SAP_SEG, "global", UT_GLOBAL), seq,
                         blob(SAP_SEG, tlv16([(15, be32(int(f["gcfg"], 0))), (29, be32(int(f.get("mode", "0"), 0)))])))
    if "gcfg-del" in f:
        return operation(OP_DEL, oid_str(OID_GLOBAL, SAP_SEG, "global", UT_GLOBAL), seq, b"")
    return None
