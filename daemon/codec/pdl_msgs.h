// Policy-download messages: pdl_msg_t (header, payload size, payload) and
// the node-data wrapper, in both TLV forms (pdl_msg_* TLV16, pdl_msg32_*
// TLV32). The payload member points to payload_held bytes on the agent heap
// (null when none arrived); a received payload sets the size to its length,
// and no more than the block holds is ever read of it.
#pragma once
#include "tlvu_msg.h"

uint32_t pdl_msg_payload_tlv_data_sz(const void *structure);
int pdl_msg_payload_struct_to_tlv(const void *structure, int net, void **value, uint32_t *length, int *must_free);
int pdl_msg_payload_tlv_to_struct(void *structure, const void *value, uint32_t length, int net);
uint32_t pdl_usr_node_tlv_data_sz(const void *structure);
int pdl_usr_node_struct_to_tlv(const void *structure, int net, void **value, uint32_t *length, int *must_free);
int pdl_usr_node_tlv_to_struct(void *structure, const void *value, uint32_t length, int net);

#define TLVU_CATALOGUE "pdl_msgs.def"
#include "tlvu_msg_declare.h"

inline constexpr uint32_t PDL_MSG_VERSION = 1;

// Frees a record's payload block (the record itself stays).
void pdl_msg_free_payload(pdl_msg_t *msg);
