// Declaration pass over a catalogue: structures and the prototypes of their
// operations. Set TLVU_CATALOGUE to the .def file first (see tlvu_msg.h).
// No include guard: included once per catalogue.
#include "tlvu_msg_undef.h"

#define TLVU_DECL_INIT_ZERO(fn) int fn(void *structure, uint32_t size);
#define TLVU_DECL_INIT_ZERO_SIZE(fn) int fn(void *structure, uint32_t size);
#define TLVU_DECL_INIT_CUSTOM(fn) int fn(void *structure, uint32_t size);
#define TLVU_DECL_INIT_NONE(fn)

#define TLVU_DECL_OPS(prefix, st)                                                                             \
    int prefix##_get_struct_sz(const void *tlv, int length);                                                   \
    uint32_t prefix##_get_tlv_sz(const st *structure);                                                         \
    int prefix##_to_tlv(const st *structure, void **buffer, uint32_t *buffer_len, uint32_t headroom,            \
                        uint32_t *encoded_len, int flags);                                                     \
    int prefix##_to_struct(st **structure, const void *tlv, int length, int flags);                            \
    int prefix##_get_field(void *destination, const void *tlv, int length, uint32_t type, int flags);          \
    int prefix##_field_itr_init(tlvu_field_itr_t *it, const void *tlv, int length, int flags, uint32_t type);  \
    int prefix##_field_get_next(void *destination, tlvu_field_itr_t *it);

#define TLVU_DECL_HEAD(prefix, st, tbl, init_fn, DEFAULTS) \
    struct st;                                             \
    extern tlvu_table_t tbl;                               \
    TLVU_DECL_OPS(prefix, st)                              \
    TLVU_DECL_INIT_##DEFAULTS(init_fn)

#define TLVU_MSG_EX(prefix, st, tbl, init_fn, INST, DEFAULTS) \
    TLVU_DECL_HEAD(prefix, st, tbl, init_fn, DEFAULTS) struct st {
#define TLVU_MSG_EX_PACKED(prefix, st, tbl, init_fn, INST, DEFAULTS) \
    TLVU_DECL_HEAD(prefix, st, tbl, init_fn, DEFAULTS) struct __attribute__((packed)) st {
#define TLVU_MSG(prefix, INST, DEFAULTS) \
    TLVU_MSG_EX(prefix, prefix##_t, prefix##_tbl, prefix##_default_init, INST, DEFAULTS)
#define TLVU_MSG_PACKED(prefix, INST, DEFAULTS) \
    TLVU_MSG_EX_PACKED(prefix, prefix##_t, prefix##_tbl, prefix##_default_init, INST, DEFAULTS)
#define TLVU_MSG_END \
    }                \
    ;
#define TLVU_MSG_OVER(prefix, st, INST, DEFAULTS) \
    extern tlvu_table_t prefix##_tbl;             \
    TLVU_DECL_OPS(prefix, st)                     \
    TLVU_DECL_INIT_##DEFAULTS(prefix##_default_init)
#define TLVU_MSG_OVER_NOITR TLVU_MSG_OVER
#define TLVU_MSG_OVER_END

#define TLVU_FIELD(type, kind, m) TLVU_CT_##kind m;
#define TLVU_BYTES(type, m, n) uint8_t m[n];
#define TLVU_TEXT(type, m, n) char m[n];
#define TLVU_ARRAY(type, kind, m, count) TLVU_CT_##kind m[count];
#define TLVU_BYTES_ARRAY(type, m, n, count) uint8_t m[count][n];
#define TLVU_NESTED(type, st, tbl, m) st m;
#define TLVU_NESTED_ARRAY(type, st, tbl, m, count) st m[count];
#define TLVU_LIST(type, kind, m, COUNT) TLVU_CT_##kind m[];
#define TLVU_LIST_NESTED(type, st, tbl, m, COUNT) st m[];
#define TLVU_LIST_NESTED_NET(type, st, tbl, m, COUNT) st m[];
#define TLVU_LIST_ROOM(type, kind, m, room, COUNT) TLVU_CT_##kind m[room];
#define TLVU_LIST_NESTED_ROOM(type, st, tbl, m, room, COUNT) st m[room];
#define TLVU_CONV(type, to_tlv, to_struct, get_sz)
#define TLVU_CONV_NET(type, to_tlv, to_struct, get_sz)
#define TLVU_ROW_OF(type, m, flags)
#define TLVU_ROW_RAW(type, size, offset, flags, to_tlv, to_struct, get_sz, COUNT, total, sub)
#define TLVU_MEMBER(ctype, m) ctype m;
#define TLVU_MEMBER_ARRAY(ctype, m, n) ctype m[n];
#define TLVU_ASSERT_SIZE(st, bytes) static_assert(sizeof(st) == (bytes), #st " size");
#define TLVU_FAMILY32(prefix32, st, tbl) TLVU_DECL_OPS(prefix32, st)

#include TLVU_CATALOGUE
#undef TLVU_CATALOGUE
