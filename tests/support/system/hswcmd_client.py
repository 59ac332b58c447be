#!/usr/bin/env python3
"""Command-API client: hswcmd_client.py SOCKET CASE [ARGS]; prints one line a check."""
import os, signal, socket, struct, sys, time

HDR = "<HHBBHIiIIIIIIII"


def req(opcode, version=3, flags=0x01, ident=0, bsize1=0, bsize2=0, el1=0, el2=0, es1=0, es2=0, body=b""):
    return struct.pack(HDR, opcode, version, flags, 0, 0, ident, 77, bsize1, bsize2, el1, el2, es1, es2,
                       0x1234, 0x5678) + body


def conn(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect(path)
    return s


def recv_n(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            break
        b += c
    return b


def ask(s, data):
    s.sendall(data)
    return recv_n(s, len(data))


def status(ans):
    return struct.unpack_from("<i", ans, 12)[0]


def same_but_status(a, b):
    return a[:12] == b[:12] and a[16:] == b[16:]


path, case = sys.argv[1], sys.argv[2]
s = conn(path)
if case == "bad":
    for op, ver in ((0, 3), (14, 3), (65535, 3), (4, 380)):
        r = req(op, ver, bsize1=16, body=bytes(range(16)))
        a = ask(s, r)
        print(op, ver, status(a), same_but_status(a, r))
elif case == "empty":
    for op in (10, 12):
        r = req(op, bsize1=88, body=bytes([7]) * 88)
        a = ask(s, r)
        print(op, status(a), same_but_status(a, r))
    r = req(4, bsize1=28, body=bytes(28))
    print(4, status(ask(s, r)))
elif case == "limit":
    r = req(10, bsize1=0x40000, body=bytes([1]) * 0x40000)
    print("256k", status(ask(s, r)))
    r = req(10, bsize1=0x40001, body=bytes([1]) * 0x40001)
    print("256k+1", status(ask(s, r)))
    # elements x esize wraps to 16 in 32 bits.
    r = req(10, flags=0x03, el1=0x10001, es1=0x10000, bsize1=16, body=bytes(16))
    s.sendall(r)
    s.settimeout(3)
    try:
        a = s.recv(64)
        print("wrap", status(a) if len(a) >= 16 else "closed")
    except socket.timeout:
        print("wrap", "silent")
elif case == "pieces":
    r = req(12, bsize1=8, body=b"abcdefgh")
    for i in range(0, len(r), 5):
        s.sendall(r[i:i + 5])
        time.sleep(0.02)
    a = recv_n(s, len(r))
    s.settimeout(0.5)
    try:
        extra = s.recv(64)
    except socket.timeout:
        extra = b""
    print("pieces", len(a), len(extra), status(a))
    r1 = req(10, bsize1=4, body=b"1111")
    r2 = req(12, bsize1=4, body=b"2222")
    s.settimeout(5)
    s.sendall(r1 + r2)
    a1 = recv_n(s, len(r1))
    a2 = recv_n(s, len(r2))
    print("backtoback", a1[48:], a2[48:], struct.unpack_from("<H", a2)[0])
elif case == "stall":
    staller = conn(path)
    staller.sendall(req(10, bsize1=64)[:20])
    t0 = time.time()
    a = ask(s, req(10, bsize1=4, body=b"okok"))
    served = time.time() - t0
    staller.settimeout(5)
    try:
        closed = staller.recv(64) == b""
    except (socket.timeout, ConnectionResetError):
        closed = False
    print("stall", status(a), served < 4, closed)
elif case == "four":
    cs = [conn(path) for _ in range(4)]
    for i, c in enumerate(cs):
        c.sendall(req(10, ident=i, bsize1=4, body=bytes([i]) * 4))
    ok = all(struct.unpack_from("<I", recv_n(c, 52), 8)[0] == i for i, c in enumerate(cs))
    print("four", ok)
elif case in ("leave", "impatient"):
    # Clients that leave before their answers while the daemon (its pid the
    # next argument) is stopped; then it runs on, and a new connection, which
    # it accepts after theirs and so serves after them, is answered.
    pid = int(sys.argv[3])

    def leave_whole(c):
        c.sendall(req(10, bsize1=8, body=b"leaving!"))

    def leave_half_header(c):
        c.sendall(req(10, bsize1=8, body=b"leaving!")[:20])

    def leave_half_body(c):
        c.sendall(req(10, bsize1=64, body=bytes(64))[:80])

    def give_up(c):
        c.sendall(req(12, bsize1=4, body=b"wait"))
        c.settimeout(0.2)
        try:
            return len(c.recv(64)) == 0
        except socket.timeout:
            return True

    def all_stopped():
        # SIGSTOP takes effect a moment after kill() returns: every thread
        # shows state T once it has.
        tasks = "/proc/%d/task" % pid
        for t in os.listdir(tasks):
            with open("%s/%s/stat" % (tasks, t)) as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "T":
                    return False
        return True

    def round_trip(leavers):
        os.kill(pid, signal.SIGSTOP)
        try:
            while not all_stopped():
                time.sleep(0.001)
            cs = [conn(path) for _ in leavers]
            left = [leaver(c) is not False for leaver, c in zip(leavers, cs)]
            for c in cs:
                c.close()
        finally:
            os.kill(pid, signal.SIGCONT)
        probe = conn(path)
        a = ask(probe, req(12, bsize1=4, body=b"live"))
        probe.close()
        return all(left) and len(a) == 52 and status(a) == 0 and a[48:] == b"live"

    if case == "leave":
        print("whole", round_trip([leave_whole]))
        print("half", round_trip([leave_half_header, leave_half_body]))
    else:
        # Four a round: the listening socket's queue holds them all while
        # the daemon is stopped.
        n, total, served = int(sys.argv[4]), 0, True
        while total < n:
            k = min(4, n - total)
            served = round_trip([give_up] * k) and served
            total += k
        print("impatient", total, served)
