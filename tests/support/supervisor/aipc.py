"""AIPC: the 802.3 + LLC/SNAP framing, the 40-byte header, node addresses,
fragments, acknowledgements, duplicate suppression, reassembly and
retransmission, as the supervisor end of the transport."""
import struct

from construct import Bytes, Int8sb, Int8ub, Int16ub, Int32ub, Struct

PID_AIPC = 0x0120
HDR_LEN = 40
LLC_LEN = 8
ETH_LEN = 14
FRAG_DATA = 1334            # data bytes per fragment with the host's device
MAX_FRAME = 1514

F_ACK_REQ, F_ACK, F_NACK, F_MORE = 0x01, 0x02, 0x04, 0x20
TYPE_CONFIG = 16
CMD_JOIN, CMD_LEAVE = 0x40084134, 0x40084135
BROADCAST = 0xFFFFFFFF
BCAST_MAC = b"\xff" * 6

RETRIES = 6
RETRANS_S = 1.0
RETRANS_PER_8_S = 0.020
HOLD_S = 12.0

Header = Struct(
    "reserved" / Int8ub,
    "flags" / Int8ub,
    "type" / Int16ub,
    "total_len" / Int32ub,
    "saddr" / Int32ub,
    "daddr" / Int32ub,
    "ack_data" / Bytes(8),      # seq and a reserved word on data packets
    "msg_id" / Int32ub,
    "offset" / Int32ub,
    "status" / Int8sb,
    "rml" / Int8ub,             # remote MAC learning
    "domain_id" / Int16ub,
    "reserved2" / Bytes(4),
)
assert Header.sizeof() == HDR_LEN


def header(flags=0, type=0, total_len=HDR_LEN, saddr=0, daddr=0, seq=0, msg_id=0, offset=0, status=0,
           rml=1, domain_id=0, ack_data=None, reserved=0):
    return Header.build(dict(reserved=reserved, flags=flags, type=type, total_len=total_len, saddr=saddr,
                             daddr=daddr, ack_data=ack_data if ack_data is not None else struct.pack(">II", seq, 0),
                             msg_id=msg_id, offset=offset, status=status, rml=rml, domain_id=domain_id,
                             reserved2=bytes(4)))


# --- node addresses ----------------------------------------------------------

KIND_SUP, KIND_HOST = 1, 2


def node_addr(slot, kind):
    return ((slot & 0xFF) << 8) | (((slot >> 8) & 3) << 6) | kind


def slot_of(addr):
    return ((addr >> 8) & 0xFF) | (((addr >> 6) & 3) << 8)


def host_addr(card):
    """A host of card number n is slot n + 1; card 0 counts as card 1022."""
    return node_addr((card or 1022) + 1, KIND_HOST)


def is_group(addr):
    return addr != BROADCAST and (addr >> 24) != 0


# --- framing -----------------------------------------------------------------


def llc_snap(oui, pid=PID_AIPC):
    return bytes([0xAA, 0xAA, 0x03]) + oui + struct.pack(">H", pid)


def frame(dst, src, oui, aipc_bytes):
    """An 802.3 frame: MACs, the length of what follows, LLC/SNAP, AIPC."""
    body = llc_snap(oui) + aipc_bytes
    return dst + src + struct.pack(">H", len(body)) + body


def decode(raw, oui):
    """The frame's fields, or None when it is no AIPC frame."""
    if len(raw) < ETH_LEN + LLC_LEN + HDR_LEN or raw[14:22] != llc_snap(oui):
        return None
    h = Header.parse(raw[22:62])
    d = dict(dst=raw[0:6], src=raw[6:12], len8023=struct.unpack(">H", raw[12:14])[0], size=len(raw))
    d.update({k: v for k, v in h.items() if not k.startswith("_")})
    end = 22 + h.total_len
    d["data"] = raw[62:end] if HDR_LEN <= h.total_len and end <= len(raw) else None
    d["rest"] = raw[62:]        # a configuration packet's body lies past its total length
    return d


def fragments(data, chunk=FRAG_DATA):
    """(offset, more, piece) of each fragment: the offset counts the header
    bytes of the fragments before."""
    out, at, off = [], 0, 0
    while True:
        piece = data[at:at + chunk]
        at += len(piece)
        more = at < len(data)
        out.append((off, more, piece))
        off += HDR_LEN + len(piece)
        if not more:
            return out


def config_packet(saddr, daddr, domain, addrs=(), cmd=0, rml=1):
    """A unicast address announcement: the header and the local-address
    list (bitmap, three addresses)."""
    bitm = 0
    slots = [0, 0, 0]
    for i, a in enumerate(addrs[:3]):
        bitm |= 1 << i
        slots[i] = a
    return header(type=TYPE_CONFIG, saddr=saddr, daddr=daddr, offset=cmd, rml=rml, domain_id=domain) + \
        struct.pack(">IIII", bitm, *slots)


def mcast_config_packet(group, member, cmd, domain, rml=1):
    return header(type=TYPE_CONFIG, saddr=group, daddr=member, offset=cmd, rml=rml, domain_id=domain)


class Endpoint:
    """The supervisor's AIPC end. loop gives now(), later(delay, fn) and
    tx(frame); emit(what, **fields) reports events; deliver(msg) is called
    once per complete message: a dict with saddr, daddr, type, msg_id,
    frags, data, src (MAC) and reliable."""

    def __init__(self, loop, oui, mac, node, domain, emit, deliver, first_id=1):
        self.loop, self.oui, self.mac, self.node, self.domain = loop, oui, mac, node, domain
        self.emit, self.deliver = emit, deliver
        # The receiver takes a message id it saw within its duplicate window
        # for a repeat: a supervisor started again goes on from new ids.
        self.msg_id = (first_id - 1) & 0xFFFFFFFF
        self.seq = 0
        self.macs = {}             # node address -> MAC, learnt from frames
        self.pending = {}          # message id -> retransmission entry
        self.reasm = {}            # (saddr, daddr, id) -> entry
        self.dups = {}             # (saddr, id) -> expiry
        self.acking = True         # acknowledge reliable messages
        self.retries = RETRIES     # retransmissions of each reliable message sent from now on
        self.stats = dict(rx_frames=0, rx_msgs=0, rx_dups=0, rx_acks=0, rx_nacks=0, rx_drops=0, tx_frames=0,
                          tx_msgs=0, tx_retrans=0, tx_acks=0, tx_timeouts=0, tx_acked=0, reasm_timeouts=0)

    @staticmethod
    def _next(counter):
        counter = (counter + 1) & 0xFFFFFFFF
        return counter or 1

    def mac_of(self, node):
        if node == BROADCAST or node > 0xFFFFFF:
            return BCAST_MAC
        return self.macs.get(node, BCAST_MAC)

    def send_frame(self, dst_mac, aipc_bytes):
        self.stats["tx_frames"] += 1
        self.loop.tx(frame(dst_mac, self.mac, self.oui, aipc_bytes))

    # --- sending -------------------------------------------------------------

    def send(self, daddr, data, reliable=True, type=0, msg_id=None, frag_sizes=None, order=None):
        """Sends one message; returns its message id. frag_sizes cuts it
        into the given pieces, order ("reverse") changes the order on the
        wire; msg_id repeats an earlier id."""
        if msg_id is None:
            self.msg_id = self._next(self.msg_id)
            msg_id = self.msg_id
        reliable = reliable and daddr != BROADCAST
        if frag_sizes:
            frags, at, off = [], 0, 0
            for i, n in enumerate(frag_sizes):
                frags.append((off, i + 1 < len(frag_sizes), data[at:at + n]))
                off += HDR_LEN + n
                at += n
        else:
            frags = fragments(data)
        frames = []
        for off, more, piece in frags:
            self.seq = self._next(self.seq)
            flags = (F_ACK_REQ if reliable else 0) | (F_MORE if more else 0)
            frames.append(header(flags=flags, type=type, total_len=HDR_LEN + len(piece), saddr=self.node,
                                 daddr=daddr, seq=self.seq, msg_id=msg_id, offset=off,
                                 domain_id=self.domain) + piece)
        wire = list(reversed(frames)) if order == "reverse" else frames
        dst = self.mac_of(daddr)
        for f in wire:
            self.send_frame(dst, f)
        self.stats["tx_msgs"] += 1
        self.emit("sent", id=msg_id, daddr="0x%x" % daddr, len=len(data), frags=len(frames),
                  reliable=int(reliable))
        if reliable:
            e = dict(id=msg_id, daddr=daddr, frames=frames, retries=self.retries)
            self.pending[msg_id] = e
            e["timer"] = self.loop.later(self._interval(len(frames)), lambda: self._retransmit(e))
        return msg_id

    @staticmethod
    def _interval(n):
        return RETRANS_S + (n // 8) * RETRANS_PER_8_S

    def _retransmit(self, e):
        if self.pending.get(e["id"]) is not e:
            return
        if e["retries"] == 0:
            del self.pending[e["id"]]
            self.stats["tx_timeouts"] += 1
            self.emit("timeout", id=e["id"], daddr="0x%x" % e["daddr"])
            return
        e["retries"] -= 1
        self.stats["tx_retrans"] += 1
        self.emit("retransmit", id=e["id"], left=e["retries"])
        dst = self.mac_of(e["daddr"])
        for f in e["frames"]:
            self.send_frame(dst, f)
        e["timer"] = self.loop.later(self._interval(len(e["frames"])), lambda: self._retransmit(e))

    def ack(self, h, kind=F_ACK, ack_data=bytes(8), status=0):
        if not self.acking:
            return
        a = header(reserved=h["reserved"], flags=kind, type=h["type"], saddr=self.node, daddr=h["saddr"],
                   ack_data=ack_data, msg_id=h["msg_id"], status=status, rml=0, domain_id=h["domain_id"])
        self.stats["tx_acks"] += 1
        self.send_frame(self.mac_of(h["saddr"]), a)

    # --- receiving -----------------------------------------------------------

    def receive(self, d):
        """One decoded AIPC frame from the wire."""
        self.stats["rx_frames"] += 1
        if d["saddr"] != BROADCAST and not is_group(d["saddr"]) and d["src"] != BCAST_MAC:
            if self.macs.get(d["saddr"]) != d["src"]:
                self.macs[d["saddr"]] = d["src"]
                self.emit("node", addr="0x%x" % d["saddr"], slot=slot_of(d["saddr"]), mac=d["src"].hex(":"))
        if d["domain_id"] != self.domain:
            self.stats["rx_drops"] += 1
            self.emit("drop", why="domain", dom=d["domain_id"])
            return
        if d["data"] is None:
            self.stats["rx_drops"] += 1
            self.emit("drop", why="length", total=d["total_len"], size=d["size"])
            return
        if d["type"] == TYPE_CONFIG:
            self._config(d)
            return
        if d["flags"] & (F_ACK | F_NACK):
            self._acked(d)
            return
        if d["daddr"] not in (self.node, BROADCAST, 0xFFFF) and not is_group(d["daddr"]):
            self.stats["rx_drops"] += 1
            self.emit("drop", why="daddr", daddr="0x%x" % d["daddr"])
            return
        if d["flags"] & F_MORE or d["offset"]:
            self._fragment(d)
        else:
            self._complete(d, [d])

    def _config(self, d):
        body = d["rest"]
        if d["saddr"] == BROADCAST or d["saddr"] < 0x1000000:
            addrs = []
            if len(body) >= 16:
                bitm, a0, a1, a2 = struct.unpack(">IIII", body[:16])
                addrs = [a for i, a in enumerate((a0, a1, a2)) if bitm >> i & 1]
            self.emit("config", kind="addr", saddr="0x%x" % d["saddr"], daddr="0x%x" % d["daddr"],
                      addrs=",".join("0x%x" % a for a in addrs), src=d["src"].hex(":"))
            # A node that announces its address has started anew, and so have
            # its message ids: its earlier messages are no duplicates of new ones.
            for key in [k for k in self.dups if k[0] == d["saddr"]]:
                del self.dups[key]
        else:
            self.emit("config", kind="mcast", group="0x%x" % d["saddr"], member="0x%x" % d["daddr"],
                      cmd="0x%x" % d["offset"])

    def _acked(self, d):
        kind = "ack" if d["flags"] & F_ACK else "nack"
        self.stats["rx_acks" if kind == "ack" else "rx_nacks"] += 1
        self.emit(kind, id=d["msg_id"], flags=d["flags"], saddr="0x%x" % d["saddr"], daddr="0x%x" % d["daddr"],
                  dom=d["domain_id"], status=d["status"])
        e = self.pending.get(d["msg_id"])
        if e and (e["daddr"] == d["saddr"]):
            del self.pending[d["msg_id"]]
            self.loop.cancel(e["timer"])
            self.stats["tx_acked"] += 1
            self.emit("delivered", id=d["msg_id"], daddr="0x%x" % d["saddr"], kind=kind)

    def _fragment(self, d):
        key = (d["saddr"], d["daddr"], d["msg_id"])
        e = self.reasm.get(key)
        if e is None:
            e = dict(frags=[], len=0)
            self.reasm[key] = e
            e["timer"] = self.loop.later(HOLD_S, lambda: self._reasm_timeout(key, e))
        for f in e["frags"]:
            if f["offset"] == d["offset"] and f["total_len"] == d["total_len"]:
                self.stats["rx_drops"] += 1
                self.emit("drop", why="dup-fragment", id=d["msg_id"], off=d["offset"])
                return
        at = next((i for i, f in enumerate(e["frags"]) if f["offset"] > d["offset"]), len(e["frags"]))
        e["frags"].insert(at, d)
        e["len"] += d["total_len"]
        tail = e["frags"][-1]
        if tail["flags"] & F_MORE or e["len"] - tail["offset"] != tail["total_len"]:
            return
        self.loop.cancel(e["timer"])
        del self.reasm[key]
        self._complete(d, e["frags"])

    def _reasm_timeout(self, key, e):
        if self.reasm.get(key) is e:
            del self.reasm[key]
            self.stats["reasm_timeouts"] += 1
            self.emit("reassembly-timeout", id=key[2], saddr="0x%x" % key[0], frags=len(e["frags"]))

    def _complete(self, last, frags):
        reliable = bool(last["flags"] & F_ACK_REQ)
        first = frags[0]
        data = b"".join(f["data"] for f in frags)
        ack_data = data[32:40] if first["type"] == 0 and len(data) >= 40 else bytes(8)
        dkey = (last["saddr"], last["msg_id"])
        now = self.loop.now()
        if reliable and self.dups.get(dkey, 0) > now:
            self.stats["rx_dups"] += 1
            self.emit("duplicate", id=last["msg_id"], saddr="0x%x" % last["saddr"])
            self.ack(last, ack_data=ack_data)
            return
        self.stats["rx_msgs"] += 1
        if reliable:
            self.ack(last, ack_data=ack_data)
            self.dups[dkey] = now + HOLD_S
        self.deliver(dict(saddr=last["saddr"], daddr=last["daddr"], type=last["type"], msg_id=last["msg_id"],
                          frags=len(frags), data=data, src=last["src"], reliable=reliable))
