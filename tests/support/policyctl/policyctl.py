#!/usr/bin/env python3
"""The test policy controller: a discovery service and controller channels
for the OpFlex agent library's tests, written from the wire layouts alone.

  policyctl.py --record FILE --ready FILE [options]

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
  --control PATH                 a Unix socket taking one JSON command a line:
      {"cmd":"send","listener":"A:P","hex":"...","pieces":N}
      {"cmd":"close","listener":"A:P"}

Every frame is recorded as a JSON line in the record file:
  {"event":"listening","listener":"A:P"}
  {"event":"accept","listener":"A:P","peer":"A:P"}
  {"event":"tls","listener":"A:P","version":"TLSv1.3","peer_subject":"..."}
  {"event":"tls_error","listener":"A:P","error":"..."}
  {"event":"frame","listener":"A:P","kind":"openflex"|"ifm","hex":"..."}
  {"event":"closed","listener":"A:P"}

Byte layouts:
  openflex header: u8 version, u8 type, u16 length (big-endian, whole
  message), u32 xid (big-endian). The discover message is 120 bytes: the
  header (version 1, type 0), u32 count (little-endian) at 8, thirteen
  entries at 12 + 8i of u32 address (little-endian, the dotted form's first
  octet most significant), u16 port (little-endian), 2 pad bytes, and the
  u32 interface id (little-endian) at 116.
  IFM header: 32 bytes, u32 payload length (little-endian) at offset 4.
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


def record(**ev):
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


def serve_ifm(conn, name):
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
    except (OSError, ssl.SSLError) as e:
        record(event="error", listener=name, error=str(e))
    finally:
        record(event="closed", listener=name)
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
        if greet:
            try:
                conn.settimeout(10)
                conn.recv(1, socket.MSG_PEEK)
                conn.settimeout(None)
                conn.sendall(greet)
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
            targs = (conn, name)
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
                if conn is None:
                    answer = {"ok": False, "error": "no connection"}
                elif cmd["cmd"] == "send":
                    data = bytes.fromhex(cmd["hex"])
                    pieces = int(cmd.get("pieces", 0)) or len(data)
                    for i in range(0, len(data), pieces):
                        conn.sendall(data[i:i + pieces])
                        if pieces < len(data):
                            time.sleep(0.02)
                    answer = {"ok": True}
                elif cmd["cmd"] == "close":
                    conn.shutdown(socket.SHUT_RDWR)
                    conn.close()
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
    p.add_argument("--control")
    args = p.parse_args()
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
