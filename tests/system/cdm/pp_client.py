#!/usr/bin/env python3
"""Port-profile queries of the command-API socket: pp_client.py SOCKET ROUNDS.
Each round walks the profile table as the tools do (operation 5 from bucket 0,
operation 6 for each bucket found, operation 7 for each profile) and the last
round prints "profiles N names A,B,... ports P"."""
import socket, struct, sys

HDR = "<HHBBHIiIIIIIIII"


def req(opcode, flags, ident=0, bsize1=0, el1=0, es1=0, body=b""):
    return struct.pack(HDR, opcode, 3, flags, 0, 0, ident, 77, bsize1, 0, el1, 0, es1, 0, 0, 0) + body


def ask(s, data):
    s.sendall(data)
    b = b""
    while len(b) < len(data):
        c = s.recv(len(data) - len(b))
        if not c:
            raise SystemExit("closed")
        b += c
    return struct.unpack_from("<i", b, 12)[0], b[48:]


path, rounds = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(path)
for _ in range(rounds):
    names, ports, bucket = [], 0, 0
    while True:
        st, body = ask(s, req(5, 0x01, bsize1=8, body=struct.pack("<II", bucket, 0)))
        found, count = struct.unpack("<II", body)
        if st != 0 or count == 0:
            break
        size = 4 + 88 * count
        st, body = ask(s, req(6, 0x07, el1=size, es1=1, body=struct.pack("<I", found) + bytes(size - 4)))
        for k in range(count):
            pp_id = struct.unpack_from("<I", body, 4 + 88 * k)[0]
            names.append(body[8 + 88 * k:88 + 88 * k].split(b"\0")[0].decode())
            offset = 0
            while True:
                st, att = ask(s, req(7, 0x01, ident=pp_id, bsize1=84, body=struct.pack("<I", offset) + bytes(80)))
                got = [x for x in struct.unpack_from("<20I", att, 4) if x]
                ports += len(got)
                if st != 0 or len(got) < 20:
                    break
                offset = struct.unpack_from("<I", att)[0]
        bucket = found + 1
print("profiles", len(names), "names", ",".join(sorted(names)), "ports", ports)
