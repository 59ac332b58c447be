// QoS policy records in TLV form: the encoders of the custom fields (one
// inner TLV per union, the class map's filter array), the count callbacks,
// the bit fields' initialisers, the statistics request's encoder, then the
// generated tables and operations. The custom fields' decoders are with the
// bounded node decoders (qos_node_msgs.cpp).
#include "qos_policy_msgs.h"

#include <cstring>

#include "qk_byteorder.h"
#include "qos_node_msgs.h"

namespace {

constexpr uint32_t NO_MEMBER = 0xFFFFFFFFu;

// The member a union's discriminator selects: a big-endian scalar of 4 or
// 8 bytes, or a record travelling as its TLV array.
struct member_t {
    uint16_t type;
    uint32_t bytes;   // scalar: 4 or 8
    uint64_t scalar;
    tlvu_table_t *table;  // record: its table and address
    const void *record;
};

member_t scalar_member(uint16_t type, uint32_t bytes, uint64_t v) { return {type, bytes, v, nullptr, nullptr}; }
member_t record_member(uint16_t type, tlvu_table_t *t, const void *rec) { return {type, 0, 0, t, rec}; }

// The build operation of every union: the inner TLV of m (ok false: the
// discriminator names no member).
int build_member(bool ok, const member_t &m, uint32_t *length, uint8_t *out)
{
    if (!length)
        return TLVU_ERR_BAD_ARG;
    if (!ok) {
        *length = NO_MEMBER;
        return TLVU_ERR_BAD_ARG;
    }
    uint32_t vlen = m.table ? tlvu_table_size(m.table, m.record) : m.bytes;
    if (vlen > 0xFFFF) {
        *length = NO_MEMBER;
        return TLVU_ERR_BAD_ARG;
    }
    if (!out) {
        *length = 4 + vlen;
        return 0;
    }
    qk_put_be16(out, m.type);
    qk_put_be16(out + 2, (uint16_t)vlen);
    if (m.table) {
        void *b = out + 4;
        uint32_t blen = vlen, enc = 0;
        if (int rc = tlvu_table_convert_struct_to_tlv(&b, &blen, m.table, m.record, 0, &enc,
                                                      TLVU_ENCODE_CALLER_BUFFER))
            return rc;
    } else if (m.bytes == 8) {
        qk_put_be64(out + 4, m.scalar);
    } else {
        qk_put_be32(out + 4, (uint32_t)m.scalar);
    }
    *length += 4 + vlen;
    return 0;
}

using build_fn = int (*)(const void *, uint32_t *, uint8_t *);

uint32_t size_by(build_fn build, const void *record)
{
    uint32_t n = 0;
    return record && build(record, &n, nullptr) == 0 ? n : NO_MEMBER;
}

// The value in a zeroed buffer of the codec's allocator, freed by the engine.
int to_tlv_by(build_fn build, const void *record, void **value, uint32_t *length, int *must_free)
{
    if (!record || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    uint32_t n = 0;
    if (int rc = build(record, &n, nullptr))
        return rc;
    auto *buf = static_cast<uint8_t *>(tlvu_malloc(n));
    if (!buf)
        return TLVU_ERR_NOMEM;
    memset(buf, 0, n);
    uint32_t len = 0;
    if (int rc = build(record, &len, buf)) {
        tlvu_free(buf, n);
        return rc;
    }
    *value = buf;
    *length = len;
    *must_free = 1;
    return 0;
}

uint64_t u64_at(const void *record, uint32_t at)
{
    uint64_t v;
    memcpy(&v, static_cast<const uint8_t *>(record) + at, 8);
    return v;
}
uint32_t u32_at(const void *record, uint32_t at)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t *>(record) + at, 4);
    return v;
}

// A filter's parameters by its match type: the inner type and the record
// (none for type 12 and any type not listed).
bool params_member(const qk_qos_filter_t *f, member_t *m)
{
    static const struct {
        uint16_t inner;
        tlvu_table_t *table;
    } by_type[12] = {
        {0, nullptr},
        {81, &qk_match_access_group_tbl},
        {84, &bmp32_tbl},
        {82, &bmp64_tbl},
        {83, &bmp32_tbl},
        {85, &bmp64_tbl},
        {86, &bmp128_tbl},
        {80, &qk_match_classmap_tbl},
        {87, &qk_match_int_mrange_tbl},
        {88, &qk_match_int_mrange_tbl},
        {89, &bmp32_tbl},
        {123, &qk_match_protocol_tbl},
    };
    if (f->type == 0 || f->type >= 12)
        return false;
    *m = record_member(by_type[f->type].inner, by_type[f->type].table, f->param);
    return true;
}

// The filters a class map's array carries: each with its stride, up to the
// filter count, the last one a filter whose match type is 0 or above 12.
template <typename Fn>
int each_filter(const qk_qos_classmap_t *c, Fn &&fn)
{
    const uint8_t *f = c->filters;
    for (uint32_t i = 0; i < c->filter_count; i++) {
        if (int rc = fn(reinterpret_cast<const qk_qos_filter_t *>(f)))
            return rc;
        uint8_t type = f[5];
        if (type == 0 || type > QK_QOS_MATCH_PROTOCOL_Q)
            break;
        f += qk_qos_filter_stride(f);
    }
    return 0;
}

// The filter array's value: count, then one TLV 18 per filter; measuring
// with a null out.
int filter_array(const void *classmap, uint32_t *length, uint8_t *out)
{
    if (!classmap || !length)
        return TLVU_ERR_BAD_ARG;
    const auto *c = static_cast<const qk_qos_classmap_t *>(classmap);
    uint32_t at = 4, count = 0;
    int rc = each_filter(c, [&](const qk_qos_filter_t *f) -> int {
        member_t m;
        if (!params_member(f, &m))
            return (int)QK_QOS_CODEC_MEMBER;
        member_t rec = record_member(18, &qk_qos_filter_tbl, f);
        uint32_t n = 0, written = 0;
        if (build_member(true, rec, &n, nullptr) || (out && build_member(true, rec, &written, out + at)))
            return (int)QK_QOS_CODEC_MEMBER;
        at += n;
        count++;
        return 0;
    });
    if (rc) {
        *length = NO_MEMBER;
        return rc;
    }
    if (out)
        qk_put_be32(out, count);
    *length = at;
    return 0;
}

}  // namespace

// ---- Unions ----

int qk_qos_action_group_u_build(const void *record, uint32_t *length, uint8_t *out)
{
    return build_member(record != nullptr, scalar_member(105, 8, record ? u64_at(record, 0) : 0), length, out);
}
int qk_qos_action_group_p_build(const void *record, uint32_t *length, uint8_t *out)
{
    return build_member(record != nullptr, scalar_member(108, 8, record ? u64_at(record, 8) : 0), length, out);
}
int qk_qos_action_group_q_build(const void *record, uint32_t *length, uint8_t *out)
{
    return build_member(record != nullptr, scalar_member(110, 8, record ? u64_at(record, 16) : 0), length, out);
}
int qk_match_access_group_u_build(const void *record, uint32_t *length, uint8_t *out)
{
    return build_member(record != nullptr, scalar_member(106, 8, record ? u64_at(record, 0) : 0), length, out);
}
int qk_match_classmap_u_build(const void *record, uint32_t *length, uint8_t *out)
{
    return build_member(record != nullptr, scalar_member(79, 8, record ? u64_at(record, 0) : 0), length, out);
}
// The target always as four bytes, whatever its kind.
int qk_qos_pinst_u_build(const void *record, uint32_t *length, uint8_t *out)
{
    return build_member(record != nullptr, scalar_member(33, 4, record ? u32_at(record, 15) : 0), length, out);
}

// Kinds 0 to 4 carry a u32 (inner 90), 5 a bandwidth (91), 6 a queue limit
// (92).
int qk_qos_set_action_u_build(const void *record, uint32_t *length, uint8_t *out)
{
    const auto *a = static_cast<const qk_qos_set_action_t *>(record);
    member_t m = {};
    bool ok = a != nullptr;
    if (ok && a->kind <= 4)
        m = scalar_member(90, 4, u32_at(a->value, 0));
    else if (ok && a->kind == 5)
        m = record_member(91, &qk_qos_set_action_bw_tbl, a->value);
    else if (ok && a->kind == 6)
        m = record_member(92, &qk_qos_set_action_ql_tbl, a->value);
    else
        ok = false;
    return build_member(ok, m, length, out);
}

// Node kinds 0, 1, 2: the class map (69), the policer (70), the policy (71)
// at offset 4.
int qk_qos_policy_node_p_build(const void *record, uint32_t *length, uint8_t *out)
{
    const auto *n = static_cast<const uint8_t *>(record);
    static tlvu_table_t *const tables[3] = {&qk_qos_classmap_tbl, &qk_qos_policer_tbl, &qk_qos_policy_tbl};
    bool ok = n && n[0] <= QK_QOS_NODE_POLICY;
    member_t m = ok ? record_member((uint16_t)(69 + n[0]), tables[n[0]], n + QK_QOS_NODE_BODY) : member_t{};
    return build_member(ok, m, length, out);
}

int qk_qos_filter_match_params_build(const void *record, uint32_t *length, uint8_t *out)
{
    member_t m = {};
    bool ok = record && params_member(static_cast<const qk_qos_filter_t *>(record), &m);
    return build_member(ok, m, length, out);
}

#define QOS_CUSTOM_ENC(group)                                                                                 \
    uint32_t group##get_tlv_sz(const void *record) { return size_by(group##build, record); }                  \
    int group##to_tlv(const void *record, int, void **value, uint32_t *length, int *must_free)                \
    {                                                                                                         \
        return to_tlv_by(group##build, record, value, length, must_free);                                     \
    }
QOS_CUSTOM_ENC(qk_qos_action_group_u_)
QOS_CUSTOM_ENC(qk_qos_action_group_p_)
QOS_CUSTOM_ENC(qk_qos_action_group_q_)
QOS_CUSTOM_ENC(qk_qos_set_action_u_)
QOS_CUSTOM_ENC(qk_qos_policy_node_p_)
QOS_CUSTOM_ENC(qk_qos_filter_match_params_)
QOS_CUSTOM_ENC(qk_match_access_group_u_)
QOS_CUSTOM_ENC(qk_match_classmap_u_)
QOS_CUSTOM_ENC(qk_qos_pinst_u_)
#undef QOS_CUSTOM_ENC

// ---- The class map's filters ----

uint32_t qk_qos_filter_dynamic_array_get_tlv_sz(const void *classmap) { return size_by(filter_array, classmap); }

int qk_qos_filter_dynamic_array_to_tlv(const void *classmap, int, void **value, uint32_t *length, int *must_free)
{
    return to_tlv_by(filter_array, classmap, value, length, must_free);
}

// ---- Counts and initialisers ----

int qk_qos_policy_get_num_entries(const void *record) { return record ? (int)u32_at(record, 0) : 0; }
int qk_match_int_mrange_get_num_entries(const void *record) { return record ? (int)u32_at(record, 0) : 0; }
int qk_qos_stats_req_list_get_cnt(const void *record) { return record ? (int)u32_at(record, 0) : 0; }
int qk_qos_stats_req_pinst_get_cnt(const void *record) { return record ? (int)u32_at(record, 0) : 0; }
int qk_qos_stats_resp_get_num_entries(const void *record) { return record ? (int)u32_at(record, 0) : 0; }
int qk_qos_stats_resp_ent_get_num_entries(const void *record) { return record ? (int)u32_at(record, 8) : 0; }

uint32_t bmp32_get_sz(void) { return 4; }
uint32_t bmp64_get_sz(void) { return 8; }
uint32_t bmp128_get_sz(void) { return 16; }

namespace {
int bitfield_init(void *structure, uint32_t bytes)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    memset(structure, 0, 4 + bytes);
    memcpy(structure, &bytes, 4);
    return 0;
}
}  // namespace

int bmp32_default_init(void *structure, uint32_t) { return bitfield_init(structure, bmp32_get_sz()); }
int bmp64_default_init(void *structure, uint32_t) { return bitfield_init(structure, bmp64_get_sz()); }
int bmp128_default_init(void *structure, uint32_t) { return bitfield_init(structure, bmp128_get_sz()); }

// An access group has no array field to iterate.
int qk_match_access_group_field_itr_init(tlvu_field_itr_t *, const void *, int, int, uint32_t)
{
    tlvu_error_print("%s: no array field\n", "qk_match_access_group_field_itr_init");
    return -1;
}

// ---- The statistics request ----

namespace {
const qk_qos_stats_req_list_t *req_list(const qk_qos_stats_req_t *r)
{
    return reinterpret_cast<const qk_qos_stats_req_list_t *>(reinterpret_cast<const uint8_t *>(r) + r->list_at);
}
const qk_qos_stats_req_pinst_t *req_pinsts(const qk_qos_stats_req_t *r)
{
    return reinterpret_cast<const qk_qos_stats_req_pinst_t *>(reinterpret_cast<const uint8_t *>(r) + r->pinst_at);
}
}  // namespace

uint32_t qk_qos_stats_req_get_tlv_sz(const qk_qos_stats_req_t *req)
{
    if (!req)
        return 0;
    return 9 + 4 + qk_qos_stats_req_list_get_tlv_sz(req_list(req)) + 4 +
           qk_qos_stats_req_pinst_get_tlv_sz(req_pinsts(req));
}

int qk_qos_stats_req_to_tlv(const qk_qos_stats_req_t *req, void **buffer, uint32_t *buffer_len, uint32_t headroom,
                            uint32_t *encoded_len, int flags)
{
    if (!req || !buffer || !buffer_len || !encoded_len)
        return TLVU_ERR_BAD_ARG;
    uint32_t need = qk_qos_stats_req_get_tlv_sz(req);
    bool caller = (flags & TLVU_ENCODE_CALLER_BUFFER) && *buffer && *buffer_len > 0;
    if (caller && (headroom > *buffer_len || *buffer_len - headroom < need))
        return TLVU_ERR_ARRAY;
    uint8_t *b = caller ? static_cast<uint8_t *>(*buffer) : static_cast<uint8_t *>(tlvu_malloc(need + headroom));
    if (!b)
        return TLVU_ERR_NOMEM;
    if (!caller)
        memset(b, 0, need + headroom);
    uint8_t *a = b + headroom;
    qk_put_be32(a, 3);
    qk_put_be16(a + 4, 61);
    qk_put_be16(a + 6, 1);
    a[8] = req->flag;
    uint32_t at = 9;
    int rc = 0;
    struct part {
        uint16_t type;
        tlvu_table_t *table;
        const void *record;
    } parts[2] = {{111, &qk_qos_stats_req_list_tbl, req_list(req)},
                  {112, &qk_qos_stats_req_pinst_tbl, req_pinsts(req)}};
    for (const part &p : parts) {
        uint32_t n = tlvu_table_size(p.table, p.record);
        void *v = a + at + 4;
        uint32_t vlen = n, enc = 0;
        if (n > 0xFFFF || (rc = tlvu_table_convert_struct_to_tlv(&v, &vlen, p.table, p.record, 0, &enc,
                                                                  TLVU_ENCODE_CALLER_BUFFER)))
            break;
        qk_put_be16(a + at, p.type);
        qk_put_be16(a + at + 2, (uint16_t)enc);
        at += 4 + enc;
    }
    if (rc || at != need) {
        if (!caller)
            tlvu_free(b, need + headroom);
        return rc ? rc : TLVU_ERR_BAD_ARG;
    }
    if (!caller) {
        *buffer = b;
        *buffer_len = need + headroom;
    }
    *encoded_len = need;
    return 0;
}

#define TLVU_CATALOGUE "qos_policy_msgs.def"
#include "tlvu_msg_define.h"
