"""The control tunnel's forms: the 4-byte transport header, the layer-2
tunnel header (802.3 + LLC/SNAP, protocol id 0x0132) and the layer-3
header (IPv4 + UDP 4785), and a UDP socket that carries the layer-3 form."""
import socket
import struct

from construct import BitStruct, BitsInteger, Bytes, Flag, Int8ub, Int16ub, Int16ul, Int32ub, Struct

TUNNEL_OUI = bytes([0x02, 0x7C, 0x4E])
PID_TUNNEL = 0x0132
PID_INNER = (0x0115, 0x0120)
UDP_PORT = 4785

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
        self.s.bind((bind_ip, UDP_PORT))

    def fileno(self):
        return self.s.fileno()

    def send(self, host_ip, protocol, domain, inner, payload=PAYLOAD_RAW):
        self.s.sendto(transport(protocol, payload, domain) + inner, (host_ip, UDP_PORT))

    def recv(self):
        data, addr = self.s.recvfrom(4096)
        if len(data) < 4:
            return None
        return addr[0], parse_transport(data[:4]), data[4:]
