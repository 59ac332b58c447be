#!/usr/bin/python3
"""The supervisor's TLV16 records against the daemon's message codec: what
the supervisor builds, the codec reads as the fields meant; what the codec
builds for the host, the supervisor reads.

  test_msgcodec.py MSGCODEC"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hzq  # noqa: E402

MSGCODEC = None
MAC = bytes.fromhex("025a3d000099")


def decode(name, body):
    out = subprocess.run([MSGCODEC, "decode", name, body.hex()], capture_output=True, text=True, check=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines())


def encode(name, **fields):
    args = ["%s=%s" % (k.lstrip("f").replace("_", "."), v) for k, v in fields.items()]
    out = subprocess.run([MSGCODEC, "encode", name] + args, capture_output=True, text=True, check=True).stdout
    return bytes.fromhex(out.strip())


class CodecReadsTheSupervisor(unittest.TestCase):
    def mac_of(self, d, prefix):
        return bytes(int(d["%s.29.28[%d]" % (prefix, i)], 16) for i in range(6))

    def test_heartbeat_request(self):
        d = decode("heartbeat_req", hzq.heartbeat_request(7, MAC, modules=[5], mct=1, role=2, sup_type=1))
        self.assertEqual(self.mac_of(d, "32"), MAC)
        self.assertEqual(d["32.30"], "02000000")
        self.assertEqual(d["32.31"], "01000000")
        self.assertEqual(d["33"], "01000000")
        self.assertEqual(d["57"], "0700000000000000")
        self.assertEqual(d["93"][:10], "8000000004")      # size 128 little-endian, module 5

    def test_nodeid_response(self):
        d = decode("nodeid_resp", hzq.nodeid_response(3, "50-1a", MAC, switch_uuid="dvs-1", loss=18))
        # the module number travels little-endian and the limit big-endian:
        # the handler byte-swaps both after the codec read them
        self.assertEqual(d["1"], "00000003")
        self.assertEqual(d["97"], "00000012")
        self.assertEqual(bytes.fromhex(d["4"]).rstrip(b"\0"), b"50-1a")
        self.assertEqual(bytes.fromhex(d["96"]).rstrip(b"\0"), b"dvs-1")
        self.assertEqual(self.mac_of(d, "32"), MAC)

    def test_module_insertion(self):
        self.assertEqual(decode("modins_start_req", hzq.modins_start(2))["77"], "0200")
        d = decode("modins_end_req", hzq.modins_end(uptime_ms=5, start_ms=6, timed_out=1))
        self.assertEqual((d["26"], d["43"], d["62"], d["44.37"]), ("01000000", "05" + "00" * 7, "06" + "00" * 7,
                                                                   "00000000"))


class SupervisorReadsTheCodec(unittest.TestCase):
    def test_heartbeat_response(self):
        body = encode("heartbeat_resp", f9="01", f1="05000000", f57="0800000000000000", f65="01")
        items = hzq.untlv16(body)
        self.assertEqual([t for t, _ in items], [8, 55, 9, 10, 6, 7, 1, 34, 57, 65])
        d = dict(items)
        self.assertEqual((d[9], d[57], d[65]), (b"\x01", (8).to_bytes(8, "big"), b"\x01"))

    def test_module_insertion_answer(self):
        d = dict(hzq.untlv16(encode("modins_resp", f1="00000002", f44_37="20000000")))
        self.assertEqual(d[1], b"\x02\x00\x00\x00")
        beacon = dict(hzq.untlv16(d[44]))
        self.assertEqual(beacon[37], (0x20).to_bytes(4, "big"))


class ScenarioBodies(unittest.TestCase):
    def test_a_codec_body_of_a_scenario_is_what_msgcodec_builds(self):
        import link
        import scenario
        import settings
        import sup
        link.quiet = True
        s = sup.Supervisor(link.Loop(), settings.oui_bytes(settings.load()), MAC, 0x0501, 5)
        r = scenario.Runner(s, {}, MSGCODEC)
        body = r.body({"codec": "modins_resp", "f.1": "00000002"})
        self.assertEqual(body, encode("modins_resp", f1="00000002"))
        with self.assertRaises(scenario.ScenarioError):
            r.body({"codec": "modins_resp", "f.999": "00"})


if __name__ == "__main__":
    MSGCODEC = sys.argv.pop(1)
    unittest.main()
