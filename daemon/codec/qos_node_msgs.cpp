// QoS policy nodes: the walk over their network-order TLV16 arrays, and one
// pass over a node that either decodes it into the packed records or only
// measures the size the decoded node needs, in the current and the older
// layout; policy instances in both; statistics requests.
#include "qos_node_msgs.h"

#include <cstring>
#include "qk_byteorder.h"
#include "qos_policy_msgs.h"
#include "tlvu.h"

namespace {

struct tlv_walk {
    const uint8_t *p;
    uint32_t left;
    uint32_t count;
};

uint64_t rd64(const uint8_t *p) { return (uint64_t)qk_get_be32(p) << 32 | qk_get_be32(p + 4); }

// An array with its count word.
bool readable(const void *tlv, uint32_t length) { return tlv && length >= 4; }

// An array of length bytes: false when its count word is missing.
bool walk_open(tlv_walk *w, const void *tlv, uint32_t length)
{
    if (!readable(tlv, length))
        return false;
    w->p = static_cast<const uint8_t *>(tlv) + 4;
    w->left = length - 4;
    w->count = qk_get_be32(static_cast<const uint8_t *>(tlv));
    return true;
}

// The next record: 1, 0 at the end, -1 for a record crossing the array.
int walk_next(tlv_walk *w, uint16_t *type, const uint8_t **value, uint32_t *vlen)
{
    if (w->count == 0)
        return 0;
    if (w->left < 4)
        return -1;
    uint16_t len = qk_get_be16(w->p + 2);
    if (len > w->left - 4)
        return -1;
    *type = qk_get_be16(w->p);
    *value = w->p + 4;
    *vlen = len;
    w->p += 4u + len;
    w->left -= 4u + len;
    w->count--;
    return 1;
}

// What a record's function returns to end its array's walk early, without
// error (no codec status is 1).
constexpr uint32_t WALK_STOP = 1;

// Calls fn(type, value, length) on each record of the array at v until one
// returns a status: that status (0 for WALK_STOP), or QK_QOS_CODEC_BAD for
// an array that cannot be read.
template <typename Fn>
uint32_t each(const void *v, uint32_t len, Fn &&fn)
{
    tlv_walk w;
    if (!walk_open(&w, v, len))
        return QK_QOS_CODEC_BAD;
    uint16_t t;
    const uint8_t *fv;
    uint32_t fl;
    int n;
    while ((n = walk_next(&w, &t, &fv, &fl)) == 1)
        if (uint32_t st = fn(t, fv, fl))
            return st == WALK_STOP ? 0 : st;
    return n < 0 ? QK_QOS_CODEC_BAD : 0;
}

// The inner records of a union's value, in order: fn(type, value, length)
// on each, until one returns a status. A record longer than what remains of
// the value fails with QK_QOS_CODEC_BAD; a value of 4 bytes or less holds
// nothing to decode.
template <typename Fn>
uint32_t each_inner(const uint8_t *v, uint32_t len, Fn &&fn)
{
    if (!v || len <= 4)
        return 0;
    uint32_t off = 0;
    while (len - off >= 4) {
        uint16_t l = qk_get_be16(v + off + 2);
        if (l > len - off - 4)
            return QK_QOS_CODEC_BAD;
        if (uint32_t st = fn(qk_get_be16(v + off), v + off + 4, (uint32_t)l))
            return st == WALK_STOP ? 0 : st;
        off += 4u + l;
    }
    return 0;
}

// The first inner record (the size calculators read only that one).
bool inner(const uint8_t *v, uint32_t len, uint16_t *type, const uint8_t **value, uint32_t *vlen)
{
    if (len < 4)
        return false;
    uint16_t l = qk_get_be16(v + 2);
    if (l > len - 4)
        return false;
    *type = qk_get_be16(v);
    *value = v + 4;
    *vlen = l;
    return true;
}

// A bounded writer into the caller's record; or, measuring, no record and
// the bytes the decoded body needs, counted. A measuring pass reads only
// what the size depends on and fails only on an array that cannot be read.
struct room_t {
    uint8_t *base;
    uint32_t size;
    bool measure;
    uint64_t need;
};

bool put(const room_t &r, uint32_t at, const void *src, uint32_t n)
{
    if ((uint64_t)at + n > r.size)
        return false;
    memcpy(r.base + at, src, n);
    return true;
}
bool put32(const room_t &r, uint32_t at, uint32_t v) { return put(r, at, &v, 4); }
bool put64(const room_t &r, uint32_t at, uint64_t v) { return put(r, at, &v, 8); }

// A big-endian scalar of exactly n bytes into the record.
uint32_t scalar(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len, uint32_t n)
{
    if (len != n)
        return QK_QOS_CODEC_BAD;
    uint16_t h = n == 2 ? qk_get_be16(v) : 0;
    bool ok = n == 8 ? put64(r, at, rd64(v)) : n == 4 ? put32(r, at, qk_get_be32(v)) : n == 2 ? put(r, at, &h, 2) : false;
    return ok ? 0 : QK_QOS_CODEC_OVERRUN;
}

// A union carrying one u64 (class, policer and queuing references, access
// group, nested class map): each inner record of the expected type fills
// it (the last one stays), others are skipped.
uint32_t id_union(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len, uint16_t want)
{
    return each_inner(v, len, [&](uint16_t t, const uint8_t *iv, uint32_t il) -> uint32_t {
        return t == want ? scalar(r, at, iv, il, 8) : 0;
    });
}

// A set action's value (21 bytes at at): a u32 (inner 90), a bandwidth
// (91: {u8, u32, u64, u64}) or a queue limit (92: {u32, u32, u64}), the
// area zeroed first for the records; any other inner type fails.
uint32_t set_value(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    return each_inner(v, len, [&](uint16_t it, const uint8_t *iv, uint32_t il) -> uint32_t {
        if (it == 90)
            return scalar(r, at, iv, il, 4);
        if (it != 91 && it != 92)
            return QK_QOS_CODEC_BAD;
        static const uint8_t bw_off[4] = {0, 1, 5, 13}, bw_len[4] = {1, 4, 8, 8};
        static const uint8_t ql_off[3] = {0, 4, 8}, ql_len[3] = {4, 4, 8};
        uint8_t zero[21] = {};
        if (!put(r, at, zero, sizeof zero))
            return QK_QOS_CODEC_OVERRUN;
        return each(iv, il, [&](uint16_t mt, const uint8_t *mv, uint32_t ml) -> uint32_t {
            uint32_t base = it == 91 ? 116 : 120, fields = it == 91 ? 4 : 3;
            if (mt < base || mt >= base + fields)
                return 0;
            uint32_t i = mt - base;
            uint32_t off = it == 91 ? bw_off[i] : ql_off[i], sz = it == 91 ? bw_len[i] : ql_len[i];
            return sz == 1 ? (ml == 1 && put(r, at + off, mv, 1) ? 0 : QK_QOS_CODEC_BAD)
                           : scalar(r, at + off, mv, ml, sz);
        });
    });
}

uint32_t set_action(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    return each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        if (t == 21)
            return scalar(r, at, fv, fl, 4);
        return t == 22 ? set_value(r, at + 4, fv, fl) : 0;
    });
}

uint32_t action_group(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    uint32_t sets = 0;
    return each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        switch (t) {
        case 23: return id_union(r, at, fv, fl, 105);
        case 107: return id_union(r, at + 8, fv, fl, 108);
        case 109: return id_union(r, at + 16, fv, fl, 110);
        case 25: return scalar(r, at + 24, fv, fl, 4);
        case 66: return scalar(r, at + 28, fv, fl, 4);
        case 72:
            if (sets >= 2)
                return QK_QOS_CODEC_BAD;
            return set_action(r, at + 32 + 25 * sets++, fv, fl);
        default: return 0;
        }
    });
}

// A policy: its class count and groups; measuring, room for the groups the
// count names or the array holds, whichever is more.
uint32_t policy(room_t &r, const uint8_t *v, uint32_t len)
{
    uint32_t groups = 0;
    uint64_t count = 0;
    uint32_t st = each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        if (t == 27) {
            if (!r.measure)
                return scalar(r, 0, fv, fl, 4);
            if (fl == 4)
                count = qk_get_be32(fv);
        } else if (t == 28) {
            if (!r.measure)
                return action_group(r, 4 + (uint32_t)sizeof(qk_qos_action_group_t) * groups++, fv, fl);
            groups++;
        }
        return 0;
    });
    if (st || !r.measure)
        return st;
    // The count names the groups the data path reads: room for all of them
    // (bounded by what a TLV16 array can hold).
    uint64_t g = count > groups ? count : groups;
    if (g > 0xFFFF)
        return QK_QOS_CODEC_BAD;
    r.need += 4 + g * sizeof(qk_qos_action_group_t);
    return 0;
}

uint32_t policer(const room_t &r, const uint8_t *v, uint32_t len)
{
    return each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        if (t >= 35 && t <= 38)
            return scalar(r, 8u * (t - 35), fv, fl, 8);
        if (t == 39 || t == 40)
            return scalar(r, 32u + 4u * (t - 39), fv, fl, 4);
        if (t == 41)
            return fl == 1 && put(r, 40, fv, 1) ? 0 : QK_QOS_CODEC_BAD;
        if (t == 74)
            return fl == sizeof(qk_qos_set_action_t) && put(r, 44, fv, fl) ? 0 : QK_QOS_CODEC_BAD;
        return 0;
    });
}

// A bit field's record {TLV of its bytes}: the size word, then the bytes.
uint32_t bitfield(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len, uint16_t want, uint32_t bytes)
{
    if (!put32(r, at, bytes))
        return QK_QOS_CODEC_OVERRUN;
    return each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        return t == want && (fl != bytes || !put(r, at + 4, fv, fl)) ? QK_QOS_CODEC_BAD : 0;
    });
}

// A range list {count, ranges}: its ranges at 4 + 8 i; measuring, 8 bytes a
// range.
uint32_t ranges(room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    uint32_t i = 0;
    return each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        if (r.measure) {
            if (t == 4)
                r.need += 8;
            return 0;
        }
        if (t == 3)
            return scalar(r, at, fv, fl, 4);
        if (t != 4)
            return 0;
        uint32_t st = each(fv, fl, [&](uint16_t mt, const uint8_t *mv, uint32_t ml) -> uint32_t {
            return mt == 1 || mt == 2 ? scalar(r, at + 4 + 8 * i + 4 * (mt - 1), mv, ml, 4) : 0;
        });
        i++;
        return st;
    });
}

// A filter's parameters; measuring, only a range list's ranges count (of
// the first inner record). Decoding, each inner record fills the area with
// the member its type names (a bit field first gets its size word), the
// last one staying; any other inner type fails.
uint32_t filter_params(room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    if (r.measure) {
        uint16_t t;
        const uint8_t *iv;
        uint32_t il;
        if (!inner(v, len, &t, &iv, &il))
            return 0;
        return t == 87 || t == 88 ? ranges(r, at, iv, il) : 0;
    }
    return each_inner(v, len, [&](uint16_t t, const uint8_t *iv, uint32_t il) -> uint32_t {
        switch (t) {
        case 81:  // access group {34: inner 106}
        case 80:  // nested class map {14: inner 79}
            return each(iv, il, [&](uint16_t mt, const uint8_t *mv, uint32_t ml) -> uint32_t {
                return mt == (t == 81 ? 34 : 14) ? id_union(r, at, mv, ml, t == 81 ? 106 : 79) : 0;
            });
        case 84: case 83: case 89: return bitfield(r, at, iv, il, 11, 4);
        case 82: case 85: return bitfield(r, at, iv, il, 9, 8);
        case 86: return bitfield(r, at, iv, il, 13, 16);
        case 87: case 88: return ranges(r, at, iv, il);
        case 123:
            return each(iv, il, [&](uint16_t mt, const uint8_t *mv, uint32_t ml) -> uint32_t {
                return mt == 124 ? scalar(r, at, mv, ml, 2) : 0;
            });
        default: return QK_QOS_CODEC_BAD;
        }
    });
}

uint32_t filter(room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    if (!readable(v, len))
        return QK_QOS_CODEC_BAD;
    if (!r.measure && (uint64_t)at + sizeof(qk_qos_filter_t) > r.size)
        return QK_QOS_CODEC_OVERRUN;
    return each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        if (t == 7)
            return filter_params(r, at + 6, fv, fl);
        if (r.measure)
            return 0;
        if (t == 68)
            return scalar(r, at, fv, fl, 4);
        if (t == 5 || t == 6)
            return fl >= 1 && put(r, at + (t == 5 ? 4 : 5), fv, 1) ? 0 : QK_QOS_CODEC_BAD;
        return 0;
    });
}

// A class map's filter array (TLV 115): each TLV 18 placed after the one
// before with its stride, a filter whose match type is 0 or above 12 ending
// it, other types skipped; measuring, 26 bytes a filter and the range
// lists' ranges.
uint32_t cmap_filters(room_t &r, const uint8_t *v, uint32_t len)
{
    uint32_t at = QK_QOS_CMAP_FILTERS;
    return each(v, len, [&](uint16_t ft, const uint8_t *ffv, uint32_t ffl) -> uint32_t {
        if (ft != 18)
            return 0;
        if (r.measure) {
            r.need += sizeof(qk_qos_filter_t);
            return filter(r, 0, ffv, ffl);
        }
        uint32_t st = filter(r, at, ffv, ffl);
        if (st == QK_QOS_CODEC_BAD)
            return QK_QOS_CODEC_MEMBER;
        if (st)
            return st;
        uint8_t type = r.base[at + 5];
        if (type == 0 || type > QK_QOS_MATCH_PROTOCOL_Q)
            return WALK_STOP;
        uint32_t stride = qk_qos_filter_stride(r.base + at);
        if ((uint64_t)at + stride > r.size)
            return QK_QOS_CODEC_OVERRUN;
        at += stride;
        return 0;
    });
}

// A class map: its bytes and filters.
uint32_t classmap(room_t &r, const uint8_t *v, uint32_t len)
{
    return each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        if ((t == 15 || t == 17) && !r.measure)
            return fl < 1 || !put(r, t == 15 ? 0 : 2, fv, 1) ? QK_QOS_CODEC_BAD : 0;
        return t == 115 ? cmap_filters(r, fv, fl) : 0;
    });
}

// A node's body (the value of TLV 20): each inner record decodes the member
// it names into the room, up to the first type other than 69, 70, 71.
uint32_t node_body(room_t &r, const uint8_t *v, uint32_t len)
{
    return each_inner(v, len, [&](uint16_t it, const uint8_t *iv, uint32_t il) -> uint32_t {
        return it == 69   ? classmap(r, iv, il)
               : it == 70 ? policer(r, iv, il)
               : it == 71 ? policy(r, iv, il)
                          : QK_QOS_CODEC_BAD;
    });
}

// A node: its kind byte into head, its body into the room; measuring, the
// first body alone, and the kind not read.
uint32_t node(room_t &r, uint8_t *head, const void *tlv, uint32_t length)
{
    return each(tlv, length, [&](uint16_t t, const uint8_t *v, uint32_t l) -> uint32_t {
        if (t == 19 && !r.measure) {
            if (l < 1)
                return QK_QOS_CODEC_BAD;
            head[0] = v[0];
            return 0;
        }
        if (t != 20)
            return 0;
        if (r.measure) {
            uint16_t it;
            const uint8_t *iv;
            uint32_t il;
            if (!inner(v, l, &it, &iv, &il))
                return QK_QOS_CODEC_BAD;
            uint32_t st = it == 71 ? policy(r, iv, il) : it == 69 ? classmap(r, iv, il) : 0;
            return st ? st : WALK_STOP;
        }
        return node_body(r, v, l);
    });
}


// The older layout: flat arrays, members carried directly rather than as
// one inner record.

// A u64 carried directly (access group, nested class map, class and
// policer references).
uint32_t av_id(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len) { return scalar(r, at, v, len, 8); }

uint32_t av_set_action(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    return each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        if (t == 21)
            return fl == 4 && put(r, at, fv, 4) ? 0 : QK_QOS_CODEC_BAD;
        if (t == 22)
            return scalar(r, at + 4, fv, fl, 4);
        return 0;
    });
}

// A class in either form: the fixed one carries its set-action count and
// one set action, the variable one a set action per TLV 72 (at most two),
// counted.
uint32_t av_class(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len, bool variable)
{
    uint32_t sets = 0;
    uint32_t st = each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        switch (t) {
        case 23: return av_id(r, at, fv, fl);
        case 24: return av_id(r, at + 8, fv, fl);
        case 25: return variable ? 0 : scalar(r, at + 24, fv, fl, 4);
        case 66: return fl == 4 && put(r, at + 28, fv, 4) ? 0 : QK_QOS_CODEC_BAD;
        case 72:
            if (sets >= (variable ? 2u : 1u))
                return QK_QOS_CODEC_BAD;
            return av_set_action(r, at + 32 + 25 * sets++, fv, fl);
        default: return 0;
        }
    });
    if (st == 0 && variable && !put32(r, at + 24, sets))
        st = QK_QOS_CODEC_OVERRUN;
    return st;
}

// The length of the TLV16 array at the start of v (count word and records),
// or 0 when it does not lie within len.
uint32_t array_len(const uint8_t *v, uint32_t len)
{
    tlv_walk w;
    if (!walk_open(&w, v, len))
        return 0;
    uint16_t t;
    const uint8_t *fv;
    uint32_t fl;
    int n;
    while ((n = walk_next(&w, &t, &fv, &fl)) == 1) {
    }
    return n < 0 ? 0 : len - w.left;
}

// Calls fn(value, length) on each of the arrays that lie back to back in v;
// QK_QOS_CODEC_BAD when they do not fill it exactly.
template <typename Fn> uint32_t each_array(const uint8_t *v, uint32_t len, Fn &&fn)
{
    while (len > 0) {
        uint32_t n = array_len(v, len);
        if (n == 0)
            return QK_QOS_CODEC_BAD;
        if (uint32_t st = fn(v, n))
            return st;
        v += n;
        len -= n;
    }
    return 0;
}

// A policy: its class count, its classes in the fixed (TLV 73) or the
// variable form (TLV 75); measuring, room for the classes the count names.
uint32_t av_policy(room_t &r, const uint8_t *v, uint32_t len)
{
    return each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        if (t == 27) {
            if (r.measure) {
                if (fl != 4)
                    return QK_QOS_CODEC_BAD;
                r.need += (uint64_t)qk_get_be32(fv) * sizeof(qk_qos_action_group_t);
                return WALK_STOP;
            }
            return scalar(r, 0, fv, fl, 4);
        }
        if (r.measure || (t != 73 && t != 75))
            return 0;
        uint32_t i = 0;
        return each_array(fv, fl, [&](const uint8_t *cv, uint32_t cl) -> uint32_t {
            uint32_t at = 4 + (uint32_t)sizeof(qk_qos_action_group_t) * i++;
            if ((uint64_t)at + sizeof(qk_qos_action_group_t) > r.size)
                return QK_QOS_CODEC_OVERRUN;
            return av_class(r, at, cv, cl, t == 75);
        });
    });
}

// A range list: its count, and its ranges back to back in one TLV 4;
// measuring, 8 bytes a range.
uint32_t av_ranges(room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    return each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        if (t == 3)
            return r.measure ? 0 : scalar(r, at, fv, fl, 4);
        if (t != 4)
            return 0;
        uint32_t i = 0;
        return each_array(fv, fl, [&](const uint8_t *rv, uint32_t rl) -> uint32_t {
            if (r.measure) {
                r.need += 8;
                return 0;
            }
            uint32_t base = at + 4 + 8 * i++;
            return each(rv, rl, [&](uint16_t mt, const uint8_t *mv, uint32_t ml) -> uint32_t {
                return mt == 1 || mt == 2 ? scalar(r, base + 4 * (mt - 1), mv, ml, 4) : 0;
            });
        });
    });
}

// A filter's parameters, the record its match type names.
uint32_t av_params(room_t &r, uint32_t at, uint8_t type, const uint8_t *v, uint32_t len)
{
    if (r.measure)
        return type == QK_QOS_MATCH_PKTLEN || type == QK_QOS_MATCH_RTP ? av_ranges(r, at, v, len) : 0;
    switch (type) {
    case QK_QOS_MATCH_ACL:
    case QK_QOS_MATCH_CLASS:
        return each(v, len, [&](uint16_t mt, const uint8_t *mv, uint32_t ml) -> uint32_t {
            return mt == (type == QK_QOS_MATCH_ACL ? 34 : 14) ? av_id(r, at, mv, ml) : 0;
        });
    case 2: case 4: return bitfield(r, at, v, len, 11, 4);
    case 3: case 5: return bitfield(r, at, v, len, 9, 8);
    case 6: return bitfield(r, at, v, len, 13, 16);
    case QK_QOS_MATCH_PKTLEN: case QK_QOS_MATCH_RTP: return av_ranges(r, at, v, len);
    default: return QK_QOS_CODEC_BAD;
    }
}

// A filter: TLV 6 (its match type) before TLV 7 (its parameters); measuring,
// a match type the layout cannot carry fails.
uint32_t av_filter(room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    if (!readable(v, len))
        return QK_QOS_CODEC_BAD;
    if (!r.measure && (uint64_t)at + sizeof(qk_qos_filter_t) > r.size)
        return QK_QOS_CODEC_OVERRUN;
    int type = -1;
    uint32_t st = each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        if (t == 6) {
            if (fl < 1)
                return QK_QOS_CODEC_BAD;
            type = fv[0];
            return r.measure || put(r, at + 5, fv, 1) ? 0 : QK_QOS_CODEC_OVERRUN;
        }
        if (t == 7) {
            if (type < 0)
                return r.measure ? 0 : QK_QOS_CODEC_BAD;
            return av_params(r, at + 6, (uint8_t)type, fv, fl);
        }
        if (r.measure)
            return 0;
        if (t == 5)
            return fl >= 1 && put(r, at + 4, fv, 1) ? 0 : QK_QOS_CODEC_BAD;
        if (t == 68)
            return scalar(r, at, fv, fl, 4);
        return 0;
    });
    if (st == 0 && r.measure && (type <= 0 || type > QK_QOS_MATCH_RTP))
        st = QK_QOS_CODEC_BAD;
    return st;
}

// A class map: its three bytes, then its filters directly in its array;
// measuring, 26 bytes a filter and the range lists' ranges.
uint32_t av_classmap(room_t &r, const uint8_t *v, uint32_t len)
{
    uint32_t at = QK_QOS_CMAP_FILTERS;
    bool ended = false;
    return each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        if (t >= 15 && t <= 17) {
            if (r.measure)
                return 0;
            return fl >= 1 && put(r, t - 15u, fv, 1) ? 0 : QK_QOS_CODEC_BAD;
        }
        if (t != 18 || ended)
            return 0;
        if (r.measure) {
            r.need += sizeof(qk_qos_filter_t);
            return av_filter(r, 0, fv, fl) ? QK_QOS_CODEC_MEMBER : 0;
        }
        uint32_t st = av_filter(r, at, fv, fl);
        if (st == QK_QOS_CODEC_BAD)
            return QK_QOS_CODEC_MEMBER;
        if (st)
            return st;
        uint8_t type = r.base[at + 5];
        if (type == 0 || type > QK_QOS_MATCH_PROTOCOL_Q) {
            ended = true;
            return 0;
        }
        uint32_t stride = qk_qos_filter_stride(r.base + at);
        if ((uint64_t)at + stride > r.size)
            return QK_QOS_CODEC_OVERRUN;
        at += stride;
        return 0;
    });
}

// A node: TLV 19 (its kind), TLV 65 (bytes 1 to 3), then the body that ends
// it; measuring, a body of an unknown kind fails.
uint32_t av_node(room_t &r, uint8_t *head, const void *tlv, uint32_t length)
{
    int kind = -1;
    return each(tlv, length, [&](uint16_t t, const uint8_t *v, uint32_t l) -> uint32_t {
        if (t == 19) {
            if (l < 1)
                return QK_QOS_CODEC_BAD;
            kind = v[0];
            if (r.measure)
                return kind > QK_QOS_NODE_POLICY ? QK_QOS_CODEC_MEMBER : 0;
            head[0] = v[0];
            return 0;
        }
        if (t == 65) {
            if (!r.measure && l >= 3)
                memcpy(head + 1, v, 3);
            return 0;
        }
        // Measuring, any other record is read as the body its kind names.
        uint16_t body = t == 69 || t == 70 || t == 71 ? t
                        : r.measure && kind >= 0 && kind <= 2 ? (uint16_t)(69 + kind)
                                                              : 0;
        if (body == 0)
            return 0;
        uint32_t st = body == 69 ? av_classmap(r, v, l) : body == 70 ? (r.measure ? 0 : policer(r, v, l))
                                                                     : av_policy(r, v, l);
        return st ? st : WALK_STOP;
    });
}

// A policy instance's target: each inner 33 carries the u32, others are
// skipped.
uint32_t target_union(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    return each_inner(v, len, [&](uint16_t it, const uint8_t *iv, uint32_t il) -> uint32_t {
        return it == 33 ? scalar(r, at, iv, il, 4) : 0;
    });
}

// A policy instance into its 19 bytes; the older layout carries the target
// directly, sized by the target kind read before it.
uint32_t pinst(uint8_t *out, const void *tlv, uint32_t length, bool older)
{
    room_t r = {out, QK_QOS_PINST_SIZE, false, 0};
    memset(out, 0, QK_QOS_PINST_SIZE);
    int kind = -1;
    return each(tlv, length, [&](uint16_t t, const uint8_t *v, uint32_t l) -> uint32_t {
        switch (t) {
        case 29: return scalar(r, 0, v, l, 8);
        case 44: return scalar(r, 8, v, l, 4);
        case 30: case 31: case 67:
            if (l < 1)
                return QK_QOS_CODEC_BAD;
            if (t == 31)
                kind = v[0];
            out[t == 30 ? 12 : t == 31 ? 13 : 14] = v[0];
            return 0;
        case 33:
            if (!older)
                return target_union(r, 15, v, l);
            if (kind < 0)
                return QK_QOS_CODEC_MEMBER;
            return kind == 0 ? scalar(r, 15, v, l, 4) : kind == 2 ? scalar(r, 15, v, l, 2) : 0;
        default: return 0;
        }
    });
}

// The records a statistics request's list (TLV 111: 62 entries) and
// instance list (TLV 112: 104 entries) carry.
uint32_t stats_req_counts(const void *tlv, uint32_t length, uint32_t *entries, uint32_t *pinsts)
{
    *entries = *pinsts = 0;
    return each(tlv, length, [&](uint16_t t, const uint8_t *v, uint32_t l) -> uint32_t {
        if (t != 111 && t != 112)
            return 0;
        uint32_t *n = t == 111 ? entries : pinsts;
        uint16_t want = t == 111 ? 62 : 104;
        return each(v, l, [&](uint16_t mt, const uint8_t *, uint32_t) -> uint32_t {
            *n += mt == want;
            return 0;
        });
    });
}

// A counted list at at: its count (lowered to the entries that came) and
// the entries fn places.
template <typename Fn>
uint32_t stats_list(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len, uint16_t count_type,
                    uint16_t entry_type, uint32_t have, Fn &&fn)
{
    uint32_t i = 0, count = 0;
    uint32_t st = each(v, len, [&](uint16_t t, const uint8_t *fv, uint32_t fl) -> uint32_t {
        if (t == count_type) {
            if (fl != 4)
                return QK_QOS_CODEC_BAD;
            count = qk_get_be32(fv);
            return 0;
        }
        if (t != entry_type || i >= have)
            return 0;
        return fn(i++, fv, fl);
    });
    if (st == 0 && !put32(r, at, count < i ? count : i))
        st = QK_QOS_CODEC_OVERRUN;
    return st;
}
}  // namespace

uint32_t qk_qos_filter_stride(const uint8_t *f)
{
    uint8_t type = f[5];
    if (type != QK_QOS_MATCH_PKTLEN && type != QK_QOS_MATCH_RTP)
        return sizeof(qk_qos_filter_t);
    uint32_t n;
    memcpy(&n, f + 6, 4);
    return (uint32_t)sizeof(qk_qos_filter_t) + 8u * (n > 0x10000u ? 0x10000u : n);
}

int64_t qk_qos_policy_node_get_struct_sz_sup1qk(const void *tlv, uint32_t length)
{
    room_t r = {nullptr, 0, true, 0};
    return node(r, nullptr, tlv, length) ? -1 : QK_QOS_NODE_FIXED + (int64_t)r.need;
}

uint32_t qk_qos_policy_node_to_struct(void *out, uint32_t room, const void *tlv, uint32_t length)
{
    if (!out || room < QK_QOS_NODE_FIXED)
        return QK_QOS_CODEC_BAD;
    auto *base = static_cast<uint8_t *>(out);
    room_t body = {base + QK_QOS_NODE_BODY, room - QK_QOS_NODE_BODY, false, 0};
    return node(body, base, tlv, length);
}

int64_t qk_qos_policy_node_get_struct_sz_av(const void *tlv, uint32_t length)
{
    room_t r = {nullptr, 0, true, 0};
    return av_node(r, nullptr, tlv, length) ? -1 : QK_QOS_NODE_FIXED + (int64_t)r.need;
}

uint32_t qk_qos_policy_node_to_struct_av(void *out, uint32_t room, const void *tlv, uint32_t length)
{
    if (!out || room < QK_QOS_NODE_FIXED)
        return QK_QOS_CODEC_BAD;
    auto *base = static_cast<uint8_t *>(out);
    room_t body = {base + QK_QOS_NODE_BODY, room - QK_QOS_NODE_BODY, false, 0};
    return av_node(body, base, tlv, length);
}

uint32_t qk_qos_pinst_to_struct(void *out, uint32_t room, const void *tlv, uint32_t length)
{
    return out && room >= QK_QOS_PINST_SIZE ? pinst(static_cast<uint8_t *>(out), tlv, length, false)
                                            : QK_QOS_CODEC_BAD;
}

uint32_t qk_qos_pinst_to_struct_av(void *out, uint32_t room, const void *tlv, uint32_t length)
{
    return out && room >= QK_QOS_PINST_SIZE ? pinst(static_cast<uint8_t *>(out), tlv, length, true)
                                            : QK_QOS_CODEC_BAD;
}

int64_t qk_qos_stats_req_get_struct_sz(const void *tlv, uint32_t length)
{
    uint32_t n, m;
    if (stats_req_counts(tlv, length, &n, &m))
        return -1;
    return QK_QOS_STATS_REQ_HEAD + 4 + 4 * (int64_t)n + 4 + 8 * (int64_t)m + 4;
}

uint32_t qk_qos_stats_req_to_struct(void *out, uint32_t room, const void *tlv, uint32_t length)
{
    uint32_t n, m;
    if (!out || room < QK_QOS_STATS_REQ_HEAD)
        return QK_QOS_CODEC_BAD;
    if (uint32_t st = stats_req_counts(tlv, length, &n, &m))
        return st;
    auto *base = static_cast<uint8_t *>(out);
    room_t r = {base, room, false, 0};
    const uint32_t list_at = QK_QOS_STATS_REQ_HEAD, pinst_at = list_at + 4 + 4 * n;
    if (!put32(r, 4, list_at) || !put32(r, 8, pinst_at))
        return QK_QOS_CODEC_OVERRUN;
    return each(tlv, length, [&](uint16_t t, const uint8_t *v, uint32_t l) -> uint32_t {
        if (t == 61)
            return l == 1 && put(r, 0, v, 1) ? 0 : QK_QOS_CODEC_BAD;
        if (t == 111)
            return stats_list(r, list_at, v, l, 60, 62, n, [&](uint32_t i, const uint8_t *ev, uint32_t el) {
                return scalar(r, list_at + 4 + 4 * i, ev, el, 4);
            });
        if (t == 112)
            return stats_list(r, pinst_at, v, l, 95, 104, m, [&](uint32_t i, const uint8_t *ev, uint32_t el) {
                uint32_t at = pinst_at + 4 + 8 * i;
                return each(ev, el, [&](uint16_t mt, const uint8_t *mv, uint32_t ml) -> uint32_t {
                    if (mt == 93)
                        return ml == 1 && put(r, at, mv, 1) ? 0 : QK_QOS_CODEC_BAD;
                    return mt == 94 ? scalar(r, at + 4, mv, ml, 4) : 0;
                });
            });
        return 0;
    });
}

// ---- The custom fields' decoders: the same readers, each bounded by the
// record it fills (a node's body by the node's own 69 bytes, a class map's
// filters by its three: larger ones go through the bounded decoders above).

namespace {
template <typename Fn>
int conv_decode(void *record, uint32_t size, const void *value, uint32_t length, Fn &&fn)
{
    if (!record || !value || length == 0)
        return (int)QK_QOS_CODEC_BAD;
    room_t r = {static_cast<uint8_t *>(record), size, false, 0};
    return (int)fn(r, static_cast<const uint8_t *>(value));
}
}  // namespace

#define QOS_ID_DECODE(group, st, at, want)                                                                   \
    int group##to_struct(void *record, const void *value, uint32_t length, int)                              \
    {                                                                                                        \
        return conv_decode(record, sizeof(st), value, length,                                                \
                           [&](room_t &r, const uint8_t *v) { return id_union(r, at, v, length, want); });   \
    }
QOS_ID_DECODE(qk_qos_action_group_u_, qk_qos_action_group_t, 0, 105)
QOS_ID_DECODE(qk_qos_action_group_p_, qk_qos_action_group_t, 8, 108)
QOS_ID_DECODE(qk_qos_action_group_q_, qk_qos_action_group_t, 16, 110)
QOS_ID_DECODE(qk_match_access_group_u_, qk_match_access_group_t, 0, 106)
QOS_ID_DECODE(qk_match_classmap_u_, qk_match_classmap_t, 0, 79)
#undef QOS_ID_DECODE

int qk_qos_pinst_u_to_struct(void *record, const void *value, uint32_t length, int)
{
    return conv_decode(record, QK_QOS_PINST_SIZE, value, length,
                       [&](room_t &r, const uint8_t *v) { return target_union(r, 15, v, length); });
}

int qk_qos_set_action_u_to_struct(void *record, const void *value, uint32_t length, int)
{
    return conv_decode(record, sizeof(qk_qos_set_action_t), value, length,
                       [&](room_t &r, const uint8_t *v) { return set_value(r, 4, v, length); });
}

int qk_qos_filter_match_params_to_struct(void *record, const void *value, uint32_t length, int)
{
    return conv_decode(record, sizeof(qk_qos_filter_t), value, length,
                       [&](room_t &r, const uint8_t *v) { return filter_params(r, 6, v, length); });
}

int qk_qos_policy_node_p_to_struct(void *record, const void *value, uint32_t length, int)
{
    if (!record)
        return (int)QK_QOS_CODEC_BAD;
    return conv_decode(static_cast<uint8_t *>(record) + QK_QOS_NODE_BODY, QK_QOS_NODE_FIXED - QK_QOS_NODE_BODY,
                       value, length, [&](room_t &r, const uint8_t *v) { return node_body(r, v, length); });
}

int qk_qos_filter_dynamic_array_to_struct(void *classmap, const void *value, uint32_t length, int)
{
    return conv_decode(classmap, sizeof(qk_qos_classmap_t), value, length,
                       [&](room_t &r, const uint8_t *v) { return cmap_filters(r, v, length); });
}

// ---- The older layout's record decoders ----

namespace {
// Into *record (flag 1; room 0 is the record's own size) or into a new
// zeroed record of size bytes on the codec's allocator (flag 0), freed
// again when the decoding fails.
template <typename Fn>
uint32_t av_record(void **record, uint32_t size, uint32_t room, int flag, Fn &&fn)
{
    if (!record || (flag == 1 && !*record))
        return QK_QOS_CODEC_BAD;
    bool fresh = flag != 1;
    if (fresh) {
        *record = tlvu_malloc(size);
        if (!*record)
            return QK_QOS_CODEC_NOMEM;
        memset(*record, 0, size);
        room = size;
    }
    room_t r = {static_cast<uint8_t *>(*record), room ? room : size, false, 0};
    uint32_t st = fn(r);
    if (st && fresh) {
        tlvu_free(*record, size);
        *record = nullptr;
    }
    return st;
}
}  // namespace

uint32_t qk_qos_classmap_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag)
{
    return av_record(record, sizeof(qk_qos_classmap_t), room, flag, [&](room_t &r) {
        return av_classmap(r, static_cast<const uint8_t *>(tlv), length);
    });
}

uint32_t qk_qos_filter_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag)
{
    return av_record(record, sizeof(qk_qos_filter_t), room, flag,
                     [&](room_t &r) { return av_filter(r, 0, static_cast<const uint8_t *>(tlv), length); });
}

uint32_t qk_qos_policy_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag)
{
    return av_record(record, sizeof(qk_qos_policy_t), room, flag,
                     [&](room_t &r) { return av_policy(r, static_cast<const uint8_t *>(tlv), length); });
}

uint32_t qk_qos_action_group_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag)
{
    return av_record(record, sizeof(qk_qos_action_group_t), room, flag, [&](room_t &r) {
        return av_class(r, 0, static_cast<const uint8_t *>(tlv), length, false);
    });
}

uint32_t qk_qos_action_group2_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag)
{
    return av_record(record, sizeof(qk_qos_action_group_t), room, flag, [&](room_t &r) {
        return av_class(r, 0, static_cast<const uint8_t *>(tlv), length, true);
    });
}

uint32_t qk_qos_set_action_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag)
{
    return av_record(record, sizeof(qk_qos_set_action_t), room, flag,
                     [&](room_t &r) { return av_set_action(r, 0, static_cast<const uint8_t *>(tlv), length); });
}

uint32_t qk_match_access_group_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room,
                                            int flag)
{
    return av_record(record, sizeof(qk_match_access_group_t), room, flag, [&](room_t &r) {
        return av_params(r, 0, QK_QOS_MATCH_ACL, static_cast<const uint8_t *>(tlv), length);
    });
}

uint32_t qk_match_classmap_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag)
{
    return av_record(record, sizeof(qk_match_classmap_t), room, flag, [&](room_t &r) {
        return av_params(r, 0, QK_QOS_MATCH_CLASS, static_cast<const uint8_t *>(tlv), length);
    });
}

uint32_t qk_match_int_mrange_to_struct_av(void **record, const void *tlv, uint32_t length, uint32_t room, int flag)
{
    return av_record(record, sizeof(qk_match_int_mrange_t), room, flag,
                     [&](room_t &r) { return av_ranges(r, 0, static_cast<const uint8_t *>(tlv), length); });
}
