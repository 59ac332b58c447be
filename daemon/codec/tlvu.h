// The table-driven message codec: a field table describes which member of a
// message structure goes into which TLV record; one engine encodes, decodes,
// reads single fields and iterates array fields under such tables. Two
// instances from one body: tlvu_* (TLV16 arrays) and tlvu32_* (TLV32 arrays).
// Per-message structures, tables and their eight operations are generated from
// catalogue files (tlvu_msg.h); this header is the engine.
//
// Ownership: a structure the decoder allocates, and a buffer the encoder
// allocates, is one block on the agent heap, released with tlvu_free. A
// caller's structure or buffer is never freed. The engine takes no lock.
#pragma once
#include <cstdint>

// ---------------------------------------------------------------------------
// Result codes (tlvu_error)
// ---------------------------------------------------------------------------
enum tlvu_error {
    TLVU_OK = 0,
    TLVU_ERR_NOMEM = 1,         // an allocation failed
    TLVU_ERR_ARRAY = 48,        // array helper: bad argument or no room
    TLVU_ERR_NOT_FOUND = 71,    // no row for a type, or no record of the type
    TLVU_ERR_TRUNCATED = 72,    // a record crosses the given length
    TLVU_ERR_BAD_ARG = 73,      // bad argument, or a row that cannot be handled so
    TLVU_ERR_TOO_MANY = 74,     // more records than an array holds, or a list count
                                // above the elements that arrived
    TLVU_ERR_UNKNOWN_TYPE = 109 // records without a row (decode flag bit 1)
};

// ---------------------------------------------------------------------------
// Field tables
// ---------------------------------------------------------------------------

// Row flags.
enum : uint32_t {
    TLVU_NET_ORDER = 0x01,     // scalar of size 2, 4 or 8 carried big-endian; handed to converters as net
    TLVU_FIXED_ARRAY = 0x02,   // total_size / size elements, one record each, always all
    TLVU_COUNTED_LIST = 0x04,  // get_count(structure) elements, one record each
    TLVU_USER_CONV = 0x08,     // value made by to_tlv, read by to_struct, measured by get_tlv_sz
    TLVU_MERGED = 0x10,        // member of a merged group (one record for the group)
    TLVU_MERGED_HEAD = 0x20,   // head of a merged group (with 0x10)
};
// Table flags.
enum : uint32_t { TLVU_TABLE_HOST_ORDER = 0x01 };  // TLV headers in host order (no table sets it)

// Decode flags.
enum : int { TLVU_DECODE_IN_PLACE = 0x01, TLVU_DECODE_REPORT_UNKNOWN = 0x02 };
// Encode flags.
enum : int { TLVU_ENCODE_CALLER_BUFFER = 0x01 };

// Converters. to_tlv gets the structure base (or a list element) and returns
// the value, its length and whether the engine frees the value (tlvu_free)
// after copying it; to_struct stores a received value; get_tlv_sz gives the
// length to_tlv will produce.
typedef int (*tlvu_to_tlv_fn)(const void *p, int net, void **value, uint32_t *length, int *must_free);
typedef int (*tlvu_to_struct_fn)(void *p, const void *value, uint32_t length, int net);
typedef uint32_t (*tlvu_get_tlv_sz_fn)(const void *p);
// Number of elements of a counted list, read from the structure.
typedef int (*tlvu_get_count_fn)(const void *structure);
// Sets that count (the decoder lowers a count above the elements that arrived).
typedef void (*tlvu_set_count_fn)(void *structure, int count);
// Defaults of a freshly allocated structure of size bytes.
typedef int (*tlvu_default_init_fn)(void *structure, uint32_t size);

struct tlvu_table_t;

// One row. A row whose size is -1 (type -1) ends the table.
struct tlvu_table_entry_t {
    uint32_t type;         // TLV type (TLV16 writes the low 16 bits)
    int32_t size;          // field size, or element stride of an array row
    uint32_t offset;       // of the field (array rows: of element 0)
    uint32_t flags;        // TLVU_NET_ORDER ...
    tlvu_to_tlv_fn to_tlv;
    tlvu_to_struct_fn to_struct;
    tlvu_get_tlv_sz_fn get_tlv_sz;
    tlvu_get_count_fn get_count;
    uint32_t total_size;   // whole member; fixed array: count x size; counted list
                           // with room inside the structure: that room (0 = at the end)
    int32_t merged_size;   // merged group length cache, -1 until computed
    tlvu_table_t *sub_table;  // nested structure (the field, or each element)
    tlvu_set_count_fn set_count;  // counted lists: writes the count member (or none)
};

struct tlvu_table_t {
    uint32_t struct_size;       // fixed part of the structure
    const char *type_name;      // documentation only
    tlvu_default_init_fn default_init;
    uint32_t flags;             // TLVU_TABLE_HOST_ORDER
    tlvu_table_entry_t *entries;  // rows, up to the end row (writable: merged-size cache)
};

#define TLVU_END_ENTRY \
    { 0xFFFFFFFFu, -1, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, -1, nullptr, nullptr }

// Iterator over the element records of one array field (caller-owned).
struct tlvu_field_itr_t {
    const uint8_t *buf;        // the encoded message
    const uint8_t *cursor;     // walker cursor, after the current element's record
    uint32_t cur_len;          // current element's value length
    const uint8_t *cur_value;  // current element's value
    uint32_t consumed;         // offset from buf of the end of the current record
    int32_t buf_len;           // length bound
    tlvu_table_t *table;
    int32_t flags;             // decode flags for nested decodes
    int32_t index;             // element records seen minus one; -1 before the first
    uint32_t type;             // TLV type of the field
    int32_t row;               // index of the field's row
};

// ---------------------------------------------------------------------------
// Hooks (tlvu_hooks.cpp): agent heap, assertion report, silent prints
// ---------------------------------------------------------------------------
void *tlvu_malloc(uint32_t size);
void tlvu_free(void *ptr, uint32_t size = 0);
void tlvu_assert(int condition);
int tlvu_error_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
int tlvu_debug_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Operations, TLV16 instance then TLV32 instance
// ---------------------------------------------------------------------------
// Encoded size of the structure (0 for a null table).
uint32_t tlvu_table_size(tlvu_table_t *table, const void *structure);
uint32_t tlvu32_table_size(tlvu_table_t *table, const void *structure);

// Encodes into *buffer (caller's when *buffer_len > 0 and *buffer non-null,
// else allocated: encoded size + headroom, zeroed, returned through buffer and
// buffer_len). The array starts headroom bytes in; *encoded_len is its size.
int tlvu_table_convert_struct_to_tlv(void **buffer, uint32_t *buffer_len, tlvu_table_t *table,
                                     const void *structure, uint32_t headroom, uint32_t *encoded_len,
                                     int flags);
int tlvu32_table_convert_struct_to_tlv(void **buffer, uint32_t *buffer_len, tlvu_table_t *table,
                                       const void *structure, uint32_t headroom, uint32_t *encoded_len,
                                       int flags);

// Reading operations take the length of the encoded array in bytes (count word
// included) and read nothing beyond it: the count word and every record must
// end within it (else 72), so an empty array (length 0) gives 72. There is no
// reading without a bound. A negative length is refused with 73.

// Size of the structure that decoding would allocate.
int tlvu_table_get_struct_size_from_tlv(uint32_t *size, const void *tlv, uint32_t length, tlvu_table_t *table);
int tlvu32_table_get_struct_size_from_tlv(uint32_t *size, const void *tlv, uint32_t length,
                                          tlvu_table_t *table);

// Decodes the whole message. *structure null: allocated (zeroed) and returned;
// with TLVU_DECODE_IN_PLACE the caller's structure is filled unzeroed. On an
// error the structure stays as far as it was decoded and *structure keeps
// pointing to it. A counted list whose count member says more than the
// elements that arrived gives 74 with the count lowered to those elements.
int tlvu_table_convert_tlv_to_struct(void **structure, const void *tlv, int length, tlvu_table_t *table,
                                     int flags);
int tlvu32_table_convert_tlv_to_struct(void **structure, const void *tlv, int length, tlvu_table_t *table,
                                       int flags);

// Decodes the first record of one non-array field (a converter row: pass the
// structure's address).
int tlvu_get_field(void *destination, const void *tlv, int length, uint32_t type, int flags,
                   tlvu_table_t *table);
int tlvu32_get_field(void *destination, const void *tlv, int length, uint32_t type, int flags,
                     tlvu_table_t *table);

// Iterates the run of element records of one array field.
int tlvu_field_itr_init(tlvu_field_itr_t *it, const void *tlv, int length, tlvu_table_t *table, int flags,
                        uint32_t type);
int tlvu32_field_itr_init(tlvu_field_itr_t *it, const void *tlv, int length, tlvu_table_t *table, int flags,
                          uint32_t type);
int tlvu_field_itr_get_next(void *destination, tlvu_field_itr_t *it);
int tlvu32_field_itr_get_next(void *destination, tlvu_field_itr_t *it);

// Prints an encoded (network-order) message through the error-print hook.
int tlvu_table_print(const void *tlv, uint32_t allocated);
int tlvu32_table_print(const void *tlv, uint32_t allocated);
