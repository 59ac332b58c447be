"""The supervisor's ZTG component (SAP 400), built here apart from the
host's codec: the SXP global settings (148544) and SGT assignment (148546),
the IP-SGT version publish (148585) and binding update (148587); the host's
binding export (148549), sync request (148586) and SXP answers decoded.

Counts and TLV headers are big-endian; "swapped" fields big-endian, "raw"
fields little-endian (the hosts' order)."""
import struct

from hzq import tlv16, tlv32, untlv16, untlv32

OPC_SXP_GLOBAL = 148544
OPC_SXP_SGT = 148546
OPC_SXP_CMD = 148548
OPC_BINDING = 148549
OPC_VERSION = 148585
OPC_SYNC = 148586
OPC_UPDATE = 148587
SAP_ZTG = 400

# Per-port command keys of interface and profile objects.
KEY_SGT, KEY_ENABLE, KEY_STATIC, KEY_DYNAMIC, KEY_PROPAGATE, KEY_ENFORCE, KEY_POLICY = range(1, 8)


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def header(hdr16=0, hdr32=0):
    return [(6, be16(hdr16)), (7, be32(hdr32))]


def port_cmd(key, value=0, sgt=0, peer=b""):
    """ztg_xlate_cmd_params_t: key, value, SGT (raw), 64 peer-name bytes, a raw word."""
    name = (peer + bytes(64))[:64]
    return tlv16([(32, bytes([key])), (33, bytes([value & 0xFF])), (34, le16(sgt))] +
                 [(35, bytes([c])) for c in name] + [(36, le32(0))])


def global_object(user_type, value, hdr16=0, hdr32=0):
    """The global objects: enable (0, TLV 26), device tracking (1, TLV 27),
    device SGT (2, TLV 27 big-endian u16), statistics enable (3, TLV 27)."""
    if user_type == 2:
        return tlv16(header(hdr16, hdr32) + [(27, be16(value))])
    return tlv16(header(hdr16, hdr32) + [(26 if user_type == 0 else 27, bytes([value & 0xFF]))])


def sxp_global(sxp_state, device_tracking, device_sgt=0, rbacl_stats=0, hdr16=0, hdr32=0):
    """148544: the header, then the 5-byte settings raw (state, tracking, SGT in host order, stats)."""
    conf = bytes([sxp_state & 0xFF, device_tracking & 0xFF]) + le16(device_sgt) + bytes([rbacl_stats & 0xFF])
    return tlv16(header(hdr16, hdr32) + [(8, conf)])


def sxp_sgt(sgt, ifindexes, old_sgt=0, action=0, count=None, hdr16=0, hdr32=0):
    """148546: SGT, old SGT, action, the count (the number of indexes unless given) and one TLV 5 each."""
    n = len(ifindexes) if count is None else count
    return tlv16(header(hdr16, hdr32) + [(1, be16(sgt)), (2, be16(old_sgt)), (3, be32(action)), (4, be32(n))] +
                 [(5, be32(i)) for i in ifindexes])


def publish(version):
    """148585: the supervisor's version (TLV32, raw)."""
    return tlv32([(49, le32(version))])


def binding(ip, sgt, opcode=1, source=0):
    """qk_ztg_msg_ipv4sgt_t, all raw: source, opcode, the address as the host's u32, SGT."""
    a = struct.unpack(">I", bytes(int(x) for x in ip.split(".")))[0] if isinstance(ip, str) else ip
    return tlv32([(50, le32(source)), (51, le32(opcode)), (52, le32(a)), (53, le16(sgt))])


def update(version, content_type, bindings, incremental=0, count=None):
    """148587 (TLV32, raw): the version, content type (1 incremental, 2 full),
    the count (the number of bindings unless given), one TLV 56 each; bindings
    are (ip, sgt[, opcode[, source]])."""
    n = len(bindings) if count is None else count
    return tlv32([(57, le32(0)), (58, le32(0)), (59, b"\x00"), (60, bytes([incremental & 0xFF])), (61, le16(0)),
                  (49, le32(version)), (54, le32(content_type)), (55, le32(n))] +
                 [(56, binding(*b)) for b in bindings])


def sync_request(payload):
    """148586: (full download, version), 8 plain bytes in the host's order."""
    return struct.unpack("<II", payload[:8])


def answer(payload):
    """The answer to 148544 and 148546: (hdr16, opcode, hdr32, status)."""
    f = {t: v for t, v in untlv16(payload)}
    num = lambda t: int.from_bytes(f.get(t, b""), "big")
    return num(6), num(23), num(7), num(24)


def bindings_exported(payload):
    """148549: the bindings, each a dict of its fields (address as dotted IPv4)."""
    out = []
    for t, v in untlv16(payload):
        if t != 22:
            continue
        f = {ft: fv for ft, fv in untlv16(v)}
        addr = f.get(16, bytes(20))
        b = {"addr_type": struct.unpack("<I", addr[:4])[0],
             "ip": ".".join(str(x) for x in struct.pack(">I", struct.unpack("<I", addr[4:8])[0]))}
        for name, ft in (("vlan", 17), ("ifindex", 18), ("old_ifindex", 19), ("sgt", 1), ("source", 20),
                         ("flag", 25), ("cmd", 21)):
            b[name] = int.from_bytes(f.get(ft, b""), "big")
        out.append(b)
    return out


# --- RBACLs and tag-pair mappings (global objects, user types 5 and 6) --------

OPC_RBACL_STATS = 24577
OPC_RBACL_STATS_REQ = 24578
OPC_RBACL_STATS_CLR = 24579
UT_STATS_ENABLE, UT_RBACL, UT_RBACL_MAPPING = 3, 5, 6


def rbacl_data(nodes, rules, root, rbacl_id):
    """The policy data: the 18-byte header (5 bytes, rules, root node id, a
    byte, RBACL id; words big-endian), then the node blobs back to back."""
    return struct.pack(">5sIIBI", b"\0" * 5, rules, root, 0, rbacl_id) + b"".join(nodes)


def rbacl_message(name, nodes, rules, root, rbacl_id, data_len=None, twice=False):
    """qk_ztg_rbacl_policy_t as TLV32: raw u8 (37), the name as 128 one-byte
    records (38), raw u16 (39), the node count raw (40), 256 node sizes
    big-endian (41), the data length raw (42), the policy data (43)."""
    data = rbacl_data(nodes, rules, root, rbacl_id)
    n = (name.encode() + bytes(128))[:128]
    sizes = [len(x) for x in nodes] + [0] * (256 - len(nodes))
    recs = [(37, b"\0")] + [(38, bytes([c])) for c in n] + [(39, le16(0)), (40, le16(len(nodes)))]
    recs += [(41, be16(s)) for s in sizes] + [(42, le32(len(data) if data_len is None else data_len)), (43, data)]
    if twice:
        recs.append((43, data))
    return tlv32(recs)


def rbacl_payload(plain, announced=None, corrupt=False):
    """The object's data: the inflated length (big-endian), then the zlib stream."""
    import zlib
    z = bytearray(zlib.compress(plain))
    if corrupt:
        z[len(z) // 2] ^= 0xFF
    return be32(len(plain) if announced is None else announced) + bytes(z)


def rbacl_mapping(sgt, dgt, name, hdr16=0, hdr32=0):
    """qk_ztg_rbacl_mapping_msg_t: the header, then TLV 44 with the 133-byte
    mapping raw (a byte, SGT and DGT in the host's order, the name)."""
    m = b"\0" + le16(sgt) + le16(dgt) + (name.encode() + bytes(128))[:128]
    return tlv16(header(hdr16, hdr32) + [(44, m)])


def rbacl_stats(payload):
    """Notification 24577, every word big-endian: (num_resp, size, entries),
    each entry (root node id, [(rbacl id, [(node id, hits), ...]), ...])."""
    be = lambda o: struct.unpack(">I", payload[o:o + 4])[0] if o + 4 <= len(payload) else 0
    num_resp, size = be(0), be(4)
    out, re_off = [], 8
    for _ in range(num_resp):
        if re_off + 12 > len(payload):
            break
        root, num_rbacl, re_size = be(re_off), be(re_off + 4), be(re_off + 8)
        acls, ae = [], re_off + 12
        for _ in range(num_rbacl):
            rid, num_ent, ae_size = be(ae), be(ae + 4), be(ae + 8)
            rules = [(be(ae + 12 + 12 * k), (be(ae + 16 + 12 * k) << 32) | be(ae + 20 + 12 * k))
                     for k in range(num_ent) if ae + 24 + 12 * k <= len(payload)]
            acls.append((rid, rules))
            if not ae_size:
                break
            ae += ae_size
        out.append((root, acls))
        if not re_size:
            break
        re_off += re_size
    return num_resp, size, out
