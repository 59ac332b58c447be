#!/usr/bin/env python3
"""The command API's VLAN operations, as an outside client speaks them:
vlan_client.py SOCKET COMMAND [ARG]. Every field in the host's byte order.

  list          operation 2 from bucket 0, operation 3 per bucket found,
                until a count of 0: "vlans V,V,..."
  info VLAN     operation 4: "vlan V state S type T pp P encap E intf I nw N"
                (status 1: "vlan V none")
  pages VLAN    operation 9 from offset 0 until a short page: "pages N,N,..."
  bad           refused requests and a short buffer: "opcode14 S version380 S
                big S short S LEN" (LEN: the bytes answered for a 4-byte
                operation-3 buffer)
  rounds N      N listings in a row: "rounds N last V,V,..." """
import socket
import struct
import sys

HDR = "<HHBBHIiIIIIIIII"
FLAG_OUT, FLAG_IN, FLAG_COUNT = 0x01, 0x02, 0x04


def req(opcode, flags, bsize1=0, el1=0, es1=0, body=b"", version=3):
    return struct.pack(HDR, opcode, version, flags, 0, 0, 0, 77, bsize1, 0, el1, 0, es1, 0, 0, 0) + body


def ask(s, data, want=None):
    s.sendall(data)
    want = len(data) if want is None else want
    b = b""
    while len(b) < want:
        c = s.recv(want - len(b))
        if not c:
            break
        b += c
    return struct.unpack_from("<i", b, 12)[0] if len(b) >= 16 else -1, b[48:]


def listing(s):
    out, bucket = [], 0
    while True:
        st, body = ask(s, req(2, FLAG_OUT, bsize1=8, body=struct.pack("<II", bucket, 0)))
        found, count = struct.unpack("<II", body)
        if st != 0 or count == 0:
            return out
        size = 4 + 12 * count
        st, body = ask(s, req(3, FLAG_OUT | FLAG_IN | FLAG_COUNT, el1=size, es1=1,
                              body=struct.pack("<I", found) + bytes(size - 4)))
        for k in range(count):
            out.append(struct.unpack_from("<I", body, 4 + 12 * k)[0])
        bucket = found + 1


def main():
    path, cmd = sys.argv[1], sys.argv[2]
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(path)
    if cmd == "list":
        print("vlans", ",".join(map(str, listing(s))))
    elif cmd == "rounds":
        last = []
        for _ in range(int(sys.argv[3])):
            last = listing(s)
        print("rounds", sys.argv[3], "last", ",".join(map(str, last)))
    elif cmd == "info":
        v = int(sys.argv[3])
        st, b = ask(s, req(4, FLAG_OUT, bsize1=28, body=struct.pack("<I", v) + bytes(24)))
        if st != 0:
            print("vlan", v, "none")
        else:
            _, state, vtype, _, pp, encap, intf, nw = struct.unpack("<IBBH4xIIII", b)
            print("vlan", v, "state", state, "type", vtype, "pp", pp, "encap", encap, "intf", intf, "nw", nw)
    elif cmd == "pages":
        v, offset, pages = int(sys.argv[3]), 0, []
        while True:
            st, b = ask(s, req(9, FLAG_OUT, bsize1=88, body=struct.pack("<II", v, offset) + bytes(80)))
            ids = [x for x in struct.unpack_from("<20I", b, 8) if x]
            pages.append(len(ids))
            if st != 0 or len(ids) < 20:
                break
            offset = struct.unpack_from("<I", b, 4)[0]
        print("pages", ",".join(map(str, pages)))
    elif cmd == "bad":
        st14, _ = ask(s, req(14, FLAG_OUT, bsize1=8, body=bytes(8)))
        st380, _ = ask(s, req(2, FLAG_OUT, bsize1=8, body=bytes(8), version=380))
        big = 0x40001
        stbig, _ = ask(s, req(3, FLAG_OUT | FLAG_IN | FLAG_COUNT, el1=big, es1=1, body=bytes(big)))
        short = req(3, FLAG_OUT | FLAG_IN | FLAG_COUNT, el1=4, es1=1, body=struct.pack("<I", 1023))
        s.sendall(short)
        s.settimeout(2)
        got = b""
        try:
            while True:
                c = s.recv(4096)
                if not c:
                    break
                got += c
                if len(got) >= len(short):
                    s.settimeout(0.3)
        except socket.timeout:
            pass
        stshort = struct.unpack_from("<i", got, 12)[0] if len(got) >= 16 else -1
        print("opcode14", st14, "version380", st380, "big", stbig, "short", stshort, len(got))
    else:
        raise SystemExit("unknown command " + cmd)


main()
