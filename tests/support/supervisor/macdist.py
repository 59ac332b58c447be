"""The supervisor's MAC distribution service of VXLAN segments, read and
built here apart from the host's codec (TLV32 arrays but for the clear of
stale MACs, a TLV16 array).

A host's MAC report (148558) is relayed as a MAC update (148557) to every
host of the segment, the reporter included (it confirms its own entries):
every host the service serves, or with "profiles", the hosts with a port
attached in one of those port profiles (vim.py);
each relayed update of a segment carries the segment's next MAC version.
The segments' versions are published (148559) on request, and a host's
resend request for MACs (148563) is answered with a full download (148560)
of each segment it names, then an automatic clear of stale MACs (148564)
carrying the request's token. A fault filter of the service drops the next
distributions to a chosen host, until told to stop.

Events: macdist-report (one per reported entry), macdist-batch (one per
segment list of a report, with its entry count), macdist-relay (one per
update sent), macdist-drop, macdist-publish, macdist-request (one per
segment asked for), macdist-download, macdist-table."""
import struct

from hzq import tlv16, tlv32, untlv32
from link import emit

OPC_CPM_MAC_UPDATE = 148557
OPC_HSW_MAC_UPDATE = 148558
OPC_VERSION_PUBLISH = 148559
OPC_DNLD_MAC_UPDATE = 148560
OPC_GET_MACS = 148563
OPC_CLEAR_STALE_MAC = 148564
OPC_GET_VTEPS = 148565
SUBOP_INSERT, SUBOP_DELETE, SUBOP_GET_MAC = 1, 2, 7
# Flags of a segment's list: the download sequence number moves, the list
# carries a version, the list is the whole segment.
LIST_DSN, LIST_VERSION, LIST_FULL = 0x1, 0x2, 0x4
REQ_VTEPS, REQ_MACS = 2, 4


def be32(v):
    return struct.pack(">I", v)


def num(v):
    return int.from_bytes(v, "big") if v else 0


def first(records):
    out = {}
    for t, v in records:
        out.setdefault(t, v)
    return out


def entry_fields(raw):
    """One MAC entry: (sub-operation, if_index, MAC, VTEP bytes, slot)."""
    f = first(untlv32(raw))
    ip = first(untlv32(f[171])) if f.get(171) else {}
    return num(f.get(42)), num(f.get(2)), f.get(229, b""), ip.get(230, b""), num(f.get(186))


def with_subop(raw, subop):
    """The entry with its sub-operation replaced."""
    return tlv32([(t, be32(subop) if t == 42 else v) for t, v in untlv32(raw)])


def mac_update(swbd, version, entries, flags=LIST_VERSION):
    """A MAC update of one segment: the body of 148557 and 148560."""
    macs = tlv32([(182, be32(len(entries)))] + [(172, e) for e in entries])
    bd = tlv32([(265, be32(flags)), (148, be32(swbd)), (266, be32(version)), (195, macs)])
    return tlv32([(46, be32(0)), (9, be32(0)), (189, b"\x01"), (187, b"\0\0"), (188, b""), (182, be32(1)),
                  (191, bd)])


def report_lists(payload):
    """The per-segment lists of a MAC report: (swbd, [entry bytes])."""
    out = []
    for t, v in untlv32(payload):
        if t != 191:
            continue
        f = first(untlv32(v))
        entries = [e for k, e in untlv32(f[195]) if k == 172] if f.get(195) else []
        out.append((num(f.get(148)), entries))
    return out


class MacDist:
    def __init__(self, sup):
        self.sup = sup
        self.on = False
        self.members = None        # host addresses served (None: every known host)
        self.profiles = None       # profile aliases whose hosts are the segment's
        self.macs = {}             # swbd -> {MAC: entry bytes}
        self.versions = {}         # swbd -> MAC version
        self.drops = {}            # host address -> distributions still to drop
        self.drop_macs = {}        # host address -> the MAC a dropped distribution must carry

    def hosts(self):
        served = list(self.members) if self.members is not None else list(self.sup.hosts)
        if self.profiles is None:
            return served
        return [a for a in served if self.sup.vim.profiles.get(a, set()) & self.profiles]

    def on_message(self, h):
        """Handles one HZQ message from a host; True when it was the service's."""
        if not self.on or h["response"] or h["opcode"] not in (OPC_HSW_MAC_UPDATE, OPC_GET_MACS, OPC_GET_VTEPS):
            return False
        try:
            if h["opcode"] == OPC_HSW_MAC_UPDATE:
                self.on_report(h["saddr"], h["payload"])
            elif h["opcode"] == OPC_GET_MACS:
                self.on_request(h["saddr"], h["payload"])
            else:
                emit("macdist-request", frm="0x%x" % h["saddr"], kind="vteps", swbd="-")
        except (ValueError, KeyError) as e:
            emit("drop", why="macdist-form", opcode=h["opcode"], detail=str(e).replace(" ", "_"))
        return True

    def on_report(self, src, payload):
        for swbd, entries in report_lists(payload):
            table = self.macs.setdefault(swbd, {})
            relay = []
            emit("macdist-batch", frm="0x%x" % src, swbd=swbd, entries=len(entries))
            for raw in entries:
                subop, ifindex, mac, vtep, slot = entry_fields(raw)
                emit("macdist-report", frm="0x%x" % src, swbd=swbd, subop=subop, mac=mac.hex(":"),
                     ifindex="0x%08x" % ifindex, vtep=vtep[:4].hex() or "-", slot=slot)
                if subop == SUBOP_INSERT:
                    table[mac] = raw
                    relay.append(raw)
                elif subop == SUBOP_DELETE:
                    table.pop(mac, None)
                    relay.append(raw)
            if relay:
                self.versions[swbd] = self.versions.get(swbd, 0) + 1
                self.distribute(OPC_CPM_MAC_UPDATE, swbd, relay, self.hosts())

    def distribute(self, opcode, swbd, entries, targets):
        body = mac_update(swbd, self.versions.get(swbd, 0), entries)
        for to in targets:
            want = self.drop_macs.get(to)
            if self.drops.get(to, 0) > 0 and (want is None or any(entry_fields(e)[2] == want for e in entries)):
                self.drops[to] -= 1
                emit("macdist-drop", to="0x%x" % to, swbd=swbd, version=self.versions.get(swbd, 0),
                     entries=len(entries))
                continue
            self.sup.send_hzq(to, opcode, body)
            emit("macdist-relay", to="0x%x" % to, opcode=opcode, swbd=swbd, version=self.versions.get(swbd, 0),
                 entries=len(entries))

    def on_request(self, src, payload):
        f = dict(untlv32(payload))
        kind, token = num(f.get(46)), num(f.get(270))
        asked = []
        for t, v in untlv32(payload):
            if t == 268:
                e = first(untlv32(v))
                asked.append((num(e.get(148)), num(e.get(266))))
        for swbd, have in asked:
            emit("macdist-request", frm="0x%x" % src, kind="macs" if kind == REQ_MACS else kind, swbd=swbd,
                 have=have, token=token)
        if kind != REQ_MACS:
            return
        for swbd, _ in asked:
            entries = [with_subop(e, SUBOP_INSERT) for e in self.macs.get(swbd, {}).values()]
            self.sup.send_hzq(src, OPC_DNLD_MAC_UPDATE, mac_update(swbd, self.versions.get(swbd, 0), entries,
                                                                   LIST_DSN | LIST_VERSION | LIST_FULL))
            emit("macdist-download", to="0x%x" % src, swbd=swbd, version=self.versions.get(swbd, 0),
                 entries=len(entries))
        self.sup.send_hzq(src, OPC_CLEAR_STALE_MAC, tlv16([(46, be32(0)), (270, be32(token)), (182, be32(0))]))

    # --- scenario commands ---------------------------------------------------

    def start(self, hosts=None, profiles=None):
        self.on = True
        if hosts:
            self.members = [int(a, 0) for a in hosts.split(",")]
        if profiles:
            self.profiles = set(profiles.split(","))

    def publish(self, to=None):
        recs = [(182, be32(len(self.versions)))]
        for swbd in sorted(self.versions):
            recs.append((268, tlv32([(148, be32(swbd)), (266, be32(self.versions[swbd])), (267, be32(0))])))
        body = tlv32(recs)
        for dst in (self.sup.targets(to) if to else self.hosts()):
            self.sup.send_hzq(dst, OPC_VERSION_PUBLISH, body)
        emit("macdist-publish", segments=len(self.versions),
             versions=",".join("%d:%d" % (s, v) for s, v in sorted(self.versions.items())) or "-")

    def add(self, swbd, mac, vtep, slot, ifindex):
        """A MAC of a host outside the scenario, distributed like a report."""
        ip = tlv32([(197, be32(1)), (230, vtep)])
        raw = tlv32([(42, be32(SUBOP_INSERT)), (2, be32(ifindex)), (229, mac), (171, ip), (184, b""),
                     (186, be32(slot))])
        self.macs.setdefault(swbd, {})[mac] = raw
        self.versions[swbd] = self.versions.get(swbd, 0) + 1
        self.distribute(OPC_CPM_MAC_UPDATE, swbd, [raw], self.hosts())

    def drop(self, to, count=1, mac=None):
        self.drops[to] = self.drops.get(to, 0) + count
        if mac is not None:
            self.drop_macs[to] = mac
        else:
            self.drop_macs.pop(to, None)

    def undrop(self, to):
        self.drops.pop(to, None)
        self.drop_macs.pop(to, None)

    def table(self):
        for swbd in sorted(self.macs):
            emit("macdist-table", swbd=swbd, version=self.versions.get(swbd, 0), macs=len(self.macs[swbd]),
                 list=",".join(sorted(m.hex(":") for m in self.macs[swbd])) or "-")
