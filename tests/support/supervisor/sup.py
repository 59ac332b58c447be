"""The supervisor: one AIPC end and its HZQ layer on a loop, the hosts it
has heard from, and its scripted behaviours (node-id answers, heartbeat
requests, module insertion, answers to host requests)."""
import struct

import aipc
import dbus
import hzq
import lacp
import lisp
import macdist
import tunnel
import tunnelsec
import vim
import vtep
import ztg
from link import emit


def fmt(v):
    return "0x%x" % v


class Supervisor:
    def __init__(self, loop, oui, mac, node, domain, first_id=1):
        self.loop, self.oui, self.node, self.domain = loop, oui, node, domain
        self.ep = aipc.Endpoint(loop, oui, mac, node, domain, emit, self._deliver, first_id)
        self.hzq_seq = 0
        self.hosts = {}            # host node address -> MAC, from their announcements
        self.frames = True         # a "frame" event per frame received
        self.nodeid_module = None  # answer node-id requests with this module number
        self.nodeid = {}
        self.answers = {}          # opcode -> payload of the answer to the host's requests
        self.payload_limit = 512   # payload bytes an "hzq" event shows (None: all)
        self.heartbeat_timer = None
        self.hb_id = 0
        self.counts = {}           # (saddr, opcode) -> HZQ messages delivered
        self.isec_key = None       # tunnelsec.IsecKey: tunnel frames with a security header are opened
        self.l3sec = None          # tunnelsec.L3Sec: the L3 security mode's keys
        self.carrier = None        # tunnel.Carrier of the tunnel's forms
        self.l3_carrier = None     # tunnel.L3Carrier that sends the key-push answers
        self.l3sec_answer = True   # answer the host's key pushes
        self.key_pushes = 0
        self.vim = vim.Vim(self)   # the VIM component's side of the attached ports
        self.lacp = lacp.Lacp(self)  # LACP requests and the reading of their answers
        self.macdist = macdist.MacDist(self)  # the MAC distribution of VXLAN segments
        self.vteps = vtep.Vteps(self)  # the VTEP lists of segment domains
        self.lisp = lisp.Lisp(self)    # the LISP agent's messages
        self.role = 0              # the role its identity names (0 standalone, 1 primary, 2 secondary)
        self.inband_mac = mac      # the source of its supervisor-bus frames
        self.host_inband_mac = None  # the host's in-band MAC, from the answer to its in-band MAC notice
        loop.on_frame = self.on_frame

    # --- receiving -----------------------------------------------------------

    def on_frame(self, raw):
        d = aipc.decode(raw, self.oui)
        if d is None:
            t = tunnel.parse_l2(raw)
            if t:
                h, tr, inner = t
                self.on_tunnel("l2", dict(tr, length=h["length"]), inner)
            else:
                self.on_dbus(raw)
            return
        if self.frames:
            emit("frame", dir="rx", dst=d["dst"].hex(), src=d["src"].hex(), len8023=d["len8023"], flags=d["flags"],
                 type=d["type"], total=d["total_len"], saddr=d["saddr"], daddr=d["daddr"], id=d["msg_id"],
                 off=d["offset"], status=d["status"], rml=d["rml"], dom=d["domain_id"], size=d["size"])
        if d["type"] == aipc.TYPE_CONFIG and d["data"] is not None and d["saddr"] < 0x1000000 and \
                d["saddr"] & 0x3F == aipc.KIND_HOST and d["saddr"] not in self.hosts:
            self.hosts[d["saddr"]] = d["src"]
            emit("host", addr=fmt(d["saddr"]), slot=aipc.slot_of(d["saddr"]), mac=d["src"].hex(":"),
                 count=len(self.hosts))
        self.ep.receive(d)

    def on_tunnel(self, form, tr, inner):
        """A tunnel frame's inner part: opened when it is protected and a
        key is known; a plain AIPC frame in it is received."""
        emit("tunnel", form=form, length=tr["length"], protocol=tr["protocol"], source=tr["source"],
             payload=tr["payload"], domain=tr["domain"], inner=len(inner))
        frame = inner
        if tr["payload"] == tunnel.PAYLOAD_ENCRYPTED:
            if self.isec_key is None:
                return
            opened, why = tunnelsec.isec_open(self.isec_key, inner)
            if opened is None:
                emit("isec", verified=0, why=why)
                return
            policy, pad, frame = opened
            emit("isec", verified=1, policy=policy, pad=pad, inner=len(frame))
        if "peer" in tr and self.carrier is not None and hasattr(self.carrier, "learn"):
            self.carrier.learn(frame, tr["peer"])
        if aipc.decode(frame, self.oui) is not None:
            self.on_frame(frame)
        else:
            self.on_dbus(frame)

    def on_dbus(self, raw):
        """A supervisor-bus frame from a host: a "dbus" event, and a
        "dbus-lacp" event when it carries an LACP frame."""
        d = dbus.parse(raw)
        if d is None:
            return
        emit("dbus", dst=d["dst"].hex(":"), src=d["src"].hex(":"), source_ltl="0x%08x" % d["source_ltl"],
             dst_ltl="0x%08x" % d["dst_ltl"], type=d["dbus_type"], status=d["frame_status"], version=d["version"],
             vlan=d["source_vlan"], frame_len=d["frame_len"], crc="0x%04x" % d["crc"], crc_ok=int(d["crc_ok"]),
             inner=len(d["inner"]))
        lacp_pdu = dbus.parse_lacp(d["inner"])
        if lacp_pdu is not None:
            src, actor, partner = lacp_pdu
            emit("dbus-lacp", dst=d["dst"].hex(":"), source_ltl="0x%08x" % d["source_ltl"], src=src.hex(":"),
                 actor=dbus.side_text(actor), partner=dbus.side_text(partner), crc_ok=int(d["crc_ok"]))

    def send_dbus(self, inner, dst=None, **fields):
        """A supervisor-bus frame carrying inner to the host's in-band MAC
        (or dst), through the tunnel when there is one."""
        dst = dst or self.host_inband_mac
        if dst is None:
            raise ValueError("no in-band MAC of the host yet")
        f = dbus.frame(dst, self.inband_mac, inner, **fields)
        emit("dbus-sent", dst=dst.hex(":"), dst_ltl="0x%08x" % fields.get("dst_ltl", 0), len=len(f))
        self.loop.tx(f, "dbus")

    def on_l3sec(self, peer, data):
        """An L3 security frame from the host: opened with the key its
        master-key bit names; a key push is answered, an AIPC frame received."""
        opened, why = self.l3sec.open(data)
        if opened is None:
            f = tunnelsec.l3_parse(data) or {}
            emit("l3sec", dir="rx", verified=0, why=why, protocol=f.get("protocol"), emk=f.get("emk"),
                 len=len(data))
            return
        f, frame = opened
        emit("l3sec", dir="rx", verified=1, version=f["version"], protocol=f["protocol"], source=f["source"],
             payload=f["payload"], domain=f["domain"], emk=f["emk"], slot=f["slot"], pad=f["pad"],
             inner=len(frame), dst=frame[0:6].hex(), repeat=f["repeat"], nonce=bytes(f["nonce"]).hex())
        if f["protocol"] == tunnelsec.PROTO_GCM:
            key = tunnelsec.key_push(frame)
            if key is None:
                emit("drop", why="key-push-form", len=len(frame))
                return
            self.key_pushes += 1
            same = int(key == self.l3sec.sk)
            self.l3sec.sk = key
            emit("key-push", key=tunnelsec.L3Sec.fingerprint(key), same=same, count=self.key_pushes, emk=f["emk"])
            if self.l3sec_answer:
                self.answer_key_push()
            return
        if aipc.decode(frame, self.oui) is not None:
            self.on_frame(frame)

    def answer_key_push(self):
        """The key-push answer: a frame of protocol STUN_GCM under the
        master key (its content is not read)."""
        self.l3_carrier.send_l3sec(struct.pack("<I", 2), tunnelsec.PROTO_GCM, emk=True)
        emit("key-push-answer", count=self.key_pushes)

    def _deliver(self, m):
        emit("msg", id=m["msg_id"], saddr=fmt(m["saddr"]), daddr=fmt(m["daddr"]), type=m["type"],
             len=len(m["data"]), frags=m["frags"], reliable=int(m["reliable"]))
        if m["type"] != 0:
            return
        h = hzq.parse(m["data"])
        if h is None:
            emit("drop", why="hzq-short", len=len(m["data"]))
            return
        key = (h["saddr"], h["opcode"])
        self.counts[key] = self.counts.get(key, 0) + 1
        p = h["payload"]
        text = p[12:].split(b"\0")[0].decode("ascii", "replace").replace(" ", "_") if len(p) > 12 else ""
        emit("hzq", version=h["version"], flags=h["flags"], daddr=fmt(h["daddr"]), saddr=fmt(h["saddr"]),
             dsap=h["dsap"], ssap=h["ssap"], opcode=h["opcode"], rr="0x%08x" % h["rr"],
             total=h["total_len"], payload=p.hex() if self.payload_limit is None or len(p) <= self.payload_limit
             else p[:self.payload_limit].hex() + "...", text=text,
             tlv=hzq.fields(p) if h["opcode"] > 100000 else "",
             pdl=hzq.pdl_fields(h["opcode"], p) if h["opcode"] in (hzq.OPC_PDL, hzq.OPC_PDL32) else "",
             seq=h["seq"])
        if h["opcode"] == ztg.OPC_RBACL_STATS:
            self.rbacl_stats(h)
        if h["opcode"] in (hzq.OPC_INB_MAC, hzq.OPC_INB_MAC32) and h["response"] and len(p) >= 10:
            self.host_inband_mac = p[4:10]
            emit("inband-mac", saddr=fmt(h["saddr"]), status=struct.unpack("<i", p[0:4])[0], mac=p[4:10].hex(":"))
            return
        if self.vim.on_message(h) or self.lacp.on_message(h) or self.macdist.on_message(h) or self.lisp.on_message(h):
            return
        if h["response"]:
            return
        if h["opcode"] == hzq.OPC_NODEID and self.nodeid_module is not None:
            self.answer_nodeid(h, m["src"])
        elif h["opcode"] in self.answers:
            self.send_hzq(h["saddr"], h["opcode"], self.answers[h["opcode"]], dsap=h["ssap"], token=h["token"],
                          response=True)

    def rbacl_stats(self, h):
        """The RBACL statistics of a host (24577), one event per rule."""
        num_resp, size, entries = ztg.rbacl_stats(h["payload"])
        emit("rbacl-stats", saddr=fmt(h["saddr"]), count=num_resp, size=size, len=len(h["payload"]))
        for root, acls in entries:
            for rid, rules in acls:
                for node, hits in rules:
                    emit("rbacl-rule", saddr=fmt(h["saddr"]), root=root, rbacl=rid, rule=node, hits=hits)

    def answer_nodeid(self, h, src):
        values = dict(self.nodeid)
        uuid = values.pop("uuid", "")
        to = int(values["to"], 0) if "to" in values else h["saddr"]
        if not uuid:
            try:
                uuid = dict(hzq.untlv16(h["payload"])).get(4, b"").split(b"\0")[0].decode()
            except ValueError:
                uuid = ""
        # "auto": each host its own module, the card of its slot.
        module = aipc.slot_of(h["saddr"]) - 1 if self.nodeid_module == "auto" else self.nodeid_module
        body = hzq.nodeid_response(module, uuid, self.ep.mac, switch_uuid=values.get("switch", ""),
                                   loss=int(values.get("loss", 18)), role=self.role)
        emit("nodeid-answer", to=fmt(to), module=module, uuid=uuid, role=self.role)
        self.send_hzq(to, hzq.OPC_NODEID, body, dsap=h["ssap"], token=h["token"], response=True)

    # --- sending -------------------------------------------------------------

    def targets(self, to):
        if to in (None, "", "host"):
            return list(self.hosts)[:1]
        if to == "all":
            return list(self.hosts)
        if to == "broadcast":
            return [aipc.BROADCAST]
        return [int(a, 0) for a in to.split(",")]

    def send_hzq(self, daddr, opcode, payload, dsap=hzq.SAP_HOST, token=0, response=False, reliable=True,
                 flags=0):
        self.hzq_seq += 1
        msg = hzq.build(daddr, self.node, opcode, payload, dsap=dsap, ssap=hzq.SAP_SUP, seq=self.hzq_seq,
                        token=token, response=response, flags=flags)
        return self.ep.send(daddr, msg, reliable=reliable)

    def announce(self, to=aipc.BROADCAST):
        dst = self.ep.mac_of(to)
        self.ep.send_frame(dst, aipc.config_packet(self.node, to, self.domain, addrs=[self.node]))

    def heartbeat(self, period, to):
        if self.heartbeat_timer is not None:
            self.loop.cancel(self.heartbeat_timer)
            self.heartbeat_timer = None
        if period <= 0:
            return

        def beat():
            for daddr in self.targets(to):
                self.hb_id += 1
                body = hzq.heartbeat_request(self.hb_id, self.ep.mac, modules=[aipc.slot_of(daddr) - 1],
                                             role=self.role)
                self.send_hzq(daddr, hzq.OPC_HEARTBEAT, body, dsap=hzq.SAP_HOST)
                emit("heartbeat", to=fmt(daddr), id=self.hb_id)
            self.heartbeat_timer = self.loop.later(period, beat)

        beat()

    def stats(self):
        s = dict(self.ep.stats)
        self.loop.count_lost()
        s["rx_lost"] = self.loop.rx_lost
        for d, f in (("rx", self.loop.rx_filter), ("tx", self.loop.tx_filter)):
            for k, v in f.stats.items():
                s["%s_%s" % (d, k)] = v
        emit("stats", **s)
