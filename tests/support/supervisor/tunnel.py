"""The control tunnel's forms: the 4-byte transport header, the layer-2
tunnel header (802.3 + LLC/SNAP, protocol id 0x0132) and the layer-3
header (IPv4 + UDP 4785), a UDP socket that carries the layer-3 form, and
the carriers that put a supervisor's frames into either form."""
import socket
import struct

from construct import BitStruct, BitsInteger, Bytes, Flag, Int8ub, Int16ub, Int16ul, Int32ub, Struct

import link

TUNNEL_OUI = bytes([0x02, 0x5A, 0x3C])     # the maker's OUI, as in every control frame
PID_TUNNEL = 0x0132
PID_INNER = (0x0115, 0x0120)
UDP_PORT = 4785
SO_MEMINFO, SK_MEMINFO_DROPS = 55, 8

PROTO_AIPC, PROTO_INBAND, PROTO_SPAN, PROTO_GCM = 0, 1, 2, 8
PAYLOAD_RAW, PAYLOAD_ENCRYPTED = 0, 1
FROM_DP, FROM_CP = 0, 1

Transport = Struct(
    "protocol" / Int8ub,
    "sp" / BitStruct("source" / Flag, "payload" / BitsInteger(7)),
    "domain" / Int16ul,             # least significant byte first
)
assert Transport.sizeof() == 4

L2Tunnel = Struct(
    "dst" / Bytes(6),
    "src" / Bytes(6),
    "length" / Int16ub,
    "llc" / Bytes(3),
    "oui" / Bytes(3),
    "pid" / Int16ub,
)
assert L2Tunnel.sizeof() == 22

L3Tunnel = Struct(
    "vihl" / Int8ub,
    "tos" / Int8ub,
    "total_len" / Int16ul,          # as the host writes it: least significant byte first
    "ident" / Int16ub,
    "frag" / Int16ub,
    "ttl" / Int8ub,
    "proto" / Int8ub,
    "csum" / Int16ub,
    "src" / Int32ub,
    "dst" / Int32ub,
    "sport" / Int16ub,
    "dport" / Int16ub,
    "udp_len" / Int16ub,
    "udp_csum" / Int16ub,
)
assert L3Tunnel.sizeof() == 28


def transport(protocol, payload, domain, source=FROM_CP):
    return Transport.build(dict(protocol=protocol, sp=dict(source=bool(source), payload=payload),
                                domain=domain & 0xFFFF))


def parse_transport(b):
    t = Transport.parse(b[:4])
    return dict(protocol=t.protocol, source=int(t.sp.source), payload=t.sp.payload, domain=t.domain)


def l2_frame(dst, src, protocol, domain, inner, payload=PAYLOAD_RAW, source=FROM_CP):
    """A layer-2 tunnel frame: header, transport header, the inner frame."""
    rest = transport(protocol, payload, domain, source) + inner
    return L2Tunnel.build(dict(dst=dst, src=src, length=22 - 14 + len(rest), llc=b"\xaa\xaa\x03",
                               oui=TUNNEL_OUI, pid=PID_TUNNEL)) + rest


def parse_l2(frame):
    """(header fields, transport fields, inner frame), or None."""
    if len(frame) < 26:
        return None
    h = L2Tunnel.parse(frame[:22])
    if h.length >= 0x600 or h.llc != b"\xaa\xaa\x03" or h.oui != TUNNEL_OUI or h.pid != PID_TUNNEL:
        return None
    return dict(dst=h.dst, src=h.src, length=h.length), parse_transport(frame[22:26]), frame[26:]


def l3_packet(src_ip, dst_ip, protocol, domain, inner, payload=PAYLOAD_RAW, source=FROM_CP):
    """The layer-3 form as the host writes it on its raw socket."""
    rest = transport(protocol, payload, domain, source) + inner
    n = 28 + len(rest)
    return L3Tunnel.build(dict(vihl=0x45, tos=0xC0, total_len=n, ident=0, frag=0, ttl=255, proto=17, csum=0,
                               src=src_ip, dst=dst_ip, sport=UDP_PORT, dport=UDP_PORT, udp_len=n - 20,
                               udp_csum=0)) + rest


def parse_l3(pkt, self_ip, sup_ip):
    """The host's checks of an arriving layer-3 packet, in order: its
    transport fields and inner frame, or (None, reason)."""
    if len(pkt) < 32:
        return None, "short"
    h = L3Tunnel.parse(pkt[:28])
    if h.vihl >> 4 != 4:
        return None, "version"
    if h.proto != 17:
        return None, "proto"
    if h.vihl & 0xF != 5:
        return None, "ihl"
    if h.total_len != len(pkt) and struct.unpack(">H", pkt[2:4])[0] != len(pkt):
        return None, "length"
    if h.frag & 0x1FFF:
        return None, "fragment"
    if h.dst != self_ip:
        return None, "destination"
    if h.src != sup_ip:
        return None, "source"
    if h.dport != UDP_PORT:
        return None, "port"
    return (parse_transport(pkt[28:32]), pkt[32:]), None


def ip_int(text):
    return struct.unpack(">I", socket.inet_aton(text))[0]


class L3Socket:
    """UDP port 4785 of the supervisor's namespace: the kernel writes the
    IPv4 and UDP headers, the datagram is transport header + inner frame."""

    def __init__(self, bind_ip="0.0.0.0"):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.s.setsockopt(socket.IPPROTO_IP, socket.IP_TOS, 0xC0)
        link.Loop.make_room(self.s)
        self.s.bind((bind_ip, UDP_PORT))
        self.dropped = 0     # the kernel's drops at the socket, as of the last look

    def fileno(self):
        return self.s.fileno()

    def send(self, host_ip, protocol, domain, inner, payload=PAYLOAD_RAW):
        self.s.sendto(transport(protocol, payload, domain) + inner, (host_ip, UDP_PORT))

    def send_raw(self, host_ip, data):
        self.s.sendto(data, (host_ip, UDP_PORT))

    def recv_raw(self):
        data, addr = self.s.recvfrom(4096)
        return addr[0], data

    def lost(self):
        """The datagrams the kernel dropped for want of room since the last look."""
        info = self.s.getsockopt(socket.SOL_SOCKET, SO_MEMINFO, 4 * (SK_MEMINFO_DROPS + 1))
        seen, self.dropped = self.dropped, struct.unpack_from("I", info, 4 * SK_MEMINFO_DROPS)[0]
        return self.dropped - seen

    def recv(self):
        addr, data = self.recv_raw()
        if len(data) < 4:
            return None
        return addr, parse_transport(data[:4]), data[4:]


class Carrier:
    """Puts every frame the supervisor sends into the tunnel and hands the
    inner frames of tunnel frames received to on_inner(form, fields,
    inner). With an isec key (tunnelsec.IsecKey) the inner frames are
    protected (policy 3) and the transport header says so."""

    def __init__(self, loop, domain, isec_key=None):
        self.loop, self.domain, self.isec_key = loop, domain, isec_key
        self.on_inner = None
        self.isec_fault = None     # spoils the next protected frame (tunnelsec.ISEC_FAULTS)
        self._plain_tx = loop.tx
        loop.tx = self.tx

    def _payload(self, frame, policy=3):
        if self.isec_key is None:
            return PAYLOAD_RAW, frame
        import tunnelsec
        fault, self.isec_fault = self.isec_fault, None
        return PAYLOAD_ENCRYPTED, tunnelsec.isec_protect(self.isec_key, frame, policy=policy, fault=fault)

    def tx(self, frame, what="aipc"):
        raise NotImplementedError


class L2Carrier(Carrier):
    """Layer-2 tunnel frames on the supervisor's own interface, addressed
    as the inner frame is; supervisor-bus frames ("dbus") in protocol 1
    (in-band) under security policy 0, the others in protocol 0 (AIPC)."""

    def tx(self, frame, what="aipc"):
        if what == "dbus":
            # in-band frames carry the security header with policy 0 (plain)
            payload, inner = self._payload(frame, policy=0)
            self._plain_tx(l2_frame(frame[0:6], frame[6:12], PROTO_INBAND, self.domain, inner, payload), what)
            return
        payload, inner = self._payload(frame)
        self._plain_tx(l2_frame(frame[0:6], frame[6:12], PROTO_AIPC, self.domain, inner, payload), what)


class L3Carrier(Carrier):
    """UDP 4785 datagrams between the supervisor's address and the hosts'
    layer-3 control addresses (host_ip: one, or several separated by
    commas), through the kernel's UDP socket. A frame for a MAC that came
    from one host's address goes to that address; broadcasts and frames for
    MACs not seen yet go to every host. With an L3 security end
    (tunnelsec.L3Sec) the datagrams are L3 security frames: those of header
    version 1 received go to on_l3sec(peer, data), and the supervisor's
    frames leave protected, broadcasts under the master key."""

    def __init__(self, loop, domain, sup_ip, host_ip, isec_key=None, l3sec=None):
        super().__init__(loop, domain, isec_key)
        self.host_ips = [ip for ip in host_ip.split(",") if ip]
        self.host_ip = self.host_ips[0]
        self.peer_of = {}          # a host's MAC -> the address its frames came from
        self.l3sec = l3sec
        self.on_l3sec = None
        self.fault = None          # spoils the next L3 security frame sent (tunnelsec.L3Sec.FAULTS)
        self.sock = L3Socket(sup_ip)
        loop.extra[self.sock.fileno()] = self._recv

    def tx(self, frame, what="aipc"):
        self.loop.tx_filter.pass_frame(frame, self._send, what)

    def learn(self, frame, peer):
        """A host's frame, opened, came from the address peer."""
        if len(frame) >= 12 and peer in self.host_ips:
            self.peer_of[bytes(frame[6:12])] = peer

    def _peers(self, frame):
        ip = self.peer_of.get(bytes(frame[0:6]))
        return [ip] if ip else self.host_ips

    def _send(self, frame):
        if self.l3sec is not None:
            self.send_l3sec(frame, PROTO_AIPC, emk=frame[0:6] == b"\xff" * 6)
            return
        payload, inner = self._payload(frame)
        for ip in self._peers(frame):
            self.sock.send(ip, PROTO_AIPC, self.domain, inner, payload)

    def send_l3sec(self, frame, protocol, emk, slot=1):
        fault, self.fault = self.fault, None
        data = self.l3sec.protect(frame, protocol, emk, slot, fault)
        for ip in self._peers(frame) if len(frame) >= 6 else self.host_ips:
            self.sock.send_raw(ip, data)

    def _recv(self):
        addr, data = self.sock.recv_raw()
        drops = self.sock.lost()
        if drops:
            self.loop.rx_lost += drops
            link.emit("rx-lost", reason="socket", count=drops)
        if self.l3sec is not None and data and data[0] >> 5:
            if self.on_l3sec:
                self.on_l3sec(addr, data)
            return
        if len(data) >= 4 and self.on_inner:
            self.on_inner("l3", dict(parse_transport(data[:4]), length=len(data), peer=addr), data[4:])
