#!/usr/bin/env python3
"""policyctl's JSON-RPC face: an OpFlex peer for the framework's tests,
written from the wire layouts alone (python's json and ssl do the work).

  policyctl.py --jsonrpc --record FILE --ready FILE [options]

  --tcp ADDR:PORT         a listener over TCP (port 0: any; repeatable)
  --tls ADDR:PORT         a listener over TLS (repeatable)
  --cert F --key F        the listener's certificate and key (TLS)
  --ca F                  when given, the client must show a certificate it signed
  --name N                the name in the send_identity answer ("policyctl")
  --roles LIST            the roles it answers with
                          ("policy_repository,endpoint_registry,observer")
  --peers LIST            the peer list it answers with: "host:port,..."
                          (default: the listener itself)
  --no-echo               echo requests are recorded, not answered
  --objects FILE          the scripted managed objects: a JSON object from a
                          URI to the array of objects (in the managed-object
                          form) a resolve of that URI answers with
  --universe FILE         a policy universe (below) whose objects join the
                          scripted ones
  --control PATH          a Unix socket taking one JSON command a line:
      {"cmd":"send","text":"...","pieces":N,"gap_ms":M}  bytes (the text as
          UTF-8, "hex" instead of "text" for raw bytes) to the latest
          connection, cut into N writes M ms apart
      {"cmd":"echo","id":ID}         an echo request with that id
      {"cmd":"flood","bytes":N}      N bytes of "x", never a NUL
      {"cmd":"close"}                closes the latest connection
      {"cmd":"answer_echo","on":BOOL}
      {"cmd":"silent","on":BOOL}     while on, requests are recorded and their
          answers held (the connections stay open, new ones are taken); once
          off, the held answers go out, in order on each connection
      {"cmd":"push","method":M,"params":P}  a request M (policy_update,
          endpoint_update, state_report, ...) with id [M, number]
      {"cmd":"objects","set":{URI:[MO...]}}  replaces the scripted objects
      {"cmd":"peers","list":["self","host:port",...]}  the peer list of the
          next send_identity answers ("self": the listener answering)
      {"cmd":"universe","set":[OBJ...],"push":["Class/name",...]}  replaces
          the policy universe's objects and sends one policy_update whose
          "replace" holds each pushed object with its children (a policy
          element answers none: the record's "pushed" event says it left)
  The control socket answers each command with one line {"ok":true}; one
  worker carries the commands out in order. A command that only sets what
  later answers hold (answer_echo, peers, objects, a universe without push)
  is answered once it holds; the others once queued (they wait up to 5 s for
  a connection), so the test's loop runs meanwhile.

Wire: every message is one JSON text followed by one NUL byte (0x00); no
length, no other delimiter. A request is {"id":ID,"method":NAME,"params":P};
its answer {"id":ID,"result":R} or {"id":ID,"error":{"code","message"}} with
the request's id unchanged. Requests of this face use the id
[method, number].

Answers: send_identity {"name","my_role":[...],"peers":[{"role":[],
"connectivity_info":"host:port"}]}; policy_resolve, params [{"subject",
"policy_uri","prr"}...], {"policy":[MO...]} (the scripted objects of each
policy_uri, in order; none for a URI not scripted); endpoint_resolve the same
with "endpoint_uri" and {"endpoint":[...]}; endpoint_declare,
endpoint_undeclare, policy_unresolve, endpoint_unresolve and state_report
{} (recorded); echo its params; anything else the error EUNSUPPORTED.
A notification (a request whose id is null, e.g. "pol_update") is recorded and
never answered.
A managed object: {"subject","uri","properties":[{"name","data"}],
"children":[URI...],"parent_subject","parent_uri","parent_relation"}.

Policy universe: a JSON array of objects directly under /PolicyUniverse/,
  {"class":C,"name":N,"props":{P:V},"children":{CHILD_CLASS:{P:V}}}
at /PolicyUniverse/C/N/ (with "name" N as its first property), each child
at the parent's URI plus its class name. A value ["Class","name"] is a
reference {"subject":Class,"reference_uri":"/PolicyUniverse/Class/name/"};
any other value goes as it is. The controller's objects of a VMM domain D:
PlatformConfig D (encapType, mode, multicastGroupIP) with the children
StpConfig (bpduGuard, bpduFilter), L2Config (state), DfwConfig (state),
LacpConfig (mode, minLinks, maxLinks, controlBits); GbpeEpgMapping with
GbpeEpgMappingToDefaultGroupRSrc (target); GbpEpGroup with GbpeInstContext
(encapId, multicastGroupIP) and GbpEpGroupToNetworkRSrc (target);
GbpFloodDomain (arpMode, unknownFloodMode) with GbpFloodDomainToNetworkRSrc;
GbpBridgeDomain with GbpeInstContext (encapId) and
GbpBridgeDomainToNetworkRSrc; GbpRoutingDomain.

Record file, one JSON line per event:
  {"event":"listening","listener":"A:P","port":P}
  {"event":"accept","listener":"A:P","peer":"A:P"}
  {"event":"tls","listener":"A:P","version":"TLSv1.3","cipher":"..."}
  {"event":"tls_error","listener":"A:P","error":"..."}
  {"event":"frame","listener":"A:P","hex":"...","json":VALUE|null,"valid":BOOL}
  {"event":"closed","listener":"A:P"}
  {"event":"pushed","listener":"A:P","id":N,"objects":M}  (a universe push)
"""
import argparse
import json
import os
import queue
import socket
import ssl
import sys
import threading
import time

LOCK = threading.Lock()
RECORD = None
LATEST = {"conn": None}
CONNS = []  # the open connections
SPEAK = threading.Event()  # cleared while the face is silent
SPEAK.set()
ARGS = {"args": None}
STATE = {"answer_echo": True, "counter": 0, "objects": {}, "universe": {}, "peers": None}
ACKED = ("endpoint_declare", "endpoint_undeclare", "policy_unresolve", "endpoint_unresolve", "state_report")


def record(**ev):
    with LOCK:
        RECORD.write(json.dumps(ev) + "\n")
        RECORD.flush()


def send_frame(conn, obj):
    data = json.dumps(obj, separators=(",", ":")).encode() + b"\0"
    with conn["wlock"]:
        conn["sock"].sendall(data)


def universe_uri(cls, name):
    return "/PolicyUniverse/%s/%s/" % (cls, name)


def universe_value(v):
    if isinstance(v, list) and len(v) == 2 and all(isinstance(x, str) for x in v):
        return {"subject": v[0], "reference_uri": universe_uri(v[0], v[1])}
    return v


def universe_objects(objs):
    """URI -> the managed objects a resolve of it answers: the object, then
    its children."""
    out = {}
    for o in objs:
        cls, name = o["class"], o["name"]
        uri = universe_uri(cls, name)
        props = [{"name": "name", "data": name}]
        props += [{"name": k, "data": universe_value(v)} for k, v in o.get("props", {}).items()]
        children = o.get("children", {})
        mos = [{"subject": cls, "uri": uri, "properties": props,
                "children": [uri + c + "/" for c in children],
                "parent_subject": "PolicyUniverse", "parent_uri": "/PolicyUniverse/", "parent_relation": cls}]
        for c, cprops in children.items():
            mos.append({"subject": c, "uri": uri + c + "/",
                        "properties": [{"name": k, "data": universe_value(v)} for k, v in cprops.items()],
                        "children": [], "parent_subject": cls, "parent_uri": uri, "parent_relation": c})
        out[uri] = mos
    return out


def resolve_objects(uri):
    return STATE["objects"].get(uri) or STATE["universe"].get(uri, [])


def identity_answer(args, conn, req):
    me = "%s:%d" % (conn["laddr"], conn["lport"])
    peers = STATE["peers"] if STATE["peers"] is not None else args.peers if args.peers is not None else [me]
    peers = [me if p == "self" else p for p in peers]
    return {
        "name": args.name,
        "my_role": [r for r in args.roles.split(",") if r],
        "peers": [{"role": [], "connectivity_info": p} for p in peers],
    }


def handle(args, conn, frame):
    try:
        msg = json.loads(frame.decode("utf-8"))
        valid = True
    except (ValueError, UnicodeDecodeError):
        msg, valid = None, False
    record(event="frame", listener=conn["listener"], hex=frame.hex(), json=msg, valid=valid)
    if not isinstance(msg, dict) or "method" not in msg or "id" not in msg:
        return
    if msg["id"] is None:
        # A notification: recorded, never answered.
        return
    with conn["hlock"]:
        # Silent, or answers still held: this one waits behind them.
        if not SPEAK.is_set() or conn["held"]:
            conn["held"].append(msg)
            return
    answer(args, conn, msg)


def speak_again(args):
    """The held answers of each open connection, in order."""
    SPEAK.set()
    with LOCK:
        conns = list(CONNS)
    for conn in conns:
        with conn["hlock"]:
            for msg in conn["held"]:
                try:
                    answer(args, conn, msg)
                except OSError:
                    break
            conn["held"] = []


def answer(args, conn, msg):
    method = msg["method"]
    if method == "echo":
        if STATE["answer_echo"]:
            send_frame(conn, {"id": msg["id"], "result": msg.get("params")})
    elif method == "send_identity":
        send_frame(conn, {"id": msg["id"], "result": identity_answer(args, conn, msg)})
    elif method in ("policy_resolve", "endpoint_resolve"):
        key, out = ("policy_uri", "policy") if method == "policy_resolve" else ("endpoint_uri", "endpoint")
        objs = []
        for p in msg.get("params") or []:
            if isinstance(p, dict):
                objs.extend(resolve_objects(p.get(key)))
        send_frame(conn, {"id": msg["id"], "result": {out: objs}})
    elif method in ACKED:
        send_frame(conn, {"id": msg["id"], "result": {}})
    else:
        send_frame(conn, {"id": msg["id"], "error": {"code": "EUNSUPPORTED", "message": "Unsupported request"}})


def serve(args, sock, listener, laddr, lport, tls_ctx):
    if tls_ctx is not None:
        try:
            sock = tls_ctx.wrap_socket(sock, server_side=True)
            record(event="tls", listener=listener, version=sock.version(), cipher=sock.cipher()[0])
        except (ssl.SSLError, OSError) as e:
            record(event="tls_error", listener=listener, error=str(e))
            sock.close()
            return
    conn = {"sock": sock, "listener": listener, "laddr": laddr, "lport": lport, "wlock": threading.Lock(),
            "hlock": threading.Lock(), "held": []}
    LATEST["conn"] = conn
    with LOCK:
        CONNS.append(conn)
    buf = b""
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                break
            buf += data
            while b"\0" in buf:
                frame, buf = buf.split(b"\0", 1)
                handle(args, conn, frame)
    except (OSError, ssl.SSLError):
        pass
    with LOCK:
        CONNS.remove(conn)
    record(event="closed", listener=listener)
    try:
        sock.close()
    except OSError:
        pass


def listen(args, spec, tls_ctx):
    addr, port = spec.rsplit(":", 1)
    fam = socket.AF_INET6 if ":" in addr else socket.AF_INET
    ls = socket.socket(fam, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind((addr, int(port)))
    ls.listen(16)
    lport = ls.getsockname()[1]
    listener = "%s:%d" % (addr, lport)
    record(event="listening", listener=listener, port=lport)

    def accept_loop():
        while True:
            s, peer = ls.accept()
            record(event="accept", listener=listener, peer="%s:%d" % (peer[0], peer[1]))
            threading.Thread(target=serve, args=(args, s, listener, addr, lport, tls_ctx), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return lport


def command(cmd):
    c = cmd.get("cmd")
    if c == "answer_echo":
        STATE["answer_echo"] = bool(cmd.get("on", True))
        return
    if c == "silent":
        if cmd.get("on", True):
            SPEAK.clear()
        else:
            speak_again(ARGS["args"])
        return
    if c == "peers":
        STATE["peers"] = list(cmd.get("list", []))
        return
    if c == "objects":
        STATE["objects"] = cmd.get("set", {})
        return
    if c == "universe":
        STATE["universe"] = universe_objects(cmd.get("set", []))
        if not cmd.get("push"):
            return
    for _ in range(500):
        if LATEST["conn"] is not None:
            break
        time.sleep(0.01)
    conn = LATEST["conn"]
    if conn is None:
        record(event="command_error", error="no connection")
        return
    if c == "send":
        data = bytes.fromhex(cmd["hex"]) if "hex" in cmd else cmd["text"].encode()
        n = max(1, int(cmd.get("pieces", 1)))
        gap = float(cmd.get("gap_ms", 20)) / 1000.0
        step = max(1, (len(data) + n - 1) // n)
        for i in range(0, len(data), step):
            with conn["wlock"]:
                conn["sock"].sendall(data[i:i + step])
            if i + step < len(data):
                time.sleep(gap)
    elif c == "push":
        STATE["counter"] += 1
        send_frame(conn, {"id": [cmd["method"], STATE["counter"]], "method": cmd["method"],
                          "params": cmd.get("params", [])})
    elif c == "universe":
        replace = []
        for key in cmd["push"]:
            replace.extend(STATE["universe"].get("/PolicyUniverse/" + key.strip("/") + "/", []))
        STATE["counter"] += 1
        send_frame(conn, {"id": ["policy_update", STATE["counter"]], "method": "policy_update",
                          "params": [{"replace": replace}]})
        record(event="pushed", listener=conn["listener"], id=STATE["counter"], objects=len(replace))
    elif c == "echo":
        send_frame(conn, {"id": cmd["id"], "method": "echo", "params": [int(time.time() * 1000)]})
    elif c == "flood":
        left = int(cmd["bytes"])
        chunk = b"x" * 65536
        while left > 0:
            n = min(left, len(chunk))
            with conn["wlock"]:
                conn["sock"].sendall(chunk[:n])
            left -= n
    elif c == "close":
        # serve() closes the socket once its read ends (no descriptor freed
        # under a thread still writing to it).
        conn["sock"].shutdown(socket.SHUT_RDWR)
    else:
        record(event="command_error", error="unknown command " + str(c))


def sets_state_only(cmd):
    c = cmd.get("cmd") if isinstance(cmd, dict) else None
    return c in ("answer_echo", "silent", "peers", "objects") or (c == "universe" and not cmd.get("push"))


def worker(q):
    while True:
        cmd, done = q.get()
        try:
            command(cmd)
        except (OSError, ValueError, KeyError, TypeError, AttributeError) as e:
            record(event="command_error", error="%s: %s" % (type(e).__name__, e))
        if done is not None:
            done.set()


def control_loop(path):
    q = queue.Queue()
    threading.Thread(target=worker, args=(q,), daemon=True).start()
    if os.path.exists(path):
        os.unlink(path)
    cs = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    cs.bind(path)
    cs.listen(4)

    def client(s):
        f = s.makefile("rwb")
        for line in f:
            try:
                cmd = json.loads(line)
                # A state change holds before its answer: the next request
                # the test causes is answered with it.
                done = threading.Event() if sets_state_only(cmd) else None
                q.put((cmd, done))
                if done is not None:
                    done.wait()
                f.write(b'{"ok":true}\n')
            except ValueError as e:
                f.write(json.dumps({"ok": False, "error": str(e)}).encode() + b"\n")
            f.flush()

    while True:
        s, _ = cs.accept()
        threading.Thread(target=client, args=(s,), daemon=True).start()


def main(argv=None):
    global RECORD
    p = argparse.ArgumentParser()
    p.add_argument("--jsonrpc", action="store_true")
    p.add_argument("--record", required=True)
    p.add_argument("--ready", required=True)
    p.add_argument("--tcp", action="append", default=[])
    p.add_argument("--tls", action="append", default=[])
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--ca")
    p.add_argument("--name", default="policyctl")
    p.add_argument("--roles", default="policy_repository,endpoint_registry,observer")
    p.add_argument("--peers")
    p.add_argument("--no-echo", action="store_true")
    p.add_argument("--control")
    p.add_argument("--objects")
    p.add_argument("--universe")
    args = p.parse_args(argv)
    ARGS["args"] = args
    if args.objects:
        with open(args.objects) as f:
            STATE["objects"] = json.load(f)
    if args.universe:
        with open(args.universe) as f:
            STATE["universe"] = universe_objects(json.load(f))
    if args.peers is not None:
        args.peers = [x for x in args.peers.split(",") if x]
    STATE["answer_echo"] = not args.no_echo
    RECORD = open(args.record, "a")
    tls_ctx = None
    if args.tls:
        tls_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_ctx.load_cert_chain(args.cert, args.key)
        if args.ca:
            tls_ctx.load_verify_locations(args.ca)
            tls_ctx.verify_mode = ssl.CERT_REQUIRED
    ports = [listen(args, s, None) for s in args.tcp] + [listen(args, s, tls_ctx) for s in args.tls]
    if args.control:
        threading.Thread(target=control_loop, args=(args.control,), daemon=True).start()
        while not os.path.exists(args.control):
            time.sleep(0.01)
    with open(args.ready + ".tmp", "w") as f:
        f.write(" ".join(str(x) for x in ports) + "\n")
    os.rename(args.ready + ".tmp", args.ready)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
