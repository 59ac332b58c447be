"""QoS policy nodes as the QoS manager sends them: network-order TLV16
arrays, unions carried as one inner TLV (type, length, value), written from
the node tables of the QoS message codecs (current layout)."""
import struct

from hzq import tlv16


def inner(t, v):
    return struct.pack(">HH", t, len(v)) + v


def be32(v):
    return struct.pack(">I", v)


def be64(v):
    return struct.pack(">Q", v)


def node(kind, body_type, body):
    """A policy node: kind (TLV 19), body (TLV 20 holding inner 69/70/71)."""
    return tlv16([(19, bytes([kind])), (20, inner(body_type, body))])


def policer(cir, pir, bc, be, rate_unit, burst_unit, flags):
    """A policer node (kind 1): rates and bursts, units, flags, the conform
    action's 25 bytes as they stand."""
    return node(1, 70, tlv16([(35, be64(cir)), (36, be64(pir)), (37, be64(bc)), (38, be64(be)),
                              (39, be32(rate_unit)), (40, be32(burst_unit)), (41, bytes([flags])), (74, bytes(25))]))


def range_filter(match_type, ranges, count=None):
    """A filter of match type 8 or 9 over (low, high) ranges; count: the
    range count it claims (default: the ranges')."""
    rl = tlv16([(3, be32(len(ranges) if count is None else count))] +
               [(4, tlv16([(1, be32(lo)), (2, be32(hi))])) for lo, hi in ranges])
    return tlv16([(68, be32(0)), (5, b"\0"), (6, bytes([match_type])), (7, inner(88 if match_type == 9 else 87, rl))])


def acl_filter(acl_id):
    """An access-group filter (match type 1)."""
    return tlv16([(68, be32(0)), (5, b"\0"), (6, b"\x01"), (7, inner(81, tlv16([(34, inner(106, be64(acl_id)))])))])


def classmap(op, filters, count=None):
    """A class-map node (kind 0): match operation, filter count (default:
    the filters'), filters."""
    return node(0, 69, tlv16([(15, bytes([op])), (17, bytes([len(filters) if count is None else count])),
                              (115, tlv16([(18, f) for f in filters]))]))


def queue_filter(cos):
    """A queuing filter (match type 10) of one CoS value: a 4-byte bitmap."""
    bits = bytearray(4)
    bits[cos // 8] |= 0x80 >> (cos % 8)
    return tlv16([(68, be32(0)), (5, b"\0"), (6, b"\x0a"), (7, inner(84, tlv16([(11, bytes(bits))])))])


def bandwidth(pct):
    """A bandwidth set action (kind 5): the share in percent."""
    return tlv16([(21, be32(5)), (22, inner(91, tlv16([(118, be64(pct))])))])


def queue_limit(n):
    """A queue-limit set action (kind 6): the queue length."""
    return tlv16([(21, be32(6)), (22, inner(92, tlv16([(122, be64(n))])))])


def set_action(kind, value):
    """A set action of kinds 0-4 (a u32 value)."""
    return tlv16([(21, be32(kind)), (22, inner(90, be32(value)))])


def group(class_id, policer_id, sets):
    """An action group: class, policer (0 none) and queuing references, the
    set-action count and exactly two set actions."""
    n = len(sets)
    sets = sets + [set_action(0, 0)] * (2 - n)
    return tlv16([(23, inner(105, be64(class_id))), (107, inner(108, be64(policer_id))),
                  (109, inner(110, be64(0))), (25, be32(n)), (66, be32(0))] + [(72, s) for s in sets])


def policy(groups):
    """A policy node (kind 2): the class count and the action groups."""
    return node(2, 71, tlv16([(27, be32(len(groups)))] + [(28, g) for g in groups]))


if __name__ == "__main__":
    p = policer(1, 2, 3, 4, 3, 1, 2)
    assert len(p) == 119, len(p)
    assert p[:4] == be32(2) and p[4:9] == b"\x00\x13\x00\x01\x01"
    assert p[9:13] == b"\x00\x14\x00\x6a" and p[13:17] == b"\x00\x46\x00\x66"
    assert set_action(3, 46) == tlv16([(21, b"\0\0\0\x03"), (22, inner(90, b"\0\0\0\x2e"))])
    print("ok")
