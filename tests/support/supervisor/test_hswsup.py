#!/usr/bin/python3
"""The supervisor's encoders and decoders against fixed byte vectors, its
transport against a clock of its own, its fault filter, and tshark's
reading of the frames it writes."""
import errno
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import types
import unittest

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import aipc  # noqa: E402
import cdmcfg  # noqa: E402
import dbus  # noqa: E402
import faults  # noqa: E402
import hzq  # noqa: E402
import link  # noqa: E402
import lisp  # noqa: E402
import settings  # noqa: E402
import sup  # noqa: E402
import tunnel  # noqa: E402
import tunnelsec  # noqa: E402
import vtep  # noqa: E402

OUI = settings.oui_bytes(settings.load())
SUP_MAC = bytes.fromhex("025a3d000099")
HOST_MAC = bytes.fromhex("025a3d000005")


class FakeLoop(link.Loop):
    """A loop on a clock that only moves when told."""

    def __init__(self):
        super().__init__()
        self.t = 1000.0

    def now(self):
        return self.t

    def advance(self, seconds, step=0.01):
        end = self.t + seconds
        while self.t < end:
            self.t = min(end, self.t + step)
            self._run_timers()


class Vectors(unittest.TestCase):
    def test_aipc_header_and_frame(self):
        h = aipc.header(flags=0x21, type=0, total_len=1374, saddr=0x0602, daddr=0x0501, seq=7, msg_id=9,
                        offset=0, rml=1, domain_id=5)
        self.assertEqual(h.hex(), "00210000" "0000055e" "00000602" "00000501" "00000007" "00000000"
                                  "00000009" "00000000" "00" "01" "0005" "00000000")
        f = aipc.frame(HOST_MAC, SUP_MAC, OUI, h + bytes(1334))
        self.assertEqual(len(f), 1396)
        self.assertEqual(f[12:14], b"\x05\x66")          # 1382
        self.assertEqual(f[14:22].hex(), "aaaa03" + OUI.hex() + "0120")
        d = aipc.decode(f, OUI)
        self.assertEqual((d["flags"], d["total_len"], d["saddr"], d["daddr"], d["msg_id"], d["domain_id"]),
                         (0x21, 1374, 0x602, 0x501, 9, 5))
        self.assertEqual(len(d["data"]), 1334)
        self.assertIsNone(aipc.decode(f[:61], OUI))
        self.assertIsNone(aipc.decode(f[:14] + b"\xaa\xaa\x03\x00\x00\x00\x01\x20" + f[22:], OUI))

    def test_fragments_of_1335_bytes(self):
        fr = aipc.fragments(bytes(1335))
        self.assertEqual([(o, m, len(p)) for o, m, p in fr], [(0, True, 1334), (1374, False, 1)])
        self.assertEqual(aipc.fragments(bytes(1334)), [(0, False, bytes(1334))])
        self.assertEqual([o for o, _, _ in aipc.fragments(bytes(3 * 1334))], [0, 1374, 2748])

    def test_node_addresses(self):
        cases = [(1, aipc.KIND_HOST, 0x0102), (3, aipc.KIND_HOST, 0x0302), (1023, aipc.KIND_HOST, 0xFFC2),
                 (5, aipc.KIND_SUP, 0x0501), (6, aipc.KIND_SUP, 0x0601), (233, aipc.KIND_SUP, 0xE901),
                 (234, aipc.KIND_SUP, 0xEA01), (10, aipc.KIND_HOST, 0x0A02)]
        for slot, kind, addr in cases:
            self.assertEqual(aipc.node_addr(slot, kind), addr, hex(addr))
            self.assertEqual(aipc.slot_of(addr), slot, hex(addr))
        self.assertEqual(aipc.host_addr(0), 0xFFC2)
        self.assertEqual(aipc.host_addr(5), 0x0602)
        self.assertTrue(aipc.is_group(0xFF000001))
        self.assertFalse(aipc.is_group(aipc.BROADCAST))

    def test_config_packets(self):
        c = aipc.config_packet(0x0501, aipc.BROADCAST, 5, addrs=[0x0501])
        self.assertEqual(c.hex(), "00000010" "00000028" "00000501" "ffffffff" + "00" * 16 + "00" "01" "0005"
                         "00000000" "00000001" "00000501" "00000000" "00000000")
        m = aipc.mcast_config_packet(0xFF000001, 0x0602, aipc.CMD_JOIN, 5)
        self.assertEqual(len(m), 40)
        self.assertEqual(m[8:16].hex(), "ff00000100000602")
        self.assertEqual(m[28:32].hex(), "40084134")

    def test_hzq_header_and_response_word(self):
        m = hzq.build(0x0501, 0x0602, 9001, b"\x07\x00\x00\x00", dsap=744, ssap=747, seq=3, token=0x12,
                      response=True)
        self.assertEqual(m.hex(), "00000004" "00000501" "00000602" "000002e8" "000002eb" "00002329" "00000003"
                                  "80000012" "00000000" "00000000" "00000030" "07000000")
        self.assertEqual(hzq.response_word(0x12, True), 0x80000012)
        self.assertEqual(hzq.response_word(0, True), 0x80000000)
        h = hzq.parse(m)
        self.assertTrue(h["response"])
        self.assertEqual(h["token"], 0x12)
        self.assertFalse(hzq.parse(hzq.build(1, 2, 3, b"", token=0x13))["response"])
        self.assertEqual(hzq.parse(hzq.build(1, 2, 3, b"", flags=hzq.F_REJECT))["flags"], 1)
        self.assertIsNone(hzq.parse(bytes(43)))

    def test_tlv16_records(self):
        self.assertEqual(hzq.tlv16([(1, hzq.u32le(3)), (97, hzq.u32(18))]).hex(),
                         "00000002" "00010004" "03000000" "00610004" "00000012")
        cpm = hzq.cpm_id(SUP_MAC, role=0, sup_type=1)
        items = hzq.untlv16(cpm)
        self.assertEqual([t for t, _ in items], [29, 30, 31])
        self.assertEqual([v for _, v in hzq.untlv16(items[0][1])], [bytes([b]) for b in SUP_MAC])
        hb = dict(hzq.untlv16(hzq.heartbeat_request(7, SUP_MAC, modules=[5])))
        self.assertEqual(hb[57], struct.pack(">Q", 7))
        self.assertEqual(hb[93][:4], b"\x80\x00\x00\x00")
        self.assertEqual(hb[93][4], 0x04)                 # module 5: byte 0, mask 0x80 >> 5
        self.assertEqual(len(hb[93]), 132)
        resp = dict(hzq.untlv16(hzq.nodeid_response(3, "50-1a", SUP_MAC)))
        self.assertEqual(resp[1], b"\x03\x00\x00\x00")
        self.assertEqual(resp[4][:5], b"50-1a")
        self.assertEqual(len(resp[4]), 48)
        self.assertEqual([t for t, _ in hzq.untlv16(hzq.modins_end())], [26, 43, 62, 44])
        with self.assertRaises(ValueError):
            hzq.untlv16(b"\x00\x00\x00\x01\x00\x01\x00\x08\x00")

    def test_lacp_requests_and_the_port_channel_managers_records(self):
        import lacp
        # request id, interface type, count, one TLV 106 {TLV 77} per interface
        self.assertEqual(lacp.request(0x1234, 22, [0x16000007]).hex(),
                         "00000004" "008c0004" "00001234" "00690001" "16" "00390004" "00000001"
                         "006a000c" "00000001" "004d0004" "16000007")
        op = dict(hzq.untlv32(cdmcfg.build_op("pcnum=0x16000007,owner=4", 1)))
        oid = dict(hzq.untlv16(op[7]))
        self.assertEqual((oid[27], oid[28], oid[11]), (bytes([0, 0, 0, 7]), struct.pack(">I", 378),
                                                        struct.pack(">I", 0x16000007)))
        blob = dict(hzq.untlv32(op[24]))
        self.assertEqual(blob[13].hex(), "00000001" "00050004" "00000004")
        self.assertEqual(cdmcfg.port_items({"chan": "5:4"}), [(378, bytes.fromhex("00000003" "00010001" "01"
                                                                                 "00020001" "05" "00030001" "04"))])

    def test_tlv32_and_policy_download_records(self):
        self.assertEqual(hzq.tlv32([(1, b"\x00\x00\x00\x05")]).hex(), "00000001" "00000001" "00000004" "00000005")
        with self.assertRaises(ValueError):
            hzq.untlv32(bytes.fromhex("00000001" "00000001" "00000004" "0000"))
        for form, size, rec in ((9060, 94, "00010048"), (148511, 134, "0000000100000064")):
            m = hzq.pdl_message(form, op=4, user=8, session=0x0102030405060708, policy=9, payload=b"\xab\xcd")
            self.assertEqual(len(m), size)
            self.assertEqual(m[:4 + len(rec) // 2].hex(), "00000003" + rec)
            self.assertTrue(m.endswith(b"\xab\xcd"))
            self.assertEqual(hzq.pdl_fields(form, m), "1:4:8:0x102030405060708:0x9:0x0:2:abcd")
        self.assertEqual(hzq.pdl_fields(9060, hzq.pdl_message(148511)), "")
        self.assertEqual(hzq.pdl_fields(9060, b"\x00\x00"), "")

    def test_the_vtep_lists_mark_and_clear_of_stale_vteps(self):
        # A VTEP: notification type 169, flags 170, address 171 (family 197,
        # the IPv4 address 230 as a big-endian u32), slot 186, in a TLV32 array.
        rec = ("00000004" "000000a9" "00000004" "00000001" "000000aa" "00000004" "00000008"
               "000000ab" "0000001c" "00000002" "000000c5" "00000004" "00000001"
               "000000e6" "00000004" "0a090003" "000000ba" "00000004" "00000009")
        vlist = "00000002" "000000ae" "00000004" "00000001" "000000b5" + "%08x" % (len(rec) // 2) + rec
        domain = ("00000004" "00000094" "00000004" "000013ec" "0000010b" "00000004" "00000002"
                  "000000b1" "00000004" "00000001" "000000b2" + "%08x" % (len(vlist) // 2) + vlist)
        want = ("00000003" "00000009" "00000004" "00000005" "000000b3" "00000004" "00000001"
                "000000b4" + "%08x" % (len(domain) // 2) + domain)
        got = vtep.update(5, [vtep.domain_update(5100, 2, vtep.parse_vteps("add/10.9.0.3/9/8"))])
        self.assertEqual(got.hex(), want)
        self.assertEqual(vtep.parse_vteps("del/10.0.0.1/7,3/10.0.0.2/8/0x8"),
                         [(2, bytes([10, 0, 0, 1]), 7, 0), (3, bytes([10, 0, 0, 2]), 8, 8)])
        with self.assertRaises(ValueError):
            vtep.parse_vteps("move/10.0.0.1/7")
        # TLV16: flags 46, token 270, offline slot count 182, one 357 per slot.
        self.assertEqual(vtep.mark_bgp(4, 0x71).hex(), "00000002" "002e0004" "00000004" "010e0004" "00000071")
        self.assertEqual(vtep.clear_stale(0x8, 0x73, [3]).hex(),
                         "00000004" "002e0004" "00000008" "010e0004" "00000073" "00b60004" "00000001"
                         "01650004" "00000003")

    def test_the_lisp_locator_interface_and_statistics(self):
        # TLV16: operation 9 (u8), VLAN 4 (u16), address 5, mask 6, gateway 7
        # (u32, first octet most significant), interface index 8, MAC 22.
        self.assertEqual(lisp.rloc(1, 3001, lisp.ipv4("10.33.0.5"), lisp.ipv4("255.255.255.0"), lisp.ipv4("10.33.0.1"),
                                   0x1c010000, bytes.fromhex("020000330001")).hex(),
                         "00000007" "00090001" "01" "00040002" "0bb9" "00050004" "0a210005" "00060004" "ffffff00"
                         "00070004" "0a210001" "00080004" "1c010000" "00160006" "020000330001")
        # Statistics: count 1, one entry 2 of EID 1, prefix length 2 (u16),
        # locator 3, counters 4 and 5.
        entry = ("00000005" "00010004" "0a2c0000" "00020002" "0018" "00030004" "0a210009"
                 "00040004" "00000007" "00050004" "00000003")
        body = bytes.fromhex("00000002" "00010004" "00000001" "0002" + "%04x" % (len(entry) // 2) + entry)
        self.assertEqual(lisp.stats_entries(body), [(0x0a2c0000, 24, 0x0a210009, 7, 3)])

    def test_tunnel_forms(self):
        self.assertEqual(tunnel.transport(tunnel.PROTO_AIPC, 1, 5, source=tunnel.FROM_DP), b"\x00\x01\x05\x00")
        self.assertEqual(tunnel.transport(tunnel.PROTO_INBAND, 0, 0x1234), b"\x01\x80\x34\x12")
        self.assertEqual(tunnel.parse_transport(b"\x00\x81\x05\x00"),
                         dict(protocol=0, source=1, payload=1, domain=5))
        f = tunnel.l2_frame(HOST_MAC, SUP_MAC, tunnel.PROTO_AIPC, 5, bytes(100))
        self.assertEqual(len(f), 126)
        self.assertEqual(f[12:14], b"\x00\x70")           # 112
        self.assertEqual(f[14:22].hex(), "aaaa03025a3c0132")
        h, t, inner = tunnel.parse_l2(f)
        self.assertEqual((h["length"], t["source"], t["domain"], len(inner)), (112, 1, 5, 100))
        p = tunnel.l3_packet(tunnel.ip_int("10.0.0.2"), tunnel.ip_int("10.0.0.1"), tunnel.PROTO_AIPC, 5,
                             bytes(164 - 32))
        self.assertEqual(len(p), 164)
        self.assertEqual(p[0:2], b"\x45\xc0")
        self.assertEqual(p[2:4], b"\xa4\x00")
        self.assertEqual(p[8:10], b"\xff\x11")
        self.assertEqual(p[20:28].hex(), "12b112b1" "0090" "0000")
        (tr, inner), why = tunnel.parse_l3(p, tunnel.ip_int("10.0.0.1"), tunnel.ip_int("10.0.0.2"))
        self.assertIsNone(why)
        self.assertEqual(len(inner), 132)
        bad = bytearray(p)
        bad[6:8] = b"\x40\x00"                             # don't fragment, offset 0: passes
        self.assertIsNone(tunnel.parse_l3(bytes(bad), tunnel.ip_int("10.0.0.1"), tunnel.ip_int("10.0.0.2"))[1])
        bad[6:8] = b"\x00\x01"
        self.assertEqual(tunnel.parse_l3(bytes(bad), tunnel.ip_int("10.0.0.1"), tunnel.ip_int("10.0.0.2"))[1],
                         "fragment")
        self.assertEqual(tunnel.parse_l3(p, tunnel.ip_int("10.0.0.1"), tunnel.ip_int("10.0.0.3"))[1], "source")


class VlanConfig(unittest.TestCase):
    def test_vlan_items_and_objects(self):
        self.assertEqual(cdmcfg.access_item(10).hex(), "000000020001000101000200040000000a")
        self.assertEqual(cdmcfg.native_item(20).hex(), "0000000200010001020003000400000014")
        self.assertEqual(cdmcfg.vlan_obj(1, 2).hex(), "0000000200050001010006000102")
        a = cdmcfg.allowed_item([10, 20])
        self.assertEqual(len(a), 529)
        self.assertEqual(a[:16].hex(), "00000002000100010300040204000200")
        self.assertEqual(a[17:21].hex(), "00200800")
        self.assertEqual(cdmcfg.ranges("10-12:20"), [10, 11, 12, 20])

    def test_an_update_of_a_vlan_and_a_profile(self):
        top = hzq.untlv32(cdmcfg.update(["vlan=10,state=2", "pp=5,name=vm10,access=10"]))
        self.assertEqual(top[0], (25, b"\0\0\0\x02"))
        ops = [dict(hzq.untlv32(v)) for t, v in top[1:]]
        self.assertEqual([o[6] for o in ops], [b"\x01", b"\x01"])
        vlan_oid = dict(hzq.untlv16(ops[0][7]))
        self.assertEqual(vlan_oid[27], b"\0\0\0\x01")
        self.assertEqual(vlan_oid[11], b"\0\0\0\x0a")
        blob = dict(hzq.untlv32(ops[0][24]))
        self.assertEqual(blob[2], b"\0\0\0\xa7")
        self.assertEqual(blob[13], cdmcfg.vlan_obj(1, 2))
        prof = dict(hzq.untlv32(ops[1][24]))
        self.assertEqual(prof[22], b"vm10\0")
        info = hzq.untlv32(prof[23])
        self.assertEqual(info[0], (20, b"\0\0\0\x01"))
        self.assertEqual(dict(hzq.untlv32(info[1][1]))[13], cdmcfg.access_item(10))

    def test_the_igmp_snooping_objects(self):
        top = hzq.untlv32(cdmcfg.update(["igmp=0x02", "igmp-vlan=10,cfg=0x14,lmqi=7", "igmp-del=10"]))
        ops = [dict(hzq.untlv32(v)) for t, v in top[1:]]
        self.assertEqual([o[6] for o in ops], [b"\x01", b"\x01", b"\x02"])
        oids = [dict(hzq.untlv16(o[7])) for o in ops]
        self.assertEqual([(x[27], x[28], x[11]) for x in oids],
                         [(b"\0\0\0\x02", b"\0\0\x01\x38", b"\0\0\0\0"),
                          (b"\0\0\0\x01", b"\0\0\x01\x38", b"\0\0\0\x0a"),
                          (b"\0\0\0\x01", b"\0\0\x01\x38", b"\0\0\0\x0a")])
        glob, vlan = dict(hzq.untlv32(ops[0][24])), dict(hzq.untlv32(ops[1][24]))
        self.assertEqual((glob[2], vlan[2]), (b"\0\0\x01\x38", b"\0\0\x01\x38"))
        self.assertEqual(glob[13].hex(), "00000001" "00000000" "00000004" "00000002")
        self.assertEqual(vlan[13].hex(), "00000002" "00000001" "00000004" "00000014" "00000002" "00000002" "0007")
        top = hzq.untlv32(cdmcfg.update(["intf=0x1c000034,igmp-static=10/239.1.1.1"]))
        intf = dict(hzq.untlv32(dict(hzq.untlv32(top[1][1]))[24]))
        info = hzq.untlv32(intf[23])
        self.assertEqual(info[0], (20, b"\0\0\0\x01"))
        igmp = dict(hzq.untlv32(info[1][1]))
        self.assertEqual(igmp[2], b"\0\0\x01\x38")
        self.assertEqual(igmp[13].hex(), "00000002" "00000003" "00000004" "00000001"
                         "00000004" "0000001c" "00000002" "00000005" "00000004" "0000000a"
                         "00000006" "00000004" "ef010101")


class L3Socket(unittest.TestCase):
    def test_the_layer3_form_over_a_udp_socket_of_port_4785(self):
        try:
            s = tunnel.L3Socket("127.0.0.1")
        except OSError as e:
            self.skipTest("UDP port 4785 is taken: %s" % e)
        try:
            inner = aipc.frame(HOST_MAC, SUP_MAC, OUI, aipc.header(saddr=0x501, daddr=0x602, domain_id=5))
            s.send("127.0.0.1", tunnel.PROTO_AIPC, 5, inner)
            src, t, got = s.recv()
            self.assertEqual((src, t, got), ("127.0.0.1", dict(protocol=0, source=1, payload=0, domain=5), inner))
        finally:
            s.s.close()

    def burst(self, room):
        import socket
        loop = types.SimpleNamespace(tx=None, extra={}, rx_lost=0)
        try:
            c = tunnel.L3Carrier(loop, 5, "127.0.0.1", "127.0.0.1")
        except OSError as e:
            self.skipTest("UDP port 4785 is taken: %s" % e)
        tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            if not room:
                c.sock.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            events = []
            link.listeners.append(lambda what, f: events.append((what, f)))
            for _ in range(500):
                tx.sendto(tunnel.transport(tunnel.PROTO_AIPC, 0, 5) + bytes(60), ("127.0.0.1", tunnel.UDP_PORT))
            c.sock.s.setblocking(False)
            read = 0
            try:
                while True:
                    c._recv()
                    read += 1
            except BlockingIOError:
                pass
            link.listeners.pop()
            return read, loop.rx_lost, [f["count"] for w, f in events if w == "rx-lost"]
        finally:
            tx.close()
            c.sock.s.close()

    def test_a_burst_of_500_is_held_and_what_does_not_fit_is_counted(self):
        if os.geteuid() == 0:  # else the room is capped at net.core.rmem_max
            self.assertEqual(self.burst(room=True), (500, 0, []))
        read, lost, events = self.burst(room=False)
        self.assertGreater(lost, 0)
        self.assertEqual(read + lost, 500)
        self.assertEqual(events, [lost])


class L3CarrierHosts(unittest.TestCase):
    """Several hosts over layer 3: a frame goes to the address its
    destination MAC came from; broadcasts and MACs not seen yet go to every
    host."""

    def test_frames_follow_the_address_each_mac_came_from(self):
        loop = types.SimpleNamespace(tx=lambda f, what="aipc": None, extra={},
                                     tx_filter=types.SimpleNamespace(pass_frame=lambda f, send, what: send(f)))
        try:
            c = tunnel.L3Carrier(loop, 5, "127.0.0.1", "10.0.0.1,10.0.0.2")
        except OSError as e:
            self.skipTest("UDP port 4785 is taken: %s" % e)
        c.sock.s.close()
        sent = []
        c.sock = types.SimpleNamespace(send=lambda ip, proto, dom, inner, payload: sent.append(ip))
        host2 = bytes.fromhex("025a3d400502")
        bcast = aipc.frame(b"\xff" * 6, SUP_MAC, OUI, aipc.header(saddr=0x501, daddr=0xFFFFFFFF, domain_id=5))
        to_host2 = aipc.frame(host2, SUP_MAC, OUI, aipc.header(saddr=0x501, daddr=0x302, domain_id=5))
        loop.tx(to_host2)
        self.assertEqual(sent, ["10.0.0.1", "10.0.0.2"], "not seen yet: every host")
        c.learn(aipc.frame(SUP_MAC, host2, OUI, aipc.header(saddr=0x302, daddr=0x501, domain_id=5)), "10.0.0.2")
        c.learn(aipc.frame(SUP_MAC, b"\x02" * 6, OUI, aipc.header(saddr=0x402, daddr=0x501, domain_id=5)), "10.9.9.9")
        del sent[:]
        loop.tx(to_host2)
        loop.tx(bcast)
        self.assertEqual(sent, ["10.0.0.2", "10.0.0.1", "10.0.0.2"])
        self.assertNotIn(b"\x02" * 6, c.peer_of, "an address that is no host's is not learned")


class LoopWait(unittest.TestCase):
    """A run with until() returns soon after it turns true, frame or not."""

    def test_until_seen_without_a_frame(self):
        r, w = os.pipe()
        try:
            loop = link.Loop()
            loop.extra[r] = lambda: os.read(r, 1)  # a reader that never fires
            turn = time.monotonic() + 0.2
            start = time.monotonic()
            self.assertTrue(loop.run(20, until=lambda: time.monotonic() >= turn))
            self.assertLess(time.monotonic() - start, 2)
            start = time.monotonic()
            self.assertFalse(loop.run(0.3, until=lambda: False))
            self.assertLess(time.monotonic() - start, 2)
        finally:
            os.close(r)
            os.close(w)


class FullQueue(unittest.TestCase):
    """A send refused with ENOBUFS is tried again; another error is raised."""

    class Sock:
        def __init__(self, refusals, err=errno.ENOBUFS):
            self.refusals, self.err, self.frames = refusals, err, []

        def send(self, frame):
            if self.refusals:
                self.refusals -= 1
                raise OSError(self.err, os.strerror(self.err))
            self.frames.append(frame)

    def test_a_full_queue_delays_the_frame_and_another_error_is_raised(self):
        sock = self.Sock(3)
        link.Loop(sock=sock).tx(b"\x01" * 60)
        self.assertEqual(sock.frames, [b"\x01" * 60])
        with self.assertRaises(OSError):
            link.Loop(sock=self.Sock(1, errno.ENETDOWN)).tx(b"\x01" * 60)


@unittest.skipUnless(os.geteuid() == 0, "needs root: packet sockets")
class RxRoom(unittest.TestCase):
    """The supervisor's socket holds a burst it does not read yet; what the
    kernel drops for want of room is counted."""

    TYPE = 0x88B5  # local experimental

    def burst(self, room):
        import socket
        rx = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(self.TYPE))
        tx = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
        try:
            rx.setsockopt(link.SOL_PACKET, 23, 1)  # PACKET_IGNORE_OUTGOING: each frame once
            rx.bind(("lo", self.TYPE))
            if room:
                link.Loop.make_room(rx)
            else:
                rx.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)  # scapy's
            loop = link.Loop(sock=types.SimpleNamespace(ins=rx))
            events = []
            link.listeners.append(lambda what, f: events.append((what, f)))
            frame = b"\x00" * 12 + struct.pack(">H", self.TYPE) + bytes(50)
            for _ in range(500):
                tx.sendto(frame, ("lo", 0))
            rx.setblocking(False)
            read = 0
            try:
                while True:
                    rx.recv(2048)
                    read += 1
            except BlockingIOError:
                pass
            loop.count_lost()
            loop.count_lost()  # the kernel's counters start again at each look
            link.listeners.pop()
            return read, loop.rx_lost, [f["count"] for w, f in events if w == "rx-lost"]
        finally:
            rx.close()
            tx.close()

    def test_a_burst_of_500_is_held_and_what_does_not_fit_is_counted(self):
        read, lost, events = self.burst(room=True)
        self.assertEqual((read, lost, events), (500, 0, []))
        read, lost, events = self.burst(room=False)
        self.assertGreater(lost, 0)
        self.assertEqual(read + lost, 500)
        self.assertEqual(events, [lost])


class HeartbeatAnswers(unittest.TestCase):
    """wait-answered heartbeats: the requests sent since the step that their
    hosts have not answered, each host's answers told apart."""

    def test_requests_since_the_step_without_their_hosts_answer(self):
        import scenario
        link.quiet, quiet = True, link.quiet
        n = len(link.listeners)
        try:
            r = scenario.Runner(types.SimpleNamespace(loop=link.Loop()), {})

            def answer(saddr, hb_id):
                link.emit("hzq", opcode=hzq.OPC_HEARTBEAT, saddr=saddr, tlv="8:00,57:%016x,65:01" % hb_id)
            link.emit("heartbeat", to="0x302", id=1)
            link.emit("step", name="online")
            for hb_id, to in ((2, "0x302"), (3, "0x402"), (4, "0x302")):
                link.emit("heartbeat", to=to, id=hb_id)
            answer("0x302", 2)
            answer("0x302", 3)  # another host's id
            self.assertEqual(r.unanswered_heartbeats("online"), ["0x402:3", "0x302:4"])
            self.assertEqual(r.unanswered_heartbeats(), ["0x302:1", "0x402:3", "0x302:4"])
            answer("0x402", 3)
            answer("0x302", 4)
            self.assertEqual(r.unanswered_heartbeats("online"), [])
            self.assertEqual(r.command(["wait-answered", "heartbeats", "after=online", "timeout=1"]), None)
            self.assertEqual(r.command(["wait-answered", "heartbeats", "timeout=0.05"]), 1)
            self.assertEqual(r.command(["wait-answered", "heartbeats", "timeout=0.05", "soft=1"]), None)
            self.assertEqual([f.get("left") for w, f in r.seen if w == "unanswered"], ["0x302:1"])
        finally:
            del link.listeners[n:]
            link.quiet = quiet


class Matches(unittest.TestCase):
    """The events counted since the last step of a name, by a wait's tally
    as by a single call."""

    def test_since_the_last_step_of_the_name(self):
        import scenario
        link.quiet, quiet = True, link.quiet
        n = len(link.listeners)
        try:
            r = scenario.Runner(types.SimpleNamespace(loop=link.Loop()), {})
            delivered = r.counter("delivered", {"kind": "ack"}, "round")
            everything = r.counter("delivered", {})
            steps = r.counter("step", {}, "round")
            rounds = []
            for name, acks in (("round", 2), ("other", 1), ("round", 3)):
                link.emit("step", name=name)
                for i in range(acks):
                    link.emit("delivered", id=i, kind="ack")
                link.emit("delivered", id=9, kind="heartbeat")
                rounds.append((delivered(), steps(), r.matches("delivered", {"kind": "ack"}, "round")))
            # A later step of the name starts the count again; "other" is
            # counted within the round before it.
            self.assertEqual(rounds, [(2, 0, 2), (3, 1, 3), (3, 0, 3)])
            self.assertEqual(everything(), 9)
            self.assertEqual(r.matches("delivered", {}, "nosuch"), 0)
            self.assertEqual(r.matches("step", {"name": "round"}), 2)
            self.assertEqual(r.command(["wait-for", "delivered", "kind=ack", "count=3", "after=round", "timeout=1"]),
                             None)
            self.assertEqual(r.command(["wait-for", "delivered", "kind=ack", "count=4", "after=round",
                                        "timeout=0.05"]), 1)
        finally:
            del link.listeners[n:]
            link.quiet = quiet


class WaitDelivered(unittest.TestCase):
    """wait-delivered: the reliable messages open when it starts, each
    acknowledged, or one of them given up."""

    def test_acknowledged_given_up_or_out_of_time(self):
        import scenario
        link.quiet, quiet = True, link.quiet
        n = len(link.listeners)
        try:
            s = sup.Supervisor(link.Loop(), OUI, SUP_MAC, 0x0501, 5)
            s.frames = False
            r = scenario.Runner(s, {})
            ack = lambda mid: s.on_frame(aipc.frame(SUP_MAC, HOST_MAC, OUI, aipc.header(
                flags=aipc.F_ACK, saddr=0x0602, daddr=0x0501, msg_id=mid, domain_id=5)))
            wait = ["wait-delivered", "timeout=5"]
            self.assertIsNone(r.command(wait))
            a, b = s.ep.send(0x0602, bytes(10)), s.ep.send(0x0602, bytes(10))
            s.loop.later(0.05, lambda: ack(a))
            s.loop.later(0.1, lambda: ack(b))
            self.assertIsNone(r.command(wait))
            self.assertEqual(s.ep.pending, {})
            # One given up ends the wait at once, another still open or not.
            c, d = s.ep.send(0x0602, bytes(10)), s.ep.send(0x0602, bytes(10))
            s.ep.pending[c]["retries"] = 0
            s.loop.later(0.05, lambda: s.ep._retransmit(s.ep.pending[c]))
            s.loop.later(0.3, lambda: ack(d))
            start = time.monotonic()
            self.assertEqual(r.command(wait), 1)
            self.assertLess(time.monotonic() - start, 0.9)
            err = [f for w, f in r.seen if w == "error"][-1]
            self.assertEqual((err["given_up"], err["left"]), (str(c), "1"))
            self.assertIsNone(r.command(wait))
            s.ep.send(0x0602, bytes(10))
            self.assertEqual(r.command(["wait-delivered", "timeout=0.1"]), 1)
            self.assertEqual([f["left"] for w, f in r.seen if w == "error"][-1], "1")
        finally:
            del link.listeners[n:]
            link.quiet = quiet


class Transport(unittest.TestCase):
    """The supervisor's AIPC end against frames the host would send."""

    def setUp(self):
        self.loop = FakeLoop()
        self.events = []
        link.listeners.append(self.record)
        self.s = sup.Supervisor(self.loop, OUI, SUP_MAC, 0x0501, 5)
        self.s.frames = False

    def tearDown(self):
        link.listeners.remove(self.record)

    def record(self, what, fields):
        self.events.append((what, fields))

    def of(self, what):
        return [f for w, f in self.events if w == what]

    def host_frame(self, flags, msg_id, data, offset=0, dom=5, type=0, daddr=0x0501):
        return aipc.frame(SUP_MAC, HOST_MAC, OUI, aipc.header(flags=flags, type=type, total_len=40 + len(data),
                                                               saddr=0x0602, daddr=daddr, msg_id=msg_id,
                                                               offset=offset, domain_id=dom) + data)

    def sent(self):
        out = [aipc.decode(f, OUI) for f in self.loop.sent]
        self.loop.sent.clear()
        return out

    def test_a_protected_tunnel_frame_is_opened_and_its_aipc_frame_received(self):
        self.s.isec_key = TunnelSecurity.KEY
        inner = self.host_frame(0, 7, bytes(8))
        for secured, verified in ((tunnelsec.isec_protect(self.s.isec_key, inner), 1),
                                  (tunnelsec.isec_protect(tunnelsec.IsecKey(bytes(16), bytes(16)), inner), 0)):
            self.events.clear()
            self.s.on_frame(tunnel.l2_frame(SUP_MAC, HOST_MAC, tunnel.PROTO_AIPC, 5, secured,
                                            payload=tunnel.PAYLOAD_ENCRYPTED, source=tunnel.FROM_DP))
            self.assertEqual([f["verified"] for f in self.of("isec")], [verified])
            self.assertEqual(len(self.of("msg")), verified)

    def test_a_key_push_is_learnt_and_answered_and_aipc_then_crosses_under_the_session_key(self):
        chunks = ["EBESExQVFhcYGRob", "oKGio6Slpqeoqaqr", "WltYWV5fXF1SU1BR"]
        self.s.l3sec = tunnelsec.L3Sec(chunks, 5)
        host = tunnelsec.L3Sec(chunks, 5)     # the host's view: the same master key
        out = []
        self.s.l3_carrier = types.SimpleNamespace(
            send_l3sec=lambda frame, protocol, emk, slot=1: out.append(self.s.l3sec.protect(frame, protocol, emk)))
        sk = bytes(range(100, 116))
        push = tunnelsec.l3_protect(host.mk, struct.pack("<I", 1) + sk, tunnelsec.PROTO_GCM, 5, True,
                                    bytes(12), source=tunnelsec.FROM_DP)
        for _ in range(2):
            self.s.on_l3sec("10.0.0.1", push)
        # the same frame twice: its key and nonce repeat; one key, answered each time under the master key
        self.assertEqual([f["repeat"] for f in self.of("l3sec")], [0, 1])
        self.assertEqual([f["same"] for f in self.of("key-push")], [0, 1])
        self.assertEqual(self.s.l3sec.sk, sk)
        self.assertEqual(len(out), 2)
        host.sk = sk
        (f, body), _ = host.open(out[0])
        self.assertEqual((f["protocol"], f["emk"], f["source"], f["slot"]), (tunnelsec.PROTO_GCM, 1, 1, 1))
        # a unicast AIPC frame of the host under the session key is received
        inner = self.host_frame(0, 7, bytes(8))
        self.s.on_l3sec("10.0.0.1", tunnelsec.l3_protect(sk, inner, tunnelsec.PROTO_AIPC, 5, False, bytes(12)))
        self.assertEqual(len(self.of("msg")), 1)
        self.assertEqual(self.of("l3sec")[-1]["emk"], 0)
        self.s.on_l3sec("10.0.0.1", tunnelsec.l3_protect(bytes(16), inner, tunnelsec.PROTO_AIPC, 5, False, bytes(12)))
        self.assertEqual((self.of("l3sec")[-1]["verified"], self.of("l3sec")[-1]["why"]), (0, "tag"))

    def test_the_layer2_carrier_sends_the_supervisors_frames_as_tunnel_frames_the_host_accepts(self):
        for key in (None, TunnelSecurity.KEY):
            self.s.isec_key = key
            c = tunnel.L2Carrier(self.loop, 5, key)
            self.s.ep.send_frame(HOST_MAC, aipc.header(flags=1, saddr=0x0501, daddr=0x0602))
            self.loop.tx = c._plain_tx
            (f,) = self.loop.sent
            self.loop.sent.clear()
            h, tr, inner = tunnel.parse_l2(f)
            self.assertEqual((f[0:6], f[6:12], h["length"]), (HOST_MAC, SUP_MAC, len(f) - 14))
            self.assertEqual((tr["protocol"], tr["source"], tr["domain"]), (tunnel.PROTO_AIPC, tunnel.FROM_CP, 5))
            self.assertEqual(tr["payload"], tunnel.PAYLOAD_RAW if key is None else tunnel.PAYLOAD_ENCRYPTED)
            # the supervisor's own receive path opens what it sent
            self.events.clear()
            self.s.on_tunnel("l2", dict(tr, length=h["length"]), inner)
            self.assertEqual(len(self.of("isec")), 0 if key is None else 1)
            self.assertEqual(len(self.of("tunnel")), 1)

    def test_a_reliable_message_is_retransmitted_six_times_then_given_up(self):
        self.s.ep.macs[0x0602] = HOST_MAC
        self.s.ep.send(0x0602, bytes(1335))
        self.loop.advance(20)
        frames = self.sent()
        self.assertEqual(len(frames), 14)
        self.assertEqual(sorted({f["offset"] for f in frames}), [0, 1374])
        self.assertTrue(all(f["dst"] == HOST_MAC for f in frames))
        self.assertEqual(len(self.of("timeout")), 1)
        self.assertEqual(self.s.ep.stats["tx_retrans"], 6)

    def test_retries_sets_the_retransmissions_of_the_messages_sent_after_it(self):
        import scenario
        r = scenario.Runner(self.s, {})
        self.s.ep.macs[0x0602] = HOST_MAC
        before = self.s.ep.send(0x0602, bytes(10))
        self.assertIsNone(r.command(["retries", "2"]))
        after = self.s.ep.send(0x0602, bytes(10))
        self.loop.advance(20)
        sent = self.sent()
        self.assertEqual([sum(f["msg_id"] == m for f in sent) for m in (before, after)], [7, 3])
        self.assertEqual(sorted(int(f["id"]) for f in self.of("timeout")), sorted([before, after]))
        self.assertIsNone(r.command(["retries", "30"]))
        late = self.s.ep.send(0x0602, bytes(10))
        # Half a minute of retransmissions, a second apart.
        self.loop.advance(30.5)
        self.assertEqual(self.of("timeout")[2:], [])
        self.loop.advance(1)
        self.assertEqual([int(f["id"]) for f in self.of("timeout")[2:]], [late])
        self.assertEqual(sum(f["msg_id"] == late for f in self.sent()), 31)
        with self.assertRaises(scenario.ScenarioError):
            r.command(["retries", "-1"])

    def test_an_ack_ends_the_retransmissions(self):
        mid = self.s.ep.send(0x0602, bytes(10))
        self.loop.advance(1.5)
        self.assertEqual(len(self.sent()), 2)
        self.s.on_frame(self.host_frame(aipc.F_ACK, mid, b""))
        self.loop.advance(10)
        self.assertEqual(self.sent(), [])
        self.assertEqual(self.of("delivered")[0]["id"], mid)

    def test_fragments_in_reverse_order_are_joined_once_and_a_repeat_is_only_acknowledged(self):
        data = bytes(range(256)) * 11
        frags = aipc.fragments(data)
        frames = [self.host_frame(aipc.F_ACK_REQ | (aipc.F_MORE if more else 0), 44, piece, offset=off)
                  for off, more, piece in frags]
        for f in reversed(frames):
            self.s.on_frame(f)
        self.s.on_frame(frames[0])                          # a repeat after completion: a new entry, incomplete
        msgs = self.of("msg")
        self.assertEqual(len(msgs), 1)
        self.assertEqual((msgs[0]["len"], msgs[0]["frags"]), (len(data), 3))
        acks = self.sent()
        self.assertEqual([(a["flags"], a["msg_id"], a["daddr"]) for a in acks], [(aipc.F_ACK, 44, 0x0602)])
        for f in frames[1:]:
            self.s.on_frame(f)
        self.assertEqual(len(self.of("msg")), 1)
        self.assertEqual(len(self.of("duplicate")), 1)
        self.assertEqual(len(self.sent()), 1)
        self.s.on_frame(self.host_frame(aipc.F_ACK_REQ | aipc.F_MORE, 45, bytes(1334)))
        self.loop.advance(12.5)
        self.assertEqual(len(self.of("reassembly-timeout")), 1)

    def test_the_duplicate_window_is_twelve_seconds(self):
        f = self.host_frame(aipc.F_ACK_REQ, 7, hzq.build(0x0501, 0x0602, 9001, b"\x07\0\0\0", token=3,
                                                         response=True))
        self.s.on_frame(f)
        self.loop.advance(11)
        self.s.on_frame(f)
        self.loop.advance(1.5)
        self.s.on_frame(f)
        self.assertEqual(len(self.of("hzq")), 2)
        self.assertEqual(len(self.of("duplicate")), 1)
        self.assertEqual(self.of("hzq")[0]["rr"], "0x80000003")

    def test_frames_of_another_domain_or_destination_are_dropped(self):
        self.s.on_frame(self.host_frame(aipc.F_ACK_REQ, 1, bytes(4), dom=9))
        self.s.on_frame(self.host_frame(aipc.F_ACK_REQ, 2, bytes(4), daddr=0x0601))
        self.assertEqual([d["why"] for d in self.of("drop")], ["domain", "daddr"])
        self.assertEqual(self.of("msg"), [])

    def test_node_id_requests_are_answered_with_the_module_number(self):
        self.s.nodeid_module = 3
        req = hzq.build(0xFFFFFFFF, 0x0602, hzq.OPC_NODEID, hzq.tlv16([(4, hzq.text("50-1a-2b", 48))]),
                        dsap=744, ssap=747, token=9)
        self.s.on_frame(self.host_frame(0, 1, req, daddr=aipc.BROADCAST))
        out = self.sent()
        self.assertEqual(len(out), 1)
        h = hzq.parse(out[0]["data"])
        self.assertEqual((h["opcode"], h["daddr"], h["dsap"], h["rr"]), (hzq.OPC_NODEID, 0x0602, 747, 0x80000009))
        self.assertEqual(dict(hzq.untlv16(h["payload"]))[4][:8], b"50-1a-2b")

    def test_hosts_are_told_apart_by_their_announcements(self):
        for card in (1, 2, 3):
            mac = bytes([2, 0x5a, 0x3d, 0, 0, card])
            c = aipc.config_packet(aipc.host_addr(card), aipc.BROADCAST, 5, addrs=[aipc.host_addr(card)])
            self.s.on_frame(aipc.frame(aipc.BCAST_MAC, mac, OUI, c))
        self.assertEqual([h["addr"] for h in self.of("host")], ["0x202", "0x302", "0x402"])
        self.assertEqual(self.s.ep.mac_of(0x0302), bytes([2, 0x5a, 0x3d, 0, 0, 2]))
        self.assertEqual(self.s.targets("all"), [0x202, 0x302, 0x402])
        self.assertEqual(self.of("config")[1]["addrs"], "0x302")


class TunnelSecurity(unittest.TestCase):
    """The supervisor's cipher code against the openssl and coreutils
    command lines, the NIST GCM vector and the bytes the host's tests pin."""
    KEY = tunnelsec.IsecKey(bytes(range(16)), bytes.fromhex("f0e1d2c3b4a5968778695a4b3c2d1e0f"))

    @staticmethod
    def inner(n):
        f = bytearray([0x5C] * n)
        f[0:6] = bytes.fromhex("025a3c000001")
        f[6:12] = bytes.fromhex("025a3c000099")
        f[12:14] = struct.pack(">H", n - 14)
        f[14:22] = bytes.fromhex("aaaa03025a3c0115")
        return bytes(f)

    def test_isec_is_cbc_and_sha1_as_the_openssl_command_line_makes_them(self):
        frame = self.inner(101)
        data = tunnelsec.isec_protect(self.KEY, frame)
        self.assertEqual(data[:6], bytes([0x11, 3, 0, 0, 15, 0]))
        plain = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", self.KEY.key.hex(),
                                "-iv", self.KEY.iv.hex()], input=data[6:], capture_output=True, check=True).stdout
        digest = subprocess.run(["openssl", "dgst", "-sha1", "-binary"], input=frame, capture_output=True,
                                check=True).stdout
        self.assertEqual(plain[:10], digest[:10])
        self.assertEqual(struct.unpack("<H", plain[10:12])[0], tunnelsec.magic())
        self.assertEqual(plain[12 + 15:], frame)
        # The bytes the host's tests expect of the host for this frame.
        self.assertEqual(tunnelsec.isec_protect(self.KEY, self.inner(100)).hex()[:44],
                         "110300000000f8975d4c2ed6708d1b8caaa71ad974ef")

    def test_isec_open_takes_good_frames_and_names_each_fault(self):
        frame = self.inner(100)
        good = tunnelsec.isec_protect(self.KEY, frame)
        self.assertEqual(tunnelsec.isec_open(self.KEY, good), ((3, 0, frame), None))
        self.assertEqual(tunnelsec.isec_open(self.KEY, tunnelsec.isec_protect(self.KEY, frame, policy=0)),
                         ((0, 0, frame), None))
        other = tunnelsec.IsecKey(bytes(16), self.KEY.iv)
        bad_digest = bytearray(good)
        bad_digest[-1] ^= 1
        cases = [(other, good, "magic"), (self.KEY, bytes([0x12]) + good[1:], "version"),
                 (self.KEY, good + b"x", "length"), (self.KEY, bytes(bad_digest), "digest"),
                 (self.KEY, tunnelsec.isec_protect(self.KEY, frame, mgc=1), "magic")]
        for key, data, why in cases:
            self.assertEqual(tunnelsec.isec_open(key, data), (None, why))
        # the faults the supervisor can send, as its own receiver names them
        for fault, why in (("digest", "digest"), ("magic", "magic"), ("version", "version"), ("pad", "length"),
                           ("length", "length"), ("key", "magic")):
            self.assertEqual(tunnelsec.isec_open(self.KEY, tunnelsec.isec_protect(self.KEY, frame, fault=fault)),
                             (None, why), fault)
        self.assertEqual(tunnelsec.isec_protect(self.KEY, frame, fault="policy")[:4], bytes([0x11, 0, 0, 0]))

    def test_the_key_file_is_private_and_reads_back(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "etc", "hsw", "stun-isec-keys")
            self.KEY.write(path)
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
            back = tunnelsec.IsecKey.from_file(path)
            self.assertEqual((back.key, back.iv), (self.KEY.key, self.KEY.iv))
            self.assertIn("part2 = 060708090a 968778695a", open(path).read())

    def test_gcm_is_the_nist_vector_and_l3_frames_open_only_whole(self):
        k = bytes.fromhex("feffe9928665731c6d6a8f9467308308")
        out = AESGCM(k).encrypt(bytes.fromhex("cafebabefacedbaddecaf888"), bytes.fromhex(
            "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
            "b16aedf5aa0de657ba637b39"), bytes.fromhex("feedfacedeadbeeffeedfacedeadbeefabaddad2"))
        self.assertEqual(out[-16:].hex(), "5bc94fbc3221a5db94fae95ae7121a47")
        key, frame = bytes(range(16)), self.inner(94)
        data = tunnelsec.l3_protect(key, frame, tunnelsec.PROTO_AIPC, 5, False, bytes(range(12)), slot=7)
        self.assertEqual(len(data), 52 + 16 + 94)
        (f, back), why = tunnelsec.l3_open(key, data)
        self.assertEqual((back, f["domain"], f["slot"], f["pad"], f["emk"], f["version"]), (frame, 5, 7, 16, 0, 1))
        for i in (0, 21, 49, 50, len(data) - 1):
            bad = bytearray(data)
            bad[i] ^= 0x80
            self.assertEqual(tunnelsec.l3_open(key, bytes(bad)), (None, "tag"), i)

    def test_the_master_key_is_the_runs_of_the_chunks_base64_decodes(self):
        chunks = ["EBESExQVFhcYGRob", "oKGio6Slpqeoqaqr", "WltYWV5fXF1SU1BR"]
        for text, want in zip(chunks, ["101112131415161718191a1b", "a0a1a2a3a4a5a6a7a8a9aaab",
                                       "5a5b58595e5f5c5d52535051"]):
            out = subprocess.run(["base64", "-d"], input=text.encode(), capture_output=True, check=True).stdout
            self.assertEqual(out.hex(), want)
        self.assertEqual(tunnelsec.master_key(chunks, 5).hex(), "141716111013a1a0a3a2ad5857565554")


class Faults(unittest.TestCase):
    def run_filter(self, **settings_):
        loop = FakeLoop()
        out = []
        f = faults.Filter(loop, "tx", lambda *a, **k: None)
        for action, kv in settings_.items():
            f.set(action, **kv)
        for i in range(12):
            f.pass_frame(i, out.append)
        loop.advance(1)
        return out, f

    def test_the_actions(self):
        self.assertEqual(self.run_filter(drop=dict(every=3))[0], [0, 1, 3, 4, 6, 7, 9, 10])
        self.assertEqual(self.run_filter(dup=dict(every=4))[0], [0, 1, 2, 3, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 11])
        self.assertEqual(self.run_filter(reorder=dict(window=3))[0], [2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9])
        a, _ = self.run_filter(drop=dict(p=0.33, seed=7))
        b, _ = self.run_filter(drop=dict(p=0.33, seed=7))
        self.assertEqual(a, b)
        self.assertLess(len(a), 12)
        loop = FakeLoop()
        out = []
        f = faults.Filter(loop, "rx", lambda *a, **k: None)
        f.set("delay", ms=200)
        f.pass_frame("x", out.append)
        loop.advance(0.1)
        self.assertEqual(out, [])
        loop.advance(0.2)
        self.assertEqual(out, ["x"])


class DBusFrames(unittest.TestCase):
    """The supervisor bus's header, its CRC and the LACP frames it carries."""

    def test_the_crc_is_crc16_modbus(self):
        self.assertEqual(dbus.crc16(b"123456789"), 0x4B37)
        self.assertEqual(dbus.crc16(b""), 0xFFFF)

    def test_the_header_words_and_their_crc(self):
        h = dbus.header(source_ltl=0x25014040, dst_ltl=0x01000001, cos_field=0x2, cos_type=0x3, dbus_type=1,
                        frame_status=0xA5, version=1, bndl_port=0x6, rbh=0x7, source_vlan=3969, sequence_num=0x9,
                        frame_len=0x1234)
        self.assertEqual(h[0:8], bytes.fromhex("2501404001000001"))
        # byte 34 rbh and bndl_port, 35 version and frame_status's high nibble,
        # 36 its low nibble and dbus_type, 37 cos_type and cos_field; 38-39
        # frame_len, 40 sequence_num and the VLAN's high bits, 41 its low byte.
        self.assertEqual(h[12:16], bytes.fromhex("761a5132"))
        self.assertEqual(h[16:20], bytes.fromhex("12349f81"))
        words = struct.unpack(">8I", h)
        crc = dbus.crc16(struct.pack("<7I", *words[:7]) + b"\0\0")
        self.assertEqual(words[7], crc)
        self.assertLess(words[7], 0x10000)
        # over the big-endian words the CRC differs: a host refuses it
        self.assertNotEqual(dbus.crc16(h[:28] + b"\0\0"), crc)

    def test_a_frame_parses_back_and_a_spoiled_crc_is_seen(self):
        inner = dbus.lacp_frame(bytes.fromhex("0011223344aa"), dbus.side(system=b"\x02" * 6, key=7, port=1, state=0x3d),
                                dbus.side(system=b"\x04" * 6, key=9, port=2, state=0x05))
        self.assertEqual(len(inner), dbus.LACP_FRAME_LEN)
        f = dbus.frame(HOST_MAC, SUP_MAC, inner, source_ltl=0x25014040, dst_ltl=1, source_vlan=3969)
        self.assertEqual(f[12:22], struct.pack(">H", len(f) - 14) + bytes.fromhex("aaaa03025a3c0115"))
        d = dbus.parse(f)
        self.assertTrue(d["crc_ok"])
        self.assertEqual((d["source_ltl"], d["dst_ltl"], d["version"], d["dbus_type"], d["source_vlan"]),
                         (0x25014040, 1, 1, 1, 3969))
        self.assertEqual(d["frame_len"], len(f) - 32)
        src, actor, partner = dbus.parse_lacp(d["inner"])
        self.assertEqual(dbus.side_text(actor), "32768/02:02:02:02:02:02/7/32768/1/0x3d")
        self.assertEqual(dbus.side_text(partner), "32768/04:04:04:04:04:04/9/32768/2/0x05")
        self.assertEqual(dbus.side_from_text(dbus.side_text(partner)), partner)
        bad = bytearray(f)
        bad[25] ^= 1
        self.assertFalse(dbus.parse(bytes(bad))["crc_ok"])
        self.assertIsNone(dbus.parse(f[:20] + b"\x01\x20" + f[22:]))

    @unittest.skipUnless(shutil.which("tshark"), "tshark is not installed")
    def test_tshark_reads_the_lacpdu(self):
        d = tempfile.mkdtemp()
        try:
            path = os.path.join(d, "l.pcap")
            p = link.Pcap(path)
            p.write(dbus.lacp_frame(bytes.fromhex("0011223344aa"),
                                    dbus.side(sys_prio=100, system=bytes.fromhex("021b21000001"), key=7, port_prio=200,
                                              port=1, state=0x3d),
                                    dbus.side(system=bytes.fromhex("025a3d000099"), key=9, port=0x4040, state=0x05)))
            p.f.close()
            out = subprocess.run(["tshark", "-r", path, "-T", "fields", "-E", "separator=,", "-e", "slow.subtype",
                                  "-e", "lacp.version", "-e", "lacp.actor.sys_priority", "-e", "lacp.actor.sysid",
                                  "-e", "lacp.actor.key", "-e", "lacp.actor.port_priority", "-e", "lacp.actor.port",
                                  "-e", "lacp.actor.state", "-e", "lacp.partner.sysid", "-e", "lacp.partner.key",
                                  "-e", "lacp.partner.port", "-e", "lacp.partner.state", "-e", "_ws.expert"],
                                 capture_output=True, text=True, check=True).stdout.strip()
            self.assertEqual(out, "0x01,0x01,100,02:1b:21:00:00:01,7,200,1,0x3d,02:5a:3d:00:00:99,9,16448,0x05,")
        finally:
            shutil.rmtree(d)


@unittest.skipUnless(shutil.which("tshark"), "tshark is not installed")
class Tshark(unittest.TestCase):
    """tshark reads the framing of what the supervisor writes."""

    def test_tshark_decodes_the_frames(self):
        from scapy.all import IP, UDP, Ether, raw
        d = tempfile.mkdtemp()
        try:
            path = os.path.join(d, "f.pcap")
            p = link.Pcap(path)
            data = aipc.header(flags=1, total_len=60, saddr=0x501, daddr=0x602, msg_id=1, domain_id=5) + bytes(20)
            p.write(aipc.frame(HOST_MAC, SUP_MAC, OUI, data))
            p.write(aipc.frame(HOST_MAC, SUP_MAC, OUI, aipc.header(flags=aipc.F_ACK, saddr=0x501, daddr=0x602)))
            inner = aipc.frame(HOST_MAC, SUP_MAC, OUI, data)
            p.write(tunnel.l2_frame(HOST_MAC, SUP_MAC, tunnel.PROTO_AIPC, 5, inner + bytes(126 - 26 - len(inner))))
            udp = tunnel.transport(tunnel.PROTO_AIPC, 0, 5) + inner
            p.write(raw(Ether(dst=HOST_MAC, src=SUP_MAC) / IP(src="10.0.0.2", dst="10.0.0.1", tos=0xC0, ttl=255) /
                        UDP(sport=4785, dport=4785) / udp))
            # the layer-3 form as the host writes it, behind an Ethernet header
            l3 = tunnel.l3_packet(tunnel.ip_int("10.0.0.1"), tunnel.ip_int("10.0.0.2"), tunnel.PROTO_AIPC, 5,
                                  bytes(164 - 32))
            p.write(SUP_MAC + HOST_MAC + b"\x08\x00" + l3)
            p.f.close()
            out = subprocess.run(["tshark", "-r", path, "-T", "fields", "-E", "separator=,", "-e", "eth.len",
                                  "-e", "llc.dsap", "-e", "llc.control", "-e", "llc.oui", "-e", "llc.pid",
                                  "-e", "udp.srcport", "-e", "udp.dstport"],
                                 capture_output=True, text=True, check=True).stdout.splitlines()
            oui = str(int.from_bytes(OUI, "big"))
            self.assertEqual(out[0], "68,0xaa,0x0003,%s,0x0120,," % oui)
            self.assertEqual(out[1], "48,0xaa,0x0003,%s,0x0120,," % oui)
            self.assertEqual(out[2], "112,0xaa,0x0003,%s,0x0132,," % oui)
            self.assertTrue(out[3].endswith(",4785,4785"), out[3])
            self.assertTrue(out[4].endswith(",4785,4785"), out[4])
            ul = subprocess.run(["tshark", "-r", path, "-Y", "frame.number==5", "-T", "fields", "-e", "udp.length"],
                                capture_output=True, text=True, check=True).stdout.strip()
            self.assertEqual(ul, "144")
            n = subprocess.run(["tshark", "-r", path, "-Y", "udp.port==4785"], capture_output=True, text=True,
                               check=True).stdout.splitlines()
            self.assertEqual(len(n), 2)
        finally:
            shutil.rmtree(d)


if __name__ == "__main__":
    link.quiet = True
    unittest.main()
