"""The supervisor's VIM component for the host's attached ports (SAP 403),
read and built here apart from the host's codec: the attach, detach and
port status notifications it acknowledges, the get-info paging it runs
after a connection, and the set of ports it holds.

Events: vim-attach, vim-detach, vim-update, vim-status (a notification, one
per entry), vim-answer (the host's answer to an acknowledgement, one per
entry), vim-page (a get-info answer), vim-vmotion, vim-ports."""
from hzq import tlv16, u8, u16, u32, u64, untlv16
from link import emit

SAP_VIM = 403
OPC_ATTACH = 141332
OPC_DETACH = 141334
OPC_GET_INFO = 141336
OPC_VMOTION = 141337
OPC_UPDATE = 141345
OPC_UPDATE_ACK = 141346
OPC_ATTACH_ACK = 141347
OPC_DETACH_ACK = 141348
OPC_STATUS = 141350
OPC_STATUS_ACK = 141351
VETH_BASE = 0x1C000000


def num(v):
    return int.from_bytes(v, "big") if v else 0


def text(v):
    return v.split(b"\0")[0].decode("ascii", "replace")


def fields_of(value):
    """A nested TLV16 array as {type: value} (the first of each type)."""
    out = {}
    for t, v in untlv16(value):
        out.setdefault(t, v)
    return out


def attach_entries(payload):
    """The entries of an attach-pending payload (TLV 1016 holding TLV 19)."""
    out = []
    for t, v in untlv16(payload):
        if t != 1016:
            continue
        for t2, v2 in untlv16(v):
            if t2 == 19:
                out.append(fields_of(v2))
    return out


def answer_rates(record):
    """The four rates (TLVs 16-19) of an answer's counter record, or "-"."""
    if not record:
        return "-"
    c = fields_of(record)
    return ",".join(str(num(c.get(t))) for t in (16, 17, 18, 19))


def list_entries(payload, entry_type):
    return [fields_of(v) for t, v in untlv16(payload) if t == entry_type]


class Vim:
    def __init__(self, sup):
        self.sup = sup
        self.acking = False
        self.status_mode = "match"   # status acks: "match" echo, "mismatch" another error-disable event,
                                     # "reject" a non-zero status
        self.last_status = []        # the entries of the last status notification
        self.ack_rates = None        # per-second rates handed back in attach acks (rx bytes, rx pkts, tx bytes, tx pkts)
        self.veth_next = 0x1000
        self.veth_of = {}            # interface index -> the supervisor's vEth index
        self.ports = {}              # interface index -> cookie, attached at the supervisor
        self.profiles = {}           # host address -> profile aliases of its attached ports
        self.paging = None           # (max, slot) while a get-info runs
        self.policy = {}             # port MAC -> (port-profile GUID, network GUID) given in its attach ack
        self.token = 0x5000
        self.held_detaches = None    # (host, [(interface index, cookie)]) not acked yet, while held

    def send(self, to, opcode, body):
        self.token += 1
        self.sup.send_hzq(to, opcode, body, token=self.token)

    def veth(self, if_index):
        if if_index not in self.veth_of:
            self.veth_of[if_index] = VETH_BASE | self.veth_next << 4
            self.veth_next += 1
        return self.veth_of[if_index]

    def on_message(self, h):
        """Handles one HZQ message from a host; True when it was VIM's."""
        op, p, src = h["opcode"], h["payload"], h["saddr"]
        try:
            if op == OPC_ATTACH and not h["response"]:
                self.on_attach(src, p)
            elif op == OPC_DETACH and not h["response"]:
                self.on_detach(src, p)
            elif op == OPC_STATUS and not h["response"]:
                self.on_status(src, p)
            elif op == OPC_UPDATE and not h["response"]:
                for e in list_entries(p, 1008):
                    emit("vim-update", ifindex="0x%08x" % num(e.get(8)), cookie=num(e.get(23)),
                         upd=num(e.get(1007)), uuid=text(e.get(3, b"")))
            elif op == OPC_VMOTION:
                f = fields_of(p)
                emit("vim-vmotion", frm="0x%x" % src, dsap=h["dsap"], event=num(f.get(22)), port=num(f.get(37)),
                     type=num(f.get(38)), idtype=num(f.get(46)), uuid=text(f.get(45, b"")) or "-")
            elif op in (OPC_ATTACH_ACK, OPC_DETACH_ACK, OPC_UPDATE_ACK) and h["response"]:
                entry = {OPC_ATTACH_ACK: 33, OPC_DETACH_ACK: 33, OPC_UPDATE_ACK: 1010}[op]
                for e in list_entries(p, entry):
                    emit("vim-answer", opcode=op, ifindex="0x%08x" % num(e.get(8)), cookie=num(e.get(23)),
                         status="0x%x" % num(e.get(11)), state=num(e.get(1021)),
                         md5=e.get(1023, b"").hex() or "-", rates=answer_rates(e.get(17)))
            elif op == OPC_GET_INFO and h["response"]:
                self.on_page(src, p)
            else:
                return False
        except ValueError as ex:
            emit("drop", why="vim-" + str(ex).replace(" ", "_"), opcode=op)
        return True

    def on_attach(self, src, p):
        acks = []
        for e in attach_entries(p):
            idx, cookie = num(e.get(8)), num(e.get(23))
            emit("vim-attach", frm="0x%x" % src, ifindex="0x%08x" % idx, cookie=cookie,
                 mac=e.get(5, b"").hex(":"), uuid=text(e.get(3, b"")), alias=text(e.get(6, b"")),
                 name=text(e.get(2, b"")), dsport=num(e.get(37)), state=num(e.get(1021)),
                 flags="0x%x" % num(e.get(1029)))
            acks.append((idx, cookie, e.get(5, b"").hex(":")))
            self.profiles.setdefault(src, set()).add(text(e.get(6, b"")))
        if self.acking and acks:
            items = [(18, u32(len(acks)))]
            for idx, cookie, mac in acks:
                fields = [(8, u32(idx)), (9, u32(self.veth(idx))), (23, u32(cookie)),
                          (40, u16(0x2 if self.ack_rates else 0))]
                if mac in self.policy:
                    # The port's policy: its profile and network GUIDs, each
                    # a string with its NUL.
                    pp, nw = self.policy[mac]
                    fields += [(1014, pp.encode() + b"\0"), (1015, nw.encode() + b"\0")]
                    emit("vim-policy", ifindex="0x%08x" % idx, mac=mac, pp=pp, nw=nw)
                if self.ack_rates:
                    fields += [(1024 + i, u64(r)) for i, r in enumerate(self.ack_rates)]
                items.append((32, tlv16(fields)))
                self.ports[idx] = cookie
            self.send(src, OPC_ATTACH_ACK, tlv16(items))
            self.emit_ports()

    def on_detach(self, src, p):
        acks = []
        for e in list_entries(p, 20):
            idx, cookie = num(e.get(8)), num(e.get(23))
            emit("vim-detach", frm="0x%x" % src, ifindex="0x%08x" % idx, cookie=cookie)
            acks.append((idx, cookie))
        if self.acking and acks:
            if self.held_detaches is not None:
                self.held_detaches.append((src, acks))
                emit("vim-detach-held", count=len(acks))
                return
            self.detach_ack(src, acks)

    def detach_ack(self, src, acks):
        items = [(18, u32(len(acks)))]
        for idx, cookie in acks:
            items.append((32, tlv16([(8, u32(idx)), (9, u32(self.veth_of.get(idx, 0))), (23, u32(cookie))])))
            self.ports.pop(idx, None)
        self.send(src, OPC_DETACH_ACK, tlv16(items))
        self.emit_ports()

    def hold_detach_acks(self, hold):
        """While held, detaches are acknowledged only on release, at once."""
        held, self.held_detaches = self.held_detaches, [] if hold else None
        for src, acks in held or []:
            self.detach_ack(src, acks)

    def on_status(self, src, p):
        entries = []
        for e in list_entries(p, 1018):
            idx = num(e.get(8))
            emit("vim-status", ifindex="0x%08x" % idx, cookie=num(e.get(23)), state=num(e.get(1021)),
                 reason=num(e.get(1022)), event=num(e.get(1060)), flags="0x%x" % num(e.get(1029)))
            entries.append(e)
        if entries:
            self.last_status = (src, entries)
        if self.acking and entries:
            self.status_ack(src, entries, self.status_mode)

    def status_ack(self, src, entries, mode):
        """Acknowledges status entries: echoed (match), with another
        error-disable event (mismatch) or refused (reject)."""
        items = [(18, u32(len(entries)))]
        for e in entries:
            event = num(e.get(1060))
            if mode == "mismatch":
                event = (event + 1) & 0xFF
            status = 0x418F0001 if mode == "reject" else 0
            items.append((1019, tlv16([(8, e.get(8, u32(0))), (23, e.get(23, u32(0))),
                                       (1029, u16(num(e.get(1029)) & 1)), (1021, e.get(1021, u8(0))),
                                       (1022, u32(num(e.get(1022)))), (1060, u8(event)),
                                       (11, u32(status))])))
            emit("vim-status-ack", ifindex="0x%08x" % num(e.get(8)), mode=mode)
        self.send(src, OPC_STATUS_ACK, tlv16(items))

    def status_ack_again(self, mode):
        """Acknowledges the last status notification again, in the given form."""
        if self.last_status:
            self.status_ack(self.last_status[0], self.last_status[1], mode)

    def get_info(self, to, max_records, slot, after=0):
        self.paging = (max_records, slot)
        self.send(to, OPC_GET_INFO, tlv16([(21, u8(0)), (30, u8(max_records)), (1044, u16(slot)),
                                          (8, u32(after))]))

    def on_page(self, src, p):
        top = {}
        entries = []
        for t, v in untlv16(p):
            if t == 1016:
                for t2, v2 in untlv16(v):
                    if t2 == 19:
                        entries.append(fields_of(v2))
            else:
                top.setdefault(t, v)
        more = num(top.get(29))
        idxs = [num(e.get(8)) for e in entries]
        emit("vim-page", frm="0x%x" % src, more=more, slot=num(top.get(1044)), count=num(top.get(18)),
             ifs=",".join("0x%08x" % i for i in idxs) or "-")
        for e in entries:
            self.ports.setdefault(num(e.get(8)), num(e.get(23)))
        if more and self.paging and idxs:
            self.get_info(src, self.paging[0], self.paging[1], idxs[-1])
        else:
            self.paging = None

    def emit_ports(self):
        emit("vim-ports", set=",".join("0x%08x" % i for i in sorted(self.ports)) or "-")
