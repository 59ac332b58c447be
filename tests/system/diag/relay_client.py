"""A cloud-gateway client for the relay test: connects to the relay socket
(argv[1]), identifies itself with 0xCACA, creates argv[2] when connected,
prints the first frame it gets as "frame OPCODE NODEID DSAP SIZE PAYLOADHEX",
then sends a header whose size is below the header's own (the relay takes
only that header off the stream and keeps the connection) and one frame of
opcode argv[3] to SAP argv[4] with payload argv[5] (hex)."""
import socket
import struct
import sys
import time

s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
# The relay listens once hswdpa is up; a loaded machine may take a while.
end = time.monotonic() + 60
while True:
    try:
        s.connect(sys.argv[1])
        break
    except OSError:
        if time.monotonic() > end:
            raise
        time.sleep(0.05)
s.sendall(struct.pack("<I", 0xCACA))
time.sleep(0.3)
open(sys.argv[2], "w").close()
s.settimeout(20)


def take(n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            raise SystemExit("closed")
        b += c
    return b


op, node, dsap, size, _ = struct.unpack("<5I", take(20))
payload = take(size - 20)
print("frame %d %d %d %d %s" % (op, node, dsap, size, payload.hex()), flush=True)
body = bytes.fromhex(sys.argv[5])
s.sendall(struct.pack("<5I", int(sys.argv[3], 0), 0, int(sys.argv[4]), 10, 0))
s.sendall(struct.pack("<5I", int(sys.argv[3], 0), 0, int(sys.argv[4]), 20 + len(body), 0) + body)
time.sleep(1)
