"""Scenario files: one command a line, "#" comments, ${NAME} replaced by
the values given on the command line. Commands:

  wait SECONDS                       handle frames and timers
  wait-for WHAT [key=value ...] [count=N] [timeout=S] [after=STEP]
                                     until N events WHAT with those fields
                                     were seen (since the last step STEP when
                                     given; exit 1 when not)
  wait-delivered [timeout=S]         until every reliable message sent so far
                                     was acknowledged (exit 1 when one was
                                     given up, or after S)
  wait-answered heartbeats [after=STEP] [timeout=S] [soft=1]
                                     until every heartbeat request sent (since
                                     the last step STEP when given) was answered
                                     by its host (exit 1 when not; soft: an
                                     "unanswered" event with those left instead,
                                     for hosts that may drop a request as too
                                     frequent)
  host ADDR MAC                      a host known before it speaks
  frames on|off                      a "frame" event per received frame
  payloads full|short                "hzq" events show the whole payload, or 512 bytes (short)
  acks on|off                        acknowledge reliable messages (on)
  retries N                          retransmissions of each reliable message sent
                                     after it (6)
  announce [to=ADDR]                 the supervisor's address announcement
  send OPCODE [to=host|all|ADDR] [dsap=N] [token=N] [reliable=0|1] [reject=1]
       [body=HEX | body=@FILE | ints=A,B,... | ascii=TEXT | record=NAME [field=value ...]
        | codec=NAME [f.PATH=HEX ...]]
                                     an HZQ message (@FILE: the hex the file holds when
                                     sent; ints: 32-bit little-endian; pad=N appends N
                                     zero bytes)
  message [to=...] len=N [reliable=1] [type=0] [id=N] [frags=A,B,...] [order=reverse]
                                     an AIPC message of pattern bytes
  frame [to=...] [id=N] [flags=N] [offset=N] [data=N] [total=N] [len8023=N]
        [cut=N] [dom=N] [type=N]     one AIPC frame, fields forced as given
  answer-nodeid module=N|auto [uuid=TEXT] [switch=TEXT] [loss=N] [to=ADDR]
                                     (auto: each host the card of its slot; to: the
                                     answer goes to ADDR, a group for instance)
  answer OPCODE [body=HEX]           answer the host's requests of OPCODE
  heartbeat period=S [to=...]        148504 requests every S seconds (0: stop)
  modins start|end [to=...] [flaps=N] [timedout=N] [uptime=MS] [start=MS]
  fault rx|tx drop every=N | drop p=P seed=N | dup every=N | reorder window=N
        | delay ms=N | off
  l3sec answer on|off                answer the host's key pushes (on; "on" answers the
                                     last push at once)
  l3sec fault tag|magic|slot|source|protocol|domain|version
                                     spoil the next L3 security frame sent
  isec fault digest|magic|version|pad|length|policy|key
                                     spoil the next frame protected with the
                                     packet security header
  vim acks on|off                    acknowledge the host's attach, detach and port status
                                     notifications (off)
  vim detach-acks hold|release       hold the acks of detach notifications (event
                                     vim-detach-held); release sends the held ones at once
  vim status-acks match|mismatch|reject
                                     how port status notifications are acknowledged (match:
                                     echoed; mismatch: another error-disable event; reject:
                                     a non-zero status)
  vim status-ack match|mismatch|reject
                                     acknowledge the last port status notification again
  vim get-info max=N slot=S [to=...] page through the host's attached ports
  vim policy mac=MAC pp=GUID nw=GUID the attach acks of the port with that MAC carry the
                                     port-profile and network GUIDs (TLVs 1014, 1015)
  vim ports                          the ports the supervisor holds, as an event
  lacp eth|channel|clear IFINDEX[,IFINDEX...] [id=N] [type=T] [to=...]
                                     the host's LACP state of uplinks (148527) or port
                                     channels (148528), or clear the channels' counters
                                     (148530); type: the interface type sent (default 37
                                     for uplinks, 22 for channels); lacp.py reads the answers
  macdist on [hosts=A,B,...] [profiles=P,Q,...]
                                     the MAC distribution service (macdist.py) for
                                     those hosts (every known host); with profiles,
                                     those with a port attached in one of them
  macdist publish [to=...]           the segments' versions (148559)
  macdist drop to=ADDR [count=N] [mac=M]
                                     the next N distributions to ADDR are lost (with
                                     mac=M: only those that carry M)
  macdist undrop to=ADDR             no further distribution to ADDR is lost
  macdist add swbd=N mac=M vtep=A.B.C.D slot=S ifindex=X
                                     a MAC of a host outside the scenario, distributed
  macdist table                      the distributed MACs, as events
  vtep update swbd=N version=V list=OP/ADDRESS/SLOT[/FLAGS],... [full=1] [type=T] [token=N] [to=...]
                                     a domain's VTEP list (148553; full=1: the full
                                     download 148561; vtep.py tells the words)
  vtep mark-bgp [flags=F] [token=N] [to=...]
                                     the mark of the control-protocol VTEPs (148580,
                                     flags 0x4 by default)
  vtep clear-stale flags=F [slots=A:B...] [token=N] [to=...]
                                     the clear of stale VTEPs (148566; flags 0x2 manual,
                                     0x4 control-protocol, 0x8 distributed VTEPs)
  lisp rloc op=N vlan=V ip=A mask=M gw=G ifindex=X mac=MAC [to=...]
                                     the IP pool's locator interface of a host (167941;
                                     op 0 set, 1 delete)
  lisp query [to=...]                the EID statistics query (167942)
  lisp cache op=N eid=A len=L action=X rloc=R [to=...]
                                     a map-cache operation (167939): 1 add, 2 delete,
                                     3 delete all remote; action 1 encapsulate, 2 native
  role N                             the role the supervisor's identity names in node-id
                                     answers and heartbeats (0 standalone, 1 primary,
                                     2 secondary)
  dbus mac MAC                       the supervisor's in-band MAC: the source of its
                                     supervisor-bus frames (default --mac)
  dbus lacp dst_ltl=X actor=SIDE partner=SIDE [src=MAC] [to=MAC] [vlan=N]
                                     a supervisor-bus frame carrying an LACP frame (from
                                     src, default the in-band MAC) to the port X (its
                                     global identity), sent to the host's in-band MAC of
                                     the "inband-mac" event (or to); SIDE is
                                     PRIO/MAC/KEY/PORTPRIO/PORT/STATE. Frames from a host
                                     give "dbus" events and, carrying LACP, "dbus-lacp"
  step NAME                          a "step" event: how far the scenario got
  stats                              the supervisor's counters as an event
  ready FILE                         creates FILE (the supervisor is listening)
  wait-file FILE [timeout=S]         handles frames and timers until FILE exists
  include FILE [timeout=S]           waits for FILE as wait-file, then runs its commands
  exit [CODE]
Records: nodeid-response, heartbeat [id=N] [modules=A,B,...], modins-start, modins-end,
cdm-update ops=OP;OP;...|@FILE [seq=N] (cdmcfg.py tells the operations; @FILE: read from FILE),
pdl form=9060|148511 [version=N] [op=N] [user=N] [session=N] [policy=N] [node=N] [payload=HEX]
(answers of 9060 and 148511 carry pdl=version:op:user:session:policy:node:size:payload);
ztg-global state=S track=T [dsgt=N] [stats=N] [h16=N] [h32=N] (148544),
ztg-sgt sgt=N ifx=A:B:... [old=N] [action=N] [count=N] [h16=N] [h32=N] (148546),
ztg-publish version=N (148585), ztg-update version=V type=1|2 [ips=IP/SGT[/OP[/SRC]]:...]
[gen=FIRST/N/SGT] [incremental=B] [count=N] (148587; ztg.py tells the fields); codec=
bodies come from msgcodec (hswsup --msgcodec), fields as msgcodec names them."""
import os
import re
import shlex
import struct

import aipc
import cdmcfg
import dbus
import hzq
import link
import lisp
import tunnelsec
import vtep
import ztg
from link import emit


class ScenarioError(Exception):
    pass


def words(args):
    pos, kv = [], {}
    for a in args:
        k, sep, v = a.partition("=")
        if sep:
            kv[k] = v
        else:
            pos.append(a)
    return pos, kv


def num(v, default=0):
    return int(v, 0) if v not in (None, "") else default


def pattern(n):
    return bytes((i * 7 + 1) & 0xFF for i in range(n))


class Runner:
    def __init__(self, sup, defines, msgcodec=None):
        self.sup = sup
        self.msgcodec = msgcodec
        self.loop = sup.loop
        self.defines = defines
        self.seen = []              # (what, fields) of every event
        self.steps = {}             # step name -> where in seen its last step event is
        link.listeners.append(self.note)

    def note(self, what, fields):
        if what == "step" and "name" in fields:
            self.steps[str(fields["name"])] = len(self.seen)
        self.seen.append((what, {k: str(v) for k, v in fields.items()}))

    def expand(self, line):
        def sub(m):
            if m.group(1) not in self.defines:
                raise ScenarioError("undefined ${%s}" % m.group(1))
            return self.defines[m.group(1)]
        return re.sub(r"\$\{(\w+)\}", sub, line)

    def run_file(self, path):
        with open(path) as f:
            for n, line in enumerate(f, 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                try:
                    r = self.command(shlex.split(self.expand(line)))
                except (ScenarioError, ValueError, KeyError) as e:
                    emit("error", line=n, why=str(e).replace(" ", "_"))
                    return 2
                if r is not None:
                    return r
        return 0

    def since(self, after=None):
        """Where the events since the last step after begin (all without
        after; none yet while there is no such step)."""
        if not after:
            return 0
        at = self.steps.get(after)
        return at + 1 if at is not None else len(self.seen)

    def tally(self, after, first, take):
        """A function that, called again and again (a wait's test), hands
        take (with its state, first() at the start) the events since step
        after it has not had yet, and returns the state take makes of them;
        a later step of that name starts it again."""
        state = {}

        def tally():
            start = self.since(after)
            if state.get("start") != start:
                state.update(start=start, pos=start, acc=first())
            end = len(self.seen)
            if state["pos"] < end:
                state["acc"] = take(state["acc"], self.seen[state["pos"]:end])
                state["pos"] = end
            return state["acc"]
        return tally

    def counter(self, what, want, after=None):
        """The number of events WHAT with the fields want since step after:
        a tally."""
        want = list(want.items())
        return self.tally(after, int, lambda n, events: n + sum(
            1 for w, f in events if w == what and all(f.get(k) == v for k, v in want)))

    def matches(self, what, want, after=None):
        return self.counter(what, want, after)()

    def heartbeats(self, after=None):
        """The heartbeat requests ("host:id") sent since step after that
        their hosts have not answered (TLV 57 of a 148504 answer): a
        tally."""
        def take(acc, events):
            sent, answered = acc
            for w, f in events:
                if w == "heartbeat":
                    sent.append((f.get("to"), "57:%016x" % int(f.get("id"))))
                elif w == "hzq" and f.get("opcode") == str(hzq.OPC_HEARTBEAT):
                    for tlv in f.get("tlv", "").split(","):
                        if tlv.startswith("57:"):
                            answered.add((f.get("saddr"), tlv))
            return acc
        tally = self.tally(after, lambda: ([], set()), take)

        def unanswered():
            sent, answered = tally()
            return ["%s:%d" % (to, int(t[3:], 16)) for to, t in sent if (to, t) not in answered]
        return unanswered

    def unanswered_heartbeats(self, after=None):
        return self.heartbeats(after)()

    def command(self, argv):
        cmd, args = argv[0], argv[1:]
        pos, kv = words(args)
        s = self.sup
        if cmd == "wait":
            self.loop.run(float(pos[0]))
        elif cmd == "wait-for":
            what = pos[0]
            count = num(kv.pop("count", None), 1)
            timeout = float(kv.pop("timeout", "10"))
            after = kv.pop("after", None)
            seen = self.counter(what, kv, after)
            if not self.loop.run(timeout, until=lambda: seen() >= count):
                emit("error", why="timeout", waiting=what, **kv)
                return 1
        elif cmd == "wait-delivered":
            # Entries leave pending when acknowledged or given up; a timeout
            # event since the wait began names one given up.
            sent = set(s.ep.pending)
            start = len(self.seen)

            def given_up():
                return [f["id"] for w, f in self.seen[start:] if w == "timeout" and int(f["id"]) in sent]

            if not self.loop.run(float(kv.get("timeout", "10")),
                                 until=lambda: given_up() or not sent & s.ep.pending.keys()) or given_up():
                emit("error", why="undelivered", waiting="delivered", left=len(sent & s.ep.pending.keys()),
                     given_up=",".join(given_up()))
                return 1
        elif cmd == "wait-answered":
            if pos != ["heartbeats"]:
                raise ScenarioError("wait-answered heartbeats [after=STEP] [timeout=S] [soft=1]")
            unanswered = self.heartbeats(kv.get("after"))
            if not self.loop.run(float(kv.get("timeout", "10")), until=lambda: not unanswered()):
                left = ",".join(unanswered())
                if kv.get("soft") == "1":
                    emit("unanswered", left=left)
                else:
                    emit("error", why="timeout", waiting="heartbeat-answers", left=left)
                    return 1
        elif cmd == "host":
            addr, mac = int(pos[0], 0), bytes.fromhex(pos[1].replace(":", ""))
            s.hosts[addr] = mac
            s.ep.macs[addr] = mac
        elif cmd == "frames":
            s.frames = pos[0] == "on"
        elif cmd == "payloads":
            s.payload_limit = None if pos[0] == "full" else 512
        elif cmd == "acks":
            s.ep.acking = pos[0] == "on"
        elif cmd == "retries":
            if len(pos) != 1 or num(pos[0]) < 0:
                raise ScenarioError("retries N")
            s.ep.retries = num(pos[0])
        elif cmd == "announce":
            for to in s.targets(kv.get("to", "broadcast")):
                s.announce(to)
        elif cmd == "send":
            opcode = int(pos[0], 0)
            body = self.body(kv)
            for to in s.targets(kv.get("to")):
                s.send_hzq(to, opcode, body, dsap=num(kv.get("dsap"), hzq.SAP_HOST), token=num(kv.get("token")),
                           reliable=kv.get("reliable", "1") == "1", flags=hzq.F_REJECT if kv.get("reject") else 0)
        elif cmd == "message":
            frags = [int(x) for x in kv["frags"].split(",")] if "frags" in kv else None
            n = sum(frags) if frags else num(kv.get("len"))
            for to in s.targets(kv.get("to")):
                s.ep.send(to, pattern(n), reliable=kv.get("reliable", "1") == "1", type=num(kv.get("type")),
                          msg_id=num(kv.get("id"), None) if "id" in kv else None, frag_sizes=frags,
                          order=kv.get("order"))
        elif cmd == "frame":
            self.frame(kv)
        elif cmd == "answer-nodeid":
            m = kv.pop("module")
            s.nodeid_module = m if m == "auto" else num(m)
            s.nodeid = kv
        elif cmd == "answer":
            s.answers[int(pos[0], 0)] = bytes.fromhex(kv.get("body", ""))
        elif cmd == "heartbeat":
            s.heartbeat(float(kv.get("period", pos[0] if pos else "1")) if pos != ["off"] else 0, kv.get("to", "all"))
        elif cmd == "modins":
            body = hzq.modins_start(num(kv.get("flaps"))) if pos[0] == "start" else \
                hzq.modins_end(uptime_ms=num(kv.get("uptime")), start_ms=num(kv.get("start")),
                               timed_out=num(kv.get("timedout")))
            opcode = hzq.OPC_MODINS_START if pos[0] == "start" else hzq.OPC_MODINS_END
            for to in s.targets(kv.get("to", "all")):
                s.send_hzq(to, opcode, body)
        elif cmd == "fault":
            f = self.loop.rx_filter if pos[0] == "rx" else self.loop.tx_filter
            f.set(pos[1], every=kv.get("every", 0), p=kv.get("p", 0), seed=kv.get("seed"),
                  window=kv.get("window", 0), ms=kv.get("ms", 0))
            emit("fault-set", dir=pos[0], action=pos[1], **kv)
        elif cmd == "l3sec":
            if s.l3sec is None or pos[0] not in ("answer", "fault"):
                raise ScenarioError("l3sec needs --l3sec and answer or fault")
            if pos[0] == "fault":
                if pos[1] not in s.l3sec.FAULTS:
                    raise ScenarioError("unknown fault %s" % pos[1])
                s.l3_carrier.fault = pos[1]
                emit("l3sec-fault", kind=pos[1])
            else:
                s.l3sec_answer = pos[1] == "on"
                if s.l3sec_answer and s.key_pushes:
                    s.answer_key_push()
        elif cmd == "isec":
            if s.carrier is None or s.isec_key is None or pos[0] != "fault" or pos[1] not in tunnelsec.ISEC_FAULTS:
                raise ScenarioError("isec fault KIND needs a tunnel and --isec-keys")
            s.carrier.isec_fault = pos[1]
            emit("isec-fault", kind=pos[1])
        elif cmd == "vim":
            self.vim(pos, kv)
        elif cmd == "lacp":
            if pos[:1] not in (["eth"], ["channel"], ["clear"]) or len(pos) < 2:
                raise ScenarioError("lacp eth|channel|clear IFINDEX[,IFINDEX...]")
            ifs = [int(x, 0) for x in pos[1].split(",")]
            for to in s.targets(kv.get("to")):
                s.lacp.ask(to, pos[0], ifs, req_id=num(kv.get("id"), None) if "id" in kv else None,
                           if_type=num(kv.get("type"), None) if "type" in kv else None)
        elif cmd == "macdist":
            self.macdist(pos, kv)
        elif cmd == "vtep":
            self.vtep(pos, kv)
        elif cmd == "lisp":
            self.lisp(pos, kv)
        elif cmd == "role":
            s.role = num(pos[0])
        elif cmd == "dbus":
            self.dbus(pos, kv)
        elif cmd == "step":
            emit("step", name=pos[0])
        elif cmd == "stats":
            s.stats()
        elif cmd == "wait-file":
            path = pos[0]
            if not self.loop.run(float(kv.get("timeout", "10")), until=lambda: os.path.exists(path)):
                emit("error", why="timeout", waiting=path)
                return 1
        elif cmd == "include":
            path = pos[0]
            if not self.loop.run(float(kv.get("timeout", "10")), until=lambda: os.path.exists(path)):
                emit("error", why="timeout", waiting=path)
                return 1
            r = self.run_file(path)
            if r:
                return r
        elif cmd == "ready":
            open(pos[0], "w").close()
        elif cmd == "exit":
            return num(pos[0] if pos else None)
        else:
            raise ScenarioError("unknown command %s" % cmd)
        return None

    def vim(self, pos, kv):
        v = self.sup.vim
        if pos[:1] == ["acks"]:
            v.acking = pos[1] == "on"
            if "rates" in kv:
                v.ack_rates = [int(x, 0) for x in kv["rates"].split(",")]
                if len(v.ack_rates) != 4:
                    raise ScenarioError("vim acks on rates=RXBYTES,RXPKTS,TXBYTES,TXPKTS")
        elif pos[:1] == ["detach-acks"] and pos[1:2] and pos[1] in ("hold", "release"):
            v.hold_detach_acks(pos[1] == "hold")
        elif pos[:1] in (["status-acks"], ["status-ack"]) and pos[1:2] and pos[1] in ("match", "mismatch", "reject"):
            if pos[0] == "status-acks":
                v.status_mode = pos[1]
            else:
                v.status_ack_again(pos[1])
        elif pos[:1] == ["get-info"]:
            for to in self.sup.targets(kv.get("to")):
                v.get_info(to, num(kv.get("max")), num(kv.get("slot")), num(kv.get("after")))
        elif pos[:1] == ["ports"]:
            v.emit_ports()
        elif pos[:1] == ["policy"] and "mac" in kv and "pp" in kv and "nw" in kv:
            if len(kv["pp"]) > 47 or len(kv["nw"]) > 47:
                raise ScenarioError("a GUID has at most 47 characters")
            v.policy[kv["mac"].lower()] = (kv["pp"], kv["nw"])
        else:
            raise ScenarioError("vim acks on|off [rates=A,B,C,D], vim detach-acks hold|release, vim status-acks|status-ack MODE, vim get-info max=N slot=S [after=IFINDEX], vim policy mac=MAC pp=GUID nw=GUID or vim ports")

    def dbus(self, pos, kv):
        s = self.sup
        if pos == ["mac"] or pos[:1] == ["mac"] and len(pos) == 2:
            s.inband_mac = bytes.fromhex(pos[1].replace(":", ""))
        elif pos[:1] == ["lacp"] and all(k in kv for k in ("dst_ltl", "actor", "partner")):
            src = bytes.fromhex(kv["src"].replace(":", "")) if "src" in kv else s.inband_mac
            inner = dbus.lacp_frame(src, dbus.side_from_text(kv["actor"]), dbus.side_from_text(kv["partner"]))
            to = bytes.fromhex(kv["to"].replace(":", "")) if "to" in kv else None
            s.send_dbus(inner, dst=to, dst_ltl=num(kv["dst_ltl"]), source_vlan=num(kv.get("vlan")))
        else:
            raise ScenarioError("dbus mac MAC or dbus lacp dst_ltl=X actor=SIDE partner=SIDE [src=MAC] [to=MAC]")

    def macdist(self, pos, kv):
        m = self.sup.macdist
        if pos[:1] == ["on"]:
            m.start(kv.get("hosts"), kv.get("profiles"))
        elif pos[:1] == ["publish"]:
            m.publish(kv.get("to"))
        elif pos[:1] == ["drop"] and "to" in kv:
            m.drop(int(kv["to"], 0), num(kv.get("count"), 1),
                   bytes.fromhex(kv["mac"].replace(":", "")) if "mac" in kv else None)
        elif pos[:1] == ["undrop"] and "to" in kv:
            m.undrop(int(kv["to"], 0))
        elif pos[:1] == ["add"]:
            m.add(num(kv["swbd"]), bytes.fromhex(kv["mac"].replace(":", "")),
                  bytes(int(x) for x in kv["vtep"].split(".")), num(kv.get("slot")), num(kv.get("ifindex")))
        elif pos[:1] == ["table"]:
            m.table()
        else:
            raise ScenarioError("macdist on [hosts=...], publish [to=...], drop to=ADDR [count=N] [mac=M], undrop to=ADDR, add ... or table")

    def lisp(self, pos, kv):
        li = self.sup.lisp
        if pos[:1] == ["rloc"] and all(k in kv for k in ("op", "ip", "mask", "gw", "ifindex", "mac")):
            li.send_rloc(kv.get("to"), num(kv["op"]), num(kv.get("vlan")), lisp.ipv4(kv["ip"]), lisp.ipv4(kv["mask"]),
                         lisp.ipv4(kv["gw"]), num(kv["ifindex"]), bytes.fromhex(kv["mac"].replace(":", "")))
        elif pos[:1] == ["query"]:
            li.send_query(kv.get("to"))
        elif pos[:1] == ["cache"] and all(k in kv for k in ("op", "eid", "len", "action", "rloc")):
            li.send_cache_op(kv.get("to"), num(kv["op"]), lisp.ipv4(kv["eid"]), num(kv["len"]), num(kv["action"]),
                             lisp.ipv4(kv["rloc"]))
        else:
            raise ScenarioError("lisp rloc op=N vlan=V ip=A mask=M gw=G ifindex=X mac=MAC, lisp query or "
                                "lisp cache op=N eid=A len=L action=X rloc=R")

    def vtep(self, pos, kv):
        v = self.sup.vteps
        if pos[:1] == ["update"] and "swbd" in kv and "list" in kv:
            v.send_update(kv.get("to"), num(kv["swbd"]), num(kv.get("version")), vtep.parse_vteps(kv["list"]),
                          full=kv.get("full") == "1", token=num(kv.get("token")),
                          utype=num(kv.get("type"), vtep.UPDATE_VTEPS))
        elif pos[:1] == ["mark-bgp"]:
            v.send_mark(kv.get("to"), num(kv.get("flags"), 0x4), num(kv.get("token")))
        elif pos[:1] == ["clear-stale"] and "flags" in kv:
            slots = [int(x, 0) for x in kv["slots"].split(":")] if kv.get("slots") else []
            v.send_clear(kv.get("to"), num(kv["flags"]), num(kv.get("token")), slots)
        else:
            raise ScenarioError("vtep update swbd=N version=V list=..., vtep mark-bgp [flags=F] or "
                                "vtep clear-stale flags=F [slots=A:B]")

    def body(self, kv):
        return self._body(kv) + bytes(num(kv.get("pad")))

    def _body(self, kv):
        if "body" in kv:
            if kv["body"].startswith("@"):
                with open(kv["body"][1:]) as fh:
                    return bytes.fromhex(fh.read().strip())
            return bytes.fromhex(kv["body"])
        if "ints" in kv:
            return b"".join(struct.pack("<i", int(x, 0)) for x in kv["ints"].split(","))
        if "ascii" in kv:
            return kv["ascii"].encode()
        if "pattern" in kv:
            return pattern(int(kv["pattern"]))
        if "codec" in kv:
            return self.codec_record(kv)
        rec = kv.get("record")
        if rec == "nodeid-response":
            return hzq.nodeid_response(num(kv.get("module")), kv.get("uuid", ""), self.sup.ep.mac,
                                       switch_uuid=kv.get("switch", ""), loss=num(kv.get("loss"), 18))
        if rec == "heartbeat":
            mods = [int(x, 0) for x in kv["modules"].split(",")] if kv.get("modules") else ()
            return hzq.heartbeat_request(num(kv.get("id"), 1), self.sup.ep.mac, modules=mods)
        if rec == "pdl":
            return hzq.pdl_message(num(kv.get("form"), hzq.OPC_PDL), version=num(kv.get("version"), 1),
                                   op=num(kv.get("op"), 4), user=num(kv.get("user"), 9),
                                   session=num(kv.get("session")), policy=num(kv.get("policy")),
                                   node=num(kv.get("node")), payload=bytes.fromhex(kv.get("payload", "")))
        if rec == "cdm-update":
            ops = kv.get("ops", "")
            if ops.startswith("@"):
                with open(ops[1:]) as f:
                    ops = f.read().strip()
            return cdmcfg.update([w for w in ops.split(";") if w], num(kv.get("seq"), 1))
        if rec and rec.startswith("ztg-"):
            return self.ztg_record(rec, kv)
        if rec == "modins-start":
            return hzq.modins_start(num(kv.get("flaps")))
        if rec == "modins-end":
            return hzq.modins_end(timed_out=num(kv.get("timedout")))
        if rec:
            raise ScenarioError("unknown record %s" % rec)
        return b""

    def ztg_record(self, rec, kv):
        """The ZTG component's messages (ztg.py)."""
        h = dict(hdr16=num(kv.get("h16")), hdr32=num(kv.get("h32")))
        if rec == "ztg-global":
            return ztg.sxp_global(num(kv.get("state")), num(kv.get("track")), num(kv.get("dsgt")),
                                  num(kv.get("stats")), **h)
        if rec == "ztg-sgt":
            ifx = [int(x, 0) for x in kv.get("ifx", "").split(":") if x]
            count = num(kv["count"]) if "count" in kv else None
            return ztg.sxp_sgt(num(kv.get("sgt")), ifx, num(kv.get("old")), num(kv.get("action")), count, **h)
        if rec == "ztg-publish":
            return ztg.publish(num(kv.get("version")))
        if rec == "ztg-update":
            bindings = []
            for w in filter(None, kv.get("ips", "").split(":")):
                parts = w.split("/")
                bindings.append((parts[0], int(parts[1], 0)) + tuple(int(x, 0) for x in parts[2:]))
            if "gen" in kv:
                first, n, sgt = kv["gen"].split("/")
                base = struct.unpack(">I", bytes(int(x) for x in first.split(".")))[0]
                bindings += [(base + i, int(sgt, 0)) for i in range(int(n, 0))]
            count = num(kv["count"]) if "count" in kv else None
            return ztg.update(num(kv.get("version")), num(kv.get("type"), 1), bindings, num(kv.get("incremental")),
                              count)
        raise ScenarioError("unknown record %s" % rec)

    def codec_record(self, kv):
        """A body built by msgcodec: codec=NAME, its fields as f.PATH=HEX."""
        if not self.msgcodec:
            raise ScenarioError("codec records need --msgcodec")
        import subprocess
        fields = ["%s=%s" % (k[2:], v) for k, v in kv.items() if k.startswith("f.")]
        r = subprocess.run([self.msgcodec, "encode", kv["codec"]] + fields, capture_output=True, text=True)
        if r.returncode:
            raise ScenarioError("msgcodec: " + r.stderr.strip())
        return bytes.fromhex(r.stdout.strip())

    def frame(self, kv):
        s = self.sup
        n = num(kv.get("data"))
        for to in s.targets(kv.get("to")):
            h = bytearray(aipc.header(flags=num(kv.get("flags")), type=num(kv.get("type")),
                                      total_len=num(kv.get("total"), aipc.HDR_LEN + n), saddr=s.node, daddr=to,
                                      msg_id=num(kv.get("id")), offset=num(kv.get("offset")),
                                      domain_id=num(kv.get("dom"), s.domain)))
            f = bytearray(aipc.frame(s.ep.mac_of(to), s.ep.mac, s.oui, bytes(h) + bytes(range(256))[:n] * 1))
            if "len8023" in kv:
                f[12:14] = struct.pack(">H", num(kv["len8023"]))
            if "cut" in kv:
                f = f[:num(kv["cut"])]
            s.ep.stats["tx_frames"] += 1
            self.loop.tx(bytes(f))
