"""The supervisor's LACP requests to a host and its reading of the answers,
apart from the host's codec: uplink information (148527), port-channel
information with every member (148528) and clearing the channels' counters
(148530).

Events: lacp-eth (one per uplink record of a 148527 answer), lacp-channel
(one per channel of a 148528 answer) with lacp-member (one per member
record), lacp-clear (a 148530 answer)."""
from hzq import tlv16, u8, u32, untlv16
from link import emit

OPC_ETH_INFO = 148527
OPC_CHANNEL_INFO = 148528
OPC_CLEAR = 148530
IF_MOD_ETH, IF_PORT_CHANNEL = 37, 22
OPCODES = {"eth": OPC_ETH_INFO, "channel": OPC_CHANNEL_INFO, "clear": OPC_CLEAR}


def num(v):
    return int.from_bytes(v, "big") if v else 0


def fields(value):
    """A TLV16 array as {type: [values]}."""
    out = {}
    for t, v in untlv16(value):
        out.setdefault(t, []).append(v)
    return out


def first(f, t, default=b""):
    return f.get(t, [default])[0]


def text(v):
    return v.split(b"\0")[0].decode("ascii", "replace")


def request(req_id, if_type, if_indexes):
    """A request of any of the three opcodes: its id, the interface type and
    one TLV 106 per interface."""
    return tlv16([(140, u32(req_id)), (105, u8(if_type)), (57, u32(len(if_indexes)))] +
                 [(106, tlv16([(77, u32(i))])) for i in if_indexes])


def side(value):
    """One side (actor or partner): "PRIO/MAC/KEY/PORTPRIO/PORT/STATE", the
    state as its byte (bit 0 activity ... bit 7 expired)."""
    f = fields(value)
    el = fields(first(f, 123, tlv16([])))
    sysid = fields(first(el, 118, tlv16([])))
    mac = b"".join(sysid.get(117, []))
    port = fields(first(el, 121, tlv16([])))
    st = fields(first(f, 115, tlv16([])))
    state = sum((num(first(st, 107 + b)) & 1) << b for b in range(8))
    return "%d/%s/%d/%d/%d/0x%02x" % (num(first(sysid, 116)), mac.hex(":"), num(first(el, 122)),
                                      num(first(port, 119)), num(first(port, 120)), state)


def record(value):
    """The fields of one uplink record (TLV 135) as event words."""
    f = fields(value)
    c = fields(first(f, 131, tlv16([])))
    return dict(ifindex="0x%08x" % num(first(f, 77)), chan=num(first(f, 103)), sent=num(first(c, 124)),
                rcvd=num(first(c, 125)), others=sum(num(first(c, t)) for t in range(126, 131)),
                flags=num(first(f, 94)), lag=text(first(f, 99)).replace(" ", ""),
                since=text(first(f, 132)).strip().replace(" ", "_") or "-", age=num(first(f, 141)),
                actor=side(first(f, 133, tlv16([]))), partner=side(first(f, 134, tlv16([]))))


class Lacp:
    def __init__(self, sup):
        self.sup = sup
        self.next_id = 0x7400

    def ask(self, to, what, if_indexes, req_id=None, if_type=None):
        if req_id is None:
            self.next_id += 1
            req_id = self.next_id
        if if_type is None:
            if_type = IF_MOD_ETH if what == "eth" else IF_PORT_CHANNEL
        self.sup.send_hzq(to, OPCODES[what], request(req_id, if_type, if_indexes), token=req_id)

    def on_message(self, h):
        """Handles one HZQ answer from a host; True when it was one of these."""
        op, p = h["opcode"], h["payload"]
        if op not in (OPC_ETH_INFO, OPC_CHANNEL_INFO, OPC_CLEAR) or not h["response"]:
            return False
        try:
            f = fields(p)
            if op == OPC_ETH_INFO:
                recs = f.get(135, [])
                emit("lacp-eth-answer", id=num(first(f, 140)), count=num(first(f, 57)), records=len(recs))
                for r in recs:
                    emit("lacp-eth", id=num(first(f, 140)), **record(r))
            elif op == OPC_CHANNEL_INFO:
                hdr = fields(first(f, 138, tlv16([])))
                chans = f.get(139, [])
                emit("lacp-channels", id=num(first(hdr, 140)), result=num(first(hdr, 51)),
                     count=num(first(hdr, 57)), channels=len(chans))
                for ch in chans:
                    c = fields(ch)
                    mbrs = [record(m) for m in c.get(135, [])]
                    emit("lacp-channel", id=num(first(hdr, 140)), ifindex="0x%08x" % num(first(c, 136)),
                         members=num(first(c, 137)), ifs=",".join(m["ifindex"] for m in mbrs) or "-")
                    for m in mbrs:
                        emit("lacp-member", id=num(first(hdr, 140)), channel="0x%08x" % num(first(c, 136)), **m)
            else:
                emit("lacp-clear", id=num(first(f, 140)), result=num(first(f, 51)))
        except ValueError as ex:
            emit("drop", why="lacp-" + str(ex).replace(" ", "_"), opcode=op)
        return True
