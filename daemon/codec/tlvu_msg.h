// Message descriptions: one description per message generates its structure,
// its field table and its eight operations.
//
// A catalogue is three files (example: hsw_mgr_msgs.*):
//   family.def  the descriptions, nothing else (no include guard);
//   family.h    #include "tlvu_msg.h", then
//               #define TLVU_CATALOGUE "family.def" / #include "tlvu_msg_declare.h"
//               (structures and prototypes), then prototypes of hand-written
//               converters and count accessors;
//   family.cpp  #include "family.h", hand-written functions, then
//               #define TLVU_CATALOGUE "family.def" / #include "tlvu_msg_define.h"
//               (tables and operations).
//
// A description, members in structure order; each row line also places its
// record, so rows run in the same order unless TLVU_MEMBER / TLVU_ROW_OF split
// the two:
//
//   TLVU_MSG(hsw_mgr_beacon_cfg, TLV16, CUSTOM)     // prefix, instance, defaults
//     TLVU_FIELD(37, u32, interval)                 // type, kind, member
//     TLVU_FIELD(38, u8, mode)
//   TLVU_MSG_END
//
// TLVU_MSG(prefix, INST, DEFAULTS) names prefix_t, prefix_tbl and
// prefix_default_init; TLVU_MSG_EX(prefix, struct_t, table, init_fn, INST,
// DEFAULTS) names them freely; the _PACKED forms lay the structure out
// without gaps. TLVU_MSG_OVER(prefix, struct_t, INST, DEFAULTS) ...
// TLVU_MSG_OVER_END describes a structure declared elsewhere (a record the
// data path shares): prefix_tbl and the operations, no structure; its rows
// are TLVU_ROW_OF, TLVU_ROW_RAW and TLVU_CONV lines only. INST: TLV16 or TLV32. DEFAULTS: ZERO (clear the structure),
// ZERO_SIZE (clear the size given), CUSTOM (init_fn written by hand:
// int init_fn(void *structure, uint32_t size)), NONE (no defaults function).
//
// Generated for prefix: prefix_get_struct_sz(tlv, length) (-1 on error),
// prefix_get_tlv_sz(s), prefix_to_tlv(s, &buf, &buf_len, headroom, &enc_len,
// flags), prefix_to_struct(&s, tlv, length, flags), prefix_get_field(dst, tlv,
// length, type, flags), prefix_field_itr_init(it, tlv, length, flags, type),
// prefix_field_get_next(dst, it) and, unless NONE/CUSTOM, init_fn.
//
// Row lines (kind: u8 u16 u32 u64 i8 i16 i32 i64, big-endian on the wire;
// h16 h32 h64, host order):
//   TLVU_FIELD(type, kind, m)                  scalar
//   TLVU_BYTES(type, m, n) / TLVU_TEXT(type, m, n)   n bytes as stored (uint8_t / char)
//   TLVU_ARRAY(type, kind, m, count)           fixed array: count records, always all
//   TLVU_BYTES_ARRAY(type, m, n, count)        fixed array of n-byte elements
//   TLVU_NESTED(type, struct_t, table, m)      nested structure as one record
//   TLVU_NESTED_ARRAY(type, struct_t, table, m, count)
//   TLVU_LIST(type, kind, m, COUNT)            counted list at the end (flexible member)
//   TLVU_LIST_NESTED(type, struct_t, table, m, COUNT)
//   TLVU_LIST_NESTED_NET(type, struct_t, table, m, COUNT)  the same, net flag set
//   TLVU_LIST_ROOM(type, kind, m, room, COUNT) counted list with room inside the structure
//   TLVU_LIST_NESTED_ROOM(type, struct_t, table, m, room, COUNT)
//       COUNT: TLVU_COUNT(count_member) or TLVU_COUNT_FN(accessor, count_member);
//       the decoder lowers a count member above the elements that arrived.
//   TLVU_CONV(type, to_tlv, to_struct, get_tlv_sz)   converter row (structure base)
//   TLVU_CONV_NET(type, to_tlv, to_struct, get_tlv_sz)  the same, net flag set
//   TLVU_ROW_OF(type, m, flags)      a row for a member declared elsewhere
//                                    (same member again, or rows out of member order)
//   TLVU_ROW_RAW(type, size, offset, flags, to_tlv, to_struct, get_sz, COUNT, total, sub)
//                                    any row; TLVU_OFFSET(m) / TLVU_SIZEOF(m) help
// Member-only lines (no record): TLVU_MEMBER(ctype, m), TLVU_MEMBER_ARRAY(ctype, m, n).
// After a description: TLVU_ASSERT_SIZE(struct_t, bytes) for structures with
// a fixed size; TLVU_FAMILY32(prefix32, struct_t, table) adds a TLV32 family
// over a TLV16 message's table.
//
// Order and reuse: a nested or listed structure is described before the
// messages that hold it (in the same .def, or in a catalogue whose .h this
// family's .h includes first). A structure with a list at its end can only be
// the last member of another. TLVU_NO_COUNT fills the COUNT of a raw row
// without a list. Catalogue notation to lines: "u32" -> TLVU_FIELD(t, u32, m);
// "bytes[n]" -> TLVU_BYTES; "u32[m]" -> TLVU_ARRAY; "bytes[n][m]" ->
// TLVU_BYTES_ARRAY; "x_t" -> TLVU_NESTED; "list x_t ... at the end" ->
// TLVU_LIST_NESTED; "room for K" -> the _ROOM forms; "conv f" -> TLVU_CONV
// plus TLVU_MEMBER lines for the converted member; "same member again" and
// "members in the order" -> TLVU_ROW_OF / TLVU_MEMBER; "packed" -> _PACKED.
//
// Converters have the engine's signatures (tlvu.h): int to_tlv(const void *base,
// int net, void **value, uint32_t *length, int *must_free); int to_struct(void
// *base, const void *value, uint32_t length, int net); uint32_t get_tlv_sz(const
// void *base). Ready-made ones: tlvu_conv.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tlvu.h"

// Scalar kinds: C type and row flags.
#define TLVU_CT_u8 uint8_t
#define TLVU_CT_i8 int8_t
#define TLVU_CT_u16 uint16_t
#define TLVU_CT_i16 int16_t
#define TLVU_CT_u32 uint32_t
#define TLVU_CT_i32 int32_t
#define TLVU_CT_u64 uint64_t
#define TLVU_CT_i64 int64_t
#define TLVU_CT_h16 uint16_t
#define TLVU_CT_h32 uint32_t
#define TLVU_CT_h64 uint64_t
#define TLVU_NF_u8 0u
#define TLVU_NF_i8 0u
#define TLVU_NF_u16 TLVU_NET_ORDER
#define TLVU_NF_i16 TLVU_NET_ORDER
#define TLVU_NF_u32 TLVU_NET_ORDER
#define TLVU_NF_i32 TLVU_NET_ORDER
#define TLVU_NF_u64 TLVU_NET_ORDER
#define TLVU_NF_i64 TLVU_NET_ORDER
#define TLVU_NF_h16 0u
#define TLVU_NF_h32 0u
#define TLVU_NF_h64 0u

// Instances.
enum tlvu_instance { TLVU_INST_TLV16 = 16, TLVU_INST_TLV32 = 32 };
#define TLVU_I_TLV16 TLVU_INST_TLV16
#define TLVU_I_TLV32 TLVU_INST_TLV32

// Count accessors of a counted list row.
struct tlvu_count_t {
    tlvu_get_count_fn get;
    tlvu_set_count_fn set;
};

// A row from its parts (rows of generated tables).
constexpr tlvu_table_entry_t tlvu_row(uint32_t type, int32_t size, uint32_t offset, uint32_t flags,
                                      tlvu_to_tlv_fn to_tlv, tlvu_to_struct_fn to_struct,
                                      tlvu_get_tlv_sz_fn get_sz, tlvu_count_t count, uint32_t total,
                                      tlvu_table_t *sub)
{
    return tlvu_table_entry_t{type,   size,  offset, flags, to_tlv, to_struct, get_sz, count.get,
                              total,  -1,    sub,    count.set};
}

// For CUSTOM defaults that refuse any size but one: 73 without touching the
// structure, else the structure cleared.
int tlvu_default_zero_if_size(void *structure, uint32_t size, uint32_t expected);

// The generated operations call these (tlvu_msg.cpp).
int tlvu_bind_get_struct_sz(int inst, tlvu_table_t *t, const void *tlv, int length, const char *fn);
uint32_t tlvu_bind_get_tlv_sz(int inst, tlvu_table_t *t, const void *s);
int tlvu_bind_to_tlv(int inst, tlvu_table_t *t, const void *s, void **buf, uint32_t *buf_len,
                     uint32_t headroom, uint32_t *enc_len, int flags, const char *fn);
int tlvu_bind_to_struct(int inst, tlvu_table_t *t, void **s, const void *tlv, int length, int flags,
                        const char *fn);
int tlvu_bind_get_field(int inst, tlvu_table_t *t, void *dst, const void *tlv, int length, uint32_t type,
                        int flags);
int tlvu_bind_itr_init(int inst, tlvu_table_t *t, tlvu_field_itr_t *it, const void *tlv, int length, int flags,
                       uint32_t type);
int tlvu_bind_itr_next(int inst, void *dst, tlvu_field_itr_t *it);
