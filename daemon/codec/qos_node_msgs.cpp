// QoS policy nodes: the walk over their network-order TLV16 arrays, the
// size of a decoded node and the decoder into the packed records.
#include "qos_node_msgs.h"

#include <cstring>

namespace {

struct tlv_walk {
    const uint8_t *p;
    uint32_t left;
    uint32_t count;
};

uint16_t rd16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t rd32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint64_t rd64(const uint8_t *p) { return (uint64_t)rd32(p) << 32 | rd32(p + 4); }

// An array of length bytes: false when its count word is missing.
bool walk_open(tlv_walk *w, const void *tlv, uint32_t length)
{
    if (!tlv || length < 4)
        return false;
    w->p = static_cast<const uint8_t *>(tlv) + 4;
    w->left = length - 4;
    w->count = rd32(static_cast<const uint8_t *>(tlv));
    return true;
}

// The next record: 1, 0 at the end, -1 for a record crossing the array.
int walk_next(tlv_walk *w, uint16_t *type, const uint8_t **value, uint32_t *vlen)
{
    if (w->count == 0)
        return 0;
    if (w->left < 4)
        return -1;
    uint16_t len = rd16(w->p + 2);
    if (len > w->left - 4)
        return -1;
    *type = rd16(w->p);
    *value = w->p + 4;
    *vlen = len;
    w->p += 4u + len;
    w->left -= 4u + len;
    w->count--;
    return 1;
}

// The one inner record of a union's value.
bool inner(const uint8_t *v, uint32_t len, uint16_t *type, const uint8_t **value, uint32_t *vlen)
{
    if (len < 4)
        return false;
    uint16_t l = rd16(v + 2);
    if (l > len - 4)
        return false;
    *type = rd16(v);
    *value = v + 4;
    *vlen = l;
    return true;
}

// A bounded writer into the caller's record.
struct room_t {
    uint8_t *base;
    uint32_t size;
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
    uint16_t h = n == 2 ? rd16(v) : 0;
    bool ok = n == 8 ? put64(r, at, rd64(v)) : n == 4 ? put32(r, at, rd32(v)) : n == 2 ? put(r, at, &h, 2) : false;
    return ok ? 0 : QK_QOS_CODEC_OVERRUN;
}

// A union carrying one u64 (class, policer and queuing references, access
// group, nested class map): the inner record of the expected type.
uint32_t id_union(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len, uint16_t want)
{
    uint16_t t;
    const uint8_t *iv;
    uint32_t il;
    if (!inner(v, len, &t, &iv, &il))
        return QK_QOS_CODEC_BAD;
    if (t != want)
        return 0;
    return scalar(r, at, iv, il, 8);
}

uint32_t set_action(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    tlv_walk w;
    if (!walk_open(&w, v, len))
        return QK_QOS_CODEC_BAD;
    uint16_t t;
    const uint8_t *fv;
    uint32_t fl;
    int n;
    while ((n = walk_next(&w, &t, &fv, &fl)) == 1) {
        uint32_t st = 0;
        if (t == 21) {
            st = scalar(r, at, fv, fl, 4);
        } else if (t == 22) {
            uint16_t it;
            const uint8_t *iv;
            uint32_t il;
            if (!inner(fv, fl, &it, &iv, &il))
                return QK_QOS_CODEC_BAD;
            if (it == 90) {
                st = scalar(r, at + 4, iv, il, 4);
            } else if (it == 91 || it == 92) {
                // Bandwidth {u8, u32, u64, u64} or queue limit {u32, u32, u64}.
                static const uint8_t bw_off[4] = {0, 1, 5, 13}, bw_len[4] = {1, 4, 8, 8};
                static const uint8_t ql_off[3] = {0, 4, 8}, ql_len[3] = {4, 4, 8};
                uint8_t zero[21] = {};
                if (!put(r, at + 4, zero, sizeof zero))
                    return QK_QOS_CODEC_OVERRUN;
                tlv_walk m;
                if (!walk_open(&m, iv, il))
                    return QK_QOS_CODEC_BAD;
                uint16_t mt;
                const uint8_t *mv;
                uint32_t ml;
                int k;
                while ((k = walk_next(&m, &mt, &mv, &ml)) == 1) {
                    uint32_t base = it == 91 ? 116 : 120, fields = it == 91 ? 4 : 3;
                    if (mt < base || mt >= base + fields)
                        continue;
                    uint32_t i = mt - base;
                    uint32_t off = it == 91 ? bw_off[i] : ql_off[i], sz = it == 91 ? bw_len[i] : ql_len[i];
                    st = sz == 1 ? (ml == 1 && put(r, at + 4 + off, mv, 1) ? 0 : QK_QOS_CODEC_BAD)
                                 : scalar(r, at + 4 + off, mv, ml, sz);
                    if (st)
                        return st;
                }
                if (k < 0)
                    return QK_QOS_CODEC_BAD;
            } else {
                return QK_QOS_CODEC_BAD;
            }
        }
        if (st)
            return st;
    }
    return n < 0 ? QK_QOS_CODEC_BAD : 0;
}

uint32_t action_group(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    tlv_walk w;
    if (!walk_open(&w, v, len))
        return QK_QOS_CODEC_BAD;
    uint16_t t;
    const uint8_t *fv;
    uint32_t fl;
    int n;
    uint32_t sets = 0;
    while ((n = walk_next(&w, &t, &fv, &fl)) == 1) {
        uint32_t st = 0;
        switch (t) {
        case 23: st = id_union(r, at, fv, fl, 105); break;
        case 107: st = id_union(r, at + 8, fv, fl, 108); break;
        case 109: st = id_union(r, at + 16, fv, fl, 110); break;
        case 25: st = scalar(r, at + 24, fv, fl, 4); break;
        case 66: st = scalar(r, at + 28, fv, fl, 4); break;
        case 72:
            if (sets >= 2)
                return QK_QOS_CODEC_BAD;
            st = set_action(r, at + 32 + 25 * sets++, fv, fl);
            break;
        default: break;
        }
        if (st)
            return st;
    }
    return n < 0 ? QK_QOS_CODEC_BAD : 0;
}

uint32_t policy(const room_t &r, const uint8_t *v, uint32_t len)
{
    tlv_walk w;
    if (!walk_open(&w, v, len))
        return QK_QOS_CODEC_BAD;
    uint16_t t;
    const uint8_t *fv;
    uint32_t fl;
    int n;
    uint32_t groups = 0;
    while ((n = walk_next(&w, &t, &fv, &fl)) == 1) {
        uint32_t st = 0;
        if (t == 27)
            st = scalar(r, 0, fv, fl, 4);
        else if (t == 28)
            st = action_group(r, 4 + (uint32_t)sizeof(qk_qos_action_group_t) * groups++, fv, fl);
        if (st)
            return st;
    }
    return n < 0 ? QK_QOS_CODEC_BAD : 0;
}

uint32_t policer(const room_t &r, const uint8_t *v, uint32_t len)
{
    tlv_walk w;
    if (!walk_open(&w, v, len))
        return QK_QOS_CODEC_BAD;
    uint16_t t;
    const uint8_t *fv;
    uint32_t fl;
    int n;
    while ((n = walk_next(&w, &t, &fv, &fl)) == 1) {
        uint32_t st = 0;
        if (t >= 35 && t <= 38)
            st = scalar(r, 8u * (t - 35), fv, fl, 8);
        else if (t == 39 || t == 40)
            st = scalar(r, 32u + 4u * (t - 39), fv, fl, 4);
        else if (t == 41)
            st = fl == 1 && put(r, 40, fv, 1) ? 0 : QK_QOS_CODEC_BAD;
        else if (t == 74)
            st = fl == sizeof(qk_qos_set_action_t) && put(r, 44, fv, fl) ? 0 : QK_QOS_CODEC_BAD;
        if (st)
            return st;
    }
    return n < 0 ? QK_QOS_CODEC_BAD : 0;
}

// A bit field's record {TLV of its bytes}: the size word, then the bytes.
uint32_t bitfield(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len, uint16_t want, uint32_t bytes)
{
    if (!put32(r, at, bytes))
        return QK_QOS_CODEC_OVERRUN;
    tlv_walk w;
    if (!walk_open(&w, v, len))
        return QK_QOS_CODEC_BAD;
    uint16_t t;
    const uint8_t *fv;
    uint32_t fl;
    int n;
    while ((n = walk_next(&w, &t, &fv, &fl)) == 1)
        if (t == want && (fl != bytes || !put(r, at + 4, fv, fl)))
            return QK_QOS_CODEC_BAD;
    return n < 0 ? QK_QOS_CODEC_BAD : 0;
}

// A range list {count, ranges}: its ranges at 4 + 8 i.
uint32_t ranges(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    tlv_walk w;
    if (!walk_open(&w, v, len))
        return QK_QOS_CODEC_BAD;
    uint16_t t;
    const uint8_t *fv;
    uint32_t fl;
    int n;
    uint32_t i = 0;
    while ((n = walk_next(&w, &t, &fv, &fl)) == 1) {
        uint32_t st = 0;
        if (t == 3) {
            st = scalar(r, at, fv, fl, 4);
        } else if (t == 4) {
            tlv_walk m;
            if (!walk_open(&m, fv, fl))
                return QK_QOS_CODEC_BAD;
            uint16_t mt;
            const uint8_t *mv;
            uint32_t ml;
            int k;
            while ((k = walk_next(&m, &mt, &mv, &ml)) == 1)
                if ((mt == 1 || mt == 2) && (st = scalar(r, at + 4 + 8 * i + 4 * (mt - 1), mv, ml, 4)))
                    return st;
            if (k < 0)
                return QK_QOS_CODEC_BAD;
            i++;
        }
        if (st)
            return st;
    }
    return n < 0 ? QK_QOS_CODEC_BAD : 0;
}

uint32_t filter_params(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    uint16_t t;
    const uint8_t *iv;
    uint32_t il;
    if (!inner(v, len, &t, &iv, &il))
        return QK_QOS_CODEC_BAD;
    tlv_walk w;
    uint16_t mt;
    const uint8_t *mv;
    uint32_t ml;
    int n;
    switch (t) {
    case 81:  // access group {34: inner 106}
    case 80:  // nested class map {14: inner 79}
        if (!walk_open(&w, iv, il))
            return QK_QOS_CODEC_BAD;
        while ((n = walk_next(&w, &mt, &mv, &ml)) == 1)
            if (mt == (t == 81 ? 34 : 14)) {
                uint32_t st = id_union(r, at, mv, ml, t == 81 ? 106 : 79);
                if (st)
                    return st;
            }
        return n < 0 ? QK_QOS_CODEC_BAD : 0;
    case 84: case 83: case 89: return bitfield(r, at, iv, il, 11, 4);
    case 82: case 85: return bitfield(r, at, iv, il, 9, 8);
    case 86: return bitfield(r, at, iv, il, 13, 16);
    case 87: case 88: return ranges(r, at, iv, il);
    case 123:
        if (!walk_open(&w, iv, il))
            return QK_QOS_CODEC_BAD;
        while ((n = walk_next(&w, &mt, &mv, &ml)) == 1)
            if (mt == 124) {
                uint32_t st = scalar(r, at, mv, ml, 2);
                if (st)
                    return st;
            }
        return n < 0 ? QK_QOS_CODEC_BAD : 0;
    default: return QK_QOS_CODEC_BAD;
    }
}

uint32_t filter(const room_t &r, uint32_t at, const uint8_t *v, uint32_t len)
{
    tlv_walk w;
    if (!walk_open(&w, v, len))
        return QK_QOS_CODEC_BAD;
    uint16_t t;
    const uint8_t *fv;
    uint32_t fl;
    int n;
    if ((uint64_t)at + sizeof(qk_qos_filter_t) > r.size)
        return QK_QOS_CODEC_OVERRUN;
    while ((n = walk_next(&w, &t, &fv, &fl)) == 1) {
        uint32_t st = 0;
        if (t == 68)
            st = scalar(r, at, fv, fl, 4);
        else if (t == 5 || t == 6)
            st = fl >= 1 && put(r, at + (t == 5 ? 4 : 5), fv, 1) ? 0 : QK_QOS_CODEC_BAD;
        else if (t == 7)
            st = filter_params(r, at + 6, fv, fl);
        if (st)
            return st;
    }
    return n < 0 ? QK_QOS_CODEC_BAD : 0;
}

uint32_t classmap(const room_t &r, const uint8_t *v, uint32_t len)
{
    tlv_walk w;
    if (!walk_open(&w, v, len))
        return QK_QOS_CODEC_BAD;
    uint16_t t;
    const uint8_t *fv;
    uint32_t fl;
    int n;
    while ((n = walk_next(&w, &t, &fv, &fl)) == 1) {
        if (t == 15 || t == 17) {
            if (fl < 1 || !put(r, t == 15 ? 0 : 2, fv, 1))
                return QK_QOS_CODEC_BAD;
        } else if (t == 115) {
            tlv_walk fw;
            if (!walk_open(&fw, fv, fl))
                return QK_QOS_CODEC_BAD;
            uint16_t ft;
            const uint8_t *ffv;
            uint32_t ffl;
            int k;
            uint32_t at = QK_QOS_CMAP_FILTERS;
            while ((k = walk_next(&fw, &ft, &ffv, &ffl)) == 1) {
                if (ft != 18)
                    continue;
                uint32_t st = filter(r, at, ffv, ffl);
                if (st == QK_QOS_CODEC_BAD)
                    return QK_QOS_CODEC_MEMBER;
                if (st)
                    return st;
                uint8_t type = r.base[at + 5];
                if (type == 0 || type > QK_QOS_MATCH_PROTOCOL_Q)
                    break;
                uint32_t stride = qk_qos_filter_stride(r.base + at);
                if ((uint64_t)at + stride > r.size)
                    return QK_QOS_CODEC_OVERRUN;
                at += stride;
            }
            if (k < 0)
                return QK_QOS_CODEC_BAD;
        }
    }
    return n < 0 ? QK_QOS_CODEC_BAD : 0;
}

// The class map's decoded size: 26 a filter, plus the range list's ranges.
int64_t classmap_size(const uint8_t *v, uint32_t len)
{
    tlv_walk w;
    if (!walk_open(&w, v, len))
        return -1;
    uint16_t t;
    const uint8_t *fv;
    uint32_t fl;
    int n;
    int64_t size = 0;
    while ((n = walk_next(&w, &t, &fv, &fl)) == 1) {
        if (t != 115)
            continue;
        tlv_walk fw;
        if (!walk_open(&fw, fv, fl))
            return -1;
        uint16_t ft;
        const uint8_t *ffv;
        uint32_t ffl;
        int k;
        while ((k = walk_next(&fw, &ft, &ffv, &ffl)) == 1) {
            if (ft != 18)
                continue;
            size += sizeof(qk_qos_filter_t);
            tlv_walk pw;
            if (!walk_open(&pw, ffv, ffl))
                return -1;
            uint16_t pt;
            const uint8_t *pv;
            uint32_t pl;
            int j;
            while ((j = walk_next(&pw, &pt, &pv, &pl)) == 1) {
                uint16_t it;
                const uint8_t *iv;
                uint32_t il;
                if (pt != 7 || !inner(pv, pl, &it, &iv, &il) || (it != 87 && it != 88))
                    continue;
                tlv_walk rw;
                if (!walk_open(&rw, iv, il))
                    return -1;
                uint16_t rt;
                const uint8_t *rv;
                uint32_t rl;
                int q;
                while ((q = walk_next(&rw, &rt, &rv, &rl)) == 1)
                    if (rt == 4)
                        size += 8;
                if (q < 0)
                    return -1;
            }
            if (j < 0)
                return -1;
        }
        if (k < 0)
            return -1;
    }
    return n < 0 ? -1 : size;
}

int64_t policy_size(const uint8_t *v, uint32_t len)
{
    tlv_walk w;
    if (!walk_open(&w, v, len))
        return -1;
    uint16_t t;
    const uint8_t *fv;
    uint32_t fl;
    int n;
    uint64_t groups = 0, count = 0;
    while ((n = walk_next(&w, &t, &fv, &fl)) == 1) {
        if (t == 27 && fl == 4)
            count = rd32(fv);
        else if (t == 28)
            groups++;
    }
    if (n < 0)
        return -1;
    // The count names the groups the data path reads: room for all of them
    // (bounded by what a TLV16 array can hold).
    uint64_t g = count > groups ? count : groups;
    if (g > 0xFFFF)
        return -1;
    return 4 + (int64_t)(g * sizeof(qk_qos_action_group_t));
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
    tlv_walk w;
    if (!walk_open(&w, tlv, length))
        return -1;
    uint16_t t;
    const uint8_t *v;
    uint32_t l;
    int n;
    while ((n = walk_next(&w, &t, &v, &l)) == 1) {
        if (t != 20)
            continue;
        uint16_t it;
        const uint8_t *iv;
        uint32_t il;
        if (!inner(v, l, &it, &iv, &il))
            return -1;
        if (it == 70)
            return QK_QOS_NODE_FIXED;
        int64_t extra = it == 71 ? policy_size(iv, il) : it == 69 ? classmap_size(iv, il) : 0;
        return extra < 0 ? -1 : QK_QOS_NODE_FIXED + extra;
    }
    return n < 0 ? -1 : (int64_t)QK_QOS_NODE_FIXED;
}

uint32_t qk_qos_policy_node_to_struct(void *out, uint32_t room, const void *tlv, uint32_t length)
{
    tlv_walk w;
    if (!out || room < QK_QOS_NODE_FIXED || !walk_open(&w, tlv, length))
        return QK_QOS_CODEC_BAD;
    auto *base = static_cast<uint8_t *>(out);
    room_t body = {base + QK_QOS_NODE_BODY, room - QK_QOS_NODE_BODY};
    uint16_t t;
    const uint8_t *v;
    uint32_t l;
    int n;
    while ((n = walk_next(&w, &t, &v, &l)) == 1) {
        if (t == 19) {
            if (l < 1)
                return QK_QOS_CODEC_BAD;
            base[0] = v[0];
        } else if (t == 20) {
            uint16_t it;
            const uint8_t *iv;
            uint32_t il;
            if (!inner(v, l, &it, &iv, &il))
                return QK_QOS_CODEC_BAD;
            uint32_t st = it == 69   ? classmap(body, iv, il)
                          : it == 70 ? policer(body, iv, il)
                          : it == 71 ? policy(body, iv, il)
                                     : QK_QOS_CODEC_BAD;
            if (st)
                return st;
        }
    }
    return n < 0 ? QK_QOS_CODEC_BAD : 0;
}
