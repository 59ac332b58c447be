// Access-list, QoS and SPAN configuration items and the IGMP snooping items,
// with the receive path of the compressed access-list and QoS policies.
#pragma once
#include <cstring>

#include "tlvu_msg.h"

#define TLVU_CATALOGUE "cfg_items_msgs.def"
#include "tlvu_msg_declare.h"

// Longest inflated policy accepted (the agent heap's limit).
enum : uint32_t { CFG_POLICY_INFLATED_MAX = 16384000 };

// Converters.
int aclmgr_policy_data_struct_to_tlv(const void *structure, int net, void **value, uint32_t *length,
                                     int *must_free);
int aclmgr_policy_data_tlv_to_struct(void *structure, const void *value, uint32_t length, int net);
uint32_t aclmgr_policy_get_data_size(const void *structure);
int qosmgr_policy_data_struct_to_tlv(const void *structure, int net, void **value, uint32_t *length,
                                     int *must_free);
int qosmgr_policy_data_tlv_to_struct(void *structure, const void *value, uint32_t length, int net);
uint32_t qosmgr_policy_get_data_size(const void *structure);
uint32_t eth_span_cdm_config_node_id_get_tlv_sz(const void *structure);
int eth_span_cdm_config_node_id_to_tlv(const void *structure, int net, void **value, uint32_t *length,
                                       int *must_free);
int eth_span_cdm_config_node_id_to_struct(void *structure, const void *value, uint32_t length, int net);

// List counts: the count member unchanged.
int eth_span_cdm_session_cfg_span_node_get_cnt(const void *structure);
int igmp_snoop_cdm_if_static_cfg_get_num_grps(const void *structure);

// Clears a node (as eth_span_cdm_config_node_default_init).
int eth_span_cdm_session_cfg_span_node_default_init(void *structure, uint32_t size);

// The data of a structure with a data block (data, data_size announced,
// data_room held, data_len received) as a value the structure keeps; more
// data announced than the structure holds, or than max, is refused.
template <class S>
int cfg_data_to_tlv(const void *structure, void **value, uint32_t *length, int *must_free, uint32_t max = UINT32_MAX)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<const S *>(structure);
    if (s->data_size > s->data_room || s->data_size > max)
        return TLVU_ERR_BAD_ARG;
    *value = s->data_size ? const_cast<uint8_t *>(s->data) : nullptr;
    *length = s->data_size;
    *must_free = 0;
    return 0;
}

// Copies the record into the room the receiver gave; a record beyond it is
// refused.
template <class S> int cfg_data_to_struct(void *structure, const void *value, uint32_t length)
{
    if (!structure || (!value && length))
        return TLVU_ERR_BAD_ARG;
    auto *s = static_cast<S *>(structure);
    if (length > s->data_room)
        return TLVU_ERR_BAD_ARG;
    if (length)
        memcpy(s->data, value, length);
    s->data_len = length;
    return 0;
}

// The first record of a type within length bytes of a network-order array
// (instance 16 or 32): 0 with its value and length; 71 when there is none,
// 72 when a record crosses the length, 73 for bad arguments.
int cfg_record_find(int inst, const void *tlv, int length, uint32_t type, const void **value, uint32_t *vlen);

// A compressed policy (big-endian u32 inflated length, then a zlib stream)
// inflated into a buffer on the agent heap (*tlv, freed with tlvu_free):
// 0; 73 for a stream that is corrupt, truncated, or inflates to another
// length than announced (or beyond CFG_POLICY_INFLATED_MAX); 1 without memory.
int cfg_policy_inflate(const void *blob, uint32_t length, void **tlv, uint32_t *tlv_len);

// Receive a compressed policy: inflate, size the block by its data record
// (offsetof data + the record), decode in place. 0 with *out on the agent heap
// (tlvu_free), else the failing code and *out null.
int aclmgr_policy_from_blob(const void *blob, uint32_t length, aclmgr_policy_t **out);
int qk_qos_info_from_blob(const void *blob, uint32_t length, qk_qos_info_t **out);
