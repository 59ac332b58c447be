// TLV arrays: a u32 count followed by type-length-value records.
//
//   tlv_array_t           TLV16: {u16 type, u16 length, value}, record = 4 + length
//   tlv32_array_t         TLV32: {u32 type, u32 length, value}, record = 8 + length
//   tlv32_aligned_array_t TLV32 with each value padded to a multiple of 4
//                         (pad bytes never written nor read); optional legacy
//                         header mode (16-bit type and length in network order)
//   tlv_array_optim_t     TLV16 builder: u32 end offset (host order, 0 = 8),
//                         then a tlv_array_t; appends need no walk
//
// Every operation takes `net`: non-zero = count, types and lengths big-endian.
// Values are never looked inside. Nothing allocates; `room` is the number of
// bytes the caller's buffer offers from the start of the array (the builder:
// from its start; the with-offset form: after the count word). 48
// (TLVU_ERR_ARRAY) is the only error: bad argument or no room, the array then
// unchanged. The walkers check only their arguments and the count: callers
// reading outside input bound each record themselves (the codec engine does).
#pragma once
#include <cstdint>

// Opaque handles over caller memory (never dereferenced as structures).
struct tlv_array_s;
struct tlv32_array_s;
struct tlv32_aligned_array_s;
struct tlv_array_optim_s;
typedef struct tlv_array_s tlv_array_t;
typedef struct tlv32_array_s tlv32_array_t;
typedef struct tlv32_aligned_array_s tlv32_aligned_array_t;
typedef struct tlv_array_optim_s tlv_array_optim_t;

enum { TLV_ARRAY_ERR = 48 };
// Longest value a TLV16 record may carry.
enum : uint32_t { TLV16_MAX_VALUE = 65531 };

// TLV16
uint32_t tlv_size_get(uint32_t length);
uint32_t tlv_array_get_num_tlvs(const tlv_array_t *array, int net);
int tlv_array_get_next_tlv(const tlv_array_t *array, uint16_t *type, uint16_t *length, const void **value,
                           int net, const void **cursor);
int tlv_array_find_tlv(const tlv_array_t *array, uint16_t type, uint16_t *length, const void **value, int net);
uint32_t tlv_array_size_get(const tlv_array_t *array, int net);
int tlv_array_add_tlv(tlv_array_t *array, uint32_t room, uint16_t type, uint32_t length, const void *value,
                      int net);
int tlv_array_optim_add_tlv(tlv_array_optim_t *builder, uint32_t room, uint16_t type, uint32_t length,
                            const void *value, int net);
uint32_t tlv_array_optim_get_offset(const tlv_array_optim_t *builder);

// TLV32
uint32_t tlv32_size_get(uint32_t length);
uint32_t tlv32_array_get_num_tlvs(const tlv32_array_t *array, int net);
uint32_t tlv32_array_get_offset(const tlv32_array_t *array, int net);
int tlv32_array_get_next_tlv(const tlv32_array_t *array, uint32_t *type, uint32_t *length, const void **value,
                             int net, const void **cursor);
uint32_t tlv32_array_size_get(const tlv32_array_t *array, int net);
int tlv32_array_add_tlv(tlv32_array_t *array, uint32_t room, uint32_t type, uint32_t length, const void *value,
                        int net);
int tlv32_array_add_tlv_with_offset(tlv32_array_t *array, uint32_t room, uint32_t type, uint32_t length,
                                    const void *value, int net, uint32_t *offset);

// Aligned TLV32
extern uintptr_t tlv32_aligned_legacy_mode;
uintptr_t tlv32_aligned_set_legacy_mode(uintptr_t mode);
uint32_t tlv32_aligned_data_size_get(uint32_t length);
uint32_t tlv32_aligned_array_get_num_tlvs(const tlv32_aligned_array_t *array, int net);
int tlv32_aligned_array_get_next_tlv(const tlv32_aligned_array_t *array, uint32_t *type, uint32_t *length,
                                     const void **value, int net, const void **cursor);
uint32_t tlv32_aligned_array_size_get(const tlv32_aligned_array_t *array, int net);
int tlv32_aligned_array_add_tlv(tlv32_aligned_array_t *array, uint32_t room, uint32_t type, uint32_t length,
                                const void *value, int net);
int tlv32_convert_unaligned(tlv32_array_t *destination, uint32_t room, const tlv32_aligned_array_t *source,
                            int net);
int tlv32_convert_aligned(tlv32_aligned_array_t *destination, uint32_t room, const tlv32_array_t *source,
                          int net);
