"""The supervisor's LISP messages, built and read here apart from the host's
codec (TLV16 arrays): the IP pool's locator (RLOC) interface of a host
(167941), a map-cache operation (167939), the EID statistics query (167942,
no body), and the host's EID
statistics (167943) and map-cache notifications (167940) read back.

Events: lisp-rloc (one per message sent), lisp-cache, lisp-query, lisp-stats (one per
statistics message, its entries as EID/LENGTH/RLOC/COUNT1/COUNT2 words),
lisp-notify (reids: the records' EIDs)."""
import struct

from hzq import tlv16, u8, u16, u32, untlv16
from link import emit

OPC_CACHE_OP = 167939
OPC_RLOC = 167941
OPC_EID_STATS_QUERY = 167942
OPC_EID_STATS = 167943
OPC_NOTIFY = 167940
RLOC_SET, RLOC_DELETE = 0, 1


def ipv4(text):
    """A dotted address as the u32 whose most significant byte is its first octet."""
    b = bytes(int(x) for x in text.split("."))
    if len(b) != 4:
        raise ValueError("bad address " + text)
    return struct.unpack(">I", b)[0]


def dotted(v):
    return ".".join(str(b) for b in struct.pack(">I", v))


def rloc(op, vlan, ip, mask, gateway, if_index, mac):
    """ippool_vmknic_notify_info_t: operation 9, VLAN 4, address 5, mask 6,
    gateway 7, interface index 8, MAC 22."""
    return tlv16([(9, u8(op)), (4, u16(vlan)), (5, u32(ip)), (6, u32(mask)), (7, u32(gateway)), (8, u32(if_index)),
                  (22, mac)])


def cache_op(op, eid, length, action, locator):
    """qk_lisp_ipv4_cache_op_t: operation 1, EID 2, its length 3, forwarding
    action 4, locator 5."""
    return tlv16([(1, u32(op)), (2, u32(eid)), (3, u32(length)), (4, u32(action)), (5, u32(locator))])


def num(v):
    return int.from_bytes(v, "big") if v else 0


def stats_entries(payload):
    """The entries of a statistics message: TLV 1 their count, one TLV 2 each
    holding EID 1, prefix length 2, locator 3 and the two counters 4 and 5."""
    out = []
    for t, v in untlv16(payload):
        if t != 2:
            continue
        f = {}
        for t2, v2 in untlv16(v):
            f.setdefault(t2, v2)
        out.append((num(f.get(1)), num(f.get(2)), num(f.get(3)), num(f.get(4)), num(f.get(5))))
    return out


class Lisp:
    def __init__(self, sup):
        self.sup = sup

    def on_message(self, h):
        """Handles one HZQ message from a host; True when it was LISP's."""
        if h["opcode"] not in (OPC_EID_STATS, OPC_NOTIFY) or h["response"]:
            return False
        try:
            if h["opcode"] == OPC_EID_STATS:
                count = dict(untlv16(h["payload"])).get(1)
                entries = stats_entries(h["payload"])
                emit("lisp-stats", frm="0x%x" % h["saddr"], count=num(count), entries=len(entries),
                     list=",".join("%s/%d/%s/%d/%d" % (dotted(e), n, dotted(r), a, b)
                                   for e, n, r, a, b in entries) or "-")
            else:
                f = dict(untlv16(h["payload"]))
                reids = [dotted(num(dict(untlv16(v)).get(1))) for t, v in untlv16(h["payload"]) if t == 6]
                emit("lisp-notify", frm="0x%x" % h["saddr"], type=num(f.get(1)), module=num(f.get(2)),
                     eid=dotted(num(f.get(3))), records=num(f.get(5)), reids=",".join(reids) or "-")
        except ValueError as e:
            emit("drop", why="lisp-form", opcode=h["opcode"], detail=str(e).replace(" ", "_"))
        return True

    def send_rloc(self, to, op, vlan, ip, mask, gateway, if_index, mac):
        body = rloc(op, vlan, ip, mask, gateway, if_index, mac)
        for dst in self.sup.targets(to):
            self.sup.send_hzq(dst, OPC_RLOC, body)
            emit("lisp-rloc", to="0x%x" % dst, op=op, vlan=vlan, ip=dotted(ip), ifindex="0x%08x" % if_index)

    def send_cache_op(self, to, op, eid, length, action, locator):
        body = cache_op(op, eid, length, action, locator)
        for dst in self.sup.targets(to):
            self.sup.send_hzq(dst, OPC_CACHE_OP, body)
            emit("lisp-cache", to="0x%x" % dst, op=op, eid="%s/%d" % (dotted(eid), length), action=action,
                 rloc=dotted(locator))

    def send_query(self, to):
        for dst in self.sup.targets(to):
            self.sup.send_hzq(dst, OPC_EID_STATS_QUERY, b"")
            emit("lisp-query", to="0x%x" % dst)
