// Definition pass over a catalogue: field tables, generated defaults and the
// seven engine bindings of every message. Set TLVU_CATALOGUE to the .def file
// first (see tlvu_msg.h). No include guard: included once per catalogue.
#include "tlvu_msg_undef.h"

#define TLVU_DEF_INIT_ZERO(fn, st)                  \
    int fn(void *structure, uint32_t)               \
    {                                               \
        if (!structure)                             \
            return TLVU_ERR_BAD_ARG;                \
        memset(structure, 0, sizeof(st));           \
        return 0;                                   \
    }
#define TLVU_DEF_INIT_ZERO_SIZE(fn, st)             \
    int fn(void *structure, uint32_t size)          \
    {                                               \
        if (!structure)                             \
            return TLVU_ERR_BAD_ARG;                \
        memset(structure, 0, size);                 \
        return 0;                                   \
    }
#define TLVU_DEF_INIT_CUSTOM(fn, st)
#define TLVU_DEF_INIT_NONE(fn, st)
#define TLVU_INIT_PTR_ZERO(fn) fn
#define TLVU_INIT_PTR_ZERO_SIZE(fn) fn
#define TLVU_INIT_PTR_CUSTOM(fn) fn
#define TLVU_INIT_PTR_NONE(fn) nullptr

#define TLVU_DEF_OPS_NOITR(prefix, st, tbl, inst)                                                              \
    int prefix##_get_struct_sz(const void *tlv, int length)                                                    \
    {                                                                                                          \
        return tlvu_bind_get_struct_sz(inst, &tbl, tlv, length, #prefix "_get_struct_sz");                     \
    }                                                                                                          \
    uint32_t prefix##_get_tlv_sz(const st *structure) { return tlvu_bind_get_tlv_sz(inst, &tbl, structure); }  \
    int prefix##_to_tlv(const st *structure, void **buffer, uint32_t *buffer_len, uint32_t headroom,            \
                        uint32_t *encoded_len, int flags)                                                      \
    {                                                                                                          \
        return tlvu_bind_to_tlv(inst, &tbl, structure, buffer, buffer_len, headroom, encoded_len, flags,       \
                                #prefix "_to_tlv");                                                            \
    }                                                                                                          \
    int prefix##_to_struct(st **structure, const void *tlv, int length, int flags)                             \
    {                                                                                                          \
        void *p = structure ? *structure : nullptr;                                                            \
        int rc = tlvu_bind_to_struct(inst, &tbl, structure ? &p : nullptr, tlv, length, flags,                 \
                                     #prefix "_to_struct");                                                    \
        if (structure)                                                                                         \
            *structure = static_cast<st *>(p);                                                                 \
        return rc;                                                                                             \
    }                                                                                                          \
    int prefix##_get_field(void *destination, const void *tlv, int length, uint32_t type, int flags)           \
    {                                                                                                          \
        return tlvu_bind_get_field(inst, &tbl, destination, tlv, length, type, flags);                         \
    }                                                                                                          \
    int prefix##_field_get_next(void *destination, tlvu_field_itr_t *it)                                       \
    {                                                                                                          \
        return tlvu_bind_itr_next(inst, destination, it);                                                      \
    }

#define TLVU_DEF_OPS(prefix, st, tbl, inst)                                                                    \
    TLVU_DEF_OPS_NOITR(prefix, st, tbl, inst)                                                                  \
    int prefix##_field_itr_init(tlvu_field_itr_t *it, const void *tlv, int length, int flags, uint32_t type)   \
    {                                                                                                          \
        return tlvu_bind_itr_init(inst, &tbl, it, tlv, length, flags, type);                                   \
    }

#define TLVU_MSG_EX(prefix, st, tbl, init_fn, INST, DEFAULTS)                                               \
    namespace tlvu_m_##prefix {                                                                              \
    extern tlvu_table_entry_t rows[];                                                                        \
    }                                                                                                        \
    TLVU_DEF_INIT_##DEFAULTS(init_fn, st)                                                                    \
    tlvu_table_t tbl = {sizeof(st), #st, TLVU_INIT_PTR_##DEFAULTS(init_fn), 0, tlvu_m_##prefix::rows};      \
    TLVU_DEF_OPS(prefix, st, tbl, TLVU_I_##INST)                                                             \
    namespace tlvu_m_##prefix {                                                                              \
    using S = st;                                                                                            \
    tlvu_table_entry_t rows[] = {
#define TLVU_MSG_EX_PACKED TLVU_MSG_EX
#define TLVU_MSG(prefix, INST, DEFAULTS) \
    TLVU_MSG_EX(prefix, prefix##_t, prefix##_tbl, prefix##_default_init, INST, DEFAULTS)
#define TLVU_MSG_PACKED TLVU_MSG
#define TLVU_MSG_END \
    TLVU_END_ENTRY   \
    }                \
    ;                \
    }

#define TLVU_MSG_OVER(prefix, st, INST, DEFAULTS) \
    TLVU_MSG_EX(prefix, st, prefix##_tbl, prefix##_default_init, INST, DEFAULTS)
// The same with the array iterator's start written by hand (a record with no
// array field to iterate).
#define TLVU_MSG_OVER_NOITR(prefix, st, INST, DEFAULTS)                                                        \
    namespace tlvu_m_##prefix {                                                                              \
    extern tlvu_table_entry_t rows[];                                                                        \
    }                                                                                                        \
    TLVU_DEF_INIT_##DEFAULTS(prefix##_default_init, st)                                                      \
    tlvu_table_t prefix##_tbl = {sizeof(st), #st, TLVU_INIT_PTR_##DEFAULTS(prefix##_default_init), 0,         \
                                 tlvu_m_##prefix::rows};                                                     \
    TLVU_DEF_OPS_NOITR(prefix, st, prefix##_tbl, TLVU_I_##INST)                                              \
    namespace tlvu_m_##prefix {                                                                              \
    using S = st;                                                                                            \
    tlvu_table_entry_t rows[] = {
#define TLVU_MSG_OVER_END TLVU_MSG_END

#define TLVU_NO_COUNT (tlvu_count_t{nullptr, nullptr})
#define TLVU_SET_COUNT_OF(m) \
    [](void *s, int n) { static_cast<S *>(s)->m = static_cast<decltype(S::m)>(n); }
#define TLVU_COUNT(m)                                                                                 \
    (tlvu_count_t{[](const void *s) -> int { return static_cast<int>(static_cast<const S *>(s)->m); }, \
                  TLVU_SET_COUNT_OF(m)})
#define TLVU_COUNT_FN(fn, m) (tlvu_count_t{fn, TLVU_SET_COUNT_OF(m)})
#define TLVU_OFFSET(m) static_cast<uint32_t>(offsetof(S, m))
#define TLVU_SIZEOF(m) static_cast<int32_t>(sizeof(S::m))

#define TLVU_ROW_M(type, m, flags, sub) \
    tlvu_row(type, TLVU_SIZEOF(m), TLVU_OFFSET(m), flags, nullptr, nullptr, nullptr, TLVU_NO_COUNT, sizeof(S::m), sub),
#define TLVU_ROW_A(type, m, esize, flags, sub)                                                                  \
    tlvu_row(type, esize, TLVU_OFFSET(m), (flags) | TLVU_FIXED_ARRAY, nullptr, nullptr, nullptr, TLVU_NO_COUNT, \
             sizeof(S::m), sub),

#define TLVU_FIELD(type, kind, m) TLVU_ROW_M(type, m, TLVU_NF_##kind, nullptr)
#define TLVU_BYTES(type, m, n) TLVU_ROW_M(type, m, 0u, nullptr)
#define TLVU_TEXT(type, m, n) TLVU_ROW_M(type, m, 0u, nullptr)
#define TLVU_ARRAY(type, kind, m, count) TLVU_ROW_A(type, m, sizeof(TLVU_CT_##kind), TLVU_NF_##kind, nullptr)
#define TLVU_BYTES_ARRAY(type, m, n, count) TLVU_ROW_A(type, m, n, 0u, nullptr)
#define TLVU_NESTED(type, st, tbl, m) TLVU_ROW_M(type, m, 0u, &tbl)
#define TLVU_NESTED_ARRAY(type, st, tbl, m, count) TLVU_ROW_A(type, m, sizeof(st), 0u, &tbl)
#define TLVU_LIST(type, kind, m, COUNT)                                                                        \
    tlvu_row(type, sizeof(TLVU_CT_##kind), TLVU_OFFSET(m), TLVU_COUNTED_LIST | TLVU_NF_##kind, nullptr, nullptr, \
             nullptr, COUNT, 0, nullptr),
#define TLVU_LIST_NESTED(type, st, tbl, m, COUNT) \
    tlvu_row(type, sizeof(st), TLVU_OFFSET(m), TLVU_COUNTED_LIST, nullptr, nullptr, nullptr, COUNT, 0, &tbl),
#define TLVU_LIST_ROOM(type, kind, m, room, COUNT)                                                             \
    tlvu_row(type, sizeof(TLVU_CT_##kind), TLVU_OFFSET(m), TLVU_COUNTED_LIST | TLVU_NF_##kind, nullptr, nullptr, \
             nullptr, COUNT, sizeof(S::m), nullptr),
#define TLVU_LIST_NESTED_NET(type, st, tbl, m, COUNT)                                                          \
    tlvu_row(type, sizeof(st), TLVU_OFFSET(m), TLVU_COUNTED_LIST | TLVU_NET_ORDER, nullptr, nullptr, nullptr, COUNT, 0, \
             &tbl),
#define TLVU_LIST_NESTED_ROOM(type, st, tbl, m, room, COUNT)                                                   \
    tlvu_row(type, sizeof(st), TLVU_OFFSET(m), TLVU_COUNTED_LIST, nullptr, nullptr, nullptr, COUNT, sizeof(S::m), \
             &tbl),
#define TLVU_CONV(type, to_tlv, to_struct, get_sz) \
    tlvu_row(type, 0, 0, TLVU_USER_CONV, to_tlv, to_struct, get_sz, TLVU_NO_COUNT, 0, nullptr),
#define TLVU_CONV_NET(type, to_tlv, to_struct, get_sz) \
    tlvu_row(type, 0, 0, TLVU_USER_CONV | TLVU_NET_ORDER, to_tlv, to_struct, get_sz, TLVU_NO_COUNT, 0, nullptr),
#define TLVU_ROW_OF(type, m, flags) TLVU_ROW_M(type, m, flags, nullptr)
#define TLVU_ROW_RAW(type, size, offset, flags, to_tlv, to_struct, get_sz, COUNT, total, sub) \
    tlvu_row(type, size, offset, flags, to_tlv, to_struct, get_sz, COUNT, total, sub),
#define TLVU_MEMBER(ctype, m)
#define TLVU_MEMBER_ARRAY(ctype, m, n)
#define TLVU_ASSERT_SIZE(st, bytes)
#define TLVU_FAMILY32(prefix32, st, tbl) TLVU_DEF_OPS(prefix32, st, tbl, TLVU_INST_TLV32)

#include TLVU_CATALOGUE
#undef TLVU_CATALOGUE
