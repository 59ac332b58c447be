"""The supervisor's VTEP distribution of segment bridge domains, built here
apart from the host's codec: a domain's VTEP list (148553, or 148561 for a
full download; TLV32 arrays), the mark of the VTEPs learned through the
control protocol (148580) and the clear of stale VTEPs (148566), both TLV16
arrays.

A VTEP is OP/ADDRESS/SLOT[/FLAGS]: OP add, del or 3 (an add by another
name), the dotted IPv4 address, the slot of the host that owns it, its flags
(0x8: learned through the control protocol).

Events: vtep-update (one per message sent), vtep-mark, vtep-clear."""
import struct

from hzq import tlv16, tlv32
from link import emit

OPC_VTEP_UPDATE = 148553
OPC_DNLD_VTEP_UPDATE = 148561
OPC_CLEAR_STALE_VTEP = 148566
OPC_MARK_BGP = 148580
OPS = {"add": 1, "del": 2, "3": 3}
UPDATE_VTEPS = 1


def be32(v):
    return struct.pack(">I", v)


def ipv4(text):
    b = bytes(int(x) for x in text.split("."))
    if len(b) != 4:
        raise ValueError("bad address " + text)
    return b


def inet_addr(addr):
    """An address record: family 1 (IPv4), the address as a big-endian u32."""
    return tlv32([(197, be32(1)), (230, addr)])


def vtep_record(op, addr, slot, flags):
    return tlv32([(169, be32(op)), (170, be32(flags)), (171, inet_addr(addr)), (186, be32(slot))])


def parse_vteps(text):
    """OP/ADDRESS/SLOT[/FLAGS] words joined by "," as (op, address, slot, flags)."""
    out = []
    for word in filter(None, text.split(",")):
        parts = word.split("/")
        if len(parts) not in (3, 4) or parts[0] not in OPS:
            raise ValueError("VTEP word " + word)
        out.append((OPS[parts[0]], ipv4(parts[1]), int(parts[2], 0), int(parts[3], 0) if len(parts) == 4 else 0))
    return out


def domain_update(swbd, version, vteps, utype=UPDATE_VTEPS):
    """One domain's entry: swbd, VTEP version, update type, its VTEP list."""
    vl = tlv32([(174, be32(len(vteps)))] + [(181, vtep_record(*v)) for v in vteps])
    return tlv32([(148, be32(swbd)), (267, be32(version)), (177, be32(utype)), (178, vl)])


def update(token, domains):
    return tlv32([(9, be32(token)), (179, be32(len(domains)))] + [(180, d) for d in domains])


def mark_bgp(flags, token):
    return tlv16([(46, be32(flags)), (270, be32(token))])


def clear_stale(flags, token, slots):
    return tlv16([(46, be32(flags)), (270, be32(token)), (182, be32(len(slots)))] + [(357, be32(s)) for s in slots])


class Vteps:
    def __init__(self, sup):
        self.sup = sup

    def send_update(self, to, swbd, version, vteps, full=False, token=0, utype=UPDATE_VTEPS):
        opcode = OPC_DNLD_VTEP_UPDATE if full else OPC_VTEP_UPDATE
        body = update(token, [domain_update(swbd, version, vteps, utype)])
        for dst in self.sup.targets(to):
            self.sup.send_hzq(dst, opcode, body)
            emit("vtep-update", to="0x%x" % dst, opcode=opcode, swbd=swbd, version=version, vteps=len(vteps))

    def send_mark(self, to, flags, token):
        for dst in self.sup.targets(to):
            self.sup.send_hzq(dst, OPC_MARK_BGP, mark_bgp(flags, token))
            emit("vtep-mark", to="0x%x" % dst, flags=flags, token=token)

    def send_clear(self, to, flags, token, slots):
        for dst in self.sup.targets(to):
            self.sup.send_hzq(dst, OPC_CLEAR_STALE_VTEP, clear_stale(flags, token, slots))
            emit("vtep-clear", to="0x%x" % dst, flags=flags, token=token, slots=":".join(map(str, slots)) or "-")
