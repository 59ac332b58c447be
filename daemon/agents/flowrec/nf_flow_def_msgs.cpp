// NetFlow flow-definition messages: the converters that turn field lists,
// alternate groups and build programs into byte forms of their own and
// rebuild them through the flow-record library, then the generated tables and
// operations. Every fixed part (list headers, 44-byte fields, length
// prefixes, 36-byte commands) is read only where the record holds it.
#include "nf_flow_def_msgs.h"

#include "flow_def.h"
#include "qk_nf_heap.h"
#include "tlv_bytes.h"

namespace {

// Longest TLV16 value.
constexpr uint64_t VALUE_MAX = 65531;

// Hands out a value of its own buffer: the engine frees it.
int value_out(void *buf, uint32_t len, void **value, uint32_t *length, int *must_free)
{
    *value = buf;
    *length = len;
    *must_free = 1;
    return 0;
}

// A nested message encoded into a buffer of its own (the engine frees it).
int encode_alloc(tlvu_table_t *t, const void *s, void **value, uint32_t *length, int *must_free)
{
    void *buf = nullptr;
    uint32_t blen = 0, n = 0;
    int rc = tlvu_table_convert_struct_to_tlv(&buf, &blen, t, s, 0, &n, 0);
    if (rc) {
        if (buf)
            tlvu_free(buf);
        return rc;
    }
    return value_out(buf, n, value, length, must_free);
}

// A nested message encoded at v + *off, exactly want bytes.
int encode_at(tlvu_table_t *t, const void *s, uint8_t *v, uint32_t *off, uint32_t want)
{
    void *p = v + *off;
    uint32_t room = want, n = 0;
    int rc = tlvu_table_convert_struct_to_tlv(&p, &room, t, s, 0, &n, TLVU_ENCODE_CALLER_BUFFER);
    if (rc)
        return rc;
    if (n != want)
        return TLVU_ERR_BAD_ARG;
    *off += n;
    return 0;
}

uint8_t *value_alloc(uint64_t n)
{
    if (n == 0 || n > VALUE_MAX)
        return nullptr;
    auto *v = static_cast<uint8_t *>(tlvu_malloc((uint32_t)n));
    if (v)
        memset(v, 0, n);
    return v;
}

// The 14-byte header of a field list or alternate group.
void header_put(uint8_t *v, const qklist_header *l, int net)
{
    tlv_wr32(v, l->id, net);
    tlv_wr16(v + 4, l->flags, net);
    tlv_wr32(v + 6, l->count, net);
    tlv_wr32(v + 10, l->max, net);
}

// Made an empty list again (never over elements it holds: they would be
// lost), then identifier, limit and the caller's flag bits from the header;
// the list's own bits (valid, header and elements from the pool) stay ours.
int header_take(qklist_header *l, const uint8_t *v, uint32_t length, int net, const char *name)
{
    if (l->count || l->head)
        return TLVU_ERR_BAD_ARG;
    if (!qk_list_create(l, 0, name, 0))
        return TLVU_ERR_BAD_ARG;
    if (length < QK_NF_LIST_HDR_SZ)
        return 0;
    l->id = tlv_rd32(v, net);
    l->flags = (uint16_t)((l->flags & ~QKLIST_FLAG_USER_MASK) | (tlv_rd16(v + 4, net) & QKLIST_FLAG_USER_MASK));
    l->max = tlv_rd32(v + 10, net);
    return 0;
}

// Field lists --------------------------------------------------------------------

uint32_t list_tlv_sz(const flow_def_field_list_st *l) { return l ? qk_nf_flow_def_field_list_get_tlv_sz(l) : 0; }

// Decodes a field list's array into the list, creating it when absent.
int list_decode(flow_def_field_list_st **lp, const void *value, uint32_t length)
{
    if (!*lp && flow_def_field_list_create(lp))
        return TLVU_ERR_BAD_ARG;
    if (length < 4 || !value)
        return 0;
    flow_def_field_list_st *l = *lp;
    (void)qk_nf_flow_def_field_list_to_struct(&l, value, (int)length, TLVU_DECODE_IN_PLACE);
    return 0;
}

int held_list_to_tlv(const flow_def_field_list_st *l, void **value, uint32_t *length, int *must_free)
{
    if (!value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    *value = nullptr;
    *length = 0;
    *must_free = 0;
    return l ? encode_alloc(&qk_nf_flow_def_field_list_tbl, l, value, length, must_free) : 0;
}

// Optional parts of a template: a presence byte, then the part's array.
int optional_to_tlv(tlvu_table_t *t, const void *part, uint32_t part_sz, void **value, uint32_t *length,
                    int *must_free)
{
    if (!value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    uint8_t *v = value_alloc(1 + (uint64_t)(part ? part_sz : 0));
    if (!v)
        return TLVU_ERR_NOMEM;
    uint32_t off = 1;
    if (part) {
        v[0] = 1;
        int rc = encode_at(t, part, v, &off, part_sz);
        if (rc) {
            tlvu_free(v);
            return rc;
        }
    }
    return value_out(v, off, value, length, must_free);
}

int optional_list_from_tlv(flow_def_field_list_st **lp, const void *value, uint32_t length)
{
    if (!value || length < 1)
        return TLVU_ERR_BAD_ARG;
    const uint8_t *v = static_cast<const uint8_t *>(value);
    if (!v[0]) {
        flow_def_field_list_delete(lp);
        return 0;
    }
    return list_decode(lp, v + 1, length - 1);
}

uint32_t group_tlv_sz(const flow_def_alternate_group_st *g)
{
    return g ? qk_nf_flow_def_alternate_group_get_tlv_sz(g) : 0;
}

// A new unnamed group replaces the member's (whose alternates would be lost).
int optional_group_from_tlv(flow_def_alternate_group_st **gp, const void *value, uint32_t length)
{
    if (!value || length < 1)
        return TLVU_ERR_BAD_ARG;
    const uint8_t *v = static_cast<const uint8_t *>(value);
    flow_def_alternate_group_delete(gp);
    if (!v[0])
        return 0;
    if (flow_def_alternate_group_create(gp, nullptr))
        return TLVU_ERR_BAD_ARG;
    if (length - 1 >= 4) {
        flow_def_alternate_group_st *g = *gp;
        (void)qk_nf_flow_def_alternate_group_to_struct(&g, v + 1, (int)(length - 1), TLVU_DECODE_IN_PLACE);
    }
    return 0;
}

// Build programs ----------------------------------------------------------------

uint32_t programs_sz(const fnf_build_program_st *p)
{
    uint64_t n = 4 * QK_NF_FNF_PROGRAMS;
    for (uint32_t i = 0; i < QK_NF_FNF_PROGRAMS; i++)
        n += qk_nf_fnf_build_program_get_tlv_sz(&p[i]);
    return n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
}

int programs_to_tlv(const fnf_build_program_st *p, int net, void **value, uint32_t *length, int *must_free)
{
    if (!value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    uint8_t *v = value_alloc(programs_sz(p));
    if (!v)
        return TLVU_ERR_NOMEM;
    uint32_t off = 0;
    for (uint32_t i = 0; i < QK_NF_FNF_PROGRAMS; i++) {
        uint32_t n = qk_nf_fnf_build_program_get_tlv_sz(&p[i]);
        tlv_wr32(v + off, n, net);
        off += 4;
        int rc = encode_at(&qk_nf_fnf_build_program_tbl, &p[i], v, &off, n);
        if (rc) {
            tlvu_free(v);
            return rc;
        }
    }
    return value_out(v, off, value, length, must_free);
}

int programs_from_tlv(fnf_build_program_st *p, const void *value, uint32_t length, int net)
{
    if (!value)
        return TLVU_ERR_BAD_ARG;
    const uint8_t *v = static_cast<const uint8_t *>(value);
    uint64_t off = 0;
    for (uint32_t i = 0; i < QK_NF_FNF_PROGRAMS; i++) {
        if (off + 4 > length)
            return TLVU_ERR_BAD_ARG;
        uint32_t n = tlv_rd32(v + off, net);
        if (off + 4 + n > length)
            return TLVU_ERR_BAD_ARG;
        if (n >= 4) {
            fnf_build_program_st *prog = &p[i];
            (void)qk_nf_fnf_build_program_to_struct(&prog, v + off + 4, (int)n, TLVU_DECODE_IN_PLACE);
        }
        off += 4 + n;
    }
    return 0;
}

// Commands a program carries: code_size / 16, never more than a decoded
// array holds.
bool program_cmds(const fnf_build_program_st *p, uint32_t *n)
{
    *n = p->code_size / 16;
    return !(*n && (!p->code || (p->code_cnt && *n > p->code_cnt)));
}

}  // namespace

// Field list header and fields (type 1 of flow_def_field_list_st) -------------------

uint32_t qk_nf_flow_def_field_list_header_get_tlv_data_sz(const void *s)
{
    // By the fields the list holds, as the encoder writes them (member 2
    // arrives from the wire and may differ).
    return s ? QK_NF_LIST_HDR_SZ + QK_NF_FIELD_TLV_SZ * static_cast<const flow_def_field_list_st *>(s)->list.count
             : 0;
}

int qk_nf_flow_def_field_list_header_struct_to_tlv(const void *s, int net, void **value, uint32_t *length,
                                                   int *must_free)
{
    if (!s || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    auto *l = static_cast<const flow_def_field_list_st *>(s);
    uint8_t *v = value_alloc(QK_NF_LIST_HDR_SZ + (uint64_t)QK_NF_FIELD_TLV_SZ * l->list.count);
    if (!v)
        return TLVU_ERR_NOMEM;
    header_put(v, &l->list, net);
    uint32_t off = QK_NF_LIST_HDR_SZ;
    for (const qklist_element *e = l->list.head; e; e = e->next) {
        int rc = encode_at(&flow_def_field_tbl, e->data, v, &off, QK_NF_FIELD_TLV_SZ);
        if (rc) {
            tlvu_free(v);
            return rc;
        }
    }
    return value_out(v, off, value, length, must_free);
}

int qk_nf_flow_def_field_list_header_tlv_to_struct(void *s, const void *value, uint32_t length, int net)
{
    if (!s || (!value && length))
        return TLVU_ERR_BAD_ARG;
    auto *l = static_cast<flow_def_field_list_st *>(s);
    const uint8_t *v = static_cast<const uint8_t *>(value);
    if (header_take(&l->list, v, length, net, "flow_def_field_list"))
        return TLVU_ERR_BAD_ARG;
    l->num_fields = 0;
    for (uint64_t off = QK_NF_LIST_HDR_SZ; off + QK_NF_FIELD_TLV_SZ <= length; off += QK_NF_FIELD_TLV_SZ) {
        flow_def_field_st *f = nullptr;
        if (flow_def_field_create(&f))
            return TLVU_ERR_BAD_ARG;
        if (qk_nf_flow_def_field_to_struct(&f, v + off, QK_NF_FIELD_TLV_SZ, TLVU_DECODE_IN_PLACE) ||
            flow_def_field_list_add(l, f, 1)) {
            flow_def_field_delete(&f);  // not a field, or one the list refuses
            break;
        }
    }
    return 0;
}

int qk_flow_def_field_list_init(void *structure, uint32_t size)
{
    if (!structure || size != sizeof(flow_def_field_list_st))
        return TLVU_ERR_BAD_ARG;
    static_cast<flow_def_field_list_st *>(structure)->num_fields = 0;
    return 0;
}

int qk_flow_def_field_init(void *structure, uint32_t size)
{
    return tlvu_default_zero_if_size(structure, size, sizeof(flow_def_field_st));
}

// Field lists held by a flow definition and by the masters -------------------------

#define QK_NF_HELD_LIST_CONV(prefix, st)                                                                  \
    uint32_t prefix##_get_tlv_data_sz(const void *s)                                                     \
    {                                                                                                    \
        return s ? list_tlv_sz(static_cast<const st *>(s)->fields) : 0;                                  \
    }                                                                                                    \
    int prefix##_struct_to_tlv(const void *s, int, void **value, uint32_t *length, int *must_free)       \
    {                                                                                                    \
        return s ? held_list_to_tlv(static_cast<const st *>(s)->fields, value, length, must_free)        \
                 : TLVU_ERR_BAD_ARG;                                                                     \
    }                                                                                                    \
    int prefix##_tlv_to_struct(void *s, const void *value, uint32_t length, int)                         \
    {                                                                                                    \
        return s ? list_decode(&static_cast<st *>(s)->fields, value, length) : TLVU_ERR_BAD_ARG;         \
    }
QK_NF_HELD_LIST_CONV(qk_nf_flow_def_fields, flow_def_st)
QK_NF_HELD_LIST_CONV(qk_nf_flow_def_master_fields, flow_def_master_st)
QK_NF_HELD_LIST_CONV(qk_nf_flow_def_master_back_compatable_fields, flow_def_master_back_compatable_st)

// Template parts (types 1, 2, 3 of both layouts) ------------------------------------------

#define QK_NF_TEMPLATE_CONV(prefix, st, m, sz, tbl, from)                                                 \
    uint32_t prefix##_get_tlv_data_sz(const void *s)                                                     \
    {                                                                                                    \
        return s ? 1 + sz(static_cast<const st *>(s)->m) : 0;                                            \
    }                                                                                                    \
    int prefix##_struct_to_tlv(const void *s, int, void **value, uint32_t *length, int *must_free)       \
    {                                                                                                    \
        if (!s)                                                                                          \
            return TLVU_ERR_BAD_ARG;                                                                     \
        auto *t = static_cast<const st *>(s);                                                            \
        return optional_to_tlv(&tbl, t->m, sz(t->m), value, length, must_free);                          \
    }                                                                                                    \
    int prefix##_tlv_to_struct(void *s, const void *value, uint32_t length, int)                         \
    {                                                                                                    \
        return s ? from(&static_cast<st *>(s)->m, value, length) : TLVU_ERR_BAD_ARG;                     \
    }
QK_NF_TEMPLATE_CONV(qk_nf_flow_def_template_internal_fields, flow_def_template_st, internal_fields, list_tlv_sz,
                    qk_nf_flow_def_field_list_tbl, optional_list_from_tlv)
QK_NF_TEMPLATE_CONV(qk_nf_flow_def_template_back_compatable_internal_fields, flow_def_template_back_compatable_st,
                    internal_fields, list_tlv_sz, qk_nf_flow_def_field_list_tbl, optional_list_from_tlv)
QK_NF_TEMPLATE_CONV(qk_nf_flow_def_template_propagated_alts, flow_def_template_st, propagated_alts, group_tlv_sz,
                    flow_def_alternate_group_tbl, optional_group_from_tlv)
QK_NF_TEMPLATE_CONV(qk_nf_flow_def_template_back_compatable_propagated_alts, flow_def_template_back_compatable_st,
                    propagated_alts, group_tlv_sz, flow_def_alternate_group_tbl, optional_group_from_tlv)
QK_NF_TEMPLATE_CONV(qk_nf_flow_def_template_alts, flow_def_template_st, alts, group_tlv_sz,
                    flow_def_alternate_group_tbl, optional_group_from_tlv)
QK_NF_TEMPLATE_CONV(qk_nf_flow_def_template_back_compatable_alts, flow_def_template_back_compatable_st, alts,
                    group_tlv_sz, flow_def_alternate_group_tbl, optional_group_from_tlv)

// Alternates of a group (type 0 of flow_def_alternate_group_st) ---------------------------

uint32_t qk_nf_flow_def_alternate_group_alts_list_get_tlv_data_sz(const void *s)
{
    if (!s)
        return 0;
    uint64_t n = QK_NF_LIST_HDR_SZ;
    for (const qklist_element *e = static_cast<const flow_def_alternate_group_st *>(s)->list.head; e; e = e->next)
        n += 4 + qk_nf_flow_def_alternate_get_tlv_sz(static_cast<const flow_def_alternate_st *>(e->data));
    return n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
}

int qk_nf_flow_def_alternate_group_alts_list_struct_to_tlv(const void *s, int net, void **value, uint32_t *length,
                                                           int *must_free)
{
    if (!s || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    auto *g = static_cast<const flow_def_alternate_group_st *>(s);
    uint8_t *v = value_alloc(qk_nf_flow_def_alternate_group_alts_list_get_tlv_data_sz(g));
    if (!v)
        return TLVU_ERR_NOMEM;
    header_put(v, &g->list, net);
    uint32_t off = QK_NF_LIST_HDR_SZ;
    for (const qklist_element *e = g->list.head; e; e = e->next) {
        auto *a = static_cast<const flow_def_alternate_st *>(e->data);
        uint32_t n = qk_nf_flow_def_alternate_get_tlv_sz(a);
        tlv_wr32(v + off, n, net);
        off += 4;
        int rc = encode_at(&qk_nf_flow_def_alternate_tbl, a, v, &off, n);
        if (rc) {
            tlvu_free(v);
            return rc;
        }
    }
    return value_out(v, off, value, length, must_free);
}

int qk_nf_flow_def_alternate_group_alts_list_tlv_to_struct(void *s, const void *value, uint32_t length, int net)
{
    if (!s || (!value && length))
        return TLVU_ERR_BAD_ARG;
    auto *g = static_cast<flow_def_alternate_group_st *>(s);
    const uint8_t *v = static_cast<const uint8_t *>(value);
    if (header_take(&g->list, v, length, net, g->list.name))
        return TLVU_ERR_BAD_ARG;
    for (uint64_t off = QK_NF_LIST_HDR_SZ; off + 4 <= length;) {
        uint32_t n = tlv_rd32(v + off, net);
        if (off + 4 + n > length)
            return TLVU_ERR_BAD_ARG;
        flow_def_alternate_st *a = nullptr;
        if (flow_def_alternate_create(&a))
            return TLVU_ERR_BAD_ARG;
        if (n >= 4)
            (void)qk_nf_flow_def_alternate_to_struct(&a, v + off + 4, (int)n, TLVU_DECODE_IN_PLACE);
        if (flow_def_alternate_group_add(g, a)) {
            flow_def_alternate_delete(&a);  // the group refuses it
            break;
        }
        off += 4 + n;
    }
    return 0;
}

// Field lists of an alternate (types 0 and 1) ----------------------------------------------

#define QK_NF_ALT_LIST_CONV(prefix, m)                                                                     \
    uint32_t prefix##_get_tlv_data_sz(const void *s)                                                      \
    {                                                                                                     \
        return s ? list_tlv_sz(static_cast<const flow_def_alternate_st *>(s)->m) : 0;                     \
    }                                                                                                     \
    int prefix##_struct_to_tlv(const void *s, int, void **value, uint32_t *length, int *must_free)        \
    {                                                                                                     \
        if (!s || !static_cast<const flow_def_alternate_st *>(s)->m || !value || !length || !must_free)   \
            return TLVU_ERR_BAD_ARG;                                                                      \
        return encode_alloc(&qk_nf_flow_def_field_list_tbl, static_cast<const flow_def_alternate_st *>(s)->m, \
                            value, length, must_free);                                                    \
    }                                                                                                     \
    int prefix##_tlv_to_struct(void *s, const void *value, uint32_t length, int)                          \
    {                                                                                                     \
        return s ? list_decode(&static_cast<flow_def_alternate_st *>(s)->m, value, length) : TLVU_ERR_BAD_ARG; \
    }
QK_NF_ALT_LIST_CONV(qk_nf_flow_def_alternate_src_fields, src)
QK_NF_ALT_LIST_CONV(qk_nf_flow_def_alternate_dest_fields, dst)

// Build programs (types 0 and 1 of fnf_build_st) -----------------------------------------------

#define QK_NF_PROGRAMS_CONV(prefix, m)                                                                     \
    uint32_t prefix##_get_tlv_data_sz(const void *s)                                                      \
    {                                                                                                     \
        return s ? programs_sz(static_cast<const fnf_build_st *>(s)->m) : 0;                              \
    }                                                                                                     \
    int prefix##_struct_to_tlv(const void *s, int net, void **value, uint32_t *length, int *must_free)    \
    {                                                                                                     \
        return s ? programs_to_tlv(static_cast<const fnf_build_st *>(s)->m, net, value, length, must_free) \
                 : TLVU_ERR_BAD_ARG;                                                                      \
    }                                                                                                     \
    int prefix##_tlv_to_struct(void *s, const void *value, uint32_t length, int net)                      \
    {                                                                                                     \
        return s ? programs_from_tlv(static_cast<fnf_build_st *>(s)->m, value, length, net) : TLVU_ERR_BAD_ARG; \
    }
QK_NF_PROGRAMS_CONV(qk_nf_fnf_build_inp_program, inp)
QK_NF_PROGRAMS_CONV(qk_nf_fnf_build_out_program, out)

// Program code (type 0 of fnf_build_program_st) ---------------------------------------------------

uint32_t qk_nf_fnf_build_program_code_get_tlv_data_sz(const void *s)
{
    if (!s)
        return 0;
    uint32_t n;
    (void)program_cmds(static_cast<const fnf_build_program_st *>(s), &n);
    uint64_t sz = 4 + (uint64_t)QK_NF_CMD_TLV_SZ * n;
    return sz > UINT32_MAX ? UINT32_MAX : (uint32_t)sz;
}

int qk_nf_fnf_build_program_code_struct_to_tlv(const void *s, int net, void **value, uint32_t *length,
                                               int *must_free)
{
    if (!s || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    auto *p = static_cast<const fnf_build_program_st *>(s);
    uint32_t n;
    if (!program_cmds(p, &n))
        return TLVU_ERR_BAD_ARG;
    uint8_t *v = value_alloc(4 + (uint64_t)QK_NF_CMD_TLV_SZ * n);
    if (!v)
        return TLVU_ERR_NOMEM;
    tlv_wr32(v, n, net);
    uint32_t off = 4;
    for (uint32_t i = 0; i < n; i++) {
        int rc = encode_at(&qk_nf_fnf_build_cmd_tbl, &p->code[i], v, &off, QK_NF_CMD_TLV_SZ);
        if (rc) {
            tlvu_free(v);
            return rc;
        }
    }
    return value_out(v, off, value, length, must_free);
}

int qk_nf_fnf_build_program_code_tlv_to_struct(void *s, const void *value, uint32_t length, int net)
{
    if (!s || !value || length < 4)
        return TLVU_ERR_BAD_ARG;
    auto *p = static_cast<fnf_build_program_st *>(s);
    const uint8_t *v = static_cast<const uint8_t *>(value);
    uint32_t n = tlv_rd32(v, net);
    if (n == 0)
        return 0;
    if (n > (length - 4) / QK_NF_CMD_TLV_SZ)
        return TLVU_ERR_BAD_ARG;  // more commands announced than the record holds
    uint64_t bytes = (uint64_t)n * sizeof(fnf_build_cmd_st);
    auto *code = static_cast<fnf_build_cmd_st *>(qk_nf_heap_alloc(__func__, 0, (uint32_t)bytes));
    if (!code)
        return TLVU_ERR_NOMEM;
    fnf_build_program_code_free(p);  // an earlier record's array
    for (uint32_t i = 0; i < n; i++) {
        fnf_build_cmd_st *c = &code[i];
        (void)qk_nf_fnf_build_cmd_to_struct(&c, v + 4 + (uint64_t)QK_NF_CMD_TLV_SZ * i, QK_NF_CMD_TLV_SZ,
                                            TLVU_DECODE_IN_PLACE);
    }
    p->code = code;
    p->code_cnt = n;
    return 0;
}

// Releases of decoded records ----------------------------------------------------

void flow_def_field_list_clear(flow_def_field_list_st *list)
{
    if (!list)
        return;
    while (list->list.head) {
        auto *f = static_cast<flow_def_field_st *>(list->list.head->data);
        flow_def_field_list_remove(list, f);
        flow_def_field_delete(&f);
    }
    list->num_fields = 0;
}

void flow_def_alternate_group_clear(flow_def_alternate_group_st *group)
{
    if (!group)
        return;
    while (group->list.head) {
        auto *a = static_cast<flow_def_alternate_st *>(group->list.head->data);
        flow_def_alternate_group_remove(group, a);
        flow_def_alternate_delete(&a);
    }
}

void fnf_build_program_code_free(fnf_build_program_st *program)
{
    if (!program)
        return;
    qk_nf_heap_free(__func__, QK_NF_MEM_CFG, program->code);
    program->code = nullptr;
    program->code_cnt = 0;
}

void flow_def_master_release(flow_def_master_st *m)
{
    if (m)
        flow_def_field_list_delete(&m->fields);
}

void flow_def_master_back_compatable_release(flow_def_master_back_compatable_st *m)
{
    if (m)
        flow_def_field_list_delete(&m->fields);
}

namespace {

template <class T>
void template_release(T *t)
{
    if (!t)
        return;
    flow_def_field_list_delete(&t->internal_fields);
    flow_def_alternate_group_delete(&t->propagated_alts);
    flow_def_alternate_group_delete(&t->alts);
}

}  // namespace

void flow_def_template_release(flow_def_template_st *t) { template_release(t); }

void flow_def_template_back_compatable_release(flow_def_template_back_compatable_st *t) { template_release(t); }

void flow_def_release(flow_def_st *d)
{
    if (d)
        flow_def_field_list_delete(&d->fields);
}

void fnf_build_release(fnf_build_st *b)
{
    if (!b)
        return;
    for (uint32_t i = 0; i < QK_NF_FNF_PROGRAMS; i++) {
        fnf_build_program_code_free(&b->inp[i]);
        fnf_build_program_code_free(&b->out[i]);
    }
}

// The catalogue is included by the codec's engine headers: named from there.
#define TLVU_CATALOGUE "../agents/flowrec/nf_flow_def_msgs.def"
#include "tlvu_msg_define.h"
