// QoS policy records in TLV form: the field table and the eight operations
// of every record of <hsw/qk_qos_rec.h> (qos_policy_msgs.def), the
// converters of the fields a row cannot carry (unions carried as one inner
// TLV, a class map's filter array), the count callbacks, and the statistics
// request's encoder. The agent decodes policy nodes, instances and
// statistics requests with the bounded decoders of qos_node_msgs.h; the
// converters' decoders are the same code, bounded by the record they fill.
#pragma once
#include <cstdint>

#include <hsw/qk_qos_rec.h>

#include "tlvu_msg.h"

// Row helpers of the catalogue (the records are declared elsewhere).
#define QOS_BE(type, m) TLVU_ROW_OF(type, m, TLVU_NET_ORDER)
#define QOS_RAW(type, m) TLVU_ROW_OF(type, m, 0u)
#define QOS_BYTES_AT(type, offset, n) \
    TLVU_ROW_RAW(type, n, offset, 0u, nullptr, nullptr, nullptr, TLVU_NO_COUNT, n, nullptr)
#define QOS_FIXED_NESTED(type, m, count, esize, sub) \
    TLVU_ROW_RAW(type, esize, TLVU_OFFSET(m), TLVU_FIXED_ARRAY, nullptr, nullptr, nullptr, TLVU_NO_COUNT, \
                 (count) * (esize), sub)
#define QOS_LIST(type, m, esize, flags, count_fn, count_m, sub)                                              \
    TLVU_ROW_RAW(type, esize, TLVU_OFFSET(m), TLVU_COUNTED_LIST | (flags), nullptr, nullptr, nullptr,         \
                 TLVU_COUNT_FN(count_fn, count_m), 0, sub)
#define QOS_CONV(type, group) TLVU_CONV(type, group##to_tlv, group##to_struct, group##get_tlv_sz)

// A custom field's four callbacks. build(record, length, out): with a null
// out, the encoded length of the value (the inner TLV with its header) into
// *length; with out, the value written there and its length added. 73 for a
// null length or a discriminator with no member (*length all-ones then).
// get_tlv_sz: that length. to_tlv: the value in a zeroed buffer of the
// codec's allocator that the engine frees (73 for missing outputs, 1 out of
// memory). to_struct: the inner TLVs decoded into the record's member (73
// for a null or empty argument or an inner TLV longer than the value).
#define QOS_CUSTOM_DECL(group)                                                                     \
    int group##build(const void *record, uint32_t *length, uint8_t *out);                          \
    uint32_t group##get_tlv_sz(const void *record);                                                \
    int group##to_tlv(const void *record, int flags, void **value, uint32_t *length, int *must_free); \
    int group##to_struct(void *record, const void *value, uint32_t length, int net);

QOS_CUSTOM_DECL(qk_qos_action_group_u_)
QOS_CUSTOM_DECL(qk_qos_action_group_p_)
QOS_CUSTOM_DECL(qk_qos_action_group_q_)
QOS_CUSTOM_DECL(qk_qos_set_action_u_)
QOS_CUSTOM_DECL(qk_qos_policy_node_p_)
QOS_CUSTOM_DECL(qk_qos_filter_match_params_)
QOS_CUSTOM_DECL(qk_match_access_group_u_)
QOS_CUSTOM_DECL(qk_match_classmap_u_)
QOS_CUSTOM_DECL(qk_qos_pinst_u_)

// A class map's filters (TLV 115, the class map as the record): a TLV array
// of one TLV 18 per filter, walked with the filters' strides up to the
// filter count, stopping after a filter whose match type is 0 or above 12.
// A filter that cannot be encoded or decoded fails the array with
// 0x41980010.
uint32_t qk_qos_filter_dynamic_array_get_tlv_sz(const void *classmap);
int qk_qos_filter_dynamic_array_to_tlv(const void *classmap, int flags, void **value, uint32_t *length,
                                       int *must_free);
int qk_qos_filter_dynamic_array_to_struct(void *classmap, const void *value, uint32_t length, int net);

// Count callbacks: the record's first u32 (the answer entry's third).
int qk_qos_policy_get_num_entries(const void *record);
int qk_match_int_mrange_get_num_entries(const void *record);
int qk_qos_stats_req_list_get_cnt(const void *record);
int qk_qos_stats_req_pinst_get_cnt(const void *record);
int qk_qos_stats_resp_get_num_entries(const void *record);
int qk_qos_stats_resp_ent_get_num_entries(const void *record);
// The bytes of a bit field's record: 4, 8 and 16.
uint32_t bmp32_get_sz(void);
uint32_t bmp64_get_sz(void);
uint32_t bmp128_get_sz(void);

#define TLVU_CATALOGUE "qos_policy_msgs.def"
#include "tlvu_msg_declare.h"

// A statistics request block (qk_qos_stats_req_t and its two lists) as the
// TLV array {61: the flag, 111: the list, 112: the instance list}: its
// encoded size (9 and the two lists' TLVs; 0 for a null record), and its
// encoding as the engine's (an allocated buffer, or the caller's with
// TLVU_ENCODE_CALLER_BUFFER); 73 for null arguments.
uint32_t qk_qos_stats_req_get_tlv_sz(const qk_qos_stats_req_t *req);
int qk_qos_stats_req_to_tlv(const qk_qos_stats_req_t *req, void **buffer, uint32_t *buffer_len, uint32_t headroom,
                            uint32_t *encoded_len, int flags);
