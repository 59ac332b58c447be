"""The supervisor's wire and clock: a raw packet socket on an interface
(python3-scapy), a pcap file of every frame sent and received, the fault
filters of both directions, timers, and the event lines."""
import errno
import heapq
import itertools
import select
import socket
import struct
import sys
import time

import faults

SOL_PACKET, PACKET_STATISTICS = 263, 6
SO_RCVBUFFORCE = 33
RX_ROOM = 8 << 20   # the kernel doubles it: some 20,000 small frames


class Pcap:
    """A pcap file; frames are appended to one that exists."""

    def __init__(self, path):
        self.f = open(path, "ab") if path else None
        if self.f and self.f.tell() == 0:
            self.f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))

    def write(self, frame, t=None):
        if not self.f:
            return
        t = time.time() if t is None else t
        self.f.write(struct.pack("<IIII", int(t), int((t % 1) * 1e6), len(frame), len(frame)) + frame)
        self.f.flush()


listeners = []     # called with (what, fields) of every event
quiet = False      # no event lines on stdout


def emit(what, **fields):
    for fn in listeners:
        fn(what, fields)
    if quiet:
        return
    words = ["EVENT", "what=" + what] + ["%s=%s" % (k, v) for k, v in fields.items()]
    sys.stdout.write(" ".join(words) + "\n")
    sys.stdout.flush()


class Loop:
    def __init__(self, iface=None, pcap=None, sock=None, vlan=0):
        self.vlan = vlan          # 802.1Q tag of every frame sent; tags are taken off frames received
        self.timers = []
        self.count = itertools.count()
        self.cancelled = set()
        self.pcap = Pcap(pcap)
        self.sock = sock
        if iface and sock is None:
            import logging
            logging.getLogger("scapy.runtime").setLevel(logging.ERROR)  # no guesses about a veth's type
            from scapy.arch.linux import L2Socket
            self.sock = L2Socket(iface=iface, promisc=False, nofilter=1)
            self.make_room(self.sock.ins)
        self.rx_lost = 0          # frames the kernel dropped for want of room in the socket
        self.on_frame = None      # called with each received frame (after the rx filter)
        self.extra = {}           # fileno -> reader of further sockets
        self.rx_filter = faults.Filter(self, "rx", emit)
        self.tx_filter = faults.Filter(self, "tx", emit)
        self.sent = []            # frames written (for tests without a socket)

    def now(self):
        return time.monotonic()

    def later(self, delay, fn):
        tid = next(self.count)
        heapq.heappush(self.timers, (self.now() + delay, tid, fn))
        return tid

    def cancel(self, tid):
        self.cancelled.add(tid)

    def _write(self, frame):
        if self.vlan:
            frame = frame[:12] + struct.pack(">HH", 0x8100, self.vlan) + frame[12:]
        self.pcap.write(frame)
        if self.sock is None:
            self.sent.append(frame)
            return
        # A full transmit queue (ENOBUFS) on a loaded machine passes within
        # milliseconds; past a second the frame is lost, as on a wire.
        for _ in range(1000):
            try:
                self.sock.send(frame)
                return
            except OSError as e:
                if e.errno != errno.ENOBUFS:
                    raise
                time.sleep(0.001)
        emit("tx-lost", reason="nobufs", length=len(frame))

    @staticmethod
    def make_room(ins):
        """Room in the socket for the host's answers to a burst (scapy asks
        for 64 KiB: some 160 small frames): the host answers each frame as it
        takes it, while the supervisor is still sending and reads none."""
        try:
            ins.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, RX_ROOM)
        except PermissionError:
            ins.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RX_ROOM)  # up to net.core.rmem_max

    def count_lost(self):
        """The kernel's drops at the socket since the last look (its
        counters start again at each read) become an rx-lost event."""
        ins = getattr(self.sock, "ins", None)
        if ins is None:
            return
        _, drops = struct.unpack("II", ins.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8))
        if drops:
            self.rx_lost += drops
            emit("rx-lost", reason="socket", count=drops)

    def tx(self, frame, what="aipc"):
        self.tx_filter.pass_frame(frame, self._write, what)

    def _run_timers(self):
        while self.timers and self.timers[0][0] <= self.now():
            _, tid, fn = heapq.heappop(self.timers)
            if tid in self.cancelled:
                self.cancelled.discard(tid)
                continue
            fn()

    def run(self, seconds, until=None):
        """Handles frames and timers for the time given, or until until()
        is true; returns until()'s last value (True without one)."""
        end = self.now() + seconds
        while True:
            self._run_timers()
            if until and until():
                return True
            left = end - self.now()
            if left <= 0:
                return until is None
            if self.timers:
                left = min(left, max(0.0, self.timers[0][0] - self.now()))
            if until:
                # until() may turn true without a frame (a file appearing).
                left = min(left, 0.1)
            fds = list(self.extra)
            if self.sock is not None:
                fds.append(self.sock.fileno())
            if not fds:
                time.sleep(left)
                continue
            r, _, _ = select.select(fds, [], [], left)
            for fd in r:
                if fd in self.extra:
                    self.extra[fd]()
                    continue
                _, frame, _ = self.sock.recv_raw(4096)
                if not frame:
                    continue
                self.pcap.write(frame)
                if frame[12:14] == b"\x81\x00" and len(frame) >= 18:
                    vid = struct.unpack(">H", frame[14:16])[0] & 0xFFF
                    if self.vlan and vid != self.vlan:
                        continue
                    frame = frame[:12] + frame[16:]
                if self.on_frame:
                    self.rx_filter.pass_frame(frame, self.on_frame, "rx")
            if r:
                self.count_lost()
