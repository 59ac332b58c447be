#!/usr/bin/env python3
"""The test policy controller: a discovery service and controller channels
for the OpFlex agent library's tests, written from the wire layouts alone.

  policyctl.py --record FILE --ready FILE [options]
  policyctl.py --jsonrpc ...     the JSON-RPC face (jsonrpc_face.py)

  --discovery ADDR:PORT          a discovery service (openflex framing)
  --controllers LIST             its reply: "A.B.C.D:PORT,..." (may be empty)
  --if-id N                      the interface id of its reply
  --discovery-fault KIND         short (119 bytes), version2, count14, close
  --tcp ADDR:PORT                a controller channel over TCP (repeatable)
  --tls ADDR:PORT                a controller channel over TLS (repeatable)
  --cert F --key F --ca F        the controller's certificate, key and the CA
                                 that must have signed the host's certificate
  --greet ADDR:PORT=HEX          bytes a listener sends once the peer has sent
                                 its first bytes (a controller of another kind)
  --greet-pieces N               the greeting in writes of N bytes, 50 ms apart
  --answer                       controller channels decode the methods they
                                 receive and answer identity, function and
                                 heartbeat requests
  --peer-if-id N                 the pcIfId of the identity answer
  --features N                   the features of the function answer (7)
  --hb-period N --hb-max N       the heartbeat answer's period and maximum
                                 missed heartbeats (0, 0: not sent)
  --hb-status NAME               its heartbeat status ("valid-dvs")
  --control PATH                 a Unix socket taking one JSON command a line:
      {"cmd":"send","listener":"A:P","hex":"...","pieces":N}
      {"cmd":"close","listener":"A:P"}
      {"cmd":"mute","on":true|false,"listener":"A:P"}  controller channels
          (with "listener": that one only) answer nothing (a channel stays
          short of Connected)
      {"cmd":"hb","answer":true|false,"status":"invalid-dvs"}
      {"cmd":"hb-nodev","listener":"A:P"}  a heartbeat answer on that
          listener whose data object is not a device (the channel goes
          Inactive)
      {"cmd":"policy","listener":"A:P","scope":"epg","hex":"..."}  a policy
          element whose data object is the given object bytes
      {"cmd":"ep-mode","mode":M,"delay_ms":N}  how endpoint transitions are
          answered (a port's once, on the first controller listener's
          connection while it is open, else on the one its copy came on; a
          VTEP's, instance type "hv", on every listener): "attached" (the
          default), "detached" (refused), "hold" (kept until released),
          "drop" (never), "repeat" (twice), "wrong-handle" (the handle's
          sequence half + 1), each after delay_ms
      {"cmd":"release","count":N,"mac":M,"eppdn":"..","table":N}  answers N
          held transitions (all: 0) of that MAC (any: no "mac"), oldest
          first, attached (a detach: detached); with "eppdn" the answer names
          the port's EPG by that DN (924) instead of its alias, with "table"
          it carries that micro-segmentation table id (scope id 18683)
      {"cmd":"ep","listener":"A:P","handle":N,"mac":"..","status":S,
          "alias":"..","detach":bool}   one endpoint answer of its own
      {"cmd":"stale","listener":"A:P","eps":[[handle,"mac"],...],"other":N}
          a stale-endpoint update (scope "stale-ep"): identity objects, then
          N objects of another class
      {"cmd":"epp","listener":"A:P","alias":"..","eppdn":"..","encap":[T,ID],
          "group":"A.B.C.D","handle":N,"timestamp":N,"sw_mode":"native"|"switch",
          "seg":N,"unk_ucast":"flood"|"proxy","arp_flood":"yes"|"no",
          "epg_name":"..","epg_dn":"..","tag":N,"l2fd_seg":N,"prio":N,
          "delete":bool,"alone":bool,"bd":bool,"other":N,"after_answer":bool}
          an endpoint-profile update (epp_element below); with
          "after_answer" it is kept and goes out on that listener right
          after the listener's next endpoint answer (once)
      {"cmd":"epcp","listener":"A:P","table":N,"eppdn":"..","handle":N,
          "timestamp":N,"delete":bool,"first":C,"ip":["A.B.C.D/L",...],
          "mac":["..",...],"l4":[[proto,port],...],"bd":bool,
          "crtrn":bool,"other":N}  an endpoint-criterion-profile update
          (epcp_element below)
      {"cmd":"domdef","listener":"A:P","mode":N,"group":"A.B.C.D"}  the VMM
          domain's definition (scope "domain"): fvDomDef (1852) with its
          switching mode 1850 (1 LS, 2 NS) and its group 1851 (a text)
      {"cmd":"dvs","listener":"A:P","objects":[{"class":C,"value":V},...]}
          a switch-wide update (scope "all-epg"): per object its one property
          (569 BPDU control names "bpdu-guard,bpdu-filter", 712 the MTU,
          153 the port-channel mode name, 6380 the firewall mode name, any
          other class none)
      {"cmd":"span","listener":"A:P","groups":[G,...]}  SPAN groups in a
          switch-wide update (span_group below), G one of
          {"kind":"src","name":"..","admin":"start","label":".."|"",
           "srcs":[{"dir":"in"|"out"|"both","alias":"..","ceps":[[IFX,"mac"]]}]}
          {"kind":"dest","name":"..","delete":bool,"ceps":[[IFX,"mac"]],
           "erspan":{"ip":"A.B.C.D","id":N,"mtu":N,"ttl":N,"dscp":N,"ver":"ver2"},
           "foreign":C}  ("foreign": a first child of class C, one the agent
           has no use for, before the spanVDestDef)

Every frame is recorded as a JSON line in the record file, each with its
wall-clock time "t" (seconds) last:
  {"event":"listening","listener":"A:P"}
  {"event":"accept","listener":"A:P","peer":"A:P"}
  {"event":"tls","listener":"A:P","version":"TLSv1.3","peer_subject":"..."}
  {"event":"tls_error","listener":"A:P","error":"..."}
  {"event":"frame","listener":"A:P","kind":"openflex"|"ifm","hex":"..."}
  {"event":"closed","listener":"A:P"}
  {"event":"method","listener":"A:P","class":174,"stimulus":4,"scope":"hb",
   "op":"in-scope","data_class":1105,"data":{"GID":value,...},"config":N,
   "ctrl":C,"config_objects":[{"class":C,"props":{...}},...]}
  An endpoint (class 1104) adds "mac" (the MAC of property 6945, a 64-bit
  varint of the six bytes in memory order) and "handle" (property 936).
  {"event":"ep_answer","listener":"A:P","handle":N,"status":S,"detach":B}

Byte layouts:
  openflex header: u8 version, u8 type, u16 length (big-endian, whole
  message), u32 xid (big-endian). The discover message is 120 bytes: the
  header (version 1, type 0), u32 count (little-endian) at 8, thirteen
  entries at 12 + 8i of u32 address (little-endian, the dotted form's first
  octet most significant), u16 port (little-endian), 2 pad bytes, and the
  u32 interface id (little-endian) at 116.
  IFM header: 32 bytes, u32 payload length (little-endian) at offset 4.
  Method element (the IFM payload): u16 n (little-endian) and n bytes, the
  marker AA AA AA AA, varint class id, u32 element length, a byte; the
  device's 23-byte stimulus header (21 fields: varints, a 64-bit varint, raw
  u16s and bytes; the first field the stimulus code), the marker, varint 0,
  u32 0, a byte; then entries {varint id, u32 length, varint kind} of one
  object (kind 41) or a varint count and that many objects (kind 40), and a
  zero triple. The controller's own element header is 54 bytes after the
  pseudo header. Varints: 7 bits a byte, least significant first, bit 7 on
  all but the last byte. Object: varint class id, u32 length (the whole
  object), varint 0, varint control bits, extension byte 0, property entries
  {varint global id, u32 value length, varint flags (1: text), value}, a
  zero triple, children, a zero triple. Texts: varint length and bytes.
"""
import argparse
import json
import os
import selectors
import socket
import ssl
import struct
import sys
import threading
import time

LOCK = threading.Lock()
RECORD = None
LATEST = {}  # listener -> the latest accepted socket
OPEN = {}    # listener -> its controller connection while open


def record(**ev):
    ev["t"] = round(time.time(), 6)
    with LOCK:
        RECORD.write(json.dumps(ev) + "\n")
        RECORD.flush()


def addr_port(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return data if data else None
        data += chunk
    return data


def discover_reply(args, xid):
    ctlrs = []
    if args.controllers:
        for item in args.controllers.split(","):
            host, port = addr_port(item)
            a, b, c, d = (int(x) for x in host.split("."))
            ctlrs.append(((a << 24) | (b << 16) | (c << 8) | d, port))
    count = len(ctlrs)
    version = 1
    length = 120
    fault = args.discovery_fault
    if fault == "count14":
        count = 14
    if fault == "version2":
        version = 2
    body = struct.pack("<I", count)
    for i in range(13):
        ip, port = ctlrs[i] if i < len(ctlrs) else (0, 0)
        body += struct.pack("<IHxx", ip, port)
    body += struct.pack("<I", args.if_id)
    msg = struct.pack(">BBHI", version, 0, length, xid) + body
    assert len(msg) == 120
    if fault == "short":
        msg = msg[:119]
        msg = msg[:2] + struct.pack(">H", 119) + msg[4:]
    return msg


# ---- the method codec (from the byte layouts above) ---------------------------------

# How the properties this controller reads are carried: "text" (varint
# length and bytes), "var" (one varint), "encap" (two varints).
PROP_FORMS = {
    918: "text", 919: "text", 5577: "text", 5586: "var", 7: "var",
    # endpoint (1104): addresses and texts, varints, the encapsulation
    1773: "text", 922: "text", 923: "text", 924: "text", 927: "text", 933: "text", 1776: "text",
    18688: "text", 20372: "text", 20373: "text", 926: "text", 925: "text", 928: "text", 929: "text",
    6945: "var", 920: "encap", 930: "var", 931: "var", 932: "var", 936: "var", 18683: "var", 18685: "var",
    20400: "var", 934: "text", 935: "text", 937: "text", 18684: "text",
    # endpoint counters (1102)
    909: "var", 910: "encap", 911: "var", 912: "var", 913: "var", 914: "var", 915: "var", 916: "var",
    917: "text", 15854: "var", 15855: "var", 19117: "var", 19118: "var", 19119: "var", 19120: "var",
    19121: "var", 19122: "var", 19123: "var", 19124: "var", 19125: "var",
    # switch-wide configuration
    748: "text", 281: "text", 19083: "text", 20401: "var",
    938: "var", 940: "text", 941: "text", 942: "var", 943: "encap", 947: "var", 948: "text",
    950: "text", 15335: "var", 15358: "var", 15213: "var", 18689: "text", 20368: "text",
    20339: "var", 953: "text", 954: "var", 18695: "var", 955: "text", 15334: "var",
    # endpoint profiles: opflexEppDevInfo (1106), fvEpP (1936), fvBDDef (1871)
    951: "text", 18690: "text", 952: "encap", 15695: "text", 19126: "var", 1735: "text", 4991: "text", 1738: "text",
    1697: "var", 1696: "text", 1692: "text",
    # the domain definition (fvDomDef, 1852)
    1850: "var", 1851: "text",
    # criterion profiles: opflexEpCPDevInfo (6367), fvEpCP (6202), the
    # IP (6205), MAC (6206) and L4 (6207) attributes
    18691: "var", 18692: "text", 19127: "var", 18696: "var", 18438: "text", 18439: "var",
    18440: "raw", 18617: "raw",
    # SPAN groups: names 5579, the source group's admin state 4721, a
    # source's direction 4706 and EPG alias 4720, a client endpoint's
    # interface index 16505 and MAC 1774, the ERSPAN summary's address 4707,
    # id 4710 and MTU 4713 (two bytes), TTL 4711 and DSCP 4714 (one byte),
    # header version 4709
    5579: "text", 4721: "text", 4706: "text", 4720: "text", 16505: "var", 1774: "var", 4707: "text",
    4710: "raw", 4713: "raw", 4711: "raw", 4714: "raw", 4709: "text",
}
SUBJECT, ODEV, ODEV_CAP, IDEP = 1103, 1105, 1107, 1104
EPP_DEV_INFO, FV_EPP, FV_BD_DEF, FV_DOM_DEF = 1106, 1936, 1871, 1852
EPCP_DEV_INFO, FV_EPCP, FV_CRTRN_DEF, FV_IP_ATTR, FV_MAC_ATTR, FV_PROTO_ATTR = 6367, 6202, 6203, 6205, 6206, 6207
# Enumerations carried as names (property flags 1).
NAMED = (918, 919, 948, 934, 281, 19083, 748, 1735, 1696, 1692, 4721, 4706, 4709)
STATE = {"muted": set(), "answer_hb": True, "hb_status": "valid-dvs", "ep_mode": "attached", "delay_ms": 0, "held": [],
         "ep_taken": {}, "first": None}


def put_var(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


def get_var(b, i):
    v = shift = 0
    while True:
        x = b[i]
        i += 1
        v |= (x & 0x7F) << shift
        shift += 7
        if not x & 0x80:
            return v, i


def triple(a, length, kind):
    return put_var(a) + struct.pack("<I", length) + put_var(kind)


def prop(gid, form, value):
    if form == "text":
        data = value.encode() if isinstance(value, str) else value
        body, flags = put_var(len(data)) + data, 1 if gid in NAMED else 0
    elif form == "encap":
        body, flags = put_var(value[0]) + put_var(value[1]), 0
    elif form == "raw":
        body, flags = bytes(value), 0
    else:
        body, flags = put_var(value), 0
    return put_var(gid) + struct.pack("<I", len(body)) + put_var(flags) + body


def obj(cid, props, ctrl=0, children=()):
    body = put_var(0) + put_var(ctrl) + b"\0"
    for gid, value in props:
        body += prop(gid, PROP_FORMS.get(gid, "var"), value)
    body += triple(0, 0, 0) + b"".join(children) + triple(0, 0, 0)
    head = put_var(cid)
    return head + struct.pack("<I", len(head) + 4 + len(body)) + body


def policy_element(subject, data, config=()):
    """A policy element (class 175) in the controller's form: 54 header bytes
    after the pseudo header, the subject and data entries, a zero triple and
    the config set. Without a data object its entry is a zero triple (class
    0: no object)."""
    p = bytearray(struct.pack("<H", 4) + b"\0" * 4 + b"\xaa" * 4 + put_var(175) + b"\0\0\0\0")
    p += b"\0" * (60 - len(p))
    p += triple(502, len(subject), 41) + subject
    if data is not None:
        p += triple(503, len(data), 41) + data + triple(0, 0, 0)
    else:
        p += triple(0, 0, 0) + triple(0, 0, 0)
    if config:
        p += triple(505, sum(len(c) for c in config), 40) + put_var(len(config)) + b"".join(config)
    struct.pack_into("<I", p, 12, len(p))
    return bytes(p)


def parse_obj(b, i):
    start = i
    cid, i = get_var(b, i)
    (olen,) = struct.unpack_from("<I", b, i)
    i += 4
    _, i = get_var(b, i)
    ctrl, i = get_var(b, i)
    i += 1
    props = {}
    while True:
        gid, i = get_var(b, i)
        (vlen,) = struct.unpack_from("<I", b, i)
        i += 4
        flags, i = get_var(b, i)
        if gid == 0:
            break
        v = b[i:i + vlen]
        i += vlen
        form = "text" if flags & 1 else PROP_FORMS.get(gid)
        if form == "text":
            n, k = get_var(v, 0)
            props[str(gid)] = v[k:k + n].decode(errors="replace")
        elif form == "var":
            props[str(gid)] = get_var(v, 0)[0]
        elif form == "encap":
            a, k = get_var(v, 0)
            props[str(gid)] = [a, get_var(v, k)[0]]
        else:
            props[str(gid)] = v.hex()
    return {"class": cid, "ctrl": ctrl, "props": props, "length": olen}, start + olen


def parse_method(b):
    (n,) = struct.unpack_from("<H", b, 0)
    i = 2 + n + 4
    cid, i = get_var(b, i)
    (elen,) = struct.unpack_from("<I", b, i)
    i += 5
    stimulus, i = get_var(b, i)
    # The rest of the 21-field stimulus header.
    for form in "vvvVvvvhvvbbhvvVvvvv":
        if form in "vV":
            _, i = get_var(b, i)
        elif form == "h":
            i += 2
        else:
            i += 1
    i += 4
    _, i = get_var(b, i)
    i += 5
    m = {"class": cid, "length": elen, "stimulus": stimulus, "objects": {}, "config": []}
    while i < len(b):
        eid, i = get_var(b, i)
        (length,) = struct.unpack_from("<I", b, i)
        i += 4
        kind, i = get_var(b, i)
        if eid == 0:
            break
        if kind == 40:
            count, i = get_var(b, i)
            for _ in range(count):
                o, i = parse_obj(b, i)
                m["config"].append(o)
        else:
            o, i = parse_obj(b, i)
            m["objects"][eid] = o
    return m


def answer(conn, name, payload, args):
    """Records a method and answers identity, function and heartbeat."""
    try:
        m = parse_method(payload)
    except (IndexError, struct.error) as e:
        record(event="method_error", listener=name, error=str(e))
        return
    subj = m["objects"].get(498, {"props": {}})
    data = m["objects"].get(499)
    scope = subj["props"].get("918", "")
    extra = {}
    if data and data["class"] == IDEP:
        extra["mac"] = mac_text(data["props"].get("6945", 0))
        extra["handle"] = data["props"].get("936", 0)
    record(event="method", listener=name, **{"class": m["class"]}, stimulus=m["stimulus"], length=m["length"],
           scope=scope, op=subj["props"].get("919", ""), data_class=data["class"] if data else 0,
           data=data["props"] if data else {}, config=len(m["config"]), ctrl=data["ctrl"] if data else 0,
           config_objects=[{"class": c["class"], "props": c["props"]} for c in m["config"]], **extra)
    if not args.answer or STATE.get("mute") or name in STATE["muted"]:
        return
    if scope == "ep" and data and data["class"] == IDEP and subj["props"].get("919") in ("in-scope", "out-scope"):
        # A VTEP (instance type "hv") waits for both channels, a port for one.
        if data["props"].get("937") == "hv":
            answer_ep(conn, name, data)
        elif port_copy_taken(name, data):
            answer_ep(conn, name, data, port=True)
        return
    if scope == "identity":
        reply = policy_element(obj(SUBJECT, [(918, "identity"), (919, "in-scope"), (7, 1234)]),
                               obj(ODEV, [(938, 0x0a000001), (15335, args.peer_if_id)]))
    elif scope == "function":
        reply = policy_element(obj(SUBJECT, [(918, "function"), (919, "in-scope")]),
                               obj(ODEV_CAP, [(953, "ctl-1.0"), (18695, args.features)]))
    elif scope == "hb":
        if not STATE["answer_hb"]:
            return
        props = [(948, STATE["hb_status"])]
        if args.hb_period:
            props += [(15358, args.hb_period), (15213, args.hb_max)]
        reply = policy_element(obj(SUBJECT, [(918, "hb"), (919, "in-scope")]), obj(ODEV, props))
    else:
        return
    send_ifm(conn, reply)


def mac_text(v):
    return ":".join("%02x" % ((v >> (8 * i)) & 0xFF) for i in range(6))


def mac_value(text):
    return sum(int(x, 16) << (8 * i) for i, x in enumerate(text.split(":")))


def ep_object(handle, mac, status, alias=None, detach=False, eppdn=None, table=None):
    """An endpoint object as the controller answers a transition: the
    handle (936), the MAC (6945), the status name (934), the alias (927),
    EPP DN (924) and table id (18683) when given; control bit 3 for a
    detach."""
    props = [(936, handle), (6945, mac_value(mac) if isinstance(mac, str) else mac)]
    if status:
        props.append((934, status))
    if alias is not None:
        props.append((927, alias))
    if eppdn is not None:
        props.append((924, eppdn))
    if table is not None:
        props.append((18683, int(table)))
    return obj(IDEP, props, ctrl=8 if detach else 0)


# Endpoint-profile updates kept until a listener's next endpoint answer is
# out: listener -> the "epp" command.
EPP_BEFORE = {}
EPP_LOCK = threading.Lock()


def send_epp(conn, cmd):
    send_ifm(conn, epp_element(cmd))
    record(event="epp", listener=cmd["listener"], alias=cmd.get("alias"), eppdn=cmd.get("eppdn"),
           handle=int(cmd.get("handle", 0)))


def send_kept_epp(conn, name):
    """Sends the update kept for this listener, if any."""
    with EPP_LOCK:
        cmd = EPP_BEFORE.pop(name, None)
        if cmd is not None:
            send_epp(conn, cmd)


def send_ep_answer(conn, name, handle, mac, status, alias, detach, eppdn=None, table=None):
    subj = obj(SUBJECT, [(918, "ep"), (919, "out-scope" if detach else "in-scope")])
    send_ifm(conn, policy_element(subj, ep_object(handle, mac, status, alias, detach, eppdn, table)))
    record(event="ep_answer", listener=name, handle=handle, status=status, detach=detach)
    send_kept_epp(conn, name)


def port_copy_taken(name, data):
    """Whether a port's transition is answered for this copy: the first copy
    to come (the agent sends it on each channel Active at the time, so on
    the second alone while the first still connects), and a copy of it on
    another listener is left unanswered."""
    key = (data["props"].get("936", 0), bool(data["ctrl"] & 8))
    with LOCK:
        return STATE["ep_taken"].setdefault(key, name) == name


def port_answer_to(conn, name):
    """Where a port's answer goes: the first listener's connection while it
    is open, so that it keeps its order with what is pushed there; else the
    connection its copy came on."""
    with LOCK:
        first = OPEN.get(STATE["first"])
    return (first, STATE["first"]) if first is not None else (conn, name)


def answer_ep(conn, name, data, port=False):
    """Answers one endpoint transition the way the current mode says."""
    mode = STATE["ep_mode"]
    detach = bool(data["ctrl"] & 8)
    handle = data["props"].get("936", 0)
    mac = data["props"].get("6945", 0)
    alias = data["props"].get("927", "")
    if mode == "drop":
        return
    if mode == "hold":
        with LOCK:
            STATE["held"].append((conn, name, handle, mac, alias, detach, port))
        return
    if mode == "wrong-handle":
        handle += 1 << 32
    status = "detached" if detach or mode == "detached" else "attached"
    times = 2 if mode == "repeat" else 1
    delay = STATE["delay_ms"] / 1000.0

    def go():
        if delay:
            time.sleep(delay)
        c, n = port_answer_to(conn, name) if port else (conn, name)
        for _ in range(times):
            send_ep_answer(c, n, handle, mac, status, alias, detach)

    if delay:
        threading.Thread(target=go, daemon=True).start()
    else:
        go()


def epp_element(cmd):
    """An endpoint-profile update (scope "epg"): the device information
    (1106: alias 951, EPP DN 18690, encapsulation 952 as [type, id], group
    15695 as dotted text, handle 19126, timestamp 7) as the data object; the
    config set holds fvEpP (1936: switching mode 1735 as a name, control bit
    3 for a deletion; when given its name 4991 "epg_name", DN 1738 "epg_dn",
    tag 1808 "tag", L2 flood-domain segment 1810 "l2fd_seg", priority 1734
    "prio"), "other" objects of another class, then fvBDDef (1871:
    segment 1697, unknown unicast 1696 "flood"/"proxy", ARP flood 1692
    "yes"/"no") unless "bd" is false; "alone": fvEpP only."""
    props = []
    if cmd.get("alias") is not None:
        props.append((951, cmd["alias"]))
    if cmd.get("eppdn") is not None:
        props.append((18690, cmd["eppdn"]))
    encap = cmd.get("encap", [1, 100])
    props += [(952, encap), (15695, cmd.get("group", "0.0.0.0")), (19126, int(cmd.get("handle", 0))),
              (7, int(cmd.get("timestamp", 1)))]
    group = [(1735, cmd.get("sw_mode", "native"))]
    for key, gid in (("epg_name", 4991), ("epg_dn", 1738), ("tag", 1808), ("l2fd_seg", 1810), ("prio", 1734)):
        if cmd.get(key) is not None:
            group.append((gid, cmd[key]))
    config = [obj(FV_EPP, group, ctrl=8 if cmd.get("delete") else 0)]
    if not cmd.get("alone"):
        config += [obj(ODEV, [(938, 1)]) for _ in range(int(cmd.get("other", 0)))]
        if cmd.get("bd", True):
            config.append(obj(FV_BD_DEF, [(1697, int(cmd.get("seg", 9000))), (1696, cmd.get("unk_ucast", "flood")),
                                          (1692, cmd.get("arp_flood", "yes"))]))
    subj = obj(SUBJECT, [(918, "epg"), (919, "in-scope")])
    return policy_element(subj, obj(EPP_DEV_INFO, props), config)


def epcp_element(cmd):
    """An endpoint-criterion-profile update (scope "epcp"): the device
    information (6367: scope id 18691, EPP DN 18692 unless null, handle
    19127) as the data object; the config set holds first fvEpCP (6202:
    timestamp 18696, control bit 3 for a deletion; "first" another class),
    then "other" objects of another class, fvBDDef and fvCrtrnDef when
    asked, and the attributes: per "ip" an fvIpAttrDef (6205: 18438 the
    address text "A.B.C.D/L"), per "mac" an fvMacAttrDef (6206: 18439 the
    six bytes in memory order as a varint), per "l4" an fvProtoAttrDef
    (6207: protocol 18440, one byte; port 18617, two bytes little-endian)."""
    props = [(18691, int(cmd.get("table", 0)))]
    if cmd.get("eppdn") is not None:
        props.append((18692, cmd["eppdn"]))
    props.append((19127, int(cmd.get("handle", 0))))
    first = int(cmd.get("first", FV_EPCP))
    config = [obj(first, [(18696, int(cmd.get("timestamp", 1)))] if first == FV_EPCP else [],
                  ctrl=8 if cmd.get("delete") else 0)]
    config += [obj(ODEV, [(938, 1)]) for _ in range(int(cmd.get("other", 0)))]
    if cmd.get("bd"):
        config.append(obj(FV_BD_DEF, [(1697, 9000)]))
    if cmd.get("crtrn"):
        config.append(obj(FV_CRTRN_DEF, []))
    config += [obj(FV_IP_ATTR, [(18438, a)]) for a in cmd.get("ip", [])]
    config += [obj(FV_MAC_ATTR, [(18439, mac_value(m))]) for m in cmd.get("mac", [])]
    config += [obj(FV_PROTO_ATTR, [(18440, [int(p) & 0xFF]), (18617, list(struct.pack("<H", int(port))))])
               for p, port in cmd.get("l4", [])]
    subj = obj(SUBJECT, [(918, "epcp"), (919, "in-scope")])
    return policy_element(subj, obj(EPCP_DEV_INFO, props), config)


SPAN_SRC_GRP, SPAN_DEST_GRP, SPAN_LBL, SPAN_SRC, SPAN_DEST, SPAN_SUMMARY, SPAN_CEP = (4184, 4187, 4157, 4179,
                                                                                  4192, 4193, 4197)


def span_cep(ifx, mac):
    return obj(SPAN_CEP, [(16505, int(ifx)), (1774, mac_value(mac))])


def span_group(g):
    """A SPAN group object with its children: a source group (4184: name,
    admin state; per source a spanVSrcDef 4179 with direction, EPG alias
    and spanCEpDef 4197 children; a spanSpanLblDef 4157 naming the
    destination group unless "label" is null) or a destination group (4187:
    name, control bit 3 for a deletion; one spanVDestDef 4192 holding
    spanCEpDef children and a spanVEpgSummaryDef 4193 for "erspan")."""
    if g["kind"] == "src":
        kids = []
        for src in g.get("srcs", []):
            props = [(5579, src.get("name", "src")), (4706, src.get("dir", "both"))]
            if src.get("alias") is not None:
                props.append((4720, src["alias"]))
            kids.append(obj(SPAN_SRC, props, children=[span_cep(i, m) for i, m in src.get("ceps", [])]))
        if g.get("label") is not None:
            kids.append(obj(SPAN_LBL, [(5579, g["label"])] if g["label"] else []))
        props = [(5579, g["name"])] if g.get("name") is not None else []
        props.append((4721, g.get("admin", "start")))
        return obj(SPAN_SRC_GRP, props, children=kids)
    dest = [span_cep(i, m) for i, m in g.get("ceps", [])]
    e = g.get("erspan")
    if e:
        dest.append(obj(SPAN_SUMMARY, [(4707, e.get("ip", "0.0.0.0")), (4710, list(struct.pack("<H", int(e.get("id", 1))))),
                                       (4713, list(struct.pack("<H", int(e.get("mtu", 1500))))),
                                       (4711, [int(e.get("ttl", 64))]), (4714, [int(e.get("dscp", 0))]),
                                       (4709, e.get("ver", "ver2"))]))
    props = [(5579, g["name"])] if g.get("name") is not None else []
    kids = [obj(int(g["foreign"]), [(5579, "foreign")])] if g.get("foreign") else []
    kids.append(obj(SPAN_DEST, [(5579, "dest")], children=dest))
    return obj(SPAN_DEST_GRP, props, ctrl=8 if g.get("delete") else 0, children=kids)


def release(count, mac=None, eppdn=None, table=None):
    with LOCK:
        held = STATE["held"]
        match = [h for h in held if mac is None or mac_text(h[3]) == mac]
        take = match[:count] if count else match
        STATE["held"] = [h for h in held if h not in take]
    for conn, name, handle, mac, alias, detach, port in take:
        if port:
            conn, name = port_answer_to(conn, name)
        send_ep_answer(conn, name, handle, mac, "detached" if detach else "attached",
                       None if eppdn is not None else alias, detach, eppdn, table)
    return len(take)


def send_ifm(conn, payload):
    hdr = bytes([2, 1, 0, 0]) + struct.pack("<I", len(payload)) + b"\0" * 24
    with LOCK:
        conn.sendall(hdr + payload)


def serve_discovery(args, conn, name):
    try:
        hdr = recv_exact(conn, 8)
        if not hdr or len(hdr) < 8:
            return
        version, mtype, length, xid = struct.unpack(">BBHI", hdr)
        rest = recv_exact(conn, length - 8) if length > 8 else b""
        record(event="frame", listener=name, kind="openflex", hex=(hdr + (rest or b"")).hex())
        if args.discovery_fault == "close":
            return
        conn.sendall(discover_reply(args, xid))
        while True:
            data = conn.recv(4096)
            if not data:
                break
            record(event="frame", listener=name, kind="openflex", hex=data.hex())
    except OSError:
        pass
    finally:
        record(event="closed", listener=name)
        try:
            conn.close()
        except OSError:
            pass


def serve_ifm(args, conn, name):
    try:
        while True:
            hdr = recv_exact(conn, 32)
            if not hdr or len(hdr) < 32:
                break
            (length,) = struct.unpack_from("<I", hdr, 4)
            payload = recv_exact(conn, length) if length else b""
            if length and (payload is None or len(payload) < length):
                break
            record(event="frame", listener=name, kind="ifm", hex=(hdr + payload).hex())
            if hdr[1] == 1 and length:
                answer(conn, name, payload, args)
    except (OSError, ssl.SSLError) as e:
        record(event="error", listener=name, error=str(e))
    finally:
        record(event="closed", listener=name)
        with LOCK:
            if OPEN.get(name) is conn:
                del OPEN[name]
        try:
            conn.close()
        except OSError:
            pass


def accept_loop(args, lsock, name, kind, ctx, greet):
    while True:
        try:
            conn, peer = lsock.accept()
        except OSError:
            return
        record(event="accept", listener=name, peer="%s:%d" % peer)
        # Answers go out at once: with Nagle an answer written while the
        # last one is unacknowledged waits for the agent's delayed ACK.
        try:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        if greet:
            try:
                conn.settimeout(10)
                conn.recv(1, socket.MSG_PEEK)
                conn.settimeout(None)
                step = args.greet_pieces or len(greet)
                for at in range(0, len(greet), step):
                    conn.sendall(greet[at:at + step])
                    if step < len(greet):
                        time.sleep(0.05)
            except OSError:
                pass
        if kind == "discovery":
            target = serve_discovery
            targs = (args, conn, name)
        else:
            if kind == "tls":
                try:
                    conn.settimeout(10)
                    conn = ctx.wrap_socket(conn, server_side=True)
                    conn.settimeout(None)
                    cert = conn.getpeercert()
                    subject = ",".join("%s=%s" % kv for rdn in cert.get("subject", ()) for kv in rdn)
                    record(event="tls", listener=name, version=conn.version(), peer_subject=subject)
                except (OSError, ssl.SSLError) as e:
                    record(event="tls_error", listener=name, error=str(e))
                    conn.close()
                    continue
            target = serve_ifm
            targs = (args, conn, name)
            with LOCK:
                OPEN[name] = conn
        LATEST[name] = conn
        threading.Thread(target=target, args=targs, daemon=True).start()


def listen(text):
    host, port = addr_port(text)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(16)
    return s


def control_loop(path):
    if os.path.exists(path):
        os.unlink(path)
    srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    srv.bind(path)
    srv.listen(4)
    while True:
        c, _ = srv.accept()
        f = c.makefile("rwb")
        for line in f:
            try:
                cmd = json.loads(line)
                conn = LATEST.get(cmd.get("listener"))
                if cmd.get("cmd") == "hb":
                    STATE["answer_hb"] = bool(cmd.get("answer", True))
                    STATE["hb_status"] = cmd.get("status", STATE["hb_status"])
                    answer = {"ok": True}
                elif cmd.get("cmd") == "mute":
                    if cmd.get("listener"):
                        (STATE["muted"].add if cmd.get("on", True) else STATE["muted"].discard)(cmd["listener"])
                    else:
                        STATE["mute"] = bool(cmd.get("on", True))
                    answer = {"ok": True}
                elif cmd.get("cmd") == "ep-mode":
                    STATE["ep_mode"] = cmd.get("mode", "attached")
                    STATE["delay_ms"] = int(cmd.get("delay_ms", 0))
                    answer = {"ok": True}
                elif cmd.get("cmd") == "release":
                    answer = {"ok": True, "released": release(int(cmd.get("count", 0)), cmd.get("mac"),
                                                              cmd.get("eppdn"), cmd.get("table"))}
                elif cmd.get("cmd") == "epp" and cmd.get("after_answer"):
                    with EPP_LOCK:
                        EPP_BEFORE[cmd["listener"]] = cmd
                    answer = {"ok": True}
                elif conn is None:
                    answer = {"ok": False, "error": "no connection"}
                elif cmd["cmd"] == "send":
                    data = bytes.fromhex(cmd["hex"])
                    pieces = int(cmd.get("pieces", 0)) or len(data)
                    for i in range(0, len(data), pieces):
                        conn.sendall(data[i:i + pieces])
                        if pieces < len(data):
                            time.sleep(0.02)
                    answer = {"ok": True}
                elif cmd["cmd"] == "policy":
                    subj = obj(SUBJECT, [(918, cmd.get("scope", "epg")), (919, "in-scope")])
                    send_ifm(conn, policy_element(subj, bytes.fromhex(cmd["hex"])))
                    answer = {"ok": True}
                elif cmd["cmd"] == "ep":
                    send_ep_answer(conn, cmd["listener"], int(cmd["handle"]), cmd["mac"], cmd.get("status"),
                                   cmd.get("alias"), bool(cmd.get("detach")))
                    answer = {"ok": True}
                elif cmd["cmd"] == "stale":
                    objs = [ep_object(int(h), m, None) for h, m in cmd.get("eps", [])]
                    objs += [obj(ODEV, [(938, 1)]) for _ in range(int(cmd.get("other", 0)))]
                    subj = obj(SUBJECT, [(918, "stale-ep"), (919, "in-scope")])
                    send_ifm(conn, policy_element(subj, None, objs))
                    answer = {"ok": True}
                elif cmd["cmd"] == "hb-nodev":
                    subj = obj(SUBJECT, [(918, "hb"), (919, "in-scope")])
                    send_ifm(conn, policy_element(subj, obj(ODEV_CAP, [(953, "ctl-1.0")])))
                    answer = {"ok": True}
                elif cmd["cmd"] == "epp":
                    send_epp(conn, cmd)
                    answer = {"ok": True}
                elif cmd["cmd"] == "epcp":
                    send_ifm(conn, epcp_element(cmd))
                    record(event="epcp", listener=cmd["listener"], eppdn=cmd.get("eppdn"),
                           handle=int(cmd.get("handle", 0)))
                    answer = {"ok": True}
                elif cmd["cmd"] == "domdef":
                    subj = obj(SUBJECT, [(918, "domain"), (919, "in-scope")])
                    dom = obj(FV_DOM_DEF, [(1850, int(cmd.get("mode", 2))), (1851, cmd.get("group", "0.0.0.0"))])
                    send_ifm(conn, policy_element(subj, dom))
                    answer = {"ok": True}
                elif cmd["cmd"] == "dvs":
                    objs = []
                    for o in cmd.get("objects", []):
                        gid = {569: 748, 712: 20401, 153: 281, 6380: 19083}.get(int(o["class"]))
                        objs.append(obj(int(o["class"]), [(gid, o["value"])] if gid else []))
                    subj = obj(SUBJECT, [(918, "all-epg"), (919, "in-scope")])
                    send_ifm(conn, policy_element(subj, None, objs))
                    answer = {"ok": True}
                elif cmd["cmd"] == "span":
                    subj = obj(SUBJECT, [(918, "all-epg"), (919, "in-scope")])
                    send_ifm(conn, policy_element(subj, None, [span_group(g) for g in cmd.get("groups", [])]))
                    answer = {"ok": True}
                elif cmd["cmd"] == "close":
                    # The connection's own thread closes it when its read
                    # ends: a close here would free the descriptor while that
                    # thread may still write to it, and the next accepted
                    # control connection could take the number.
                    conn.shutdown(socket.SHUT_RDWR)
                    answer = {"ok": True}
                else:
                    answer = {"ok": False, "error": "unknown command"}
            except (ValueError, KeyError, OSError) as e:
                answer = {"ok": False, "error": str(e)}
            f.write((json.dumps(answer) + "\n").encode())
            f.flush()
        c.close()


def main():
    global RECORD
    if "--jsonrpc" in sys.argv[1:]:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import jsonrpc_face
        return jsonrpc_face.main()
    p = argparse.ArgumentParser()
    p.add_argument("--record", required=True)
    p.add_argument("--ready", required=True)
    p.add_argument("--discovery")
    p.add_argument("--controllers", default="")
    p.add_argument("--if-id", type=lambda s: int(s, 0), default=0)
    p.add_argument("--discovery-fault", choices=["short", "version2", "count14", "close"])
    p.add_argument("--tcp", action="append", default=[])
    p.add_argument("--tls", action="append", default=[])
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--ca")
    p.add_argument("--greet", action="append", default=[])
    p.add_argument("--greet-pieces", type=int, default=0)
    p.add_argument("--control")
    p.add_argument("--answer", action="store_true")
    p.add_argument("--peer-if-id", type=lambda s: int(s, 0), default=0x77)
    p.add_argument("--features", type=lambda s: int(s, 0), default=7)
    p.add_argument("--hb-period", type=int, default=0)
    p.add_argument("--hb-max", type=int, default=0)
    p.add_argument("--hb-status", default="valid-dvs")
    args = p.parse_args()
    STATE["hb_status"] = args.hb_status
    STATE["first"] = (args.tls + args.tcp)[0] if (args.tls or args.tcp) else None
    RECORD = open(args.record, "a")
    greets = {}
    for g in args.greet:
        where, data = g.split("=", 1)
        greets[where] = bytes.fromhex(data)
    ctx = None
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        ctx.load_verify_locations(args.ca)
        ctx.verify_mode = ssl.CERT_REQUIRED
    threads = []
    for kind, items in (("discovery", [args.discovery] if args.discovery else []), ("tcp", args.tcp),
                        ("tls", args.tls)):
        for item in items:
            s = listen(item)
            record(event="listening", listener=item)
            t = threading.Thread(target=accept_loop, args=(args, s, item, kind, ctx, greets.get(item)), daemon=True)
            t.start()
            threads.append(t)
    if args.control:
        threading.Thread(target=control_loop, args=(args.control,), daemon=True).start()
        while not os.path.exists(args.control):
            time.sleep(0.01)
    with open(args.ready, "w") as f:
        f.write("ready\n")
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
